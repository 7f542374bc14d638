// Unit tests of the server core pieces that do not need the running program:
// the global object's configuration and counters, the registries, the
// console log and the limit reports.
#include <arpa/inet.h>
#include <gnu/libc-version.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <variant>

#include "lib_base/console.h"
#include "lib_base/hostinfo.h"
#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_log/log_client.h"
#include "lib_base/zixassert.h"
#include "lib_velmorix/core/auditclient.h"
#include "lib_velmorix/core/consolelog.h"
#include "lib_velmorix/core/tests/auditpeer.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/core/tests/consolewriter.h"
#include "lib_velmorix/core/dbpool.h"
#include "lib_velmorix/core/namedlock.h"
#include "lib_velmorix/core/settings.h"
#include "lib_velmorix/core/sockservers.h"
#include "lib_velmorix/core/syslimits.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/db/tablecache.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/monitor/monitorsettings.h"
#include "lib_velmorix/numbering/numberingsettings.h"
#include "lib_velmorix/requests/requestsettings.h"
#include "lib_velmorix/session/dbserver.h"
#include "lib_velmorix/session/sessionsettings.h"
#include "lib_velmorix/isam/cursorprocess.h"
#include "tests/support/children.h"

using velmorix::tString;

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A private folder with an ini file; the global object lives as long as it.
struct TempIni {
  explicit TempIni(const std::string& ini) {
    // Lower case: log backups are named in lower case.
    static std::mt19937 rng(std::random_device{}());
    dir = "/tmp/vmxcore-";
    for (int i = 0; i < 10; ++i) dir += "abcdefghijklmnopqrstuvwxyz"[rng() % 26];
    mkdir(dir.c_str(), 0700);
    dir += "/";
    std::ofstream(dir + "velmorix.ini") << ini;
    SetLogFileName((dir + "velmorix.log").c_str());
  }
  ~TempIni() {
    std::string cmd = "rm -rf '" + dir + "'";
    (void)!system(cmd.c_str());
  }
  std::string Ini() const { return dir + "velmorix.ini"; }
  std::string dir;
};

// Collects console messages while it lives.
struct Capture {
  Capture() { SetConsoleSink(&Capture::Sink, this, &prev, &prevCtx); }
  ~Capture() { SetConsoleSink(prev, prevCtx); }
  static void Sink(void* c, const char* t, size_t n) { static_cast<Capture*>(c)->text.append(t, n); }
  std::string text;
  tConsoleSink prev = nullptr;
  void* prevCtx = nullptr;
};

// A configured server object, installed while it lives; console captured.
struct InstalledGlobals {
  explicit InstalledGlobals(const std::string& ini) : t(ini), g(new tZIXGlobals(t.Ini().c_str())) {
    InstallGlobals(g);
  }
  ~InstalledGlobals() {
    delete g;
    InstallGlobals(nullptr);
  }
  TempIni t;
  Capture cap;
  tZIXGlobals* g;
};

