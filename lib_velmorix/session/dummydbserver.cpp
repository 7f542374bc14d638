#include "lib_velmorix/session/dummydbserver.h"

#include <atomic>

#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/session/dbproperties.h"

using velmorix::tString;

namespace {

// Kernel thread ids stay below 2^22; these never meet one.
mshandleT SpareSessionID() {
  static std::atomic<mshandleT> next{mshandleT(1) << 30};
  return next.fetch_add(1);
}

}  // namespace

tDummyDBServer::tDummyDBServer(tCommBuffer* buffer) : tDBServer(buffer) {
  // One thread may hold several of these sessions (an in-process host with
  // two handles): the id is their lock owner and their name in the registry,
  // so a second one of the thread takes an id of its own.
  tDbServerInstanceList* registry = GetDBServerThreads();
  if (registry->HasThread(DBSrvThreadID())) SetSessionID(SpareSessionID());
  pDbProperties = registry->NewDBPropNode(commbuffer);
  pDbProperties->SetDBServer(this);
  pDbProperties->SetThreadID(DBSrvThreadID());
  BuildClientUID();
  pDbProperties->SetIpOrigin("127.0.0.1");
  pDbProperties->SetStartInfo();
  record_lock_dbserver = theZIXGlobals->GetGlobalRecordLockEngine();
}

tDummyDBServer::~tDummyDBServer() {
  // A processor that was never ended still leaves the registry.
  if (!InDone()) Done();
}

msboolean tDummyDBServer::ServeRequest(msint16* served) {
  msint16 op = OP_NULL;
  commbuffer->ReadInt16(op);
  if (commbuffer->ReadFailed()) {
    commbuffer->Reset();
    commbuffer->WriteRet(COMM_PARAM_ERROR);
    return false;
  }
  if (served) *served = op;
  const double started = tMSTimer::Now();
  MarkRunning(op, started);
  const double ended = ExecuteOP(op, started);
  if (pDbProperties) pDbProperties->SetOPInfo(nullptr, ended);
  FreeMasterTableDefs();
  iCurrentOP = OP_NULL;
  return true;
}
