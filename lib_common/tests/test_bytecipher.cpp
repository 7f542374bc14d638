/*
 * Tests the byte cipher behind legacy passwords and the table of keys the ciphers draw on. The
 * cipher tests pin a stored form, the treatment of zero bytes and the way the key repeats over the
 * text. The key tests change settings shared by the whole process, so they reset what they set;
 * loading from the environment happens at first use and is therefore tested in a child process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "lib_common/bytecipher.h"

namespace {

std::string allBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += char(i);
  return s;
}

std::string crypted(tCryptor& c, std::string text) {
  c.crypt(text.data(), unsigned(text.size()));
  return text;
}

}  // namespace

TEST(ByteCipher, LegacyKeyGivesTheStoredForm) {
  // Legacy ini passwords written by earlier builds must keep reading back.
  tCryptor c(eKeyLegacyPassword);
  ASSERT_EQ(c.keyLen(), 10);
  // These bytes are fixed: a change to the cipher or to the default key that alters them would
  // make existing ini values unreadable.
  EXPECT_EQ(crypted(c, "ab"), "\xE7\xE2");
}

TEST(ByteCipher, RoundTripsEveryByteAndKeepsZeroAlone) {
  // The key is given by length, so it may hold a zero byte. The text is all 256 values twice; as
  // 256 % 7 = 4, each value meets a second key byte in the second half.
  tCryptor c(7, "k\x01\xFF\x80zq\x00");
  std::string clear = allBytes() + allBytes();
  std::string out(clear.size(), '\0');
  c.crypt(clear.data(), unsigned(clear.size()), out.data());
  // Zero stays zero and nothing else becomes zero, so enciphered text can still be handled as a C
  // string of the same length.
  for (size_t i = 0; i < clear.size(); ++i)
    EXPECT_EQ(out[i] == '\0', clear[i] == '\0') << "position " << i;
  std::string back(clear.size(), '\0');
  c.uncrypt(out.data(), unsigned(out.size()), back.data());
  EXPECT_EQ(back, clear);
  c.uncrypt(out.data(), unsigned(out.size()));  // in place
  EXPECT_EQ(out, clear);
}

// Only the given length is written, to a target or in place; a key of no
// bytes is one zero byte, which changes nothing.
TEST(ByteCipher, WritesOnlyTheLengthAndAnEmptyKeyIsTheIdentity) {
  tCryptor c(3, "abc");
  std::string text = "hello";
  std::string out(8, '#');
  c.crypt(text.data(), 5, out.data());
  EXPECT_EQ(out.substr(5), "###");
  c.uncrypt(out.data(), 5);
  EXPECT_EQ(out, "hello###");
  tCryptor empty(0, "");
  EXPECT_EQ(empty.keyLen(), 1);
  EXPECT_EQ(crypted(empty, "text"), "text");
}

TEST(ByteCipher, EachCallStartsAtTheFirstKeyByte) {
  tCryptor c(4, "abcd");
  std::string text = "0123456789";
  std::string whole = crypted(c, text);
  // The key has 4 bytes: a piece starting at offset 4 meets the first key byte just as in the
  // whole text, while one starting at offset 3 should have met the fourth.
  EXPECT_EQ(crypted(c, text.substr(0, 4)) + crypted(c, text.substr(4)), whole);
  EXPECT_NE(crypted(c, text.substr(0, 3)) + crypted(c, text.substr(3)), whole);
}

TEST(ByteCipher, RotateKey) {
  tCryptor c(3, "xyz");
  c.rotateKey(1);
  EXPECT_EQ(std::string(c.getKey(), 3), "yzx");
  c.rotateKey(2);
  EXPECT_EQ(std::string(c.getKey(), 3), "xyz");
  c.rotateKey(-1);  // a 16-bit count: 65535 steps, 65535 % 3 == 0
  EXPECT_EQ(std::string(c.getKey(), 3), "xyz");
}

TEST(ByteCipher, RandomKeysDifferAndStillRoundTrip) {
  tCryptor a(16, nullptr), b(16, nullptr);
  // Compared by length, since a random key may contain zero bytes.
  EXPECT_NE(std::string(a.getKey(), 16), std::string(b.getKey(), 16));
  std::string text = "secret text";
  std::string c = crypted(a, text);
  a.uncrypt(c.data(), unsigned(c.size()));
  EXPECT_EQ(c, text);
}

TEST(CryptoKeys, SettingsReplaceDefaultsWithinLimits) {
  struct Case {
    eCryptoKeyKind kind;
    const char* value;
    bool accepted;
  } cases[] = {
      {eKeyLegacyPassword, "", false},
      {eKeyLegacyPassword, "otherkey", true},
      {eKeyMessage, "only23bytes............", false},
      {eKeyMessage, "exactly24bytes..........", true},
      {eKeyStoredPassword, "short", false},
      {eKeyArchive, "sixsix", false},
      {eKeyArchive, "seven77", true},
  };
  for (const auto& c : cases) {
    // Copied before the setting is made, so that a refused value can be shown to leave the old key
    // in place.
    std::string before(tCryptoKey(c.kind).data());
    EXPECT_EQ(SetCryptoKey(c.kind, c.value, int(std::string(c.value).size())), c.accepted)
        << c.value;
    EXPECT_EQ(std::string(tCryptoKey(c.kind).data()), c.accepted ? c.value : before);
    // Restores the default, which later cases, the checks after the loop and other tests in this
    // process rely on.
    ResetCryptoKey(c.kind);
  }
  EXPECT_STREQ(tCryptoKey(eKeyLegacyPassword).data(), "KIVmarbole");
  EXPECT_STREQ(tCryptoKey(eKeyMessage).data(), "Molvesta7brindequoxal@ki");
  EXPECT_STREQ(tCryptoKey(eKeyStoredPassword).data(), "QuietHarborLanternSwitchOak");
  EXPECT_EQ(tCryptoKey(eKeyChallenge).len(), 6);
  EXPECT_EQ(tCryptoKey(eKeyAnswer).len(), 8);
  EXPECT_EQ(tCryptoKey(eKeyArchive).len(), 7);
}

// A kind outside the table has no key and takes none; no slot past the
// table is read or written.
TEST(CryptoKeys, KindsOutsideTheTable) {
  for (auto kind : {eKeyCount, static_cast<eCryptoKeyKind>(eKeyCount + 1)}) {
    tCryptoKey key(kind);
    EXPECT_EQ(key.len(), 0) << int(kind);
    EXPECT_STREQ(key.data(), "") << int(kind);
    // The value has 24 bytes, a length the message key accepts, so the refusal comes from the kind
    // and not from the length.
    EXPECT_FALSE(SetCryptoKey(kind, "anykeyanykeyanykeyanykey", 24)) << int(kind);
    ResetCryptoKey(kind);
    EXPECT_STREQ(CryptoKeyEnvName(kind), "") << int(kind);
  }
  EXPECT_STREQ(tCryptoKey(eKeyArchive).data(), "Hv3#qLs");
}

// Runs in a child process started by EnvironmentSetsKeysAtFirstUse.
TEST(CryptoKeys, EnvChild) {
  if (!std::getenv("VMX_KEYS_CHILD")) GTEST_SKIP() << "runs only as a child";
  // A setting made before any key was read survives the loading of the rest.
  ASSERT_TRUE(SetCryptoKey(eKeyChallenge, "first!", 6));
  EXPECT_STREQ(tCryptoKey(eKeyChallenge).data(), "first!");
  EXPECT_STREQ(tCryptoKey(eKeyLegacyPassword).data(), "fromenv123");
  EXPECT_STREQ(tCryptoKey(eKeyMessage).data(), "Molvesta7brindequoxal@ki");  // too short: ignored
  EXPECT_STREQ(tCryptoKey(eKeyArchive).data(), "Arch1v7");
}

TEST(CryptoKeys, EnvironmentSetsKeysAtFirstUse) {
  char self[4096] = "";
  // readlink writes no NUL; the zeroed array and the byte held back by sizeof self - 1 supply it.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string cmd = std::string("VMX_KEYS_CHILD=1 ") + CryptoKeyEnvName(eKeyLegacyPassword) +
                    "=fromenv123 " + CryptoKeyEnvName(eKeyMessage) + "=short " +
                    CryptoKeyEnvName(eKeyArchive) + "=Arch1v7 " + self +
                    " --gtest_filter=CryptoKeys.EnvChild >/dev/null 2>&1";
  // A skipped test also exits with 0, so the variable name in the command must stay the one
  // EnvChild looks for, or this would pass without testing anything.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}
