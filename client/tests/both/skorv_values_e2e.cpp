// Values on their way to the database and back, through libskorv.so and the
// server program, on PostgreSQL and on MariaDB (the binary's fixture kind):
// date and date-time fields on every write path, values that do not fit
// their field, appends after a change of the table's columns, seeks without
// an index order, read-only connections.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/skorv.h"
#include "client/tests/both/bothdb.h"
#include "client/tests/skorv_conn.h"
#include "lib_velmorix/session/tests/serverproc.h"
#include "tests/support/odbc_fixture.h"
#include "tests/support/server_fixture.h"

namespace {

using velmorix::testing::DbFixture;
using velmorix::testing::EnvOnFixture;
using velmorix::testing::ServerIniFor;
using velmorix::testing::tConn;
using velmorix::testing::StructureText;
using velmorix::testing::tField;
using velmorix::testing::tServerProcess;

using velmorix::testing::Db;
using velmorix::testing::IsPg;
using velmorix::testing::Section;

class SkorvValues : public velmorix::testing::tServerSuite<SkorvValues> {
 protected:
  static void SetUpTestSuite() {
    const std::string s = Section();
    StartSuiteServer(Db(), ServerIniFor(s, EnvOnFixture(Db(), s, "VMX") + EnvOnFixture(Db(), s, "LIT", "UseBind=0\n") +
                                               EnvOnFixture(Db(), s, "RO", "ReadOnly=1\n")));
  }
  void TearDown() override { tables.DropAll(); }
  static std::string Env(const char* e) { return Section() + "/" + e; }
  std::string Name(const std::string& tag) { return tables.Name(tag); }
  static std::string Sql(const std::string& sql) { return velmorix::testing::BothSql(sql); }
  // "code=date-time=date" of every row in record order, as the database holds them.
  static std::string Dates(const std::string& t) {
    if (IsPg())
      return Sql("SELECT string_agg(trim(code) || '=' || coalesce(to_char(dt, 'YYYYMMDD'), 'null') || '=' || "
                 "coalesce(trim(dd), 'null'), ',' ORDER BY r_e_c_n_o_) FROM " + t);
    return Sql("SELECT group_concat(concat(trim(code), '=', coalesce(date_format(dt, '%Y%m%d'), 'null'), '=', "
               "coalesce(trim(dd), 'null')) ORDER BY r_e_c_n_o_ SEPARATOR ',') FROM " + t);
  }
  static std::string Count(const std::string& t) { return Sql("SELECT count(*) FROM " + t); }

