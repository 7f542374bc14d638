// The initial check-up of an environment: the settings report of the
// connection and the creation of the missing control tables and indexes.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "lib_base/critsec.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/controltables.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/db/sessionservices.h"

using velmorix::tString;

namespace {

// One column of a control table; a null name ends the list of columns.
struct tColumn {
  const char* name;
  char type;
  int len;
  int dec;
};
// Seven places hold at most six columns and the end mark. ZIX_IDXSTATS uses them all, so a further
// column there needs a larger array.
struct tControlTable {
  const char* name;
  tColumn columns[7];
};

// Character columns carry their length as decimals too.
const tControlTable kControlTables[] = {
    {"ZIX_FIELD",
     {{"FIELD_TABLE", 'C', 64, 64}, {"FIELD_NAME", 'C', 32, 32}, {"FIELD_TYPE", 'C', 2, 2},
      {"FIELD_PREC", 'C', 4, 4}, {"FIELD_DEC", 'C', 4, 4}, {nullptr, 0, 0, 0}}},
    {"ZIX_IDXSTATS",
     {{"IDX_ENV", 'C', 32, 32}, {"IDX_TABLE", 'C', 32, 32}, {"IDX_NAME", 'C', 32, 32},
      {"IDX_KEY", 'C', 255, 255}, {"IDX_USE", 'N', 8, 0}, {"R_E_C_N_O_", 'R', 15, 0},
      {nullptr, 0, 0, 0}}},
    {"ZIX_VIRTUALIDX",
     {{"IDX_ENV", 'C', 32, 32}, {"IDX_TABLE", 'C', 32, 32}, {"IDX_NAME", 'C', 32, 32},
      {"IDX_KEY", 'C', 255, 255}, {nullptr, 0, 0, 0}}},
    {"ZIX_SP",
     {{"SP_NOME", 'C', 20, 20}, {"SP_VERSAO", 'C', 20, 20}, {"SP_DATA", 'C', 8, 8},
      {"SP_HORA", 'C', 8, 8}, {"SP_ASSINAT", 'C', 3, 3}, {nullptr, 0, 0, 0}}},
    {"ZIX_VIEW",
     {{"VIEW_NAME", 'C', 32, 32}, {"TABLE_NAME", 'C', 32, 32}, {"FLD_NAME", 'C', 32, 32},
      {"FLD_ORDER", 'N', 4, 0}, {nullptr, 0, 0, 0}}},
};

const char* kRoutine = "tDBConnection::InitialCheckUp";

// Guards gIdxTraceDef. As a local static it is made on first use, so it does not depend on the
// order in which other files' globals are set up.
tCriticalSection& IdxLock() {
  static tCriticalSection cs;
  return cs;
}
// One trace definition for the whole process, shared by its connections. It is null until
// CreateTraceDef succeeds and again after FreeIdxTraceDef.
tTableDefinition* gIdxTraceDef = nullptr;

const char* OnOff(msboolean b) { return msTr(b ? "ENABLED" : "DISABLED"); }
const char* YesNo(msboolean b) { return msTr(b ? "YES" : "NO"); }

}  // namespace

// EnsureIndexes compares the table names exactly, letter case included. ZIX_SP has no row, so
// nothing is created for it, while ZIX_PARAM has rows here although its columns are not in
// kControlTables.
const tControlIndex kControlIndexes[] = {
    {"ZIX_FIELD", "ZIX_FIELDI", "CREATE UNIQUE INDEX ZIX_FIELDI ON ZIX_FIELD(FIELD_TABLE,FIELD_NAME)"},
    {"ZIX_PARAM", "ZIX_PARAM1", "CREATE INDEX ZIX_PARAM1 ON ZIX_PARAM( PARAM_SESSION, PARAM_NAME )"},
    {"ZIX_PARAM", "ZIX_PARAM2", "CREATE INDEX ZIX_PARAM2 ON ZIX_PARAM( PARAM_NAME )"},
    {"ZIX_IDXSTATS", "ZIX_IDXSTATSI",
     "CREATE INDEX ZIX_IDXSTATSI ON ZIX_IDXSTATS(IDX_ENV,IDX_USE,IDX_TABLE,IDX_NAME)"},
    {"ZIX_VIRTUALIDX", "ZIX_VIRTUALIDXI",
     "CREATE UNIQUE INDEX ZIX_VIRTUALIDXI ON ZIX_VIRTUALIDX(IDX_ENV,IDX_TABLE,IDX_NAME)"},
    {"ZIX_VIEW", "ZIX_VIEW_UNQ",
     "CREATE UNIQUE INDEX ZIX_VIEW_UNQ ON ZIX_VIEW(VIEW_NAME,TABLE_NAME,FLD_NAME)"},
    {"ZIX_VIEW", "ZIX_VIEW01", "CREATE INDEX ZIX_VIEW01 ON ZIX_VIEW(VIEW_NAME,TABLE_NAME,FLD_ORDER)"},
    {"ZIX_VIEW", "ZIX_VIEW02", "CREATE INDEX ZIX_VIEW02 ON ZIX_VIEW(TABLE_NAME,FLD_NAME)"},
    {nullptr, nullptr, nullptr},
};

