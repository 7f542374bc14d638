// Requests 248 and 103: many rows into one table with one INSERT executed
// as an array, record numbers taken from one range of the lock engine.
#include <cstring>
#include <optional>
#include <string>

#include "lib_base/memstream.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/field.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/session/dbserver.h"

using velmorix::tString;

namespace {

// The steps of one bulk insert, over what they share: the session, its
// main connection and the connection the rows go to, the reply, the table's
// definition and the field list. A step that answers false has written the
// whole reply.
class tInsertSteps {
 public:
  tInsertSteps(tDBServer& session, tDBConnection* mainConn, tCommBuffer* reply, const char* name,
               const char* environment)
      : srv(session), main(mainConn), conn(mainConn), buffer(reply), routine(name),
        env(environment) {}

  msint option = 0;

  // The table, the field list, the data buffer and, for request 103, the
  // option. A length the frame does not hold, or a negative one, leaves the
  // following fields unreadable: the request is answered as short.
  bool ReadRequest(msboolean withOption) {
    msint size = 0;
    ReadRequestText(*buffer, table);
    ReadRequestText(*buffer, fieldText);
    buffer->ReadInt(size);
    if (size < 0 || size > buffer->Remaining()) {
      buffer->Reset();
      if (main) {
        tString t;
        t.sprintf(msTr("[ERROR] Invalid data buffer size (%d).\n"), int(size));
        main->PushZixError(COMMAND_FAILED, routine, t.Str(), nullptr, false);
      }
      buffer->WriteRet(COMMAND_FAILED);
      return false;
    }
    data.resize(size_t(size));
    if (size > 0) buffer->ReadBuffer(&data[0], size);
    if (withOption) buffer->ReadInt(option);
    return true;
  }

  // This session's temporary table, by its own or its client name, else
  // the cached (or described) definition; the connection that holds it.
  bool FindTable() {
    tString t;
    dbName = table;
    tTableDefinition* found = srv.GetTempTableDef(table.Str());
    if (found) {
      temporary = true;
    } else if (main->isTempTableName(table)) {
      temporary = true;
      dbName = table.Copy(1);
      if (main->GetTempSGDBTableName(dbName)) found = srv.GetTempTableDef(dbName.Str());
    } else if (IsSqlIdentifier(table.Str())) {
      const bool shared = tDBConnection::isSharedTempTable(table.Str());
      found = main->GetCacheTableDef(table.Str(), env, !shared);
    }
    if (!found || !IsSqlIdentifier(dbName.Str()))
      return Refuse(main, t.sprintf(msTr("[ERROR] Table definition [%s] not found."), table.Str()));
    def.emplace(*found);
    autoRecno = def->IsAutoRecno();
    const bool sharedTemp = tDBConnection::isSharedTempTable(table.Str());
    if ((temporary || sharedTemp) && !main->Dialect().globalTempTables) conn = srv.GetTmpDBConn();
    return true;
  }

  // The field list, from names checked against the definition; the record
  // number is added where the table numbers no record itself and the
  // client sends none.
  bool ListFields(msboolean allowRecno) {
    tString t;
    tString upperList = fieldText;
    upperList.Upper();
    const char* p = upperList.Str();
    while (*p) {
      const char* comma = std::strchr(p, ',');
      const std::string name(p, comma ? size_t(comma - p) : std::strlen(p));
      p = comma ? comma + 1 : p + name.size();
      if (name.empty()) continue;
      tField* f = IsSqlIdentifier(name.c_str()) ? def->FindField(name.c_str()) : nullptr;
      if (!f)
        return Refuse(conn, t.sprintf(msTr("[ERROR] Field [%s] not found for table [%s]."),
                                      name.c_str(), table.Str()));
      if (std::strcmp(f->Name(), "R_E_C_N_O_") == 0) {
        if (autoRecno && !allowRecno)
          return Refuse(conn, tString(msTr("[ERROR] Unable to set R_E_C_N_O_ field value.")));
        hasRecno = true;
      }
      if (std::strcmp(f->Name(), "D_E_L_E_T_") == 0) hasDeleted = true;
      fields.Add(f);
      if (columns.Len()) columns << ",";
      columns << f->Name();
    }
    given = fields.Count();
    pushRecno = !autoRecno && !hasRecno && def->RecnoPos() >= 0;
    if (pushRecno) {
      fields.Add(def->GetField(def->RecnoPos()));
      columns << ",R_E_C_N_O_";
    }
    return true;
  }

