// The Oracle check-up: the report of the settings and of the database's
// configuration, the version gate, the index-expression function, grants,
// collation, the server's address, the cursor's hint switches and the
// storage clause of new indexes.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "lib_base/translate.h"
#include "lib_velmorix/db/driversql.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/drivers/oracle/ocilib.h"
#include "lib_velmorix/drivers/oracle/oracleconnection.h"
#include "lib_velmorix/drivers/oracle/oraclestmt.h"
#include "lib_velmorix/drivers/oracle/oraclesettings.h"

using velmorix::tString;

namespace {
// Reports on the connected database and decides whether it can be used. InitialCheckUp appends to
// one report string, passing a single statement from query to query, and a query that fails costs
// a line in the report, not the check-up. On the way it stores the character set that
// CheckDBCollation later judges, so it has to run first. CheckGrants works apart from the report
// and narrows down from privileges to roles to single objects. The hint switches are read from the
// settings on first use and kept.
const char* kCheckUp = "tOracleConnection::InitialCheckUp";

const char* YesNo(bool b) { return msTr(b ? "YES" : "NO"); }
const char* Enabled(bool b) { return msTr(b ? "ENABLED" : "DISABLED"); }

// "%40s %s\n" lines of a two-column query, under its heading; the failure
// line when it cannot run. Calls each row's name and value on seen.
template <class F>
void TwoColumns(tStatement* st, const char* query, const char* heading, const char* failed,
                tString& r, F seen) {
  // The statement is closed on this path as well as after the rows, because the caller uses it
  // again for the next query.
  if (!st->Execute(query, kCheckUp, true, false) || st->FieldCount() < 2) {
    st->Close();
    r << msTr(failed);
    return;
  }
  r << msTr(heading);
  while (st->Fetch()) {
    tString n = st->FieldAsString(0), v = st->FieldAsString(1), line;
    n.Trim();
    v.Trim();
    line.sprintf("%40s %s\n", n.Str(), v.Str());
    r << line;
    // The callback receives the trimmed texts, so it can compare them without regard to padding.
    seen(n, v);
  }
  st->Close();
}

// COLUMN_EXPRESSION is a LONG, which SQL cannot use in comparisons or string functions. The
// function copies it into a VARCHAR of up to 4000 characters, so that a plain select can work with
// the result.
const char* const kIndexExpressionFunction =
    "CREATE OR REPLACE FUNCTION MSGETIDXEXPR (SINDEX_NAME IN VARCHAR2, SCOLUMN_POSITION IN VARCHAR2)\n"
    "  RETURN VARCHAR2\n"
    "IS\n"
    "  LONG_TO_VARCHAR        VARCHAR(4000);\n"
    "BEGIN\n"
    "  SELECT  COLUMN_EXPRESSION INTO LONG_TO_VARCHAR\n"
    "    FROM USER_IND_EXPRESSIONS\n"
    "    WHERE INDEX_NAME = SINDEX_NAME AND COLUMN_POSITION = SCOLUMN_POSITION;\n"
    "  RETURN LONG_TO_VARCHAR;\n"
    "END;";
}  // namespace

// A negative member means not read yet; once a value of zero or more is stored, later changes to
// the setting go unnoticed. Text that is not a number counts as 0. The number itself is returned,
// whereas the two switches below accept just 1 as on.
msint tOracleConnection::UseHintFirst() {
  if (iOraUseHintFirst < 0) iOraUseHintFirst = atoi(ReadIni(kOraUseHint).Str());
  return iOraUseHintFirst;
}

msboolean tOracleConnection::UseHintIndex() {
  if (iOraUseHintOnIndex < 0) iOraUseHintOnIndex = atoi(ReadIni(kOraIndexHint).Str());
  return iOraUseHintOnIndex == 1;
}

msboolean tOracleConnection::EnforceHint() {
  if (iOraEnforceHint < 0) iOraEnforceHint = atoi(ReadIni(kOraEnforceHint).Str());
  return iOraEnforceHint == 1;
}

