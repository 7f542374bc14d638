// Request dispatch: one dense table from operation code to handler, and the
// small administration answers every service gives.
#include <cstring>

#include "lib_base/hostinfo.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/errorlog.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/session/dbserver.h"

using velmorix::tString;

namespace {

using tHandler = void (tDBServer::*)();
constexpr int kTableSize = 253;
// Codes without a name of their own.
constexpr int kOpSetConfig = 155;
constexpr int kOpGetInfo2 = 159;
constexpr int kOpSetAuthData = 250;
constexpr int kOpConfig = 251;
constexpr int kOpApiCache = 252;

struct tDispatchTable {
  tHandler slot[kTableSize] = {};
  tDispatchTable() {
    slot[OP_STRCMTCTL] = &tDBServer::ROP_STRCMTCTL;
    slot[OP_ENDCMTCTL] = &tDBServer::ROP_ENDCMTCTL;
    slot[OP_COMMIT] = &tDBServer::ROP_COMMIT;
    slot[OP_ROLLBACK] = &tDBServer::ROP_ROLLBACK;
    slot[OP_OPEN] = &tDBServer::ROP_OPEN;
    slot[OP_CLOSE] = &tDBServer::ROP_CLOSE;
    slot[OP_SETKEY] = &tDBServer::ROP_SETKEY;
    slot[OP_LOCK] = &tDBServer::ROP_LOCK;
    slot[OP_UNLOCK] = &tDBServer::ROP_UNLOCK;
    slot[OP_WRITE] = &tDBServer::ROP_WRITE;
    slot[OP_UPDATE] = &tDBServer::ROP_UPDATE;
    slot[OP_DELETE] = &tDBServer::ROP_DELETE;
    slot[OP_RECALL] = &tDBServer::ROP_RECALL;
    slot[OP_SEEK] = &tDBServer::ROP_SEEK;
    slot[OP_GO] = &tDBServer::ROP_GO;
    slot[OP_SKIP] = &tDBServer::ROP_SKIP;
    slot[OP_FIRST] = &tDBServer::ROP_FIRST;
    slot[OP_LAST] = &tDBServer::ROP_LAST;
    slot[OP_FILTER] = &tDBServer::ROP_FILTER;
    slot[OP_SETFIELDMAP] = &tDBServer::ROP_SETFIELDMAP;
    slot[OP_SETDUMMY] = &tDBServer::ROP_SETDUMMY;
    slot[OP_GETERROR] = &tDBServer::ROP_GETERROR;
    slot[OP_SETDELEON] = &tDBServer::ROP_SETDELEON;
    slot[OP_SETPARAM] = &tDBServer::ROP_SETPARAM;
    slot[OP_SOFTFLUSH] = &tDBServer::ROP_SOFTFLUSH;
    slot[OP_JUSTCLOSE] = &tDBServer::ROP_JUSTCLOSE;
    slot[OP_FILTEREX] = &tDBServer::ROP_FILTEREX;
    slot[OP_SOFTLOCK] = &tDBServer::ROP_SOFTLOCK;
    slot[OP_MULTLOCK] = &tDBServer::ROP_MULTLOCK;
    slot[OP_GETLASTREC] = &tDBServer::ROP_GETLASTREC;
    slot[OP_WRITE2] = &tDBServer::ROP_WRITE2;
    slot[OP_SKIPEX] = &tDBServer::ROP_SKIPEX;
    slot[OP_SETDELETED] = &tDBServer::ROP_SETDELETED;
    slot[OP_BUILD] = &tDBServer::ROP_BUILD;
    slot[OP_BUILD2] = &tDBServer::ROP_BUILD2;
    slot[OP_SEEK2] = &tDBServer::ROP_SEEK2;
    slot[OP_VERSION] = &tDBServer::ROP_VERSION;
    slot[OP_SQLEXEC] = &tDBServer::ROP_SQLEXEC;
    slot[OP_SQLEXEC2] = &tDBServer::ROP_SQLEXEC2;
    slot[OP_QUERY] = &tDBServer::ROP_QUERY;
    slot[OP_QUERY2] = &tDBServer::ROP_QUERY2;
    slot[OP_SQLTOARR] = &tDBServer::ROP_SQLTOARR;
    slot[OP_SQLPREPARE] = &tDBServer::ROP_SQLPREPARE;
    slot[OP_SQLBIND] = &tDBServer::ROP_SQLBIND;
    slot[OP_SQLFREE] = &tDBServer::ROP_SQLFREE;
    slot[OP_CREATEFILE] = &tDBServer::ROP_CREATEFILE;
    slot[OP_SQLREPLAY] = &tDBServer::ROP_SQLREPLAY;
    slot[OP_DBINSERT] = &tDBServer::ROP_DBINSERT;
    slot[OP_DBINSERT2] = &tDBServer::ROP_DBINSERT2;
    slot[OP_SPEXEC] = &tDBServer::ROP_SPEXEC;
    slot[OP_SPEXIST] = &tDBServer::ROP_SPEXIST;
    slot[OP_DELETEFILE] = &tDBServer::ROP_DELETEFILE;
    slot[OP_REFRESHFILE] = &tDBServer::ROP_REFRESHFILE;
    slot[OP_CLEAR] = &tDBServer::ROP_CLEAR;
    slot[OP_PACK] = &tDBServer::ROP_PACK;
    slot[OP_CANOPEN] = &tDBServer::ROP_CANOPEN;
    slot[OP_ISVIEW] = &tDBServer::ROP_ISVIEW;
    slot[OP_HASVIEW] = &tDBServer::ROP_HASVIEW;
    slot[OP_VIEWONE] = &tDBServer::ROP_VIEWONE;
    slot[OP_VIEWMULTI] = &tDBServer::ROP_VIEWMULTI;
    slot[OP_VIEWSTRUCT] = &tDBServer::ROP_VIEWSTRUCT;
    slot[OP_VIEW2DB] = &tDBServer::ROP_VIEW2DB;
    slot[OP_VIEWRENAME] = &tDBServer::ROP_VIEWRENAME;
    slot[OP_STRUCT] = &tDBServer::ROP_STRUCT;
    slot[OP_CREATEINDEX] = &tDBServer::ROP_CREATEINDEX;
    slot[OP_CREATEVINDEX] = &tDBServer::ROP_CREATEVINDEX;
    slot[OP_DELETEINDEX] = &tDBServer::ROP_DELETEINDEX;
    slot[OP_UNIQUE] = &tDBServer::ROP_UNIQUE;
    slot[OP_ALTERFILE] = &tDBServer::ROP_ALTERFILE;
    slot[OP_BLOBREAD] = &tDBServer::ROP_BLOBREAD;
    slot[OP_BLOBREAD2] = &tDBServer::ROP_BLOBREAD2;
    slot[OP_BLOBWRITE] = &tDBServer::ROP_BLOBWRITE;
    slot[OP_INTERNALF] = &tDBServer::ROP_INTERNALF;
    slot[kOpConfig] = &tDBServer::ROP_CONFIG;
    slot[kOpSetConfig] = &tDBServer::ROP_SETCONFIG;
    slot[kOpApiCache] = &tDBServer::ROP_APICACHE;
    slot[OP_GETINFO] = &tDBServer::ROP_GETINFO;
    slot[kOpGetInfo2] = &tDBServer::ROP_GETINFO2;
    slot[OP_PING] = &tDBServer::ROP_PING;
    slot[OP_SETLOCATION] = &tDBServer::ROP_SETLOCATION;
    slot[OP_SETTHREADIDORI] = &tDBServer::ROP_SETTHREADIDORI;
    slot[OP_GETIO] = &tDBServer::ROP_GETIO;
    slot[OP_CHECKUP] = &tDBServer::ROP_CHECKUP;
    slot[OP_GETDRIVERS] = &tDBServer::ROP_GETDRIVERS;
    slot[OP_GETOBJECT] = &tDBServer::ROP_GETOBJECT;
    slot[OP_SECLEVEL] = &tDBServer::ROP_SECLEVEL;
    slot[kOpSetAuthData] = &tDBServer::ROP_SETAUTHDATA;
    slot[OP_GETSID] = &tDBServer::ROP_GETSID;
    slot[OP_GETDBSID] = &tDBServer::ROP_GETDBSID;
    // Blob, SQL, structure and most administration requests come with
    // their own handlers; until then their codes get the unknown answer.
  }
};

const tDispatchTable& Table() {
  static const tDispatchTable table;
  return table;
}

}  // namespace

