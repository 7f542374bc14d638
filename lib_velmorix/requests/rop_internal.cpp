// Internal functions: request 42, one sub-code byte and an optional argument
// text; the answer is always one text. Settings changed here last as long
// as the connection.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "lib_base/console.h"
#include "lib_base/hostinfo.h"
#include "lib_base/msformat.h"
#include "lib_base/translate.h"
#include "lib_base/zixassert.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/core/auditclient.h"
#include "lib_velmorix/core/syslimits.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/session/auditfields.h"
#include "lib_velmorix/session/dbproperties.h"
#include "lib_velmorix/session/dbserver.h"
#include "lib_velmorix/requests/requestsettings.h"
#include "lib_velmorix/session/sessionsettings.h"

using velmorix::tString;

namespace {

// Limit for a session comment, applied before the comment is stored, logged or audited.
constexpr msint kMaxComment = 128;

const char* OnOff(msboolean b) { return b ? "ON" : "OFF"; }

// The sizes are fixed figures, not measured with sizeof, so they have to be edited by hand if a
// type changes. Labels are padded to 13 characters to line up the numbers.
void StructureSizes(tString& text) {
  static const struct {
    const char* label;
    int size;
  } kSizes[] = {{"char", 1},   {"short", 2},   {"int", 4},       {"float", 4},     {"double", 8},
                {"long int", 8}, {"long double", 16}, {"mschar", 1}, {"msint16", 2}, {"msint", 4},
                {"msfloat", 4}, {"msdouble", 8}, {"mshandleF", 4}, {"mshandleT", 4}};
  text += msTr("--------- Structure Sizes ---------\n");
  for (const auto& s : kSizes) {
    tString line;
    line.sprintf("%-13s%d\n", s.label, s.size);
    text += line;
  }
  text += "-----------------------------------\n";
}

// Splits at every "|"; the last part keeps the rest.
int SplitBar(const char* text, tString* parts, int max) {
  int n = 0;
  const char* p = text;
  while (n < max) {
    const char* bar = n < max - 1 ? strchr(p, '|') : nullptr;
    // Cleared because Concat appends, and the caller's strings may hold earlier text.
    parts[n] = "";
    if (!bar) {
      parts[n++] = p;
      break;
    }
    parts[n++].Concat(p, msint(bar - p));
    p = bar + 1;
  }
  return n;
}

}  // namespace

void tDBServer::AuditFieldFailure(msint16 rc) { AuditFailure(rc, "tDBServer:ROP_INTERNALF", true); }

// Takes one comment to up to three places: the session's properties, the action log and the audit
// trail. Each has its own switch or object to test, so a missing one does not stop the others. A
// failed audit write is reported through AuditFieldFailure, but the comment stays set.
void tDBServer::InternalComment(const char* arg) {
  tString comment(arg);
  // Cut before the first use, so that properties, log and audit all receive the same text.
  if (comment.Len() > kMaxComment) comment._SetLen(kMaxComment);
  if (pDbProperties) pDbProperties->SetComment(comment.Str());
  bResyncOwnerInfo = true;
  if (log_action && pDbConnection) {
    tString user;
    if (pDbProperties) pDbProperties->User(user);
    user.Trim();
    pDbConnection->LogAction(user.Str(), comment.Str());
  }
  if (audit_log && audit_level > 1 && audit_threadcomment && AuditClientConn) {
    tString text;
    text << "[" << sDbDatabase << "/" << sDbEnvironment << "] " << comment;
    const tString user(audit_user);
    const msint16 rc =
        AuditClientConn->WriteAudit("O", "", 0, "", "", GetAuditUserId(), user.Str(), text.Str());
    if (rc != 0) AuditFieldFailure(rc);
  }
}