  velmorix::testing::tTestTables tables{"SKV_"};
};

const std::vector<tField> kDated = {{"CODE", 'C', 6, 0, 0},
                                    {"DT", 'J', 8, 0, 0},
                                    {"DD", 'D', 8, 0, 0},
                                    {"AMT", 'N', 8, 8, 2},
                                    {"OK", 'L', 1, 0, 0}};

// Bound (the default) and literal values alike.
TEST_F(SkorvValues, DatesAreWrittenAsGivenOnEveryWritePath) {
  for (const char* env : {"VMX", "LIT"}) {
    SCOPED_TRACE(env);
    tConn c(server->port, Env(env));
    ASSERT_EQ(c.rc, 0) << server->Output();
    const std::string t = Name(std::string("dt") + env);
    ASSERT_EQ(c.Create(t, kDated), 0) << c.Error();
    const H_File w = c.Open(t);
    ASSERT_GT(w, 0) << c.Error();
    struct {
      const char *code, *dt, *dd;
    } rows[] = {{"A1", "20240229", "20231231"}, {"A2", "", "        "}, {"A3", "19000101", "20000101"}};
    for (const auto& r : rows) {
      v40ZQ_InitRecord(c.h, w, nullptr);
      c.Set(w, "CODE", r.code);
      c.Set(w, "DT", r.dt);
      c.Set(w, "DD", r.dd);
      c.SetNumber(w, "AMT", 1.5);
      ASSERT_EQ(v40ZQ_Write(c.h, w, nullptr), 0) << r.code << ": " << c.Error() << server->Output();
    }
    EXPECT_EQ(Dates(t), "A1=20240229=20231231,A2=null=,A3=19000101=20000101");
    ASSERT_EQ(v40ZQ_ChainR(c.h, w, nullptr, 1, 0), 0) << c.Error();
    EXPECT_EQ(c.Field(w, "DT", 8), "20240229");
    EXPECT_EQ(c.Field(w, "DD", 8), "20231231");

    // A full update.
    ASSERT_EQ(v40ZQ_Lock(c.h, w, 1), 0) << c.Error();
    c.Set(w, "DT", "19991231");
    c.Set(w, "DD", "19990101");
    ASSERT_EQ(v40ZQ_UpdateR(c.h, w, nullptr, 1), 0) << c.Error();
    EXPECT_EQ(v40ZQ_UnLock(c.h, w, 1), 0);
    // A sparse update: only the changed field travels.
    ASSERT_EQ(v40ZQ_ChainR(c.h, w, nullptr, 2, 0), 0) << c.Error();
    ASSERT_EQ(v40ZQ_SoftLock(c.h, w, 2, 0), 0) << c.Error();
    c.Set(w, "DT", "20000301");
    ASSERT_EQ(v40ZQ_UpdateRDbl(c.h, w, nullptr, 2.0), 0) << c.Error();
    char* report = nullptr;
    char* released = nullptr;
    EXPECT_EQ(v40ZQ_SoftFlush(c.h, w, 0, 0, &report, &released), 0) << (report ? report : "") << c.Error();
    v40ZQ_FreeMem(report);
    v40ZQ_FreeMem(released);
    EXPECT_EQ(Dates(t), "A1=19991231=19990101,A2=20000301=,A3=19000101=20000101");
    ASSERT_EQ(v40ZQ_ChainR(c.h, w, nullptr, 2, 0), 0) << c.Error();
    EXPECT_EQ(c.Field(w, "DT", 8), "20000301");
    ASSERT_EQ(v40ZQ_ChainR(c.h, w, nullptr, 1, 0), 0) << c.Error();
    EXPECT_EQ(c.Field(w, "DT", 8), "19991231");
    EXPECT_EQ(c.Field(w, "DD", 8), "19990101");
    EXPECT_EQ(v40ZQ_Close(c.h, w), 0);
  }
}

TEST_F(SkorvValues, BulkInsertWritesDatesAndRefusesDateTimesWhole) {
  tConn c(server->port, Env("VMX"));
  ASSERT_EQ(c.rc, 0) << server->Output();
  const std::string t = Name("bulk");
  ASSERT_EQ(c.Create(t, kDated), 0) << c.Error();
  auto rows = [](const std::vector<const char*>& values, int n, int cols) {
    std::string data;
    auto put = [&](int32_t v) { data.append(reinterpret_cast<const char*>(&v), 4); };
    put(n);
    put(cols);
    for (const char* v : values) {
      put(int32_t(std::strlen(v)));
      data += v;
    }
    return data;
  };
  std::string data = rows({"B1", "20240131", "B2", "19991231"}, 2, 2);
  ASSERT_EQ(v40ZQ_DBInsert(c.h, const_cast<char*>(t.c_str()), const_cast<char*>("code,dd"), data.data(),
                           int(data.size())),
            0)
      << c.Error();
  EXPECT_EQ(Dates(t), "B1=null=20240131,B2=null=19991231");
  data = rows({"B3", "20240131"}, 1, 2);
  EXPECT_EQ(v40ZQ_DBInsert(c.h, const_cast<char*>(t.c_str()), const_cast<char*>("code,dt"), data.data(),
                           int(data.size())),
            -19);
  EXPECT_NE(c.Error().find("Native Date not supported."), std::string::npos) << c.Error();
  EXPECT_EQ(Count(t), "2");
  const H_File w = c.Open(t);
  ASSERT_GT(w, 0) << c.Error();
  ASSERT_EQ(v40ZQ_ChainR(c.h, w, nullptr, 2, 0), 0) << c.Error();
  EXPECT_EQ(c.Field(w, "DD", 8), "19991231");
  EXPECT_EQ(c.Field(w, "CODE", 6), "B2");
}

// A value that cannot be stored as its field's type fails the write with
// -19 and a text naming the field; nothing reaches the table.
TEST_F(SkorvValues, ValuesThatDoNotFitAreRefusedAndNothingIsWritten) {
  for (const char* env : {"VMX", "LIT"}) {
    SCOPED_TRACE(env);
    tConn c(server->port, Env(env));
    ASSERT_EQ(c.rc, 0) << server->Output();
    const std::string t = Name(std::string("fit") + env);
    ASSERT_EQ(c.Create(t, kDated), 0) << c.Error();
    const H_File w = c.Open(t);
    ASSERT_GT(w, 0) << c.Error();
    struct {
      const char* field;
      const char* text;
      double number;
    } cases[] = {
        {"AMT", nullptr, 123456.5},  // N(8,2): five integer digits at most
        {"AMT", nullptr, -999999.5},  // the sign takes a place of its own
        {"DT", "20241341", 0},
        {"DT", "20230229", 0},
        {"DT", "2024AB01", 0},
        {"DD", "2024-01-", 0},
        {"OK", "X", 0},
    };
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(k.field) + " " + (k.text ? k.text : std::to_string(k.number)));
      v40ZQ_InitRecord(c.h, w, nullptr);
      c.Set(w, "CODE", "R1");
      c.SetNumber(w, "AMT", 1);
      c.Set(w, "DT", "20240101");
      if (k.text)
        c.Set(w, k.field, k.text);
      else
        c.SetNumber(w, k.field, k.number);
      EXPECT_EQ(v40ZQ_Write(c.h, w, nullptr), -19);
      EXPECT_NE(c.Error().find(std::string("[") + k.field + "]"), std::string::npos) << c.Error();
      EXPECT_EQ(Count(t), "0");
    }
    // The session goes on: a value that fits is written, and an update that
    // does not fit leaves the row as it was.
    v40ZQ_InitRecord(c.h, w, nullptr);
    c.Set(w, "CODE", "R2");
    c.SetNumber(w, "AMT", 99999.25);
    ASSERT_EQ(v40ZQ_Write(c.h, w, nullptr), 0) << c.Error();
    ASSERT_EQ(v40ZQ_Lock(c.h, w, 1), 0) << c.Error();
    ASSERT_EQ(v40ZQ_ChainR(c.h, w, nullptr, 1, 0), 0) << c.Error();
    c.SetNumber(w, "AMT", 1e7);
    c.Set(w, "CODE", "R3");
    EXPECT_EQ(v40ZQ_UpdateR(c.h, w, nullptr, 1), -19);
    EXPECT_NE(c.Error().find("[AMT]"), std::string::npos) << c.Error();
    EXPECT_EQ(Sql("SELECT concat(trim(code), '=', amt) FROM " + t), IsPg() ? "R2=99999.25" : "R2=99999.25");
    EXPECT_EQ(v40ZQ_UnLock(c.h, w, 1), 0);
  }
}