void tDBServer::WriteUnknownOp() {
  tString text;
  text.sprintf(msTr("[tDBServer::ExecuteOP] Unknow Operation 0x(%X) - Thread (%ld)\n"),
               unsigned(msint(iCurrentOP)), long(DBSrvThreadID()));
  LogError(text.Str(), false, eSysMsgWarning, true);
  commbuffer->Reset();
  commbuffer->WriteRet(UNKNOW_OPERATION);
}

void tDBServer::ROP_UNKNOWN() { WriteUnknownOp(); }

void tDBServer::ExecuteOP(msint16 op) {
  iCurrentOP = op;
  sTraceMsg = "";
  tMSTimer local;
  local.Start();
  tHandler handler = (op >= 0 && op < kTableSize) ? Table().slot[op] : nullptr;
  if (handler)
    (this->*handler)();
  else
    WriteUnknownOp();
  const double seconds = local.Elapsed();
  if (bProfilerInfo && pDbProperties) pDbProperties->SetCall(op, seconds);
  if (sTraceMsg.Len() > 0) {
    SendTrace("tDBServer", seconds, sTraceMsg.Str(), true);
    sTraceMsg = "";
  }
}

// ---- administration answers -----------------------------------------------------

void tDBServer::ROP_BUILD() {
  commbuffer->Reset();
  commbuffer->WriteString(ZIX_BUILD_STAMP);
}

void tDBServer::ROP_BUILD2() {
  commbuffer->Reset();
  commbuffer->WriteString(GetZIXBuild());
}

void tDBServer::ROP_VERSION() {
  commbuffer->Reset();
  commbuffer->WriteString(ZIX_VERSION);
}

void tDBServer::ROP_SETPARAM() {
  if (!pDbConnection) {
    commbuffer->Reset();
    commbuffer->WriteRet(INVALID_OPERATION);
    return;
  }
  pDbConnection->ClearError();
  pDbConnection->AutoCommitEnd();
  tString name, value;
  ReadText(name);
  ReadText(value);
  if (RequestShort()) {
    pDbConnection->AutoCommitStart();
    return;
  }
  commbuffer->Reset();
  if (value.Len() == 0) value = " ";
  msint16 rc = 0;
  if (!pDbConnection->bAcceptIsam) {
    PushError(COMMAND_FAILED, "tDBServer::ROP_SETPARAM",
              msTr("SetParam only supported when ISAM support is ENABLED.\n"));
    rc = COMMAND_FAILED;
  } else if (pDbConnection->bReadOnlyConn) {
    PushError(COMMAND_FAILED, "tDBServer::ROP_SETPARAM",
              msTr("SetParam not supported on READONLY Connection.\n"));
    rc = COMMAND_FAILED;
  } else if (!pDbConnection->SetParam(name, value)) {
    rc = COMMAND_FAILED;
  }
  commbuffer->WriteRet(rc);
  pDbConnection->AutoCommitStart();
}
