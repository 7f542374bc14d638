// Information and administration requests: information codes, ping, I/O
// rates, check-up, drivers, object kinds, security settings, credentials,
// cache location, application thread id and session ids.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "lib_base/hostinfo.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_common/samesecret.h"
#include "lib_velmorix/monitor/monitorrelay.h"
#include "lib_velmorix/core/namedlock.h"
#include "lib_velmorix/core/syslimits.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/session/dbproperties.h"
#include "lib_velmorix/session/dbserver.h"

using velmorix::tString;

namespace {

tString Fmt(const char* format, double v) {
  tString t;
  t.sprintf(format, v);
  return t;
}

// Changes the characters in place; the length stays the same.
void TabsToLines(tString& text) {
  for (msint i = 0; i < text.Len(); ++i)
    if (text.Str()[i] == '\t') text.Str()[i] = '\n';
}

double Seconds(const char* arg) { return arg ? atof(arg) : 0; }

}  // namespace

// Appends to text. A null or empty table asks for the status of the session's whole environment
// instead of one table.
void tDBServer::AlterStatusText(const char* table, tString& text) {
  tRunningAlterTableList* list = theZIXGlobals->GetAlterTableList();
  if (!list) return;
  text += table && *table ? list->GetStatus(table, sDbEnvironment.Str())
                          : list->GetEnvStatus(sDbEnvironment.Str());
}

// Appends the value for one code to text and sends nothing itself, so the information requests and
// internal function 23 can share it. An unknown code, or one whose source is absent, adds nothing.
// arg may be null or empty, and each case that uses it has to allow for both.
void tDBServer::IntGetInfo(msint code, const char* arg, tString& text) {
  tDBConnection* c = pDbConnection;
  switch (code) {
    case 1:
      text += theZIXGlobals->StartLine();
      break;
    case 2:
      text += Fmt("%.2f", theZIXGlobals->GetLoadAverage());
      break;
    case 3:
      text += Fmt("%.2f KB", theZIXGlobals->GetUsedMemory());
      break;
    case 4:
      ZixCheckOS(text);
      break;
    case 5:
      ZIXCheckMemory(text);
      break;
    case 6:
      text += itostrz(theZIXGlobals->ConnectedUsers());
      break;
    case 7:
      text += itostrz(c ? msint(c->Ping(1)) : 0);
      break;
    case 8:
      text += itostrz(PingMaster(1));
      break;
    case 9:
      text += "0.00 KB";
      break;
    case 10:
      GetZixThreadList(text);
      break;
    case 11:
    case 12:
      // One listing with two filters: code 11 passes a thread number and zero seconds, code 12
      // passes seconds and thread 0. A missing argument makes both zero.
      if (tRecordLockEngine* e = GetRecordLockEngine()) {
        if (code == 11)
          e->InspectLocks(text, 0, mshandleT(arg ? strtoul(arg, nullptr, 10) : 0));
        else
          e->InspectLocks(text, Seconds(arg), 0);
      }
      break;
    case 13: {
      // The text is built in its own string so that TabsToLines does not touch what the caller
      // already had in text.
      tString info;
      if (pDbProperties) pDbProperties->GetUserInfoStr(info);
      TabsToLines(info);
      text += info;
      break;
    }
    case 14:
      if (arg && *arg) GetDBServerThreads()->GetUserInfoStr(text, msuint(strtoul(arg, nullptr, 10)));
      break;
    case 15:
      text += theZIXGlobals->GetZixModeStr();
      break;
    case 16:
    case 23: {
      tString server;
      int port = 0;
      if (code == 16 ? theZIXGlobals->GetMasterConfig(server, port) : theZIXGlobals->GetMirrorConfig(server, port)) {
        text += server;
        text += ":";
        text += itostrz(port);
      }
      break;
    }
    case 17:
      GetDBServerThreads()->RunningThreads(text, Seconds(arg));
      break;
    case 18:
      text += "64";
      break;
    case 19:
      text += "LINUX";
      break;
    case 20:
      text += "DEBUG";
      break;
    case 21:
      text += audit_log ? "1" : "0";
      break;
    case 22:
      text += itostrz(glbMaxStringSize);
      break;
    case 24:
      if (arg && *arg && c) {
        tString table(arg);
        // The table name is put in upper case for the cache lookup, so clients may send it in any
        // case.
        table.Upper();
        // The lookup hands its copy to this session, which frees it after the reply.
        tTableDefinition* def = c->GetCacheTableDef(table.Str(), sDbEnvironment.Str(), false);
        if (def) {
          // The lock engine is asked by the definition's hash and full name, so def has to live
          // until GetOpen has returned.
          if (tRecordLockEngine* e = GetRecordLockEngine()) e->GetOpen(def->Hash(), def->FullName(), text);
          if (!c->pDefOwner) delete def;
        }
      }
      break;
    case 25:
      text += c && c->bDataReadOnly ? "1" : "0";
      break;
    case 26:
      text += c && c->bReadOnlyConn ? "1" : "0";
      break;
    case 27:
      if (c) text += c->table_space;
      break;
    case 28:
      if (c) text += c->index_space;
      break;
    case 29:
      // The sense is inverted: "0" means the connection works through OCI, and "1" is also the
      // answer without a connection.
      text += c && c->WorksThroughOCI() ? "0" : "1";
      break;
    case 30:
      AlterStatusText(arg, text);
      break;
    case 31:
      if (c) text += c->lob_space;
      break;
    default:
      break;
  }
}