// A delete of a record already deleted and a recall of a live one change no
// value of the row: MariaDB then counts no row, where PostgreSQL counts the
// one it found. Both answer success, and only a row that is gone answers
// that it is not found; an update of a gone row too.
TEST_F(SkorvValues, WritesThatChangeNoValueAnswerSuccessAndAGoneRowTakesNone) {
  tConn c(server->port, Env("VMX"));
  ASSERT_EQ(c.rc, 0) << server->Output();
  const std::string t = Name("mark");
  ASSERT_EQ(c.Create(t, kDated), 0) << c.Error();
  const H_File w = c.Open(t);
  ASSERT_GT(w, 0) << c.Error();
  ASSERT_EQ(v40ZQ_SetDeleted(c.h, w, 0), 0);
  for (const char* code : {"R1", "R2"}) {
    v40ZQ_InitRecord(c.h, w, nullptr);
    c.Set(w, "CODE", code);
    ASSERT_EQ(v40ZQ_Write(c.h, w, nullptr), 0) << c.Error();
  }
  ASSERT_EQ(v40ZQ_Lock(c.h, w, 1), 0) << c.Error();
  ASSERT_EQ(v40ZQ_Lock(c.h, w, 2), 0) << c.Error();
  const std::string marks = "SELECT count(*) FROM " + t + " WHERE d_e_l_e_t_ = '*'";
  EXPECT_EQ(v40ZQ_RecallR(c.h, w, 1, nullptr), 0) << c.Error();
  EXPECT_EQ(v40ZQ_DeleteR(c.h, w, 1), 0) << c.Error();
  EXPECT_EQ(v40ZQ_DeleteR(c.h, w, 1), 0) << c.Error();
  EXPECT_EQ(Sql(marks), "1");
  EXPECT_EQ(v40ZQ_RecallR(c.h, w, 1, nullptr), 0) << c.Error();
  EXPECT_EQ(v40ZQ_RecallR(c.h, w, 1, nullptr), 0) << c.Error();
  EXPECT_EQ(Sql(marks), "0");
  // An update to the value another session already wrote changes nothing either.
  ASSERT_EQ(v40ZQ_ChainR(c.h, w, nullptr, 1, 0), 0) << c.Error();
  Sql("UPDATE " + t + " SET code = 'R9' WHERE r_e_c_n_o_ = 1");
  c.Set(w, "CODE", "R9");
  EXPECT_EQ(v40ZQ_UpdateR(c.h, w, nullptr, 1), 0) << c.Error();
  // A row deleted by SQL is not found, whatever its mark was, and takes no update.
  ASSERT_EQ(v40ZQ_ChainR(c.h, w, nullptr, 2, 0), 0) << c.Error();
  Sql("DELETE FROM " + t + " WHERE r_e_c_n_o_ = 2");
  EXPECT_EQ(v40ZQ_DeleteR(c.h, w, 2), -30);
  EXPECT_NE(c.Error().find("Delete found no Record 2"), std::string::npos) << c.Error();
  EXPECT_EQ(v40ZQ_RecallR(c.h, w, 2, nullptr), -29);
  EXPECT_NE(c.Error().find("Recall found no Record 2"), std::string::npos) << c.Error();
  c.Set(w, "CODE", "R8");
  EXPECT_EQ(v40ZQ_UpdateR(c.h, w, nullptr, 2), -29);
  EXPECT_NE(c.Error().find("Update found no Record 2"), std::string::npos) << c.Error();
  EXPECT_EQ(Sql("SELECT concat(trim(code), count(*)) FROM " + t + " GROUP BY code"), "R91");
}