// The caller owns the result. The name must match in letter case too: "zix_field" gives null.
tTableDefinition* NewControlTableDef(const char* table, const char* env) {
  for (const auto& t : kControlTables) {
    if (std::strcmp(t.name, table) != 0) continue;
    auto* def = new tTableDefinition(table, env);
    def->SetInternal(true);
    for (const tColumn* c = t.columns; c->name; ++c)
      def->AddField(c->name, c->type, c->len, c->dec, false, true);
    return def;
  }
  return nullptr;
}

namespace {

// Runs one statement of the check-up on a fresh statement.
msboolean Run(tDBConnection* conn, const char* text) {
  tAutoStatement st(conn->GetNewStatement());
  // Having no statement to run on counts as a failure, just like a statement that fails.
  return st.get() && st->Execute(text, kRoutine, true, false);
}

// Creates the control table when missing; false when the creation failed.
// Servers that start together race to create it: a creation that failed
// because another one made the table meanwhile is not a failure.
msboolean EnsureTable(tDBConnection* conn, const char* table) {
  // The table must be one of kControlTables, as the definition is used below without a null test.
  // ZIX_PARAM is therefore created on its own path in InitialCheckUp.
  if (conn->CanOpen(table, nullptr)) return true;
  tTableDefinition* def = NewControlTableDef(table, conn->sDbEnvironment.Str());
  tString query;
  conn->GetCreateTable(def, query);
  delete def;
  if (query.Len() == 0) return false;
  // If server A creates the table between our first CanOpen and our CREATE, our statement fails,
  // but the second CanOpen finds A's table and the result is true.
  return Run(conn, query.Str()) || conn->CanOpen(table, nullptr);
}

// Creates the table's indexes that are missing; their results are not looked at.
void EnsureIndexes(tDBConnection* conn, const char* table) {
  for (const tControlIndex* i = kControlIndexes; i->table; ++i) {
    // Indexes of other tables and indexes that already exist are passed over, so each start adds
    // only what is absent.
    if (std::strcmp(i->table, table) != 0 || conn->CanOpen(table, i->index)) continue;
    tString query(i->create);
    conn->GetCreateIndexHint(query, table, i->index);
    Run(conn, query.Str());
  }
}

}  // namespace