TEST(ZIXGlobals, ModeTextAndMasterPortFromConfiguration) {
  struct Case {
    std::string ini;
    eZixMode mode;
    const char* modeText;
  } cases[] = {
      {"[General]\n", eZixStandAlone, "STANDALONE"},
      {"[General]\nMode= slave \nMasterServer=m1\nMasterPort=7000\n", eZixSlave, "SLAVE"},
      {"[General]\nMode=BACKUP\n", eZixStandAlone, "STANDALONE"},
      {"[General]\nMode=master\n", eZixMaster, "START"},
      {"[General]\nMode=Standalone\n", eZixStandAlone, "STANDALONE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    TempIni t(c.ini);
    Capture cap;
    tZIXGlobals g(t.Ini().c_str());
    EXPECT_EQ(g.GetZixMode(), c.mode);
    EXPECT_STREQ(g.GetZixModeStr(), c.modeText);
    const bool invalid = c.ini.find("BACKUP") != std::string::npos;
    EXPECT_EQ(cap.text.find("Invalid Mode") != std::string::npos, invalid) << cap.text;
    if (invalid) {
      EXPECT_NE(cap.text.find("[tZIXGlobals] Invalid Mode [BACKUP]. Using default STANDALONE MODE.\n"),
                std::string::npos);
    }
  }
  // Ports above 32767 are ports like any other; outside 1..65535 is no port.
  {
    TempIni t("[General]\nMode=SLAVE\nMasterServer=m1\nMasterPort=40000\n");
    tZIXGlobals g(t.Ini().c_str());
    tString server;
    int port = 0;
    EXPECT_TRUE(g.GetMasterConfig(server, port));
    EXPECT_EQ(port, 40000);
  }
  TempIni t("[General]\nMode=SLAVE\nMasterServer=m1\nMasterPort=70000\n");
  Capture cap;
  tZIXGlobals g(t.Ini().c_str());
  tString server;
  int port = 0;
  EXPECT_FALSE(g.GetMasterConfig(server, port));
  EXPECT_NE(cap.text.find("[VELMORIX] Invalid Master Configuration (m1/70000)\n"), std::string::npos);
}

// The lock-context id tells one master's lock state from another's: two
// masters started at the same time must not draw the same one.
TEST(ZIXGlobals, LockContextIdsOfTwoProcessesStartedTogetherDiffer) {
  const std::vector<std::string> ids = TextsOfChildren(2, [] {
    tString id;
    tZIXGlobals::GetNewLockContextId(id);
    return std::string(id.Str());
  });
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_TRUE(std::regex_match(ids[0], std::regex("[0-9A-F]{16}"))) << ids[0];
  EXPECT_NE(ids[0], ids[1]);
}

// Without a started server the global object is still there and answers as
// a process without a server; installing a configured one switches every
// reader, the cursors' switches included, and withdrawing it switches back.
TEST(ZIXGlobals, ThereFromProcessStartAndFollowsTheInstalledObject) {
  ASSERT_FALSE(GlobalsInstalled());
  auto resting = [] {
    SCOPED_TRACE("resting");
    ASSERT_NE(theZIXGlobals->GetConfigCache(), nullptr);
    EXPECT_EQ(theZIXGlobals->GetConfigCache()->ReadInteger("General", "Port", 4711), 4711);
    EXPECT_EQ(theZIXGlobals->GetZixMode(), eZixStandAlone);
    EXPECT_STREQ(theZIXGlobals->GetZixModeStr(), "STANDALONE");
    EXPECT_EQ(theZIXGlobals->GetGlobalRecordLockServer(), nullptr);
    EXPECT_EQ(theZIXGlobals->GetGlobalRecordLockEngine(), nullptr);
    EXPECT_EQ(theZIXGlobals->GetGlbLock(), nullptr);
    EXPECT_EQ(theZIXGlobals->GetAlterTableList(), nullptr);
    EXPECT_EQ(theZIXGlobals->GetCommonEnv("POSTGRES", "DB"), nullptr);
    EXPECT_EQ(theZIXGlobals->GetPulseBackThread(), nullptr);
    EXPECT_TRUE(theZIXGlobals->IsConnectionEnabled());
    EXPECT_EQ(theZIXGlobals->GetSecurityLevel(), 0);
    EXPECT_FALSE(theZIXGlobals->IsShowThreadInfo());
    EXPECT_FALSE(theZIXGlobals->IsFatClient());
    tString host;
    int port = 0;
    EXPECT_FALSE(theZIXGlobals->GetMasterConfig(host, port));
    EXPECT_FALSE(CursorProcess().threadInfo);
    EXPECT_FALSE(CursorProcess().logSummary);
    EXPECT_FALSE(CursorProcess().testLargeRecno);
    EXPECT_FALSE(CursorProcess().serverRole);
    EXPECT_EQ(CursorProcess().summaryLog, nullptr);
  };
  resting();
  {
    TempIni t("[General]\nPort=7123\nSecurityLevel=2\nThreadInfo=1\nTestLargeRecno=1\n");
    Capture cap;
    auto* g = new tZIXGlobals(t.Ini().c_str());
    InstallGlobals(g);
    EXPECT_TRUE(GlobalsInstalled());
    EXPECT_EQ(&*theZIXGlobals, g);
    EXPECT_EQ(theZIXGlobals->GetVelmorixPort(), 7123);
    EXPECT_EQ(theZIXGlobals->GetSecurityLevel(), 2);
    EXPECT_NE(theZIXGlobals->GetGlobalRecordLockServer(), nullptr);
    EXPECT_TRUE(CursorProcess().threadInfo);
    EXPECT_TRUE(CursorProcess().testLargeRecno);
    EXPECT_FALSE(CursorProcess().logSummary);
    EXPECT_NE(CursorProcess().summaryLog, nullptr);
    EXPECT_EQ(ProcessConfiguration(), g->GetConfigCache());
    EXPECT_FALSE(CursorProcess().serverRole);
    delete g;
    InstallGlobals(nullptr);
  }
  EXPECT_FALSE(GlobalsInstalled());
  resting();
  // Withdrawn, the drivers read the resting object's empty configuration.
  EXPECT_EQ(ProcessConfiguration(), theZIXGlobals->GetConfigCache());
  {
    TempIni t("[General]\nMode=master\n");
    Capture cap;
    auto* g = new tZIXGlobals(t.Ini().c_str());
    InstallGlobals(g);
    EXPECT_TRUE(CursorProcess().serverRole);
    delete g;
    InstallGlobals(nullptr);
  }
  EXPECT_FALSE(CursorProcess().serverRole);
}

// The start-up settings: each key read with its own default when absent and
// its value when present, whatever the case of section and key.
TEST(ZIXGlobals, StartUpSettingsTakeValueOrDefault) {
  struct Case {
    std::string ini;
    int port, monitorPort, security, pulse;
    bool strong, threadInfo, profiler, deadLock, largeRecno;
  } cases[] = {
      {"[General]\n", 7890, 0, 0, 0, false, false, false, false, false},
      {"[GENERAL]\nport=7001\nMONITORPORT=7002\nSecurityLevel=3\nDBPulse=30\nSecurePassword=256\n"
       "ThreadInfo=1\nGlbProfiler=1\nCheckDeadLock=1\nTestLargeRecno=0\n",
       7001, 7002, 3, 30, false, true, true, true, false},
      {"[General]\nSecurePassword=257\nTestLargeRecno=1\n", 7890, 0, 0, 0, true, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    TempIni t(c.ini);
    Capture cap;
    tZIXGlobals g(t.Ini().c_str());
    EXPECT_EQ(g.GetVelmorixPort(), c.port);
    EXPECT_EQ(g.GetMonitorPort(), c.monitorPort);
    EXPECT_EQ(g.GetSecurityLevel(), c.security);
    EXPECT_EQ(g.GetGlbPulseInt(), c.pulse);
    EXPECT_EQ(g.isPasswordStrongCypher(), c.strong);  // only the low byte counts
    EXPECT_EQ(g.IsShowThreadInfo(), c.threadInfo);
    EXPECT_EQ(g.IsGlbProfiler(), c.profiler);
    EXPECT_EQ(g.IsCheckDeadLock(), c.deadLock);
    EXPECT_EQ(g.IsTestLargeRecno(), c.largeRecno);
  }
}

// The string limit a serving thread takes from [GENERAL] MaxStringSize: only
// ever raised, never past the 32-bit range, and the default without a file.
TEST(Settings, ThreadStringLimitIsRaisedNeverLowered) {
  struct Case {
    const char* ini;
    int before;
    int after;
  } cases[] = {
      {"", 1024, 50 * 1048576 + 1024},
      {"[GENERAL]\nMaxStringSize=100\n", 1024, 100 * 1048576 + 1024},
      {"[GENERAL]\nMaxStringSize=10\n", 50 * 1048576 + 1024, 50 * 1048576 + 1024},  // not lowered
      {"[GENERAL]\nMaxStringSize=4096\n", 1024, 1024},  // past 2 GB: ignored
      {"[GENERAL]\nMaxStringSize=-5\n", 1024, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    TempIni t(c.ini);
    Capture cap;
    auto* g = new tZIXGlobals(t.Ini().c_str());
    InstallGlobals(g);
    const int saved = glbMaxStringSize;
    glbMaxStringSize = c.before;
    RaiseThreadStringLimit();
    EXPECT_EQ(glbMaxStringSize, c.after);
    glbMaxStringSize = saved;
    delete g;
    InstallGlobals(nullptr);
  }
}

// Each declaration reads what the literal read at its call site read: the
// default when the key is absent, the file's value when present (the
// section as the call wrote it).
TEST(Settings, DeclaredSettingsReadTheirSectionKeyAndDefault) {
  using tAny = std::variant<const tSetting<int>*, const tSetting<bool>*, const tSetting<const char*>*>;
  struct Case {
    tAny setting;
    const char* ini;
    const char* want;
  } cases[] = {
      {&kMaxPacketLen, "", "8192"},
      {&kMaxPacketLen, "[General]\nMaxPacketLen=4096\n", "4096"},
      {&kConnectAcceptsOutdatedSkorv, "", "0"},
      {&kConnectAcceptsOutdatedSkorv, "[GENERAL]\nCanAcceptSkorvOutdated=1\n", "1"},
      {&kConnectAllowHosts, "", ""},
      {&kConnectAllowHosts, "[GENERAL]\nAllowHosts=10.0.*\n", "10.0.*"},
      {&kAuditServer, "", ""},
      {&kAuditServer, "[General]\nAuditServer=audit:7891\n", "audit:7891"},
      {&kAuditSqlExec, "", "1"},
      {&kAuditSqlExec, "[General]\nAuditSqlExec=0\n", "0"},
      {&kAuditPort, "", "7891"},
      {&kAuditLevel, "[General]\nAuditLevel=3\n", "3"},
      {&kDropDatabaseConnection, "", "1"},
      {&kDropDatabaseConnection, "[General]\nDropDatabaseConnection=0\n", "0"},
      {&kAllowRemoteUnlock, "", "0"},
      {&kAllowRemoteUnlock, "[General]\nAllowRemoteUnlock=1\n", "1"},
      {&kMonitorMaxTraceCount, "", "1024"},
      {&kMonitorUser, "[general]\nuser=admin\n", "admin"},
      {&kEnableNumber, "", "1"},
      {&kShowStatus, "[NUMBERINGSERVER]\nSHOWSTATUS=1\n", "1"},
      {&kListenerThreadMin, "", "10"},
      {&kConsoleMaxSize, "", "10485760"},
      {&kLogClientServer, "", "localhost"},
      {&kLockVerbose, "[GENERAL]\nLOCKVERBOSE=1\n", "1"},
      {&kSslEnable, "[sslconfigure]\nenable=1\n", "1"},
      // A key under another section is not this setting.
      {&kMaxPacketLen, "[Other]\nMaxPacketLen=4096\n", "8192"},
  };
  for (const Case& c : cases) {
    TempIni t(c.ini);
    tConfigCache cache(t.Ini().c_str());
    const std::string got = std::visit(
        [&](auto* s) {
          if constexpr (std::is_same_v<decltype(s), const tSetting<const char*>*>)
            return std::string(Read(*s, cache).Str());
          else
            return std::to_string(int(Read(*s, cache)));
        },
        c.setting);
    EXPECT_EQ(got, c.want) << std::visit([](auto* s) { return std::string(s->key); }, c.setting)
                           << " from \"" << c.ini << "\"";
  }
}

TEST(ZIXGlobals, UserCountersUniqueIdsAndFigures) {
  TempIni t("[General]\n");
  tZIXGlobals g(t.Ini().c_str());
  for (int i = 0; i < 3; ++i) g.ConnectUser();
  g.DisconnectUser(1);
  g.DisconnectUser(2);
  EXPECT_EQ(g.ConnectedUsers(), 1);
  EXPECT_EQ(g.MaxConnectedUsers(), 3);

  std::set<unsigned> seen;
  for (int i = 0; i < 2000; ++i) EXPECT_TRUE(seen.insert(g.GetNewUnqiueID()).second);
  unsigned one = *seen.begin();
  EXPECT_TRUE(g.RemoveUniqueID(one));
  EXPECT_FALSE(g.RemoveUniqueID(one));

  EXPECT_EQ(g.GetUsedMemory(), 0);  // before CheckMiscCapable
  g.CheckMiscCapable();
  EXPECT_GT(g.GetUsedMemory(), 0);
  EXPECT_EQ(tZIXGlobals::ParseLoadAverage("0.52 0.40 0.30 1/200 999\n"), 52);
  EXPECT_EQ(tZIXGlobals::ParseLoadAverage(" 0.52"), 0);
  EXPECT_EQ(tZIXGlobals::ParseLoadAverage("0.52"), 0);  // no blank: no figure
  EXPECT_EQ(tZIXGlobals::ParseVmSize("Name:\tx\nVmSize:\t   56796 kB\nVmLck: 0 kB\n"), 56796);
  EXPECT_EQ(tZIXGlobals::ParseVmSize("VmSize:\t 1 kB"), 0);  // must follow the start of the text

  for (int i = 0; i < 50; ++i) {
    tString id;
    tZIXGlobals::GetNewLockContextId(id);
    ASSERT_EQ(id.Len(), 16);
    EXPECT_EQ(std::string(id.Str()).find_first_not_of("0123456789ABCDEF"), std::string::npos) << id.Str();
  }
  g.Done();
  g.Done();  // releases once
  EXPECT_EQ(g.GetConfigCache(), nullptr);
}

// Runs a server object with LogSummary on from the folder of t and hands it
// one record and a null text; answers what the console got.
std::string WriteSummaryFrom(const TempIni& t) {
  char cwd[512];
  if (!getcwd(cwd, sizeof cwd) || chdir(t.dir.c_str()) != 0) return "no folder";
  Capture cap;
  {
    tZIXGlobals g(t.Ini().c_str());
    EXPECT_TRUE(g.IsLogSummary());
    g.PutSummaryLog("ENV1,PG,12,3\n");
    g.PutSummaryLog(nullptr);
  }
  if (chdir(cwd) != 0) return "no way back";
  return cap.text;
}

TEST(ZIXGlobals, SummaryLogRecordsInTheWorkingDirectory) {
  TempIni t("[General]\nLogSummary=1\n");
  EXPECT_NE(WriteSummaryFrom(t).find("[VELMORIX] Database Summary Log ENABLED.\n"), std::string::npos);
  std::string text = ReadFile(t.dir + "dbsummary.log");
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{8},\d\d:\d\d:\d\d\.\d{3},\d+,ENV1,PG,12,3\n)"))) << text;
}

// A summary log that cannot be opened drops its records; the switch stays on.
TEST(ZIXGlobals, SummaryLogThatCannotBeOpenedDropsRecords) {
  TempIni t("[General]\nLogSummary=1\n");
  ASSERT_EQ(mkdir((t.dir + "dbsummary.log").c_str(), 0700), 0);  // fopen fails even for root
  EXPECT_NE(WriteSummaryFrom(t).find("[VELMORIX] Database Summary Log ENABLED.\n"), std::string::npos);
}

TEST(NamedLock, KeysAreSortedAndSharedByExactName) {
  tNamedLock reg;
  const char* names[][2] = {{"ENV1", "TABLE1"}, {"env1", "TABLE1"}, {"ENV1", "A"}, {"DB", "#CONNECT#"}, {"ENV1", "TABLE1"}};
  tNamedLockNode* first = nullptr;
  for (auto& n : names) {
    tNamedLockNode* node = reg.GetNamedLock(n[0], n[1]);
    if (!first) first = node;
    reg.ReleaseNamedLock(node);
  }
  EXPECT_EQ(reg.GetNamedLock("ENV1", "TABLE1"), first);
  reg.ReleaseNamedLock(first);
  EXPECT_NE(reg.GetNamedLock("env1", "TABLE1"), first);
  ASSERT_EQ(reg.Count(), 4);
  const char* sorted[] = {"DB/#CONNECT#", "ENV1/A", "ENV1/TABLE1", "env1/TABLE1"};
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(reg.KeyAt(i).Str(), sorted[i]);
}

TEST(NamedLock, CleanUpKeepsHeldAndHandedNodes) {
  tNamedLock reg;
  tNamedLockNode* handed = reg.GetNamedLock("E", "handed");  // not given back
  reg.ReleaseNamedLock(reg.GetNamedLock("E", "free"));
  std::atomic<bool> holding{false}, release{false};
  std::thread other([&] {
    tNamedLockGuard g(&reg, "E", "held");
    holding = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  reg.CleanUp();
  EXPECT_EQ(reg.Count(), 2);  // "free" is gone
  EXPECT_EQ(reg.GetNamedLock("E", "handed"), handed);
  reg.ReleaseNamedLock(handed);
  release = true;
  other.join();
  reg.ReleaseNamedLock(handed);
  reg.CleanUp();
  EXPECT_EQ(reg.Count(), 0);
}

// One key, one lock: while a thread holds it, nobody else gets it; the
// holder may take it again; keys made in any order are all found again.
TEST(NamedLock, OneHolderAtATimeAndEveryKeyFound) {
  tNamedLock reg;
  auto otherGets = [&](const char* env, const char* name) {
    bool got = false;
    std::thread([&] {
      tNamedLockNode* n = reg.GetNamedLock(env, name);
      got = n->TryEnter();
      if (got) n->Exit();
      reg.ReleaseNamedLock(n);
    }).join();
    return got;
  };
  {
    tNamedLockGuard held(&reg, "ENV", "T1");
    tNamedLockGuard again(&reg, "ENV", "T1");
    EXPECT_FALSE(otherGets("ENV", "T1"));
    EXPECT_TRUE(otherGets("ENV", "T2"));
    EXPECT_TRUE(otherGets("env", "T1"));
  }
  EXPECT_TRUE(otherGets("ENV", "T1"));

  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) keys.push_back("K" + std::to_string(i * 7919 % 1000));
  std::mt19937 rng(7);
  std::shuffle(keys.begin(), keys.end(), rng);
  std::map<std::string, tNamedLockNode*> made;
  for (const std::string& k : keys) {
    made[k] = reg.GetNamedLock("E", k.c_str());
    reg.ReleaseNamedLock(made[k]);
  }
  std::shuffle(keys.begin(), keys.end(), rng);
  for (const std::string& k : keys) {
    tNamedLockNode* n = reg.GetNamedLock("E", k.c_str());
    EXPECT_EQ(n, made[k]) << k;
    reg.ReleaseNamedLock(n);
  }
  ASSERT_EQ(reg.Count(), 303);
  for (int i = 1; i < reg.Count(); ++i) EXPECT_LT(strcmp(reg.KeyAt(i - 1).Str(), reg.KeyAt(i).Str()), 0) << i;
  EXPECT_STREQ(reg.KeyAt(reg.Count()).Str(), "");
  EXPECT_STREQ(reg.KeyAt(-1).Str(), "");
}

// Verbose, the registry tells each hand-out: a new node or one it had.
TEST(NamedLock, VerboseTellsEachHandOut) {
  tNamedLock reg;
  Capture cap;
  reg.ReleaseNamedLock(reg.GetNamedLock("E", "T"));
  EXPECT_EQ(cap.text, "");
  reg.SetVerbose(true);
  reg.ReleaseNamedLock(reg.GetNamedLock("E", "T"));
  reg.ReleaseNamedLock(reg.GetNamedLock("E", "U"));
  EXPECT_EQ(cap.text, "[TNAMEDLOCK] GET AND USE node [E/T]\n[TNAMEDLOCK] ADD AND USE node [E/U]\n");
}

// A node given back while it is still held (the caller locks it without a
// guard) stays, whether another thread or the cleaning thread holds it.
TEST(NamedLock, CleanUpKeepsNodesHeldAfterTheyWereGivenBack) {
  tNamedLock reg;
  tNamedLockNode* mine = reg.GetNamedLock("E", "mine");
  mine->Enter();
  reg.ReleaseNamedLock(mine);
  std::atomic<bool> holding{false}, release{false};
  std::thread other([&] {
    tNamedLockNode* n = reg.GetNamedLock("E", "other");
    n->Enter();
    reg.ReleaseNamedLock(n);
    holding = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    n->Exit();
  });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  reg.CleanUp();
  EXPECT_EQ(reg.Count(), 2);
  release = true;
  other.join();
  mine->Exit();
  reg.CleanUp();
  EXPECT_EQ(reg.Count(), 0);
}

// All sessions' threads ask for their tables' locks at once, first with
// nobody cleaning: each key gets one node, whoever asks first, and the
// registry stays sorted. Then with the housekeeping cleaning all the while:
// the work under one key still runs one thread at a time.
TEST(NamedLock, ThreadsAskingAtOnceAndTheCleanUp) {
  tNamedLock reg;
  constexpr int kThreads = 4, kKeys = 300, kRounds = 20;
  std::vector<std::vector<tNamedLockNode*>> got(kThreads, std::vector<tNamedLockNode*>(kKeys));
  std::vector<int> work(kKeys, 0);
  auto inOrder = [&](int t, const std::function<void(int, const char*)>& body) {
    for (int i = 0; i < kKeys; ++i) {
      const int k = (i * 7 + t * 131) % kKeys;  // each thread in its own order
      body(k, ("T" + std::to_string(k)).c_str());
    }
  };
  auto all = [&](const std::function<void(int)>& body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
    for (auto& th : threads) th.join();
  };
  all([&](int t) {
    inOrder(t, [&](int k, const char* name) {
      got[t][k] = reg.GetNamedLock("ENV", name);
      reg.ReleaseNamedLock(got[t][k]);
    });
  });
  ASSERT_EQ(reg.Count(), kKeys);
  for (int k = 0; k < kKeys; ++k)
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(got[t][k], got[0][k]) << k;
  for (int i = 1; i < reg.Count(); ++i) EXPECT_LT(strcmp(reg.KeyAt(i - 1).Str(), reg.KeyAt(i).Str()), 0) << i;

  std::atomic<bool> done{false};
  std::thread cleaner([&] {
    while (!done) reg.CleanUp();
  });
  all([&](int t) {
    for (int r = 0; r < kRounds; ++r)
      inOrder(t, [&](int k, const char* name) {
        tNamedLockGuard g(&reg, "ENV", name);
        const int seen = work[k];
        std::this_thread::yield();
        work[k] = seen + 1;
      });
  });
  done = true;
  cleaner.join();
  for (int k = 0; k < kKeys; ++k) EXPECT_EQ(work[k], kThreads * kRounds) << k;
  reg.CleanUp();
  EXPECT_EQ(reg.Count(), 0);
}

// The listener's housekeeping frees the process's named locks only while no
// session is registered: a session between two requests may come back to the
// node it was handed before.
TEST(NamedLock, HousekeepingCleansOnlyWithoutSessions) {
  TempIni t("[General]\n");
  Capture cap;
  auto* g = new tZIXGlobals(t.Ini().c_str());
  InstallGlobals(g);
  tNamedLock* reg = theZIXGlobals->GetGlbLock();
  ASSERT_NE(reg, nullptr);
  tZIXSockServer listener(eZixStandAlone);
  auto leaveFreeNode = [&] { reg->ReleaseNamedLock(reg->GetNamedLock("ENV", "T1")); };

  tDbServerInstanceList* sessions = GetDBServerThreads();
  tDBProperties* alive = sessions->NewDBPropNode(nullptr);
  leaveFreeNode();
  listener.Refresh();
  EXPECT_EQ(reg->Count(), 1) << "cleaned under a registered session";
  sessions->DelDBPropNode(alive);
  ASSERT_EQ(sessions->GetCount(), 0);
  listener.Refresh();
  EXPECT_EQ(reg->Count(), 0) << "kept with no session registered";

  delete g;
  InstallGlobals(nullptr);
}

// The client port's pool rules come from [General], ThreadInc never below
// 100; the monitor port keeps its own fixed rules whatever the file says.
TEST(Listeners, PoolRulesFromTheConfiguration) {
  struct Case {
    std::string ini;
    int min, inc, max;
  } cases[] = {
      {"[General]\n", 10, 100, 0},
      {"[General]\nThreadMin=3\nThreadInc=99\nThreadMax=20\n", 3, 100, 20},
      {"[General]\nThreadInc=100\n", 10, 100, 0},
      {"[General]\nThreadInc=150\n", 10, 150, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    InstalledGlobals installed(c.ini);
    tZIXSockServer client(eZixStandAlone);
    client.ReadThreadsConfig();
    EXPECT_EQ(client.ThreadMin(), c.min);
    EXPECT_EQ(client.ThreadInc(), c.inc);
    EXPECT_EQ(client.ThreadMax(), c.max);
    tMonitorSockServer monitor(eZixStandAlone);
    monitor.ReadThreadsConfig();
    EXPECT_EQ(monitor.ThreadMin(), 10);
    EXPECT_EQ(monitor.ThreadInc(), 5);
    EXPECT_EQ(monitor.ThreadMax(), 0);
  }
}

// Housekeeping drops the cached table definitions only on a stand-alone
// server with nobody connected: a master's and a slave's definitions are
// kept by their lock service, and a connected user may still use them. The
// lock dump is printed only with ThreadInfo, and never by a slave (its locks
// are its master's).
TEST(Listeners, HousekeepingDropsTableDefinitionsOnlyWhenStandAloneAndIdle) {
  struct Case {
    std::string ini;
    eZixMode mode;
    int users;
    bool dropped, lockDump;
  } cases[] = {
      {"[General]\n", eZixStandAlone, 0, true, false},
      {"[General]\nThreadInfo=1\n", eZixStandAlone, 1, false, true},
      {"[General]\nMode=SLAVE\nThreadInfo=1\n", eZixSlave, 0, false, false},
      {"[General]\nMode=MASTER\n", eZixMaster, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini + std::to_string(c.users));
    InstalledGlobals installed(c.ini);
    auto* def = new tTableDefinition("hk_t1", "Env");
    def->AddField("X", 'C', 1, 0, true, true);
    ASSERT_TRUE(DbTableCache().AddTable(def, "Env"));
    for (int i = 0; i < c.users; ++i) installed.g->ConnectUser();
    tZIXSockServer listener(c.mode);
    listener.ReadThreadsConfig();
    listener.Refresh();
    EXPECT_EQ(DbTableCache().FindTable("hk_t1", "Env") == nullptr, c.dropped);
    EXPECT_EQ(installed.cap.text.find("CURRENT LOCK CONTEXT") != std::string::npos, c.lockDump)
        << installed.cap.text;
    DbTableCache().FreeCache();
  }
}

TEST(RunningAlterTables, StatusTextsPerTableAndEnvironment) {
  tRunningAlterTableList list;
  {
    tAlterStatus a(&list, "table1", "ENV");
    tAlterStatus b(&list, "table2", "ENV");
    tAlterStatus c(&list, "table1", "OTHER");
    EXPECT_STREQ(list.GetStatus("table1", "ENV").Str(), "PREPARE");
    a.SetStatus("10%");
    b.SetOperation("ADD FIELDS");
    b.SetStatus("40%");
    EXPECT_STREQ(list.GetEnvStatus("ENV").Str(), "table1,10%;table2,ADD FIELDS,40%;");
    EXPECT_STREQ(list.GetStatus("TABLE1", "ENV").Str(), "");  // case matters
  }
  EXPECT_STREQ(list.GetEnvStatus("ENV").Str(), "");
}

// Each status belongs to its own table and environment; an operation's
// step is set and cleared; an entry leaves with its scope, the others stay.
TEST(RunningAlterTables, StatusBelongsToItsEntryUntilItsScopeEnds) {
  tRunningAlterTableList list;
  auto first = std::make_unique<tAlterStatus>(&list, "t1", "ENV");
  auto other = std::make_unique<tAlterStatus>(&list, "t1", "OTHER");
  auto second = std::make_unique<tAlterStatus>(&list, "t2", "ENV");
  first->SetStatus("10%");
  EXPECT_STREQ(list.GetStatus("t1", "OTHER").Str(), "PREPARE");
  EXPECT_STREQ(list.GetStatus("t1", "ENV").Str(), "10%");
  EXPECT_STREQ(list.GetStatus("t2", "OTHER").Str(), "");
  EXPECT_STREQ(list.GetEnvStatus("OTHER").Str(), "t1,PREPARE;");
  second->SetOperation("COPY");
  second->SetStatus(nullptr);
  EXPECT_STREQ(list.GetStatus("t2", "ENV").Str(), "COPY,");
  second->SetOperation(nullptr);
  second->SetStatus("done");
  EXPECT_STREQ(list.GetStatus("t2", "ENV").Str(), "done");
  first.reset();
  EXPECT_STREQ(list.GetStatus("t1", "ENV").Str(), "");
  EXPECT_STREQ(list.GetEnvStatus("ENV").Str(), "t2,done;");
  EXPECT_STREQ(list.GetStatus("t1", "OTHER").Str(), "PREPARE");
  list.RemoveTable(nullptr);  // not an entry: nothing happens
  EXPECT_STREQ(list.GetEnvStatus("OTHER").Str(), "t1,PREPARE;");
  other.reset();
  second.reset();
  EXPECT_STREQ(list.GetEnvStatus("ENV").Str(), "");
}

// Sessions run their ALTER TABLEs at once while the administration requests
// read the registry: every entry keeps its own status and leaves with its
// scope.
TEST(RunningAlterTables, ConcurrentAltersAndReaders) {
  tRunningAlterTableList list;
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    while (!done) {
      const std::string env = list.GetEnvStatus("ENV").Str();
      // Whole entries only: "tN,STEP,P;" or "tN,PREPARE;".
      if (!env.empty() && env.back() != ';') ++wrong;
      (void)list.GetStatus("t0", "ENV");
    }
  });
  std::vector<std::thread> alters;
  for (int n = 0; n < 4; ++n)
    alters.emplace_back([&, n] {
      const std::string table = "t" + std::to_string(n);
      for (int i = 0; i < 3000; ++i) {
        tAlterStatus s(&list, table.c_str(), "ENV");
        s.SetOperation("STEP");
        const std::string pct = std::to_string(i % 100) + "%";
        s.SetStatus(pct.c_str());
        if (list.GetStatus(table.c_str(), "ENV").Str() != "STEP," + pct) ++wrong;
      }
    });
  for (auto& a : alters) a.join();
  done = true;
  reader.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_STREQ(list.GetEnvStatus("ENV").Str(), "");
}

TEST(OracleCleanupList, IntervalsAndStates) {
  tOracleCleanupList list;
  list.AddEnv("ORA1", 0);
  list.AddEnv("ora2", 1);
  tOracleCleanupEnv* never = list.FindEnv("ora1");
  tOracleCleanupEnv* soon = list.FindEnv("ORA2");
  ASSERT_NE(never, nullptr);
  ASSERT_NE(soon, nullptr);
  EXPECT_EQ(list.FindEnv("ora3"), nullptr);
  EXPECT_STREQ(soon->GetStatus().Str(), "UNCLEAN");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_FALSE(never->TimerReached());
  EXPECT_TRUE(soon->TimerReached());
  soon->StartCleaning();
  EXPECT_STREQ(soon->GetStatus().Str(), "CLEANING");
  soon->StopCleaning();
  EXPECT_STREQ(soon->GetStatus().Str(), "CLEANED");
  EXPECT_FALSE(soon->TimerReached());
}

TEST(ConsoleLog, RotatesIntoBackupBesideTheLog) {
  TempIni t("");
  std::string log = t.dir + "dbconsole.log";
  std::ofstream(t.Ini()) << "[GENERAL]\nConsoleFile=" << log << "\nConsoleMaxSize=1000\nEchoConsoleLog=0\n";
  std::ofstream(t.dir + "dbconsole.bak") << "old backup";
  auto* globals = new tZIXGlobals(t.Ini().c_str());
  InstallGlobals(globals);
  openConsoleLog();
  std::string line(300, 'x');
  for (int i = 0; i < 3; ++i) msprintf("%d %s\n", i, line.c_str());  // third one passes 1000 bytes
  msprintf("after rotation\n");
  closeConsoleLog();
  delete globals;
  InstallGlobals(nullptr);
  std::string bak = ReadFile(t.dir + "dbconsole.bak");
  EXPECT_NE(bak.find("2 xxx"), std::string::npos) << "the message that passed the size stays in the old file";
  EXPECT_EQ(bak.find("old backup"), std::string::npos);
  std::string now = ReadFile(log);
  EXPECT_EQ(now.find("xxx"), std::string::npos);
  EXPECT_NE(now.find("][Thread "), std::string::npos);
  EXPECT_NE(now.find("after rotation\n"), std::string::npos);
}

// The log opens and closes while other threads still write to it (the
// server's start and its end, with threads left to end on their own): the
// sink's lock and the log file's must not be taken in two orders.
TEST(ConsoleLog, OpensAndClosesWhileAnotherThreadWrites) {
  TempIni t("");
  std::ofstream(t.Ini()) << "[GENERAL]\nConsoleFile=" << t.dir << "dbconsole.log\nEchoConsoleLog=0\n";
  auto* globals = new tZIXGlobals(t.Ini().c_str());
  InstallGlobals(globals);
  OpenAndCloseWhileAnotherThreadWrites(openConsoleLog, closeConsoleLog);
  delete globals;
  InstallGlobals(nullptr);
}

// What the process writes on one of its own descriptors (standard output or
// error) while it lives.
struct FdCapture {
  explicit FdCapture(int which) : fd(which) {
    fflush(stdout);
    fflush(stderr);
    char name[] = "/tmp/vmxcore-fd-XXXXXX";
    file = mkstemp(name);
    unlink(name);
    saved = dup(fd);
    dup2(file, fd);
  }
  ~FdCapture() { Restore(); }
  std::string Text() {
    Restore();
    std::string out;
    char buf[4096];
    for (off_t at = 0;;) {
      ssize_t n = pread(file, buf, sizeof buf, at);
      if (n <= 0) break;
      out.append(buf, size_t(n));
      at += n;
    }
    return out;
  }
  void Restore() {
    if (saved < 0) return;
    fflush(stdout);
    fflush(stderr);
    dup2(saved, fd);
    close(saved);
    saved = -1;
  }
  int fd, file = -1, saved = -1;
};

size_t OpenDescriptors() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One message reaches standard output and the file as the settings and the
// daemon mode say: the echo is left out only for a daemon whose file is open.
TEST(ConsoleLog, EachMessageReachesEchoAndFileAsConfigured) {
  const std::regex echoed(R"(\[Thread \d{5,}\]one message\n)");
  const std::regex filed(R"(\[\d{8} \d\d:\d\d:\d\d\.\d{3}\]\[Thread \d{5,}\]one message\n)");
  struct Case {
    const char* name;
    std::string general;
    bool daemon, fileFails, toStdout, toFile;
  } cases[] = {
      {"echo and file", "", false, false, true, true},
      {"no echo", "EchoConsoleLog=0\n", false, false, false, true},
      {"daemon", "", true, false, false, true},
      {"daemon whose file failed", "", true, true, true, false},
      {"no file", "ConsoleLog=0\n", false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempIni t("");
    const std::string log = t.dir + (c.fileFails ? "missing/dbconsole.log" : "dbconsole.log");
    std::ofstream(t.Ini()) << "[GENERAL]\nConsoleFile=" << log << "\n" << c.general;
    auto* globals = new tZIXGlobals(t.Ini().c_str());
    InstallGlobals(globals);
    bDaemon = c.daemon;
    FdCapture out(1), err(2);
    const size_t fds = OpenDescriptors();
    openConsoleLog();
    openConsoleLog();  // opened again: the file is reopened, not opened twice
    msprintf("one message\n");
    closeConsoleLog();
    EXPECT_EQ(OpenDescriptors(), fds) << "the log file is closed";
    msprintf("after close\n");  // standard output alone, as it is
    bDaemon = false;
    const std::string stdoutText = out.Text(), stderrText = err.Text();
    delete globals;
    InstallGlobals(nullptr);
    EXPECT_NE(stdoutText.find("after close\n"), std::string::npos) << stdoutText;
    EXPECT_EQ(stdoutText.find("]after close"), std::string::npos) << stdoutText;
    EXPECT_EQ(std::regex_search(stdoutText, echoed), c.toStdout) << stdoutText;
    EXPECT_EQ(stdoutText.find("one message") != std::string::npos, c.toStdout) << stdoutText;
    const std::string fileText = ReadFile(log);
    EXPECT_EQ(std::regex_match(fileText, filed), c.toFile) << fileText;
    EXPECT_EQ(stdoutText.find("QUVAR: Not printing logs to console. To enable:\n[GENERAL]\nEchoConsoleLog=1\n\n") !=
                  std::string::npos,
              c.general == "EchoConsoleLog=0\n")
        << stdoutText;
    EXPECT_EQ(stderrText.find("Open Console File Error: ") != std::string::npos, c.fileFails) << stderrText;
  }
}

// The file moves to its backup only past the configured size; a size below
// 1 is the default of 10 MB.
TEST(ConsoleLog, RotationSizeBelowOneIsTheDefault) {
  struct Case {
    const char* size;
    bool rotated;
  } cases[] = {{"1000", true}, {"0", false}, {"-5", false}, {"1001000", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    TempIni t("");
    std::ofstream(t.Ini()) << "[GENERAL]\nConsoleFile=" << t.dir << "dbconsole.log\nEchoConsoleLog=0\nConsoleMaxSize="
                           << c.size << "\n";
    auto* globals = new tZIXGlobals(t.Ini().c_str());
    InstallGlobals(globals);
    openConsoleLog();
    const std::string line(400, 'z');
    for (int i = 0; i < 4; ++i) msprintf("%s\n", line.c_str());
    closeConsoleLog();
    delete globals;
    InstallGlobals(nullptr);
    struct stat st {};
    EXPECT_EQ(stat((t.dir + "dbconsole.bak").c_str(), &st) == 0, c.rotated);
    EXPECT_EQ(Occurrences(ReadFile(t.dir + "dbconsole.log") + ReadFile(t.dir + "dbconsole.bak"), line), 4u);
  }
}

// [LogClient] port: only 1 to 65535 make a log client; without one the
// set-up says so once, however often the log is opened.
TEST(ConsoleLog, LogClientOnlyForAPortInRange) {
  int closedPort = 0;
  {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    closedPort = ntohs(a.sin_port);
    close(s);
  }
  struct Case {
    std::string port;
    bool client;
  } cases[] = {{"", false}, {"0", false},     {"70000", false}, {"-1", false}, {"65536", false},
               {"1", true}, {"65535", true}, {std::to_string(closedPort), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    TempIni t("");
    std::ofstream(t.Ini()) << "[GENERAL]\nConsoleFile=" << t.dir << "dbconsole.log\nEchoConsoleLog=0\n"
                           << (c.port.empty() ? "" : "[LogClient]\nserver=127.0.0.1\nport=" + c.port + "\n");
    auto* globals = new tZIXGlobals(t.Ini().c_str());
    InstallGlobals(globals);
    FdCapture out(1), err(2);
    openConsoleLog();
    openConsoleLog();
    EXPECT_EQ(log_CtxMng != nullptr, c.client);
    closeConsoleLog();
    EXPECT_EQ(log_CtxMng, nullptr);
    const std::string stdoutText = out.Text(), stderrText = err.Text();
    delete globals;
    InstallGlobals(nullptr);
    EXPECT_EQ(Occurrences(stderrText, "(Log Client not configured)\n"), c.client ? 0u : 1u) << stderrText;
    // A client whose connect is under way has started: no warning.
    EXPECT_EQ(stderrText.find("(Warn: Initial Start Fail)"), std::string::npos) << stderrText;
    EXPECT_EQ(Occurrences(stdoutText, "QUVAR: Writing logs to Log Server. To disable:\nRemove session: [LogClient]\n"),
              c.client ? 1u : 0u)
        << stdoutText;
  }
}

// A prefixed entry into a file of the caller's: the time, the thread and the
// text, nothing added to the text; no file or no text is refused.
TEST(ConsoleLog, PrefixedEntriesIntoAnyFile) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  mslogprintf(f, "%s=%d\n", "count", 42);
  mslogprintf(f, "%s", "");
  mslogappend(f, "as it is");
  EXPECT_EQ(mslogprintf(nullptr, "x"), EINVAL);
  EXPECT_EQ(mslogprintf(f, nullptr), EINVAL);
  EXPECT_EQ(mslogappend(nullptr, "x"), EINVAL);
  EXPECT_EQ(mslogappend(f, nullptr), EINVAL);
  std::string text(256, '\0');
  rewind(f);
  text.resize(fread(text.data(), 1, text.size(), f));
  fclose(f);
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(\[\d{8} \d\d:\d\d:\d\d\.\d{3}\]\[Thread \d{5,}\]count=42\n)"
                       R"(\[\d{8} \d\d:\d\d:\d\d\.\d{3}\]\[Thread \d{5,}\])"
                       R"(\[\d{8} \d\d:\d\d:\d\d\.\d{3}\]\[Thread \d{5,}\]as it is)")))
      << text;
  // The time is the local time now (read again when a second passed).
  for (int tries = 0; tries < 3; ++tries) {
    char before[32], after[32], when[48];
    const time_t now = time(nullptr);
    tm t{};
    localtime_r(&now, &t);
    strftime(before, sizeof before, "%Y%m%d %H:%M:%S", &t);
    LogTimeText(when);
    const time_t then = time(nullptr);
    localtime_r(&then, &t);
    strftime(after, sizeof after, "%Y%m%d %H:%M:%S", &t);
    if (strcmp(before, after) != 0) continue;
    EXPECT_EQ(std::string(when).substr(0, 17), before);
    EXPECT_EQ(strlen(when), 21u) << when;
    break;
  }
}

TEST(ConsoleLog, NamesAndModuleLines) {
  tString b;
  getBackupName("/var/Log/DBConsole.log", b);
  EXPECT_STREQ(b.Str(), "/var/log/dbconsole.bak");
  struct {
    unsigned short v;
    const char* name;
  } acts[] = {{0, "ACT_NONE"}, {2, "ACT_ADDFIELD"}, {4096, "ACT_ADJCOL"}, {6, "ACT_UNKNOW"}, {1, "ACT_UNKNOW"}};
  for (auto& a : acts) {
    tString n;
    GetActString(a.v, n);
    EXPECT_STREQ(n.Str(), a.name);
  }
  Capture cap;
  msvelmorixlog("mod", "%s\n", "hello");
  std::string big(20000, 'y');
  msvelmorixlog("mod", "%s", big.c_str());
  EXPECT_EQ(cap.text.substr(0, 12), "[mod] hello\n");
  EXPECT_EQ(cap.text.size(), 12 + 6 + 10239u);
}

TEST(SystemLimits, UekKernelIsRefusedAndReportsHaveTheirSections) {
  Capture cap;
  EXPECT_TRUE(RefuseUekKernel("5.4.17-2136.300.7.el8uek.x86_64"));
  EXPECT_FALSE(RefuseUekKernel("6.1.0-18-amd64"));
  EXPECT_NE(cap.text.find("[ERROR] [DEBUG] *** THE KERNEL VERSION (5.4.17-2136.300.7.el8uek.x86_64) IS UEK AND IT "
                          "IS NOT SUPPORTED, PLEASE REFER TO THE DOCUMENTATION OF SUPPORTED OPERATING SYSTEMS "),
            std::string::npos)
      << cap.text;
  EXPECT_EQ(OsDisplayName("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n"),
            tString("Debian GNU/Linux 12 (bookworm)"));
  EXPECT_EQ(OsDisplayName("PRETTY_NAME=\"Some OS 1\"\nNAME=x\n"), tString("Some OS 1"));
  EXPECT_EQ(OsDisplayName("PRETTY_NAME=\"\"\nNAME=\"x\"\n"), tString(""));  // an empty name stays empty
  tString os("before");
  ZixCheckOS(os);
  EXPECT_EQ(std::string(os.Str()),
            "before\n---------------- OS System Info -----------------------------------------------\n" +
                std::string(OsDisplayName(ReadFile("/etc/os-release").c_str()).Str()) +
                "\nGLIBC - Current Version: " + gnu_get_libc_version() + "\n");
  tString mem;
  ZIXCheckMemory(mem);
  EXPECT_NE(std::string(mem.Str()).find("VmSize:"), std::string::npos);
}

// A limit to set before a check, and the user to check as (-1: as is).
struct LimitSet {
  int resource;
  rlim_t soft, hard;
};

// Runs body in a child with the limits set (and as another user when uid is
// not -1, after the limits); "skip" when they cannot be set here.
std::string InChildWithLimits(const std::vector<LimitSet>& limits, int uid, const std::function<std::string()>& body) {
  const std::vector<std::string> texts = TextsOfChildren(1, [&]() -> std::string {
    for (const LimitSet& l : limits) {
      rlimit r{l.soft, l.hard};
      if (setrlimit(l.resource, &r) != 0) return "skip";
    }
    if (uid >= 0 && (getuid() != 0 || setuid(uid) != 0)) return "skip";
    return body();
  });
  return texts.empty() ? "" : texts[0];
}

constexpr rlim_t kUnl = RLIM_INFINITY;
// A limit that still leaves the whole address space (the sanitizers reserve
// terabytes of it).
constexpr rlim_t kHuge = rlim_t(1) << 47;

// The start-up check of the open-files and core limits: raised where they
// may be, the start refused where they cannot be, or on a "uek" kernel.
TEST(SystemLimits, StartUpCheckRaisesOrRefuses) {
  struct Case {
    const char* name;
    std::vector<LimitSet> limits;
    int uid;
    const char* kernel;
    eLimitsOutcome outcome;
    rlim_t filesAfter, coreAfter;
    std::vector<std::string> lines;
  } cases[] = {
      {"open files raised to 32768", {{RLIMIT_NOFILE, 32767, 65536}, {RLIMIT_CORE, kUnl, kUnl}}, -1, "6.1.0",
       eLimitsOK, 32768, kUnl, {}},
      {"enough open files left alone", {{RLIMIT_NOFILE, 40000, 65536}, {RLIMIT_CORE, kUnl, kUnl}}, -1, "6.1.0",
       eLimitsOK, 40000, kUnl, {}},
      {"core raised to unlimited", {{RLIMIT_NOFILE, 32768, 32768}, {RLIMIT_CORE, 0, 4096}}, -1, "6.1.0", eLimitsOK,
       32768, kUnl, {}},
      {"open files cannot be raised", {{RLIMIT_NOFILE, 1024, 1024}, {RLIMIT_CORE, 0, 0}}, -1, "6.1.0",
       eLimitsInsufficient, 1024, 0,
       {"[ERROR] [DEBUG] *** FAILED TO SET OPEN FILES LIMIT TO 32768 - ERRNO 22 ***\n",
        "[ERROR] [DEBUG] *** ULIMIT -N MUST BE AT LEAST 32768 ***\n"}},
      {"uek kernel", {{RLIMIT_NOFILE, 32768, 32768}, {RLIMIT_CORE, 0, 0}}, -1, "5.4.17-2136.300.7.el8uek.x86_64",
       eLimitsRefused, 32768, 0, {"IS UEK AND IT IS NOT SUPPORTED"}},
      {"core cannot be raised", {{RLIMIT_NOFILE, 32768, 32768}, {RLIMIT_CORE, 0, 0}}, 65534, "6.1.0",
       eLimitsInsufficient, 32768, 0,
       {"[ERROR] [DEBUG] *** FAILED TO SET CORE SIZE LIMIT TO UNLIMITED - ERRNO 1 ***\n",
        "[ERROR] [DEBUG] *** ULIMIT -C UNLIMITED IS REQUIRED TO USE A DEBUG VERSION ***\n"}},
  };
  const std::string insufficient =
      "[ERROR] OPERATIONAL LIMITS ARE INSUFFICIENT, CHECK THE INSTALATION PROCEDURES AS WELL AS 'ULIMIT' "
      "CONFIGURATION\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = InChildWithLimits(c.limits, c.uid, [&] {
      Capture cap;
      const eLimitsOutcome outcome = CheckProcessLimits(c.kernel);
      rlimit files{}, core{};
      getrlimit(RLIMIT_NOFILE, &files);
      getrlimit(RLIMIT_CORE, &core);
      return std::to_string(int(outcome)) + "|" + std::to_string(files.rlim_cur) + "|" +
             std::to_string(core.rlim_cur) + "|" + cap.text;
    });
    if (got == "skip") {
      std::cout << "[ SKIPPED CASE ] " << c.name << ": limits or user cannot be set here\n";
      continue;
    }
    const std::string want = std::to_string(int(c.outcome)) + "|" + std::to_string(c.filesAfter) + "|" +
                             std::to_string(c.coreAfter) + "|";
    ASSERT_EQ(got.substr(0, want.size()), want) << got;
    for (const std::string& line : c.lines) EXPECT_NE(got.find(line), std::string::npos) << line << got;
    EXPECT_EQ(got.find(insufficient) != std::string::npos, c.outcome == eLimitsInsufficient) << got;
    if (c.lines.empty()) {
      EXPECT_EQ(got.find("[ERROR]"), std::string::npos) << got;
    }
  }
}