// Appends the whole report to r. Failed queries do not stop it; false comes from the version gate
// or from the base class check-up that ends it.
msboolean tOracleConnection::InitialCheckUp(tString& r) {
  tString n;
  AppendCheckUpBanner(r, "ORACLE", sDbEnvironment.Str());
  r << msTr("\nShareOCIEnv...: ") << YesNo(ReadIni(kOraShareOCIEnv));
  r << msTr("\nUseSecureFiles: ") << YesNo(ReadIni(kOraUseSecureFiles));
  r << msTr("\nMemo Type.....: ") << sOraMemoType;
  r << msTr("\nTableSpace....: ") << table_space << msTr("\nIndexSpace....: ") << index_space
    << msTr("\nLobSpace......: ") << lob_space;
  r << msTr("\nUseHintFirst..: ") << Enabled(UseHintFirst() == 1);
  r << msTr("\nUseHintIndex..: ") << Enabled(UseHintIndex());
  n.sprintf("%u", iCheckTempInterval);
  r << msTr("\nTemp Tables Check Interval ....: ") << n << msTr(" second(s).");
  static const char* const kCompression[] = {"NONE",
                                             "COMPRESS",
                                             "COMPRESS FOR DIRECT_LOAD OPERATIONS",
                                             "COMPRESS FOR ALL OPERATIONS",
                                             "COMPRESS BASIC",
                                             "COMPRESS FOR OLTP"};
  r << msTr("\nCompression ..: ");
  // The setting indexes the table above, so 4 prints COMPRESS BASIC. A value outside 0 to 5 leaves
  // the entry blank.
  if (iOraUseCompression >= 0 && iOraUseCompression <= 5) r << msTr(kCompression[iOraUseCompression]);
  r << msTr("\nAdaptive features: \n");
  // This one statement serves the queries below in turn, hence the Close after each of them.
  std::unique_ptr<tStatement> st(GetNewStatement());
  // Which of these parameters exist depends on the database release, and the IN list picks up
  // those present. If none is, the heading stands alone without a failure line.
  if (st->Execute("select name,value from v$parameter where lower(name) "
                  "in ('optimizer_adaptive_features','optimizer_adaptive_plans','optimizer_adaptive_statistics')",
                  kCheckUp, true, false) &&
      st->FieldCount() >= 2) {
    while (st->Fetch()) {
      tString a = st->FieldAsString(0), b = st->FieldAsString(1), line;
      a.Trim();
      b.Trim();
      line.sprintf("\t\t%s = %s", a.Str(), b.Str());
      r << line << "\n";
    }
  } else {
    r << msTr("\t\tFAILED TO DETERMINE ADAPTIVE FEATURES CONFIGURATION\n");
  }
  st->Close();
  // The cast holds only for an OCI connection, since over ODBC the statement is of another class.
  if (!bOracleODBC) {
    r << msTr("\nClientVersion.: ");
    static_cast<tOracleStmt*>(st.get())->GetOCIClientVersion(r);
    r << "\n";
  }
  r << "\n";
  if (st->Execute("select * from v$version", kCheckUp, true, false) && st->FieldCount() > 0) {
    r << msTr("Product Version Info --- --- --- --- --- --- --- --- --- ---\n");
    while (st->Fetch()) {
      tString a = st->FieldAsString(0), line;
      a.Trim();
      // Tibero returns the version as name and value, Oracle as one line of text in the first
      // column.
      if (bIsTibero && st->FieldCount() > 1) {
        tString b = st->FieldAsString(1);
        b.Trim();
        line.sprintf("%40s %s\n", a.Str(), b.Str());
      } else {
        line.sprintf("%s\n", a.Str());
      }
      r << line;
    }
  } else {
    r << msTr("*** PRODUCT VERSION INFO NOT AVAILABLE ***\n");
  }
  st->Close();
  auto none = [](const tString&, const tString&) {};
  // Tibero calls these columns NAME and VALUE, hence the two texts. Values are cut to 40
  // characters to keep the report narrow.
  TwoColumns(st.get(),
             bIsTibero ? "select NAME,substr(VALUE,1,40) from DATABASE_PROPERTIES"
                       : "select PROPERTY_NAME,substr(PROPERTY_VALUE,1,40) from DATABASE_PROPERTIES",
             "Database Properties --- --- --- --- --- --- --- --- --- ---\n",
             "Database Properties *** NOT AVAILABLE ***\n", r, none);
  TwoColumns(st.get(),
             bIsTibero ? "select PARAMETER,substr(VALUE,1,40) from NLS_SESSION_PARAMETERS"
                       : "select PARAMETER,substr(VALUE,1,40) from V$NLS_PARAMETERS",
             "Session NLS Properties  --- --- --- --- --- --- --- --- ---\n",
             "Session NLS Properties *** NOT AVAILABLE ***\n", r,
             [this](const tString& name, const tString& value) {
               // Picks the database character set out of the rows while they are being printed. If
               // the query fails, sCollation keeps its earlier value.
               if (strcasecmp(name.Str(), "NLS_CHARACTERSET") != 0) return;
               sCollation = value;
               sCollation.Upper();
             });
  TwoColumns(st.get(),
             "select name,substr(VALUE,1,40) from v$parameter where name in "
             "('open_cursors','cursor_sharing','sessions')",
             "Database Parameters --- --- --- --- --- --- --- --- --- ---\n",
             "Oracle Parameters *** NOT AVAILABLE ***\n", r, none);
  // Creating the function writes to the database, so a read-only connection skips it. The outcome
  // is not tested, and the check-up goes on either way.
  if (!bReadOnlyConn) {
    st->Execute(kIndexExpressionFunction, kCheckUp, true, false);
    st->Close();
  }
  // The gate comes after the report lines, so r already describes the database when it is refused.
  // Tibero 4 is refused and 5 passes; Oracle 8 is refused and 9 passes.
  const msint version = GetVersion();
  if (bIsTibero && version <= 4) {
    r << msTr("**** TIBERO DATABASE VERSION ( UNDER 5.x ) NOT SUPPORTED ****\n\n");
    return false;
  }
  if (!bIsTibero && version <= 8) {
    r << msTr("**** ORACLE DATABASE VERSION ( UNDER 9.x ) NOT SUPPORTED ****\n\n");
    return false;
  }
  n.sprintf("%d", int(iLockTimeOut));
  r << msTr("Lock timeout ...: ") << n << "\n";
  // These two settings concern the OCI client and are left out over ODBC.
  if (!bOracleODBC) {
    r << msTr("DebugOCIMemory .: ") << Enabled(glbOraDebugMem) << "\n";
    r << msTr("Connection Mode : ")
      << msTr(iConnectionMode == 0 || iConnectionMode == 1 ? "TNS"
              : iConnectionMode == 2                         ? "Full Connection String"
                                                             : "Unknown")
      << "\n";
  }
  r << "-----------------------------------------------------------\n\n";
  // The base class matching the connection type finishes the report and gives the final result.
  if (bOracleODBC) return tODBCConnection::InitialCheckUp(r);
  return tDBConnection::InitialCheckUp(r);
}

