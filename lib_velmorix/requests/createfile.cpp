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

bool IsControlName(const char* n) {
  return !std::strcmp(n, "R_E_C_N_O_") || !std::strcmp(n, "R_E_C_D_E_L_") ||
         !std::strcmp(n, "D_E_L_E_T_") || !std::strcmp(n, "R_E_C_I_N_P_");
}

// The steps of one create request, over what they share: the session, its
// main connection, the reply and the table as the request names it. A step
// that answers false has written the whole reply.
class tCreateSteps {
 public:
  tCreateSteps(tDBServer& session, tDBConnection* main, tCommBuffer* reply, const char* environment,
               msint keepAliveSeconds)
      : srv(session), db(main), buffer(reply), env(environment), keepAlive(keepAliveSeconds) {}

  tString name;
  std::vector<tFieldEntry> entries;
  bool temp = false;    // a native temporary table of this session
  bool shared = false;  // a shared temporary table, under a name made here

  // Without ISAM support, or on a read-only connection, no table is made.
  bool Admitted() {
    if (!db->bAcceptIsam)
      return Refuse(kRoutine, msTr("CreateFile not supported when ISAM support is DISABLED.\n"));
    if (db->bReadOnlyConn)
      return Refuse(kRoutine, msTr("CreateFile not supported on READONLY Connection.\n"));
    return true;
  }

  // The table's name and the client's field list.
  void ReadRequest() {
    msint16 count = 0;
    ReadRequestText(*buffer, name);
    buffer->ReadInt16(count);
    for (msint16 i = 0; i < count && !buffer->ReadFailed(); ++i) {
      tFieldEntry e;
      msbyte type = 0;
      ReadRequestText(*buffer, e.name);
      buffer->ReadByte(type);
      buffer->ReadInt16(e.len);
      buffer->ReadInt16(e.prc);
      buffer->ReadInt16(e.dec);
      e.type = char(type);
      entries.push_back(e);
    }
  }

  // "%SHTMP%" gets a new shared name, a temporary name the database's name
  // for it; false when the database has no native temporary tables.
  bool ResolveName() {
    shared = name == "%SHTMP%";
    if (shared) {
      name = NewSharedTempName();
    } else if (db->isTempTableName(name)) {
      temp = true;
      name = name.Copy(1);
      if (!db->GetTempSGDBTableName(name))
        return Refuse(kRoutine, msTr("[ERROR] Native Temporary file not supported.\n"));
    }
    return true;
  }

  // Every name goes into the CREATE statement: all are checked, and the
  // client's type letters mapped to stored ones, before anything is made.
  bool CheckNames() {
    if (!IsSqlIdentifier(name.Str()) || std::strchr(name.Str(), '.')) {
      tString t;
      t.sprintf(msTr("[ERROR] Invalid table name [%s].\n"), name.Str());
      return Refuse(kRoutine, t.Str());
    }
    for (auto& e : entries) {
      if (e.type == 'B' || e.type == 'F' || e.type == 'P') e.type = 'N';
      if (e.type == 'A') e.type = 'C';
      const tString t = requests::ColumnRefusal(name.Str(), e.name.Str(), e.type, true);
      if (t.Len()) return Refuse(kRoutine, t.Str());
    }
    return true;
  }

  // The client's fields in the table model, under the connection's rules
  // for numbers, memos, dates, UUIDs, nulls and trimming; false for a memo
  // kept as a large object where the database has none.
  bool AddClientFields(tTableDefinition& def) {
    const bool unified = db->DBUnifiedMode() == eDBUnifiedEnabled;
    bool clob = false;
    for (tFieldEntry e : entries) {
      const msint size = StoredSize(e, clob);
      if (e.type == 'D' && (unified || db->isUseNativeDate())) e.type = 'J';
      tField* f = def.AddField(e.name.Str(), e.type, size, e.dec, true, true);
      SetFieldRules(e, *f);
    }
    if (clob && !db->isClobSupported())
      return Refuse("tDBServer::CreateFile", msTr("Clob Fields not supported.\n"));
    return true;
  }

