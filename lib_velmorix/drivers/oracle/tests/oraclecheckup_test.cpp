// The Oracle check-up on the stand-in: the report and its version gate, the
// grants the server needs, the recommended character sets, the hint
// switches and the storage clause of new indexes.
#include <gtest/gtest.h>

#include "lib_velmorix/drivers/oracle/tests/oracle_fixture.h"

using namespace ocitest;
using velmorix::tString;

namespace {
// Turns each value into one scripted result row, so {"CONNECT"} becomes "row 0 CONNECT\n". An
// empty list gives an empty string, which leaves the scripted statement described but without
// rows.
std::string Rows(const std::vector<const char*>& values) {
  std::string out;
  for (const char* v : values) out += std::string("row 0 ") + v + "\n";
  return out;
}

// Stands in for any case whose own privilege list is empty.
const std::vector<const char*> kSystem = {"UNLIMITED TABLESPACE", "ALTER SYSTEM", "CREATE VIEW"};
const std::vector<const char*> kSelectAny = {"SELECT ANY TABLE", "SELECT ANY SEQUENCE",
                                             "SELECT ANY DICTIONARY"};
// The 15 dictionary objects and one view of each of the 10 pairs.
const std::vector<const char*> kTablePrivs = {
    "SYS.COL$", "SYS.OBJ$", "SYS.IND$", "SYS.ICOL$", "SYS.DATABASE_PROPERTIES",
    "SYS.NLS_SESSION_PARAMETERS", "SYS.V_$VERSION", "SYS.GV_$SESSION", "SYS.V_$NLS_PARAMETERS",
    "SYS.GV_$NLS_PARAMETERS", "SYS.V_$PARAMETER", "SYS.GV_$PARAMETER", "SYS.DBA_ROLE_PRIVS",
    "SYS.DBA_TAB_PRIVS", "SYS.ROLE_TAB_PRIVS", "SYS.USER_ARGUMENTS", "SYS.ALL_INDEXES",
    "SYS.USER_IND_COLUMNS", "SYS.USER_OBJECTS", "SYS.USER_PROCEDURES", "SYS.USER_SEQUENCES",
    "SYS.USER_TABLES", "SYS.USER_TAB_COLUMNS", "SYS.USER_TRIGGERS", "SYS.ALL_VIEWS"};
}  // namespace

// The order of the roles matters here. CONNECT with DBA passes without the table privilege query,
// but when RESOURCE follows DBA that query runs and every entry of kTablePrivs is needed: the case
// one short drops only SYS.ALL_VIEWS and must fail.
TEST(OracleCheckUp, GrantsByPrivilegesRolesAndTablePrivileges) {
  struct {
    const char* name;
    std::vector<const char*> privs, roles, tables;
    bool ok;
  } cases[] = {
      {"connect+resource, select any", {}, {"CONNECT", "RESOURCE"}, {}, true},
      {"connect+dba", {}, {"CONNECT", "DBA"}, {}, true},
      {"connect only", {}, {"CONNECT"}, {}, false},
      {"dba then resource: table privileges, all", {}, {"CONNECT", "DBA", "RESOURCE"}, kTablePrivs, true},
      {"dba then resource: table privileges, one short",
       {},
       {"CONNECT", "DBA", "RESOURCE"},
       std::vector<const char*>(kTablePrivs.begin(), kTablePrivs.end() - 1),
       false},
      {"no CREATE VIEW", {"UNLIMITED TABLESPACE", "ALTER SYSTEM"}, {"DBA"}, {}, false},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      // An empty list means the default set, so a case cannot express a user with no system
      // privileges at all. The last case names two of the three to leave out CREATE VIEW.
      std::vector<const char*> privs = c.privs.empty() ? kSystem : c.privs;
      // Select-any privileges only where the roles alone should not decide.
      if (std::string(c.name).find("select any") != std::string::npos)
        privs.insert(privs.end(), kSelectAny.begin(), kSelectAny.end());
      tOraSession s("stmt FROM SESSION_PRIVS\ntype 1\ncol 1 40 1 P\n" + Rows(privs) +
                    "stmt FROM SESSION_ROLES\ntype 1\ncol 1 30 1 R\n" + Rows(c.roles) +
                    "stmt SYS.ROLE_TAB_PRIVS\ntype 1\ncol 1 80 1 N\n" + Rows(c.tables) + kOracle19);
      ASSERT_TRUE(s.Connect());
      // Drops what Connect wrote to the journal, so the checks below see only the statements of
      // CheckGrants.
      s.Clear();
      EXPECT_EQ(bool(s.conn->CheckGrants()), c.ok) << c.name;
      const bool tables = Has(s.Journal(), "SYS.ROLE_TAB_PRIVS");
      // A case lists table privileges exactly when the query for them is expected. An empty list
      // therefore also asserts that the decision fell earlier, on system privileges and roles.
      EXPECT_EQ(tables, !c.tables.empty()) << c.name;
      if (tables) {  // the user name travels bound, in upper case
        // The hex bytes spell SCOTT, and size=5 shows that no terminating zero is counted.
        EXPECT_TRUE(Has(s.Journal(), "OCIBindByPos pos=1 dty=96 size=5 maxarr=0 null=no mode=0 hex=53434F5454"));
      }
    });
  }
}

