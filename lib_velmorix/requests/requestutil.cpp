/*
 * Small helpers that check or prepare a client's request before the database is touched: a scoped
 * lock on a table name, an early answer for statements that are not to be executed, the parsing of
 * parameter text, and tests on names. The name tests all rest on IsSqlIdentifier and then narrow
 * it, so a change there reaches column checks, drops and refusal texts together. Apart from the
 * lock a tTableNameLock holds, nothing is kept between calls.
 */
#include "lib_velmorix/requests/requestutil.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/core/namedlock.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/statement.h"

namespace requests {

// Without a lock table guard stays null, and deleting null in the destructor does nothing, so
// callers need no test of their own.
tTableNameLock::tTableNameLock(const char* environment, const char* table) : guard(nullptr) {
  if (tNamedLock* locks = theZIXGlobals->GetGlbLock())
    guard = new tNamedLockGuard(locks, environment, table);
}

tTableNameLock::~tTableNameLock() { delete guard; }

bool StatementAnswered(tDBConnection* conn, tCommBuffer* reply, const velmorix::tString& sql,
                       const char* routine) {
  // Emptiness is tested first, so an empty text on a read-only connection is answered 0, not
  // COMMAND_FAILED.
  if (sql.Len() == 0) {
    conn->ShowWarning(routine, msTr("Empty statement received. Nothing to do."));
    reply->WriteRet(0);
    return true;
  }
  if (conn->bReadOnlyConn) {
    conn->PushZixError(COMMAND_FAILED, routine,
                       msTr("Execute SQL Statement not supported on READONLY Connection.\n"),
                       nullptr, true);
    reply->WriteRet(COMMAND_FAILED);
    return true;
  }
  return false;
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  return text && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

bool IsQueryStatement(const char* text) { return tDBConnection::IsQueryText(text); }

tAutoArray<tDATAField>* ParamsFromText(const velmorix::tString& text) {
  if (text.Len() == 0) return nullptr;
  auto* list = new tAutoArray<tDATAField>();
  const char* p = text.Str();
  const char* end = p + text.Len();
  while (p < end) {
    while (p < end && *p == '\x02') ++p;
    const char* start = p;
    while (p < end && *p != '\x02') ++p;
    // Reached after trailing separators: "a", 0x02, 0x02, "b", 0x02 gives two fields, and text of
    // separators alone gives an empty list, not null.
    if (p == start) break;
    const std::string value(start, size_t(p - start));
    auto* f = new tCharField("", 'C', int(value.size()));
    f->SetText(value.c_str());
    list->Add(f);
  }
  return list;
}

bool IsColumnName(const char* name) {
  return IsSqlIdentifier(name) && !std::strchr(name, '.') && name[0] != '#';
}

bool IsDirectDropName(const char* name, const char* globalMarker) {
  if (!IsSqlIdentifier(name)) return false;
  return !std::strchr(name, '.') || (globalMarker && StartsWithNoCase(name, globalMarker));
}

// strchr also finds the terminating zero, so a zero type needs its own test.
velmorix::tString ColumnRefusal(const char* table, const char* column, char type, bool checkType) {
  // The letters the table model stores after the create mappings.
  const bool storable = std::strchr("CDJLMNR", type) != nullptr && type != '\0';
  velmorix::tString t;
  if (!IsColumnName(column))
    t.sprintf(msTr("[ERROR] Table %s : Invalid field name [%s].\n"), table, column);
  else if (checkType && !storable)
    t.sprintf(msTr("[ERROR] Table %s : Field %s has an unsupported type [%c].\n"), table, column,
              std::isprint(static_cast<unsigned char>(type)) ? type : '?');
  return t;
}

}  // namespace requests