// The limits report: one row per limit in its own form, and the warnings
// and the memory box only where a limit calls for them.
TEST(SystemLimits, ReportRowsAndWarningsFollowTheLimits) {
  const std::string box =
      "************************************************************\n"
      "*** THE APPLICATION IS RUNNING UNDER MEMORY USAGE LIMITS ***\n"
      "***    BE SURE THAT CURRENT MEMORY LIMITS IS ENOUGH TO   ***\n"
      "***  EXECUTE THIS PROGRAM WITH EXPECTED USER CONNECTIONS ***\n"
      "************************************************************\n";
  const std::string lowFiles = "*** WARNING : Maximum open files TOO LOW. Increase ulimit -n up to 32768.\n";
  const std::string coreLimited = "*** WARNING : DEBUG BUILD running with core size LIMITED.\n";
  const std::vector<LimitSet> base = {{RLIMIT_STACK, 262144, kUnl}, {RLIMIT_AS, kUnl, kUnl},
                                      {RLIMIT_DATA, kUnl, kUnl},    {RLIMIT_RSS, kUnl, kUnl},
                                      {RLIMIT_CORE, kUnl, kUnl}};
  struct Case {
    const char* name;
    std::vector<LimitSet> limits;
    int uid;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"nothing limited but open files",
       {{RLIMIT_NOFILE, 1024, 1024},
        {RLIMIT_NPROC, 4000, 4000},
        {RLIMIT_CPU, 1234, kUnl},
        {RLIMIT_FSIZE, 2 * 1048576, kUnl},
        {RLIMIT_MEMLOCK, 1048576, 1048576}},
       -1,
       {"Maximum number of processes ............:  4000\n", "Maximum number of open files ...........:  1024\n",
        lowFiles,
        "CPU time in seconds ....................:  1234\n",
        "Maximum filesize .......................:  2.00 Mb.\n",
        "Maximum locked-in-memory address space .:  1.00 Mb.\n",
        "Maximum stack size .....................:  0.25 Mb.\n",
        "Address space (virtual memory) limit ...:  UNLIMITED\n",
        "Maximum core file size .................:  UNLIMITED\n"},
       {box, coreLimited, "LIMITED.\n", "Adjusted", "FAILED TO SET CORE SIZE LIMIT"}},
      {"open files one short", {{RLIMIT_NOFILE, 32767, 32767}}, -1, {lowFiles}, {box}},
      {"open files enough", {{RLIMIT_NOFILE, 32768, 32768}}, -1, {}, {lowFiles}},
      {"address space limited",
       {{RLIMIT_AS, kHuge, kUnl}},
       -1,
       {"Address space (virtual memory) limit ...:  134217728.00 Mb.\n",
        "*** WARNING : Application memory address space LIMITED. Adjust ulimit -v to unlimited.\n", box},
       {"data size LIMITED", "resident size LIMITED"}},
      {"data limited",
       {{RLIMIT_DATA, kHuge, kUnl}},
       -1,
       {"Maximum data size ......................:  134217728.00 Mb.\n", "*** Application memory data size LIMITED.\n",
        box},
       {"address space LIMITED"}},
      {"resident set limited",
       {{RLIMIT_RSS, kHuge, kUnl}},
       -1,
       {"Maximum resident set size ..............:  134217728.00 Mb.\n",
        "*** Application memory resident size LIMITED.\n", box},
       {"data size LIMITED"}},
      {"stack unlimited", {{RLIMIT_STACK, kUnl, kUnl}}, -1, {"Maximum stack size .....................:  UNLIMITED\n"},
       {"Adjusted"}},
      {"stack too low", {{RLIMIT_STACK, 65536, kUnl}}, -1, {"Maximum stack size .....................:  Adjusted to 256 KB.\n"}, {}},
      {"stack at its lowest", {{RLIMIT_STACK, 131072, kUnl}}, -1, {"Maximum stack size .....................:  0.12 Mb.\n"},
       {"Adjusted"}},
      {"stack at its highest", {{RLIMIT_STACK, 1048576, kUnl}}, -1,
       {"Maximum stack size .....................:  1.00 Mb.\n"}, {"Adjusted"}},
      {"stack too high", {{RLIMIT_STACK, 1048577, kUnl}}, -1,
       {"Maximum stack size .....................:  Adjusted to 256 KB.\n"}, {}},
      {"stack too low to raise", {{RLIMIT_STACK, 65536, 131072}}, -1,
       {"Maximum stack size .....................:  0.06 Mb.\n"
        "*** WARNING : Maximum stack size TOO LOW. Adjust ulimit -s to 256 KB.\n"},
       {"Adjusted"}},
      {"core cannot be unlimited", {{RLIMIT_CORE, 0, 0}}, 65534,
       {"*** SETRLIMIT(RLIMIT_CORE) - ERRNO 1 ***\n*** FAILED TO SET CORE SIZE LIMIT TO UNLIMITED ***\n"
        "Maximum core file size .................:  0.00 Mb.\n",
        coreLimited, "*** INCREASE CORE SIZE TO UNLIMITED WHEN USING DEBUG BUILD\n"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LimitSet> limits = base;
    limits.insert(limits.end(), c.limits.begin(), c.limits.end());
    const std::string got = InChildWithLimits(limits, c.uid, [] {
      SetServerPath(tString("/tmp/good/velmorix"));
      tString info("before");
      const bool ok = ZixCheckInit(info);
      return std::string(ok ? "ok|" : "refused|") + info.Str();
    });
    if (got == "skip") {
      std::cout << "[ SKIPPED CASE ] " << c.name << ": limits or user cannot be set here\n";
      continue;
    }
    ASSERT_EQ(got.substr(0, 9), "ok|before") << got;
    EXPECT_EQ(got.find("\n---------------- OS Environment / APP Current Limits Info ---------------------\n"), 9u);
    EXPECT_EQ(got.substr(got.size() - 2), "\n\n");
    for (const std::string& p : c.present) EXPECT_NE(got.find(p), std::string::npos) << p << got;
    for (const std::string& a : c.absent) EXPECT_EQ(got.find(a), std::string::npos) << a << got;
    EXPECT_EQ(Occurrences(got, "************************************************************\n"),
              got.find(box) != std::string::npos ? 2u : 0u);
  }
}

TEST(SystemLimits, ServerPathRuleAndStackAdjustment) {
  rlimit saved{};
  getrlimit(RLIMIT_STACK, &saved);
  SetServerPath(tString("/tmp/Bad Dir/velmorix"));
  tString info;
  EXPECT_FALSE(ZixCheckInit(info));
  EXPECT_STREQ(info.Str(),
               "[ZixCheckInit] - Invalid path [/tmp/Bad Dir/]! The path must use lower case directory and file names, "
               "in addition to not using special characters.\n");

  SetServerPath(tString("/tmp/good/velmorix"));
  rlimit big = saved;
  big.rlim_cur = 8 * 1048576;
  if (big.rlim_max != RLIM_INFINITY && big.rlim_max < big.rlim_cur) GTEST_SKIP() << "stack hard limit too low";
  setrlimit(RLIMIT_STACK, &big);
  info = "";
  EXPECT_TRUE(ZixCheckInit(info));
  EXPECT_NE(std::string(info.Str()).find("Maximum stack size .....................:  Adjusted to 256 KB.\n"),
            std::string::npos);
  info = "";
  ZixCheckInit(info);
  EXPECT_NE(std::string(info.Str()).find("Maximum stack size .....................:  0.25 Mb.\n"), std::string::npos);
  setrlimit(RLIMIT_STACK, &saved);
}

using velmorix::testing::tAuditPeer;

// The lines the peer got after the first n.
std::vector<std::string> LinesAfter(tAuditPeer& peer, size_t n) {
  std::vector<std::string> all = peer.Lines();
  return std::vector<std::string>(all.begin() + std::min(n, all.size()), all.end());
}

std::string ConnectLine(const std::string& user) {
  char name[256] = {}, host[256] = {};
  msuint size = sizeof name;
  MSGetUserName(name, &size);
  size = sizeof host;
  MSGetComputerName(host, &size);
  return "CONNECT|0|" + std::string(name) + "|" + host + "|" + user;
}

// A shared audit link sends the session's user before each record; one that
// serves a single session sends the record alone. The audit server's answer
// to the record is the write's result.
TEST(AuditClient, RecordsTravelWithTheirUser) {
  tAuditPeer peer;
  struct Case {
    bool shared;
    int answer;
  } cases[] = {{true, 0}, {false, 0}, {true, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.shared) + "/" + std::to_string(c.answer));
    Capture cap;
    peer.Clear();
    peer.requestCode = c.answer;
    auto owned = std::make_unique<tSingleClientAudit>(msint16(peer.port), c.shared);
    tSingleClientAudit& audit = *owned;
    audit.AddRef();  // a session's reference: only a shared link reports it
    ASSERT_EQ(audit.ConnectAudit("127.0.0.1", "alice\\pc1"), 0);
    EXPECT_TRUE(audit.IsConnected());
    EXPECT_EQ(audit.ConnectAudit("127.0.0.1", "bob\\pc2"), 0);  // once connected, the first login stays
    EXPECT_EQ(audit.WriteAudit("U", "T1", 7, "F1", "old", "id9", "carol", "new"), c.answer);
    EXPECT_EQ(audit.WriteAuditCustom("FIELD", "value", "dave"), c.answer);
    EXPECT_EQ(audit.AuditUser("erin"), c.answer);
    ASSERT_TRUE(peer.WaitLines(c.shared ? 6u : 4u));
    std::vector<std::string> want = {ConnectLine("alice\\pc1")};
    if (c.shared) want.push_back("USER|carol");
    want.push_back("WRITE|U|T1|7|F1|old|id9|new");
    if (c.shared) want.push_back("USER|dave");
    want.push_back("CUSTOM|FIELD|value");
    want.push_back("USER|erin");
    EXPECT_EQ(peer.Lines(), want);
    EXPECT_EQ(audit.ReleaseAudit(), 0);
    ASSERT_TRUE(peer.WaitLines(want.size() + 1));
    EXPECT_EQ(peer.Lines().back(), "BYE");
    EXPECT_EQ(audit.AuditHandle(), nullptr);
    EXPECT_FALSE(audit.IsConnected());
    EXPECT_EQ(audit.ReleaseAudit(), NO_AUDIT_CONNECTION);
    EXPECT_EQ(Occurrences(cap.text, "[WARN] [WARNING] Audit Trail is discontinued!\n"), 2u) << cap.text;
    // A write after the release makes a new client and logs in again.
    const size_t released = peer.Lines().size();
    EXPECT_EQ(audit.WriteAudit("I", "T2", 8, "", "", "id", "frank", nullptr), c.answer);
    std::vector<std::string> again = {ConnectLine("AuditTrail")};
    if (c.shared) again.push_back("USER|frank");
    again.push_back("WRITE|I|T2|8|||id");
    ASSERT_TRUE(peer.WaitLines(released + again.size()));
    EXPECT_EQ(LinesAfter(peer, released), again);
    owned.reset();
    ASSERT_TRUE(peer.WaitLines(released + again.size() + 1));  // its end closes the new link
    EXPECT_EQ(peer.Lines().back(), "BYE");
    EXPECT_EQ(cap.text.find("[FATAL]") != std::string::npos, c.shared) << cap.text;
  }
}

