// Lock commands on the server's own engine: the role questions, the mirror
// enabling and release, and the clean-up permissions the servers of one
// lock state share.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "lib_base/memstream.h"
#include "lib_velmorix/lock/oraclecleanup.h"
#include "lib_velmorix/lock/tests/lockfixture.h"

using velmorix::tString;

namespace {
// Carries both halves of a command's answer, the returned code and the text written through the
// out parameter, so that a test can check them as one value.
struct tAnswer {
  msint16 code;
  std::string text;
};
// Each call starts with a fresh text, so an expected "" shows that the command itself wrote
// nothing and not that an earlier answer was cleared.
tAnswer Ask(tRecordLockServer& s, msint16 cmd, const char* args = "") {
  tString text;
  const msint16 code = s.LockCommand(cmd, args, text, 0);
  return {code, text.Str()};
}
}  // namespace

TEST_F(LockTest, RoleQuestionsAndTheSlaveList) {
  std::string kept;
  tLockServerSettings s = CapturingSettings(log);
  s.zixMode = [] { return 1; };
  s.masterMode = [] { return 1; };
  s.slaveList = [](tString& t) { t += "10.0.0.5,7890,77;"; };
  // The hook writes to a local of this test while srv belongs to the fixture and outlives the
  // body, so the server must not keep this hook past the end of the test.
  s.setMirrorSlaveList = [&kept](const char* list) { kept = list; };
  Rebuild(s);
  // Has to follow Rebuild, which replaces the engine and with it any ID set before. Command 6
  // reads it back.
  srv->SetLockContextID("00112233AABBCCDD");
  struct tCase {
    msint16 cmd;
    const char* args;
    msint16 code;
    std::string text;
  } cases[] = {
      {3, "", 0, "10.0.0.5,7890,77;"},
      {5, "10.0.0.6,1,8;", 0, ""},
      {6, "", 0, "00112233AABBCCDD"},
      {7, "", 0, "1"},
      {8, "", 0, std::to_string(getpid()) + ",0"},  // and nothing held yet
      {9, "", 0, "1"},
      {0, "", LOCK_UNKNOW_OPERATION, "UNKNOW LOCKCOMMAND 0"},
      {14, "DSN|K,1", LOCK_UNKNOW_OPERATION, "UNKNOW LOCKCOMMAND 14"},  // no numbering in this process
      {-3, "", LOCK_UNKNOW_OPERATION, "UNKNOW LOCKCOMMAND -3"},
  };
  // The rows run in order on one server. The row for command 8 expects ",0", so nothing before it
  // may register an owner; SetOwnerInfo comes only after the loop.
  for (const auto& c : cases) {
    const tAnswer a = Ask(*srv, c.cmd, c.args);
    EXPECT_EQ(a.code, c.code) << c.cmd;
    EXPECT_EQ(a.text, c.text) << c.cmd;
  }
  // Command 5 answers with an empty text, so its effect is checked at the hook, which must receive
  // the argument string unchanged.
  EXPECT_EQ(kept, "10.0.0.6,1,8;");
  // A state that holds an owner says so after the process id.
  srv->SetOwnerInfo(mshandleT(5), "U|C", 1);
  EXPECT_EQ(Ask(*srv, 8).text, std::to_string(getpid()) + ",1");
  // Without the hooks: a stand-alone process's answers.
  tRecordLockServer bare(CapturingSettings(log));
  EXPECT_EQ(Ask(bare, 3).text, "");
  EXPECT_EQ(Ask(bare, 5, "x").code, 0);
  EXPECT_EQ(Ask(bare, 7).text, "2");
  EXPECT_EQ(Ask(bare, 9).text, "0");
  Rebuild(CapturingSettings(log));  // before the hooks' variables go
}

