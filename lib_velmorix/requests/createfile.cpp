// Request 5: a table made from the client's field list, with the control
// columns of the record emulation, for ordinary, temporary and shared
// temporary tables.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/errorlog.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/core/namedlock.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/field.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/requests/requestsettings.h"
#include "lib_velmorix/requests/requestutil.h"
#include "lib_velmorix/session/dbserver.h"

using velmorix::tString;

namespace {

const char* const kRoutine = "tDBServer::ROP_CREATEFILE";
const char* const kDefRoutine = "tDBServer::CreateFile";

std::mutex csRandTempName;
msint iTmpSeq = 0;

// "SH__" and the hexadecimal of (seconds << 16) + the counter.
tString NewSharedTempName() {
  std::lock_guard<std::mutex> g(csRandTempName);
  if (++iTmpSeq > 0xFFFF) iTmpSeq = 0;
  const unsigned long long value =
      (static_cast<unsigned long long>(std::time(nullptr)) << 16) + unsigned(iTmpSeq);
  char text[40];
  std::snprintf(text, sizeof text, "%s%llX", "SH__", value);
  return tString(text);
}

struct tFieldEntry {
  tString name;
  char type;
  msint16 len, prc, dec;
};

// The letters the table model stores after the create mappings.
bool StorableType(char t) {
  return t == 'C' || t == 'D' || t == 'J' || t == 'L' || t == 'M' || t == 'N' || t == 'R';
}

bool IsControlName(const char* n) {
  return !std::strcmp(n, "R_E_C_N_O_") || !std::strcmp(n, "R_E_C_D_E_L_") ||
         !std::strcmp(n, "D_E_L_E_T_") || !std::strcmp(n, "R_E_C_I_N_P_");
}

}  // namespace