// Appends the settings to r first, so the report is there even if the creation below fails. The
// control tables come after it, one by one until one fails. Connections that cannot or may not
// have them leave early with true, which means no failure, not that the tables exist.
msboolean tDBConnection::InitialCheckUp(tString& r) {
  tString n;
  r << msTr("------------- Generic Connection Check-Up -----------------\n");
  r << msTr("Prepared Stmt Cache .......: ") << OnOff(bUsePrepared) << "\n";
  r << msTr("Index Trace ...............: ") << OnOff(bIndexTraceActive) << "\n";
  r << msTr("ISAM Compatibility Mode ...: ") << OnOff(bAcceptIsam) << "\n";
  r << msTr("Row Stamp Column ..........: ") << OnOff(bUseRowStamp) << "\n";
  r << msTr("Automatic Stamp Adjust ....: ") << OnOff(bAutoStamp) << "\n";
  r << msTr("Row InsDt Column ..........: ") << OnOff(bUseRowInsDt) << "\n";
  r << msTr("Automatic InsDt Adjust ....: ") << OnOff(bAutoInsDt) << "\n";
  n.sprintf("%d", int(GetViewType()));
  r << msTr("View Implementation Type ..: ") << n << "\n";
  r << msTr("Connection Access Mode ....: ")
    << msTr(bReadOnlyConn ? "READONLY" : "FULL (DEFAULT)") << "\n";
  r << msTr("Accept Outdated SKORV .....: ")
    << YesNo(ReadIni(kCanAcceptSKORVOutdated)) << "\n";
  struct {
    const char* label;
    const tDBSetting<msint>& setting;
  } const numbers[] = {{"ThreadMin .................: ", kThreadMin},
                       {"ThreadInc .................: ", kThreadInc},
                       {"ThreadMax .................: ", kThreadMax}};
  for (const auto& x : numbers) {
    n.sprintf("%d", int(ReadIni(x.setting)));
    r << msTr(x.label) << n << "\n";
  }
  r << msTr("Table Access Mode .........: ")
    << msTr(bDataReadOnly ? "READONLY" : "READWRITE (DEFAULT)") << "\n";
  static const char* const kIsolation[] = {"DBMS Default", "Read UNCOMMITTED", "Read COMMITTED",
                                           "Repeatable Read", "Serializable"};
  r << msTr("Set Isolation Level .......: ");
  // The number is an index into the five names, so 2 prints "Read COMMITTED". A number outside 0
  // to 4 prints no name, and a text in sConnIsolation is added in either case.
  if (aConnIsolation >= 0 && aConnIsolation <= 4) r << msTr(kIsolation[aConnIsolation]);
  if (sConnIsolation.Len()) r << sConnIsolation;
  r << "\n";
  n.sprintf("%d", int(ReadIni(kDefaultRowCount)));
  r << msTr("ISAM DefaultRowCount ......: ") << n << "\n";
  n.sprintf("%d", int(ReadIni(kFilteredRowCount)));
  r << msTr("ISAM FilteredRowCount .....: ") << n << "\n";
  r << msTr("DB Unified Connection .....: ")
    << msTr(fDBUnified == eDBUnifiedEnabled    ? "ENABLED (DB-UNIFIED)"
            : fDBUnified == eDBUnifiedDisabled ? "DISABLED (LEGACY)"
                                               : "NOT SUPPORTED")
    << "\n";
  r << msTr("Record Sequence Owner .....: ")
    << msTr(fDBUnified == eDBUnifiedEnabled ? "DBMS" : "VELMORIX (DEFAULT)") << "\n";
  r << msTr("Delete Operations .........: ")
    << msTr(bUseRealDelete ? "Using PHYSICAL DELETE" : "Using D_E_L_E_T_ (DEFAULT)") << "\n";
  r << msTr("Use Bind Operations .......: ") << YesNo(bUseBindOp) << "\n";
  r << msTr("Seek with Bind Operations .: ") << YesNo(bSeekBindOp) << "\n";
  r << msTr("LOG Warning Messages ......: ") << YesNo(bShowWarnings) << "\n";
  r << msTr("DB Warning Messages .......: ") << YesNo(bDBWarnings) << "\n";
  r << msTr("Trim Right Spaces  ........: ") << YesNo(bUseRTrim) << "\n";
  r << msTr("String Fields Unicode .....: ") << msTr(bUnicodeCharFields ? "YES" : "NO (DEFAULT)")
    << "\n";
  r << msTr("Fields Accept Null ........: ") << msTr(bFieldsAcceptNull ? "YES" : "NO (DEFAULT)")
    << "\n";
  r << msTr("Use Large RECNO ...........: ") << msTr(bUseLargeRecno ? "YES (DEFAULT)" : "NO")
    << "\n";
  r << msTr("Use Lock in DB ............: ") << msTr(bUseLockInDB ? "YES (DEFAULT)" : "NO") << "\n";
  r << msTr("DB LockTimeOut ............: ");
  // Zero and negative values are both reported as unlimited.
  if (iLockTimeOut <= 0) {
    r << msTr("UNLIMITED");
  } else {
    n.sprintf("%d s.", int(iLockTimeOut));
    r << n;
  }
  r << "\n";
  r << msTr("DEADLOCK EXIT .............: ") << msTr(bDeadLockExit ? "YES" : "NO (DEFAULT)") << "\n";
  // The session's own three lines, when the connection serves one.
  if (pDbServer) {
    n.sprintf("%.3f s.", pDbServer->OperationTimerLimit());
    r << msTr("Operation Time Limit ......: ") << n << "\n";
    r << msTr("Trace Temporary Tables ....: ")
      << msTr(pDbServer->IsTraceTempTables() ? "YES" : "NO (DEFAULT)") << "\n";
    r << msTr("MEMO Fields in Query ......: ") << msTr(pDbServer->isBindLobFields() ? "YES" : "NO")
      << "\n";
  }
  r << msTr("All Errors Diagnostic .....: ") << msTr(ShowAllErrors() ? "YES" : "NO (DEFAULT)")
    << "\n";
  r << msTr("String Field Type .........: ") << sStringType << "\n";
  r << msTr("Character Field Type ......: ") << DefaultCharType() << "\n";
  n.sprintf("%.0f", dblMaxLockTimer);
  r << msTr("Maximum Record Lock Timer .: ") << n << "\n";
  r << msTr("Use Large RECNO field .....: ") << msTr(bUseLargeRecno ? "YES (DEFAULT)" : "NO")
    << "\n";
  tString release = ReadIni(kReleaseInactiveConn);
  r << msTr("Inactive DBConn Release ...: ");
  // The setting is text. atoi gives 0 for an empty or non-numeric one, so both show as DISABLED,
  // while "300" prints "300 s.".
  if (std::atoi(release.Str()) < 1)
    r << msTr("DISABLED");
  else
    r << release << " s.";
  r << "\n";
  r << msTr("DB Connection Serialized...: ") << YesNo(ReadIni(kDBConnSerialize))
    << "\n";
  r << msTr("Has Minimal Grants ........: ");
  // On a read-only connection the grants are not tested at all. Otherwise a negative answer only
  // puts a warning into the report and does not make the check-up fail.
  if (bReadOnlyConn) {
    r << msTr("NOT CHECKED");
  } else if (CheckGrants()) {
    r << msTr("YES");
  } else {
    n.sprintf(msTr("NO - WARNING: User [%s] does not have the minimal grants to use Velmorix."),
              sDbUserName.Str());
    r << n;
  }
  r << "\n";
  r << msTr("Using Recommended Collation: ");
  // As with the grants, a different collation is reported but leaves the result as it is.
  if (CheckDBCollation()) {
    r << msTr("YES");
  } else {
    n.sprintf(msTr("NO - WARNING: Environment %s/%s is not using the recommended collation."),
              sDbDatabase.Str(), sDbEnvironment.Str());
    r << n;
  }
  r << "\n";
  r << msTr("Trace DDL Statements ......: ") << YesNo(IsDDLTraced()) << "\n";
  r << msTr("Supports SESSION vars .....: ") << YesNo(isSessionSupported()) << "\n";

  const char* closing = msTr("-----------------------------------------------------------\n\n");
  if (!IsamIsSupported()) {
    r << msTr("[INFO] Initial CheckUp - ISAM OPERATIONS NOT SUPPORTED.\n") << closing;
    return true;
  }
  if (!bAcceptIsam) {
    ShowWarning(kRoutine, msTr("ISAM Operations DISABLED\n"));
    r << msTr("Initial CheckUp - ISAM Operations DISABLED.\n");
    return true;
  }
  if (bIndexTraceActive) {
    const char* t = msTr("LOW Performance Alert : TRACEINDEX is active.\n");
    r << t;
    DbLogError(eDbLogWarning, t);
  }
  // Must stay ahead of everything below, which creates tables and empties one.
  if (bReadOnlyConn) {
    r << msTr("*** PARTIAL CHECKUP COMPLETED ON READ ONLY CONNECTION ***\n") << closing;
    return true;
  }

  // Automatic commit is off from here to AutoCommitStart. There must be no return between the two,
  // which is why failures are carried in ok.
  AutoCommitEnd();
  msboolean ok = EnsureTable(this, "ZIX_FIELD");
  if (ok) EnsureIndexes(this, "ZIX_FIELD");
  if (ok) {
    // The driver creates this table itself. As in EnsureTable, a failed creation is forgiven when
    // the table can be opened afterwards.
    if (!CanOpen("ZIX_PARAM", nullptr)) ok = CreateZIXParam() || CanOpen("ZIX_PARAM", nullptr);
    if (ok && CanOpen("ZIX_PARAM", nullptr)) {
      EnsureIndexes(this, "ZIX_PARAM");
      // A failed check is logged as fatal but leaves ok alone, so the remaining tables are still
      // created.
      if (!CheckZIXParam())
        DbLogError(eDbLogFatal, msTr("Table ZIX_PARAM field PARAM_SESSION check failed.\n"));
      CleanZixParam();
    }
  }
  // The first table that cannot be created ends the loop; later ones are not tried.
  for (const char* t : {"ZIX_IDXSTATS", "ZIX_VIRTUALIDX", "ZIX_SP", "ZIX_VIEW"}) {
    if (!ok) break;
    ok = EnsureTable(this, t);
    if (ok) EnsureIndexes(this, t);
  }
  if (ok) {
    // Without index tracing, the rows left in ZIX_IDXSTATS are cleared at each check-up. With it
    // they are kept, and the shared trace definition is set up instead.
    if (!bIndexTraceActive) {
      // DELETE takes the place of TRUNCATE in a dialect without it; both leave the table empty.
      bool del = !Dialect().truncateSupported;
      ok = Run(this, del ? "DELETE FROM ZIX_IDXSTATS" : "TRUNCATE TABLE ZIX_IDXSTATS");
    } else if (!CreateTraceDef()) {
      ok = false;
      DbLogError(eDbLogError, msTr("[ERROR] (TRACEINDEX) Cre' Trace Definition Failed."));
    }
  }
  AutoCommitStart();
  if (!ok) {
    tString e;
    e.sprintf(msTr("[ERROR] Initial CheckUp FAILED - Environment [%s]"), sDbEnvironment.Str());
    // The log gets the whole report collected so far, since the settings may explain the failure.
    // The closing line is added to r only afterwards.
    e << "\n" << msTr("Environment Information : \n") << r << "\n";
    DbLogError(eDbLogError, e.Str());
  }
  r << closing;
  return ok;
}