// An append after a change of the table's columns writes the table as it
// now is: nothing a cursor kept of the last append (its text, its fields,
// its parameters) outlives the change. Bound and literal values alike.
TEST_F(SkorvValues, AnAppendAfterAChangeOfColumnsWritesTheNewColumns) {
  const tField code{"CODE", 'C', 6, 0, 0}, amt{"AMT", 'N', 8, 8, 2}, note{"NOTE", 'C', 10, 0, 0};
  struct tCase {
    const char* name;
    std::vector<tField> before, after;
    std::vector<std::pair<const char*, const char*>> first, second;  // text fields of each append
    const char* select;  // every row, in record order, as the database holds it
    const char* rows;
  };
  const std::vector<tCase> cases = {
      {"added", {code, amt}, {code, amt, note}, {{"CODE", "A1"}}, {{"CODE", "A2"}, {"NOTE", "second"}},
       "concat(trim(code), '=', amt, '=', trim(note))", "A1=2.5=\nA1=2.5=\nA2=2.5=second\nA2=2.5=second"},
      {"dropped", {code, amt, note}, {code, amt}, {{"CODE", "B1"}, {"NOTE", "gone"}}, {{"CODE", "B2"}},
       "concat(trim(code), '=', amt)", "B1=2.5\nB1=2.5\nB2=2.5\nB2=2.5"},
      {"widened",
       {code, amt},
       {{"CODE", 'C', 10, 0, 0}, amt},
       {{"CODE", "C1"}},
       {{"CODE", "C2-wider"}},
       "concat(trim(code), '=', amt)",
       "C1=2.5\nC1=2.5\nC2-wider=2.5\nC2-wider=2.5"},
  };
  for (const char* env : {"VMX", "LIT"}) {
    for (const tCase& k : cases) {
      SCOPED_TRACE(std::string(env) + " " + k.name);
      tConn c(server->port, Env(env));
      ASSERT_EQ(c.rc, 0) << server->Output();
      const std::string t = Name(std::string("alt") + env + k.name);
      ASSERT_EQ(c.Create(t, k.before), 0) << c.Error();
      auto append = [&](const std::vector<std::pair<const char*, const char*>>& values) {
        const H_File w = c.Open(t);
        ASSERT_GT(w, 0) << c.Error();
        // Twice the same fields: the second append runs on what the first kept.
        for (int n = 0; n < 2; ++n) {
          v40ZQ_InitRecord(c.h, w, nullptr);
          for (const auto& [field, text] : values) c.Set(w, field, text);
          c.SetNumber(w, "AMT", 2.5);
          ASSERT_EQ(v40ZQ_Write(c.h, w, nullptr), 0) << n << ": " << c.Error() << server->Output();
        }
        EXPECT_EQ(v40ZQ_Close(c.h, w), 0);
      };
      append(k.first);
      ASSERT_EQ(v40ZQ_AlterFile(c.h, t.c_str(), StructureText(k.before).c_str(), StructureText(k.after).c_str()), 0)
          << c.Error() << server->Output();
      append(k.second);
      EXPECT_EQ(Sql("SELECT " + std::string(k.select) + " FROM " + t + " ORDER BY r_e_c_n_o_"), k.rows);
    }
  }
}