// Keeps a list of the custom fields that the audit client has accepted, so that they can be
// cleared later. "NAME=value" sets one field, and a call without text clears them all. Answers
// have the form of a four-digit code, a bar and a message, with 0000 for success.
void tDBServer::InternalAuditField(const char* arg, tString& answer) {
  if (!AuditClientConn || !audit_log) {
    answer = "0001|Audit Trail not enabled.";
    return;
  }
  // Made on the first use and kept for the session, because later calls have to find the fields
  // set by earlier ones.
  if (!auditcustomfieldlist) auditcustomfieldlist = new tAuditCustomFieldList;
  auto& fields = auditcustomfieldlist->fields;
  if (arg && *arg) {
    const char* eq = strchr(arg, '=');
    if (!eq) {
      answer = "0002|Invalid custom field format.";
      return;
    }
    tString name;
    // The name is what stands before the first "=", and the value keeps any later ones:
    // "COLOR=A=B" sets COLOR to "A=B".
    name.Concat(arg, msint(eq - arg) > 0 ? msint(eq - arg) : 0);
    if (eq == arg) name = "";
    name.Upper();
    const std::string value(eq + 1);
    // The audit client is told before the list changes, so a refused field leaves the list as it
    // was.
    const msint16 rc = AuditClientConn->WriteAuditCustom(name.Str(), value.c_str(), audit_user.Str());
    if (rc != 0) {
      answer.sprintf("0003|Audit Custom Field Error %d", int(rc));
      AuditFieldFailure(rc);
      return;
    }
    auto it = fields.find(name.Str());
    // An empty value removes a known field: "COLOR=" erases COLOR if it was set. For an unknown
    // name it stores an empty entry.
    if (it != fields.end() && value.empty())
      fields.erase(it);
    else
      fields[name.Str()] = value;
    answer = "0000|Ok.";
    return;
  }
  // Clearing sends an empty value for every remembered field. An error is reported but does not
  // stop the loop, and the list is emptied in any case.
  for (const auto& f : fields) {
    const msint16 rc = AuditClientConn->WriteAuditCustom(f.first.c_str(), "", audit_user.Str());
    if (rc != 0) AuditFieldFailure(rc);
  }
  fields.clear();
  answer = "0000|FieldList Cleared.";
}

// Handles the words GET_x, SET_x_ON and SET_x_OFF from one table of flags. GET answers ON or OFF,
// and a successful SET repeats the word. A word that matches nothing leaves the answer empty.
void tDBServer::InternalSwitch(const tString& word, tString& answer) {
  tDBConnection* c = pDbConnection;
  if (!c) return;
  struct tFlag {
    const char* name;
    msboolean* flag;
    msboolean (tDBConnection::*capable)();
    const char* refusal;
  };
  // Built on each call because the entries point at members of this session and its present
  // connection. A null capability means the flag can be switched on without asking the connection.
  const tFlag flags[] = {
      {"QUERYBINDLOBFIELDS", &bBindLobFields, nullptr, nullptr},
      {"USELARGERECNO", &c->bUseLargeRecno, nullptr, nullptr},
      {"USELOCKINDB", &c->bUseLockInDB, &tDBConnection::CanLockInDb, "USELOCKINDB NOT SUPPORTED"},
      {"USEROWSTAMP", &c->bUseRowStamp, &tDBConnection::isRowStampSupported, "ROWSTAMP NOT SUPPORTED"},
      {"AUTOSTAMP", &c->bAutoStamp, &tDBConnection::isRowStampSupported, "AUTOSTAMP NOT SUPPORTED"},
      {"INSAUTORECNO", &bAllowInsertAutorecno, nullptr, nullptr},
  };
  // Answered ahead of the table, as this value belongs to the global object and cannot be set
  // here.
  if (word == "GET_TESTLARGERECNO") {
    answer = OnOff(theZIXGlobals->IsTestLargeRecno());
    return;
  }
  for (const auto& f : flags) {
    const tString get = tString("GET_") + f.name;
    const tString on = tString("SET_") + f.name + "_ON";
    const tString off = tString("SET_") + f.name + "_OFF";
    // INSAUTORECNO can be set but not read, so GET_INSAUTORECNO gets an empty answer.
    // QUERYBINDLOBFIELDS also reads ON when bMemoInQuery is set, which agrees with the
    // GETMEMOINQUERY option.
    if (word == get && strcmp(f.name, "INSAUTORECNO") != 0) {
      answer = OnOff(*f.flag || (f.flag == &bBindLobFields && bMemoInQuery));
    } else if (word == on) {
      // The capability is asked only when switching on; switching off is accepted on any
      // connection.
      if (f.capable && !(c->*f.capable)()) {
        answer = f.refusal;
        return;
      }
      *f.flag = true;
      answer = word;
    } else if (word == off) {
      *f.flag = false;
      answer = word;
    } else {
      continue;
    }
    return;
  }
}