// Sessions writing at once over the shared link: each record arrives right
// behind its own user line.
TEST(AuditClient, ConcurrentRecordsStayBehindTheirUser) {
  tAuditPeer peer;
  Capture cap;
  tSingleClientAudit audit(msint16(peer.port), true);
  ASSERT_EQ(audit.ConnectAudit("127.0.0.1", "alice"), 0);
  std::vector<std::thread> sessions;
  std::atomic<int> failed{0};
  for (int t = 0; t < 4; ++t) {
    sessions.emplace_back([&, t] {
      const std::string user = "user" + std::to_string(t);
      for (int i = 0; i < 50; ++i) {
        if (i % 2 ? audit.WriteAudit("I", user.c_str(), i, "", "", "id", user.c_str(), nullptr)
                  : audit.WriteAuditCustom(user.c_str(), "v", user.c_str()))
          ++failed;
      }
    });
  }
  sessions.emplace_back([&] {  // a session that only says who it is
    for (int i = 0; i < 100; ++i)
      if (audit.AuditUser("lone")) ++failed;
  });
  for (auto& s : sessions) s.join();
  EXPECT_EQ(failed, 0);
  ASSERT_TRUE(peer.WaitLines(1 + 4 * 50 * 2 + 100));
  const std::vector<std::string> lines = peer.Lines();
  for (size_t i = 1; i + 1 < lines.size(); i += 2) {
    while (i < lines.size() && lines[i] == "USER|lone") ++i;
    if (i + 1 >= lines.size()) break;
    ASSERT_EQ(lines[i].rfind("USER|user", 0), 0u) << i << " " << lines[i];
    const std::string user = lines[i].substr(5);
    EXPECT_TRUE(lines[i + 1].rfind("WRITE|I|" + user + "|", 0) == 0 || lines[i + 1] == "CUSTOM|" + user + "|v")
        << lines[i] << " then " << lines[i + 1];
  }
}

