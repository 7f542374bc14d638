/*
 * Carries one in-process session from connect to end, on the thread of the client that calls it.
 * The client creates the processor around its own buffer, connects it, runs one FatExecute per
 * request and finishes with FatEnd, which also deletes it. The buffer is the only channel between
 * the two sides, so its length and read position must be right at each handover. A failed connect
 * still needs FatEnd, but with connected false.
 */
#include "fatclient/fatdbserver.h"

#include "lib_base/hostinfo.h"
#include "lib_base/msdate.h"
#include "lib_base/msformat.h"
#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/errorlog.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/core/settings.h"
#include "lib_velmorix/core/consolelog.h"
#include "lib_velmorix/core/lockhost.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/session/dbproperties.h"
#include "lib_velmorix/session/sessionutil.h"

using velmorix::tString;

tFATDBServer::tFATDBServer(tCommBuffer* buffer) : tDummyDBServer(buffer) {}

static tString NowText() {
  tString when;
  MSGetCurrentDateTimeStrDMA(when);
  return when;
}

// Opens the session in steps and stops at the first that fails, returning its code. Null texts
// become empty ones, and an empty user is logged and registered as "Unknown". The session has
// already begun when admission or ConnectSession fails, so the caller must still end it.
msint16 tFATDBServer::LocalConnect(const char* environment, const char* user, const char* osUser,
                                   const char* computer) {
  RaiseThreadStringLimit();
  sDbEnvironment = environment ? environment : "";
  tString localUser(user ? user : "");
  if (localUser.Len() == 0) localUser = "Unknown";
  userName = osUser ? osUser : "";
  computerName = computer ? computer : "";

  // The in-process client has no address of its own: it counts as the
  // loopback one, which its log line shows as well.
  const msboolean auditExempt = BeginSession(localUser, "127.0.0.1");

  const tString display = EnvironmentDisplayName(sDbEnvironment.Str());
  msprintf(msTr("[%s] Begin ZixClient Connection (%ld,%s,%s,%s,%s,%s,%s)\n"), NowText().Str(),
           long(DBSrvThreadID()), "127.0.0.1", display.Str(), localUser.Str(), userName.Str(), computerName.Str(),
           GetZIXBuild());
  pDbProperties->SetStartInfo();

  const char* refusal = nullptr;
  const char* tag = nullptr;
  if (!AdmitOnSlave(refusal, tag)) {
    // As over a socket: a session never admitted has no locks at the master
    // to give back, and asking the absent master would wait for it.
    connection_failed = true;
    msvelmorixlog("tFATDBServer][ERROR", "Exit ZixClient Thread (%ld) [DBSERVER_INITERROR]\n",
                  long(DBSrvThreadID()));
    return DBSERVER_INITERROR;
  }
  const msint rc = ConnectSession(auditExempt);
  if (rc != 0) {
    msprintf(msTr("[%s] Exit ZixClient Connection (%ld) [ERROR %i]\n"), NowText().Str(), long(DBSrvThreadID()),
             int(rc));
    return msint16(rc);
  }
  SessionConnected();
  pDbProperties->SetOPInfo(nullptr);
  return 0;
}

void tFATDBServer::FatExecute() {
  // A terminated session does not dispatch the request: Reset drops it and OP_KILLED becomes the
  // whole reply.
  if (Terminated() || pDbProperties->Terminated()) {
    commbuffer->Reset();
    commbuffer->WriteRet(OP_KILLED);
    commbuffer->SetBufferSize(commbuffer->Length());
    return;
  }
  // Read again for each request, so a change of the profile setting takes effect from the next
  // one.
  bProfilerInfo = pDbProperties->IsProfile();
  // No receive has set the size, so it is taken from what the client wrote.
  commbuffer->SetBufferSize(commbuffer->Length());
  // The dispatch counts the request in the profile.
  ServeRequest();
  commbuffer->Rewind();
}

// Reports the end and frees nothing. It reads the properties, the connection and the buffer's byte
// counts, so it has to run before Done and before the buffer is released. An open transaction is
// only mentioned in the line, not ended here.
void tFATDBServer::Disconnect() {
  pDbProperties->SetOPInfo("END");
  const char* tran =
      (pDbConnection && pDbConnection->InTransaction()) ? msTr("[WARNING] Exit with active transaction.") : "";
  char rcv[32], snd[32];
  Bytes2Str(commbuffer->BytesRecv(), rcv);
  Bytes2Str(commbuffer->BytesSend(), snd);
  tString ios = itostrz(pDbProperties->IOCount());
  tString line;
  line.sprintf(msTr("[%s] End ZixClient Connection (%ld) (IOs %s / RCV %s / SND %s ) %s\n"), NowText().Str(),
               long(DBSrvThreadID()), ios.Str(), rcv, snd, tran);
  msprintf("%s", line.Str());
  if (IsTraced()) {
    tString trace("-- ");
    trace += line;
    SendTrace("tFATDBServer", 0, trace.Str(), true);
  }
}

// These plain functions let the client drive the processor through a pointer to a class it has
// only forward-declared.
tFATDBServer* NewFatServer(tCommBuffer* buffer) { return new tFATDBServer(buffer); }
msint16 FatLocalConnect(tFATDBServer* srv, const char* environment, const char* user, const char* osUser,
                        const char* computer) {
  return srv->LocalConnect(environment, user, osUser, computer);
}
void FatExecute(tFATDBServer* srv) { srv->FatExecute(); }
void FatConnected(tFATDBServer* srv, const char* apiBuild) {
  srv->SetClientAPIBuild(apiBuild);
  srv->SetCommLargeRecno(true);
}
// The order matters: the end line needs the live session, and the buffer is let go only after
// Done. With keepFrame the pointer is cleared before the deletion, since the client's thread may
// still be writing into that buffer; otherwise the buffer goes with the processor and the client
// makes a new one.
void FatEnd(tFATDBServer* srv, msboolean connected, msboolean keepFrame) {
  if (connected) srv->Disconnect();
  srv->Done();
  if (keepFrame) srv->ReleaseFrame();
  delete srv;
}