// arg has to be text outside commbuffer, because the buffer is reset before the trace reads arg.
// It may be null only when argSent is false, since the trace appends it without a test.
void tDBServer::InfoReply(const char* name, msint code, const char* arg, msboolean argSent) {
  tString text;
  IntGetInfo(code, arg, text);
  commbuffer->Reset();
  commbuffer->WriteString(text);
  if (IsTraced()) {
    tString t;
    t.sprintf("-- %s OP_%d", name, int(code));
    sTraceMsg += t;
    if (argSent) {
      sTraceMsg += " [";
      sTraceMsg += arg;
      sTraceMsg += "]";
    }
    if (text.Len() > 0) {
      sTraceMsg += msTr(" Return [");
      sTraceMsg += text;
      sTraceMsg += "]";
    }
  }
}

// On false the reply, an empty text, is already in the buffer and the caller must simply return.
// Length 0 succeeds and leaves arg as it was.
msboolean tDBServer::ReadArgument(msint16 length, tString& arg) {
  // A negative length is no length at all; bytes beyond the frame are refused.
  if (length < 0 || length > commbuffer->Remaining()) {
    commbuffer->Reset();
    commbuffer->WriteString("");
    return false;
  }
  if (length > 0) {
    arg.SetLen(length);
    commbuffer->ReadBuffer(arg.Str(), length);
    // SetLen made room for the full length; the text is now shortened to its first zero byte, so
    // ten bytes holding "ORDERS" and padding end with length 6.
    arg._SetLen(msint(strnlen(arg.Str(), size_t(length))));
  }
  return true;
}

void tDBServer::ROP_GETINFO() {
  msbyte code = 0;
  msint16 length = 0;
  commbuffer->ReadByte(code);
  commbuffer->ReadInt16(length);
  tString arg;
  if (!ReadArgument(length, arg)) return;
  // No argument is passed on as null here, while ROP_GETINFO2 passes an empty text. IntGetInfo has
  // to treat the two alike.
  InfoReply("GetInfo", code, length > 0 ? arg.Str() : nullptr, length > 0);
}

void tDBServer::ROP_GETINFO2() {
  msbyte code = 0;
  tString arg;
  commbuffer->ReadByte(code);
  ReadText(arg);
  if (RequestShort()) return;
  InfoReply("GetInfo2", code, arg.Str(), arg.Len() > 0);
}

void tDBServer::ROP_PING() {
  msuint count = 0;
  commbuffer->ReadUInt(count);
  // A count of 0 or a missing connection gives 0 without a ping. The count has to be read before
  // Reset, which starts the reply.
  const msuint ms = pDbConnection && count > 0 ? pDbConnection->Ping(count) : 0;
  commbuffer->Reset();
  commbuffer->WriteUInt(ms);
}

void tDBServer::ROP_SETLOCATION() {
  msint location = 0;
  commbuffer->ReadInt(location);
  commbuffer->Reset();
  if (location < 1) {
    commbuffer->WriteRet(INVALID_PARAMETERS);
    return;
  }
  iCacheLocation = location;
  commbuffer->WriteRet(0);
}

void tDBServer::ROP_SETTHREADIDORI() {
  msint id = 0;
  commbuffer->ReadInt(id);
  commbuffer->Reset();
  if (pDbProperties) pDbProperties->SetAppThreadID(id);
  // Runs after the new id is stored, so the session information is set again with that id in
  // place.
  if (IsDDLTraced()) SetSessionInfo();
  commbuffer->WriteRet(0);
}