// The first connection to get here builds the definition, with its own environment; later calls
// find it and return true at once. The lock is held throughout, so two connections cannot both
// build it.
msboolean tDBConnection::CreateTraceDef() {
  ZIXWAIT(IdxLock());
  if (gIdxTraceDef) return true;
  gIdxTraceDef = new tTableDefinition("ZIX_IDXSTATS", sDbEnvironment.Str());
  gIdxTraceDef->SetInternal(true);
  gIdxTraceDef->Capacity(10);
  DescribeTable(gIdxTraceDef);
  msint64 count = GetRecCount("ZIX_IDXSTATS", false);
  // A negative count means that the table could not be read. The pointer goes back to null so that
  // a later call tries again and does not find a half-made definition.
  if (count < 0) {
    delete gIdxTraceDef;
    gIdxTraceDef = nullptr;
    return false;
  }
  if (pLockEngine)
    pLockEngine->SetRecCount(gIdxTraceDef->Hash(), gIdxTraceDef->FullName(), count);
  return true;
}

// Null when no trace definition has been made. The caller gets the shared object itself and must
// not delete it.
tTableDefinition* tDBConnection::IdxTraceDef() {
  ZIXWAIT(IdxLock());
  return gIdxTraceDef;
}

// May run only when no caller still uses a pointer from IdxTraceDef, since the object is freed
// here. A second call does nothing, and CreateTraceDef can build a new definition afterwards.
void tDBConnection::FreeIdxTraceDef() {
  ZIXWAIT(IdxLock());
  delete gIdxTraceDef;
  gIdxTraceDef = nullptr;
}

// "prod" becomes "PROD" and an empty name becomes one blank. Text written to a control table and
// text searched for must both pass through here, or the comparison would miss the row.
tString ControlEnv(const tString& env) {
  tString e(env);
  e.Upper();
  if (e.Len() == 0) e = " ";
  return e;
}
