// Helpers shared by the SQL, query and creation requests.
#pragma once

#include "lib_base/tarray.h"
#include "lib_base/tstring.h"

class tDATAField;
class tDBConnection;
class tCommBuffer;
class tNamedLockGuard;

namespace requests {

// True when the text is a query the query requests accept: the connection
// layer's one classification (tDBConnection::IsQueryText).
bool IsQueryStatement(const char* text);

// Parameter text of the query requests: values separated by 0x02 (runs
// count as one), each a character parameter; null for an empty text.
tAutoArray<tDATAField>* ParamsFromText(const velmorix::tString& text);

// A column name the create request accepts: an identifier without owner
// prefix or temporary mark.
bool IsColumnName(const char* name);

// The table name a client's direct DROP TABLE may carry: a bare identifier,
// the one name the lock engine registers an open under. With an owner in
// front the in-use check would ask under another name and pass while the
// table is open. Only the dialect's global temporary tables (globalMarker,
// "dbo.##" on SQL Server), which the engine never registers, keep theirs.
bool IsDirectDropName(const char* name, const char* globalMarker);

// Why the create and alter requests refuse a column of `table`: a name that
// is no column name or, with checkType, a type letter the table model does
// not store. Empty when the column is accepted.
velmorix::tString ColumnRefusal(const char* table, const char* column, char type, bool checkType);

// The process-wide named lock of (environment, table) for one scope; none
// without the global object.
class tTableNameLock {
 public:
  tTableNameLock(const char* environment, const char* table);
  ~tTableNameLock();
  tTableNameLock(const tTableNameLock&) = delete;
  tTableNameLock& operator=(const tTableNameLock&) = delete;

 private:
  tNamedLockGuard* guard;
};

// The common start of the statement requests: an empty text is warned and
// answered 0, a read-only connection answered -19; true when answered.
bool StatementAnswered(tDBConnection* conn, tCommBuffer* reply, const velmorix::tString& sql,
                       const char* routine);

// Case-insensitive prefix test.
bool StartsWithNoCase(const char* text, const char* prefix);

}  // namespace requests