// Walks through the refusals in the order the command checks them: first the mode, then the role,
// then the presence of the enabling hook. All three return -19, so only the text tells them apart.
TEST_F(LockTest, MirrorEnablingNeedsAMasterInTheMasterRole) {
  // Both are captured by reference, so assigning to them changes the next answer without building
  // a new server.
  int mode = 2, role = 0;
  bool enabled = false;
  tLockServerSettings s = CapturingSettings(log);
  s.zixMode = [&mode] { return mode; };
  s.masterMode = [&role] { return role; };
  Rebuild(s);
  EXPECT_EQ(Ask(*srv, 4).code, -19);
  EXPECT_EQ(Ask(*srv, 4).text, "ENABLEMIRRORSYNC FAILED - IM NOT A MASTER");
  mode = 1;
  role = 1;
  EXPECT_EQ(Ask(*srv, 4).code, -19);
  EXPECT_EQ(Ask(*srv, 4).text, "ENABLEMIRRORSYNC FAILED - INVALID MODE 1");
  role = 0;
  EXPECT_EQ(Ask(*srv, 4).code, -19);
  EXPECT_EQ(Ask(*srv, 4).text, "ENABLEMIRRORSYNC FAILED - MIRROR SYNC CONNECTION NOT FOUND");
  // The hook supplies the whole answer: its return value becomes the code and its text is passed
  // on. The cast gives the lambda the msint16 result type.
  s.enableMirrorSync = [&enabled](tString& t) {
    enabled = true;
    t += "ENABLEMIRRORSYNC STATUS OK";
    return msint16(0);
  };
  // The hook was added to the local settings after the server was built, so a new server is built
  // from them.
  Rebuild(s);
  const tAnswer a = Ask(*srv, 4);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.text, "ENABLEMIRRORSYNC STATUS OK");
  EXPECT_TRUE(enabled);
  Rebuild(CapturingSettings(log));
}

// The release of a hold with a mirror engine answers 0 either way: the
// start-up of the mirror reads the answer of the enabling instead.
TEST_F(LockTest, SyncReleaseWithAMirrorEngineWaitsForItsConnection) {
  // A mirror engine whose connection state the test decides. The flag is atomic because a second
  // thread sets it while the release is asking IsConnected.
  struct tMirror : tRecordLockServer {
    using tRecordLockServer::tRecordLockServer;
    std::atomic<bool> up{false};
    msboolean IsConnected() override { return up.load(); }
  };
  tLockServerSettings s = CapturingSettings(log);
  // Sets the number of tries: with 2 the release reports Retry 2 and Retry 1 before it gives up.
  s.iMirrorWaitSecs = 2;
  Rebuild(s);
  auto mirror = std::make_unique<tMirror>(CapturingSettings(log));
  // Ownership moves to srv on the next line and leaves the unique_ptr null, so the plain pointer
  // is the test's way to reach the flag. It must not be used once srv drops its mirror.
  tMirror* m = mirror.get();
  srv->SetMirrorClient(std::move(mirror));
  // Never connected: both tries waited, then released and told.
  tAnswer held = Ask(*srv, 1);
  ASSERT_EQ(held.code, 0);
  EXPECT_EQ(held.text, "GETLOCKSYNC OK");
  tAnswer a = Ask(*srv, 2);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.text, "MIRROR CONNECTION FAILED");
  EXPECT_FALSE(srv->OnMirrorSync());
  EXPECT_TRUE(log->ConsoleHas("Waiting for Mirror Connection Complete ... Retry 2"));
  EXPECT_TRUE(log->ConsoleHas("Waiting for Mirror Connection Complete ... Retry 1"));
  EXPECT_TRUE(log->ConsoleHas("*** MIRROR CONNECTION SYNC ERROR *** Unable to Sync with Mirror."));
  // The lock is taken on a second thread because a hold still kept by the test thread might let
  // that same thread through and go unnoticed.
  std::thread other([this] { EXPECT_TRUE(srv->RLock(2, H(kT1), kT1, 1, 0)); });
  other.join();
  // Connected while it waits.
  ASSERT_EQ(Ask(*srv, 1).code, 0);
  // Brings the connection up 300 ms into the wait, so the release below has to notice a change
  // made while it is already waiting.
  std::thread link([m] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    m->up = true;
  });
  a = Ask(*srv, 2);
  link.join();
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.text, "RELEASELOCKSYNC OK");
  EXPECT_FALSE(srv->OnMirrorSync());
}

