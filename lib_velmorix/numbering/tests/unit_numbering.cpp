// Sequences, commands and value files of the numbering, without a server.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <system_error>
#include <thread>

#include "lib_base/memstream.h"
#include "lib_base/thread.h"
#include "lib_common/configcache.h"
#include "lib_gzip/hvzlib.h"
#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/numbering/numbering.h"
#include "lib_velmorix/numbering/valuefile.h"

namespace {

TEST(NumberingIncrement, Table) {
  struct Case {
    const char* in;
    const char* out;
    bool wrapped;
  } cases[] = {
      {"", "1", false},      {"   ", "1", false}, {"0001", "0002", false}, {"0009", "0010", false}, {"A9", "AA", false},
      {"9", "A", false},     {"99", "A0", false}, {"0Z", "10", false},     {"AZ", "B0", false},     {"ZZ", "00", true},
      {"9 ", "10", false},   {" 9", "10", false}, {"Z ", "Z0", false},     {"Z Z", "Z0 ", false},   {"zz", "**", false},
      {"***", "***", false}, {"Y", "Z", false},   {"az", "b0", false},     {"1 9", "110", false},
      {"8", "9", false},     {"A8", "A9", false}, {"y", "z", false},       {":", ";", false},       {"[", "\\", false},
      // Above 'z' the scan ends: only what stands right of it is kept.
      {"1{", "", false},     {"z ", "z0", false},
  };
  for (const Case& c : cases) {
    std::string out;
    const bool wrapped = NumberingIncrement(c.in, out);
    EXPECT_EQ(out, c.out) << "[" << c.in << "]";
    EXPECT_EQ(wrapped, c.wrapped) << "[" << c.in << "]";
  }
  // With lower case after 'Z', 'Z' steps to 'a' and only 'z' carries.
  for (const Case& c : {Case{"AZ", "Aa", false}, Case{"Az", "B0", false}, Case{"zz", "**", false}}) {
    std::string out;
    EXPECT_EQ(NumberingIncrement(c.in, out, true), c.wrapped) << "[" << c.in << "]";
    EXPECT_EQ(out, c.out) << "[" << c.in << "]";
  }
}

tNumberOwner Owner(const char* ip, int port, unsigned thread) {
  tNumberOwner o;
  o.ip = ip;
  o.port = msuint16(port);
  o.thread = thread;
  return o;
}

TEST(Numbering, RolledBackValueGoesFirstAndReleaseFreesAll) {
  tNumbering n;
  const tNumberOwner a = Owner("10.0.0.1", 1, 7), b = Owner("10.0.0.1", 2, 7);
  ASSERT_EQ(n.CreateNum("DSN1|K", "0001"), NUM_OK);
  std::string v;
  ASSERT_EQ(n.GetNum(a, "DSN1|K", v), NUM_OK);
  EXPECT_EQ(v, "0001");
  ASSERT_EQ(n.GetNum(b, "DSN1|K", v), NUM_OK);
  EXPECT_EQ(v, "0002");
  // Someone else's value cannot be rolled back or confirmed.
  EXPECT_EQ(n.RollBackNum(b, "DSN1|K", "0001"), NUM_OK);
  EXPECT_EQ(n.ConfirmNum(b, "DSN1|K", "0001"), NUM_OK);
  EXPECT_EQ(n.RollBackNum(a, "DSN1|K", "0001"), NUM_OK);
  ASSERT_EQ(n.GetNum(b, "DSN1|K", v), NUM_OK);
  EXPECT_EQ(v, "0001");
  ASSERT_EQ(n.GetNum(b, "DSN1|K", v), NUM_OK);
  EXPECT_EQ(v, "0003");
  EXPECT_EQ(n.DeleteNum("DSN1|K"), NUM_HELD);
  EXPECT_EQ(n.LockName(b, "name"), NUM_OK);
  EXPECT_EQ(n.LockName(a, "name"), NUM_HELD);
  n.ReleaseNumbering(b);
  EXPECT_EQ(n.LockName(a, "name"), NUM_OK);
  // Freed values go out in the order they were first handed out.
  for (const char* want : {"0001", "0002", "0003", "0004"}) {
    ASSERT_EQ(n.GetNum(a, "DSN1|K", v), NUM_OK);
    EXPECT_EQ(v, want);
  }
  EXPECT_EQ(n.ConfirmNum(a, "DSN1|K", "0002"), NUM_OK);
  std::vector<std::string> used;
  n.GetUsedNum("DSN1", used);
  EXPECT_EQ(used, (std::vector<std::string>{"DSN1|K=0001", "DSN1|K=0003", "DSN1|K=0004"}));
}

TEST(Numbering, RefusedNamesAndValues) {
  tNumbering n;
  std::string log;
  n.SetLog([&](const char* tag, const std::string& text) { log += std::string(tag) + ":" + text + "\n"; });
  ASSERT_EQ(n.CreateNum("abc|x", "1"), NUM_OK);
  std::string v;
  EXPECT_EQ(n.GetNum(Owner("h", 1, 1), "ABC|X", v), NUM_NOT_FOUND);  // names are matched exactly
  EXPECT_EQ(n.CreateNum("abc|x", "5"), NUM_EXISTS);
  EXPECT_EQ(n.CreateNum("ABC|y", "1"), NUM_PARAMETERS);  // one value file per data source
  EXPECT_EQ(n.CreateNum("a/b|y", "1"), NUM_PARAMETERS);
  EXPECT_EQ(n.CreateNum("nobar", "1"), NUM_PARAMETERS);
  EXPECT_EQ(n.CreateNum("abc|", "1"), NUM_PARAMETERS);
  EXPECT_EQ(n.CreateNum("abc|z", ""), NUM_PARAMETERS);
  const std::string longName = "abc|" + std::string(kNumberingNameMax, 'k');
  EXPECT_EQ(n.CreateNum(longName, "1"), NUM_PARAMETERS);  // refused, never cut
  EXPECT_EQ(n.CreateNum(longName.substr(0, kNumberingNameMax), "1"), NUM_OK);
  // Values of a key keep the length of its next value.
  ASSERT_EQ(n.GetNum(Owner("h", 1, 1), "abc|x", v), NUM_OK);
  EXPECT_EQ(n.ChangeFreeNum("abc|x", "10"), NUM_PARAMETERS);
  EXPECT_EQ(n.ChangeUsedNum("abc|x", "1", "22"), NUM_PARAMETERS);
  ASSERT_EQ(n.GetNum(Owner("h", 1, 1), "abc|x", v), NUM_OK);
  EXPECT_EQ(n.ChangeUsedNum("abc|x", "1", "2"), NUM_VALUE_EXISTS);
  EXPECT_EQ(n.ChangeUsedNum("abc|x", "1", "7"), NUM_HELD);
  // A missing key is made by the change: its new value first, then the next.
  EXPECT_EQ(n.ChangeUsedNum("nobar", "1", "5"), NUM_PARAMETERS);
  ASSERT_EQ(n.ChangeUsedNum("abc|new", "0001", "0005"), NUM_OK);
  for (const char* want : {"0005", "0006"}) {
    ASSERT_EQ(n.GetNum(Owner("h", 1, 1), "abc|new", v), NUM_OK);
    EXPECT_EQ(v, want);
  }
  EXPECT_EQ(n.CreateNum("", "1"), NUM_PARAMETERS);
  EXPECT_EQ(n.ConfirmNum(Owner("h", 1, 1), "none|x", "1"), NUM_NOT_FOUND);
  for (const char* line : {"NUMBERING][WARN:", "CreateNum [abc|x] - Key already exists.",
                           "NUMBERING][ERROR:CreateNum - LS_ERR_PARAMETERSERROR - Invalid EMPTY KEY NAME",
                           "LS_ConfirmNum: Nothing to confirm", "Empty Value on Key [abc|z] ***"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST(Numbering, ExhaustedSequenceRefusesInsteadOfRepeatingOrWrapping) {
  tNumbering n;
  const tNumberOwner o = Owner("h", 1, 1);
  ASSERT_EQ(n.CreateNum("D|WRAP", "ZY"), NUM_OK);
  ASSERT_EQ(n.CreateNum("D|STAR", "**"), NUM_OK);
  ASSERT_EQ(n.CreateNum("D|LOW", "zz"), NUM_OK);
  std::string v;
  for (const char* want : {"ZY", "ZZ"}) {
    ASSERT_EQ(n.GetNum(o, "D|WRAP", v), NUM_OK);
    EXPECT_EQ(v, want);
  }
  EXPECT_EQ(n.GetNum(o, "D|WRAP", v), NUM_EXHAUSTED);
  EXPECT_EQ(n.GetNum(o, "D|STAR", v), NUM_EXHAUSTED);
  ASSERT_EQ(n.GetNum(o, "D|LOW", v), NUM_OK);
  EXPECT_EQ(n.GetNum(o, "D|LOW", v), NUM_EXHAUSTED);
  // A value given back is still handed out.
  ASSERT_EQ(n.RollBackNum(o, "D|WRAP", "ZZ"), NUM_OK);
  ASSERT_EQ(n.GetNum(o, "D|WRAP", v), NUM_OK);
  EXPECT_EQ(v, "ZZ");
}

TEST(NumberingCommand, ReplyTexts) {
  tNumbering n;
  struct Case {
    msint16 cmd;
    const char* args;
    msint16 rc;
    const char* reply;
  } cases[] = {
      {14, "D|K,0001", 0, "0"},
      {14, "D|M", 0, "-2"},
      {14, "D|K,0005", 0, "-12"},
      {15, "1.2.3.4,5,6,D|K", 0, "0,0001"},
      {15, "1.2.3.4,5,6,D|NONE", 0, "-11,"},
      {16, "1.2.3.4,5,6,D|NONE,0001", 0, "-11"},
      {17, "1.2.3.4,5,6,D|K,0001", 0, "0"},
      {19, "D", 0, "0\nD|K=0002\n"},
      {18, "", 0, "0\nD|K=0001\n"},
      {19, "E", 0, "0\n"},
      {20, "D|K,0009", 0, "0"},
      {21, "D|N,0100,0200", 0, "0"},
      {15, "9.9.9.9,1,1,D|N", 0, "0,0200"},
      {15, "9.9.9.9,1,1,D|N", 0, "0,0201"},
      {23, "1.2.3.4,5,6,LCK", 0, "0"},
      {24, "9.9.9.9,1,1,LCK", 0, "-14"},
      {26, "0,0,0,LCK", 0, "1.2.3.4\n5\n6\n"},
      {22, "1.2.3.4,5,6,D", 0, "0"},
      {26, "0,0,0,LCK", 0, ""},
      {25, "D|N", 0, "-14"},
      {25, "D|K", 0, "0"},
      {13, "x", -52, "UNKNOW LOCKCOMMAND 13"},
  };
  for (const Case& c : cases) {
    std::string reply;
    EXPECT_EQ(n.Command(c.cmd, c.args, reply), c.rc) << c.cmd << " " << c.args;
    EXPECT_EQ(reply, c.reply) << c.cmd << " " << c.args;
  }
}

// Each changing command moves the update number, also when it refuses after
// its checks: the auto-save thread writes the files only when it moved.
TEST(NumberingCommand, EveryChangeMovesTheSequenceNumber) {
  tNumbering n;
  const struct {
    msint16 cmd;
    const char* args;
    msint moves;
  } cases[] = {
      {14, "D|K,0001", 1},           {14, "D|K,0005", 1},           {15, "h,1,1,D|K", 1},
      {15, "h,1,1,D|K", 1},          {16, "h,1,1,D|K,0001", 1},     {17, "h,1,1,D|K,0002", 1},
      {20, "D|K,0007", 1},           {21, "D|K,0002,0004", 1},      {21, "D|K,0009,0005", 1},
      {21, "D|NEW,1,5", 2},          {22, "h,1,1,D", 1},            {25, "D|NEW", 1},
      {19, "", 0},                   {18, "", 0},                   {23, "h,1,1,X", 0},
      {24, "h,1,1,X", 0},            {26, "h,1,1,X", 0},            {14, "D|", 0},
  };
  for (const auto& c : cases) {
    std::string r;
    const msint before = n.SeqId();
    n.Command(c.cmd, c.args, r);
    EXPECT_EQ(n.SeqId() - before, c.moves) << c.cmd << " " << c.args << " -> " << r;
  }
}

TEST(NumberingStream, CarriesOwnersAndRefusesACutStream) {
  tNumbering a;
  ASSERT_EQ(a.CreateNum("D|K", "0001"), NUM_OK);
  ASSERT_EQ(a.CreateNum("D|L", "A"), NUM_OK);
  std::string v;
  a.GetNum(Owner("10.1.1.1", 9, 4), "D|K", v);
  a.GetNum(Owner("10.1.1.1", 9, 4), "D|K", v);
  a.RollBackNum(Owner("10.1.1.1", 9, 4), "D|K", "0001");
  TMemoryStream m(0);
  a.SaveStream(m);
  const msuint whole = m.DataSize();
  tNumbering b;
  b.CreateNum("X|OLD", "1");
  m.Position(0);
  ASSERT_TRUE(b.LoadStream(m));
  // The reserved entry keeps its owner: that owner can confirm it on b.
  EXPECT_EQ(b.ConfirmNum(Owner("10.1.1.1", 9, 4), "D|K", "0002"), NUM_OK);
  std::vector<std::string> used, free;
  b.GetUsedNum("", used);
  b.GetFreeNum("", free);
  EXPECT_EQ(used, (std::vector<std::string>{"D|K=0001"}));
  EXPECT_EQ(free, (std::vector<std::string>{"D|K=0003", "D|L=A"}));
  // Cut anywhere, inside a count, a string or an owner's handle. Shortest
  // last: a cut ends the data with a NUL, over the byte that stood there.
  for (msuint cut = whole; cut-- > 0;) {
    m.DataSize(cut);
    m.Position(0);
    tNumbering c;
    c.CreateNum("X|KEEP", "1");
    EXPECT_FALSE(c.LoadStream(m)) << cut;
    EXPECT_EQ(c.KeyCount(), 1u) << cut;
  }
}

// A peer's state that is whole but wrong is refused and changes nothing.
TEST(NumberingStream, RefusesKeysThatCannotBeTheState) {
  struct tKey {
    std::string name;
    msint used;
    std::string next = "0001", value = "0009";
  };
  const std::string longest(kNumberingNameMax, 'k'), tooLong(kNumberingNameMax + 1, 'k');
  const struct {
    const char* what;
    msint count;
    std::vector<tKey> keys;
    bool ok;
  } cases[] = {
      {"sorted", 2, {{"D|A", 0}, {"D|B", 1}}, true},
      {"longest name", 1, {{"D|" + longest.substr(2), 0}}, true},
      {"slash in the key", 1, {{"D|a/b", 1}}, true},
      {"negative key count", -1, {}, false},
      {"negative used count", 1, {{"D|A", -1}}, false},
      {"empty name", 1, {{"", 0}}, false},
      {"name too long", 1, {{"D|" + tooLong.substr(2), 0}}, false},
      {"unsorted", 2, {{"D|B", 0}, {"D|A", 0}}, false},
      {"twice", 2, {{"D|A", 0}, {"D|A", 0}}, false},
      // The value files could not hold these: a name without a data source
      // or a key, a data source that would name a file elsewhere, two data
      // sources sharing one file, no next value, values of another length.
      {"no bar", 1, {{"DA", 0}}, false},
      {"no data source", 1, {{"|A", 0}}, false},
      {"no key", 1, {{"D|", 0}}, false},
      {"slash in the data source", 1, {{"../x|A", 0}}, false},
      {"data sources differing in case", 2, {{"D|A", 0}, {"d|B", 0}}, false},
      {"empty next value", 1, {{"D|A", 0, ""}}, false},
      {"value of another length", 1, {{"D|A", 1, "0001", "09"}}, false},
  };
  for (const auto& c : cases) {
    TMemoryStream m(0);
    m.WriteMSInt(c.count);
    for (const tKey& k : c.keys) {
      m.WriteMSString(k.name.c_str());
      m.WriteMSString(k.next.c_str());
      m.WriteMSInt(k.used);
      for (msint j = 0; j < k.used; ++j) {
        m.WriteMSString("10.0.0.1");
        m.WriteMSInt(7);
        m.WriteMSHandleT(mshandleT(3));
        m.WriteMSString(k.value.c_str());
      }
    }
    m.Position(0);
    tNumbering n;
    n.CreateNum("X|KEEP", "1");
    EXPECT_EQ(n.LoadStream(m), c.ok) << c.what;
    EXPECT_EQ(n.KeyCount(), c.ok ? c.keys.size() : 1u) << c.what;
    // Its last field here can be an owner's value: cut, it is refused too.
    for (msuint cut = c.ok ? m.DataSize() : 0; cut-- > 0;) {
      m.DataSize(cut);
      m.Position(0);
      tNumbering k;
      EXPECT_FALSE(k.LoadStream(m)) << c.what << " cut at " << cut;
    }
  }
}

// ---- value files -------------------------------------------------------------

// A value file's bytes around the given plain text: packed, with its lengths.
std::string PackedValueFile(const std::string& plain) {
  unsigned int packed = unsigned(plain.size() + 64);
  std::string z(packed, '\0');
  EXPECT_EQ(hv_compress(&z[0], &packed, plain.data(), unsigned(plain.size())), 0);
  z.resize(packed);
  std::string head;
  for (uint32_t v : {uint32_t(packed), uint32_t(plain.size()), uint32_t(packed)})
    for (int i = 0; i < 4; ++i) head += char((v >> (8 * i)) & 0xFF);
  return head + z;
}

class NumberingFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vmxnumXXXXXX";
    dir = mkdtemp(tmpl);
    dir += "/";
  }
  void TearDown() override { (void)!system(("rm -rf '" + dir + "'").c_str()); }
  tNumberingSettings Settings(bool upper = true) {
    tNumberingSettings s;
    s.sDBNumberPath = dir;
    s.bAutoSaveNumber = false;
    s.bUpperNumberKeys = upper;
    s.log = [this](const std::string& l) { log += l; };
    return s;
  }
  bool Has(const std::string& name) { return access((dir + name).c_str(), F_OK) == 0; }
  std::string Read(const std::string& name) {
    std::ifstream f(dir + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir + name, std::ios::binary) << bytes;
  }
  // An auto-saving service with status lines, logged into `lines` (the
  // saver thread writes them: read them under linesLock or with Logged).
  tNumberingSettings AutoSaving() {
    tNumberingSettings s = Settings();
    s.bAutoSaveNumber = true;
    s.bShowStatus = true;
    s.log = [this](const std::string& l) {
      std::lock_guard<std::mutex> g(linesLock);
      lines += l;
    };
    return s;
  }
  bool Logged(const std::string& text) {
    std::lock_guard<std::mutex> g(linesLock);
    return lines.find(text) != std::string::npos;
  }
  std::string dir, log;
  std::mutex linesLock;
  std::string lines;
};

// [NUMBERINGSERVER] as read from the ini: the defaults, each switch, and a
// path that gets its closing '/' when it has none.
TEST_F(NumberingFiles, SettingsFromTheIni) {
  const struct {
    const char* keys;
    bool enable, save, autosave, upper, status;
    const char* path;
  } cases[] = {
      {"", true, true, true, true, false, "/srv/vmx/"},
      {"ENABLENUMBER=0\nNUMBERVAL=0\nAUTOSAVENUMBER=0\nUPPERCASENUMBERKEYS=0\nSHOWSTATUS=1\nDBNUMBERPATH=/num\n",
       false, false, false, false, true, "/num/"},
      {"DBNUMBERPATH=/num/\n", true, true, true, true, false, "/num/"},
      {"DBNUMBERPATH=c:\\num\\\n", true, true, true, true, false, "c:\\num\\"},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string ini = dir + "n" + std::to_string(i++) + ".ini";
    std::ofstream(ini) << "[NUMBERINGSERVER]\n" << c.keys;
    tConfigCache cache(ini.c_str());
    const tNumberingSettings s = tNumberingSettings::Read(cache, "/srv/vmx");
    EXPECT_EQ(s.bEnableNumber, c.enable) << c.keys;
    EXPECT_EQ(s.bSaveNumberVal, c.save) << c.keys;
    EXPECT_EQ(s.bAutoSaveNumber, c.autosave) << c.keys;
    EXPECT_EQ(s.bUpperNumberKeys, c.upper) << c.keys;
    EXPECT_EQ(s.bShowStatus, c.status) << c.keys;
    EXPECT_EQ(s.sDBNumberPath, c.path) << c.keys;
  }
}

TEST_F(NumberingFiles, RestartContinuesWithFreeValuesAndNotReserved) {
  const tNumberOwner o = Owner("h", 1, 1);
  {
    tNumberingService svc(Settings());
    ASSERT_TRUE(svc.Init());
    tNumbering& n = svc.Numbering();
    ASSERT_EQ(n.CreateNum("Dsn1|a#b", "0001"), NUM_OK);
    ASSERT_EQ(n.CreateNum("Dsn1|low", "A#"), NUM_OK);  // a '#' inside the value
    std::string v;
    for (int i = 0; i < 3; ++i) n.GetNum(o, "Dsn1|a#b", v);
    n.ConfirmNum(o, "Dsn1|a#b", "0001");
    n.RollBackNum(o, "Dsn1|a#b", "0002");  // 0003 stays reserved: not written
    n.GetNum(o, "Dsn1|low", v);
    n.RollBackNum(o, "Dsn1|low", "A#");
  }  // the last save
  ASSERT_TRUE(Has("dsn1_dbnumber.val"));
  tNumberingService svc(Settings());
  ASSERT_TRUE(svc.Init()) << log;
  std::vector<std::string> free, used;
  svc.Numbering().GetFreeNum("", free);
  svc.Numbering().GetUsedNum("", used);
  EXPECT_EQ(free, (std::vector<std::string>{"DSN1|A#B=0004", "DSN1|LOW=A$"}));
  EXPECT_EQ(used, (std::vector<std::string>{"DSN1|A#B=0002", "DSN1|LOW=A#"}));
  EXPECT_NE(log.find("] Number of Sequences : 2\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] Pending Reserved Numbers : 2\n"), std::string::npos) << log;
}

TEST_F(NumberingFiles, KeysKeepTheirCaseWithUpperCaseOff) {
  {
    tNumberingService svc(Settings(false));
    ASSERT_TRUE(svc.Init());
    svc.Numbering().CreateNum("DSN1|A", "1");
    svc.Numbering().CreateNum("DSN1|b", "1");
  }
  tNumberingService svc(Settings(false));
  ASSERT_TRUE(svc.Init());
  std::vector<std::string> free;
  svc.Numbering().GetFreeNum("", free);
  EXPECT_EQ(free, (std::vector<std::string>{"DSN1|A=1", "DSN1|b=1"}));
}

// Each data source has a value file named in lower case: two that differ
// only in case would write one file, and one would lose the other's values.
TEST_F(NumberingFiles, DataSourcesDifferingOnlyInCaseAreRefused) {
  tNumberingService svc(Settings(false));
  ASSERT_TRUE(svc.Init());
  tNumbering& n = svc.Numbering();
  ASSERT_EQ(n.CreateNum("DSN1|A", "1"), NUM_OK);
  const struct {
    const char* name;
    msint16 rc;
  } cases[] = {{"dsn1|B", NUM_PARAMETERS}, {"Dsn1|A", NUM_PARAMETERS}, {"DSN1|B", NUM_OK},
               {"DSN12|A", NUM_OK},       {"DSN2|A", NUM_OK},         {"dsn2|C", NUM_PARAMETERS}};
  for (const auto& c : cases) EXPECT_EQ(n.CreateNum(c.name, "1"), c.rc) << c.name;
  std::vector<std::string> free;
  n.GetFreeNum("", free);
  EXPECT_EQ(free, (std::vector<std::string>{"DSN12|A=1", "DSN1|A=1", "DSN1|B=1", "DSN2|A=1"}));
}

// A save the disk cannot hold whole (here a file size limit) fails, and the
// value file keeps the last whole save: a cut file would lose the values.
TEST_F(NumberingFiles, ASaveThatCannotBeWrittenWholeKeepsTheFile) {
  tNumberingService svc(Settings());
  ASSERT_TRUE(svc.Init());
  svc.Numbering().CreateNum("D|K", "0001");
  ASSERT_TRUE(svc.Save());
  const std::string saved = Read("d_dbnumber.val");
  ASSERT_GT(saved.size(), 13u);
  for (int i = 0; i < 40; ++i) svc.Numbering().CreateNum("D|K" + std::to_string(i), "0001");
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 13;  // the lengths and a byte of the packed data
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool ok = svc.Save();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(ok);
  EXPECT_NE(log.find("SaveNumbering error writing " + dir + "d_dbnumber.val"), std::string::npos) << log;
  EXPECT_EQ(Read("d_dbnumber.val"), saved);
  EXPECT_FALSE(Has("d_dbnumber.val.tmp"));
  ASSERT_TRUE(svc.Save());
  EXPECT_NE(Read("d_dbnumber.val"), saved);
}

TEST_F(NumberingFiles, BackupKeepsThePreviousSaveAndServesWhenTheFileIsDamaged) {
  {
    tNumberingService svc(Settings());
    ASSERT_TRUE(svc.Init());
    svc.Numbering().CreateNum("D|K", "0001");
    ASSERT_TRUE(svc.Save());
    svc.Numbering().ChangeFreeNum("D|K", "0050");
  }
  ASSERT_TRUE(Has("d_dbnumber.bak"));
  const std::string newer = Read("d_dbnumber.val");
  std::string damaged = newer;
  damaged[damaged.size() - 3] ^= 0x55;
  struct Case {
    const char* what;
    std::string bytes;
    const char* logged;
  } cases[] = {{"bad zlib", damaged, "] ReadNumbering - error "},
               {"short", newer.substr(0, 8), "] ReadNumbering - Compress: Different values: 8 "},
               {"wrong block length", std::string(newer).replace(8, 1, "\x7f"),
                "] ReadNumbering - Compress: Different values: "},
               // A plain length no deflate block can give is damage, not a size to reserve.
               {"plain length out of reach", std::string(newer).replace(4, 4, "\xff\xff\xff\x7f"),
                "ReadNumbering - corrupted data."},
               {"empty", "", "] ReadNumbering - Error reading "}};
  for (const Case& c : cases) {
    Write("d_dbnumber.val", c.bytes);
    log.clear();
    tNumberingService svc(Settings());
    ASSERT_TRUE(svc.Init()) << c.what << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << log;
    std::vector<std::string> free;
    svc.Numbering().GetFreeNum("", free);
    EXPECT_EQ(free, (std::vector<std::string>{"D|K=0001"})) << c.what;
    EXPECT_TRUE(Has("d_dbnumber.bad")) << c.what;
    EXPECT_EQ(Read("d_dbnumber.bad"), c.bytes) << c.what;
    unlink((dir + "d_dbnumber.bad").c_str());
  }
}

// Keys read from the backup are written back as the value file before any
// is served: a start reads the .val files only, so a crash before the first
// change was saved would start without them. A write-back that fails is
// tried again by the auto-save thread.
TEST_F(NumberingFiles, KeysReadFromTheBackupAreWrittenBackAtOnce) {
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "write-back blocked" : "write-back");
    {
      tNumberingService svc(Settings());
      ASSERT_TRUE(svc.Init());
      svc.Numbering().DeleteNum("D|K");
      svc.Numbering().CreateNum("D|K", "0001");
      ASSERT_TRUE(svc.Save());
      ASSERT_TRUE(svc.Save());  // the backup holds 0001
      svc.Numbering().ChangeFreeNum("D|K", "0050");
    }
    Write("d_dbnumber.val", "garbage-garbage");
    if (blocked) {
      ASSERT_EQ(mkdir((dir + "d_dbnumber.val.tmp").c_str(), 0700), 0);
    }
    tNumberingService svc(AutoSaving());
    ASSERT_TRUE(svc.Init());
    EXPECT_EQ(Read("d_dbnumber.bad"), "garbage-garbage");
    EXPECT_NE(blocked, Has("d_dbnumber.val"));
    if (blocked) {
      ASSERT_EQ(rmdir((dir + "d_dbnumber.val.tmp").c_str()), 0);
    }
    for (int i = 0; i < 100 && !Has("d_dbnumber.val"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const char* file : {"d_dbnumber.val", "d_dbnumber.bak"}) {
      std::vector<tLoadedKey> keys;
      std::string why;
      ASSERT_TRUE(DecodeNumberingFile(Read(file), keys, why)) << file << " " << why;
      ASSERT_EQ(keys.size(), 1u) << file;
      EXPECT_EQ(keys[0].next, "0001") << file;
    }
  }
}

// A save cut between its link and its rename leaves a ".bak.tmp" behind; the
// next save still turns the value file into the backup.
TEST_F(NumberingFiles, AStaleBackupLinkOfACutSaveIsReplaced) {
  tNumberingService svc(Settings());
  ASSERT_TRUE(svc.Init());
  svc.Numbering().CreateNum("D|K", "0001");
  ASSERT_TRUE(svc.Save());
  const std::string first = Read("d_dbnumber.val");
  Write("d_dbnumber.bak.tmp", "stale");
  svc.Numbering().ChangeFreeNum("D|K", "0050");
  ASSERT_TRUE(svc.Save());
  EXPECT_EQ(Read("d_dbnumber.bak"), first);
  EXPECT_FALSE(Has("d_dbnumber.bak.tmp"));
}

// A successor of another length than its value (from blanks only, or past
// 'z') could not be saved beside the key's other values, one length a key:
// the sequence ends there, and a restart finds the values handed back.
TEST_F(NumberingFiles, ASuccessorOfAnotherLengthEndsTheSequence) {
  const tNumberOwner o = Owner("h", 1, 1);
  const struct {
    const char* name;
    const char* first;
  } cases[] = {{"D|BLANK", "   "}, {"D|HIGH", "1{"}, {"D|WRAP", "00\xff\xff"}};
  {
    tNumberingService svc(Settings());
    ASSERT_TRUE(svc.Init());
    tNumbering& n = svc.Numbering();
    for (const auto& c : cases) {
      std::string v;
      ASSERT_EQ(n.CreateNum(c.name, c.first), NUM_OK);
      ASSERT_EQ(n.GetNum(o, c.name, v), NUM_OK);
      EXPECT_EQ(v, c.first);
      EXPECT_EQ(n.GetNum(o, c.name, v), NUM_EXHAUSTED) << c.name << " gave [" << v << "]";
      ASSERT_EQ(n.RollBackNum(o, c.name, c.first), NUM_OK);
    }
  }
  tNumberingService svc(Settings());
  ASSERT_TRUE(svc.Init()) << log;
  std::vector<std::string> free, used;
  svc.Numbering().GetFreeNum("", free);
  svc.Numbering().GetUsedNum("", used);
  EXPECT_EQ(used, (std::vector<std::string>{"D|BLANK=   ", "D|HIGH=1{", "D|WRAP=00\xff\xff"}));
  EXPECT_EQ(free, (std::vector<std::string>{"D|BLANK=***", "D|HIGH=**", "D|WRAP=****"}));
}

TEST_F(NumberingFiles, BothDamagedRefusesStartAndWritesNothing) {
  Write("d_dbnumber.val", "garbage-garbage");
  Write("d_dbnumber.bak", "garbage");
  {
    tNumberingService svc(Settings());
    EXPECT_FALSE(svc.Init());
  }
  EXPECT_EQ(Read("d_dbnumber.val"), "garbage-garbage");
  EXPECT_EQ(Read("d_dbnumber.bak"), "garbage");
}

// A record without its separators names what is wrong and fails the file;
// the backup of the last save serves instead.
TEST_F(NumberingFiles, RecordFaultsAreFatalAndTheBackupServes) {
  {
    tNumberingService svc(Settings());
    ASSERT_TRUE(svc.Init());
    svc.Numbering().CreateNum("D|K", "0001");
    ASSERT_TRUE(svc.Save());
    ASSERT_TRUE(svc.Save());  // the backup holds it too
  }
  auto image = [](const std::string& records) {
    return PackedValueFile(std::string("OK   \n") + records + std::string(1, '\0'));
  };
  struct Case {
    const char* record;
    const char* fault;
  } cases[] = {{"K0001", "EOL Expected."},      {"K#", "Empty Line"},          {"K##0001", "Empty Line"},
               {"K#4x#0001", "Empty Line"},      {"K#1234567890#1", "Empty Line"}, {"K#0#1", "value length"},
               {"K#4#00", "value length"},       {"K#4#000", "value length"},       {"K#2#01234", "value length"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    Write("d_dbnumber.val", image(c.record));
    log.clear();
    tNumberingService svc(Settings());
    ASSERT_TRUE(svc.Init()) << log;
    const size_t at = log.find(std::string("] License Number File - Invalid Content - ") + c.fault + "\n");
    ASSERT_NE(at, std::string::npos) << log;
    const size_t line = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
    EXPECT_EQ(log.compare(line, 19, "[NUMBERING][FATAL]["), 0) << log;
    EXPECT_NE(log.find("] Error reading file " + dir + "d_dbnumber.val\n"), std::string::npos) << log;
    std::vector<std::string> free;
    svc.Numbering().GetFreeNum("", free);
    EXPECT_EQ(free, (std::vector<std::string>{"D|K=0001"}));
    unlink((dir + "d_dbnumber.bad").c_str());
  }
}

// The auto-save thread names itself, dates each save and refuses the
// start-up when it cannot be made.
TEST_F(NumberingFiles, AutoSaveThreadLinesAndAFailedStart) {
  tNumberingSettings s = AutoSaving();
  {
    tNumberingService svc(s);
    ASSERT_TRUE(svc.Init());
    // A change after the thread took its first look is saved by it.
    for (int i = 0; i < 100 && !Logged("BEGIN tSaveNumberThread."); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    svc.Numbering().CreateNum("D|AUTO", "1");
    for (int i = 0; i < 100 && !Logged("] Saving Numbering file ... Update #"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::lock_guard<std::mutex> g(linesLock);
  const std::regex begin(R"(\[NUMBERING\]\[\w+\] \[Thread \d+\] BEGIN tSaveNumberThread\.\n)");
  const std::regex save(R"(\[NUMBERING\]\[\w+\] \[\d{8} \d\d:\d\d:\d\d\.\d{3}\] Saving Numbering file \.\.\. Update #\d+\n)");
  const std::regex end(R"(\[NUMBERING\]\[\w+\] \[Thread \d+\] END tSaveNumberThread -- Update #\d+\n)");
  EXPECT_TRUE(std::regex_search(lines, begin)) << lines;
  EXPECT_TRUE(std::regex_search(lines, save)) << lines;
  EXPECT_TRUE(std::regex_search(lines, end)) << lines;

  struct tNoThreads : tNumberingService {
    using tNumberingService::tNumberingService;
    std::thread StartSaver(std::function<void()>) override {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
  };
  log.clear();
  tNumberingSettings t = Settings();
  t.bAutoSaveNumber = true;
  {
    tNoThreads svc(t);
    EXPECT_FALSE(svc.Init());
    svc.Numbering().CreateNum("N|K", "1");
  }
  EXPECT_TRUE(std::regex_search(
      log, std::regex(R"(\[NUMBERING\]\[FATAL\]\[\w+\] \*\*\* FAILED TO START NUMBER AUTOSAVE THREAD \*\*\*\n)")))
      << log;
  EXPECT_FALSE(Has("n_dbnumber.val")) << "a refused start wrote its values";
}

// A save that failed (here the new file cannot be made) is tried again by
// the auto-save thread, without waiting for another change: until then the
// file lags behind numbers already handed out.
TEST_F(NumberingFiles, AutoSaveRetriesAFailedSave) {
  tNumberingService svc(AutoSaving());  // each try is logged
  ASSERT_TRUE(svc.Init());
  ASSERT_EQ(mkdir((dir + "d_dbnumber.val.tmp").c_str(), 0700), 0);  // blocks the new file
  for (int i = 0; i < 100 && !Logged("BEGIN tSaveNumberThread."); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  svc.Numbering().CreateNum("D|K", "0001");
  for (int i = 0; i < 100 && !Logged("Saving Numbering file ... Update #"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(Logged("Saving Numbering file ... Update #"));
  EXPECT_FALSE(Has("d_dbnumber.val"));
  ASSERT_EQ(rmdir((dir + "d_dbnumber.val.tmp").c_str()), 0);
  for (int i = 0; i < 100 && !Has("d_dbnumber.val"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(Has("d_dbnumber.val")) << "no second try";
}

TEST_F(NumberingFiles, ASourceLeftWithoutKeysGetsAnEmptyFile) {
  {
    tNumberingService svc(Settings());
    ASSERT_TRUE(svc.Init());
    svc.Numbering().CreateNum("D|K", "1");
    // Made, saved and emptied in one run: its file is written empty too.
    svc.Numbering().CreateNum("E|K", "1");
    ASSERT_TRUE(svc.Save());
    ASSERT_EQ(svc.Numbering().DeleteNum("E|K"), NUM_OK);
  }
  {
    tNumberingService svc(Settings());
    ASSERT_TRUE(svc.Init());
    ASSERT_EQ(svc.Numbering().DeleteNum("D|K"), NUM_OK);
  }
  tNumberingService svc(Settings());
  ASSERT_TRUE(svc.Init());
  EXPECT_EQ(svc.Numbering().KeyCount(), 0u);
}

TEST(NumberingFileFormat, RoundTripCarriesOnlyFreeValues) {
  std::vector<tNumberKey> keys(1);
  keys[0].name = "D|K";
  keys[0].next = "0001";
  keys[0].used.push_back({"0009", {}});
  keys[0].used.push_back({"0007", {"1.1.1.1", 1, 1}});
  std::vector<tLoadedKey> out;
  std::string why;
  ASSERT_TRUE(DecodeNumberingFile(EncodeNumberingFile(keys), out, why)) << why;
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].key, "K");
  EXPECT_EQ(out[0].next, "0001");
  EXPECT_EQ(out[0].freeValues, (std::vector<std::string>{"0009"}));
}

// Whole packed data that is not a value file (its header is not ours) is
// damage: no key of it is taken.
TEST(NumberingFileFormat, AnotherHeaderIsDamage) {
  std::vector<tLoadedKey> out;
  std::string why;
  EXPECT_FALSE(DecodeNumberingFile(PackedValueFile(std::string("NO   \nK#4#0001") + std::string(1, '\0')), out, why));
  EXPECT_EQ(why, "corrupted data.");
}

}  // namespace

namespace {

// The status log: every operation shows the keys, free values but
// not reserved ones, at most 1024 entries a key; nothing while it is off or
// no key exists.
TEST(NumberingStatus, ShowsKeysAfterEachOperation) {
  tNumbering n;
  std::vector<std::string> lines;
  n.SetLog([&](const char* tag, const std::string& text) { lines.push_back(std::string(tag) + ": " + text); });
  ASSERT_EQ(n.CreateNum("DSN|OFF", "01"), NUM_OK);
  EXPECT_TRUE(lines.empty()) << "display off";
  ASSERT_EQ(n.DeleteNum("DSN|OFF"), NUM_OK);
  n.SetShowStatus(true);
  n.PrintNumberingStatus("Numbering - Initial Values");
  EXPECT_TRUE(lines.empty()) << "no key";
  const tNumberOwner a = Owner("10.0.0.1", 7001, 42);
  std::string v;
  struct Step {
    std::function<void()> run;
    std::vector<std::string> want;
  } steps[] = {
      {[&] { n.CreateNum("DSN|K", "0001"); },
       {"NUMBERING: -------- Create Num [0001] --------", "NUMBERING: Key: DSN|K Next: 0001"}},
      {[&] { n.GetNum(a, "DSN|K", v); },
       {"NUMBERING: -------- GetNum Used --------", "NUMBERING: Key: DSN|K Next: 0001",
        "NUMBERING: -------- GetNum new [0001] --------", "NUMBERING: Key: DSN|K Next: 0002"}},
      {[&] { n.RollBackNum(a, "DSN|K", "0001"); },
       {"NUMBERING: -------- RollBackNum OK [0001] --------", "NUMBERING: Key: DSN|K Next: 0002",
        "NUMBERING: Value: 0001 Conn:  7001 42 \n"}},
      {[&] { n.ChangeUsedNum("DSN|K", "0001", "0009"); },
       // A change of a value is shown with the keys as they were before it.
       {"NUMBERING: -------- ChangeUsedNum [0001] -> [0009] ------", "NUMBERING: Key: DSN|K Next: 0002",
        "NUMBERING: Value: 0001 Conn:  7001 42 \n"}},
      {[&] { n.ConfirmNum(a, "DSN|NONE", "0001"); },
       {"NUMBERING][WARN: [Thread " + std::to_string(CurrentThreadID()) + "] LS_ConfirmNum: Nothing to confirm",
        "NUMBERING: -------- ConfirmNum Error [0001] --------", "NUMBERING: Key: DSN|K Next: 0002",
        "NUMBERING: Value: 0009 Conn:  7001 42 \n"}},
      {[&] {
         n.GetNum(a, "DSN|K", v);
         n.RollBackNum(a, "DSN|K", "0009");
       },
       {"NUMBERING: -------- GetNum Used [0009] --------", "NUMBERING: Key: DSN|K Next: 0002",
        "NUMBERING: -------- RollBackNum OK [0009] --------", "NUMBERING: Key: DSN|K Next: 0002",
        "NUMBERING: Value: 0009 Conn:  7001 42 \n"}},
  };
  for (Step& s : steps) {
    lines.clear();
    s.run();
    EXPECT_EQ(lines, s.want);
  }
  // A long list stops after 1024 entries with a warning.
  ASSERT_EQ(n.CreateNum("DSN|A", "00001"), NUM_OK);
  for (int i = 0; i < 1030; ++i) ASSERT_EQ(n.GetNum(a, "DSN|A", v), NUM_OK);
  lines.clear();
  n.PrintNumberingStatus("check");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "NUMBERING][WARN: SHOW FIRST 1024 VALUES OF  1030"), 1);
  EXPECT_EQ(lines.back(), "NUMBERING: Value: 0009 Conn:  7001 42 \n") << "the next key still shown";
}

// Locked numbering names are kept in byte order, upper case first.
TEST(NumberingLockedNames, CompareAsUnsignedBytes) {
  struct Case {
    const char* held;
    const char* name;
    int sign;
  } cases[] = {{"A", "B", -1}, {"B", "a", -1}, {"a", "a", 0}, {"ab", "a", 1}, {"\xE9", "z", 1}, {"", "A", -1}};
  for (const Case& c : cases) {
    rLockReg r;
    r.name = c.held;
    const int got = tRecordLockEngine::CompareLockNamesStr(&r, c.name, nullptr);
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.held << " / " << c.name;
  }
  // Names locked out of order are each found again for their own holder.
  tNumbering n;
  const tNumberOwner a = Owner("10.0.0.1", 1, 1), b = Owner("10.0.0.2", 2, 2);
  for (const char* name : {"b", "B", "\xE9", "A", "a"}) ASSERT_EQ(n.LockName(a, name), NUM_OK) << name;
  for (const char* name : {"a", "\xE9", "A", "B", "b"}) {
    EXPECT_EQ(n.LockName(b, name), NUM_HELD) << name;
    EXPECT_EQ(n.UnlockName(a, name), NUM_OK) << name;
    EXPECT_EQ(n.UnlockName(a, name), NUM_NOT_FOUND) << name;
  }
}

}  // namespace