// Goes from general to particular and stops as soon as the answer is known: three required system
// privileges, then the roles, then a list of single objects. A query that fails counts as a
// missing grant.
msboolean tOracleConnection::CheckGrants() {
  const char* routine = "tOracleConnection::CheckGrants";
  std::unique_ptr<tStatement> st(GetNewStatement());
  if (!st->Execute("SELECT PRIVILEGE FROM SESSION_PRIVS", routine, true, false)) return false;
  int a = 0, s = 0;
  while (st->FieldCount() > 0 && st->Fetch()) {
    tString p = st->FieldAsString(0);
    p.Trim();
    // The variable a counts privileges that are required; s counts those that together make the
    // object list below needless.
    for (const char* x : {"UNLIMITED TABLESPACE", "ALTER SYSTEM", "CREATE VIEW"})
      if (p == x) ++a;
    for (const char* x : {"SELECT ANY TABLE", "SELECT ANY SEQUENCE", "SELECT ANY DICTIONARY"})
      if (p == x) ++s;
  }
  st->Close();
  if (a != 3) return false;
  if (!st->Execute("SELECT ROLE FROM SESSION_ROLES ORDER BY 1", routine, true, false)) return false;
  int roles = 0;
  while (st->FieldCount() > 0 && st->Fetch()) {
    tString role = st->FieldAsString(0);
    role.Trim();
    if (role == "CONNECT") roles += 1;
    else if (role == "RESOURCE") roles += 2;
    else if (role == "DBA") roles = 4;
  }
  st->Close();
  // CONNECT alone adds up to 1 and RESOURCE alone to 2, so it takes both, 3, or DBA to get past
  // this line.
  if (roles <= 2) return false;
  if (roles == 4 || s == 3) return true;
  // Joins the objects granted through the user's own roles with those granted to the user
  // directly. Roles held through another role are not followed.
  tString q("SELECT RTP.OWNER || '.' || RTP.TABLE_NAME FROM SYS.ROLE_TAB_PRIVS RTP, "
            "SYS.DBA_ROLE_PRIVS DRP WHERE RTP.ROLE = DRP.GRANTED_ROLE AND DRP.GRANTEE = ");
  q << GetBindVar(0)
    << " UNION SELECT DTP.OWNER || '.' || DTP.TABLE_NAME FROM SYS.DBA_TAB_PRIVS DTP WHERE "
       "DTP.GRANTEE = "
    << GetBindVar(1) << " ORDER BY 1";
  tString user(sDbUserName);
  user.Upper();
  // The same name is bound twice because the union has two placeholders. It is in upper case, as
  // the dictionary stores grantees.
  std::unique_ptr<tStatement> names(Query(q.Str(), routine, user.Str(), user.Str()));
  if (!names) return false;
  tStringList held;
  while (names->FieldCount() > 0 && names->Fetch()) {
    tString t = names->FieldAsString(0);
    t.Trim();
    held.AddString(t.Str());
  }
  int count = 0;
  // Grants on dynamic views are recorded under the V_$ and GV_$ names, not under the V$ synonyms,
  // so those are the names to look for.
  for (const char* x : {"SYS.COL$", "SYS.OBJ$", "SYS.IND$", "SYS.ICOL$", "SYS.DATABASE_PROPERTIES",
                        "SYS.NLS_SESSION_PARAMETERS", "SYS.V_$VERSION", "SYS.GV_$SESSION",
                        "SYS.V_$NLS_PARAMETERS", "SYS.GV_$NLS_PARAMETERS", "SYS.V_$PARAMETER",
                        "SYS.GV_$PARAMETER", "SYS.DBA_ROLE_PRIVS", "SYS.DBA_TAB_PRIVS",
                        "SYS.ROLE_TAB_PRIVS"})
    if (held.Exists(x)) ++count;
  for (const char* v : {"ARGUMENTS", "INDEXES", "IND_COLUMNS", "OBJECTS", "PROCEDURES", "SEQUENCES",
                        "TABLES", "TAB_COLUMNS", "TRIGGERS", "VIEWS"}) {
    // Holding either the USER or the ALL form is enough, and holding both still counts once.
    tString u("SYS.USER_"), all("SYS.ALL_");
    u << v;
    all << v;
    if (held.Exists(u.Str()) || held.Exists(all.Str())) ++count;
  }
  // The 15 fixed names and the 10 view pairs make 25. Adding or removing a name above means
  // changing this number too.
  return count == 25;
}