void tDBServer::InternalCacheMode(const tString& arg, tString& answer) {
  const char* a = arg.Str();
  // 18 is the length of either word, so only the start is compared and the comma-separated values
  // may follow.
  if (strncmp(a, "SET_SKORV_LOCATION", 18) == 0 || strncmp(a, "SET_CACHE_LOCATION", 18) == 0) {
    const char* first = strchr(a, ',');
    const char* second = first ? strchr(first + 1, ',') : nullptr;
    // The location is the value after the second comma: "SET_CACHE_LOCATION,A,3" sets 3. With
    // fewer commas the location stays unchanged; either way the answer is empty.
    if (second) iCacheLocation = atoi(second + 1);
    return;
  }
  if (arg == "CACHE_ON" || arg == "CACHE_OFF") {
    bDBClientCache = arg == "CACHE_ON";
    answer = "OK";
    return;
  }
  if (arg == "GET_ZIX_MODE") {
    answer = itostrz(int(theZIXGlobals->GetZixMode()));
    return;
  }
  // The words below are answered on a slave only; in any other mode the answer stays empty.
  if (theZIXGlobals->GetZixMode() != eZixSlave) return;
  tString server;
  int port = 0;
  msboolean ok = false;
  if (arg == "GET_MASTER") ok = theZIXGlobals->GetMasterConfig(server, port);
  else if (arg == "GET_MIRROR") ok = theZIXGlobals->GetMirrorConfig(server, port);
  else if (arg == "GET_ACTIVE_MASTER") {
    ok = theZIXGlobals->GetActiveMaster(server, port);
    if (!ok) msprintf("[WARN] %s", msTr("GET_MASTER Failed - There is NO ACIVE MASTER NOW.\n"));
  }
  if (ok) answer << server << "," << itostrz(port);
}

// Test words that stop or crash the server act only where the configuration
// allows them; the line is printed either way.
void tDBServer::InternalTest(const tString& word) {
  const msboolean allowed = Read(kAllowTestFunctions);
  if (word == "ZIXASSERT") {
    msprintf("%s", msTr("[INTERNAL] Zix Error Test - DoAssert Call\n"));
    if (allowed) DoAssert(__FILE__, __LINE__, "ZIX ASSERT TEST - Thread Finished", false);
  } else if (word == "ZIXSHUTDOWN") {
    msprintf("%s", msTr("[INTERNAL] Zix ShutDown Test\n"));
    // The server's own shutdown, never a signal: in the library form the
    // process is the host's, and there is no shutdown to start.
    if (allowed && !RequestShutdown())
      msprintf("%s", msTr("[INTERNAL] No server shutdown in the library form -- IGNORED.\n"));
  } else if (word == "ZIXEXIT") {
    msprintf("%s", msTr("[INTERNAL] Zix Exit Test\n"));
    // _exit ends the process at once, without running exit handlers or static destructors.
    if (allowed) _exit(1);
  } else if (word == "ZIXGENGPF") {
    msprintf("%s", msTr("[INTERNAL] Zix Error Test - Exception Access Violation\n"));
  } else if (word == "ZIXCRASH") {
    msprintf("%s", msTr("[INTERNAL] Zix HEAP CORRUPTION Test\n"));
  } else if (word == "ZIXSTACK") {
    msprintf("%s", msTr("[INTERNAL] Zix STACK OVERFLOW Test\n"));
  } else if (word == "ZIXDOUBLEDELETE") {
    msprintf("%s", msTr("[INTERNAL] Zix DOUBLE DELETE Test\n"));
  } else {
    // An unknown word returns here, so it does not get the refusal warning below.
    return;
  }
  if (!allowed)
    msprintf("[WARN] %s",
             msTr("Internal test function refused - [General] AllowTestFunctions is not set.\n"));
}