// Each kind is tried on both sides of its limit: Oracle 8.1.7 is refused and 9.2 accepted, Tibero
// 4 refused and 5 accepted. A refusal does not empty the report; it ends it early with the gate
// message, so the opening sections are checked for all four cases.
TEST(OracleCheckUp, ReportAndVersionGate) {
  struct {
    const char* kind;
    std::string banner;
    bool ok;
    const char* gate;
  } cases[] = {
      {"ORACLE", "col 1 80 1 BANNER\nrow 0 Oracle8i Release 8.1.7.0.0 - Production\n", false,
       "**** ORACLE DATABASE VERSION ( UNDER 9.x ) NOT SUPPORTED ****"},
      {"ORACLE", "col 1 80 1 BANNER\nrow 0 Oracle Database Release 9.2.0.1.0\n", true, ""},
      {"TIBERO", "col 1 64 1 NAME\ncol 1 64 1 VALUE\nrow 0 PRODUCT_MAJOR|4\n", false,
       "**** TIBERO DATABASE VERSION ( UNDER 5.x ) NOT SUPPORTED ****"},
      {"TIBERO", "col 1 64 1 NAME\ncol 1 64 1 VALUE\nrow 0 PRODUCT_MAJOR|5\n", true, ""},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      // Statements are matched by regular expressions, hence the escaped star and dollar. The
      // optional SESSION_ lets one entry answer both NLS queries, and the character set row is in
      // lower case on purpose of the data: the collation check below must still accept it.
      tOraSession s("stmt ^select \\* from v\\$version\ntype 1\n" + c.banner +
                        "stmt NLS_(SESSION_)?PARAMETERS\ntype 1\ncol 1 30 1 P\ncol 1 40 1 V\n"
                        "row 0 NLS_LANGUAGE|AMERICAN\nrow 0 nls_characterset|we8mswin1252\n"
                        "stmt ^ALTER SESSION\ntype 52\n"
                        // The control tables exist.
                        "stmt FROM USER_TABLES\ntype 1\ncol 1 30 1 F\nrow 0 ZIX\n",
                    c.kind);
      ASSERT_TRUE(s.Connect());
      s.Clear();
      tString r;
      EXPECT_EQ(bool(s.conn->InitialCheckUp(r)), c.ok) << r.Str();
      std::string report(r.Str(), size_t(r.Len()));
      // Finding the text at position 0 means the report starts with it. The same heading is
      // expected for both kinds, TIBERO included.
      EXPECT_EQ(report.rfind("--------------- Initial Connection Check-Up ---------------\nDatabase......: "
                             "ORACLE\nEnvironment...: DB1\nShareOCIEnv...: NO\nUseSecureFiles: NO\n"
                             "Memo Type.....: BLOB\n",
                             0),
                0u)
          << report;
      // With no settings made by this test, both hints are enabled and the interval is 86400
      // seconds, which is one day.
      EXPECT_TRUE(Has(report, "UseHintFirst..: ENABLED\nUseHintIndex..: ENABLED\n"
                              "Temp Tables Check Interval ....: 86400 second(s).\nCompression ..: NONE\n"));
      // The script has no answer for this query, and the report notes the failure instead of
      // breaking off.
      EXPECT_TRUE(Has(report, "\t\tFAILED TO DETERMINE ADAPTIVE FEATURES CONFIGURATION\n"));
      EXPECT_TRUE(Has(report, "\nClientVersion.: 19.3.0.0:0\n"));
      EXPECT_TRUE(Has(report, "Session NLS Properties  --- --- --- --- --- --- --- --- ---\n"
                              "                            NLS_LANGUAGE AMERICAN\n"));
      EXPECT_TRUE(Has(report, "Database Properties *** NOT AVAILABLE ***\n"));
      // Asked outside the branch on c.ok, so the collation must be accepted for refused versions
      // too.
      EXPECT_TRUE(bool(s.conn->CheckDBCollation())) << report;
      EXPECT_TRUE(Has(Prepared(s.Journal()), "CREATE OR REPLACE FUNCTION MSGETIDXEXPR (SINDEX_NAME IN VARCHAR2, "
                                             "SCOLUMN_POSITION IN VARCHAR2)\n"));
      if (c.ok) {
        EXPECT_TRUE(Has(report, "Lock timeout ...: 0\nDebugOCIMemory .: DISABLED\nConnection Mode : TNS\n"));
        // The script supplies no privileges or roles, so the grants come out as NO, yet
        // InitialCheckUp still returned true: missing grants are reported without failing the
        // check-up.
        EXPECT_TRUE(Has(report, "Has Minimal Grants ........: NO"));  // the common check-up followed
      } else {
        EXPECT_TRUE(Has(report, std::string(c.gate) + "\n\n"));
        EXPECT_FALSE(Has(report, "Lock timeout"));
      }
    });
  }
}

