// The lock service's requests on a lock state of their own, without a
// socket, in the client library's frames: where a request acts, who may
// replace, release or hold the state, and frames that end too soon.
#include <cstring>
#include <functional>
#include <memory>
#include <vector>
#include <string>

#include "client/lockrequests.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/lock/lockservice.h"
#include "lib_velmorix/lock/tests/lockfixture.h"

using velmorix::tString;

namespace {

// Stands in for a live connection: the constructor sets the fields that tell the service who is
// asking (kind, server peer or not, location), and Run feeds requests straight to ExecuteOP. One
// buffer, reached through CommBuffer(), carries both the request and its reply.
class tTestConn : public tLockServerConn {
 public:
  tTestConn(tRecordLockServer* server, eLockEngineConnType kind, bool serverPeer, msint location)
      : tLockServerConn(new tCommBuffer()) {
    glb_LockServer = server;
    lck_conntype = kind;
    bServerPeer = serverPeer;
    srv_location = location;
    sClientIP = "10.1.2.3";
    iClientPort = 4000;
  }
  // Nothing to do here, because Run calls ExecuteOP itself, one request at a time.
  msuint Execute() override { return 0; }

  // One request: its code and the fields `write` adds. The reply is then
  // read from its start.
  tCommBuffer& Run(msint16 op, const std::function<void(tCommBuffer&)>& write = {}) {
    // Request and reply share this buffer, so the reference returned is good only until the next
    // Run. Read a reply completely before sending another request.
    tCommBuffer& b = *CommBuffer();
    b.Reset();
    b.WriteInt16(op);
    if (write) write(b);
    // The code is taken off the front before ExecuteOP gets it as an argument, so the handler
    // starts reading at the first field.
    b.Rewind();
    msint16 code = 0;
    b.ReadInt16(code);
    ExecuteOP(op);
    b.Rewind();
    return b;
  }
  // The reply's code; kNoCode when the reply holds none.
  static constexpr msint16 kNoCode = -32768;
  msint16 Code(msint16 op, const std::function<void(tCommBuffer&)>& write = {}) {
    msint16 code = 0;
    tCommBuffer& b = Run(op, write);
    b.ReadInt16(code);
    // A reply too short for a code would leave `code` at 0, which the tests read as success;
    // kNoCode keeps the two apart.
    return b.ReadFailed() ? kNoCode : code;
  }
  // Sends one lock command. Its reply is read as a code followed by a text; the text is copied out
  // only when the caller passes `answer`.
  msint16 Command(msint16 cmd, const char* args, std::string* answer = nullptr) {
    tCommBuffer& b = Run(OP_LOCKCOMMAND, [&](tCommBuffer& f) { WriteLockCommand(f, cmd, args); });
    msint16 code = 0;
    b.ReadInt16(code);
    tString text;
    b.ReadString(text);
    if (answer) *answer = text.Str();
    return code;
  }
  // Marks the connection as past its handshake. Done releases the location's locks only for a
  // connection marked this way.
  void Registered() { bRegistered = true; }
  // Records the role the server had when this link came. The constructor leaves this field alone,
  // so a test of a link that came to a mirror has to set it.
  void CameOnMirror(bool on) { bOpenedOnMirror = on; }
  bool Ended() const { return bEndLink; }
};

// The request without its last `cut` bytes.
std::function<void(tCommBuffer&)> Cut(const std::function<void(tCommBuffer&)>& write, int cut) {
  // Writes the request into a scratch buffer first, because its length is known only once written,
  // then copies all but the last `cut` bytes. `cut` must not exceed that length. `write` is
  // captured by value, so the result may outlive the argument.
  return [write, cut](tCommBuffer& b) {
    tCommBuffer whole;
    whole.Reset();
    write(whole);
    whole.Rewind();
    std::string bytes(size_t(whole.Remaining()), '\0');
    whole.ReadBuffer(&bytes[0], whole.Remaining());
    b.WriteBuffer(bytes.data(), msint(bytes.size()) - cut);
  };
}

}  // namespace

// Adds to LockTest a server whose role can change in the middle of a test, and a probe for the
// location a lock is held at.
class LockServiceTest : public LockTest {
 protected:
  // A server whose mirror role the test switches.
  bool& SwitchableRole() {
    tLockServerSettings s = CapturingSettings(log);
    s.isMirrorRole = [role = mirrorRole] { return *role; };
    Rebuild(s);
    return *mirrorRole;
  }
  std::shared_ptr<bool> mirrorRole = std::make_shared<bool>(false);
  // Expects that the lock has already been granted: on a free record the first call would simply
  // take it. The same owner number at another location counts as someone else, so a lock held
  // elsewhere makes the first call fail.
  bool HeldAt(mshandleT owner, msrecno recno, msint location) {
    // Granted again to its holder, refused to anyone else.
    return srv->RLock(owner, H(kT1), kT1, recno, location) && !srv->RLock(owner + 1000, H(kT1), kT1, recno, 9999);
  }
};