void tDBServer::ROP_CREATEFILE() {
  tAutoDDLTrace ddlTrace(this);
  tDBConnection* db = pDbConnection;
  auto refuse = [&](const char* routine, const char* text) {
    db->PushZixError(COMMAND_FAILED, routine, text, nullptr, true);
    commbuffer->Reset();
    commbuffer->WriteRet(COMMAND_FAILED);
  };
  if (!db->bAcceptIsam) {
    refuse(kRoutine, msTr("CreateFile not supported when ISAM support is DISABLED.\n"));
    return;
  }
  if (db->bReadOnlyConn) {
    refuse(kRoutine, msTr("CreateFile not supported on READONLY Connection.\n"));
    return;
  }
  tString name;
  msint16 count = 0;
  ReadText(name);
  commbuffer->ReadInt16(count);
  std::vector<tFieldEntry> entries;
  for (msint16 i = 0; i < count && !commbuffer->ReadFailed(); ++i) {
    tFieldEntry e;
    msbyte type = 0;
    ReadText(e.name);
    commbuffer->ReadByte(type);
    commbuffer->ReadInt16(e.len);
    commbuffer->ReadInt16(e.prc);
    commbuffer->ReadInt16(e.dec);
    e.type = char(type);
    entries.push_back(e);
  }
  if (RequestShort()) return;
  commbuffer->Reset();

  bool temp = false;
  const bool shared = name == "%SHTMP%";
  if (shared) {
    name = NewSharedTempName();
    sSharedTempName = name;
  } else if (db->isTempTableName(name)) {
    temp = true;
    name = name.Copy(1);
    if (!db->GetTempSGDBTableName(name)) {
      refuse(kRoutine, msTr("[ERROR] Native Temporary file not supported.\n"));
      return;
    }
  }
  // Every name goes into the CREATE statement: all are checked before
  // anything is made.
  if (!IsSqlIdentifier(name.Str()) || std::strchr(name.Str(), '.')) {
    tString t;
    t.sprintf(msTr("[ERROR] Invalid table name [%s].\n"), name.Str());
    refuse(kRoutine, t.Str());
    return;
  }
  for (auto& e : entries) {
    if (e.type == 'B' || e.type == 'F' || e.type == 'P') e.type = 'N';
    if (e.type == 'A') e.type = 'C';
    tString t;
    if (!requests::IsColumnName(e.name.Str())) {
      t.sprintf(msTr("[ERROR] Table %s : Invalid field name [%s].\n"), name.Str(), e.name.Str());
    } else if (!StorableType(e.type)) {
      t.sprintf(msTr("[ERROR] Table %s : Field %s has an unsupported type [%c].\n"), name.Str(),
                e.name.Str(), std::isprint(static_cast<unsigned char>(e.type)) ? e.type : '?');
    }
    if (t.Len()) {
      refuse(kRoutine, t.Str());
      return;
    }
  }
  if (!pDbConnection->Dialect().createInTransaction && !temp && !CheckTransaction(kRoutine, name.Str())) {
    commbuffer->WriteRet(COMMAND_FAILED);
    return;
  }

  auto* def = new tTableDefinition(name.Str(), sDbEnvironment.Str());
  struct tDefEnd {
    tTableDefinition*& d;
    ~tDefEnd() {
      if (d && !d->isShared()) delete d;
    }
  } defEnd{def};
  const bool unified = db->DBUnifiedMode() == eDBUnifiedEnabled;
  bool clob = false;
  for (auto& e : entries) {
    msint size = e.len;
    const char* fname = e.name.Str();
    if (e.type == 'N') {
      size = e.prc;
      if (e.prc > 18) {
        tString t;
        t << "Numeric Field Size TOO BIG on " << " Table " << name << " Field " << fname
          << " Size " << tString(std::to_string(e.prc).c_str());
        db->ShowWarning(kDefRoutine, t.Str());
      }
    } else if (e.type == 'M') {
      // 11 marks a memo kept as a large character object.
      size = db->isMemoAsClob() ? 11 : 10;
      if (size == 11) clob = true;
    } else if (db->isUUIDField(fname) || db->isUUIDField_NC(fname)) {
      size = db->Dialect().uuidTextLen;
    } else if (db->isNewUUIDFieldPK(fname) || db->isNewUUIDFieldFK(fname)) {
      size = 16;
    }
    if (e.type == 'D' && (unified || db->isUseNativeDate())) e.type = 'J';
    tField* f = def->AddField(fname, e.type, size, e.dec, true, true);
    if (e.type == 'M' || e.type == 'J') {
      f->SetAcceptNull(true);
    } else if (db->isUUIDField(fname)) {
      f->SetUUIDType(true);
      f->SetAcceptNull(true);
      f->SetCDefault(true);
    } else if (db->isUUIDField_NC(fname)) {
      f->SetUUIDType(true);
      f->SetAcceptNull(true);
    } else if (db->isNewUUIDFieldPK(fname)) {
      f->SetNewUUIDType(true);
      f->SetAcceptNull(false);
      f->SetCDefault(true);
    } else if (db->isNewUUIDFieldFK(fname)) {
      f->SetNewUUIDType(true);
      f->SetAcceptNull(false);
    } else {
      f->SetAcceptNull(db->bFieldsAcceptNull && !IsControlName(fname));
    }
    if (e.type == 'C' && std::strcmp(fname, "D_E_L_E_T_") != 0) f->SetRTrim(db->bUseRTrim);
  }
  if (clob && !db->isClobSupported()) {
    refuse("tDBServer::CreateFile", msTr("Clob Fields not supported.\n"));
    return;
  }
  if (!unified) def->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  def->AddField("R_E_C_N_O_", 'R', 4, 0, false, true);
  if (db->isUseLargeRecno()) def->SetLargeRecno(true);
  def->AddField(unified ? "R_E_C_I_N_P_" : "R_E_C_D_E_L_", 'R', 4, 0, false, true);
  if (db->bUseRowStamp && !temp && !shared) def->AddField("S_T_A_M_P_", 'J', 8, 0, false, true);
  if (db->bUseRowInsDt && !temp && !shared) def->AddField("I_N_S_D_T_", 'J', 8, 0, false, true);
  // No field and no deletion mark: a record of no bytes, which no cursor
  // could read or write (its open is refused too).
  if (def->RecLen() <= 0) {
    tString t;
    t.sprintf(msTr("Table [%s] DOES NOT HAVE ANY SUPPORTED COLUMN.\n"), name.Str());
    refuse(kRoutine, t.Str());
    return;
  }

  if (temp) {
    if (GetTempTableDef(name.Str())) {
      tString t;
      t.sprintf(msTr("[ERROR] Temporary Table definition [%s] already exists.\n"), name.Str());
      refuse(kDefRoutine, t.Str());
      return;
    }
    def->SetTempTable(true);
    def->SetAutoRecno(true);
    db->AutoCommitEnd();
    db->ClearError();
    tString sql;
    db->GetCreateTable(def, sql);
    msint16 rc = CreateTempDBConn();
    if (rc == 0) {
      tDBConnection* tmp = GetTmpDBConn();
      tAutoStatement stmt(tmp->GetNewStatement());
      if (sql.Len() == 0 || !stmt->Execute(sql.Str(), kRoutine, true, true)) {
        rc = COMMAND_FAILED;
      } else {
        if (IsTraceTempTables()) {
          tString t;
          t.sprintf(msTr("Create Temporary Table [%s]\n"), name.Str());
          db->ShowInfo(kRoutine, t.Str());
        }
        rc = tmp->AfterCreateTable(def);
      }
    }
    if (rc == 0) {
      AddTempTableDef(def);
      def = nullptr;
    }
    commbuffer->WriteRet(rc);
    db->AutoCommitStart();
    return;
  }

  tDBConnection* conn = db;
  if (shared) {
    const msint16 rc = CreateTempDBConn();
    if (rc != 0) {
      commbuffer->WriteRet(rc);
      return;
    }
    conn = GetTmpDBConn();
  }
  tAutoStatement stmt(conn->GetNewStatement());
  requests::tTableNameLock tableLock(sDbEnvironment.Str(), name.Str());

  tRecordLockEngine* engine = GetRecordLockEngine();
  if (tTableDefinition* cached = db->GetCacheTableDef(name.Str(), sDbEnvironment.Str(), false)) {
    if (engine && !engine->SetOpen(DBSrvThreadID(), cached->Hash(), cached->FullName(), true, 0)) {
      tString t;
      t.sprintf(msTr("[ERROR] Table %s STILL IN USE.\n"), name.Str());
      refuse(kRoutine, t.Str());
      return;
    }
    if (engine) engine->SetClose(DBSrvThreadID(), cached->Hash(), cached->FullName(), 0);
    db->DelCacheTableDef(name.Str(), sDbEnvironment.Str());
  }
  if (unified || db->isUseAutoRecno() || shared) def->SetAutoRecno(true);
  if (!shared) {
    if (db->bUseRowStamp) def->SetUseRowStamp(true);
    if (db->bUseRowInsDt) def->SetUseRowInsDt(true);
  } else {
    def->SetKeepAlive(iKeepAliveTimeout);
  }
  conn->AutoCommitEnd();
  conn->ClearError();
  // Every way out from here resumes the main connection's bracket first.
  auto answer = [&](msint16 code) {
    db->AutoCommitStart();
    commbuffer->WriteRet(code);
  };
  tString sql;
  conn->GetCreateTable(def, sql);
  if (sql.Len() == 0 || !stmt->Execute(sql.Str(), kRoutine, true, true)) {
    answer(COMMAND_FAILED);
    return;
  }
  if (shared && IsTraceTempTables()) {
    tString t;
    t.sprintf(msTr("Create Shared Temporary Table [%s]\n"), name.Str());
    db->ShowInfo(kRoutine, t.Str());
  }
  if (conn->AfterCreateTable(def) != 0) {
    answer(COMMAND_FAILED);
    return;
  }
  if (def->RecnoPos() >= 0) def->GetField(def->RecnoPos())->SetType('N');
  if (!shared) {
    auto fieldsFailed = [&](const char* format) {
      tString t;
      t.sprintf(format, name.Str());
      db->PushZixError(COMMAND_FAILED, kRoutine, t.Str(), nullptr, true);
      answer(COMMAND_FAILED);
    };
    if (!db->Unregister(name.Str(), false)) {
      fieldsFailed(msTr("[ERROR] Table %s : Unable to Unregister Fields.\n"));
      return;
    }
    if (!db->RegisterFields(*def)) {
      fieldsFailed(msTr("[ERROR] Table %s : Unable to Register Fields.\n"));
      return;
    }
    // The definition was made here from fields alone: an index already in it
    // is a fault of the driver's create steps, and the table is not cached so.
    if (def->IndexCount() > 0) {
      LogError(msTr("*** Unexpected Index Definition ***\n"), false, eSysMsgError, true);
      fieldsFailed(msTr("[ERROR] Table %s : *** Unexpected Index Definition ***\n"));
      return;
    }
    db->DescribeIndexes(def);
    db->PrepareTraceIndex(def);
    db->LoadVirtualIndex(def);
    tString section("AUDIT/");
    section << sDbEnvironment;
    def->SetAudit(Read(kAuditAllOnCreate) ||
                  ReadBool(section.Str(), name.Str(), false));
  }
  db->AddCacheTableDef(def, sDbEnvironment.Str());
  if (engine) engine->SetRecCount(def->Hash(), def->FullName(), 0);
  answer(0);
}
