// Requests 248 and 103: many rows into one table with one INSERT executed
// as an array, record numbers taken from one range of the lock engine.
#include <cstring>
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

void tDBServer::ROP_DBINSERT() { DbInsert("tDBServer::ROP_DBINSERT", false); }

void tDBServer::ROP_DBINSERT2() { DbInsert("tDBServer::ROP_DBINSERT2", true); }

void tDBServer::DbInsert(const char* routine, msboolean withOption) {
  tString table, fieldText;
  msint size = 0, option = 0;
  ReadText(table);
  ReadText(fieldText);
  commbuffer->ReadInt(size);
  std::string data;
  // A length the frame does not hold, or a negative one, leaves the
  // following fields unreadable: the request is answered as short.
  if (size < 0 || size > commbuffer->Remaining()) {
    commbuffer->Reset();
    if (pDbConnection) {
      tString t;
      t.sprintf(msTr("[ERROR] Invalid data buffer size (%d).\n"), int(size));
      PushError(COMMAND_FAILED, routine, t.Str());
    }
    commbuffer->WriteRet(COMMAND_FAILED);
    return;
  }
  data.resize(size_t(size));
  if (size > 0) commbuffer->ReadBuffer(&data[0], size);
  if (withOption) commbuffer->ReadInt(option);
  if (!RequestReady()) return;
  auto refuse = [&](tDBConnection* conn, const tString& text) {
    conn->PushZixError(COMMAND_FAILED, routine, text.Str(), nullptr, false);
    commbuffer->WriteRet(COMMAND_FAILED);
  };
  tString t;

  // The table: this session's temporary table, by its own or its client
  // name, else the cached (or described) definition.
  bool temporary = false;
  tString dbName = table;
  tTableDefinition* found = GetTempTableDef(table.Str());
  if (found) {
    temporary = true;
  } else if (pDbConnection->isTempTableName(table)) {
    temporary = true;
    dbName = table.Copy(1);
    if (pDbConnection->GetTempSGDBTableName(dbName)) found = GetTempTableDef(dbName.Str());
  } else if (IsSqlIdentifier(table.Str())) {
    const bool shared = tDBConnection::isSharedTempTable(table.Str());
    found = pDbConnection->GetCacheTableDef(table.Str(), sDbEnvironment.Str(), !shared);
  }
  if (!found || !IsSqlIdentifier(dbName.Str()))
    return refuse(pDbConnection, t.sprintf(msTr("[ERROR] Table definition [%s] not found."),
                                           table.Str()));
  tTableDefinition def(*found);
  const bool autoRecno = def.IsAutoRecno();
  const bool sharedTemp = tDBConnection::isSharedTempTable(table.Str());
  tDBConnection* conn = (temporary || sharedTemp) && !pDbConnection->Dialect().globalTempTables
                            ? GetTmpDBConn()
                            : pDbConnection;

  // Counts of the data buffer (host byte order, as the stream holds them).
  msint rows = 0, cols = 0;
  if (data.size() >= 8) {
    std::memcpy(&rows, data.data(), 4);
    std::memcpy(&cols, data.data() + 4, 4);
  }

  // The field list, from names checked against the definition.
  tString upperList = fieldText;
  upperList.Upper();
  tArray<tField> fields;
  tString columns;
  bool hasRecno = false, hasDeleted = false;
  {
    const char* p = upperList.Str();
    while (*p) {
      const char* comma = std::strchr(p, ',');
      const std::string name(p, comma ? size_t(comma - p) : std::strlen(p));
      p = comma ? comma + 1 : p + name.size();
      if (name.empty()) continue;
      tField* f = IsSqlIdentifier(name.c_str()) ? def.FindField(name.c_str()) : nullptr;
      if (!f)
        return refuse(conn, t.sprintf(msTr("[ERROR] Field [%s] not found for table [%s]."),
                                      name.c_str(), table.Str()));
      if (std::strcmp(f->Name(), "R_E_C_N_O_") == 0) {
        if (autoRecno && !bAllowInsertAutorecno)
          return refuse(conn, tString(msTr("[ERROR] Unable to set R_E_C_N_O_ field value.")));
        hasRecno = true;
      }
      if (std::strcmp(f->Name(), "D_E_L_E_T_") == 0) hasDeleted = true;
      fields.Add(f);
      if (columns.Len()) columns << ",";
      columns << f->Name();
    }
  }
  const msint given = fields.Count();
  const bool pushRecno = !autoRecno && !hasRecno && def.RecnoPos() >= 0;
  if (pushRecno) {
    fields.Add(def.GetField(def.RecnoPos()));
    columns << ",R_E_C_N_O_";
  }
  if (data.empty() || data.size() > size_t(glbMaxStringSize))
    return refuse(conn, tString(msTr("Data buffer greater than the MaxStringSize configuration.")));
  // Rows and columns must agree with the field list and fit the buffer:
  // every value takes at least its 4-byte length.
  if (data.size() < 8 || rows < 1 || cols != given || given < 1 ||
      double(rows) * double(cols) * 4.0 > double(data.size() - 8))
    return refuse(conn, t.sprintf(msTr("[ERROR] Invalid data buffer: %d rows of %d columns for "
                                       "%d fields in %u bytes.\n"),
                                  int(rows), int(cols), int(given), unsigned(data.size())));

  conn->AutoCommitEnd();
  conn->ClearError();
  const bool own = !pDbConnection->InTransaction() && !temporary;
  if (own) {
    conn->StrCmtCtl();
    if (pDbProperties) pDbProperties->SetTransact(true);
  }
  tAutoStatement stmt(conn->GetNewStatement());
  const char* tempOwner = conn->Dialect().bulkTempOwner;
  tString owner = temporary && tempOwner ? tString(tempOwner) : conn->GetOwner();
  tString target = owner;
  target << dbName;
  tString sql("INSERT INTO ");
  sql << target << "(" << columns << ") VALUES (?";
  for (int i = 1; i < fields.Count(); ++i) sql << ",?";
  sql << ")";

  msint16 rc = 0;
  tRecordLockEngine* engine = temporary ? nullptr : GetRecordLockEngine();
  msint64 max = conn->GetRecCount(def.TableName(), temporary);
  if (max < 0) rc = COMMAND_FAILED;
  if (rc == 0 && theZIXGlobals->IsTestLargeRecno() && def.IsLargeRecno() &&
      !temporary && !autoRecno && max <= 2999999999LL) {
    max = 3000000000LL;
    if (engine) engine->SetRecCount(def.Hash(), def.FullName(), max);
  }
  msint64 first = max + 1;
  bool reserved = false;
  if (rc == 0 && engine) {
    // The engine may not know the table yet: its count starts at the stored
    // maximum, so the range never meets a stored row.
    if (max > 0) engine->SetRecCount(def.Hash(), def.FullName(), max);
    first = engine->GetNextRecno(DBSrvThreadID(), def.Hash(), def.FullName(), rows, 0);
    if (first < 0) {
      t.sprintf(msTr("GetNextRecno FAILED."));
      conn->PushZixError(msint(first), routine, t.Str(), nullptr, false);
      rc = COMMAND_FAILED;
    } else {
      reserved = true;
    }
  }
  msboolean ok = false;
  if (rc == 0) {
    TMemoryStream stream;
    stream.Write(data.data() + 8, msuint(data.size() - 8));
    stream.Rewind();
    ok = stmt.get() && stmt->ExecuteWithArrayParams(sql.Str(), routine, fields, stream, rows,
                                                    pushRecno, first, option);
    if (!ok) rc = COMMAND_FAILED;
  }
  if (reserved) engine->RUnLock(DBSrvThreadID(), def.Hash(), def.FullName(), first, 0);
  if (ok) {
    const msint64 after = conn->GetRecCount(def.TableName(), temporary);
    if (engine && after > 0) engine->SetRecCount(def.Hash(), def.FullName(), after);
    if (hasDeleted && def.RecDelPos() >= 0) {
      tString upd("UPDATE ");
      upd << target << " SET R_E_C_D_E_L_ = R_E_C_N_O_ WHERE ( R_E_C_N_O_ BETWEEN "
          << tString().sprintf("%lld", static_cast<long long>(first)) << " AND "
          << tString().sprintf("%lld", static_cast<long long>(after))
          << " ) AND D_E_L_E_T_ = '*' ";
      tAutoStatement mark(conn->GetNewStatement());
      if (!mark.get() || !mark->Execute(upd.Str(), routine, true, false)) rc = COMMAND_FAILED;
    }
  }
  if (conn != pDbConnection) pDbConnection->SetErrorFromConn(conn);
  if (own) {
    if (rc == 0)
      conn->Commit();
    else
      conn->Rollback();
    conn->EndCmtCtl();
    if (pDbProperties) pDbProperties->SetTransact(false);
  }
  commbuffer->WriteRet(rc);
  if (stmt.get()) stmt->Close();
  conn->AutoCommitStart();
}