// Record-number order has no key: every seek answers its code and text and
// the session serves the next request.
TEST_F(SkorvValues, SeeksInRecordNumberOrderAnswerAndTheSessionGoesOn) {
  tConn c(server->port, Env("VMX"));
  ASSERT_EQ(c.rc, 0) << server->Output();
  const std::string t = Name("seek");
  ASSERT_EQ(c.Create(t, kDated), 0) << c.Error();
  const H_File w = c.Open(t);
  ASSERT_GT(w, 0) << c.Error();
  for (const char* code : {"S1", "S2"}) {
    v40ZQ_InitRecord(c.h, w, nullptr);
    c.Set(w, "CODE", code);
    ASSERT_EQ(v40ZQ_Write(c.h, w, nullptr), 0) << c.Error();
  }
  EXPECT_EQ(v40ZQ_Seek2(c.h, w, const_cast<char*>("S1"), 2, 0), -25);
  EXPECT_NE(c.Error().find("record-number order"), std::string::npos) << c.Error();
  EXPECT_EQ(v40ZQ_Seek2(c.h, w, const_cast<char*>("S1"), 2, 1), -25);
  v40ZQ_InitRecord(c.h, w, nullptr);
  c.Set(w, "CODE", "S2");
  EXPECT_EQ(v40ZQ_Seek(c.h, w, nullptr, 1, 0, 0, 2, 0), -25);
  EXPECT_EQ(v40ZQ_Seek(c.h, w, nullptr, 1, 0, 1, 2, 0), -25);
  EXPECT_EQ(v40ZQ_IsConnected(c.h), 1);
  ASSERT_EQ(v40ZQ_First(c.h, w, nullptr, 0), 0) << c.Error();
  EXPECT_EQ(c.Field(w, "CODE", 6), "S1");
  EXPECT_EQ(v40ZQ_Skip(c.h, w, nullptr, 1, 0), 0);
  EXPECT_EQ(c.Field(w, "CODE", 6), "S2");
}