// A named location counts only when the link is both of kind eConnTypeSync and a server peer, and
// the name is not 0. Otherwise the request acts on the connection's own location: naming 77 over a
// connection at 50 locks at 50.
TEST_F(LockServiceTest, RequestsActOnTheConnectionsLocationUnlessAMastersLink) {
  struct tCase {
    const char* name;
    eLockEngineConnType kind;
    bool serverPeer;
    // `named` is the location written into the request, `actsOn` the one where the lock must turn
    // up.
    msint named, actsOn;
  } cases[] = {
      {"slave naming another", eConnTypeVelmorix, true, 77, 50},
      {"client library naming another", eConnTypeSkorv, false, 77, 50},
      {"unknown kind naming another", eConnTypeUnknow, true, 77, 50},
      {"master's link from elsewhere", eConnTypeSync, false, 77, 50},
      {"master's link", eConnTypeSync, true, 77, 77},
      {"master's link naming none", eConnTypeSync, true, 0, 50},
  };
  msrecno recno = 1;
  for (const auto& c : cases) {
    tTestConn conn(srv.get(), c.kind, c.serverPeer, 50);
    // A fresh record for each case, 2 to 7, since the last check of a case leaves its record
    // locked by owner 12.
    ++recno;
    EXPECT_EQ(conn.Code(OP_LOCK, [&](tCommBuffer& b) { WriteLockRecord(b, 11, H(kT1), kT1, recno, c.named); }), 0)
        << c.name;
    // The answer 0 shows that a lock was granted; this shows where. If it had landed at another
    // location, owner 11 would be refused here.
    EXPECT_TRUE(HeldAt(11, recno, c.actsOn)) << c.name;
    // The release names the same location and frees the same lock.
    EXPECT_EQ(conn.Code(OP_UNLOCK, [&](tCommBuffer& b) { WriteLockRecord(b, 11, H(kT1), kT1, recno, c.named); }), 0)
        << c.name;
    // One release is enough although HeldAt was granted the lock a second time: repeated grants to
    // the holder do not add up.
    EXPECT_TRUE(srv->RLock(12, H(kT1), kT1, recno, 9999)) << c.name;
  }
}

