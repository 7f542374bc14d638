/*
 * Runs tConfigCache against a real server.ini in a temporary directory and checks what it finds,
 * remembers and forgets. Each test writes the file before it makes a cache on it, then compares
 * lookups with the values planted there. ReadDBIni searches "db/env", then "db", then "General",
 * while ReadString, ReadInteger and ReadBool look in the one section they are given. Two tests
 * change the file while the cache is alive, one from a single thread and one from four, since a
 * write through the cache also decides when old answers are dropped.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lib_base/console.h"
#include "lib_base/zixassert.h"
#include "lib_common/bytecipher.h"
#include "lib_common/configcache.h"
#include "lib_common/storedpwd.h"
#include "test_storedpwd_tools.h"

using cipher_test::str;
using velmorix::tString;

namespace {

class ConfigCache : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = cipher_test::makeTempDir("cfgcache");
    ASSERT_FALSE(dir.empty());
    path = dir + "/server.ini";
  }
  void TearDown() override { cipher_test::removeTree(dir); }

  // Replaces the whole file. The temporary stream closes at the end of the statement, so the text
  // is on disk before the next line of a test runs.
  void write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  std::string dir, path;
};

// Timeout differs at each level, so the number returned tells which section answered: 10 for
// POSTGRES/prod, 20 for POSTGRES, 30 for General. Empty is present at two levels without a value,
// which has to count as not found.
const char kCascade[] =
    "[General]\n"
    "Timeout=30\n"
    "OnlyGeneral=g\n"
    "[POSTGRES]\n"
    "Timeout=20\n"
    "Empty=\n"
    "Ratio=1.25\n"
    "[POSTGRES/prod]\n"
    "Timeout=10\n"
    "Empty=\n";

}  // namespace

TEST_F(ConfigCache, TextCascadeAndDefaults) {
  write(kCascade);
  tConfigCache cache(path.c_str());
  struct Case {
    const char *db, *env, *key, *def;
    bool found;
    const char* value;
  } cases[] = {
      {"POSTGRES", "prod", "Timeout", "", true, "10"},
      {"POSTGRES", "test", "Timeout", "", true, "20"},
      {"ORACLE", "prod", "Timeout", "", true, "30"},
      {"postgres", "PROD", "TIMEOUT", "", true, "10"},
      {"POSTGRES", "prod", "OnlyGeneral", "", true, "g"},
      {"POSTGRES", "prod", "Empty", "dflt", false, "dflt"},
      {"POSTGRES", "prod", "Missing", "x", false, "x"},
      // A default is neither found nor remembered for the next caller.
      {"POSTGRES", "prod", "Missing", "y", false, "y"},
      {"POSTGRES", "prod", "Missing", "", false, ""},
      {"general", "", "Timeout", "", true, "30"},
  };
  for (int pass = 0; pass < 2; ++pass)  // the second pass is answered from the cache
    for (const auto& c : cases) {
      // The junk shows that ret is overwritten even when the lookup fails and the default is
      // empty.
      tString ret = "junk";
      EXPECT_EQ(cache.ReadDBIni(c.db, c.env, c.key, c.def, ret), c.found)
          << c.db << "/" << c.env << " " << c.key << " pass " << pass;
      EXPECT_EQ(str(ret), c.value) << c.db << "/" << c.env << " " << c.key;
    }
  EXPECT_EQ(cache.ReadDBIni("POSTGRES", "prod", "Timeout", 5), 10);
  EXPECT_EQ(cache.ReadDBIni("POSTGRES", "prod", "Absent", 7), 7);
  // Ratio stands only in [POSTGRES], so this number is found one level above the environment's
  // section.
  EXPECT_DOUBLE_EQ(cache.ReadDBIni("POSTGRES", "prod", "Ratio", 2.0), 1.25);
  EXPECT_DOUBLE_EQ(cache.ReadDBIni("POSTGRES", "prod", "Absent", 2.5), 2.5);
  // Settings outside the cascade, each kind.
  EXPECT_EQ(str(Read(tSetting<const char*>{"General", "OnlyGeneral", "d"}, cache)), "g");
  EXPECT_EQ(str(Read(tSetting<const char*>{"General", "Missing", "d"}, cache)), "d");
  EXPECT_EQ(Read(tSetting<int>{"General", "Timeout", 0}, cache), 30);
  EXPECT_TRUE(Read(tSetting<bool>{"General", "Missing", true}, cache));
}

TEST_F(ConfigCache, BooleanCascadeProbesIntegers) {
  write(
      "[General]\nB1=1\nB2=99\nB8=1\n"
      "[A]\nB2=1\nB3=0\n"
      "[A/e]\nB3=150\nB4=2\nB5=yes\nB7=-1\nB8=98\nB9=100\n");
  tConfigCache cache(path.c_str());
  // At each level a value of 99 or more passes the search on, and a smaller one ends it, with 1
  // alone meaning true. For B3, 150 in A/e is passed over and the 0 in A gives false, although the
  // default is true.
  struct Case {
    const char* key;
    bool def, expected;
  } cases[] = {
      {"B1", false, true},   // General says 1
      {"B2", false, true},   // 99 in General is absent, but A says 1 first
      {"B3", true, false},   // 150 is absent, A says 0
      {"B4", true, false},   // 2 ends the search as false
      {"B5", true, false},   // text reads as 0
      {"B7", true, false},   // negative: false
      {"B8", true, false},   // 98 still ends the search
      {"B9", false, true},   // 99 or more at every level: the flag of the first
      {"B6", true, true},    // absent everywhere: the default
      {"B6", false, false},  // ... each caller's own
  };
  for (const auto& c : cases)
    EXPECT_EQ(cache.ReadDBIni("A", "e", c.key, c.def), c.expected) << c.key;
  EXPECT_TRUE(cache.ReadBool("A/e", "B4", false));  // plain flags: anything but 0
  EXPECT_EQ(cache.ReadInteger("A/e", "B6", 5), 5);  // the probe left no 99 behind
}

TEST_F(ConfigCache, AnswersStayUntilAWriteReReadsTheFile) {
  write("[General]\nX=1\nName=first\n");
  tConfigCache cache(path.c_str());
  tString s;
  EXPECT_EQ(cache.ReadInteger("general", "x", 0), 1);
  cache.ReadString("GENERAL", "NAME", "", s);
  EXPECT_EQ(str(s), "first");
  // Two defaults for the same absent key: had the 5 been remembered, the next call would return it
  // instead of 7.
  EXPECT_EQ(cache.ReadInteger("General", "Y", 5), 5);
  EXPECT_EQ(cache.ReadInteger("General", "Y", 7), 7);

  write("[General]\nX=2\nName=second\nY=3\n");  // an editor changes the file
  EXPECT_EQ(cache.ReadInteger("General", "X", 0), 1);
  cache.Release();
  EXPECT_EQ(cache.ReadInteger("General", "X", 0), 1);  // still the ini object's image

  // The key written has nothing to do with General, yet the write is enough to bring in the edited
  // X, Y and Name.
  ASSERT_TRUE(cache.WriteString("Other", "K", "v"));
  EXPECT_EQ(cache.ReadInteger("General", "X", 0), 2);
  EXPECT_EQ(cache.ReadInteger("General", "Y", 0), 3);
  cache.ReadString("General", "Name", "", s);
  EXPECT_EQ(str(s), "second");

  ASSERT_TRUE(cache.WriteInteger("General", "X", 4));
  EXPECT_EQ(cache.ReadInteger("General", "X", 0), 4);
  // After the deletion the caller's default must come back, not the 4 remembered a moment ago.
  ASSERT_TRUE(cache.DeleteKey("General", "X"));
  EXPECT_EQ(cache.ReadInteger("General", "X", 9), 9);
  ASSERT_TRUE(cache.EraseSection("Other"));
  cache.ReadString("Other", "K", "gone", s);
  EXPECT_EQ(str(s), "gone");
  EXPECT_EQ(std::string(cache.FileName()), path);
}

TEST_F(ConfigCache, PasswordsComeBackClear) {
  tString stored;
  ASSERT_EQ(WriteEncryptedPassword(tString("aes secret"), stored), 1);
  std::string legacy = "old secret";
  // Encrypts in place, so legacy holds the old stored form from here on. It goes into the file
  // without the two leading backslashes that mark the newer form.
  tCryptor(eKeyLegacyPassword).crypt(legacy.data(), unsigned(legacy.size()));
  write("[General]\npassword=\\\\" + str(stored) + "\n[PG]\nPassword=" + legacy +
        "\n[PG/bad]\npassword=\\\\QUJD\n"
        "[PG/none]\npassword=\\\\\n"
        "[PG/other]\nnotpassword=\\\\" +
        str(stored) + "\n");
  tConfigCache cache(path.c_str());
  cipher_test::ConsoleCapture quiet;
  // A null value means that the stored text is expected unchanged: notpassword is not the password
  // key, so its value is not decrypted. The bad and none rows have the marker but no usable
  // password behind it, and both give an empty string.
  struct Case {
    const char *db, *env, *key, *value;
  } cases[] = {
      {"ORA", "x", "password", "aes secret"},  {"PG", "x", "PASSWORD", "old secret"},
      {"PG", "bad", "password", ""},           {"PG", "none", "password", ""},
      {"PG", "other", "notpassword", nullptr},
  };
  // The second pass would catch a clear password being remembered and then decrypted again.
  for (int pass = 0; pass < 2; ++pass)
    for (const auto& c : cases) {
      tString ret;
      cache.ReadDBIni(c.db, c.env, c.key, "", ret);
      EXPECT_EQ(str(ret), c.value ? c.value : "\\\\" + str(stored)) << c.db << "/" << c.env;
    }
  tString raw;
  cache.ReadString("General", "password", "", raw);
  EXPECT_EQ(str(raw), "\\\\" + str(stored));  // the cache keeps the stored form
}

TEST_F(ConfigCache, OverlongKeyIsAnAssertion) {
  write("[General]\nX=1\n");
  tConfigCache cache(path.c_str());
  std::string key(260, 'k');
  bool thrown = false;
  {
    // The capture lives only in this inner block, so console output is back to normal before the
    // expectations below.
    cipher_test::ConsoleCapture quiet;
    try {
      cache.ReadInteger("General", key.c_str(), 0);
    } catch (tAssertException* e) {
      thrown = true;
      // The assertion is thrown as a pointer, so the handler owns the object and has to delete it.
      delete e;
    }
  }
  EXPECT_TRUE(thrown);
  EXPECT_EQ(cache.ReadInteger("General", "X", 0), 1);  // the cache still works
}

TEST_F(ConfigCache, ReadersAndWritersOnManyThreads) {
  write("[General]\nCounter=0\n");
  tConfigCache cache(path.c_str());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 50; ++i) {
        tString ret;
        cache.ReadDBIni("DB", "env", "Counter", "", ret);
        EXPECT_GE(std::atoi(ret.Str()), 0);
        // Writes happen at i = 0, 10, 20, 30 and 40, so each thread's key ends at 40 whatever the
        // interleaving, because no two threads share a key. These writes also make the cache
        // re-read the file while other threads are looking up Counter.
        if (i % 10 == 0) cache.WriteInteger("Thread", ("T" + std::to_string(t)).c_str(), i);
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t)
    EXPECT_EQ(cache.ReadInteger("Thread", ("T" + std::to_string(t)).c_str(), -1), 40);
}