TEST_F(SkorvValues, ReadOnlyConnectionsOpenTablesAndRunQueries) {
  const std::string t = Name("ro");
  {
    tConn c(server->port, Env("VMX"));
    ASSERT_EQ(c.rc, 0) << server->Output();
    ASSERT_EQ(c.Create(t, kDated), 0) << c.Error();
    const H_File w = c.Open(t);
    ASSERT_GT(w, 0) << c.Error();
    v40ZQ_InitRecord(c.h, w, nullptr);
    c.Set(w, "CODE", "O1");
    c.Set(w, "DT", "20240615");
    ASSERT_EQ(v40ZQ_Write(c.h, w, nullptr), 0) << c.Error();
  }
  tConn c(server->port, Env("RO"));
  ASSERT_EQ(c.rc, 0) << server->Output();
  for (bool readOnly : {false, true}) {
    const H_File w = c.Open(t, readOnly);
    ASSERT_GT(w, 0) << c.Error();
    ASSERT_EQ(v40ZQ_First(c.h, w, nullptr, 0), 0) << c.Error();
    EXPECT_EQ(c.Field(w, "CODE", 6), "O1");
    EXPECT_EQ(c.Field(w, "DT", 8), "20240615");
    v40ZQ_InitRecord(c.h, w, nullptr);
    c.Set(w, "CODE", "O2");
    EXPECT_LT(v40ZQ_Write(c.h, w, nullptr), 0);
    EXPECT_EQ(v40ZQ_Close(c.h, w), 0);
  }
  EXPECT_EQ(Count(t), "1");
  const std::vector<std::string> queries = {
      "SELECT code FROM " + t, "WITH x AS (SELECT code FROM " + t + ") SELECT code FROM x",
      IsPg() ? "SHOW server_version" : "SHOW VARIABLES LIKE 'version'"};
  for (const std::string& q : queries) {
    const H_File w = v40ZQ_Query(c.h, const_cast<char*>(q.c_str()));
    EXPECT_GT(w, 0) << q << ": " << c.Error();
    if (w > 0) {
      EXPECT_EQ(v40ZQ_First(c.h, w, nullptr, 0), 0) << q;
      v40ZQ_Close(c.h, w);
    }
  }
  // Writing statements stay refused.
  const std::string upd = "UPDATE " + t + " SET code = 'X'";
  EXPECT_EQ(v40ZQ_Execute(c.h, const_cast<char*>(upd.c_str()), 0), -19);
  const std::string into = "SELECT code INTO X_" + t + " FROM " + t;
  EXPECT_LT(v40ZQ_Query(c.h, const_cast<char*>(into.c_str())), 0);
  EXPECT_EQ(Sql("SELECT trim(code) FROM " + t), "O1");
}

TEST_F(SkorvValues, CatalogueTableListsTheTablesOfTheDatabase) {
  tConn c(server->port, Env("VMX"));
  ASSERT_EQ(c.rc, 0) << server->Output();
  const std::string t = Name("cat");
  ASSERT_EQ(c.Create(t, {{"CODE", 'C', 6, 0, 0}}), 0) << c.Error();
  const H_File w = c.Open("ZIX_FILES");
  ASSERT_GT(w, 0) << c.Error();
  std::vector<std::string> names;
  for (short r = v40ZQ_First(c.h, w, nullptr, 0); r == 0 && names.size() < 100000;
       r = v40ZQ_Skip(c.h, w, nullptr, 1, 0)) {
    std::string n = c.Field(w, "FNAMF1", 64);
    for (auto& ch : n) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    names.push_back(n);
  }
  EXPECT_NE(std::find(names.begin(), names.end(), t), names.end()) << names.size() << " names";
  // The database's own catalogue, its control tables aside (other tests of
  // the fixture make and drop tables meanwhile: no count is compared).
  if (IsPg()) {
    for (const char* control : {"ZIX_FIELD", "ZIX_PARAM", "ZIX_VIEW"})
      EXPECT_EQ(std::find(names.begin(), names.end(), control), names.end()) << control;
  }
  EXPECT_NE(Sql("SELECT count(*) FROM " + std::string(IsPg() ? "pg_tables WHERE tablename = lower('" + t + "')"
                                                              : "information_schema.tables WHERE table_name = '" + t + "'")),
            "0");
  EXPECT_EQ(v40ZQ_Close(c.h, w), 0);
  EXPECT_LT(c.Open("zix_files"), 0) << "in lower case it is a table name like any other";
}