// Expects "environment|table|recno|thread", for instance "PROD|ORDERS|12|7" for record 12 held by
// thread 7. The answer is "1" when released, "0" when the setting forbids it or the engine did not
// release, and "*" when the table has no definition. With fewer than four parts the answer stays
// empty.
void tDBServer::InternalUnlock(const char* arg, tString& answer) {
  tString parts[4];
  if (SplitBar(arg, parts, 4) < 4) return;
  if (!Read(kAllowRemoteUnlock)) {
    answer = "0";
    return;
  }
  // The definition supplies the hash and full name by which the lock engine knows the table.
  // SplitBar put the environment in part 0 and the table in part 1, the reverse of the order this
  // call takes.
  tTableDefinition* def =
      pDbConnection ? pDbConnection->GetCacheTableDef(parts[1].Str(), parts[0].Str(), false) : nullptr;
  if (!def) {
    answer = "*";
    return;
  }
  const msrecno recno = RecnoOfText(parts[2].Str());
  const unsigned long thread = strtoul(parts[3].Str(), nullptr, 10);
  tRecordLockEngine* e = GetRecordLockEngine();
  if (e && e->RUnLock(mshandleT(thread), def->Hash(), def->FullName(), recno, 0)) {
    msprintf(msTr("Direct RUnlock on Table %s Env %s RECNO %.0f Thread (%ld)\n"), parts[1].Str(),
             parts[0].Str(), double(recno), long(thread));
    answer = "1";
  } else {
    answer = "0";
  }
  // The lookup handed the copy to this session, which frees it after the reply.
  if (!pDbConnection->pDefOwner) delete def;
}

