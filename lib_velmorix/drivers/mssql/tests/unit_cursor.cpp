// The SQL Server record cursor on the scripted ODBC library: the texts of
// its window selects, record reads and row-lock query in the journal, and
// the literal form of characters that cannot stand inside quotes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib_common/commbuffer.h"
#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/drivers/mssql/mssqlconnection.h"
#include "lib_velmorix/drivers/mssql/mssqlisamfile.h"
#include "lib_velmorix/isam/filter/filterengine.h"
#include "lib_velmorix/isam/tests/isam_fixture.h"
#include "lib_velmorix/lock/lockserver.h"
#include "lib_velmorix/odbc/tests/test_connection.h"
#include "lib_velmorix/drivers/mssql/tests/mssql_fixture.h"

using velmorix::tString;

namespace {

const char* kRecord =
    "columns A CHAR 6, B DOUBLE 15, D_E_L_E_T_ CHAR 1, J CHAR 8, R_E_C_N_O_ INTEGER 10, D CHAR 8, "
    "L CHAR 1\n";

class MSSQLCursor : public tMSSQLTest {
 protected:
  void Open(const std::string& script) {
    file.reset();  // a cursor of the last connection goes before it
    tMSSQLTest::Open(script);
    def.reset(MakeDef());  // the cursor takes a copy
    file.reset(conn->GetISAMFile(&buffer, def.get(), 1));
    ClearJournal();
  }
  void TearDown() override {
    file.reset();
    conn.reset();
  }
  tCommBuffer buffer;
  std::unique_ptr<tTableDefinition> def;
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
  // With MARS, database record locks stay on.
  conn->bUseLockInDB = true;
  ASSERT_TRUE(file->GetDBLockQuery(q, 42));
  EXPECT_STREQ(q.Str(), "SELECT R_E_C_N_O_ FROM dbo.T WITH (UPDLOCK) WHERE R_E_C_N_O_ = 42");
  EXPECT_TRUE(conn->bUseLockInDB);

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

// Filter pieces: function calls under their T-SQL names, EMPTY by the
// field's type, and the calls T-SQL lacks left to the server (untrusted).
TEST_F(MSSQLCursor, FilterFunctionCalls) {
  struct {
    const char* filter;
    const char* where;  // the filter's part of the window select
    bool trusted;
  } cases[] = {
      {"'UPPER(A) *EQ \"AB\"'", "UPPER(A) = 'AB'", true},
      {"'TRIM(A) *EQ \"AB\"'", "RTRIM(LTRIM(A)) = 'AB'", true},
      {"'STRTRAN(A, \"x\", \"y\") *EQ \"AB\"'", "REPLACE(A,'x','y') = 'AB'", true},
      {"'ASC(A) *EQ 65'", "ASCII(A) = 65", true},
      {"'CHR(65) *EQ A'", "CHAR(65) = A", true},
      {"'RIGHT(A, 1) *EQ \"c\"'", "RIGHT(A,1) = 'c'", true},
      {"'LEFT(A, 1) *EQ \"c\"'", "LEFT(A,1) = 'c'", true},
      {"'LOWER(A) *EQ \"ab\"'", "LOWER(A) = 'ab'", true},
      {"'SPACE(2) *EQ A'", "SPACE(2) = A", true},
      {"'EMPTY(A)'", "A = '      '", true},
      {"'EMPTY(B)'", "ROUND(B,2) = 0.0 ", true},
      {"'EMPTY(J)'", "J IS NULL", true},
      {"'EMPTY(L)'", "L = 'F'", true},
      {"'LEN(A) *EQ 2 *AND B *GT 5'", "B > 5", false},
  };
  for (auto& c : cases) {
    Open("when SELECT  TOP 250 R_E_C_N_O_ FROM dbo.T WHERE*\ncolumns R_E_C_N_O_ INTEGER 10\n");
    std::string f = c.filter;
    std::vector<char> text(f.begin(), f.end());
    text.push_back('\0');
    msboolean trusted = true;
    file->SetFilter(text.data(), trusted);
    EXPECT_EQ(bool(trusted), c.trusted) << c.filter;
    file->GoTop();
    const std::string s = Statements();
    EXPECT_NE(s.find(c.where), std::string::npos) << c.filter << "\n" << s;
  }
}

// Containment and substrings in T-SQL: CHARINDEX over the full width of a
// character field, SUBSTRING with the length the field leaves when none is
// given.
TEST_F(MSSQLCursor, FilterContainmentAndSubstrings) {
  Open("");
  struct {
    const char* filter;
    const char* sql;
  } cases[] = {
      {"'A *CT \"x\"'", "CHARINDEX('x',CONVERT(CHAR(6),A))>0 "},
      {"'A *CT A'", "CHARINDEX(CONVERT(CHAR(6),A),CONVERT(CHAR(6),A))>0 "},
      {"'%SST(A 3) *EQ \"ab\"'", " SUBSTRING(A,3,3) = 'ab'"},
      {"'%SST(A 2 3) *EQ \"abc\"'", " SUBSTRING(A,2,3) = 'abc'"},
      // Operands it cannot translate leave the whole test to the server.
      {"'VAL(A) *CT \"x\"'", "1=1"},
      {"'\"x\" *CT VAL(A)'", "1=1"},
      {"'EMPTY(\"x\")'", "1=1"},
  };
  for (auto& c : cases) {
    std::vector<char> text(c.filter, c.filter + std::strlen(c.filter) + 1);
    tFilterEngine engine(file.get(), text.data());
    tString out;
    engine.GenerateSQL(out);
    EXPECT_STREQ(out.Str(), c.sql) << c.filter;
  }
}

// A filtered seek with bound values is planned each time (OPTION
// (RECOMPILE)) only while OptionRecompile is on; a row limit of 0 writes no
// TOP at all.
TEST_F(MSSQLCursor, SeekEndingsAndTheRowLimit) {
  struct {
    bool recompile;
    bool filtered;
    const char* ending;
  } cases[] = {{true, true, " OPTION (RECOMPILE)\n"}, {false, true, "ORDER BY A,B,R_E_C_N_O_\n"},
               {true, false, "ORDER BY A,B,R_E_C_N_O_\n"}};
  for (auto& c : cases) {
    Open("when SELECT  TOP * R_E_C_N_O_, D_E_L_E_T_, A FROM dbo.T *\n"
         "columns R_E_C_N_O_ INTEGER 10, D_E_L_E_T_ CHAR 1, A CHAR 6\n");
    conn->bSeekBindOp = true;
    conn->bOptRecompile = c.recompile;
    if (c.filtered) {
      char filter[] = "'B *GT 5'";
      msboolean trusted = true;
      file->SetFilter(filter, trusted);
    }
    file->SetKey(1);
    file->Seek(1, 6, true);
    std::string s = Statements();
    const std::string first = s.substr(0, s.find('\n') + 1);
    EXPECT_EQ(first.rfind("PREPARE SELECT  TOP ", 0), 0u) << first;
    ASSERT_GE(first.size(), std::strlen(c.ending));
    EXPECT_EQ(first.substr(first.size() - std::strlen(c.ending)), c.ending)
        << c.recompile << c.filtered << "\n" << s;
  }
  Open("when SELECT R_E_C_N_O_ FROM dbo.T WHERE*\ncolumns R_E_C_N_O_ INTEGER 10\n");
  file->nRowCountDefault = 0;
  file->GoTop();
  const std::string s = Statements();
  EXPECT_EQ(s.substr(0, s.find('\n') + 1),
            "EXEC SELECT R_E_C_N_O_ FROM dbo.T WHERE R_E_C_N_O_  > 0 ORDER BY R_E_C_N_O_\n")
      << s;
}

// The bound insert of the test's record with record number n.
std::string Insert(int n) {
  return "PREPARE INSERT INTO dbo.T(A,B,L,R_E_C_N_O_) VALUES ( ?,?,?,?)\n"
         "PARAM 1 C=1 SQL=1 'xy'\nPARAM 2 C=8 SQL=8 2.35\nPARAM 3 C=1 SQL=1 'T'\n"
         "PARAM 4 C=8 SQL=8 " + std::to_string(n) + "\n";
}

// An append with record numbers from the lock engine: a duplicate of the
// record-number key is retried with the next number; any other failure
// answers the database's native code.
TEST_F(MSSQLCursor, AppendRetriesOnlyARecordNumberDuplicate) {
  struct {
    const char* first;  // answer to the first INSERT
    bool written;
    msint rc;
    std::string inserts;
  } cases[] = {
      {"error 23000 2627 Violation of PRIMARY KEY constraint 'T_PK'. Cannot insert duplicate key.",
       true, 0,
       // The retry asks the table's highest number before numbering again.
       Insert(1) + "EXEC SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.T\n" + Insert(2)},
      {"error 23000 2601 Cannot insert duplicate key row in object 'dbo.T' with unique index 'T_UNQ'.",
       false, 2601, Insert(1)},
      {"error 40001 1205 Transaction (Process ID 57) was deadlocked on lock resources.", false,
       1205, Insert(1)},
      {"error HYT00 1222 Lock request time out period exceeded.", false, 1222,
       Insert(1)},
  };
  for (auto& c : cases) {
    Open(std::string("once INSERT INTO dbo.T(*\n") + c.first + "\nwhen INSERT INTO dbo.T(*\ncount 1\n");
    tRecordLockServer engine;
    conn->SetLockEngine(&engine);
    char* rec = file->InputRecordBuffer();
    std::memset(rec, 0, size_t(file->TableDef()->RecLen()));
    tField* a = file->TableDef()->FindField("A");
    std::memcpy(rec + a->OffSet(), "xy", 2);
    double b = 2.345;
    std::memcpy(rec + file->TableDef()->FindField("B")->OffSet(), &b, 8);
    rec[file->TableDef()->FindField("L")->OffSet()] = 'T';
    msint rc = 0;
    tCapture cap;
    EXPECT_EQ(bool(file->WriteRecord(rc, false)), c.written) << c.first;
    EXPECT_EQ(rc, c.rc) << c.first;
    EXPECT_EQ(Statements(), c.inserts) << c.first;
    file.reset();
    conn->SetLockEngine(nullptr);
  }
}

}  // namespace