// Internal function 19 announces a join for the next open: the joined
// table's fields come with every record.
TEST_F(SkorvValues, AnnouncedJoinIsWalkedWithTheJoinedFields) {
  tConn c(server->port, Env("VMX"));
  ASSERT_EQ(c.rc, 0) << server->Output();
  const std::string m = Name("jm"), d = Name("jd");
  ASSERT_EQ(c.Create(m, {{"CODE", 'C', 6, 0, 0}, {"AMT", 'N', 8, 8, 2}}), 0) << c.Error();
  ASSERT_EQ(c.Create(d, {{"DCODE", 'C', 6, 0, 0}, {"DESCR", 'C', 12, 0, 0}}), 0) << c.Error();
  {
    const H_File w = c.Open(d);
    ASSERT_GT(w, 0) << c.Error();
    for (const char* code : {"K1", "K2"}) {
      v40ZQ_InitRecord(c.h, w, nullptr);
      c.Set(w, "DCODE", code);
      c.Set(w, "DESCR", std::string("about ") + code);
      ASSERT_EQ(v40ZQ_Write(c.h, w, nullptr), 0) << c.Error();
    }
    v40ZQ_Close(c.h, w);
    const H_File x = c.Open(m);
    ASSERT_GT(x, 0) << c.Error();
    for (const char* code : {"K2", "K3", "K1"}) {
      v40ZQ_InitRecord(c.h, x, nullptr);
      c.Set(x, "CODE", code);
      ASSERT_EQ(v40ZQ_Write(c.h, x, nullptr), 0) << c.Error();
    }
    v40ZQ_Close(c.h, x);
  }
  std::string join = d + "|DJ;DESCR;DJ.DCODE = TBL.CODE";
  char text[512];
  std::snprintf(text, sizeof text, "%s", join.c_str());
  EXPECT_GT(v40ZQ_InternalF(c.h, 19, text, short(join.size()), short(sizeof text - 1)), 0) << c.Error();
  EXPECT_STREQ(text, "0");
  const H_File w = c.Open(m);
  ASSERT_GT(w, 0) << c.Error();
  std::vector<std::string> seen;
  for (short r = v40ZQ_First(c.h, w, nullptr, 0); r == 0 && seen.size() < 10; r = v40ZQ_Skip(c.h, w, nullptr, 1, 0))
    seen.push_back(c.Field(w, "CODE", 6) + "=" + c.Field(w, "DESCR", 12));
  EXPECT_EQ(seen, (std::vector<std::string>{"K2=about K2", "K3=", "K1=about K1"})) << server->Output();
  v40ZQ_Close(c.h, w);
  // The join went with that open: the next one has none.
  const H_File again = c.Open(m);
  ASSERT_GT(again, 0) << c.Error();
  EXPECT_EQ(v40ZQ_GetInternalFld(c.h, again, "DESCR"), nullptr);
  v40ZQ_Close(c.h, again);
}

// Internal function 28 describes a table by its flags, a session's
// temporary tables included.
TEST_F(SkorvValues, TableFlagsDescribeTemporaryTablesToo) {
  tConn c(server->port, Env("VMX"));
  ASSERT_EQ(c.rc, 0) << server->Output();
  const std::string t = Name("flg");
  ASSERT_EQ(c.Create(t, {{"CODE", 'C', 6, 0, 0}}), 0) << c.Error();
  ASSERT_EQ(c.Create("#TFLG", {{"CODE", 'C', 6, 0, 0}}), 0) << c.Error();
  auto flags = [&](const std::string& name) {
    char text[128];
    std::snprintf(text, sizeof text, "%s", name.c_str());
    v40ZQ_InternalF(c.h, 28, text, short(name.size()), short(sizeof text - 1));
    return std::string(text);
  };
  const std::string permanent = flags(t), temporary = flags("#TFLG");
  ASSERT_EQ(permanent.size(), 9u) << permanent;
  EXPECT_EQ(permanent[6], 'P');
  ASSERT_EQ(temporary.size(), 9u) << temporary;
  EXPECT_EQ(temporary[0], 'S');
  EXPECT_EQ(temporary[6], 'T');
  EXPECT_EQ(flags("#NONE"), "N");
}

// The check-up of a session's connection reports the session's own settings.
TEST_F(SkorvValues, CheckUpOfASessionShowsItsSettings) {
  tConn c(server->port, Env("VMX"));
  ASSERT_EQ(c.rc, 0) << server->Output();
  std::vector<char> report(30000, '\0');
  EXPECT_GT(v40ZQ_Checkup(c.h, report.data(), short(report.size() - 1)), 0);
  const std::string text(report.data());
  for (const char* line : {"Operation Time Limit ......: ", "Trace Temporary Tables ....: NO (DEFAULT)",
                           "MEMO Fields in Query ......: "})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

}  // namespace
