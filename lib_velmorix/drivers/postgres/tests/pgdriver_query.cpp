// Query files of the PostgreSQL driver on the real server: the client's text
// as it is rewritten before it runs, the plan modes, and the rows read back.
#include <cstring>
#include <string>

#include "lib_common/commbuffer.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/postgres/tests/pgdriver_fixture.h"
#include "lib_velmorix/isam/queryfile.h"

using velmorix::tString;

// Rows() moves the cursor from GoTop() by Skip(1) until it answers false, so it leaves the file at
// its end. It reads each value straight from the output record at the field's offset.
class PgQuery : public PgDriverTest {
 protected:
  // Every row of the query file: character fields right-trimmed, numbers
  // as %g, joined by "|", the rows by ";".
  static std::string Rows(tQueryFile* file) {
    std::string all;
    tTableDefinition* def = file->TableDef();
    for (bool more = file->GoTop(); more; more = file->Skip(1)) {
      for (int i = 0; i < def->FieldCount(); ++i) {
        tField* f = def->GetField(i);
        const char* at = file->OutputRecord() + f->OffSet();
        std::string v;
        // Numeric fields lie in the record as a binary double; memcpy reads one without needing
        // the offset to be aligned.
        if (f->Type() == 'N') {
          double d;
          std::memcpy(&d, at, sizeof d);
          char text[32];
          std::snprintf(text, sizeof text, "%g", d);
          v = text;
        } else {
          // A character field may fill its whole width without a terminator, so the search for one
          // stops at Len().
          v.assign(at, strnlen(at, size_t(f->Len())));
          // For an all-blank value find_last_not_of gives npos, and npos + 1 wraps to 0, so the
          // whole text is erased.
          v.erase(v.find_last_not_of(' ') + 1);
        }
        all += (i ? "|" : "") + v;
      }
      all += ";";
    }
    return all;
  }
};

TEST_F(PgQuery, CommentsLineBreaksAndAliasesReachTheRightFields) {
  // The row with the NULL name drops out of the result, because NULL <> '--' is not true in SQL.
  // The third row has "--" inside its data, which must not be confused with a comment.
  Sql("CREATE TABLE q (code char(4), name varchar(10), amt float8);"
      "INSERT INTO q VALUES ('a1', 'first', 1.5), ('b2', NULL, 2), ('c3', 'x -- y', 3)");
  auto* c = Connect();
  ASSERT_TRUE(c);
  tCommBuffer buffer;
  // The comment ends at its line break: the rest of the query still counts.
  tString q("SELECT code, -- the key\n\tname n,\r\n sum(amt) total\nFROM q\nWHERE name <> '--'"
            " -- last\nGROUP BY code, name ORDER BY code");
  // The query text is passed as a tString and rewritten in place, which is why q is examined again
  // at the end.
  std::unique_ptr<tQueryFile> file(c->GetQueryFile(&buffer, 1, q, nullptr));
  ASSERT_TRUE(file) << c->LastErrorText().Str();
  tTableDefinition* def = file->TableDef();
  ASSERT_EQ(def->FieldCount(), 3);
  EXPECT_STREQ(def->GetField(0)->Name(), "CODE");
  EXPECT_STREQ(def->GetField(1)->Name(), "N");
  EXPECT_STREQ(def->GetField(2)->Name(), "TOTAL");
  // SUM is sent with a FLOAT8 cast and must come back as a numeric field, which Rows() reads as a
  // double.
  EXPECT_EQ(def->GetField(2)->Type(), 'N');
  EXPECT_EQ(Rows(file.get()), "a1|first|1.5;c3|x -- y|3;");
  // Field names and aliases are upper-cased and each alias gets an "as", while the text from FROM
  // on keeps its case. Comments and line breaks become blanks, and the '--' inside the literal
  // survives.
  EXPECT_EQ(std::string(q.Str()),
            "SELECT CODE,   NAME as  N,   SUM(AMT)::FLOAT8 as  TOTAL FROM q WHERE name <> '--'  "
            "GROUP BY code, name ORDER BY code");
}

TEST_F(PgQuery, ConcatenationFollowsTheSetting) {
  // The second row has a NULL name, the one case where the two settings differ.
  Sql("CREATE TABLE qc (code char(2), name varchar(6), k int);"
      "INSERT INTO qc VALUES ('a', 'x', 1), ('b', NULL, 2)");
  struct {
    const char* concat;
    // With "0" the server's rule holds and 'b' || NULL is NULL, so the second row is empty:
    // "ax;;". With "1" the NULL counts as an empty text and leaves "b".
    const char* rows;
  } const cases[] = {{"0", "ax;;"}, {"1", "ax;b;"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.concat);
    // The setting is put in place before Connect(), so each case runs on a connection opened under
    // it.
    SetDBIniValue("POSTGRES", "Concat", k.concat);
    auto* c = Connect();
    ASSERT_TRUE(c);
    tCommBuffer buffer;
    tString q("SELECT rtrim(code) || name joined FROM qc ORDER BY k");
    std::unique_ptr<tQueryFile> file(c->GetQueryFile(&buffer, 1, q, nullptr));
    ASSERT_TRUE(file) << c->LastErrorText().Str();
    EXPECT_EQ(Rows(file.get()), k.rows);
  }
}

TEST_F(PgQuery, PlanModesAndRefusals) {
  Sql("CREATE TABLE qp (code char(2)); INSERT INTO qp VALUES ('a')");
  auto* c = Connect();
  ASSERT_TRUE(c);
  tCommBuffer buffer;
  struct {
    const char* in;
    // A text here means the query runs and must equal the rewritten statement; otherwise the error
    // column holds what LastErrorText() must contain.
    const char* sent;  // nullptr: refused
    const char* error;
  } const cases[] = {
      {"#PLAN1#SELECT code FROM qp", "EXPLAIN SELECT CODE FROM qp", nullptr},
      {"#PLAN2#SELECT code FROM qp", "EXPLAIN ANALYZE SELECT CODE FROM qp", nullptr},
      {"#PLAN3#SELECT code FROM qp", nullptr, "Invalid Query Plan Mode"},
      {"SELECT 'abc FROM qp", nullptr, "Invalid Query Fields ( Syntax Error ).\nQuery : SELECT 'abc FROM qp"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.in);
    // Each case needs its own copy, since the prefix is replaced in the text itself: "#PLAN1#"
    // turns into "EXPLAIN ".
    tString q(k.in);
    std::unique_ptr<tQueryFile> file(c->GetQueryFile(&buffer, 1, q, nullptr));
    if (k.sent) {
      ASSERT_TRUE(file) << c->LastErrorText().Str();
      EXPECT_EQ(std::string(q.Str()), k.sent);
      // A plan's rows, one text column.
      EXPECT_NE(Rows(file.get()).find("Seq Scan on qp"), std::string::npos) << Rows(file.get());
    } else {
      // A refused query gives no file at all, so callers have to test the pointer before they use
      // it.
      EXPECT_FALSE(file);
      EXPECT_NE(std::string(c->LastErrorText().Str()).find(k.error), std::string::npos)
          << c->LastErrorText().Str();
    }
  }
}
