// Query files on the real server: the result columns as the definition
// describes them, rows read through the cursor, bound inputs, and a query
// without result columns refused.
#include <string>

#include "lib_common/commbuffer.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/mysql/tests/mysqldriver_fixture.h"
#include "lib_velmorix/isam/queryfile.h"

using velmorix::tString;

// GetQueryFile turns a SELECT into a tQueryFile, whose definition gives the type and offset of
// each column, while GoTop and Skip move the cursor and OutputRecord gives the current row. Values
// are therefore read as record pointer plus field offset. A statement it cannot describe yields
// null, with the reason on the connection. The tests own the returned file through a unique_ptr.
TEST_F(MyDriverTest, AQueryFileDescribesItsColumnsAndReadsItsRows) {
  // The four backslashes are two in the SQL and one in the stored value, b\c.
  Sql("CREATE TABLE Q1 (C1 varchar(10), N1 double, I1 int, M1 longtext, J1 datetime); "
      "INSERT INTO Q1 VALUES ('it''s', 2.5, 7, 'memo', '2024-02-03 04:05:06'), "
      "('b\\\\c', 3, 8, NULL, NULL)");
  auto* c = Connect();
  ASSERT_TRUE(c);
  tCommBuffer buffer;
  tString q("SELECT C1, N1, I1, J1 FROM Q1 ORDER BY I1");
  // Both double and int are described as 'N' 15,8. J1 has length 19, the width of "2024-02-03
  // 04:05:06", although its record content is read below as eight digits.
  struct Want {
    const char* name;
    char letter;
    int len, dec;
  } want[] = {{"C1", 'C', 10, 0}, {"N1", 'N', 15, 8}, {"I1", 'N', 15, 8}, {"J1", 'J', 19, 0}};
  std::unique_ptr<tQueryFile> file(c->GetQueryFile(&buffer, 1, q, nullptr));
  ASSERT_TRUE(file) << c->LastErrorText().Str();
  tTableDefinition* def = file->TableDef();
  ASSERT_EQ(def->FieldCount(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_STREQ(def->GetField(i)->Name(), want[i].name);
    EXPECT_EQ(def->GetField(i)->Type(), want[i].letter);
    EXPECT_EQ(def->GetField(i)->Len(), want[i].len);
    EXPECT_EQ(def->GetField(i)->Dec(), want[i].dec);
  }
  ASSERT_TRUE(file->GoTop());
  const char* rec = file->OutputRecord();
  // Character columns are read up to their terminating zero, so no blanks may pad "it's" to the
  // column's 10; the date is read by its length instead.
  EXPECT_EQ(std::string(rec + def->GetField(0)->OffSet()), "it's");
  EXPECT_EQ(std::string(rec + def->GetField(3)->OffSet(), 8), "20240203");
  ASSERT_TRUE(file->Skip(1));
  // The record is asked for again after the move, not read through the earlier pointer.
  EXPECT_EQ(std::string(file->OutputRecord() + def->GetField(0)->OffSet()), "b\\c");
  EXPECT_FALSE(file->Skip(1));
}

TEST_F(MyDriverTest, AQueryFileBindsItsInputsAndRefusesAResultWithoutColumns) {
  Sql("CREATE TABLE Q2 (C1 varchar(10)); INSERT INTO Q2 VALUES ('a'), ('O''Neil')");
  auto* c = Connect();
  ASSERT_TRUE(c);
  tCommBuffer buffer;
  auto* in = new tAutoArray<tDATAField>;
  auto* v = new tCharField("P1", 'C', 10);
  // The value takes the place of the question mark, so its quote is not doubled as it is in the
  // INSERT.
  v->SetText("O'Neil");
  in->Add(v);
  tString q("SELECT C1 FROM Q2 WHERE C1 = ?");
  std::unique_ptr<tQueryFile> file(c->GetQueryFile(&buffer, 1, q, in));
  ASSERT_TRUE(file) << c->LastErrorText().Str();
  ASSERT_TRUE(file->GoTop());
  EXPECT_EQ(std::string(file->OutputRecord() + file->TableDef()->GetField(0)->OffSet()), "O'Neil");
  EXPECT_FALSE(file->Skip(1));

  tString upd("UPDATE Q2 SET C1 = 'x' WHERE C1 = 'a'");
  EXPECT_EQ(c->GetQueryFile(&buffer, 1, upd, nullptr), nullptr);
  EXPECT_NE(std::string(c->LastErrorText().Str()).find("Query does not return any supported column"),
            std::string::npos)
      << c->LastErrorText().Str();
}

// A binary large object is a memo of a query that binds its memos, and left
// out of one that does not.
TEST_F(MyDriverTest, AQueryFileTakesItsBlobsAsMemosOnlyWhenAsked) {
  Sql("CREATE TABLE Q3 (C1 varchar(10), B1 longblob); INSERT INTO Q3 VALUES ('a', 'bytes')");
  auto* c = Connect();
  ASSERT_TRUE(c);
  tCommBuffer buffer;
  // The flag is changed on one open connection and must take effect at the next GetQueryFile.
  // Without it B1 disappears from the definition, which is why field 1 is looked at only in the
  // first round.
  for (bool lobs : {true, false}) {
    c->bQueryBindLobs = lobs;
    tString q("SELECT C1, B1 FROM Q3");
    std::unique_ptr<tQueryFile> file(c->GetQueryFile(&buffer, 1, q, nullptr));
    ASSERT_TRUE(file) << c->LastErrorText().Str();
    tTableDefinition* def = file->TableDef();
    ASSERT_EQ(def->FieldCount(), lobs ? 2 : 1) << lobs;
    EXPECT_EQ(def->GetField(0)->Type(), 'C');
    if (lobs) {
      EXPECT_EQ(def->GetField(1)->Type(), 'M');
    }
  }
}
