// The scripted ODBC library, driven through the product's own ODBC layer
// loading it by ClientLibrary: what the drivers built on it rely on (the
// journal's exact texts, scripted results, errors with their native codes,
// pieces of long values, parameter arrays, data at execution).
#include <gtest/gtest.h>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "lib_velmorix/odbc/tests/test_connection.h"
#include "tests/standins/odbc/standin_fixture.h"

using velmorix::tString;

namespace {

// The tests write a script of rules, connect through the ODBC layer, run statements or raw calls,
// and compare what comes back with the script and with the journal of calls the library received.
// Each rule names a statement or call text, and the lines under it give the answer. The script,
// the journal and the connection are shared through the fixture. A script can be replaced while a
// connection is open, and clearing the journal first keeps earlier calls out of a comparison.
class Standin : public ::testing::Test, public tStandinFiles {
 protected:
  // The ODBC layer's own statements, kept apart from the SQL Server driver's.
  Standin() : tStandinFiles("MSSQL") { setenv("VELMORIX_ODBC_KIND", "ODBC", 1); }
  // Runs the connection's destructor, and with it Disconnect, while the base that holds the script
  // and journal is still whole.
  void TearDown() override { conn.reset(); }
  // Replaces any earlier connection, which is destroyed before the new one connects. Statements
  // made on the old one must be gone by then.
  bool Connect() {
    conn = std::make_unique<tTestODBCConnection>("MSSQL", "ENV1", "sa", "secret");
    return conn->Connect();
  }
  // Needs a connection object, but not a successful connect: the message of a refused connect is
  // read here too.
  std::string ErrorText() const { return conn->sDbErrorMessage.Str(); }

