// The Informix check-up on the scripted ODBC library: its block of the
// report, the MSCHARINDEX procedure created once and never by a read-only
// connection, the grant and locale answers; and the catalogue's existence
// tests with their names kept inside their literals.
#include "lib_velmorix/drivers/informix/tests/informix_fixture.h"

using velmorix::tString;

namespace {

// The control tables and their indexes exist, ZIX_PARAM as created.
const char* const kControlTables =
    "when select tabname from systables where tabname = *\ncolumns T VARCHAR 128\nrow t\n"
    "when select idxname from sysindexes where idxname = *\ncolumns T VARCHAR 128\nrow i\n"
    "when SELECT coltype FROM syscolumns *\ncolumns C SMALLINT 5\nrow 258\n";

// Unless a script answers this query, the procedure counts as missing and the check-up tries to
// create it.
const char* const kSPExist =
    "SELECT PROCNAME FROM SYSPROCEDURES WHERE UPPER(PROCNAME) = 'MSCHARINDEX'";

// Looks for the attempt, not its success: a refused statement is journaled too.
bool Created(const std::string& statements) {
  return statements.find("EXEC Create procedure MSCHARINDEX") != std::string::npos;
}

// The first check-up finds no procedure and creates it; the second runs on the same connection
// with a script that knows it.
TEST_F(InformixTest, CheckUpReportsItsBlockAndCreatesTheProcedureOnce) {
  SetDBIniValue("INFORMIX", "CleanAddFields", "1");
  Open(std::string(kControlTables) +
       "when SELECT SITE FROM SYSTABLES WHERE TABID = 90\ncolumns S VARCHAR 64\nrow en_us.1252\n");
  tString report;
  EXPECT_TRUE(conn->InitialCheckUp(report)) << Error();
  // Put back before the checks, as the setting is not tied to this connection. The report already
  // holds its value.
  SetDBIniValue("INFORMIX", "CleanAddFields", "0");
  const std::string r = report.Str();
  // Searching at position 0 pins the block to the start of the report while more text may follow.
  // The locale was answered as en_us.1252 and is shown in capitals.
  EXPECT_EQ(r.rfind("--------------- Initial Connection Check-Up ---------------\n"
                    "Database......: INFORMIX\nEnvironment...: E1\n"
                    "ZQALTER using ForceAlterTable [1] CleanAddFields [1]\n"
                    "Memo Field ...: BYTE\n"
                    "ZQALTER Multi-Thread EXCLUSIVE using Critical Section.\n"
                    "Use First Hint: NO\nDB Collation..: EN_US.1252\n"
                    "-----------------------------------------------------------\n\n",
                    0),
            0u)
      << r;
  EXPECT_NE(r.find("Using Recommended Collation: YES"), std::string::npos) << r;
  // The whole journal is read because the procedure's text runs over several lines.
  const std::string s = Journal();
  EXPECT_NE(s.find(std::string("EXEC ") + kSPExist + "\n"), std::string::npos) << s;
  ASSERT_TRUE(Created(s)) << s;
  // The procedure as one statement, each line followed by a line feed and a blank.
  const size_t at = s.find("EXEC Create procedure");
  // Cuts the procedure out of the journal: 5 skips "EXEC ", and 16 is the length of "end
  // procedure;" with its line feed and blank, so the last line's ending is included.
  const std::string proc = s.substr(at + 5, s.find("end procedure;\n ", at) + 16 - at - 5);
  EXPECT_EQ(proc.rfind("Create procedure MSCHARINDEX (sExpr1 varchar(255), sExpr2 varchar(255),"
                       "nStart integer default 1 )\n Returning  Integer ;\n Define J integer;\n",
                       0),
            0u)
      << proc;
  EXPECT_NE(proc.find("\n Let Len1 = CHAR_LENGTH(sExprA) -1;\n"), std::string::npos) << proc;
  EXPECT_NE(proc.find("\n   IF sExpr1 = Substr(sExpr2 , J, Len1) then\n      Exit For;\n"),
            std::string::npos)
      << proc;

  // It exists now: no second creation.
  Script(std::string("when ") + kSPExist + "\ncolumns P VARCHAR 128\nrow mscharindex\n" +
         kControlTables + IfxServer());
  // The first creation is still journaled and would otherwise be found again.
  ClearJournal();
  tString again;
  EXPECT_TRUE(conn->InitialCheckUp(again)) << Error();
  EXPECT_FALSE(Created(Journal()));
}

// The two halves differ in what stops the procedure: a read-only connection must not attempt it,
// while a writable one attempts it and reports the refusal as its own failure.
TEST_F(InformixTest, ReadOnlyCheckUpNeverCreatesAndAFailedCreationFails) {
  Script(kControlTables + IfxServer());
  // Set before connecting, so that the connection is read-only from its first statement.
  Make()->SetReadOnly(true);
  ASSERT_TRUE(conn->Connect());
  ClearJournal();
  tString report;
  conn->InitialCheckUp(report);
  EXPECT_FALSE(Created(Journal())) << Journal();
  // No answer is scripted for the locale, and the report then says UNKNOWN.
  EXPECT_NE(std::string(report.Str()).find("DB Collation..: UNKNOWN\n"), std::string::npos);
  conn.reset();

  Open(std::string(kControlTables) + "when Create procedure MSCHARINDEX*\nerror 42000 -201 syntax\n");
  tString failed;
  EXPECT_FALSE(conn->InitialCheckUp(failed));
}

// A check-up whose generic part fails stays failed: the procedure is not
// made on top of it. The locale is kept without the column's padding.
TEST_F(InformixTest, FailedCheckUpCreatesNoProcedure) {
  // Both TRUNCATE and DELETE are refused for ZIX_IDXSTATS, so neither way of emptying it is left
  // and the generic part fails. The locale comes from a CHAR 16 column with trailing blanks.
  Open(std::string(kControlTables) +
       "when SELECT SITE FROM SYSTABLES WHERE TABID = 90\ncolumns S CHAR 16\nrow en_us.1252   \n"
       "when TRUNCATE TABLE ZIX_IDXSTATS\nerror 42000 -206 not found\n"
       "when DELETE FROM ZIX_IDXSTATS\nerror 42000 -206 not found\n");
  tString report;
  EXPECT_FALSE(conn->InitialCheckUp(report));
  // The report is filled even though the check-up fails.
  EXPECT_NE(std::string(report.Str()).find("DB Collation..: EN_US.1252\n"), std::string::npos)
      << report.Str();
  EXPECT_STREQ(conn->sCollation.Str(), "EN_US.1252");
  EXPECT_FALSE(Created(Journal())) << Journal();
}

// The user DB'User is looked up as db''user: lower case first, then the quote doubled inside the
// literal. A returned row is the grant; no row means none.
TEST_F(InformixTest, GrantsAreLookedUpInLowerCaseAndLocalesJudged) {
  Script(IfxServer());
  ASSERT_TRUE(Make("DB'User")->Connect());
  ClearJournal();
  EXPECT_FALSE(conn->CheckGrants());
  EXPECT_EQ(Statements(), "EXEC select username from sysusers where username = 'db''user' and "
                          "usertype in ('D', 'R')\n");
  Script("when select username from sysusers*\ncolumns U VARCHAR 32\nrow db'user\n" + IfxServer());
  EXPECT_TRUE(conn->CheckGrants());

  // The order of the parts counts, the dot does not: EN_US1252 passes, 1252EN_US fails, and so
  // does a right code page with another language. An empty locale is not recommended.
  struct {
    const char* locale;
    bool recommended;
  } locales[] = {{"EN_US.1252", true},  {"EN_US.8859-1", false}, {"DE_DE.1252", false},
                 {"", false},           {"1252EN_US", false},    {"EN_US1252", true}};
  for (auto& l : locales) {
    conn->sCollation = l.locale;
    EXPECT_EQ(bool(conn->CheckDBCollation()), l.recommended) << l.locale;
  }
}

// GetRecCount answers the highest record number, not a number of rows: 42 comes straight from MAX.
// Null means an empty table and gives 0, while -1 marks a count that could not be had.
TEST_F(InformixTest, CatalogueExistenceTestsAndRecordCount) {
  Open("when SELECT MAX(R_E_C_N_O_) FROM dbuser.orders\ncolumns M DECIMAL 20 0\nrow 42\n"
       "when SELECT MAX(R_E_C_N_O_) FROM dbuser.empty\ncolumns M DECIMAL 20 0\nrow \\N\n"
       "when select tabname from systables where tabname = 'orders'\ncolumns T VARCHAR 128\n"
       "row orders\n"
       "when select count(tabname) from systables where tabname = 'v1' and tabtype = 'V'\n"
       "columns C INTEGER 10\nrow 1\n");
  EXPECT_EQ(conn->GetRecCount("orders"), 42);
  EXPECT_EQ(conn->GetRecCount("empty"), 0);
  EXPECT_EQ(conn->GetRecCount("missing"), -1);
  ClearJournal();
  EXPECT_EQ(conn->GetRecCount("x; drop table y"), -1);  // refused before any statement
  EXPECT_EQ(Statements(), "");
  // These names go into literals in lower case, so o'x is asked with its quote doubled.
  // GetRecCount puts its name into the statement bare and therefore has to refuse what is no
  // identifier.
  EXPECT_TRUE(conn->CanOpen("ORDERS"));
  EXPECT_FALSE(conn->CanOpen("o'x"));
  EXPECT_TRUE(conn->isView("V1"));
  EXPECT_FALSE(conn->isView("V2"));
  // With an index name given, only the index is looked up; the table is not asked for again.
  EXPECT_FALSE(conn->CanOpen("orders", "Orders_1"));
  EXPECT_EQ(Statements(),
            "EXEC select tabname from systables where tabname = 'orders'\n"
            "EXEC select tabname from systables where tabname = 'o''x'\n"
            "EXEC select count(tabname) from systables where tabname = 'v1' and tabtype = 'V'\n"
            "EXEC select count(tabname) from systables where tabname = 'v2' and tabtype = 'V'\n"
            "EXEC select idxname from sysindexes where idxname = 'orders_1'\n");
}

}  // namespace