  // The control columns of the record emulation. No field and no deletion
  // mark is a record of no bytes, which no cursor could read or write (its
  // open is refused too).
  bool AddControlColumns(tTableDefinition& def) {
    const bool unified = db->DBUnifiedMode() == eDBUnifiedEnabled;
    const bool ordinary = !temp && !shared;
    if (!unified) def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    def.AddField("R_E_C_N_O_", 'R', 4, 0, false, true);
    if (db->isUseLargeRecno()) def.SetLargeRecno(true);
    def.AddField(unified ? "R_E_C_I_N_P_" : "R_E_C_D_E_L_", 'R', 4, 0, false, true);
    if (db->bUseRowStamp && ordinary) def.AddField("S_T_A_M_P_", 'J', 8, 0, false, true);
    if (db->bUseRowInsDt && ordinary) def.AddField("I_N_S_D_T_", 'J', 8, 0, false, true);
    if (def.RecLen() <= 0) {
      tString t;
      t.sprintf(msTr("Table [%s] DOES NOT HAVE ANY SUPPORTED COLUMN.\n"), name.Str());
      return Refuse(kRoutine, t.Str());
    }
    return true;
  }

  // A native temporary table, made on the session's temporary connection;
  // its definition joins the session's once made. Writes the answer.
  void CreateTemporary(tTableDefinition*& def) {
    if (srv.GetTempTableDef(name.Str())) {
      tString t;
      t.sprintf(msTr("[ERROR] Temporary Table definition [%s] already exists.\n"), name.Str());
      Refuse(kDefRoutine, t.Str());
      return;
    }
    def->SetTempTable(true);
    def->SetAutoRecno(true);
    db->AutoCommitEnd();
    db->ClearError();
    tString sql;
    db->GetCreateTable(def, sql);
    msint16 rc = srv.CreateTempDBConn();
    if (rc == 0) {
      tDBConnection* tmp = srv.GetTmpDBConn();
      tAutoStatement stmt(tmp->GetNewStatement());
      if (sql.Len() == 0) {
        rc = NoCreateText(*db);
      } else if (!stmt->Execute(sql.Str(), kRoutine, true, true)) {
        rc = COMMAND_FAILED;
      } else {
        if (srv.IsTraceTempTables()) Trace(msTr("Create Temporary Table [%s]\n"));
        rc = tmp->AfterCreateTable(def);
      }
    }
    if (rc == 0) {
      srv.AddTempTableDef(def);
      def = nullptr;
    }
    buffer->WriteRet(rc);
    db->AutoCommitStart();
  }

  // An ordinary table on the main connection, a shared temporary one on
  // the temporary connection, under the process's lock of the table name;
  // the definition goes to the cache once made. Writes the answer.
  void CreateShareable(tTableDefinition& def) {
    tDBConnection* conn = db;
    if (shared) {
      const msint16 rc = srv.CreateTempDBConn();
      if (rc != 0) {
        buffer->WriteRet(rc);
        return;
      }
      conn = srv.GetTmpDBConn();
    }
    tAutoStatement stmt(conn->GetNewStatement());
    requests::tTableNameLock tableLock(env, name.Str());
    tRecordLockEngine* engine = srv.GetRecordLockEngine();
    if (!ForgetCachedDefinition(engine)) return;
    SetTableSwitches(def);
    conn->AutoCommitEnd();
    conn->ClearError();
    const msint16 rc = MakeTable(*conn, stmt.get(), engine, def);
    // Every way out resumes the main connection's bracket first.
    db->AutoCommitStart();
    buffer->WriteRet(rc);
  }