// A link lost under a call (the audit server restarted) is logged in again
// once, as the audit server's own user, and the user line and the record go
// again: nothing is lost. Only a link that cannot be had again is -50, each
// later call trying once more.
TEST(AuditClient, LostLinkIsLoggedInAgainAndTheRecordSent) {
  tAuditPeer peer;
  Capture cap;
  tSingleClientAudit audit(msint16(peer.port), true);
  ASSERT_EQ(audit.ConnectAudit("127.0.0.1", "alice"), 0);
  const std::string again = ConnectLine("AuditTrail");
  struct Step {
    bool drop;
    std::function<msint16()> call;
    std::vector<std::string> lines;
  } steps[] = {
      {false, [&] { return audit.WriteAudit("I", "T1", 1, "", "", "id", "u1", nullptr); }, {"USER|u1", "WRITE|I|T1|1|||id"}},
      {true, [&] { return audit.AuditUser("u2"); }, {again, "USER|u2"}},
      {true, [&] { return audit.WriteAudit("D", "T1", 2, "", "", "id", "u3", nullptr); },
       {again, "USER|u3", "WRITE|D|T1|2|||id"}},
      {true, [&] { return audit.WriteAuditCustom("F", "v", "u4"); }, {again, "USER|u4", "CUSTOM|F|v"}},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    if (steps[i].drop) peer.DropConnections();
    const size_t before = peer.Lines().size();
    EXPECT_EQ(steps[i].call(), 0);
    ASSERT_TRUE(peer.WaitLines(before + steps[i].lines.size()));
    EXPECT_EQ(LinesAfter(peer, before), steps[i].lines);
  }
  EXPECT_NE(cap.text.find("Trying to connect with Audit Trail... 0\n"), std::string::npos);
  EXPECT_EQ(cap.text.find("Trying to connect with Audit Trail... 1\n"), std::string::npos);

  // The audit server now refuses every login: each call tries once, sends
  // nothing and answers -50.
  peer.connectCode = 7;
  peer.DropConnections();
  const size_t before = peer.Lines().size();
  EXPECT_EQ(audit.AuditUser("u5"), NO_AUDIT_CONNECTION);
  EXPECT_EQ(audit.WriteAudit("I", "T1", 3, "", "", "id", "u6", nullptr), NO_AUDIT_CONNECTION);
  EXPECT_EQ(audit.WriteAuditCustom("F", "v", "u7"), NO_AUDIT_CONNECTION);
  EXPECT_EQ(audit.AuditUser("u8"), NO_AUDIT_CONNECTION);
  ASSERT_TRUE(peer.WaitLines(before + 4));
  EXPECT_EQ(LinesAfter(peer, before), std::vector<std::string>(4, again));
  EXPECT_FALSE(audit.IsConnected());

  // Logins are taken again but every exchange is lost: one new login for
  // the record, then -50.
  peer.connectCode = 0;
  peer.dropRequests = true;
  const size_t lossy = peer.Lines().size();
  EXPECT_EQ(audit.WriteAudit("I", "T1", 4, "", "", "id", "u9", nullptr), NO_AUDIT_CONNECTION);
  ASSERT_TRUE(peer.WaitLines(lossy + 2));
  EXPECT_EQ(LinesAfter(peer, lossy), std::vector<std::string>(2, again));
  EXPECT_EQ(audit.ReleaseAudit(), NO_AUDIT_CONNECTION);  // down: nothing to release
  EXPECT_EQ(audit.AuditHandle(), nullptr);
}

