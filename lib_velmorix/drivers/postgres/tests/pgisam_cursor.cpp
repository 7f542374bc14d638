// The record cursor the PostgreSQL connection hands out, on a table the
// driver created: its dialect (LIMIT windows, date-time keys through the
// driver's date conversion, the filter pieces) against the real server.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib_common/commbuffer.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/postgres/pgisamfile.h"
#include "lib_velmorix/drivers/postgres/tests/pgdriver_fixture.h"
#include "lib_velmorix/lock/lockserver.h"

using velmorix::tString;

// SetUp() creates a table of 60 rows through the driver's own DDL, reads its definition back and
// opens a cursor on it. The tests then compare the cursor's walk with what plain SQL selects.
class PgIsam : public PgDriverTest {
 protected:
  void SetUp() override {
    PgDriverTest::SetUp();
    // The base SetUp() may skip the test, but that does not end this function, so the rest has to
    // be left out by hand.
    if (IsSkipped()) return;
    c = Connect();
    ASSERT_TRUE(c);
    tTableDefinition made("CUR", fx->dsn.c_str());
    made.AddField("CODE", 'C', 6, 0, true, true);
    made.AddField("NAME", 'C', 12, 0, true, true);
    made.AddField("AMT", 'N', 10, 2, true, true);
    made.AddField("WHEN_", 'J', 8, 0, true, true);
    made.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    made.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    tString q;
    c->GetCreateTable(&made, q);
    ASSERT_TRUE(Run(c, q.Str())) << q.Str() << c->LastErrorText().Str();
    // Names with quotes and case, blank codes, dates with and without a value.
    Sql("INSERT INTO cur (code, name, amt, when_, r_e_c_n_o_) SELECT CASE WHEN r % 7 = 0 THEN ' ' "
        "ELSE lpad((r % 5)::text, 6, '0') END, (ARRAY['abc', 'ABC', 'xbz', 'O''Brien', ' '])[r % 5 "
        "+ 1], r % 13, CASE WHEN r % 4 = 0 THEN NULL ELSE date '2024-01-01' + (r % 9) END, r FROM "
        "generate_series(1, 60) r;"
        "CREATE INDEX cur1 ON cur (code, r_e_c_n_o_); CREATE INDEX cur2 ON cur (when_, r_e_c_n_o_)");
    // The definition is read back from the database, not reused, so that it contains the two
    // indexes made just above.
    tTableDefinition def("CUR", fx->dsn.c_str());
    ASSERT_TRUE(c->DescribeTable(&def)) << c->LastErrorText().Str();
    ASSERT_TRUE(c->DescribeIndexes(&def)) << c->LastErrorText().Str();
    c->SetLockEngine(&engine);
    // The lock engine is told the record count by hand, because the rows were inserted behind the
    // driver's back.
    engine.SetRecCount(def.Hash(), def.FullName(), 60);
    buffer.SetCommLargeRecno(true);
    file.reset(c->GetISAMFile(&buffer, &def, 3));
    ASSERT_TRUE(file);
    buffer.Reset();
    file->Init(&buffer, 1);
  }
  void TearDown() override {
    // The cursor works on the connection, so it goes before the base class tears down.
    file.reset();
    PgDriverTest::TearDown();
  }

  void UseIndex(const std::string& name) {
    tTableDefinition* def = file->TableDef();
    for (int i = 0; i < def->IndexCount(); ++i)
      if (velmorix::_stricmp(def->GetIndexDef(i)->IndexName(), name.c_str()) == 0) {
        // ChangeIndex counts from 1 while GetIndexDef counts from 0.
        file->ChangeIndex(i + 1);
        return;
      }
    FAIL() << "no index " << name;
  }

  // Both directions give the record numbers in ascending key order, as a comma-separated list, so
  // they can be held against the same expected text. The limit of 1000 ends the walk if the cursor
  // never reports its end.
  std::string Walk(bool forward) {
    std::vector<msrecno> seen;
    if (forward ? file->GoTop() : file->GoBottom()) {
      do seen.push_back(file->RecNo());
      while (file->Skip(forward ? 1 : -1) && seen.size() < 1000);
    }
    if (!forward) std::reverse(seen.begin(), seen.end());
    std::string s;
    for (auto r : seen) s += (s.empty() ? "" : ",") + std::to_string(r);
    return s;
  }

  std::string Expected(const std::string& where, const std::string& order = "r_e_c_n_o_") {
    // string_agg over no rows gives NULL; coalesce turns it into the empty text that Walk()
    // returns for an empty selection.
    return Sql("SELECT coalesce(string_agg(r_e_c_n_o_::text, ',' ORDER BY " + order +
               "), '') FROM cur" + (where.empty() ? "" : " WHERE " + where));
  }