// Unset switches give 1, on and off. An index hint of "2" counts as off, just like "0", and a
// UseHint that is no number reads as 0.
TEST(OracleCheckUp, HintSwitchesAndIndexStorage) {
  struct {
    const char* useHint;
    const char* indexHint;
    const char* enforce;
    int first;
    bool index, enforced;
  } cases[] = {{nullptr, nullptr, nullptr, 1, true, false},
               {"2", "2", "1", 2, false, true},
               {"x", "0", "0", 0, false, false}};
  // In a child: a connection loads the client library for the process.
  RunIsolated([&] {
  UseVariant("full");
  for (auto& c : cases) {
    // Each case needs a fresh connection because the values stay with it. It is built before the
    // settings are made, which works only because they are read at the first call and not in the
    // constructor.
    tOracleConnection conn("ORACLE", "DB1", "u", "p", false);
    ClearDBIniValues();
    if (c.useHint) SetDBIniValue("ORACLE", "UseHint", c.useHint);
    if (c.indexHint) SetDBIniValue("ORACLE", "IndexHint", c.indexHint);
    if (c.enforce) SetDBIniValue("ORACLE", "EnforceHint", c.enforce);
    EXPECT_EQ(conn.UseHintFirst(), c.first);
    EXPECT_EQ(bool(conn.UseHintIndex()), c.index);
    EXPECT_EQ(bool(conn.EnforceHint()), c.enforced);
    // Read once and kept.
    SetDBIniValue("ORACLE", "UseHint", "7");
    // No case expects 7, so a second read of the setting would show up here.
    EXPECT_EQ(conn.UseHintFirst(), c.first);
    ClearDBIniValues();
  }
  tOracleConnection conn("ORACLE", "DB1", "u", "p", false);
  tString q("CREATE INDEX T1 ON T(A)");
  conn.GetCreateIndexHint(q, "T", "T1");
  // With no index tablespace set, the statement is left as it was, so the next call starts from
  // the same text and appends its clause once.
  EXPECT_STREQ(q.Str(), "CREATE INDEX T1 ON T(A)");
  conn.index_space = "IDXSPACE";
  conn.GetCreateIndexHint(q, "T", "T1");
  EXPECT_STREQ(q.Str(), "CREATE INDEX T1 ON T(A) TABLESPACE IDXSPACE");
  });
}