  std::unique_ptr<tTestODBCConnection> conn;
};

TEST_F(Standin, ConnectJournalsAttributesWithoutThePassword) {
  Script("info 17 string Microsoft SQL Server\n");
  ASSERT_TRUE(Connect()) << ErrorText();
  std::string j = Journal();
  EXPECT_NE(j.find("ENVATTR 200 3\n"), std::string::npos) << j;  // ODBC 3 behaviour
  EXPECT_NE(j.find("CONNECT DSN=ENV1 UID=sa\n"), std::string::npos) << j;
  EXPECT_EQ(j.find("secret"), std::string::npos) << j;
  char name[64] = {};
  SQLSMALLINT len = 0;
  // The 17 in the script is the value of SQL_DBMS_NAME, so this query is answered from the info
  // line.
  ASSERT_EQ(_SQLGetInfo(conn->hDbc, SQL_DBMS_NAME, name, sizeof name, &len), SQL_SUCCESS);
  EXPECT_STREQ(name, "Microsoft SQL Server");
  // The length leaves out the terminating zero: 9 + 1 + 3 + 1 + 6 = 20.
  EXPECT_EQ(len, 20);
  // A vendor attribute the script refuses.
  Script("when CONNATTR 1224 1\nerror HY092 0 Invalid attribute\n");
  // The rule matches the call as the journal writes it, attribute number and then value. Attribute
  // 1220 below matches no rule and is accepted.
  EXPECT_EQ(_SQLSetConnectAttr(conn->hDbc, 1224, reinterpret_cast<SQLPOINTER>(1), SQL_IS_UINTEGER),
            SQL_ERROR);
  EXPECT_EQ(_SQLSetConnectAttr(conn->hDbc, 1220, reinterpret_cast<SQLPOINTER>(0), SQL_IS_UINTEGER),
            SQL_SUCCESS);
  // The refused call is journalled as well as the accepted one, in call order.
  EXPECT_NE(Journal().find("CONNATTR 1224 1\nCONNATTR 1220 0\n"), std::string::npos);
}

TEST_F(Standin, RefusedConnectCarriesTheScriptedDiagnostic) {
  // The line gives the SQL state, the native code and the message, and each must come through the
  // layer separately.
  Script("connect-error 28000 18456 Login failed for user 'sa'.\n");
  tCapture cap;
  EXPECT_FALSE(Connect());
  EXPECT_EQ(conn->iLastError, 18456);
  EXPECT_NE(ErrorText().find("(28000)"), std::string::npos) << ErrorText();
  EXPECT_NE(ErrorText().find("Login failed for user 'sa'."), std::string::npos);
}

// Statement text -> what the layer reports: rows, a count, or the error.
TEST_F(Standin, StatementsAnswerFromTheScript) {
  // A trailing star matches any rest of the text. In a row a bare bar separates fields, \| is a
  // bar inside a value and \N is null, so the first row of A, B holds "x|y" and 12.50.
  Script(
      "when SELECT @@SPID*\n"
      "columns PARAM_SESSION INTEGER 10\n"
      "row 57\n"
      "when SELECT A, B FROM dbo.T*\n"
      "columns A VARCHAR 10, B DECIMAL 15 2\n"
      "row x\\|y|12.50\n"
      "row \\N|3\n"
      "when UPDATE dbo.T SET*\n"
      "count 4\n"
      "when INSERT INTO dbo.T*\n"
      "error 23000 2627 Violation of PRIMARY KEY constraint 'T_PK'.\n"
      "when DELETE FROM dbo.T WITH (UPDLOCK)*\n"
      "error 40001 1205 Transaction was deadlocked\n"
      "when SELECT * FROM dbo.L*\n"
      "error HYT00 1222 Lock request time out period exceeded.\n");
  ASSERT_TRUE(Connect());
  tODBCStatement st(conn.get());
  ASSERT_TRUE(st.Execute("SELECT @@SPID AS PARAM_SESSION", "t"));
  ASSERT_TRUE(st.Fetch());
  EXPECT_EQ(st.FieldAsDouble(0), 57);
  // One row was scripted, so the second fetch reports the end.
  EXPECT_FALSE(st.Fetch());

  ASSERT_TRUE(st.Execute("SELECT A, B FROM dbo.T WHERE R_E_C_N_O_ > 0", "t"));
  ASSERT_EQ(st.FieldCount(), 2);
  EXPECT_STREQ(st.FieldList()[0].field_name, "A");
  ASSERT_TRUE(st.Fetch());
  EXPECT_STREQ(st.FieldAsPChar(0), "x|y");
  EXPECT_EQ(st.FieldAsDouble(1), 12.5);
  ASSERT_TRUE(st.Fetch());
  // A null field is told by its read length of -1, not by its text.
  EXPECT_EQ(st.FieldList()[0].read_len, -1);
  EXPECT_FALSE(st.Fetch());

  ASSERT_TRUE(st.Execute("UPDATE dbo.T SET A = 'z'", "t")) << ErrorText();
  EXPECT_EQ(st.GetAffectedRows(), 4);

  struct {
    const char* sql;
    int native;
    const char* state;
    const char* message;
  } cases[] = {
      {"INSERT INTO dbo.T(A) VALUES ('a')", 2627, "23000", "Violation of PRIMARY KEY constraint 'T_PK'."},
      {"DELETE FROM dbo.T WITH (UPDLOCK) WHERE R_E_C_N_O_ = 1", 1205, "40001", "Transaction was deadlocked"},
      {"SELECT * FROM dbo.L", 1222, "HYT00", "Lock request time out period exceeded."},
  };
  tCapture cap;
  for (auto& c : cases) {
    // A new statement for each case, while the error is read from the connection they share. Each
    // failure must therefore replace the one before it.
    tODBCStatement e(conn.get());
    EXPECT_FALSE(e.Execute(c.sql, "t")) << c.sql;
    EXPECT_EQ(conn->iLastError, c.native) << c.sql;
    EXPECT_STREQ(conn->LastSQLState(), c.state) << c.sql;
    EXPECT_NE(ErrorText().find(c.message), std::string::npos) << ErrorText();
  }
  std::string j = Journal();
  // Every statement handle gets "no escape scan" (2) before its text.
  EXPECT_NE(j.find("STMTATTR 2 1\nEXEC SELECT @@SPID AS PARAM_SESSION\n"
                   "STMTATTR 2 1\nEXEC SELECT A, B FROM dbo.T WHERE R_E_C_N_O_ > 0\n"
                   "STMTATTR 2 1\nEXEC UPDATE dbo.T SET A = 'z'\n"
                   "STMTATTR 2 1\nEXEC INSERT INTO dbo.T(A) VALUES ('a')\n"),
            std::string::npos)
      << j;
}

TEST_F(Standin, OnceRulesLetARetrySucceed) {
  // Both rules match the same text. The "once" rule answers the first execution and is then spent,
  // so the second falls through to the count.
  Script(
      "once INSERT INTO dbo.T*\n"
      "error 23000 2627 Violation of PRIMARY KEY constraint 'T_PK'.\n"
      "when INSERT INTO dbo.T*\n"
      "count 1\n");
  ASSERT_TRUE(Connect());
  tCapture cap;
  tODBCStatement st(conn.get());
  EXPECT_FALSE(st.Execute("INSERT INTO dbo.T(A) VALUES ('a')", "t"));
  EXPECT_EQ(conn->iLastError, 2627);
  // The same statement object runs again after its failure, with no reset in between.
  EXPECT_TRUE(st.Execute("INSERT INTO dbo.T(A) VALUES ('a')", "t")) << ErrorText();
  EXPECT_EQ(st.GetAffectedRows(), 1);
}

// One statement text, an answer per bound value; a rule's values must all match.
TEST_F(Standin, ParamsRulesAnswerByBoundValues) {
  // The rules are tried with their values, and the last one, without params, takes what the others
  // leave. For '2' and 'y' the first rule agrees on R but not on K, so the answer is the last
  // rule's empty result.
  Script(
      "when SELECT A FROM T WHERE R = ? AND K = ?\nparams '2'|'x'\ncolumns A CHAR 4\nrow two\n"
      "when SELECT A FROM T WHERE R = ? AND K = ?\nparams '3'|'x'\ncolumns A CHAR 4\nrow tre\n"
      "when SELECT A FROM T WHERE R = ? AND K = ?\ncolumns A CHAR 4\n");
  ASSERT_TRUE(Connect());
  struct {
    const char* r;
    const char* k;
    const char* row;  // nullptr: no row
  } cases[] = {{"2", "x", "two"}, {"3", "x", "tre"}, {"2", "y", nullptr}, {"4", "x", nullptr}};
  for (auto& c : cases) {
    tAutoArray<tBindParam> p;
    p.Add(new tBindParam('C', c.r, 1));
    p.Add(new tBindParam('C', c.k, 1));
    tODBCStatement st(conn.get());
    ASSERT_TRUE(st.ExecuteWithParams("SELECT A FROM T WHERE R = ? AND K = ?", p, "t")) << ErrorText();
    if (c.row) {
      ASSERT_TRUE(st.Fetch()) << c.r << c.k;
      tString v = st.FieldAsString(0);
      // The column is CHAR 4, so trailing blanks are cut and "two" compares equal whether or not
      // it was padded.
      v.RTrim();
      EXPECT_STREQ(v.Str(), c.row);
    } else {
      EXPECT_FALSE(st.Fetch()) << c.r << c.k;
    }
  }
}

TEST_F(Standin, ParametersAndArraysAreJournalledWithTheirTypes) {
  Script("when INSERT*\ncount 1\n");
  ASSERT_TRUE(Connect());
  double n = 12.5;
  tAutoArray<tBindParam> p;
  p.Add(new tBindParam('C', "ab'c", 4, true));
  p.Add(new tBindParam('N', &n, 8));
  // An empty value of length 0 is bound as NULL, as the third PARAM line below shows.
  p.Add(new tBindParam('C', "", 0));
  tODBCStatement st(conn.get());
  ClearJournal();
  ASSERT_TRUE(st.ExecuteWithParams("INSERT INTO dbo.T VALUES (?,?,?)", p, "t")) << ErrorText();
  std::string j = Journal();
  EXPECT_NE(j.find("PREPARE INSERT INTO dbo.T VALUES (?,?,?)\n"), std::string::npos) << j;
  // The quote inside ab'c is neither doubled nor escaped in the journal. Type 1 is character and 8
  // is double, for the C side and the SQL side alike.
  EXPECT_NE(j.find("PARAM 1 C=1 SQL=1 'ab'c'\nPARAM 2 C=8 SQL=8 12.5\nPARAM 3 C=1 SQL=1 NULL\n"),
            std::string::npos)
      << j;

  // \x02 separates the values of a row and \x01 ends a row. A hex escape swallows every hex digit
  // after it, so a value starting with a digit or a to f would need its literal split here.
  tString rows("r1\x02v1\x01r2\x02v2\x01");
  ClearJournal();
  ASSERT_TRUE(st.ExecuteWithArrayParams("INSERT INTO dbo.A VALUES (?, ?)", "t", rows))
      << ErrorText();
  j = Journal();
  EXPECT_NE(j.find("STMTATTR 22 2\n"), std::string::npos) << j;  // parameter set size
  // The numbers after PARAM are row and column, so 2.1 is the first value of the second row.
  EXPECT_NE(j.find("PARAM 1.1 C=1 SQL=1 'r1'\nPARAM 1.2 C=1 SQL=1 'v1'\n"
                   "PARAM 2.1 C=1 SQL=1 'r2'\nPARAM 2.2 C=1 SQL=1 'v2'\n"),
            std::string::npos)
      << j;
}

// Numbers are bound from where they stand in a record, at any offset: each
// way of binding them reads the value without an aligned load of it.
TEST_F(Standin, NumbersAtOddOffsetsOfARecordBindTheirValues) {
  Script("when INSERT*\ncount 1\n");
  ASSERT_TRUE(Connect());
  // Kept so that the connection, which lives until TearDown, gets its own dialect back before the
  // local ones go out of scope.
  const tDialect* own = &conn->Dialect();
  const tDialect plain = *own;
  tDialect driverText = plain;
  driverText.numbersAsDriverText = true;
  tDialect numericText = plain;
  numericText.numericParamAsText = true;
  struct {
    const tDialect* dialect;
    const char* number;
    const char* recno;
  } cases[] = {{&plain, "PARAM 1 C=8 SQL=8 12.5\n", "PARAM 2 C=-25 SQL=-5 7\n"},
               {&driverText, "PARAM 1 C=1 SQL=8 '12.5'\n", "PARAM 2 C=1 SQL=-5 '7'\n"},
               {&numericText, "PARAM 1 C=1 SQL=1 '12.5000000000'\n", "PARAM 2 C=-25 SQL=-5 7\n"}};
  // The aligned start makes the offsets surely odd for a double: 1 and 11 are not multiples of 8.
  // The values fill bytes 1 to 8 and 11 to 18.
  alignas(8) char record[24] = {};
  const double number = 12.5, recno = 7;
  // Copied bytewise, because storing through a double pointer at such an address is undefined.
  std::memcpy(record + 1, &number, sizeof number);
  std::memcpy(record + 11, &recno, sizeof recno);
  for (auto& c : cases) {
    conn->SetDialect(c.dialect);
    tAutoArray<tBindParam> p;
    p.Add(new tBindParam('N', record + 1, 8));
    // The record holds 7 as a double even though it is bound as a 64-bit integer, so the layer has
    // to convert it and not pass the bytes on.
    p.Add(new tBindParam('R', record + 11, 8, false, SQL_C_SBIGINT));
    tODBCStatement st(conn.get());
    // Without this, a line left by an earlier dialect could satisfy the search.
    ClearJournal();
    ASSERT_TRUE(st.ExecuteWithParams("INSERT INTO dbo.T VALUES (?,?)", p, "t")) << ErrorText();
    const std::string j = Journal();
    EXPECT_NE(j.find(c.number), std::string::npos) << j;
    EXPECT_NE(j.find(c.recno), std::string::npos) << j;
  }
  conn->SetDialect(own);
}

TEST_F(Standin, LongValuesAreReadInPieces) {
  // Different first and last characters show a value cut at either end.
  std::string big(20000, 'q');
  big[0] = 'A';
  big.back() = 'Z';
  Script("when SELECT M FROM dbo.T*\ncolumns M LONGVARCHAR 0\nrow " + big + "\n");
  ASSERT_TRUE(Connect());
  tODBCStatement st(conn.get());
  tString got;
  ASSERT_TRUE(st.GetBlob("SELECT M FROM dbo.T WHERE R_E_C_N_O_ = 1", got)) << ErrorText();
  EXPECT_EQ(std::string(got.Str()), big);
}

// A long value whose pieces carry no total is read on piece by piece to its
// end, past the first buffer and past the first growth of it.
TEST_F(Standin, LongValuesWithoutATotalAreReadWhole) {
  RaiseMaxStringSize(8);
  for (size_t size : {size_t(70000), size_t(3 * 1048576 + 5)}) {
    std::string big(size, 'q');
    // A letter every 4093 places, starting a, l, w, h, makes a lost, repeated or swapped piece
    // visible where plain q's would hide it.
    for (size_t k = 0; k < size; k += 4093) big[k] = char('a' + k % 26);
    big.back() = 'Z';
    Script("when SELECT M FROM dbo.T*\nno-total\ncolumns M LONGVARCHAR 0\nrow " + big + "\n");
    ASSERT_TRUE(Connect());
    tODBCStatement st(conn.get());
    tString got;
    ASSERT_TRUE(st.GetBlob("SELECT M FROM dbo.T WHERE R_E_C_N_O_ = 1", got)) << size << ErrorText();
    // Len() counts one more than the characters of the value: 70001 for 70000.
    ASSERT_EQ(size_t(got.Len()), size + 1) << size;
    // Compared as a bool so that a failure does not print megabytes of text.
    EXPECT_TRUE(std::string(got.Str(), size) == big) << size;
  }
}

// The raw calls a driver makes beside the layer's own: data at execution,
// further results, catalogue functions.
TEST_F(Standin, DataAtExecutionMoreResultsAndCatalogue) {
  // "next" starts a further result of the same statement. A catalogue call is matched as text too,
  // and the missing catalogue name leaves nothing before the first dot.
  Script(
      "when UPDATE dbo.T SET M = ?*\ncount 1\n"
      "when SET NOCOUNT ON;INSERT*\ncount 1\nnext\ncolumns ID NUMERIC 38\nrow 7\n"
      "when SQLProcedureColumns .dbo.P *\n"
      "columns PROCEDURE_CAT VARCHAR 128, PROCEDURE_SCHEM VARCHAR 128, PROCEDURE_NAME VARCHAR 128, "
      "COLUMN_NAME VARCHAR 128, COLUMN_TYPE SMALLINT 5\n"
      "row \\N|dbo|P|@A|1\n");
  ASSERT_TRUE(Connect());
  SQLHSTMT h = nullptr;
  ASSERT_EQ(_SQLAllocHandle(SQL_HANDLE_STMT, conn->hDbc, &h), SQL_SUCCESS);
  ClearJournal();
  // The macro gives -100 - 6 = -106, which announces that the value comes later. The driver reads
  // it at execution, so the variable must live until then.
  SQLLEN ind = SQL_LEN_DATA_AT_EXEC(6);
  // Only its address matters: SQLParamData hands it back to tell which parameter wants data.
  char tag = 0;
  ASSERT_EQ(_SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 6, 0, &tag, 0, &ind),
            SQL_SUCCESS);
  ASSERT_EQ(_SQLExecDirect(h, (SQLCHAR*)"UPDATE dbo.T SET M = ? WHERE R_E_C_N_O_ = 1", SQL_NTS),
            SQL_NEED_DATA);
  SQLPOINTER token = nullptr;
  // The first call names the parameter. After the pieces are put, the second ends the value and
  // completes the execution.
  ASSERT_EQ(_SQLParamData(h, &token), SQL_NEED_DATA);
  EXPECT_EQ(token, &tag);
  ASSERT_EQ(_SQLPutData(h, (SQLPOINTER) "abc", 3), SQL_SUCCESS);
  ASSERT_EQ(_SQLPutData(h, (SQLPOINTER) "def", 3), SQL_SUCCESS);
  ASSERT_EQ(_SQLParamData(h, &token), SQL_SUCCESS);
  SQLLEN count = 0;
  _SQLRowCount(h, &count);
  EXPECT_EQ(count, 1);
  EXPECT_NE(Journal().find("PARAM 1 C=1 SQL=-1 AT-EXEC\nPUTDATA 1 'abc'\nPUTDATA 1 'def'\n"
                           "PUTDATA 1 END\n"),
            std::string::npos)
      << Journal();
  // Drops the binding to the local variables before the handle runs other statements.
  _SQLFreeStmt(h, SQL_RESET_PARAMS);

