#include "lib_velmorix/session/dummydbserver.h"

#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/session/dbproperties.h"

using velmorix::tString;

tDummyDBServer::tDummyDBServer(tCommBuffer* buffer) : tDBServer(buffer) {
  pDbProperties = GetDBServerThreads()->NewDBPropNode(commbuffer);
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
