// Pieces of SQL work that several drivers write the same way: the default
// clause of a new column, the object kinds a catalogue query lists, and the
// row of a session parameter in ZIX_PARAM.
#pragma once

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"

class tStringList;

class tDBConnection;
class tStatement;

// R_E_C_N_O_, R_E_C_D_E_L_, D_E_L_E_T_ or R_E_C_I_N_P_ in any case: the
// control columns that stay not null whatever the null setting says.
msboolean IsControlColumn(const char* name);

// Appends the default clause of a new column of the field letter: the
// keyword, then blanks as wide as the column (at most maxBlanks, -1 no
// limit; one when right-trimmed) for A, C and D, 0.0 for numbers, 0 for
// record numbers, 'F' for L. Another letter appends nothing and logs
// "[<who>] Unknown field type <letter>" (nothing with who null).
void AppendDefaultClause(velmorix::tString& query, char type, msint len, msboolean rtrim,
                         const char* who, const char* keyword = "default ",
                         msint maxBlanks = 252);

// Collects the first column of every row of an executed statement into a
// comma-separated list of kinds (right-trimmed, each whole entry once).
// True when a row came back.
msboolean CollectObjectKinds(tStatement& st, velmorix::tString& kinds);

// Whether column of table (in the schema the SQL expression schema names)
// accepts NULL, read from information_schema; false when it cannot be read.
msboolean ColumnAcceptsNull(tDBConnection* conn, const char* table, const char* column,
                            const char* schema, const char* routine);

// Stores a session parameter in table (ZIX_PARAM as the database names it):
// updates the row of name and session when there is one, else inserts it.
// Name and value travel as bound parameters; session is the decimal session
// id.
msboolean StoreSessionParam(tDBConnection* conn, const char* table, const velmorix::tString& name,
                            const velmorix::tString& value, const velmorix::tString& session,
                            const char* routine);

// Appends "name=value" for each parameter row of session (a literal of the
// database: digits, or a quoted text) in table, both columns without their
// trailing blanks. False when the query failed; the list is then unchanged.
msboolean ListSessionParams(tDBConnection* conn, const char* table, const velmorix::tString& session,
                            tStringList& list, const char* routine);

// Whether the text is a non-empty run of decimal digits (a session id that
// may go into SQL).
msboolean AllDigits(const char* text);

// The stamp index of a table, "CREATE INDEX <table>_ST ON <table>(S_T_A_M_P_)",
// when the connection's StampIndex is on and the name passes the identifier
// check (routine names the refusal); else empty.
void StampIndexText(tDBConnection& conn, const char* table, velmorix::tString& query,
                    const char* routine);
// The index of a UUID column, "<table>_<column>_UUID", on the column as the
// database compares it (between open and close: "RAWTOHEX(" and ")"), with
// the connection's storage hint; empty when a name fails the check.
void UUIDIndexText(tDBConnection& conn, const char* table, const char* column, const char* open,
                   const char* close, velmorix::tString& query, const char* routine);

// The head of a driver's check-up report: the title line, then the kind and
// the environment under labels dotted to width characters ("Database......: "),
// with no line end after the environment.
void AppendCheckUpBanner(velmorix::tString& report, const char* kind, const char* environment,
                         int width = 14);

// The decimal text of n, for a length, a counter or a record number in SQL.
velmorix::tString DecimalText(long long n);

// Whether two names are equal, case ignored.
msboolean SameName(const char* a, const char* b);