  ASSERT_EQ(_SQLExecDirect(h, (SQLCHAR*)"SET NOCOUNT ON;INSERT INTO dbo.T(A) VALUES ('x'); "
                                        "SELECT SCOPE_IDENTITY()",
                           SQL_NTS),
            SQL_SUCCESS);
  // Starts at -1 so that 0 proves the call wrote it: the insert's result is a count without
  // columns.
  SQLSMALLINT cols = -1;
  _SQLNumResultCols(h, &cols);
  EXPECT_EQ(cols, 0);
  // The identity stands in the second result, so the handle must move on before it can fetch.
  ASSERT_EQ(_SQLMoreResults(h), SQL_SUCCESS);
  ASSERT_EQ(_SQLFetch(h), SQL_SUCCESS);
  SQLBIGINT id = 0;
  ASSERT_EQ(_SQLGetData(h, 1, SQL_C_SBIGINT, &id, 8, nullptr), SQL_SUCCESS);
  EXPECT_EQ(id, 7);
  EXPECT_EQ(_SQLMoreResults(h), SQL_NO_DATA);

  ASSERT_EQ(_SQLProcedureColumns(h, nullptr, 0, (SQLCHAR*)"dbo", SQL_NTS, (SQLCHAR*)"P", SQL_NTS,
                                 nullptr, 0),
            SQL_SUCCESS);
  ASSERT_EQ(_SQLFetch(h), SQL_SUCCESS);
  char name[16] = {};
  SQLLEN got = 0;
  // Column 4 is COLUMN_NAME in the scripted list.
  ASSERT_EQ(_SQLGetData(h, 4, SQL_C_CHAR, name, sizeof name, &got), SQL_SUCCESS);
  EXPECT_STREQ(name, "@A");
  EXPECT_EQ(_SQLFetch(h), SQL_NO_DATA);
  EXPECT_EQ(_SQLCloseCursor(h), SQL_SUCCESS);