// A first login the audit server refuses is tried ten more times, as the
// audit server's user; the answer is the first refusal's code, and the link
// stays down.
TEST(AuditClient, RefusedLoginIsTriedTenMoreTimes) {
  tAuditPeer peer;
  Capture cap;
  {
    // Nobody listens there: every attempt goes to that address, none here.
    tSingleClientAudit elsewhere(msint16(peer.port), true);
    EXPECT_NE(elsewhere.ConnectAudit("127.0.0.2", "alice"), 0);
    EXPECT_TRUE(peer.Lines().empty());
  }
  peer.connectCode = 7;
  cap.text.clear();
  tSingleClientAudit audit(msint16(peer.port), true);
  EXPECT_EQ(audit.ConnectAudit("127.0.0.1", "alice"), 7);
  EXPECT_EQ(Occurrences(cap.text, "[WARN] [WARNING] Audit Trail is discontinued!\n"), 2u);  // login, retries
  EXPECT_FALSE(audit.IsConnected());
  ASSERT_TRUE(peer.WaitLines(11));
  std::vector<std::string> want(11, ConnectLine("AuditTrail"));
  want[0] = ConnectLine("alice");
  EXPECT_EQ(peer.Lines(), want);
  EXPECT_NE(cap.text.find("Trying to connect with Audit Trail... 9\n"), std::string::npos);
  EXPECT_EQ(cap.text.find("Trying to connect with Audit Trail... 10\n"), std::string::npos);
  peer.connectCode = 0;
  EXPECT_EQ(audit.WriteAudit("I", "T1", 1, "", "", "id", "u1", nullptr), 0);  // one reconnect

  // The first retry taken: connected, and no more retries.
  tAuditPeer second;
  second.refuseLogins = 1;
  cap.text.clear();
  tSingleClientAudit retried(msint16(second.port), true);
  EXPECT_EQ(retried.ConnectAudit("127.0.0.1", "bob"), 0);
  EXPECT_TRUE(retried.IsConnected());
  ASSERT_TRUE(second.WaitLines(2));
  EXPECT_EQ(second.Lines(), (std::vector<std::string>{ConnectLine("bob"), ConnectLine("AuditTrail")}));
  EXPECT_EQ(Occurrences(cap.text, "Trying to connect with Audit Trail... "), 1u) << cap.text;
}