// Runs one internal function and leaves its result in answer; the caller sends it. arg is null
// when the client sent no argument, and word is then empty, so cases that must tell "not sent"
// from "sent" test arg. An unknown code leaves the answer empty. The cases do not stand in numeric
// order, so look for a code before adding one.
void tDBServer::InternalCall(unsigned char code, const char* arg, tString& answer) {
  tDBConnection* c = pDbConnection;
  const tString word(arg ? arg : "");
  switch (code) {
    case 1:
      if (arg) InternalComment(arg);
      break;
    case 2:
      answer << sDbUserName << "/";
      break;
    case 6:
      answer = itostrz(int(DBSrvThreadID()));
      break;
    case 8:
      if (arg && *arg) {
        if (pDbProperties) pDbProperties->SetUser(word);
        // The session's user changes in any case; the audit user follows only when audit_erpuser
        // allows it and an audit client exists.
        if (audit_log && audit_erpuser && AuditClientConn) {
          audit_user = word;
          AuditClientConn->AuditUser(word.Str());
        }
      }
      break;
    case 10:
      PushError(COMMAND_FAILED, "tDBServer::InternalCall", msTr("[WARNING] OP_INTERNAL 10 UNAVAILABLE.\n"));
      answer = "0";
      break;
    case 12:
      // Exactly "ON" switches this on; any other text, or none, switches it off.
      using_fk = word == "ON";
      break;
    case 14:
      answer = itostrz(theZIXGlobals->ConnectedUsers());
      break;
    case 16:
      answer.sprintf("%.0f", theZIXGlobals->GetUsedMemory());
      break;
    case 17:
      // The load average is kept in hundredths already.
      answer.sprintf("%.0f", theZIXGlobals->GetLoadAverage());
      break;
    case 18:
      // memoTypeName is an optional function of the dialect, so the pointer is tested as well as
      // the connection.
      if (c && c->Dialect().memoTypeName)
        c->Dialect().memoTypeName(sDbDatabase.Str(), sDbEnvironment.Str(), answer);
      break;
    case 19:
      if (arg && c) c->SetJoinInfo(arg, answer);
      break;
    case 20:
      answer = sLastFilterEx;
      break;
    case 21:
      if (arg && c) c->GetODBCInfo(msint16(atoi(arg)), answer);
      break;
    case 22:
      if (c) c->GetDBAddr(answer);
      break;
    case 23:
      IntGetInfo(13, nullptr, answer);
      break;
    case 24:
      ZixCheckOS(answer);
      StructureSizes(answer);
      break;
    case 25:
      if (!c || !c->isClobSupported()) {
        answer = "CLOB NOT SUPPORTED";
      } else {
        // Any word but CLOB switches the mode off, including an absent one, so this function
        // cannot be used just to ask. The answer reads the state back from the connection instead
        // of repeating the request. Functions 30 and 31 work the same way.
        c->SetMemoAsClob(word == "CLOB");
        answer = c->isMemoAsClob() ? "CLOB ENABLED" : "CLOB DISABLED";
      }
      break;
    case 26:
      InternalAuditField(arg, answer);
      break;
    case 27:
      if (c && c->DBUnifiedMode() == eDBUnifiedEnabled)
        answer = "DB-UNIFIED";
      else if (c && c->DBUnifiedMode() == eDBUnifiedDisabled)
        answer = "LEGACY";
      else
        answer << "NOT IMPLEMENTED ( " << sDbDatabase << " / " << GetZIXBuild() << " ) ";
      break;
    case 28:
      if (arg && c) c->TableFlags(arg, answer);
      break;
    case 29:
      answer = "NOT CAPABLE";
      break;
    case 30:
      if (!c || !c->isAutoRecnoSupported()) {
        answer = "AUTORECNO NOT SUPPORTED";
      } else {
        c->SetUseAutoRecno(word == "AUTORECNO");
        answer = c->isUseAutoRecno() ? "AUTORECNO ENABLED" : "AUTORECNO DISABLED";
      }
      break;
    case 31:
      if (!c || !c->isNativeDateSupported()) {
        answer = "NATIVEDATE NOT SUPPORTED";
      } else {
        c->SetUseNativeDate(word == "NATIVEDATE");
        answer = c->isUseNativeDate() ? "NATIVEDATE ENABLED" : "NATIVEDATE DISABLED";
      }
      break;
    case 32:
      // Like the GETTEMPNAME option, but the answer for a temporary name carries the owner in
      // front, and a failure gives an empty text instead of an error word.
      if (word == "%SHTMP%") {
        answer = sSharedTempName;
      } else if (c && c->isTempTableName(word)) {
        tString temp(word.Str() + 1);
        if (c->GetTempSGDBTableName(temp)) answer << c->GetTempOwner() << temp;
      }
      break;
    case 33:
      if (arg && *arg && c) {
        // Only the first character is used as the prefix, and the answer repeats that character.
        c->SetTempTablePrefix(arg[0]);
        answer.Concat(arg, 1);
      }
      break;
    case 35:
      if (c) {
        // Without an argument this only reports the present state; with one, any word but
        // REALDELETE switches it off. Function 38 follows the same pattern.
        if (arg) c->bUseRealDelete = word == "REALDELETE";
        answer = c->bUseRealDelete ? "REALDELETE ENABLED" : "REALDELETE DISABLED";
      }
      break;
    case 36:
      if (!arg) {
        // Called without an argument, the function lists the operations it knows.
        answer = "GETLOCKSTATS;SETPROFILEON;SETPROFILEOFF;";
      } else if (word == "GETLOCKSTATS") {
        if (tRecordLockEngine* e = GetRecordLockEngine()) e->LockStats(answer, false);
      } else if (word == "SETPROFILEON" || word == "SETPROFILEOFF") {
        if (pDbProperties) pDbProperties->SetProfile(word == "SETPROFILEON");
        answer = word == "SETPROFILEON" ? "THREAD PROFILE ENABLED" : "THREAD PROFILE DISABLED";
      } else {
        answer << "UNKNOWN OPERATION [" << word << "]";
      }
      break;
    case 37:
      InternalConnInfo(answer);
      break;
    case 38:
      if (c) {
        if (arg) c->bFieldsAcceptNull = word == "ACCEPTNULLFIELDS";
        answer = c->bFieldsAcceptNull ? "ACCEPT NULL ENABLED" : "ACCEPT NULL DISABLED";
      }
      break;
    case 40:
      if (arg) InternalSwitch(word, answer);
      break;
    case 41:
      answer = itostrz(glbMaxStringSize);
      break;
    case 50:
      answer = "Virtual Locks Ok";
      break;
    case 51:
    case 52:
      // 51 takes a virtual lock and 52 releases one.
      InternalVirtualLock(code == 51, arg, answer);
      break;
    case 53:
      answer = sCurrentRLockOwner;
      break;
    case 54:
      // InternalVirtualLock empties this text after a successful lock, so what it holds after a
      // refused one tells the client about the refusal.
      answer = sCurrentVLockOwner;
      break;
    case 55:
      AlterStatusText(arg, answer);
      break;
    case 56:
      answer = theZIXGlobals->IsFatClient() ? "LIBRARY" : "SERVICE";
      break;
    case 13:
      if (arg) GetUniqueKey(arg, answer);
      break;
    case 60:
      // ROP_INTERNALF has already turned this away on a read-only connection, as it does 62 and
      // 69. A new function that writes has to be added to its test.
      if (arg) answer = DropOneIndex(arg) ? "1" : "0";
      break;
    case 61:
      if (arg && c) answer = c->RecnoAcceptNull(arg) ? "1" : "0";
      break;
    case 69:
      if (arg) answer = DropAllIndexes(arg) ? "1" : "0";
      break;
    case 70:
      if (arg) answer = IsIndexReverse(arg) ? "1" : "0";
      break;
    case 71:
      if (arg) ListAllIndexes(arg, answer);
      break;
    case 88:
      GetZixAvgInfo(answer);
      break;
    case 62:
      if (arg && c) {
        // The name is checked first, so that one refused by CheckSqlName does not reach
        // DropTrigger.
        if (c->CheckSqlName(arg, "tDBServer::InternalCall")) answer = c->DropTrigger(arg) ? "1" : "0";
        else answer = "0";
      }
      break;
    case 68:
      // Without a name the function only confirms that it exists; with one it tells whether that
      // index is virtual.
      if (!arg || !*arg) answer = "Virtual Index Ok";
      else answer = c && c->IsVirtualIndex(arg) ? "1" : "0";
      break;
    case 80:
      answer = GetZIXBuild();
      break;
    case 81:
    case 82:
      GetZixThreadList(answer);
      break;
    case 83:
      if (tRecordLockEngine* e = GetRecordLockEngine())
        e->InspectLocks(answer, 0, mshandleT(arg ? strtoul(arg, nullptr, 10) : 0));
      break;
    case 84:
      if (arg) InternalUnlock(arg, answer);
      break;
    case 85:
      GetZixThreadInfo(answer);
      break;
    case 86:
      if (arg) InternalTest(word);
      break;
    case 87:
      GetZixMiscInfo(answer);
      break;
    case 89:
      if (c && c->isClobSupported()) answer = "CLOB_SUPPORTED";
      break;
    case 91:
      if (arg) GetOneThreadXMLInfo(arg, answer);
      break;
    case 97:
      InternalCacheMode(word, answer);
      break;
    case 98:
      // Releases locks by owner: the engine gets the thread number but neither a table nor a lock
      // name. Record locks and virtual locks are released by separate calls. The answer stays
      // empty, so the client cannot tell a refusal from a release.
      if (arg && Read(kAllowRemoteUnlock))
        if (tRecordLockEngine* e = GetRecordLockEngine()) {
          const mshandleT owner = mshandleT(strtoul(arg, nullptr, 10));
          e->FUnLock(owner, 0, nullptr, 0);
          e->VirtualUnLock(owner, nullptr, 0, sDbEnvironment.Str());
        }
      break;
    case 99:
      if (tRecordLockEngine* e = GetRecordLockEngine()) e->InspectLocks(answer, arg ? atof(arg) : 0, 0);
      break;
    case 109:
      if (arg && pDbProperties) pDbProperties->SetPortOrigin(arg);
      break;
    default:
      break;
  }
}

