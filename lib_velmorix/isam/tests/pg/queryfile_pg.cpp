// Query results as forward-only cursors on real PostgreSQL: the walk and its
// ends, what re-executes the query, rows read ahead and the record sent.
#include <cstring>
#include <memory>
#include <string>

#include "lib_common/commbuffer.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/db/tests/pg/pg_connection.h"
#include "lib_velmorix/isam/queryfile.h"

namespace {

// Five rows in code order; n numbers the rows each execution produces, so
// that a re-execution shows in the values.
constexpr const char* kQuery =
    "SELECT code, val, d, nextval('qf_seq') AS n FROM (SELECT code, val, d FROM qf ORDER BY "
    "code) s";

class QueryFilePg : public PgDbTest {
 protected:
  void SetUp() override {
    PgDbTest::SetUp();
    if (!conn) return;
    Sql("CREATE SEQUENCE qf_seq; CREATE TABLE qf (code char(2), val numeric(12,2), d timestamp);"
        "INSERT INTO qf VALUES ('A1', 1.25, '2024-02-29 10:00'), ('A2', -3.5, NULL),"
        "('A3', 7, '1999-12-31'), ('A4', 0, NULL), ('A5', 12345678.99, '2000-01-01')");
  }

  std::unique_ptr<tQueryFile> Open(const char* query = kQuery) {
    std::unique_ptr<tQueryFile> q(
        OpenQueryFile(conn.get(), &buffer, 1, query, nullptr, false, "test::Open"));
    EXPECT_TRUE(q) << conn->sDbErrorMessage.Str();
    return q;
  }

  // The current record as "code|val|date|n" from its image.
  static std::string Row(tQueryFile& q, const char* image = nullptr) {
    tTableDefinition* def = q.TableDef();
    const char* rec = image ? image : q.OutputRecord();
    std::string out;
    for (int i = 0; i < def->FieldCount(); ++i) {
      tField* f = def->GetField(i);
      const char* p = rec + f->OffSet();
      if (i) out += "|";
      if (f->Type() == 'N') {
        double d;
        std::memcpy(&d, p, 8);
        char t[40];
        std::snprintf(t, sizeof t, "%g", d);
        out += t;
      } else {
        out += std::string(p, strnlen(p, size_t(f->Type() == 'C' ? f->Len() : 8)));
      }
    }
    return out;
  }

  // Codes of the current row and every row the skips reach, one a step.
  static std::string Codes(tQueryFile& q, int steps, int by = 1) {
    std::string s = Row(q).substr(0, 2);
    for (int i = 0; i < steps && q.Skip(by); ++i) s += "," + Row(q).substr(0, 2);
    return s;
  }