// The process's one audit link: made on the first ask with that port,
// reused (whatever port a later ask names) and counted per session.
TEST(AuditClient, GlobalLinkIsSharedAndCounted) {
  tAuditPeer peer("127.0.0.2");  // not where an empty address would lead
  InstalledGlobals installed("[General]\nAuditServer=127.0.0.2\n");
  tSingleClientAudit* first = installed.g->GetGlobalAuditClient(peer.port);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->IsConnected());
  tSingleClientAudit* second = installed.g->GetGlobalAuditClient(peer.port + 1);
  EXPECT_EQ(second, first);
  EXPECT_EQ(first->RefCount(), 2);
  EXPECT_EQ(peer.Lines(), std::vector<std::string>{ConnectLine("AuditTrail")});
  EXPECT_EQ(first->WriteAudit("I", "T1", 1, "", "", "id", "sess1", nullptr), 0);
  ASSERT_TRUE(peer.WaitLines(3));
  EXPECT_EQ(peer.Lines()[1], "USER|sess1");  // shared: the user goes first
  first->DelRef();
  installed.g->ReleaseGlobalAuditClient();
  ASSERT_TRUE(peer.WaitLines(4));
  EXPECT_EQ(peer.Lines()[3], "BYE");  // the link is closed with its object
  EXPECT_NE(installed.cap.text.find("[FATAL] [tSingleClientAudit] Object deleted with 1 ACTIVE REFERENCES.\n"),
            std::string::npos)
      << installed.cap.text;
  // Every session gave its reference back: nothing to report.
  installed.cap.text.clear();
  installed.g->GetGlobalAuditClient(peer.port)->DelRef();
  installed.g->ReleaseGlobalAuditClient();
  EXPECT_EQ(installed.cap.text.find("[FATAL]"), std::string::npos) << installed.cap.text;
}

