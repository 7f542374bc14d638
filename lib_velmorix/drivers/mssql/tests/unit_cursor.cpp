// The SQL Server record cursor on the scripted ODBC library: the texts of
// its window selects, record reads and row-lock query in the journal, and
// the literal form of characters that cannot stand inside quotes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "lib_common/commbuffer.h"
#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/drivers/mssql/mssqlconnection.h"
#include "lib_velmorix/drivers/mssql/mssqlisamfile.h"
#include "lib_velmorix/isam/tests/isam_fixture.h"
#include "lib_velmorix/odbc/tests/test_connection.h"
#include "tests/standins/odbc/standin_fixture.h"

using velmorix::tString;

namespace {

const char* kSession =
    "info 6 string libmsodbcsql-17.so\ninfo 18 string 15.00.2000\n"
    "when SELECT @@SPID AS PARAM_SESSION\ncolumns PARAM_SESSION SMALLINT 5\nrow 57\n"
    "when select CONVERT(varchar(128),DATABASEPROPERTYEX(DB_NAME(),'Collation')) as DB_INFO\n"
    "columns DB_INFO VARCHAR 128\nrow Latin1_General_BIN\n";

const char* kRecord =
    "columns A CHAR 6, B DOUBLE 15, D_E_L_E_T_ CHAR 1, J CHAR 8, R_E_C_N_O_ INTEGER 10, D CHAR 8, "
    "L CHAR 1\n";

class MSSQLCursor : public ::testing::Test, public tStandinFiles {
 protected:
  MSSQLCursor() : tStandinFiles("MSSQL") {}
  void Open(const std::string& script) {
    Script(kSession + script);
    conn.reset(static_cast<tMSSQLConnection*>(
        GetNewDBConnection("MSSQL", "E1", "sa", "secret", false, false)));
    ASSERT_TRUE(conn->Connect());
    file.reset(conn->GetISAMFile(&buffer, MakeDef(), 1));
    ClearJournal();
  }
  void TearDown() override {
    file.reset();
    conn.reset();
  }
  tCommBuffer buffer;
  std::unique_ptr<tMSSQLConnection> conn;
  std::unique_ptr<tISAMFile> file;
};

TEST_F(MSSQLCursor, TopWindowThenTheRecordRead) {
  Open(std::string("when SELECT  TOP 40 R_E_C_N_O_ FROM dbo.T*\ncolumns R_E_C_N_O_ INTEGER 10\n"
                   "row 1\nrow 2\n"
                   "when SELECT A,B,TBL.D_E_L_E_T_,J,R_E_C_N_O_,D,L FROM dbo.T TBL WHERE*\n") +
       kRecord + "row xy|2.5| |\\N|1|20240101|T\n");
  ASSERT_TRUE(file->GoTop()) << conn->sDbErrorMessage.Str();
  EXPECT_EQ(file->RecNo(), 1);
  EXPECT_EQ(Statements(),
            "EXEC SELECT  TOP 40 R_E_C_N_O_ FROM dbo.T WHERE R_E_C_N_O_  > 0 ORDER BY R_E_C_N_O_\n"
            // The record is read by the prepared statement with the number bound.
            "PREPARE SELECT A,B,TBL.D_E_L_E_T_,J,R_E_C_N_O_,D,L FROM dbo.T TBL WHERE "
            "TBL.R_E_C_N_O_ = ?\n"
            "PARAM 1 C=1 SQL=1 '1'\n");
}

TEST_F(MSSQLCursor, RowLockQueryNeedsMars) {
  Open("");
  tString q;
  ASSERT_TRUE(file->GetDBLockQuery(q, 42));
  EXPECT_STREQ(q.Str(), "SELECT R_E_C_N_O_ FROM dbo.T WITH (UPDLOCK) WHERE R_E_C_N_O_ = 42");

  // Without MARS, database record locks are switched off after one warning.
  conn->bMarsInUse = false;
  conn->bUseLockInDB = true;
  conn->bShowWarnings = true;
  tCapture cap;
  EXPECT_FALSE(file->GetDBLockQuery(q, 42));
  EXPECT_FALSE(conn->bUseLockInDB);
  EXPECT_NE(cap.console.find("*** LOCKINDB ARE DISABLED FOR THIS CONNECTION ***\n"),
            std::string::npos)
      << cap.console << cap.AllLog();
}

// A character value -> its literal in a statement text.
TEST_F(MSSQLCursor, UnprintableCharactersAreJoinedCodes) {
  Open("");
  struct {
    const char* value;
    const char* literal;
  } cases[] = {
      {"A'B", "'A' +CHAR(39) + 'B   '"},
      {"'AB", "CHAR(39) + 'AB   '"},
      {"AB\x01\x02", "'AB' +CHAR(1) + CHAR(2) + '  '"},
      {"ABCDE'", "'ABCDE' +CHAR(39)"},
      {"plain", "'plain '"},
  };
  char* rec = file->InputRecordBuffer();
  tField* a = file->TableDef()->FindField("A");
  for (auto& c : cases) {
    std::memset(rec + a->OffSet(), 0, 6);
    std::memcpy(rec + a->OffSet(), c.value, std::strlen(c.value));
    tAutoChar out(256, __FILE__, __LINE__);
    file->GetFieldData(0, out, rec, true, true, true);
    EXPECT_EQ(std::string(out.buf), c.literal) << c.value;
  }
}

}  // namespace