// Two conditions must hold before connection details are given: the credentials setting for this
// database and environment, and a match of the client's address with the host list. If either
// fails the answer stays empty.
void tDBServer::InternalConnInfo(tString& answer) {
  if (!ReadDB(kAllowCredentials, sDbDatabase.Str(), sDbEnvironment.Str()) || !pDbConnection) return;
  const tString hosts = ReadDB(kAllowHosts, sDbDatabase.Str(), sDbEnvironment.Str());
  tString ip;
  if (pDbProperties) pDbProperties->IpOrigin(ip);
  const char* p = hosts.Str();
  msboolean match = false;
  // Walks the comma-separated patterns and stops at the first match. Blanks around a pattern are
  // trimmed and empty entries skipped, so "A, ,B" tries A and B, and an empty list matches
  // nothing.
  while (*p && !match) {
    const char* comma = strchr(p, ',');
    tString pattern;
    pattern.Concat(p, comma ? msint(comma - p) : msint(strlen(p)));
    pattern.Trim();
    match = pattern.Len() > 0 && Match(ip.Str(), pattern.Str());
    // Without a further comma p moves to the terminating zero, which ends the loop.
    p = comma ? comma + 1 : p + strlen(p);
  }
  if (!match) return;
  answer = pDbConnection->iConnectionMode == 2 ? pDbConnection->sConnectionString : pDbConnection->GetConnStrInfo();
}