// Sessions that connect at the same moment share one login: the first
// connects, the others find the link up.
TEST(AuditClient, SessionsConnectingAtOnceLogInOnce) {
  tAuditPeer peer;
  Capture cap;
  tSingleClientAudit audit(msint16(peer.port), true);
  constexpr int kSessions = 4;
  std::atomic<int> ready{0};
  std::vector<msint16> rc(kSessions, -1);
  std::vector<std::thread> sessions;
  for (int i = 0; i < kSessions; ++i)
    sessions.emplace_back([&, i] {
      ++ready;
      while (ready < kSessions) std::this_thread::yield();
      rc[i] = audit.ConnectAudit("127.0.0.1", ("user" + std::to_string(i)).c_str());
    });
  for (auto& s : sessions) s.join();
  EXPECT_EQ(rc, std::vector<msint16>(kSessions, 0));
  EXPECT_EQ(audit.AuditUser("after"), 0);
  ASSERT_TRUE(peer.WaitLines(2));
  const std::vector<std::string> lines = peer.Lines();
  size_t logins = 0;
  for (const std::string& l : lines) logins += l.rfind("CONNECT|", 0) == 0;
  EXPECT_EQ(logins, 1u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines.back(), "USER|after");
}

}  // namespace

// The lock-role step of the start-up: whatever escapes it fails the start
// with its report instead of ending the process.
TEST(StartServers, GuardedStepReportsWhatEscapesIt) {
  const std::string block =
      "\n****************************************\n*** Unexpected exception found *** \n"
      "*** tZIXGlobals::StartServers() *** \n****************************************\n"
      "Please, contact Technology Department.\n";
  struct Case {
    const char* name;
    std::function<bool()> step;
    bool result;
    std::string report;
  } cases[] = {
      {"done", [] { return true; }, true, ""},
      {"refused", [] { return false; }, false, ""},
      {"assertion", []() -> bool { DoAssert("role.cpp", 12, "no partner state"); }, false,
       "[StartServers][tAssertException] no partner state in file role.cpp at line 12\n"},
      {"assertion without text", []() -> bool { DoAssert("role.cpp", 13, nullptr); }, false,
       "[StartServers][tAssertException] assert failed in file role.cpp at line 13\n"},
      {"system error", []() -> bool { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
       false, block},
      {"anything", []() -> bool { throw 7; }, false, block},
  };
  for (const Case& c : cases) {
    Capture cap;
    EXPECT_EQ(RunGuardedStartStep(c.step), c.result) << c.name;
    const size_t at = c.report.empty() ? std::string::npos : cap.text.find(c.report);
    if (c.report.empty())
      EXPECT_EQ(cap.text.find("StartServers"), std::string::npos) << c.name << cap.text;
    else
      EXPECT_NE(at, std::string::npos) << c.name << "\n" << cap.text;
  }
}

// No thread left for the pool job: the start goes on without it.
TEST(DBPools, JobThreadThatCannotStartIsReportedNotFatal) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Room for nothing as large as a thread's stack.
    long pages = 0;
    if (FILE* f = fopen("/proc/self/statm", "r")) {
      if (fscanf(f, "%ld", &pages) != 1) pages = 0;
      fclose(f);
    }
    const rlim_t room = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (2u << 20);
    rlimit r{room, room};
    if (pages <= 0 || setrlimit(RLIMIT_AS, &r) != 0) _exit(77);
    try {
      std::thread probe([] {});
      probe.join();
      _exit(77);  // threads still start here: nothing to show
    } catch (const std::system_error&) {
    }
    tDBPools pools;
    _exit(pools.StartJob("") ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "threads start under the address-space limit";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "StartJob reported a started job";
}