// Relies on the upper-case character set stored by InitialCheckUp, so it can be asked only after
// that has run.
msboolean tOracleConnection::CheckDBCollation() {
  return sCollation == "WE8MSWIN1252" || sCollation == "CL8MSWIN1251";
}

// Gives the host name as the server reports it. If the query fails, address keeps what the caller
// passed in, so pass an empty string for the result to be meaningful.
msboolean tOracleConnection::GetDBAddr(tString& address) {
  std::unique_ptr<tStatement> st(GetNewStatement());
  if (st->Execute("SELECT sys_context('USERENV', 'SERVER_HOST') FROM dual",
                  "tOracleConnection::GetDBAddr", true, false) &&
      st->FieldCount() > 0 && st->Fetch()) {
    address = st->FieldAsString(0);
    address.Trim();
  }
  return address.Len() > 0;
}

// Appends to a CREATE INDEX text that must already be complete up to its column list, as
// GetUUID64Index does. The tablespace goes in as text under the same identifier rule as in
// GetRecnoIndex.
void tOracleConnection::GetCreateIndexHint(tString& query, const char* /*table*/, const char* index) {
  GetPartIndex(index, query);
  if (index_space.Len() > 0 && IsSqlIdentifier(index_space.Str()))
    query << " TABLESPACE " << index_space;
}

// Appends one line for the table and one for each of its indexes. Both queries compare with the
// upper-case name, and one that fails or finds nothing adds no line.
void tOracleConnection::GetOracleTableInfo(const char* table, tString& info) {
  const char* routine = "tOracleConnection::GetOracleTableInfo";
  if (!CheckSqlName(table, routine)) return;
  tString up(table);
  up.Upper();
  // Expects a statement positioned on a fetched row of at least two columns, which both callers
  // test beforehand.
  auto line = [&](const char* what, tStatement* st) {
    tString n = st->FieldAsString(0), s = st->FieldAsString(1);
    n.Trim();
    s.Trim();
    n.Upper();
    s.Upper();
    info << what << " [" << n << "] on TableSpace [" << s << "]\n";
  };
  tString q("SELECT TABLE_NAME, TABLESPACE_NAME FROM USER_TABLES WHERE TABLE_NAME = ");
  q << GetBindVar(0);
  std::unique_ptr<tStatement> t(Query(q.Str(), routine, up.Str()));
  if (t && t->FieldCount() >= 2 && t->Fetch()) line("Table", t.get());
  q = "SELECT INDEX_NAME, TABLESPACE_NAME FROM USER_INDEXES WHERE TABLE_NAME = ";
  q << GetBindVar(0);
  std::unique_ptr<tStatement> i(Query(q.Str(), routine, up.Str()));
  while (i && i->FieldCount() >= 2 && i->Fetch()) line("Index", i.get());
}