  tPostgresConnection* c = nullptr;
  tRecordLockServer engine;
  tCommBuffer buffer;
  std::unique_ptr<tISAMFile> file;
};

TEST_F(PgIsam, TheConnectionHandsOutThePostgresCursorOnItsOwnDefinition) {
  auto* pg = dynamic_cast<tPostgresISAMFile*>(file.get());
  ASSERT_TRUE(pg);
  EXPECT_STREQ(pg->TableName(), "CUR");
  tString lock;
  ASSERT_TRUE(pg->GetDBLockQuery(lock, 15));
  EXPECT_EQ(std::string(lock.Str()), "SELECT R_E_C_N_O_ FROM CUR WHERE R_E_C_N_O_ = 15 FOR UPDATE");
  EXPECT_EQ(One(c, lock.Str()), "15");
  // No index has been chosen yet, so the cursor follows the record number.
  EXPECT_EQ(Walk(true), Expected(""));
  EXPECT_EQ(Walk(false), Expected(""));
}

TEST_F(PgIsam, ADateTimeKeyWalksTheSameRecordsBothWays) {
  UseIndex("cur2");
  // PostgreSQL sorts NULLs last by default; the cursor puts records without a date first, so the
  // expected order has to say so.
  std::string order = "when_ NULLS FIRST, r_e_c_n_o_";
  EXPECT_EQ(Walk(true), Expected("", order));
  EXPECT_EQ(Walk(false), Expected("", order));
}

TEST_F(PgIsam, FilterPiecesSelectWhatTheirConditionSelects) {
  UseIndex("cur1");
  struct Case {
    const char* filter;
    const char* where;
    // Trusted means the database applies the whole filter. In the last case only AMT > 5 reaches
    // it, so the walk also returns names that do not end in "c", and the flag must be false.
    bool trusted;
  } cases[] = {
      {"'LOWER(NAME) *EQ \"abc\"'", "lower(name) = 'abc'", true},
      {"'UPPER(NAME) *EQ \"ABC\"'", "upper(name) = 'ABC'", true},
      {"'NAME *CT \"b\"'", "position('b' in name) > 0", true},
      {"'%SST(NAME 1 2) *EQ \"ab\"'", "substring(name, 1, 2) = 'ab'", true},
      {"'EMPTY(CODE)'", "code = ' '", true},
      {"'NAME *EQ \"O'Brien\"'", "name = 'O''Brien'", true},
      {"'ASC(NAME) *EQ 120'", "ascii(name) = 120", true},
      {"'TRIM(NAME) *EQ \"abc\"'", "trim(name) = 'abc'", true},
      {"'STRTRAN(NAME, \"b\", \"y\") *EQ \"ayc\"'", "replace(name, 'b', 'y') = 'ayc'", true},
      {"'RIGHT(NAME, 1) *EQ \"c\" *AND AMT *GT 5'", "amt > 5", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.filter);
    std::string f = k.filter;
    // SetFilter takes a writable, terminated text, so each case gets its own copy.
    std::vector<char> text(f.begin(), f.end());
    text.push_back('\0');
    // The flag starts as true, so the last case shows that SetFilter clears it.
    msboolean trusted = true;
    msint16 rc = file->SetFilter(text.data(), trusted);
    EXPECT_TRUE(rc == 0 || rc == -25) << rc << " " << c->LastErrorText().Str();
    EXPECT_EQ(trusted, k.trusted);
    EXPECT_EQ(Walk(true), Expected(k.where, "code, r_e_c_n_o_"));
  }
}

// A key written as a literal: its backslashes are the value's own, also
// where the server reads backslashes in literals as escapes.
TEST_F(PgIsam, BackslashesInALiteralKeyStayTheValuesOwn) {
  Sql("UPDATE cur SET code = 'a\\''b' WHERE r_e_c_n_o_ = 1;"
      "UPDATE cur SET code = 'a\\nb' WHERE r_e_c_n_o_ = 2;"
      "UPDATE cur SET code = 'ab\\' WHERE r_e_c_n_o_ = 3");
  ASSERT_TRUE(Run(c, "SET standard_conforming_strings = off"));
  c->bSeekBindOp = false;
  UseIndex("cur1");
  const struct {
    std::string code;
    msrecno recno;
  } cases[] = {{"a\\'b", 1}, {"a\\nb", 2}, {"ab\\", 3}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.code);
    tField* f = file->TableDef()->FindField("CODE");
    char* rec = file->InputRecordBuffer();
    // The whole field is cleared first, so a shorter code does not keep the end of the previous
    // one.
    std::memset(rec + f->OffSet(), 0, size_t(f->Len()));
    std::memcpy(rec + f->OffSet(), k.code.data(), k.code.size());
    EXPECT_EQ(file->Seek(1, 6, false), 0) << c->LastErrorText().Str();
    EXPECT_EQ(file->RecNo(), k.recno);
  }
}