  // The buffer's counts (host byte order, as the stream holds them) must
  // agree with the field list and fit the buffer: every value takes at
  // least its 4-byte length.
  bool CheckData() {
    tString t;
    if (data.size() >= 8) {
      std::memcpy(&rows, data.data(), 4);
      std::memcpy(&cols, data.data() + 4, 4);
    }
    if (data.empty() || data.size() > size_t(glbMaxStringSize))
      return Refuse(conn, tString(msTr("Data buffer greater than the MaxStringSize configuration.")));
    if (data.size() < 8 || rows < 1 || cols != given || given < 1 ||
        double(rows) * double(cols) * 4.0 > double(data.size() - 8))
      return Refuse(conn, t.sprintf(msTr("[ERROR] Invalid data buffer: %d rows of %d columns for "
                                         "%d fields in %u bytes.\n"),
                                    int(rows), int(cols), int(given), unsigned(data.size())));
    return true;
  }

  // Outside the client's transaction the insert is a transaction of its own
  // (not on a temporary table).
  void BeginOwnTransaction(tDBProperties* props) {
    conn->AutoCommitEnd();
    conn->ClearError();
    own = !main->InTransaction() && !temporary;
    if (own) {
      conn->StrCmtCtl();
      if (props) props->SetTransact(true);
    }
  }

  // One INSERT for all rows, into the temporary owner where the database
  // keeps one for them.
  void BuildInsert() {
    const char* tempOwner = conn->Dialect().bulkTempOwner;
    const tString owner = temporary && tempOwner ? tString(tempOwner) : conn->GetOwner();
    target = owner;
    target << dbName;
    sql = "INSERT INTO ";
    sql << target << "(" << columns << ") VALUES (?";
    for (int i = 1; i < fields.Count(); ++i) sql << ",?";
    sql << ")";
  }

  // The record numbers of the rows: one range of the lock engine (none for
  // a temporary table). The engine may not know the table yet: its count
  // starts at the stored maximum, so the range never meets a stored row.
  msint16 ReserveRecnos() {
    engine = temporary ? nullptr : srv.GetRecordLockEngine();
    msint64 max = conn->GetRecCount(def->TableName(), temporary);
    if (max < 0) return COMMAND_FAILED;
    if (theZIXGlobals->IsTestLargeRecno() && def->IsLargeRecno() && !temporary && !autoRecno &&
        max <= 2999999999LL) {
      max = 3000000000LL;
      if (engine) engine->SetRecCount(def->Hash(), def->FullName(), max);
    }
    first = max + 1;
    if (!engine) return 0;
    if (max > 0) engine->SetRecCount(def->Hash(), def->FullName(), max);
    first = engine->GetNextRecno(srv.DBSrvThreadID(), def->Hash(), def->FullName(), rows, 0);
    if (first < 0) {
      tString t;
      t.sprintf(msTr("GetNextRecno FAILED."));
      conn->PushZixError(msint(first), routine, t.Str(), nullptr, false);
      return COMMAND_FAILED;
    }
    reserved = true;
    return 0;
  }

