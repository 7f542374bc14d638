// DB2 bulk inserts and query files on the scripted ODBC library: column-wise
// parameter arrays with record numbers pushed, refusals that send nothing,
// memo values at execution in the order they are asked for, and the result
// definition of a query.
#include <memory>
#include <string>

#include "lib_base/memstream.h"
#include "lib_common/commbuffer.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/db2/tests/db2_fixture.h"
#include "lib_velmorix/isam/queryfile.h"
#include "lib_velmorix/odbc/odbcstatement.h"

using velmorix::tString;

namespace {

// Feeds rows of values to ExecuteWithArrayParams and reads from the journal how they were bound
// and sent. Put writes the values into a memory stream one after another, field by field within a
// row and row by row, and the call takes them out in that order. The field list gives the type and
// width for each column and holds pointers to local fields, which must outlive the call. The last
// test leaves inserts and checks which fields a query file gets from its result columns.
void Put(TMemoryStream& s, const std::string& v) { s.WriteMSBin(v.data(), msint(v.size())); }

const char* const kRoutine = "tDBServer::ROP_DBINSERT";

TEST_F(Db2Test, BulkInsertPushesRecordNumbersIntoColumnArrays) {
  Open("when INSERT INTO DBUSER.T1*\ncount 3\n");
  tField a("A", 'C', 10, 0), r("R_E_C_N_O_", 'R', 15, 0);
  tArray<tField> fields;
  fields.Add(&a);
  fields.Add(&r);
  TMemoryStream data;
  // The stream holds values for A only. With record numbers pushed, a value for R_E_C_N_O_ must
  // not be put in, or the rows would shift.
  for (const char* v : {"one", "two", "three"}) Put(data, v);
  tODBCStatement st(conn.get());
  // The closing arguments are 3 rows, record numbers pushed, 101 as the first number, and the
  // rounding option. The rows get 101, 102 and 103.
  ASSERT_TRUE(st.ExecuteWithArrayParams("INSERT INTO DBUSER.T1 (A,R_E_C_N_O_) VALUES (?,?)",
                                        kRoutine, fields, data, 3, true, 101, 0))
      << Error();
  const std::string j = Journal();
  // In ODBC attribute 18 with the value 0 selects column-wise arrays and attribute 22 sets the
  // number of rows, here 3, for a single execution.
  EXPECT_NE(j.find("STMTATTR 18 0\nSTMTATTR 22 3\n"), std::string::npos) << j;
  // The width of A is its field length; the record number travels as text in a 32-character
  // column.
  EXPECT_NE(j.find("BIND 1 IO=1 C=1 SQL=1 SIZE=10 DEC=0\nBIND 2 IO=1 C=1 SQL=1 SIZE=32 DEC=0\n"),
            std::string::npos)
      << j;
  EXPECT_NE(j.find("EXEC INSERT INTO DBUSER.T1 (A,R_E_C_N_O_) VALUES (?,?)\n"
                   "PARAM 1.1 C=1 SQL=1 'one'\nPARAM 1.2 C=1 SQL=1 '101'\n"
                   "PARAM 2.1 C=1 SQL=1 'two'\nPARAM 2.2 C=1 SQL=1 '102'\n"
                   "PARAM 3.1 C=1 SQL=1 'three'\nPARAM 3.2 C=1 SQL=1 '103'\n"),
            std::string::npos)
      << j;
  // Nothing may stay in the stream: leftover bytes would mean that values and columns got out of
  // step.
  EXPECT_EQ(data.DataSize(), 0u);
}

// A value the call cannot take refuses the whole call before anything is sent.
TEST_F(Db2Test, BulkInsertRefusalsExecuteNothing) {
  // The first three values are one character too long: 11 for 10, 2 for 1 and 9 for 8. The last
  // fits its 8 characters and is refused for its type.
  struct {
    tField field;
    const char* value;
    const char* error;
  } cases[] = {
      {tField("A", 'C', 10, 0), "12345678901",
       "Invalid bind parameter size 11 - Expected 10 (Row 1 Col 1)"},
      {tField("L", 'L', 1, 0), "TF", "Invalid bind parameter size 2 - Expected 1 (Row 1 Col 1)"},
      {tField("D", 'D', 8, 0), "202401011", "Invalid bind parameter size 9 - Expected 8 (Row 1 Col 1)"},
      {tField("J", 'J', 8, 0), "20240101", "Native Date not supported."},
  };
  Open("");
  for (auto& c : cases) {
    tArray<tField> fields;
    fields.Add(&c.field);
    TMemoryStream data;
    Put(data, c.value);
    tODBCStatement st(conn.get());
    // The journal is cleared after the statement object exists, so the search below sees only what
    // the refused call did.
    ClearJournal();
    EXPECT_FALSE(st.ExecuteWithArrayParams("INSERT INTO DBUSER.T1 (X) VALUES (?)", kRoutine,
                                           fields, data, 1, false, 0, 0));
    EXPECT_NE(Error().find(c.error), std::string::npos) << Error();
    EXPECT_EQ(Journal().find("EXEC "), std::string::npos) << Journal();
  }
}

// A number is bound as its text, whatever its digits against the field and
// whatever the caller's rounding option; only the 32-character width holds.
TEST_F(Db2Test, BulkInsertBindsNumbersAsTheirText) {
  // The field allows 10 digits with 2 decimals. 1.234 has three decimals and 123456789012.5 has
  // twelve digits before the point, and both arrive unchanged.
  Open("when INSERT INTO DBUSER.T1*\ncount 2\n");
  tField n("N", 'N', 10, 2);
  tArray<tField> fields;
  fields.Add(&n);
  for (msint option : {0, 1}) {
    TMemoryStream data;
    Put(data, "1.234");
    Put(data, "123456789012.5");
    tODBCStatement st(conn.get());
    ClearJournal();
    ASSERT_TRUE(st.ExecuteWithArrayParams("INSERT INTO DBUSER.T1 (N) VALUES (?)", kRoutine,
                                          fields, data, 2, false, 0, option))
        << option << ": " << Error();
    EXPECT_EQ(Statements(), "EXEC INSERT INTO DBUSER.T1 (N) VALUES (?)\n"
                            "PARAM 1.1 C=1 SQL=1 '1.234'\nPARAM 2.1 C=1 SQL=1 '123456789012.5'\n")
        << option;
  }
  TMemoryStream data;
  // 33 digits are one more than the bound width of 32.
  Put(data, std::string(33, '1'));
  tODBCStatement st(conn.get());
  ClearJournal();
  EXPECT_FALSE(st.ExecuteWithArrayParams("INSERT INTO DBUSER.T1 (N) VALUES (?)", kRoutine, fields,
                                         data, 1, false, 0, 0));
  EXPECT_NE(Error().find("Invalid bind parameter size 33 - Expected 32 (Row 1 Col 1)"),
            std::string::npos)
      << Error();
  EXPECT_EQ(Statements(), "");
}

TEST_F(Db2Test, BulkInsertSendsMemosAtExecutionRowByRow) {
  Open("when INSERT INTO DBUSER.T2*\ncount 2\n");
  // Both memo fields have type M; the length tells them apart, 10 for binary and 11 for character
  // data.
  tField a("A", 'C', 2, 0), m("M", 'M', 10, 0), c("C", 'M', 11, 0);
  tArray<tField> fields;
  for (tField* f : {&a, &m, &c}) fields.Add(f);
  TMemoryStream data;
  // Two rows of three values. The empty string is the character memo of row 1 and must still be
  // put in to hold its place.
  for (const char* v : {"r1", "hello", "", "r2", "bin2", "text2"}) Put(data, v);
  tODBCStatement st(conn.get());
  ASSERT_TRUE(st.ExecuteWithArrayParams("INSERT INTO DBUSER.T2 (A,M,C) VALUES (?,?,?)", kRoutine,
                                        fields, data, 2, false, 0, 0))
      << Error();
  const std::string j = Journal();
  // Binary and character memos; the value is asked for at execution.
  EXPECT_NE(j.find("BIND 2 IO=1 C=-2 SQL=-4 "), std::string::npos) << j;
  EXPECT_NE(j.find("BIND 3 IO=1 C=1 SQL=-1 "), std::string::npos) << j;
  // An empty memo is NULL; each value goes with one closing zero byte.
  EXPECT_NE(j.find("PARAM 1.2 C=-2 SQL=-4 AT-EXEC\nPARAM 1.3 C=1 SQL=-1 NULL\n"), std::string::npos)
      << j;
  // The values follow row by row: 1.2, then 2.2 and 2.3. Row 1 sends nothing for column 3 because
  // it was bound as NULL. The zero byte is added as a separate string, since inside a literal it
  // would end the text there.
  EXPECT_NE(j.find("PUTDATA 1.2 0x68656C6C6F00\nPUTDATA 1.2 END\n"
                   "PUTDATA 2.2 0x62696E3200\nPUTDATA 2.2 END\n"
                   "PUTDATA 2.3 'text2" + std::string(1, '\0') + "'\nPUTDATA 2.3 END\n"),
            std::string::npos)
      << j;
}

TEST_F(Db2Test, QueryFilesDescribeTheirColumns) {
  Open("when SELECT A, N, R FROM DBUSER.T1\ncolumns A VARCHAR 10, N DOUBLE 15, R INTEGER 10\n"
       "row ab|1.5|7\n"
       "when UPDATE DBUSER.T1 SET A = 'x'\ncount 1\n");
  tCommBuffer buffer;
  tString q("SELECT A, N, R FROM DBUSER.T1");
  conn->bShowWarnings = true;
  // The caller owns the returned query file, so it goes straight into a unique_ptr.
  std::unique_ptr<tQueryFile> file(conn->GetQueryFile(&buffer, 1, q, nullptr));
  ASSERT_TRUE(file) << Error();
  tTableDefinition* def = file->TableDef();
  ASSERT_EQ(def->FieldCount(), 3);
  EXPECT_EQ(def->GetField(0)->Type(), 'C');
  EXPECT_EQ(def->GetField(1)->Type(), 'N');
  // A DOUBLE in a query result gets 8 decimals, while the same type read from the catalogue by
  // DescribeTable gets 6.
  EXPECT_EQ(def->GetField(1)->Dec(), 8);
  EXPECT_EQ(def->GetField(2)->Type(), 'N');

  tString update("UPDATE DBUSER.T1 SET A = 'x'");
  // An UPDATE has no result columns, so no file can be built from it: the result is null and the
  // reason is left on the connection.
  EXPECT_FALSE(conn->GetQueryFile(&buffer, 1, update, nullptr));
  EXPECT_NE(Error().find("Query does not return any supported column."), std::string::npos);

  std::unique_ptr<tQueryFile> prepared(conn->PrepareStmt(&buffer, 1, "SELECT A FROM DBUSER.T1 WHERE A = ?"));
  ASSERT_TRUE(prepared);
  // A prepared statement does return a file before its parameter has a value, but its definition
  // has no fields yet.
  EXPECT_EQ(prepared->TableDef()->FieldCount(), 0);
  EXPECT_NE(Statements().find("PREPARE SELECT A FROM DBUSER.T1 WHERE A = ?"), std::string::npos);
}

}  // namespace