// iVirtualLockCount follows the locks this session has taken, so that a release with none held is
// answered "0" without asking the engine. Taking a lock also maintains sCurrentVLockOwner, which
// function 54 reads.
void tDBServer::InternalVirtualLock(msboolean take, const char* arg, tString& answer) {
  tRecordLockEngine* e = GetRecordLockEngine();
  if (take) {
    sCurrentVLockOwner = "";
    // The owner text is prepared before the attempt, because VirtualLock takes it as an argument.
    BuildOwnerInfo(sCurrentVLockOwner);
    if (!arg) {
      sCurrentVLockOwner = "Invalid Empty Virtual Lock";
      answer = "0";
      return;
    }
    if (e && e->VirtualLock(dbserver_threadid, arg, 0, sDbEnvironment.Str(), sCurrentVLockOwner)) {
      ++iVirtualLockCount;
      sCurrentVLockOwner = "";
      answer = "1";
    } else {
      answer = "0";
    }
    return;
  }
  if (iVirtualLockCount < 1 || !e) {
    answer = "0";
    return;
  }
  const msboolean released = e->VirtualUnLock(dbserver_threadid, arg, 0, sDbEnvironment.Str());
  answer = released ? "1" : "0";
  // One named release lowers the count by one. A blank name stands for no particular lock, so the
  // count is then set to 0: with three held, a successful blank release goes from 3 to 2 and then
  // to 0.
  if (released) --iVirtualLockCount;
  tString name(arg ? arg : "");
  name.Trim();
  if (name.Len() == 0) iVirtualLockCount = 0;
}

// Reads the code and argument, runs InternalCall and sends its text. A malformed request still
// gets an empty text, so the client has one string to read in each case.
void tDBServer::ROP_INTERNALF() {
  msbyte code = 0;
  msint16 length = 0;
  commbuffer->ReadByte(code);
  commbuffer->ReadInt16(length);
  // Tested before the length is used, since a failed read gives no length to trust.
  if (commbuffer->ReadFailed()) {
    commbuffer->Reset();
    commbuffer->WriteString("");
    return;
  }
  tString arg;
  if (!ReadArgument(length, arg)) return;
  const msboolean hasArg = length > 0;
  tString answer;
  // Writing functions are refused on a read-only connection (61 only reads).
  const msboolean writes = code == 60 || code == 62 || code == 69;
  if (!(writes && pDbConnection && pDbConnection->bReadOnlyConn))
    InternalCall(code, hasArg ? arg.Str() : nullptr, answer);
  else
    answer = "0";
  // arg and answer are strings of their own, so resetting the buffer does not disturb them and the
  // trace below can still use both.
  commbuffer->Reset();
  commbuffer->WriteString(answer);
  if (IsTraced()) {
    tString t;
    t.sprintf("-- Internal OP_%d", int(code));
    sTraceMsg += t;
    if (hasArg) {
      sTraceMsg += " [";
      sTraceMsg += arg;
      sTraceMsg += "]";
    }
    // An empty answer is left out of the trace, so a line without "Return" means the function gave
    // no text.
    if (answer.Len() > 0) {
      sTraceMsg += msTr(" Return [");
      sTraceMsg += answer;
      sTraceMsg += "]";
    }
  }
}