// A read-only connection reports, but makes no database function.
TEST(OracleCheckUp, ReadOnlyConnectionCreatesNoFunction) {
  RunIsolated([] {
    tOraSession s(std::string("stmt FROM USER_TABLES\ntype 1\ncol 1 30 1 F\nrow 0 ZIX\n") + kOracle19);
    ASSERT_TRUE(s.Connect());
    // Must come before InitialCheckUp, which otherwise creates the function, as the report test
    // expects.
    s.conn->SetReadOnly(true);
    s.Clear();
    tString r;
    s.conn->InitialCheckUp(r);
    EXPECT_TRUE(Has(r.Str(), "--------------- Initial Connection Check-Up ---------------")) << r.Str();
    EXPECT_FALSE(Has(Prepared(s.Journal()), "MSGETIDXEXPR")) << Prepared(s.Journal());
  });
}

// The tablespaces of a table and of its indexes, the name bound upper-cased.
TEST(OracleCheckUp, TablespaceReport) {
  RunIsolated([] {
    // The tablespace names are scripted in lower case while the report must show USERS and IDX, so
    // the results are upper-cased as well as the name asked for.
    tOraSession s(std::string("stmt FROM USER_TABLES WHERE\ntype 1\ncol 1 30 1 T\ncol 1 30 1 S\nrow 0 T1|users\n"
                              "stmt FROM USER_INDEXES WHERE\ntype 1\ncol 1 30 1 I\ncol 1 30 1 S\n"
                              "row 0 T1_PK|idx\nrow 0 T11|IDX\n") +
                  kOracle19);
    ASSERT_TRUE(s.Connect());
    s.Clear();
    tString info;
    s.conn->GetOracleTableInfo("t1", info);
    EXPECT_STREQ(info.Str(), "Table [T1] on TableSpace [USERS]\nIndex [T1_PK] on TableSpace [IDX]\n"
                             "Index [T11] on TableSpace [IDX]\n");
    // Compared as a whole: exactly two statements, the table before its indexes.
    EXPECT_EQ(Prepared(s.Journal()),
              "SELECT TABLE_NAME, TABLESPACE_NAME FROM USER_TABLES WHERE TABLE_NAME = :1\n"
              "SELECT INDEX_NAME, TABLESPACE_NAME FROM USER_INDEXES WHERE TABLE_NAME = :1\n");
    // 5431 is T1 in hex, bound once for each of the two statements.
    EXPECT_EQ(Count(s.Journal(), "OCIBindByPos pos=1 dty=96 size=2 maxarr=0 null=no mode=0 hex=5431\n"), 2u);
    s.Clear();
    // Emptied first, so that the length check below cannot trip over the text of the previous
    // call.
    info = "";
    s.conn->GetOracleTableInfo("T1;DROP", info);
    EXPECT_EQ(info.Len(), 0);
    EXPECT_EQ(s.Journal(), "") << "a name that is no identifier reaches no statement";
  });
}

// The database server's address from the session context, trimmed; none
// when the query reads no row.
TEST(OracleCheckUp, ServerAddressFromTheSessionContext) {
  for (bool known : {true, false}) {
    RunIsolated([&] {
      // The unknown case keeps the statement and its column but has no row, so the query itself
      // succeeds and only the fetch finds nothing. The known value carries two trailing blanks to
      // exercise the trimming.
      tOraSession s(std::string("stmt SERVER_HOST\ntype 1\ncol 1 64 1 H\n") + (known ? "row 0 dbhost  \n" : "") +
                    kOracle19);
      ASSERT_TRUE(s.Connect());
      tString address;
      EXPECT_EQ(bool(s.conn->GetDBAddr(address)), known);
      EXPECT_STREQ(address.Str(), known ? "dbhost" : "");
    });
  }
}