// A slave's session registers the cache location of its client, whose
// notice connection is a link of this server; a client library registers
// only its own.
TEST_F(LockServiceTest, CacheRegistrationsNameTheLocationThatFetches) {
  struct tCase {
    const char* name;
    eLockEngineConnType kind;
    bool serverPeer;
    // The location whose queue must receive the notice: 8 is the one named in the request, 50 the
    // connection's own.
    msint fetches;
  } cases[] = {
      {"client library", eConnTypeSkorv, false, 50},
      {"client library from a server's address", eConnTypeSkorv, true, 50},
      {"slave", eConnTypeVelmorix, true, 8},
      {"server of unknown kind", eConnTypeUnknow, true, 8},
      {"slave from elsewhere", eConnTypeVelmorix, false, 50},
      {"master's link", eConnTypeSync, true, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets up anew, and before the connection is built, because the connection keeps the
    // srv pointer it is given.
    SetUp();
    srv->SetOpen(11, H(kT1), kT1, false, 50);
    tTestConn conn(srv.get(), c.kind, c.serverPeer, 50);
    EXPECT_EQ(conn.Code(OP_SETCACHELOC, [&](tCommBuffer& b) { WriteLockCache(b, 11, H(kT1), kT1, 8, 0); }), 0);
    tString got;
    // Both locations are asked once before anything changes, so that the later checks compare two
    // queues that were there when the notice was sent.
    for (msint l : {8, 50}) srv->GetGLBCacheNotify(l, got);  // both queues exist
    // Locking and releasing a record is what produces the notice here.
    srv->RLock(11, H(kT1), kT1, 3, 50);
    srv->RUnLock(11, H(kT1), kT1, 3, 50);
    got = "";
    EXPECT_TRUE(srv->GetGLBCacheNotify(c.fetches, got));
    EXPECT_STREQ(got.Str(), "FREETABLE|P01|CUSTOMERS");
    // The other location must get nothing: with 8 expected, 50 is asked, and the reverse. Without
    // this, a notice sent to both would pass.
    EXPECT_FALSE(srv->GetGLBCacheNotify(c.fetches == 8 ? 50 : 8, got));
  }
}

// Every field of a short request would otherwise be read as zero: an unlock
// of record 0 frees all of the holder's locks in the table, a count of 0
// resets the numbering, an empty name frees all of the holder's virtual locks.
TEST_F(LockServiceTest, ARequestThatEndsBeforeItsFieldsIsRefusedAndChangesNothing) {
  using W = std::function<void(tCommBuffer&)>;
  struct tCase {
    const char* name;
    msint16 op;
    W write;
    // Bytes dropped from the end. In a lock or unlock, 4 removes the location and 12 also the
    // 8-byte record number before it. A cut of 1 or 2 ends in the middle of a field, which must be
    // refused just like a field that is absent altogether.
    int cut;
  } cases[] = {
      {"unlock without its location", OP_UNLOCK, [](tCommBuffer& b) { WriteLockRecord(b, 1, H(kT1), kT1, 5, 0); }, 4},
      {"unlock without its record", OP_UNLOCK, [](tCommBuffer& b) { WriteLockRecord(b, 1, H(kT1), kT1, 5, 0); }, 12},
      {"lock without its record", OP_LOCK, [](tCommBuffer& b) { WriteLockRecord(b, 1, H(kT1), kT1, 7, 0); }, 12},
      {"table unlock without its location", OP_FUNLOCK, [](tCommBuffer& b) { WriteLockTable(b, 1, H(kT1), kT1, 0); },
       1},
      {"multiple lock cut in its list", OP_MULTLOCK,
       [](tCommBuffer& b) { WriteLockRecords(b, 1, H(kT1), kT1, "7,8", 0); }, 6},
      {"record count without its count", OP_SETRECCOUNT,
       [](tCommBuffer& b) { WriteLockRecCount(b, H(kT1), kT1, 500); }, 8},
      {"virtual unlock without its name", OP_VUNLOCK,
       [](tCommBuffer& b) { WriteLockName(b, 1, "JOB", "P01", 0); }, 12},
      {"open without its mode", OP_SETOPEN,
       [](tCommBuffer& b) { WriteLockOpen(b, 2, H(kT2), kT2, 1, 0); }, 5},
      {"next number without its chunk", OP_NEXTRECNO,
       [](tCommBuffer& b) { WriteLockNextRecno(b, 1, H(kT1), kT1, 10, 0); }, 8},
      {"close without its location", OP_SETCLOSE, [](tCommBuffer& b) { WriteLockTable(b, 1, H(kT1), kT1, 0); }, 2},
      {"owner text cut", OP_SETOWNERINFO, [](tCommBuffer& b) { WriteLockOwnerText(b, 1, "new", 0); }, 6},
      {"structure cut in its text", OP_LCKSETSTRUCT,
       [](tCommBuffer& b) { WriteLockStruct(b, H(kT1), kT1, "FF"); }, 1},
      {"lock command cut in its text", OP_LOCKCOMMAND, [](tCommBuffer& b) { WriteLockCommand(b, 13, "E,60"); }, 1},
      {"location without its number", OP_SETLOCATION, [](tCommBuffer& b) { WriteLockValue(b, 60); }, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    tTestConn conn(srv.get(), eConnTypeVelmorix, true, 50);
    // The state is chosen so that a field misread as zero would show: two record locks that an
    // unlock of record 0 would both free, a count of 100 that a 0 would reset, and a virtual lock
    // that an empty name would free.
    srv->SetOwnerInfo(1, "ann", 50);
    ASSERT_TRUE(srv->RLock(1, H(kT1), kT1, 5, 50));
    ASSERT_TRUE(srv->RLock(1, H(kT1), kT1, 6, 50));
    ASSERT_TRUE(srv->SetOpen(1, H(kT1), kT1, false, 50));
    srv->SetRecCount(H(kT1), kT1, 100);
    tString info("job");
    ASSERT_TRUE(srv->VirtualLock(1, "JOB", 50, "P01", info));
    // Taken after the whole setup, so any difference later comes from the cut request.
    const std::string before = Report();

    EXPECT_EQ(conn.Code(c.op, Cut(c.write, c.cut)), COMM_PARAM_ERROR);
    EXPECT_EQ(Report(), before);
    // The count is compared on its own, in addition to the report.
    EXPECT_EQ(srv->RecCount(H(kT1), kT1), 100);
    // The connection goes on: a whole request after it is served.
    EXPECT_EQ(conn.Code(OP_LOCK, [](tCommBuffer& b) { WriteLockRecord(b, 1, H(kT2), kT2, 9, 0); }), 0);
  }
}

// Values that arrive whole but lie outside their range get the same answer as a cut request,
// COMM_PARAM_ERROR, and leave the state as it was.
TEST_F(LockServiceTest, BucketRecordNumbersAndChunksOutOfRangeAreRefused) {
  tTestConn conn(srv.get(), eConnTypeVelmorix, true, 50);
  ASSERT_TRUE(srv->RLock(1, H(kT1), kT1, 5, 50));
  const std::string before = Report();
  for (msint hash : {-1, 512, 0x7fffffff}) {
    EXPECT_EQ(conn.Code(OP_UNLOCK, [&](tCommBuffer& b) { WriteLockRecord(b, 1, hash, kT1, 5, 0); }), COMM_PARAM_ERROR)
        << hash;
    EXPECT_EQ(conn.Code(OP_FUNLOCK, [&](tCommBuffer& b) { WriteLockTable(b, 1, hash, kT1, 0); }), COMM_PARAM_ERROR)
        << hash;
  }
  // 1e19 lies above the largest signed 64-bit number, about 9.22e18, and -1e19 below the smallest.
  // 0.0 / 0.0 is not a number: comparisons such as "below the minimum" or "above the maximum" are
  // both false for it, so a check built from those alone would let it through.
  for (double recno : {1e19, -1e19, 0.0 / 0.0}) {
    for (msint16 op : {OP_LOCK, OP_UNLOCK}) {
      EXPECT_EQ(conn.Code(op,
                          [&](tCommBuffer& b) {
                            // Written field by field in the order of a lock record, so that the
                            // double reaches the service exactly as given.
                            b.WriteUInt(1);
                            b.WriteInt(H(kT1));
                            b.WriteString(kT1);
                            b.WriteDouble(recno);
                            b.WriteInt(0);
                          }),
                COMM_PARAM_ERROR)
          << recno;
    }
  }
  EXPECT_EQ(Report(), before);
  // A chunk below 0 would give the numbers handed out again.
  srv->SetRecCount(H(kT2), kT2, 40);
  // With the count at 40, a chunk of -10 would take it back to 30, and 31 to 40 would be given out
  // a second time.
  EXPECT_EQ(conn.Code(OP_NEXTRECNO, [](tCommBuffer& b) { WriteLockNextRecno(b, 1, H(kT2), kT2, -10, 0); }),
            COMM_PARAM_ERROR);
  EXPECT_EQ(srv->RecCount(H(kT2), kT2), 40);
  msdouble next = 0;
  // A granted number is answered as a bare double with no code before it, so the reply is read
  // through Run and not through Code.
  conn.Run(OP_NEXTRECNO, [](tCommBuffer& b) { WriteLockNextRecno(b, 1, H(kT2), kT2, 0, 0); }).ReadDouble(next);
  EXPECT_EQ(next, 41.0) << "a chunk of 0 still answers the next number";
}

// Being a server peer is what opens these requests. The kind alone does not: a connection that
// claims eConnTypeSync without being a server peer is refused like the others.
TEST_F(LockServiceTest, OnlyServersOfThisLockStateReplaceReleaseOrHoldIt) {
  using W = std::function<void(tCommBuffer&)>;
  const W noFields;
  struct tCase {
    const char* name;
    msint16 op;
    W write;
  } cases[] = {
      {"load a lock state", OP_LOADLOCKS, [](tCommBuffer& b) { WriteLockState(b, "", 0); }},
      {"load a numbering state", OP_LOADNUMBERING, [](tCommBuffer& b) { WriteLockState(b, "", 0); }},
      {"take a location", OP_SETLOCATION, [](tCommBuffer& b) { WriteLockValue(b, 60); }},
      {"release a location", OP_CLEARLOCATION, [](tCommBuffer& b) { WriteLockValue(b, 60); }},
      {"hold the server", OP_LOCKCOMMAND, [](tCommBuffer& b) { WriteLockCommand(b, 1, ""); }},
      {"release the hold", OP_LOCKCOMMAND, [](tCommBuffer& b) { WriteLockCommand(b, 2, ""); }},
      {"enable the mirror", OP_LOCKCOMMAND, [](tCommBuffer& b) { WriteLockCommand(b, 4, ""); }},
      {"set the slave list", OP_LOCKCOMMAND, [](tCommBuffer& b) { WriteLockCommand(b, 5, "1.2.3.4,1,60;"); }},
  };
  // A lock at location 60 gives the refused requests something to destroy: a release of 60 or a
  // replaced state would change the report.
  ASSERT_TRUE(srv->RLock(1, H(kT1), kT1, 5, 60));
  const std::string before = Report();
  for (eLockEngineConnType kind : {eConnTypeSkorv, eConnTypeVelmorix, eConnTypeSync}) {
    tTestConn client(srv.get(), kind, false, 50);
    for (const auto& c : cases) EXPECT_EQ(client.Code(c.op, c.write), NO_AUTORIZATION) << c.name << " " << kind;
    // The refused command 1 must not have put the hold in place either.
    EXPECT_FALSE(srv->OnMirrorSync());
    EXPECT_EQ(Report(), before);
  }
  // A server peer's own requests of the same kinds go through.
  tTestConn slave(srv.get(), eConnTypeVelmorix, true, 50);
  // COMMAND_FAILED in place of NO_AUTORIZATION: the request passed the check on who is asking and
  // failed only later.
  EXPECT_EQ(slave.Code(OP_SETLOCATION, [](tCommBuffer& b) { WriteLockValue(b, 60); }), COMMAND_FAILED);
  EXPECT_EQ(slave.Command(3, ""), 0);
  tTestConn link(srv.get(), eConnTypeSync, true, 50);
  EXPECT_EQ(link.Code(OP_CLEARLOCATION, [](tCommBuffer& b) { WriteLockValue(b, 60); }), 0);
  // Record 5 was locked from location 60, so owner 2 can get it only if the link's release reached
  // that location and not the link's own 50.
  EXPECT_TRUE(srv->RLock(2, H(kT1), kT1, 5, 0)) << "the link released location 60";
  std::string answer;
  EXPECT_EQ(link.Command(1, "", &answer), 0);
  // The hold placed by command 1 is visible on the server itself, not just in the answer.
  EXPECT_TRUE(srv->OnMirrorSync());
  EXPECT_EQ(link.Command(2, "", &answer), COMMAND_FAILED);  // no mirror engine: released, then refused
  // The hold must be gone even though command 2 answered a failure; a server left holding would be
  // the worse outcome.
  EXPECT_FALSE(srv->OnMirrorSync());
}

// Both locks belong to owner 1, so only the location tells them apart. The slave at 50 asks to
// release 60 and gets 0, yet it is location 50 that is released: the answer does not say which
// location was acted on.
TEST_F(LockServiceTest, ASlaveReleasesOnlyItsOwnLocation) {
  ASSERT_TRUE(srv->RLock(1, H(kT1), kT1, 5, 60));
  ASSERT_TRUE(srv->RLock(1, H(kT1), kT1, 6, 50));
  tTestConn slave(srv.get(), eConnTypeVelmorix, true, 50);
  EXPECT_EQ(slave.Code(OP_CLEARLOCATION, [](tCommBuffer& b) { WriteLockValue(b, 60); }), 0);
  EXPECT_FALSE(srv->RLock(2, H(kT1), kT1, 5, 0)) << "60 is another peer's";
  EXPECT_TRUE(srv->RLock(2, H(kT1), kT1, 6, 0)) << "its own 50 went";
}

// Without an engine even an unknown code such as 0x77 answers LOCKCLIENT_FAILED; UNKNOW_OPERATION
// comes only when there is a lock state. Requests that need no engine, the user count and the
// build, are served either way.
TEST_F(LockServiceTest, WithoutALockStateEngineRequestsAnswerLockClientFailed) {
  tTestConn conn(nullptr, eConnTypeVelmorix, true, 50);
  EXPECT_EQ(conn.Code(OP_LOCK, [](tCommBuffer& b) { WriteLockRecord(b, 1, H(kT1), kT1, 5, 0); }), LOCKCLIENT_FAILED);
  EXPECT_EQ(conn.Code(OP_LOCKCOMMAND, [](tCommBuffer& b) { WriteLockCommand(b, 6, ""); }), LOCKCLIENT_FAILED);
  EXPECT_EQ(conn.Code(0x77), LOCKCLIENT_FAILED);
  EXPECT_EQ(conn.Code(OP_SETUSERCNT, [](tCommBuffer& b) { WriteLockValue(b, 3); }), 0);
  EXPECT_EQ(conn.GetUsersCnt(), 3);
  tString build;
  // The build text is the whole reply, with no code before it, hence Run and a direct read.
  conn.Run(OP_BUILD).ReadString(build);
  EXPECT_STREQ(build.Str(), "20240224");
  tTestConn served(srv.get(), eConnTypeVelmorix, true, 50);
  EXPECT_EQ(served.Code(0x77), UNKNOW_OPERATION);
  EXPECT_EQ(served.Code(OP_GETLOCATION), 0);
}

// Done frees what was locked from the connection's location, record and virtual locks alike, on
// two conditions: the connection was registered and the server is not a mirror. The loop covers
// both roles, the part after it the unregistered connection.
TEST_F(LockServiceTest, AConnectionThatEndsReleasesItsLocationUnlessOnAMirror) {
  bool& mirror = SwitchableRole();
  for (bool onMirror : {false, true}) {
    mirror = onMirror;
    // Locks at 50, the location that ends, and one at 60, which must survive in both roles.
    ASSERT_TRUE(srv->RLock(1, H(kT1), kT1, 5, 50));
    ASSERT_TRUE(srv->RLock(1, H(kT1), kT1, 6, 60));
    tString info("job");
    ASSERT_TRUE(srv->VirtualLock(1, "JOB", 50, "P01", info));
    {
      tTestConn conn(srv.get(), eConnTypeVelmorix, true, 50);
      conn.Registered();
      EXPECT_TRUE(conn.Done());
    }
    // Owner 2 gets the record only if the release took place, so the expected result is the
    // opposite of onMirror; for the virtual lock below it is onMirror itself.
    EXPECT_EQ(srv->RLock(2, H(kT1), kT1, 5, 0), !onMirror) << onMirror;
    EXPECT_EQ(srv->IsVirtualLock("P01|JOB", 0, info), onMirror) << onMirror;
    EXPECT_FALSE(srv->RLock(2, H(kT1), kT1, 6, 0)) << "another peer's location stays";
    // Clears the state for the next round: 50 still holds its locks after the mirror round, 60 in
    // both, and 0 is where the probe by owner 2 may have taken record 5.
    srv->ClearLocation(50);
    srv->ClearLocation(60);
    srv->ClearLocation(0);
  }
  // A connection never registered (refused at its handshake) releases nothing.
  ASSERT_TRUE(srv->RLock(1, H(kT1), kT1, 5, 50));
  // The loop leaves the role at mirror. It is set back so that the role cannot be the reason
  // nothing is released: only the absent registration can.
  mirror = false;
  tTestConn refused(srv.get(), eConnTypeVelmorix, true, 50);
  EXPECT_TRUE(refused.Done());
  EXPECT_FALSE(srv->RLock(2, H(kT1), kT1, 5, 0));
}

// A link fits the role the server had when it came. Once the role changes, the link may still ask
// questions, but the first request that would change locks ends it and is not carried out.
TEST_F(LockServiceTest, LinksThatOutlivedTheirServersRoleAreEnded) {
  bool& mirror = SwitchableRole();
  // Serves for locking and for unlocking, as both requests carry the same fields.
  const auto lock = [](tCommBuffer& b) { WriteLockRecord(b, 1, H(kT1), kT1, 5, 0); };
  const auto count = [](tCommBuffer& b) { WriteLockTableName(b, H(kT1), kT1); };
  // A slave that came to a master, which then yielded: ended at its next
  // lock request, while the questions that find the master are answered.
  {
    tTestConn slave(srv.get(), eConnTypeVelmorix, true, 50);
    // The role changes after the slave has come, which makes its link outdated.
    mirror = true;
    EXPECT_EQ(slave.Command(7, ""), 0);
    EXPECT_EQ(slave.Command(3, ""), 0);
    EXPECT_FALSE(slave.Ended());
    // Sent through Run because what matters is the ended link and the untouched record, not the
    // reply.
    slave.Run(OP_LOCK, lock);
    EXPECT_TRUE(slave.Ended());
    EXPECT_TRUE(srv->RLock(2, H(kT1), kT1, 5, 0)) << "nothing was locked";
    // Frees record 5 again, which the master's link further down has to be able to lock.
    srv->RUnLock(2, H(kT1), kT1, 5, 0);
  }
  {
    tTestConn slave(srv.get(), eConnTypeVelmorix, true, 50);
    // The server is still a mirror here, and command 13 ends an outdated link just as a lock
    // request does, unlike 7 and 3 above.
    slave.Command(13, "E,60");
    EXPECT_TRUE(slave.Ended());
  }
  // A master's link that came to its mirror, which then took over: asking is
  // answered, its first change ends it.
  {
    mirror = true;
    tTestConn link(srv.get(), eConnTypeSync, true, 50);
    link.CameOnMirror(true);
    // While the server is still a mirror, the link fits its role and the lock is granted, at
    // location 50 because the request names 0.
    EXPECT_EQ(link.Code(OP_LOCK, lock), 0);
    mirror = false;
    link.Run(OP_GETLASTREC, count);
    EXPECT_FALSE(link.Ended());
    EXPECT_EQ(link.Command(6, ""), 0);
    EXPECT_EQ(link.Command(1, ""), 0);
    // Refused, yet the link stays: a failed command is not by itself a reason to end it.
    EXPECT_EQ(link.Command(2, ""), COMMAND_FAILED);
    EXPECT_FALSE(link.Ended());
    link.Run(OP_UNLOCK, lock);
    EXPECT_TRUE(link.Ended());
    // Owner 1 still holds record 5, so the unlock was dropped along with the link and not carried
    // out first.
    EXPECT_FALSE(srv->RLock(2, H(kT1), kT1, 5, 0)) << "the lock was not released";
  }
  // Those that came under the role the server still has go on.
  tTestConn slave(srv.get(), eConnTypeVelmorix, true, 60);
  // Record 6, because 5 is still locked from the part above.
  EXPECT_EQ(slave.Code(OP_LOCK, [](tCommBuffer& b) { WriteLockRecord(b, 1, H(kT1), kT1, 6, 0); }), 0);
  EXPECT_FALSE(slave.Ended());
}

// Checks the layout of each reply: most carry a code first, some a text after it, while numbers
// come as a bare double. The references m, q, o, g and g2 all name the connection's one buffer, so
// each reply is read before the next request is sent.
TEST_F(LockServiceTest, RepliesOfTheQueries) {
  tTestConn conn(srv.get(), eConnTypeVelmorix, true, 50);
  // The text is stored for owner 1 at location 60, the place the lock on record 7 is taken from.
  srv->SetOwnerInfo(1, "ann|app", 60);
  ASSERT_TRUE(srv->RLock(1, H(kT1), kT1, 7, 60));
  tString text;
  msint16 code = 0;
  // A refused multiple lock names the holder.
  tCommBuffer& m = conn.Run(OP_MULTLOCK, [](tCommBuffer& b) { WriteLockRecords(b, 2, H(kT1), kT1, "5,7", 0); });
  m.ReadInt16(code);
  m.ReadString(text);
  EXPECT_EQ(code, RECORD_LOCKED);
  EXPECT_STREQ(text.Str(), "ann|app");
  EXPECT_TRUE(srv->RLock(3, H(kT1), kT1, 5, 0)) << "5 was not locked";
  // Who holds a record; nobody.
  tCommBuffer& q = conn.Run(OP_LOCKINFO, [](tCommBuffer& b) { WriteLockHolderQuery(b, H(kT1), kT1, 7); });
  q.ReadInt16(code);
  q.ReadString(text);
  EXPECT_EQ(code, 0);
  EXPECT_STREQ(text.Str(), "ann|app");
  EXPECT_EQ(conn.Code(OP_LOCKINFO, [](tCommBuffer& b) { WriteLockHolderQuery(b, H(kT1), kT1, 8); }), NO_RECORD_FOUND);
  // Numbers answer a double alone.
  srv->SetRecCount(H(kT2), kT2, 41);
  msdouble d = 0;
  // The count stands at 41, so a chunk of 3 reserves 42, 43 and 44: the answer is the first of
  // them, 42, and the last number asked for below is 41 + 3 = 44.
  conn.Run(OP_NEXTRECNO, [](tCommBuffer& b) { WriteLockNextRecno(b, 4, H(kT2), kT2, 3, 0); }).ReadDouble(d);
  EXPECT_EQ(d, 42.0);
  EXPECT_TRUE(srv->RLock(4, H(kT2), kT2, 42, 50));
  conn.Run(OP_GETLASTREC, [](tCommBuffer& b) { WriteLockTableName(b, H(kT2), kT2); }).ReadDouble(d);
  EXPECT_EQ(d, 44.0);
  EXPECT_EQ(conn.Code(OP_SETRECCOUNT, [](tCommBuffer& b) { WriteLockRecCount(b, H(kT2), kT2, 90); }), 0);
  EXPECT_EQ(srv->RecCount(H(kT2), kT2), 90);
  // The owner text carries where it came from.
  EXPECT_EQ(conn.Code(OP_SETOWNERINFO, [](tCommBuffer& b) { WriteLockOwnerText(b, 9, "bob|app", 0); }), 0);
  // The text is looked up through the holder of a record, so owner 9 needs a lock before it can be
  // read back.
  srv->RLock(9, H(kT1), kT1, 9, 50);
  srv->LockOwnerInfo(H(kT1), kT1, 9, text);
  // The service appends a tab, the client's address and port, and the owner number to the text the
  // slave sent.
  EXPECT_STREQ(text.Str(), "bob|app\tSlave: 10.1.2.3:4000,9");
  // Refusals of opens, closes, structures and open lists.
  EXPECT_EQ(conn.Code(OP_SETOPEN, [](tCommBuffer& b) { WriteLockOpen(b, 1, H(kT1), kT1, 1, 0); }), 0);
  // Owner 1 has opened the table with mode 1, so a second owner is refused even with mode 0.
  EXPECT_EQ(conn.Code(OP_SETOPEN, [](tCommBuffer& b) { WriteLockOpen(b, 2, H(kT1), kT1, 0, 0); }), FILE_IN_USE);
  // Owner 2 was refused its open and therefore has nothing to close.
  EXPECT_EQ(conn.Code(OP_SETCLOSE, [](tCommBuffer& b) { WriteLockTable(b, 2, H(kT1), kT1, 0); }), INVALID_FILE);
  EXPECT_EQ(conn.Code(OP_GETOPEN, [](tCommBuffer& b) { WriteLockTableName(b, H(kT2), kT2); }), COMMAND_FAILED);
  tCommBuffer& o = conn.Run(OP_GETOPEN, [](tCommBuffer& b) { WriteLockTableName(b, H(kT1), kT1); });
  o.ReadInt16(code);
  o.ReadString(text);
  EXPECT_EQ(code, 0);
  // Owner 1 has a text for location 60 but opened the table from 50, so the list shows the
  // placeholder: owner texts belong to an owner at a location.
  EXPECT_STREQ(text.Str(), "1,50,1,Internal|Lock owner not found.(1,50);");
  tCommBuffer& g = conn.Run(OP_LCKGETSTRUCT, [](tCommBuffer& b) { WriteLockTableName(b, H(kT1), kT1); });
  g.ReadInt16(code);
  g.ReadString(text);
  // An unknown structure still answers a text after the code, an empty one, so a reader can always
  // read both.
  EXPECT_EQ(code, UNKNOWN_FILE);
  EXPECT_STREQ(text.Str(), "");
  EXPECT_EQ(conn.Code(OP_LCKSETSTRUCT, [](tCommBuffer& b) { WriteLockStruct(b, H(kT1), kT1, "0A0B"); }), 0);
  tCommBuffer& g2 = conn.Run(OP_LCKGETSTRUCT, [](tCommBuffer& b) { WriteLockTableName(b, H(kT1), kT1); });
  g2.ReadInt16(code);
  g2.ReadString(text);
  EXPECT_EQ(code, 0);
  EXPECT_STREQ(text.Str(), "0A0B");
}

// Each request that names a bucket or a record number refuses one out of
// range with exactly one code, before it reaches the engine.
TEST_F(LockServiceTest, EveryBucketAndRecordNumberIsCheckedBeforeTheEngine) {
  using W = std::function<void(tCommBuffer&)>;
  const msint bad = 512;
  // Above the signed 64-bit range, so it cannot be turned into a record number.
  const double huge = 1e19;
  struct tCase {
    const char* name;
    msint16 op;
    W write;
  } cases[] = {
      {"lock", OP_LOCK, [&](tCommBuffer& b) { WriteLockRecord(b, 1, bad, kT1, 5, 0); }},
      {"unlock", OP_UNLOCK, [&](tCommBuffer& b) { WriteLockRecord(b, 1, bad, kT1, 5, 0); }},
      {"multiple lock", OP_MULTLOCK, [&](tCommBuffer& b) { WriteLockRecords(b, 1, bad, kT1, "5", 0); }},
      {"table lock", OP_FLOCK, [&](tCommBuffer& b) { WriteLockTable(b, 1, bad, kT1, 0); }},
      {"table unlock", OP_FUNLOCK, [&](tCommBuffer& b) { WriteLockTable(b, 1, bad, kT1, 0); }},
      {"get structure", OP_LCKGETSTRUCT, [&](tCommBuffer& b) { WriteLockTableName(b, bad, kT1); }},
      {"set structure", OP_LCKSETSTRUCT, [&](tCommBuffer& b) { WriteLockStruct(b, bad, kT1, "FF"); }},
      {"next number", OP_NEXTRECNO, [&](tCommBuffer& b) { WriteLockNextRecno(b, 1, bad, kT1, 1, 0); }},
      {"set count", OP_SETRECCOUNT, [&](tCommBuffer& b) { WriteLockRecCount(b, bad, kT1, 5); }},
      {"last number", OP_GETLASTREC, [&](tCommBuffer& b) { WriteLockTableName(b, bad, kT1); }},
      {"holder", OP_LOCKINFO, [&](tCommBuffer& b) { WriteLockHolderQuery(b, bad, kT1, 5); }},
      {"open", OP_SETOPEN, [&](tCommBuffer& b) { WriteLockOpen(b, 1, bad, kT1, 0, 0); }},
      {"open list", OP_GETOPEN, [&](tCommBuffer& b) { WriteLockTableName(b, bad, kT1); }},
      {"cache", OP_SETCACHELOC, [&](tCommBuffer& b) { WriteLockCache(b, 1, bad, kT1, 7, 0); }},
      {"close", OP_SETCLOSE, [&](tCommBuffer& b) { WriteLockTable(b, 1, bad, kT1, 0); }},
      {"lock, record", OP_LOCK, [&](tCommBuffer& b) { WriteLockRecord(b, 1, H(kT1), kT1, 0, 0); }},
      {"set count, count", OP_SETRECCOUNT, [&](tCommBuffer& b) { WriteLockRecCount(b, H(kT1), kT1, 0); }},
      {"holder, record", OP_LOCKINFO, [&](tCommBuffer& b) { WriteLockHolderQuery(b, H(kT1), kT1, 0); }},
  };
  tTestConn conn(srv.get(), eConnTypeVelmorix, true, 50);
  ASSERT_TRUE(srv->RLock(1, H(kT1), kT1, 5, 50));
  const std::string before = Report();
  for (const auto& c : cases) {
    // The record-number cases carry a number no 64-bit number holds.
    const bool recnoCase = std::string(c.name).find(", ") != std::string::npos;
    // Cases with ", " in their name get their number replaced below; the 0 in their writer only
    // holds its place. A new record-number case must keep to that naming, or it would send the 0
    // unchanged.
    W write = c.write;
    if (recnoCase) {
      write = [&c, huge](tCommBuffer& b) {
        tCommBuffer whole;
        whole.Reset();
        c.write(whole);
        whole.Rewind();
        std::string bytes(size_t(whole.Remaining()), '\0');
        whole.ReadBuffer(&bytes[0], whole.Remaining());
        // The number is the double after the table name (and before the location of a lock).
        const size_t at = bytes.find(std::string(kT1) + '\0') + strlen(kT1) + 1;
        // Overwrites eight bytes in place, so the request stays whole and only the number is
        // wrong. Its position is searched for because it varies: a lock has the owner and the
        // bucket before the name, a count request only the bucket.
        std::memcpy(&bytes[at], &huge, sizeof huge);
        b.WriteBuffer(bytes.data(), msint(bytes.size()));
      };
    }
    EXPECT_EQ(conn.Code(c.op, write), COMM_PARAM_ERROR) << c.name;
    // Catches a handler that answers the refusal and then carries on, adding a second code or a
    // result to the reply.
    EXPECT_EQ(conn.CommBuffer()->Length(), 6) << c.name << ": one code and nothing after it";
  }
  EXPECT_EQ(Report(), before);
}

TEST_F(LockServiceTest, StatesAndPortOfAServerPeer) {
  tTestConn link(srv.get(), eConnTypeSync, true, 50);
  // The origin port the owner texts carry from then on.
  EXPECT_EQ(link.Code(OP_SETPORTORIG, [](tCommBuffer& b) { WriteLockValue(b, 5123); }), 0);
  EXPECT_EQ(link.GetClientPort(), 5123);
  // The port becomes part of the text when the text is set, so this has to follow the change of
  // port; the same goes for the second port below.
  EXPECT_EQ(link.Code(OP_SETOWNERINFO, [](tCommBuffer& b) { WriteLockOwnerText(b, 9, "bob", 0); }), 0);
  ASSERT_TRUE(srv->RLock(9, H(kT1), kT1, 9, 50));
  tString text;
  srv->LockOwnerInfo(H(kT1), kT1, 9, text);
  EXPECT_STREQ(text.Str(), "bob\tSlave: 10.1.2.3:5123,9");
  // A port above 32767, as a 16-bit handshake gives it, reads as the port.
  link.SetClientPort(-22559);
  EXPECT_EQ(link.Code(OP_SETOWNERINFO, [](tCommBuffer& b) { WriteLockOwnerText(b, 9, "bob", 0); }), 0);
  srv->LockOwnerInfo(H(kT1), kT1, 9, text);
  // As an unsigned 16-bit number, -22559 is 65536 - 22559 = 42977.
  EXPECT_STREQ(text.Str(), "bob\tSlave: 10.1.2.3:42977,9");
  link.SetClientPort(5123);
  // Statistics, then the whole state out and into another server.
  tCommBuffer& st = link.Run(OP_LOCKSTATS, [](tCommBuffer& b) { WriteLockStatsReset(b, 0); });
  // Starts at -1 so that a reply without a code does not pass for success.
  msint16 code = -1;
  st.ReadInt16(code);
  st.ReadString(text);
  EXPECT_EQ(code, 0);
  EXPECT_NE(std::string(text.Str()).find("Record  Lock OK ..............: 1"), std::string::npos) << text.Str();
  // The reply holds a code, the length of the stream and then its bytes. The length is checked
  // before a buffer of that size is made and filled.
  tCommBuffer& sv = link.Run(OP_SAVELOCKS);
  sv.ReadInt16(code);
  msint size = 0;
  sv.ReadInt(size);
  ASSERT_EQ(code, 0);
  ASSERT_GT(size, 0);
  std::string stream(size_t(size), '\0');
  sv.ReadBuffer(&stream[0], size);
  // A second server with a state of its own, so whatever it holds after the load came from the
  // stream.
  tRecordLockServer other(CapturingSettings(log));
  tTestConn peer(&other, eConnTypeVelmorix, true, 60);
  // The last byte of the state is left out. The answer is COMMAND_FAILED and not COMM_PARAM_ERROR:
  // the stream itself is rejected, not the frame around it.
  EXPECT_EQ(peer.Code(OP_LOADLOCKS, [&](tCommBuffer& b) { WriteLockState(b, stream.data(), size - 1); }),
            COMMAND_FAILED);
  EXPECT_FALSE(other.HasLockContextData()) << "a cut stream changes nothing";
  EXPECT_EQ(peer.Code(OP_LOADLOCKS, [&](tCommBuffer& b) { WriteLockState(b, stream.data(), size); }), 0);
  EXPECT_FALSE(other.RLock(2, H(kT1), kT1, 9, 0)) << "the copy holds the lock";
}

// Table and virtual locks over the service, between two peers.
TEST_F(LockServiceTest, TableAndVirtualLocksBetweenTwoPeers) {
  // Both peers send owner number 1, so just their locations, 50 and 60, tell the holders apart.
  tTestConn a(srv.get(), eConnTypeVelmorix, true, 50), b(srv.get(), eConnTypeVelmorix, true, 60);
  const auto table = [](tCommBuffer& f) { WriteLockTable(f, 1, H(kT1), kT1, 0); };
  const auto job = [](tCommBuffer& f) { WriteLockName(f, 1, "JOB", "P01", 0); };
  const auto isJob = [](tCommBuffer& f) { WriteLockNameQuery(f, "JOB", "P01", 0); };
  EXPECT_EQ(a.Code(OP_FLOCK, table), 0);
  EXPECT_EQ(b.Code(OP_FLOCK, table), RECORD_LOCKED) << "the same owner number at another location";
  // A table unlock by someone who does not hold the lock still answers 0, so the next line has to
  // ask again to prove that A kept it. The virtual unlock further down does refuse, with
  // RECORD_LOCKED.
  EXPECT_EQ(b.Code(OP_FUNLOCK, table), 0) << "frees nothing of A's";
  EXPECT_EQ(b.Code(OP_FLOCK, table), RECORD_LOCKED);
  EXPECT_EQ(a.Code(OP_FUNLOCK, table), 0);
  EXPECT_EQ(b.Code(OP_FLOCK, table), 0);

  // The codes read the other way round here: 0 means the name is locked, RECORD_LOCKED that it is
  // not.
  EXPECT_EQ(a.Code(OP_ISVLOCK, isJob), RECORD_LOCKED) << "not locked yet";
  EXPECT_EQ(a.Code(OP_VLOCK, job), 0);
  EXPECT_EQ(b.Code(OP_ISVLOCK, isJob), 0);
  EXPECT_EQ(b.Code(OP_VLOCK, job), RECORD_LOCKED);
  EXPECT_EQ(b.Code(OP_VUNLOCK, job), RECORD_LOCKED) << "not B's to release";
  tString info;
  // The service joins the two names of the request as "P01|JOB", and that is the key to ask the
  // server for directly.
  EXPECT_TRUE(srv->IsVirtualLock("P01|JOB", 0, info));
  EXPECT_EQ(a.Code(OP_VUNLOCK, job), 0);
  EXPECT_EQ(b.Code(OP_ISVLOCK, isJob), RECORD_LOCKED);
  // Once A has released the name, B can take it, so the earlier refusals came from A's lock alone.
  EXPECT_EQ(b.Code(OP_VLOCK, job), 0);
}

TEST_F(LockServiceTest, FreeingTheStructuresAnswersZero) {
  tTestConn conn(srv.get(), eConnTypeVelmorix, true, 50);
  char def[] = "0A";
  ASSERT_TRUE(srv->SetTableStruct(H(kT1), kT1, def));
  EXPECT_EQ(conn.Code(OP_LCKFREETABLESTRUCT), 0);
  std::vector<char> buf(kTableStructBufferSize, 0);
  // The answer 0 alone would not show that anything was freed; the structure stored above must no
  // longer be found.
  EXPECT_FALSE(srv->GetTableStruct(H(kT1), kT1, buf.data()));
}