  tCommBuffer buffer;
};

TEST_F(QueryFilePg, ColumnsBecomeFieldsAndRowsTheirImages) {
  auto q = Open();
  ASSERT_TRUE(q);
  tTableDefinition* def = q->TableDef();
  ASSERT_EQ(def->FieldCount(), 4);
  EXPECT_EQ(std::string(1, def->GetField(0)->Type()) + def->GetField(1)->Type() +
                def->GetField(2)->Type() + def->GetField(3)->Type(),
            "CNJN");
  // What the client is told of each field: C as long as the column, no
  // decimals; numbers 15 long with 8 decimals; a date-time its column's size.
  std::string shapes;
  for (int i = 0; i < def->FieldCount(); ++i)
    shapes += std::to_string(def->GetField(i)->Len()) + "." + std::to_string(def->GetField(i)->Dec()) + " ";
  EXPECT_EQ(shapes, "2.0 15.8 26.0 15.8 ");
  ASSERT_TRUE(q->GoTop());
  EXPECT_EQ(Row(*q), "A1|1.25|20240229|1");
  ASSERT_TRUE(q->Skip(1));
  // A null date is eight blanks, not the previous row's date.
  EXPECT_EQ(Row(*q), "A2|-3.5|        |2");
  ASSERT_TRUE(q->Skip(1));
  EXPECT_EQ(Row(*q), "A3|7|19991231|3");
  EXPECT_EQ(q->RecNo(), 3);

  // A short text leaves zero bytes behind it, not the longer text before.
  auto notes = Open("SELECT CAST(note AS varchar(6)) AS note FROM (VALUES ('abcdef'), ('ab')) v(note)");
  ASSERT_TRUE(notes);
  ASSERT_EQ(notes->TableDef()->GetField(0)->Len(), 6);
  ASSERT_TRUE(notes->GoTop());
  ASSERT_TRUE(notes->Skip(1));
  EXPECT_EQ(std::string(notes->OutputRecord(), 6), std::string("ab\0\0\0\0", 6));
}

TEST_F(QueryFilePg, AQueryThatFailsOrReturnsNoColumnGivesNoCursor) {
  EXPECT_EQ(OpenQueryFile(conn.get(), &buffer, 1, "UPDATE qf SET val = 0", nullptr, false,
                          "test::Open"),
            nullptr);
  EXPECT_NE(std::string(conn->sDbErrorMessage.Str()).find("Query does not return any supported column"),
            std::string::npos)
      << conn->sDbErrorMessage.Str();
  EXPECT_EQ(OpenQueryFile(conn.get(), &buffer, 1, "SELECT nope FROM qf", nullptr, false,
                          "test::Open"),
            nullptr);
}

TEST_F(QueryFilePg, SkipsVisitEveryRowOnceAndStopAtTheEnd) {
  auto q = Open();
  ASSERT_TRUE(q);
  EXPECT_EQ(q->RecNo(), 0);
  ASSERT_TRUE(q->GoTop());
  EXPECT_FALSE(q->bof || q->eof);
  EXPECT_EQ(Codes(*q, 10), "A1,A2,A3,A4,A5");
  EXPECT_TRUE(q->eof);
  EXPECT_EQ(q->RecNo(), 6);
  // At the end the number stays where the end was found.
  EXPECT_FALSE(q->Skip(1));
  EXPECT_FALSE(q->Skip(3));
  EXPECT_EQ(q->RecNo(), 6);

  // Backward counts move forward; several rows in one skip; a skip past the
  // end from the middle.
  ASSERT_TRUE(q->GoTop());
  ASSERT_TRUE(q->Skip(-2));
  EXPECT_EQ(Row(*q).substr(0, 2), "A3");
  EXPECT_EQ(q->RecNo(), 3);
  EXPECT_FALSE(q->eof);
  EXPECT_FALSE(q->Skip(5));
  EXPECT_TRUE(q->eof);
  EXPECT_EQ(q->RecNo(), 6);
}

TEST_F(QueryFilePg, TheFirstRowIsReadOnceUntilAMoveAndThenTheQueryRunsAgain) {
  auto q = Open();
  ASSERT_TRUE(q);
  ASSERT_TRUE(q->GoTop());
  ASSERT_TRUE(q->GoTop());  // still on the first row: no new execution
  EXPECT_EQ(Row(*q), "A1|1.25|20240229|1");
  ASSERT_TRUE(q->Skip(0));  // a skip of none stays on the row
  EXPECT_EQ(Row(*q), "A1|1.25|20240229|1");
  ASSERT_TRUE(q->Skip(1));
  EXPECT_EQ(Row(*q).substr(0, 2), "A2");
  ASSERT_TRUE(q->GoTop());  // after a move: the query runs again
  EXPECT_EQ(Row(*q), "A1|1.25|20240229|6");
  EXPECT_EQ(q->RecNo(), 1);
  ASSERT_TRUE(q->Skip(1));
  EXPECT_EQ(Row(*q), "A2|-3.5|        |7");
}

TEST_F(QueryFilePg, AnEmptyResultStaysEmptyAndAFailedRunIsNoRow) {
  auto empty = Open("SELECT n FROM (SELECT nextval('qf_seq') AS n) x WHERE n < 0");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->GoTop());
  EXPECT_TRUE(empty->bof && empty->eof);
  EXPECT_FALSE(empty->GoTop());
  EXPECT_FALSE(empty->Skip(1));
  EXPECT_EQ(fx->Query("SELECT last_value FROM " + schema + ".qf_seq"), "1") << "ran once only";

  // The second run divides by zero: the top answers no row.
  Sql("CREATE SEQUENCE qf_fail");
  auto q = Open("SELECT code, 1 / (6 - nextval('qf_fail')) AS x FROM (SELECT code FROM qf ORDER BY "
                "code) s");
  ASSERT_TRUE(q);
  ASSERT_TRUE(q->GoTop());
  ASSERT_TRUE(q->Skip(1));
  EXPECT_FALSE(q->GoTop());
  EXPECT_TRUE(q->bof && q->eof);
}