  // The statement executed once over the array of rows.
  msint16 InsertRows(tStatement* stmt) {
    TMemoryStream stream;
    stream.Write(data.data() + 8, msuint(data.size() - 8));
    stream.Rewind();
    const bool ok = stmt && stmt->ExecuteWithArrayParams(sql.Str(), routine, fields, stream, rows,
                                                         pushRecno, first, option);
    return ok ? 0 : COMMAND_FAILED;
  }

  void ReleaseRecnos() {
    if (reserved) engine->RUnLock(srv.DBSrvThreadID(), def->Hash(), def->FullName(), first, 0);
  }

  // The engine's count follows the stored rows; rows sent with the deletion
  // mark get their deletion number.
  msint16 AfterInsert() {
    const msint64 after = conn->GetRecCount(def->TableName(), temporary);
    if (engine && after > 0) engine->SetRecCount(def->Hash(), def->FullName(), after);
    if (!hasDeleted || def->RecDelPos() < 0) return 0;
    tString upd("UPDATE ");
    upd << target << " SET R_E_C_D_E_L_ = R_E_C_N_O_ WHERE ( R_E_C_N_O_ BETWEEN "
        << tString().sprintf("%lld", static_cast<long long>(first)) << " AND "
        << tString().sprintf("%lld", static_cast<long long>(after)) << " ) AND D_E_L_E_T_ = '*' ";
    tAutoStatement mark(conn->GetNewStatement());
    if (!mark.get() || !mark->Execute(upd.Str(), routine, true, false)) return COMMAND_FAILED;
    return 0;
  }

  // The error of the connection used reaches the session's; the insert's
  // own transaction ends as the insert did.
  void EndTransaction(msint16 rc, tDBProperties* props) {
    if (conn != main) main->SetErrorFromConn(conn);
    if (!own) return;
    if (rc == 0)
      conn->Commit();
    else
      conn->Rollback();
    conn->EndCmtCtl();
    if (props) props->SetTransact(false);
  }

  tDBConnection* Connection() const { return conn; }

 private:
  bool Refuse(tDBConnection* to, const tString& text) {
    to->PushZixError(COMMAND_FAILED, routine, text.Str(), nullptr, false);
    buffer->WriteRet(COMMAND_FAILED);
    return false;
  }

  tDBServer& srv;
  tDBConnection* main;
  tDBConnection* conn;
  tCommBuffer* buffer;
  const char* routine;
  const char* env;
  tString table, fieldText, dbName, columns, target, sql;
  std::string data;
  std::optional<tTableDefinition> def;
  tArray<tField> fields;
  msint rows = 0, cols = 0, given = 0;
  bool temporary = false, autoRecno = false, hasRecno = false, hasDeleted = false,
       pushRecno = false, own = false, reserved = false;
  tRecordLockEngine* engine = nullptr;
  msint64 first = 0;
};

}  // namespace

void tDBServer::ROP_DBINSERT() { DbInsert("tDBServer::ROP_DBINSERT", false); }

void tDBServer::ROP_DBINSERT2() { DbInsert("tDBServer::ROP_DBINSERT2", true); }

void tDBServer::DbInsert(const char* routine, msboolean withOption) {
  tInsertSteps steps(*this, pDbConnection, commbuffer, routine, sDbEnvironment.Str());
  if (!steps.ReadRequest(withOption) || !RequestReady()) return;
  if (!steps.FindTable() || !steps.ListFields(bAllowInsertAutorecno) || !steps.CheckData()) return;

  tDBConnection* conn = steps.Connection();
  steps.BeginOwnTransaction(pDbProperties);
  tAutoStatement stmt(conn->GetNewStatement());
  steps.BuildInsert();
  msint16 rc = steps.ReserveRecnos();
  if (rc == 0) rc = steps.InsertRows(stmt.get());
  steps.ReleaseRecnos();
  if (rc == 0) rc = steps.AfterInsert();
  steps.EndTransaction(rc, pDbProperties);
  commbuffer->WriteRet(rc);
  if (stmt.get()) stmt->Close();
  conn->AutoCommitStart();
}