 private:
  // The size the table model keeps: the precision of a number (warned
  // past 18 digits), a memo's mark, the text length of a UUID.
  msint StoredSize(const tFieldEntry& e, bool& clob) {
    const char* fname = e.name.Str();
    if (e.type == 'N') {
      if (e.prc > 18) {
        tString t;
        t << "Numeric Field Size TOO BIG on " << " Table " << name << " Field " << fname
          << " Size " << tString(std::to_string(e.prc).c_str());
        db->ShowWarning(kDefRoutine, t.Str());
      }
      return e.prc;
    }
    if (e.type == 'M') {
      // 11 marks a memo kept as a large character object.
      const msint size = db->isMemoAsClob() ? 11 : 10;
      if (size == 11) clob = true;
      return size;
    }
    if (db->isUUIDField(fname) || db->isUUIDField_NC(fname)) return db->Dialect().uuidTextLen;
    if (db->isNewUUIDFieldPK(fname) || db->isNewUUIDFieldFK(fname)) return 16;
    return e.len;
  }

  // Nulls, UUID kinds, defaults and trimming of one client field.
  void SetFieldRules(const tFieldEntry& e, tField& f) {
    const char* fname = e.name.Str();
    if (e.type == 'M' || e.type == 'J') {
      f.SetAcceptNull(true);
    } else if (db->isUUIDField(fname)) {
      f.SetUUIDType(true);
      f.SetAcceptNull(true);
      f.SetCDefault(true);
    } else if (db->isUUIDField_NC(fname)) {
      f.SetUUIDType(true);
      f.SetAcceptNull(true);
    } else if (db->isNewUUIDFieldPK(fname)) {
      f.SetNewUUIDType(true);
      f.SetAcceptNull(false);
      f.SetCDefault(true);
    } else if (db->isNewUUIDFieldFK(fname)) {
      f.SetNewUUIDType(true);
      f.SetAcceptNull(false);
    } else {
      f.SetAcceptNull(db->bFieldsAcceptNull && !IsControlName(fname));
    }
    if (e.type == 'C' && std::strcmp(fname, "D_E_L_E_T_") != 0) f.SetRTrim(db->bUseRTrim);
  }

  bool Refuse(const char* routine, const char* text) {
    db->PushZixError(COMMAND_FAILED, routine, text, nullptr, true);
    buffer->Reset();
    buffer->WriteRet(COMMAND_FAILED);
    return false;
  }

  // No CREATE text: a name the statement cannot hold (already pushed), or a
  // database that makes no tables at all (the generic source), which says
  // nothing of it; the client is told why either way.
  msint16 NoCreateText(tDBConnection& conn) {
    if (conn.LastErrorText().Len() == 0) {
      tString t;
      t.sprintf(msTr("[ERROR] Table %s : CreateFile not supported on this database.\n"), name.Str());
      db->PushZixError(COMMAND_FAILED, kRoutine, t.Str(), nullptr, true);
    }
    return COMMAND_FAILED;
  }

  void Trace(const char* format) {
    tString t;
    t.sprintf(format, name.Str());
    db->ShowInfo(kRoutine, t.Str());
  }

  // A table an old cached definition still names leaves the cache, unless
  // a cursor of any session holds it open.
  bool ForgetCachedDefinition(tRecordLockEngine* engine) {
    tTableDefinition* cached = db->GetCacheTableDef(name.Str(), env, false);
    if (!cached) return true;
    if (engine && !engine->SetOpen(srv.DBSrvThreadID(), cached->Hash(), cached->FullName(), true, 0)) {
      tString t;
      t.sprintf(msTr("[ERROR] Table %s STILL IN USE.\n"), name.Str());
      return Refuse(kRoutine, t.Str());
    }
    if (engine) engine->SetClose(srv.DBSrvThreadID(), cached->Hash(), cached->FullName(), 0);
    db->DelCacheTableDef(name.Str(), env);
    return true;
  }

  // How records are numbered and stamped; a shared table is kept alive for
  // the keep-alive time without its owner instead of stamped.
  void SetTableSwitches(tTableDefinition& def) {
    if (db->DBUnifiedMode() == eDBUnifiedEnabled || db->isUseAutoRecno() || shared)
      def.SetAutoRecno(true);
    if (!shared) {
      if (db->bUseRowStamp) def.SetUseRowStamp(true);
      if (db->bUseRowInsDt) def.SetUseRowInsDt(true);
    } else {
      def.SetKeepAlive(keepAlive);
    }
  }