TEST_F(QueryFilePg, RowsReadAheadAnswerTheFollowingMoves) {
  auto q = Open();
  ASSERT_TRUE(q);
  ASSERT_TRUE(q->CanReadAhead());
  EXPECT_EQ(q->ReadAhead(2, nullptr, nullptr), 0) << "nothing read yet";
  ASSERT_TRUE(q->GoTop());
  EXPECT_EQ(q->ReadAhead(2, nullptr, nullptr), 2);
  EXPECT_EQ(q->RowsAhead(), 2);
  // The row in hand stays; a skip of none keeps it too.
  EXPECT_EQ(Row(*q), "A1|1.25|20240229|1");
  ASSERT_TRUE(q->Skip(1));
  EXPECT_EQ(Row(*q), "A2|-3.5|        |2");
  ASSERT_TRUE(q->Skip(0));
  EXPECT_EQ(Row(*q), "A2|-3.5|        |2");
  // Reading on keeps the row not yet handed out before the new ones.
  EXPECT_EQ(q->ReadAhead(5, nullptr, nullptr), 2);
  EXPECT_EQ(q->RowsAhead(), 3);
  EXPECT_EQ(q->RecNo(), 2);
  EXPECT_EQ(Codes(*q, 10), "A2,A3,A4,A5");
  EXPECT_TRUE(q->eof);
  EXPECT_EQ(q->RecNo(), 6);
  EXPECT_FALSE(q->Skip(1));
  EXPECT_EQ(q->ReadAhead(2, nullptr, nullptr), 0);

  // A top drops what was read ahead and starts again.
  ASSERT_TRUE(q->GoTop());
  EXPECT_EQ(Row(*q), "A1|1.25|20240229|6");
  EXPECT_EQ(q->ReadAhead(3, nullptr, nullptr), 3);
  ASSERT_TRUE(q->GoTop());  // still on the first row: the rows ahead stay
  ASSERT_TRUE(q->Skip(2));
  EXPECT_EQ(Row(*q), "A3|7|19991231|8");
  ASSERT_TRUE(q->Skip(1));
  EXPECT_EQ(Row(*q), "A4|0|        |9");
  ASSERT_TRUE(q->GoTop());
  EXPECT_EQ(q->RowsAhead(), 0);
  ASSERT_TRUE(q->Skip(1));
  EXPECT_EQ(Row(*q), "A2|-3.5|        |12");
}

TEST_F(QueryFilePg, AStopEndsTheReadingAhead) {
  auto q = Open();
  ASSERT_TRUE(q);
  ASSERT_TRUE(q->GoTop());
  int asked = 0;
  auto stop = [](void* ctx) { return ++*static_cast<int*>(ctx) > 0; };
  EXPECT_EQ(q->ReadAhead(3, stop, &asked), 0);
  EXPECT_EQ(asked, 1);
  ASSERT_TRUE(q->Skip(1));
  EXPECT_EQ(Row(*q).substr(0, 2), "A2");
}

TEST_F(QueryFilePg, TheRecordGoesOutNumbersReversedForTheOtherByteOrder) {
  for (bool inverted : {false, true}) {
    SCOPED_TRACE(inverted);
    tCommBuffer out;
    if (inverted) out.InvertEndian();
    auto q = Open("SELECT code, val, d FROM qf ORDER BY code");
    ASSERT_TRUE(q);
    ASSERT_TRUE(q->GoTop());
    ASSERT_TRUE(q->Skip(1));
    out.Reset();
    q->SendRecord(&out);
    tTableDefinition* def = q->TableDef();
    std::string frame(out.Buffer + 4, size_t(out.Length() - 4));
    ASSERT_EQ(frame.size(), size_t(8 + def->RecLen()));
    std::string image = frame.substr(8);
    double recno;
    std::memcpy(&recno, frame.data(), 8);
    if (inverted) {
      _ZQInvertBytes(&recno, 8);
      for (int i = 0; i < def->FieldCount(); ++i)
        if (def->GetField(i)->Type() == 'N') _ZQInvertBytes(&image[size_t(def->GetField(i)->OffSet())], 8);
    }
    EXPECT_EQ(recno, 2);
    EXPECT_EQ(Row(*q, image.data()), "A2|-3.5|        ");
    EXPECT_EQ(image, std::string(q->OutputRecord(), size_t(def->RecLen())));

    // A record of one byte goes out too.
    auto one = Open("SELECT CAST('x' AS char(1)) AS f");
    ASSERT_TRUE(one);
    ASSERT_TRUE(one->GoTop());
    out.Reset();
    one->SendRecord(&out);
    ASSERT_EQ(out.Length() - 4, 9);
    EXPECT_EQ(out.Buffer[4 + 8], 'x');

    out.Reset();
    q->SendFlags(&out);
    ASSERT_EQ(out.Length() - 4, 7);
    EXPECT_EQ(std::string(out.Buffer + 4, 7), std::string(7, '\0'));
  }
}