TEST_F(LockTest, OracleCleanupTurnsOfItsEnvironments) {
  EXPECT_EQ(Ask(*srv, 10, "ORA,3600").code, -19) << "no registry in this process";
  EXPECT_EQ(Ask(*srv, 10, "ORA,3600").text, "0");
  EXPECT_EQ(Ask(*srv, 11, "ORA").code, -19);
  // The registry lives outside the server, and the hook's captured shared_ptr keeps it alive as
  // long as the hook. The test keeps its own reference to read the status later.
  auto list = std::make_shared<tOracleCleanupList>();
  tLockServerSettings s = CapturingSettings(log);
  s.oracleCleanupList = [list] { return list.get(); };
  Rebuild(s);
  // The rows are one sequence, each relying on the state left by those above. ORA is registered by
  // its first request with a positive interval, which answers "1"; repeats answer "0", and
  // commands 11 and 12 succeed only for a registered name. A refusal has code -19, while "not due"
  // has code 0 with text "0".
  struct tCase {
    msint16 cmd;
    const char* args;
    msint16 code;
    const char* text;
  } cases[] = {
      {10, "ORA", -19, "0"},       // no interval
      {10, "ORA,0", 0, "0"},       // nothing due
      {11, "ORA", -19, ""},        // not registered yet
      {10, "ORA,3600", 0, "1"},    // registered: due at once
      {10, "ora,3600", 0, "0"},    // the same environment, not due again
      {10, "ORA,1", 0, "0"},       // its interval stays
      {11, "ORA", 0, ""},          // cleaning
      {12, "ORA", 0, ""},          // cleaned: the interval starts again
      {10, "ORA,3600", 0, "0"},
      {12, "OTHER", -19, ""},
      {10, "ZERO,1", 0, "1"},
  };
  for (const auto& c : cases) {
    const tAnswer a = Ask(*srv, c.cmd, c.args);
    EXPECT_EQ(a.code, c.code) << c.cmd << " " << c.args;
    EXPECT_EQ(a.text, c.text) << c.cmd << " " << c.args;
  }
  EXPECT_STREQ(list->FindEnv("ORA")->GetStatus().Str(), "CLEANED");
  // Due again after its interval, unless it is being cleaned.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(Ask(*srv, 11, "ZERO").code, 0);
  EXPECT_EQ(Ask(*srv, 10, "ZERO,1").text, "0");
  EXPECT_EQ(Ask(*srv, 12, "ZERO").code, 0);
  EXPECT_EQ(Ask(*srv, 10, "ZERO,1").text, "0") << "the clean-up just ended";
}

// Here the code is 0 in every row and the permission is in the text, "OK" or empty. Names are
// compared with case, so "a" gets its own permission after "A", unlike "ora" and "ORA" in the
// Oracle clean-up. A zero, negative or absent interval gives no permission.
TEST_F(LockTest, SharedTemporaryCleanupOncePerIntervalAndEnvironment) {
  struct tCase {
    const char* args;
    const char* text;
  } cases[] = {{"A,28800", "OK"}, {"A,28800", ""}, {"B,28800", "OK"}, {"a,28800", "OK"},
               {"C,0", ""},       {"C,-5", ""},    {"D", ""},         {"C,1", "OK"}};
  for (const auto& c : cases) {
    const tAnswer a = Ask(*srv, 13, c.args);
    EXPECT_EQ(a.code, 0) << c.args;
    EXPECT_EQ(a.text, c.text) << c.args;
  }
  // The direct call follows the same rules as command 13: interval 0 is refused, and the first
  // request with 1 is granted and starts the interval that refuses the second.
  EXPECT_FALSE(srv->CanCleanSharedTemp("E", 0));
  EXPECT_TRUE(srv->CanCleanSharedTemp("E", 1));
  EXPECT_FALSE(srv->CanCleanSharedTemp("E", 1));
  // Passes the 1 second intervals of C and E but not the 28800 of A, which must still be refused.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(Ask(*srv, 13, "C,1").text, "OK") << "its interval passed";
  EXPECT_TRUE(srv->CanCleanSharedTemp("E", 1));
  EXPECT_EQ(Ask(*srv, 13, "A,28800").text, "");
}

TEST_F(LockTest, WithoutNumberingItsStreamsAreEmptyAndNotLoaded) {
  TMemoryStream m;
  srv->SaveNumberStream(m);
  EXPECT_EQ(m.DataSize(), 0u);
  // Rewound so that LoadNumberStream is refused for the lack of numbering and not for a position
  // left behind by the save.
  m.Position(0);
  EXPECT_FALSE(srv->LoadNumberStream(m));
  tString info;
  srv->InfoLicenseServer(info);
  EXPECT_STREQ(info.Str(), "");
}