  // The CREATE statement, the driver's steps after it, the registration of
  // an ordinary table and the cache; the answer code.
  msint16 MakeTable(tDBConnection& conn, tStatement* stmt, tRecordLockEngine* engine,
                    tTableDefinition& def) {
    tString sql;
    conn.GetCreateTable(&def, sql);
    if (sql.Len() == 0) return NoCreateText(conn);
    // Where DDL is transactional the table, its objects and its rows are one
    // unit: a failed step or a lost session leaves no half-made table to be
    // opened as whole or to block the next create. Elsewhere each stands.
    tDbWork work(&conn);
    if (!stmt->Execute(sql.Str(), kRoutine, true, true)) return COMMAND_FAILED;
    if (shared && srv.IsTraceTempTables()) Trace(msTr("Create Shared Temporary Table [%s]\n"));
    if (conn.AfterCreateTable(&def) != 0) return COMMAND_FAILED;
    if (def.RecnoPos() >= 0) def.GetField(def.RecnoPos())->SetType('N');
    if (!shared && !RegisterFields(def)) return COMMAND_FAILED;
    if (!work.Commit()) return COMMAND_FAILED;
    db->AddCacheTableDef(&def, env);
    if (engine) engine->SetRecCount(def.Hash(), def.FullName(), 0);
    return 0;
  }

  // The fields of an ordinary table registered anew, its indexes read and
  // its audit switch set; false, pushed, when the registration fails.
  bool RegisterFields(tTableDefinition& def) {
    auto fieldsFailed = [&](const char* format) {
      tString t;
      t.sprintf(format, name.Str());
      db->PushZixError(COMMAND_FAILED, kRoutine, t.Str(), nullptr, true);
      return false;
    };
    if (!db->Unregister(name.Str(), false))
      return fieldsFailed(msTr("[ERROR] Table %s : Unable to Unregister Fields.\n"));
    if (!db->RegisterFields(def))
      return fieldsFailed(msTr("[ERROR] Table %s : Unable to Register Fields.\n"));
    // The definition was made here from fields alone: an index already in it
    // is a fault of the driver's create steps, and the table is not cached so.
    if (def.IndexCount() > 0) {
      LogError(msTr("*** Unexpected Index Definition ***\n"), false, eSysMsgError, true);
      return fieldsFailed(msTr("[ERROR] Table %s : *** Unexpected Index Definition ***\n"));
    }
    db->DescribeIndexes(&def);
    db->PrepareTraceIndex(&def);
    db->LoadVirtualIndex(&def);
    tString section("AUDIT/");
    section << env;
    def.SetAudit(Read(kAuditAllOnCreate) || srv.ReadBool(section.Str(), name.Str(), false));
    return true;
  }

  tDBServer& srv;
  tDBConnection* db;
  tCommBuffer* buffer;
  const char* env;
  msint keepAlive;
};

}  // namespace

void tDBServer::ROP_CREATEFILE() {
  tAutoDDLTrace ddlTrace(this);
  tCreateSteps steps(*this, pDbConnection, commbuffer, sDbEnvironment.Str(), iKeepAliveTimeout);
  if (!steps.Admitted()) return;
  steps.ReadRequest();
  if (RequestShort()) return;
  commbuffer->Reset();

  if (!steps.ResolveName()) return;
  if (steps.shared) sSharedTempName = steps.name;
  if (!steps.CheckNames()) return;
  if (!pDbConnection->Dialect().createInTransaction && !steps.temp &&
      !CheckTransaction(kRoutine, steps.name.Str())) {
    commbuffer->WriteRet(COMMAND_FAILED);
    return;
  }
  auto* def = new tTableDefinition(steps.name.Str(), sDbEnvironment.Str());
  struct tDefEnd {
    tTableDefinition*& d;
    ~tDefEnd() {
      if (d && !d->isShared()) delete d;
    }
  } defEnd{def};
  if (!steps.AddClientFields(*def) || !steps.AddControlColumns(*def)) return;
  if (steps.temp)
    steps.CreateTemporary(def);
  else
    steps.CreateShareable(*def);
}