TEST_F(QueryFilePg, APreparedQueryRunsAgainForEachBinding) {
  std::unique_ptr<tQueryFile> q(
      PrepareQueryFile(conn.get(), &buffer, 1, "SELECT code, val, d FROM qf WHERE code > ? ORDER BY code",
                       "test::Prepare"));
  ASSERT_TRUE(q) << conn->sDbErrorMessage.Str();
  q->SetPrepared(true);
  EXPECT_EQ(q->TableDef()->FieldCount(), 0);
  auto bind = [&](const char* from) {
    auto* params = new tAutoArray<tDATAField>();
    auto* p = new tCharField("", 'C', 2);
    p->SetText(from);
    params->Add(p);
    return q->SqlBind(params);
  };
  ASSERT_TRUE(bind("A2"));
  ASSERT_EQ(q->TableDef()->FieldCount(), 3);
  ASSERT_TRUE(q->GoTop());
  EXPECT_EQ(Row(*q), "A3|7|19991231");
  EXPECT_EQ(Codes(*q, 5), "A3,A4,A5");
  // A top after the walk runs the statement again with the same values.
  ASSERT_TRUE(q->GoTop());
  EXPECT_EQ(Codes(*q, 1), "A3,A4");
  ASSERT_TRUE(q->GoTop());  // on the first row when closed
  EXPECT_TRUE(q->Close());
  EXPECT_TRUE(q->bof && q->eof);
  EXPECT_FALSE(q->GoTop()) << "closed: no row until bound again";
  ASSERT_TRUE(bind("A3"));
  ASSERT_TRUE(q->GoTop());
  EXPECT_EQ(q->RecNo(), 1);
  EXPECT_EQ(Codes(*q, 5), "A4,A5");
}

TEST_F(QueryFilePg, MemoColumnsAreReadOnDemand) {
  Sql("CREATE TABLE qm (code char(2), note text); INSERT INTO qm VALUES ('M1', repeat('x', 70000))");
  std::unique_ptr<tQueryFile> q(OpenQueryFile(conn.get(), &buffer, 1,
                                              "SELECT code, note FROM qm", nullptr, true, "test::Open"));
  ASSERT_TRUE(q) << conn->sDbErrorMessage.Str();
  ASSERT_EQ(q->TableDef()->FieldCount(), 2);
  EXPECT_EQ(q->TableDef()->GetField(1)->Type(), 'M');
  EXPECT_FALSE(q->CanReadAhead());
  ASSERT_TRUE(q->GoTop());
  tCommBuffer out;
  out.Reset();
  q->BlobRead2(&out, 2, 0);
  out.Rewind();
  msint len = 0;
  out.ReadInt(len);
  EXPECT_EQ(len, 70000);
  ASSERT_GE(out.Length() - 8, 0);
  EXPECT_EQ(std::string(out.Buffer + 8, size_t(out.Length() - 8)), std::string(70000, 'x'));
  // A column the row does not have: the reply carries the failure, no length.
  out.Reset();
  q->BlobRead2(&out, 9, 0);
  out.Rewind();
  out.ReadInt(len);
  EXPECT_EQ(len, -19);
}

TEST_F(QueryFilePg, FiltersAreRefused) {
  auto q = Open();
  ASSERT_TRUE(q);
  velmorix::tString converted;
  char text[] = "'CODE *EQ \"A1\"'";
  EXPECT_EQ(q->SetFilterEx(1, text, converted), -13);
  ASSERT_TRUE(q->GoTop());
  EXPECT_EQ(Codes(*q, 10), "A1,A2,A3,A4,A5");
}

}  // namespace