void tDBServer::ROP_GETIO() {
  commbuffer->Reset();
  tDbServerInstanceList* list = GetDBServerThreads();
  // Count and records are read under one ZIXWAIT on the list, so that the number sent first
  // matches the pairs that follow.
  ZIXWAIT(list);
  tAutoArray<tDBProperties>* records = list->GetListDBProperties();
  const msint n = records ? records->Count() : 0;
  commbuffer->WriteInt16(msint16(n));
  for (msint i = 0; i < n; ++i) {
    tDBProperties* p = records->Get(i);
    // A null entry still writes its pair, as 0 and 0; skipping it would leave the client reading
    // fewer pairs than announced.
    commbuffer->WriteInt16(msint16(p ? p->ThreadID() : 0));
    commbuffer->WriteInt16(msint16(p ? p->IOCountPerSecond() : 0));
  }
}

void tDBServer::ROP_CHECKUP() {
  commbuffer->Reset();
  tString report;
  // The last error is added only when the check-up fails. Without a connection the report is empty
  // and its length 0.
  if (pDbConnection && !pDbConnection->InitialCheckUp(report)) {
    tString last;
    pDbConnection->LastErrorInfo(last);
    report += last;
  }
  // Limits the length to the largest 16-bit value; 40000 would otherwise wrap to -25536.
  commbuffer->WriteInt16(msint16(report.Len() > 32767 ? 32767 : report.Len()));
  commbuffer->WriteString(report);
}

void tDBServer::ROP_GETDRIVERS() {
  commbuffer->Reset();
  tString list;
  if (pDbConnection) pDbConnection->GetDrivers(list);
  commbuffer->WriteString(list);
}

void tDBServer::ROP_GETOBJECT() {
  tString name;
  ReadText(name);
  if (RequestShort()) return;
  commbuffer->Reset();
  msboolean found = false;
  tString kind;
  if (pDbConnection && name.Len() > 0) {
    if (pDbConnection->isTempTableName(name)) {
      // A temporary table is looked up without its leading character and counts as found only if
      // this session holds a definition for it. Other names are asked of the database.
      tString temp(name.Str() + 1);
      if (pDbConnection->GetTempSGDBTableName(temp) && GetTempTableDef(temp.Str())) {
        found = true;
        kind = "TEMPORARY TABLE";
      }
    } else {
      found = pDbConnection->GetObject(name.Str(), kind);
    }
  }
  commbuffer->WriteByte(found ? 1 : 0);
  commbuffer->WriteString(found ? kind : tString());
}

void tDBServer::ROP_SECLEVEL() {
  commbuffer->Reset();
  commbuffer->WriteInt(theZIXGlobals->GetSecurityLevel());
  commbuffer->WriteByte(theZIXGlobals->isPasswordStrongCypher() ? 1 : 0);
}

void tDBServer::ROP_SETAUTHDATA() {
  tString user, password;
  ReadText(user);
  ReadText(password);
  if (RequestShort()) return;
  commbuffer->Reset();
  // User names are compared without regard to case, so both sides are put in upper case. Passwords
  // are only trimmed, and their case counts.
  user.Trim();
  user.Upper();
  password.Trim();
  tString cfgUser = ReadDB(kGeneralUser);
  tString cfgPassword = ReadDB(kGeneralPassword);
  cfgUser.Trim();
  cfgUser.Upper();
  cfgPassword.Trim();
  // Both compared whatever the other gave, each in time independent of
  // where it differs; a refusal waits, so passwords cannot be tried at the
  // network's speed (only this session waits).
  const bool sameUser = SameSecret(user.Str(), cfgUser.Str());
  const bool samePassword = SameSecret(password.Str(), cfgPassword.Str());
  // The length test matters when no user is configured: an empty name from the client would
  // otherwise equal the empty setting.
  const msboolean ok = cfgUser.Len() > 0 && sameUser && samePassword;
  if (!ok) std::this_thread::sleep_for(std::chrono::seconds(1));
  commbuffer->WriteRet(ok ? 0 : NO_AUTORIZATION);
}

void tDBServer::ROP_GETSID() {
  commbuffer->Reset();
  commbuffer->WriteInt(msint(DBSrvThreadID()));
}

void tDBServer::ROP_GETDBSID() {
  commbuffer->Reset();
  tString ids;
  if (pDbProperties) pDbProperties->DBThreadId(ids);
  commbuffer->WriteString(ids);
}