  // An unscripted catalogue call is empty, not an error.
  ASSERT_EQ(_SQLGetTypeInfo(h, SQL_ALL_TYPES), SQL_SUCCESS);
  EXPECT_NE(Journal().find("EXEC SQLGetTypeInfo 0\n"), std::string::npos);
  // Allocated by a raw call, so no statement object frees it.
  _SQLFreeHandle(SQL_HANDLE_STMT, h);
}

}  // namespace

// The server's cancel runs on another thread while the session's statement
// runs: a driver that refuses it answers false and leaves the session's own
// errors alone.
TEST_F(Standin, ARefusedCancelLeavesTheSessionsErrorsAlone) {
  Script(
      "when SELECT slow\n"
      "columns A CHAR 1\n"
      "row a\n"
      "pause 2000\n"
      "when CANCEL\n"
      "error 08S01 10054 Cannot reach the server\n");
  ASSERT_TRUE(Connect()) << ErrorText();
  tODBCStatement st(conn.get());
  bool executed = false;
  // The flag is captured by reference and read only after the join. The main thread meanwhile
  // waits up to 2000 times 5 ms for the EXEC line, so the cancel cannot come before the statement
  // is journalled.
  std::thread session([&] { executed = st.Execute("SELECT slow", "t"); });
  // The pause is long enough for a loaded machine: the cancel must come while it runs.
  for (int i = 0; i < 2000 && Journal().find("EXEC SELECT slow") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(conn->CancelRunningStmt());
  session.join();
  EXPECT_TRUE(executed) << ErrorText();
  EXPECT_NE(Journal().find("CANCEL"), std::string::npos);
  // Read after the join, when both the refused cancel and the statement are over, so an error left
  // by either would show.
  EXPECT_EQ(ErrorText(), "");
  EXPECT_EQ(conn->iLastError, 0);
}
