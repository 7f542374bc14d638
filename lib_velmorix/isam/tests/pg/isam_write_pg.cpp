// Cursor writes against the real PostgreSQL through the driver's own
// connection: appends, updates, deletes and recalls, real deletes around
// commit and rollback, zap and pack, record and table locks between two
// owners and in the database, index creation, the report, and many sessions
// appending and updating at once. Rows are checked with psql.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib_common/commbuffer.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/db/tests/sessionstub.h"
#include "lib_velmorix/drivers/postgres/pgisamfile.h"
#include "lib_velmorix/drivers/postgres/tests/pgdriver_fixture.h"
#include "lib_velmorix/lock/lockserver.h"

using velmorix::tString;

namespace {

// CODE C(6), NAME C(20), VAL N (float8), the deletion mark, the record number
// (a plain key, or numbered by a sequence) and the deletion number.
std::string TableDdl(const std::string& t, bool autoRecno, bool legacy = true) {
  std::string ddl = "CREATE TABLE " + t +
                    " (CODE char(6) NOT NULL DEFAULT ' ', NAME char(20) NOT NULL DEFAULT ' ', VAL "
                    "double precision NOT NULL DEFAULT 0, ";
  if (legacy) ddl += "D_E_L_E_T_ char(1) NOT NULL DEFAULT ' ', ";
  ddl += std::string("R_E_C_N_O_ ") + (autoRecno ? "bigserial" : "bigint NOT NULL") +
         (legacy ? ", R_E_C_D_E_L_ bigint NOT NULL DEFAULT 0" : "") + ", CONSTRAINT " + t +
         "_pk PRIMARY KEY (R_E_C_N_O_)); CREATE INDEX " + t + "1 ON " + t + " (CODE, R_E_C_N_O_)";
  return ddl;
}

// The fields of TableDdl's legacy table, for a definition of the caller's.
void AddTableDdlFields(tTableDefinition& def) {
  def.AddField("CODE", 'C', 6, 0, true, true);
  def.AddField("NAME", 'C', 20, 0, true, true);
  def.AddField("VAL", 'N', 15, 2, true, true);
  def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
  def.AddField("R_E_C_D_E_L_", 'R', 15, 0, false, true);
}

}  // namespace

class IsamWritePg : public PgDriverTest {
 protected:
  void SetUp() override {
    PgDriverTest::SetUp();
    if (IsSkipped()) return;
    c = Connect();
    ASSERT_TRUE(c);
    c->SetLockEngine(&engine);
  }
  void TearDown() override {
    files.clear();
    PgDriverTest::TearDown();
  }

  // A cursor of the table on conn for the lock owner.
  tISAMFile* Open(tPostgresConnection* conn, const std::string& table, mshandleT owner) {
    conn->SetLockEngine(&engine);
    tTableDefinition def(table.c_str(), conn->GetEnvironment().Str());
    EXPECT_TRUE(conn->DescribeTable(&def)) << conn->LastErrorText().Str();
    return Open(conn, def, owner);
  }
  // A cursor on a definition of the caller's (types a described table lacks).
  tISAMFile* Open(tPostgresConnection* conn, tTableDefinition& def, mshandleT owner) {
    conn->SetLockEngine(&engine);
    EXPECT_TRUE(conn->DescribeIndexes(&def)) << conn->LastErrorText().Str();
    auto buf = std::make_unique<tCommBuffer>();
    buf->SetCommLargeRecno(true);
    tISAMFile* f = conn->GetISAMFile(buf.get(), &def, owner);
    EXPECT_TRUE(f);
    if (!f) return nullptr;
    f->Init(buf.get(), 1);
    files.emplace_back(f);
    buffers.push_back(std::move(buf));
    return f;
  }

  // The input image starts from the current record, as a client's does.
  static void FromCurrent(tISAMFile* f) {
    std::memcpy(f->InputRecordBuffer(), f->OutputRecord(), size_t(f->TableDef()->RecLen()));
  }
  static void Clear(tISAMFile* f) {
    std::memset(f->InputRecordBuffer(), 0, size_t(f->TableDef()->RecLen()));
  }
  static void Put(tISAMFile* f, const char* field, const std::string& v) {
    tField* fl = f->TableDef()->FindField(field);
    ASSERT_TRUE(fl) << field;
    char* p = f->InputRecordBuffer() + fl->OffSet();
    std::memset(p, ' ', size_t(fl->Len()));
    std::memcpy(p, v.data(), std::min(v.size(), size_t(fl->Len())));
  }
  static void Put(tISAMFile* f, const char* field, double v) {
    tField* fl = f->TableDef()->FindField(field);
    ASSERT_TRUE(fl) << field;
    std::memcpy(f->InputRecordBuffer() + fl->OffSet(), &v, 8);
  }
  msrecno Append(tISAMFile* f, const std::string& code, const std::string& name, double val,
                 bool deleted = false) {
    Clear(f);
    Put(f, "CODE", code);
    Put(f, "NAME", name);
    Put(f, "VAL", val);
    Put(f, "D_E_L_E_T_", " ");  // as clients send a live record
    msint rc = 0;
    EXPECT_TRUE(f->WriteRecord(rc, deleted)) << rc << " " << c->LastErrorText().Str();
    return rc == 0 ? f->RecNo() : -1;
  }
  // Table t of TableDdl with the rows 1..rows, open for owner 7 on c (a) and
  // for owner 8 on a second connection (b).
  void TwoOwners(const std::string& t, int rows, tISAMFile*& a, tISAMFile*& b) {
    Sql(TableDdl(t, false) + "; INSERT INTO " + t + " (CODE, R_E_C_N_O_) SELECT 'C' || r, r FROM " +
        "generate_series(1, " + std::to_string(rows) + ") r");
    tPostgresConnection* c2 = Connect();
    ASSERT_TRUE(c2);
    a = Open(c, t, 7);
    b = Open(c2, t, 8);
    ASSERT_TRUE(a && b);
  }
  // Whether the engine keeps record r from another owner.
  bool Holds(tISAMFile* f, msrecno r) {
    tTableDefinition* d = f->TableDef();
    const mshandleT probe = f->Owner() + 1000;
    if (!engine.RLock(probe, d->Hash(), d->FullName(), r, 0)) return true;
    engine.RUnLock(probe, d->Hash(), d->FullName(), r, 0);
    return false;
  }

  tPostgresConnection* c = nullptr;
  tRecordLockServer engine;
  std::vector<std::unique_ptr<tCommBuffer>> buffers;
  std::vector<std::unique_ptr<tISAMFile>> files;
};

TEST_F(IsamWritePg, AppendWritesTheFilledFieldsBoundOrLiteralAndHoldsTheNewRecord) {
  struct Case {
    bool bind, autoRecno;
  } cases[] = {{true, false}, {false, false}, {true, true}, {false, true}};
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.bind ? "bound" : "literal") + (k.autoRecno ? " sequence" : ""));
    const std::string t = "tapp" + std::to_string(n++);
    Sql(TableDdl(t, k.autoRecno));
    c->bUseBindOp = k.bind;
    tISAMFile* f = Open(c, t, 7);
    ASSERT_TRUE(f);
    const msrecno r1 = Append(f, "A1", "O'Brien \\ x", 2.345);
    const msrecno r2 = Append(f, "B2", "second", 7, true);
    ASSERT_GT(r1, 0);
    ASSERT_GT(r2, r1);
    // The new record is current, its image the one written (rounded).
    EXPECT_EQ(f->RecNo(), r2);
    double v;
    std::memcpy(&v, f->OutputRecord() + f->TableDef()->FindField("VAL")->OffSet(), 8);
    EXPECT_DOUBLE_EQ(v, 7);
    EXPECT_EQ(Sql("SELECT code, rtrim(name), val, d_e_l_e_t_, r_e_c_d_e_l_ FROM " + t +
                  " WHERE r_e_c_n_o_ = " + std::to_string(r1)),
              "A1    \tO'Brien \\ x\t2.345\t \t0");
    EXPECT_EQ(Sql("SELECT r_e_c_d_e_l_ = r_e_c_n_o_ FROM " + t + " WHERE r_e_c_n_o_ = " +
                  std::to_string(r2)),
              "t");
    // Both count as locked by their session until it unlocks them; the
    // engine holds what it numbered and, for a sequence, the deleted one
    // that needed a deletion number.
    EXPECT_EQ(f->GetLockCount(), 2);
    EXPECT_EQ(Holds(f, r1), !k.autoRecno);
    EXPECT_TRUE(Holds(f, r2));
    EXPECT_EQ(f->UnLock(false, 0), 0);
    EXPECT_EQ(f->GetLockCount(), 0);
  }
}

// A deleted record that the database numbers otherwise than the engine did:
// the engine's number is given back and the database's held. When another
// owner holds that one, the append still succeeds and says the lock failed.
TEST_F(IsamWritePg, ADeletedAppendTheDatabaseNumbersOtherwiseHoldsTheDatabasesNumber) {
  const std::string t = "tmismatch";
  Sql(TableDdl(t, true));
  Sql("SELECT setval(pg_get_serial_sequence('" + t + "', 'r_e_c_n_o_'), 50)");
  tISAMFile* f = Open(c, t, 7);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->TableDef()->IsAutoRecno());
  tTableDefinition* d = f->TableDef();
  auto appendDeleted = [&](const char* code) {
    Clear(f);
    Put(f, "CODE", code);
    Put(f, "D_E_L_E_T_", "*");
    msint rc = 0;
    EXPECT_TRUE(f->WriteRecord(rc, true)) << rc << " " << c->LastErrorText().Str();
    return rc == 0 ? f->RecNo() : -1;
  };
  const msrecno first = appendDeleted("M1");
  EXPECT_EQ(first, 51);
  EXPECT_TRUE(Holds(f, 51));
  EXPECT_FALSE(Holds(f, 1)) << "the engine's own number is given back";
  EXPECT_EQ(f->GetLockCount(), 1);
  // The engine numbers on above the database's number.
  const msrecno next = engine.GetNextRecno(99, d->Hash(), d->FullName(), 1, 0);
  EXPECT_GT(next, 51);
  engine.RUnLock(99, d->Hash(), d->FullName(), next, 0);

  // The database's next number is held by another owner.
  ASSERT_TRUE(engine.RLock(99, d->Hash(), d->FullName(), 52, 0));
  Sql("SELECT setval(pg_get_serial_sequence('" + t + "', 'r_e_c_n_o_'), 51)");
  c->ClearError();
  const msrecno second = appendDeleted("M2");
  EXPECT_EQ(second, 52) << "the append still succeeds";
  const std::string error = c->LastErrorText().Str();
  EXPECT_NE(error.find("Insert Lock Failed in Table"), std::string::npos) << error;
  EXPECT_NE(error.find("Lock Mismatch"), std::string::npos) << error;
  EXPECT_EQ(f->GetLockCount(), 1) << "only the first append's record is the session's";
  EXPECT_EQ(Sql("SELECT string_agg(code || d_e_l_e_t_, ',' ORDER BY r_e_c_n_o_) FROM " + t),
            "M1*,M2*");
  EXPECT_EQ(Sql("SELECT count(DISTINCT r_e_c_d_e_l_) FROM " + t + " WHERE r_e_c_d_e_l_ > 0"), "2");
  engine.RUnLock(99, d->Hash(), d->FullName(), 52, 0);
  EXPECT_EQ(f->UnLock(false, 0), 0);
}

// The lock engine keeps an entry per table name for the life of the process;
// a session's temporary table, a name of its own each time, makes none, while
// an ordinary table beside it does.
TEST_F(IsamWritePg, AppendsToATemporaryTableLeaveNothingInTheLockEngine) {
  auto tables = [&] {
    tString report;
    engine.GetLockInfoStr(report);
    return std::string(report.Str());
  };
  for (const bool bind : {true, false}) {
    SCOPED_TRACE(bind ? "bound" : "literal");
    c->bUseBindOp = bind;
    tString name(bind ? "tmpbound" : "tmpliteral");
    ASSERT_TRUE(c->GetTempSGDBTableName(name));
    std::string ddl = TableDdl(name.Str(), true);
    ddl.replace(0, std::strlen("CREATE TABLE"), "CREATE TEMPORARY TABLE");
    ASSERT_TRUE(Run(c, ddl)) << c->LastErrorText().Str();
    tTableDefinition def(name.Str(), c->GetEnvironment().Str());
    AddTableDdlFields(def);
    def.SetTempTable(true);
    def.SetAutoRecno(true);
    tISAMFile* f = Open(c, def, 7);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->IsTempFile());
    EXPECT_GT(Append(f, "T1", "first", 1), 0);
    EXPECT_GT(Append(f, "T2", "second", 2), 0);
    EXPECT_EQ(One(c, "SELECT count(*) FROM " + std::string(name.Str())), "2");
    EXPECT_NE(tables().find("\n0 Table(s) on LockServer\n"), std::string::npos) << tables();
  }
  Sql(TableDdl("tordinary", true));
  tISAMFile* f = Open(c, "tordinary", 7);
  ASSERT_TRUE(f);
  EXPECT_GT(Append(f, "O1", "ordinary", 1), 0);
  EXPECT_NE(tables().find("\n1 Table(s) on LockServer\n"), std::string::npos) << tables();
}

// A bound append runs the last append's text again only where it was made of
// the same: other written fields, the deletion mark and a replaced definition
// each name their own columns.
TEST_F(IsamWritePg, EachAppendNamesTheColumnsItWrites) {
  const std::string t = "tappshape";
  Sql(TableDdl(t, false));
  c->bUseBindOp = true;
  tISAMFile* f = Open(c, t, 7);
  ASSERT_TRUE(f);
  auto write = [&](const char* code, const char* nameField, const char* name, double val) {
    Clear(f);
    Put(f, "CODE", code);
    if (*name) Put(f, nameField, name);  // left empty: not written, the column's default
    Put(f, "VAL", val);
    Put(f, "D_E_L_E_T_", " ");
    msint rc = 0;
    EXPECT_TRUE(f->WriteRecord(rc, false)) << code << ": " << rc << " " << c->LastErrorText().Str();
  };
  Append(f, "A1", "first", 1.5);
  write("B2", "NAME", "", 2.5);
  Append(f, "C3", "third", 3.5, true);
  write("D4", "NAME", "", 4.5);
  Append(f, "E5", "fifth", 5.5);
  EXPECT_EQ(Sql("SELECT string_agg(rtrim(code) || '/' || rtrim(name) || '/' || val || '/' || "
                "(r_e_c_d_e_l_ = r_e_c_n_o_), ' ' ORDER BY r_e_c_n_o_) FROM " + t),
            "A1/first/1.5/false B2//2.5/false C3/third/3.5/true D4//4.5/false E5/fifth/5.5/false");

  // The column renamed and the cursor given the new description.
  Sql("ALTER TABLE " + t + " RENAME COLUMN name TO title");
  auto* def = new tTableDefinition(t.c_str(), c->GetEnvironment().Str());
  ASSERT_TRUE(c->DescribeTable(def)) << c->LastErrorText().Str();
  ASSERT_TRUE(c->DescribeIndexes(def)) << c->LastErrorText().Str();
  f->ReplaceTableDef(def);
  write("F6", "TITLE", "sixth", 6.5);  // the fields the last append wrote
  write("G7", "TITLE", "", 7.5);
  EXPECT_EQ(Sql("SELECT string_agg(rtrim(code) || '/' || rtrim(title) || '/' || val, ' ' ORDER BY "
                "r_e_c_n_o_) FROM " + t + " WHERE code > 'E'"),
            "E5/fifth/5.5 F6/sixth/6.5 G7//7.5");
  EXPECT_EQ(f->UnLock(false, 0), 0);
}

// Appends of one shape run on the parameters of the first: each still
// writes its own values, longer or shorter than the last, and a logical
// written false (its parameter then reads a constant) true again, two
// appends as deleted in a row their deletion numbers. Updates
// do the same on the parameters of the update before.
TEST_F(IsamWritePg, AppendsAndUpdatesOnKeptParametersWriteTheirOwnValues) {
  const std::string t = "tappsame";
  Sql(TableDdl(t, false) + "; ALTER TABLE " + t + " ADD flag char(1) NOT NULL DEFAULT 'F'");
  c->bUseBindOp = true;
  tTableDefinition def(t.c_str(), c->GetEnvironment().Str());
  AddTableDdlFields(def);
  def.AddField("FLAG", 'L', 1, 0, true, true);
  tISAMFile* f = Open(c, def, 7);
  ASSERT_TRUE(f);
  const struct {
    const char* name;
    const char* flag;
    bool deleted;
  } rows[] = {{"a long name, twenty", "T", false}, {"b", " ", false}, {"ccc ccc", "T", false},
              {"d d", "T", true}, {"d2", "T", true}, {"the longest of all of them", "F", false},
              {"f", "T", false}};
  int i = 0;
  for (const auto& r : rows) {
    Clear(f);
    Put(f, "CODE", "K" + std::to_string(i));
    Put(f, "NAME", r.name);
    Put(f, "VAL", i + 0.25);
    Put(f, "FLAG", r.flag);
    Put(f, "D_E_L_E_T_", " ");
    msint rc = 0;
    EXPECT_TRUE(f->WriteRecord(rc, r.deleted)) << i << ": " << rc << " " << c->LastErrorText().Str();
    ++i;
  }
  EXPECT_EQ(Sql("SELECT string_agg(rtrim(code) || '/' || rtrim(name) || '/' || val || '/' || flag || "
                "'/' || (r_e_c_d_e_l_ = r_e_c_n_o_), ' ' ORDER BY r_e_c_n_o_) FROM " + t),
            "K0/a long name, twenty/0.25/T/false K1/b/1.25/F/false K2/ccc ccc/2.25/T/false "
            "K3/d d/3.25/T/true K4/d2/4.25/T/true K5/the longest of all o/5.25/F/false "
            "K6/f/6.25/T/false");

  // Updates of one record take the last update's parameters by type: each
  // writes its own fields and values, a logical set false true again.
  const msrecno r = f->RecNo();
  const struct {
    const char* name;  // null: left as it is
    double val;        // 0: left as it is
    const char* flag;
    const char* row;
  } updates[] = {{"a long name, twenty", 0, nullptr, "a long name, twenty/6.25/T"},
                 {nullptr, 7.5, " ", "a long name, twenty/7.5/F"},
                 {"b", 0, "T", "b/7.5/T"},
                 {"ccc ccc", 8.5, nullptr, "ccc ccc/8.5/T"},
                 {nullptr, 0, "F", "ccc ccc/8.5/F"},
                 {nullptr, 0, "T", "ccc ccc/8.5/T"}};
  for (const auto& u : updates) {
    SCOPED_TRACE(u.row);
    FromCurrent(f);
    if (u.name) Put(f, "NAME", u.name);
    if (u.val) Put(f, "VAL", u.val);
    if (u.flag) Put(f, "FLAG", u.flag);
    EXPECT_EQ(f->UpdateRecord(r), 0) << c->LastErrorText().Str();
    EXPECT_EQ(Sql("SELECT rtrim(name) || '/' || val || '/' || flag FROM " + t + " WHERE r_e_c_n_o_ = " +
                  std::to_string(r)),
              u.row);
  }
  EXPECT_EQ(f->UnLock(false, 0), 0);
}

// A date's parameter holds a converted copy and is made anew for each
// update: the one it replaces is freed, not kept among the spares, which
// otherwise grew by one per update for as long as the cursor lived.
TEST_F(IsamWritePg, UpdatesOfADateKeepNoParametersTheyCannotTakeAgain) {
  const std::string t = "tupdj";
  Sql(TableDdl(t, false) + "; ALTER TABLE " + t + " ADD dt date NOT NULL DEFAULT '2000-01-01'");
  c->bUseBindOp = true;
  tTableDefinition def(t.c_str(), c->GetEnvironment().Str());
  AddTableDdlFields(def);
  def.AddField("DT", 'J', 8, 0, true, true);
  tISAMFile* f = Open(c, def, 7);
  ASSERT_TRUE(f);
  Clear(f);
  Put(f, "CODE", "J1");
  Put(f, "NAME", "dated");
  Put(f, "DT", "20240101");
  Put(f, "D_E_L_E_T_", " ");
  msint rc = 0;
  ASSERT_TRUE(f->WriteRecord(rc, false)) << rc << " " << c->LastErrorText().Str();
  const msrecno r = f->RecNo();
  size_t spares = 0;
  for (int day = 1; day <= 20; ++day) {
    const std::string when = "202402" + std::string(day < 10 ? "0" : "") + std::to_string(day);
    FromCurrent(f);
    Put(f, "NAME", "day " + std::to_string(day));
    Put(f, "DT", when);
    ASSERT_EQ(f->UpdateRecord(r), 0) << c->LastErrorText().Str();
    ASSERT_EQ(Sql("SELECT rtrim(name) || '/' || to_char(dt, 'YYYYMMDD') FROM " + t + " WHERE r_e_c_n_o_ = " +
                  std::to_string(r)),
              "day " + std::to_string(day) + "/" + when);
    if (day == 2) spares = f->aSpareParams.size();
  }
  EXPECT_EQ(f->aSpareParams.size(), spares);
  EXPECT_EQ(f->UnLock(false, 0), 0);
}

TEST_F(IsamWritePg, AppendRetriesPastRowsTheCounterDoesNotKnow) {
  for (bool bind : {true, false}) {
    SCOPED_TRACE(bind ? "bound" : "literal");
    const std::string t = bind ? "tcolb" : "tcoll";
    Sql(TableDdl(t, false) + "; INSERT INTO " + t +
        " (CODE, R_E_C_N_O_) SELECT 'X', r FROM generate_series(1, 3) r");
    c->bUseBindOp = bind;
    tISAMFile* f = Open(c, t, 7);
    ASSERT_TRUE(f);
    // The engine counts 0 rows: the first number collides with the table.
    EXPECT_EQ(Append(f, "NEW", "n", 1), 4);
    EXPECT_EQ(Sql("SELECT count(*), max(r_e_c_n_o_) FROM " + t), "4\t4");
    EXPECT_EQ(Sql("SELECT r_e_c_n_o_ FROM " + t + " WHERE code = 'NEW'"), "4");
    // Numbers tried and refused are not left locked.
    EXPECT_FALSE(Holds(f, 1));
    EXPECT_FALSE(Holds(f, 3));
  }
}

// Record numbers past 32 bits, up to the fifteen digits a number field
// holds, reach the table digit for digit: bound (handed to the driver as
// integers) and written into the text; the update finds its row by them.
TEST_F(IsamWritePg, RecordNumbersPastThirtyTwoBitsAreWrittenExactly) {
  int n = 0;
  for (bool bind : {true, false}) {
    for (msrecno top : {msrecno(4294967295LL), msrecno(999999999999990LL)}) {
      SCOPED_TRACE(std::string(bind ? "bound " : "literal ") + std::to_string(top));
      const std::string t = "tbig" + std::to_string(n++);
      Sql(TableDdl(t, false));
      c->bUseBindOp = bind;
      tISAMFile* f = Open(c, t, 7);
      ASSERT_TRUE(f);
      engine.SetRecCount(f->TableDef()->Hash(), f->TableDef()->FullName(), top);
      const msrecno r1 = Append(f, "A1", "first", 1);
      const msrecno r2 = Append(f, "B2", "second", 2, true);  // its deletion number is its own
      EXPECT_EQ(r1, top + 1);
      EXPECT_EQ(r2, top + 2);
      const std::string a = std::to_string(top + 1), b = std::to_string(top + 2);
      EXPECT_EQ(Sql("SELECT string_agg(r_e_c_n_o_ || '/' || r_e_c_d_e_l_, ' ' ORDER BY r_e_c_n_o_) FROM " + t),
                a + "/0 " + b + "/" + b);
      ASSERT_TRUE(f->Go(double(r1), true));
      FromCurrent(f);
      Put(f, "NAME", "updated");
      EXPECT_EQ(f->UpdateRecord(r1), 0) << c->LastErrorText().Str();
      EXPECT_EQ(Sql("SELECT string_agg(rtrim(name), ' ' ORDER BY r_e_c_n_o_) FROM " + t), "updated second");
      EXPECT_EQ(f->UnLock(false, 0), 0);
    }
  }
}

TEST_F(IsamWritePg, AppendRefusalsWriteNothing) {
  Sql(TableDdl("tro", false) + ";" + TableDdl("tnl", false, false));
  tISAMFile* ro = Open(c, "tro", 7);
  ASSERT_TRUE(ro);
  ro->SetReadOnly(true);
  Clear(ro);
  Put(ro, "CODE", "Z");
  msint rc = 0;
  EXPECT_FALSE(ro->WriteRecord(rc, false));
  EXPECT_EQ(rc, -27);
  EXPECT_NE(c->LastErrorText().Pos("Invalid Insert on READONLY Table"), -1);
  // A deleted record where nothing can mark it deleted.
  tISAMFile* nl = Open(c, "tnl", 7);
  ASSERT_TRUE(nl);
  Clear(nl);
  Put(nl, "CODE", "Z");
  rc = 0;
  EXPECT_FALSE(nl->WriteRecord(rc, true));
  EXPECT_EQ(rc, -27);
  EXPECT_EQ(Sql("SELECT (SELECT count(*) FROM tro) + (SELECT count(*) FROM tnl)"), "0");
  // Refused by the database, not for its number: tried once, answered with
  // the database's code, and the next append takes the next number.
  Sql(TableDdl("tck", false) + "; ALTER TABLE tck ADD CHECK (VAL < 100)");
  tISAMFile* ck = Open(c, "tck", 7);
  ASSERT_TRUE(ck);
  Clear(ck);
  Put(ck, "CODE", "BAD");
  Put(ck, "VAL", 500.0);
  rc = 0;
  EXPECT_FALSE(ck->WriteRecord(rc, false));
  EXPECT_NE(rc, 0);
  EXPECT_EQ(Append(ck, "OK", "n", 1), 2);
  EXPECT_EQ(Sql("SELECT string_agg(rtrim(code) || '/' || r_e_c_n_o_, ' ') FROM tck"), "OK/2");
}

// A UUID column left blank is left to its default on an append and not
// written by an update; a defaulted UUID is never changed to another value.
TEST_F(IsamWritePg, BlankUuidsAreLeftToTheDatabase) {
  Sql(TableDdl("tuid", false) + "; ALTER TABLE tuid ADD ID uuid NOT NULL DEFAULT gen_random_uuid()");
  for (bool bind : {true, false}) {
    SCOPED_TRACE(bind ? "bound" : "literal");
    Sql("TRUNCATE tuid");
    c->bUseBindOp = bind;
    files.clear();
    tISAMFile* f = Open(c, "tuid", 7);
    ASSERT_TRUE(f);
    tField* id = f->TableDef()->FindField("ID");
    ASSERT_TRUE(id);
    ASSERT_TRUE(id->IsUUIDType());
    Clear(f);
    Put(f, "CODE", "BLANK");
    Put(f, "ID", " ");
    msint rc = 0;
    ASSERT_TRUE(f->WriteRecord(rc, false)) << rc << " " << c->LastErrorText().Str();
    const msrecno blank = f->RecNo();
    const std::string given = "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11";
    Clear(f);
    Put(f, "CODE", "GIVEN");
    Put(f, "ID", given);
    ASSERT_TRUE(f->WriteRecord(rc, false)) << rc << " " << c->LastErrorText().Str();
    const msrecno kept = f->RecNo();
    const std::string made = Sql("SELECT id FROM tuid WHERE r_e_c_n_o_ = " + std::to_string(blank));
    EXPECT_EQ(made.size(), 36u) << made;
    EXPECT_EQ(Sql("SELECT id FROM tuid WHERE r_e_c_n_o_ = " + std::to_string(kept)), given);
    // An update with the UUID blanked writes the rest and keeps the UUID.
    ASSERT_TRUE(f->Go(double(kept), true));
    FromCurrent(f);
    Put(f, "NAME", "renamed");
    Put(f, "ID", " ");
    EXPECT_EQ(f->UpdateRecord(kept), 0) << c->LastErrorText().Str();
    EXPECT_EQ(Sql("SELECT rtrim(name) || '/' || id FROM tuid WHERE r_e_c_n_o_ = " + std::to_string(kept)),
              "renamed/" + given);
    // Another value for a defaulted UUID is refused, and nothing is written.
    // The image keeps the UUID too (as a read gives it, upper-cased).
    EXPECT_EQ(std::string(f->OutputRecord() + id->OffSet(), given.size()),
              "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11");
    if (id->isCDefault()) {
      FromCurrent(f);
      Put(f, "NAME", "again");
      Put(f, "ID", made);
      EXPECT_EQ(f->UpdateRecord(kept), -29);
      EXPECT_NE(c->LastErrorText().Pos("Unsupported CHANGE VALUE OF BASE UUID COLUMN ID"), -1)
          << c->LastErrorText().Str();
      EXPECT_EQ(Sql("SELECT rtrim(name) FROM tuid WHERE r_e_c_n_o_ = " + std::to_string(kept)), "renamed");
    } else {
      ADD_FAILURE() << "the column's default is not described";
    }
    EXPECT_EQ(f->UnLock(false, 0), 0);
  }
}

TEST_F(IsamWritePg, UpdateNeedsTheLockAndWritesOnlyWhatChanged) {
  Sql(TableDdl("tupd", false) +
      "; INSERT INTO tupd (CODE, NAME, VAL, R_E_C_N_O_) SELECT 'C' || r, 'n' || r, r, r FROM "
      "generate_series(1, 5) r");
  const std::string pid = One(c, "SELECT pg_backend_pid()");
  for (bool bind : {true, false}) {
    SCOPED_TRACE(bind ? "bound" : "literal");
    c->bUseBindOp = bind;
    files.clear();
    tISAMFile* f = Open(c, "tupd", 7);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Go(3, true));
    FromCurrent(f);
    const std::string was = Sql("SELECT rtrim(name) FROM tupd WHERE r_e_c_n_o_ = 3");
    Put(f, "NAME", bind ? "bound" : "literal");
    EXPECT_EQ(f->UpdateRecord(3), -31);
    EXPECT_NE(c->LastErrorText().Pos("Update WITHOUT LOCK in Table"), -1) << c->LastErrorText().Str();
    EXPECT_EQ(Sql("SELECT rtrim(name) FROM tupd WHERE r_e_c_n_o_ = 3"), was);
    ASSERT_EQ(f->Lock(false, 3), 0);
    FromCurrent(f);
    Put(f, "NAME", bind ? "bound" : "literal");
    FlushLog(c, pid);
    const int before = Logged(pid, "UPDATE TUPD SET");
    EXPECT_EQ(f->UpdateRecord(3), 0);
    EXPECT_EQ(Sql("SELECT rtrim(name), val FROM tupd WHERE r_e_c_n_o_ = 3"),
              std::string(bind ? "bound" : "literal") + "\t3");
    // Unchanged image: no statement at all.
    FromCurrent(f);
    EXPECT_EQ(f->UpdateRecord(3), 0);
    FlushLog(c, pid);
    EXPECT_EQ(Logged(pid, "UPDATE TUPD SET") - before, 1);
    EXPECT_EQ(Logged(pid, "UPDATE TUPD SET NAME = "), bind ? 1 : 2);  // only the name
    // The deletion mark through an update keeps the deletion number in step.
    FromCurrent(f);
    Put(f, "D_E_L_E_T_", "*");
    EXPECT_EQ(f->UpdateRecord(3), 0);
    EXPECT_EQ(Sql("SELECT d_e_l_e_t_, r_e_c_d_e_l_ FROM tupd WHERE r_e_c_n_o_ = 3"), "*\t3");
    FromCurrent(f);
    Put(f, "D_E_L_E_T_", " ");
    EXPECT_EQ(f->UpdateRecord(3), 0);
    EXPECT_EQ(Sql("SELECT d_e_l_e_t_, r_e_c_d_e_l_ FROM tupd WHERE r_e_c_n_o_ = 3"), " \t0");
    // A table unlock gives back every record lock: the list follows.
    ASSERT_EQ(f->Lock(true, 0), 0);
    ASSERT_EQ(f->UnLock(true, 0), 0);
    EXPECT_EQ(f->GetLockCount(), 0);
    FromCurrent(f);
    Put(f, "NAME", "late");
    EXPECT_EQ(f->UpdateRecord(3), -31);
    EXPECT_EQ(f->DeleteR(3), -31);
  }
}

TEST_F(IsamWritePg, SparseUpdateWritesTheMarkedFieldsOnly) {
  Sql(TableDdl("tsp", false) + "; INSERT INTO tsp (CODE, NAME, VAL, R_E_C_N_O_) VALUES ('A', 'a', 5, 1)");
  tISAMFile* f = Open(c, "tsp", 7);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->Lock(false, 1), 0);
  Clear(f);
  Put(f, "NAME", "sparse");
  EXPECT_EQ(f->UpdateSRecord(1), 0);
  EXPECT_EQ(Sql("SELECT code, rtrim(name), val FROM tsp"), "A     \tsparse\t5");
  Clear(f);
  EXPECT_EQ(f->UpdateSRecord(1), 0);
}

TEST_F(IsamWritePg, DeleteAndRecallMarkTheRecordAndCheckItWasThere) {
  Sql(TableDdl("tdel", false) +
      "; INSERT INTO tdel (CODE, R_E_C_N_O_) SELECT 'C' || r, r FROM generate_series(1, 5) r");
  tISAMFile* f = Open(c, "tdel", 7);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->DeleteR(2), -31);
  ASSERT_EQ(f->Lock(false, 2), 0);
  EXPECT_EQ(f->DeleteR(0), 0);
  EXPECT_EQ(f->OutputRecord()[f->TableDef()->FindField("D_E_L_E_T_")->OffSet()], '*');
  EXPECT_EQ(Sql("SELECT d_e_l_e_t_, r_e_c_d_e_l_ FROM tdel WHERE r_e_c_n_o_ = 2"), "*\t2");
  EXPECT_EQ(f->RecallR(2), 0);
  EXPECT_EQ(Sql("SELECT d_e_l_e_t_, r_e_c_d_e_l_ FROM tdel WHERE r_e_c_n_o_ = 2"), " \t0");
  // A record other than the current one: the cursor goes there first.
  ASSERT_TRUE(f->Go(1, true));
  ASSERT_EQ(f->Lock(false, 3), 0);
  EXPECT_EQ(f->DeleteR(3), 0);
  EXPECT_EQ(f->RecNo(), 3);
  EXPECT_EQ(f->OutputRecord()[f->TableDef()->FindField("D_E_L_E_T_")->OffSet()], '*');
  EXPECT_EQ(Sql("SELECT string_agg(r_e_c_n_o_ || d_e_l_e_t_, ',' ORDER BY r_e_c_n_o_) FROM tdel"),
            "1,2,3*,4,5");
  ASSERT_TRUE(f->Go(1, true));
  EXPECT_EQ(f->RecallR(3), 0);
  EXPECT_EQ(f->RecNo(), 3);
  EXPECT_EQ(f->OutputRecord()[f->TableDef()->FindField("D_E_L_E_T_")->OffSet()], ' ');
  // A record that vanished behind the cursor's back under a table lock.
  ASSERT_EQ(f->Lock(true, 0), 0);
  ASSERT_TRUE(f->Go(4, true));
  Sql("DELETE FROM tdel WHERE r_e_c_n_o_ = 4");
  EXPECT_NE(f->DeleteR(4), 0);
  EXPECT_NE(f->RecallR(4), 0);
  EXPECT_EQ(Sql("SELECT count(*) FROM tdel"), "4");
}

TEST_F(IsamWritePg, RealDeletesRunAtCommitAndNeverAfterARollback) {
  Sql(TableDdl("treal", false) +
      "; INSERT INTO treal (CODE, R_E_C_N_O_) SELECT 'C' || r, r FROM generate_series(1, 9) r");
  c->bUseRealDelete = true;
  tISAMFile* f = Open(c, "treal", 7);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->Lock(true, 0), 0);
  // Outside a transaction the row goes at once.
  EXPECT_EQ(f->DeleteR(1), 0);
  EXPECT_EQ(Sql("SELECT count(*) FROM treal WHERE r_e_c_n_o_ = 1"), "0");
  // Inside: marked now, deleted at commit, a recalled one kept.
  ASSERT_EQ(c->StrCmtCtl(), 0);
  for (msrecno r : {7, 3, 5}) EXPECT_EQ(f->DeleteR(r), 0);
  EXPECT_EQ(f->RecallR(5), 0);
  EXPECT_EQ(f->RealDeleteList(), 0);
  ASSERT_EQ(c->Commit(), 0);
  EXPECT_EQ(Sql("SELECT string_agg(r_e_c_n_o_::text, ',' ORDER BY r_e_c_n_o_) FROM treal"), "2,4,5,6,8,9");
  // A rolled-back deletion is not carried out by a later commit.
  EXPECT_EQ(f->DeleteR(8), 0);
  ASSERT_EQ(c->Rollback(), 0);
  f->DiscardTranDeletes();
  EXPECT_EQ(f->DeleteR(9), 0);
  EXPECT_EQ(f->RealDeleteList(), 0);
  ASSERT_EQ(c->Commit(), 0);
  ASSERT_EQ(c->EndCmtCtl(), 0);
  EXPECT_EQ(Sql("SELECT string_agg(r_e_c_n_o_::text, ',' ORDER BY r_e_c_n_o_), count(*) FILTER "
                "(WHERE d_e_l_e_t_ = '*') FROM treal"),
            "2,4,5,6,8\t0");
}

TEST_F(IsamWritePg, ZapEmptiesAndPackRemovesTheMarkedRecords) {
  Sql(TableDdl("tzap", false) + ";" + TableDdl("tpack", false) +
      "; INSERT INTO tzap (CODE, R_E_C_N_O_) SELECT 'C', r FROM generate_series(1, 5) r"
      "; INSERT INTO tpack (CODE, D_E_L_E_T_, R_E_C_N_O_) SELECT 'C', CASE WHEN r % 2 = 0 THEN "
      "'*' ELSE ' ' END, r FROM generate_series(1, 6) r");
  tString report;
  ASSERT_TRUE(c->InitialCheckUp(report)) << report.Str();  // the control tables
  tISAMFile* z = Open(c, "tzap", 7);
  ASSERT_TRUE(z);
  ASSERT_TRUE(z->GoTop());
  EXPECT_TRUE(z->Zap());
  EXPECT_EQ(Sql("SELECT count(*) FROM tzap"), "0");
  EXPECT_FALSE(z->GoTop());
  EXPECT_EQ(z->GetLastRec(), 0);
  tISAMFile* p = Open(c, "tpack", 7);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->Pack());
  EXPECT_EQ(Sql("SELECT string_agg(r_e_c_n_o_::text, ',' ORDER BY r_e_c_n_o_) FROM tpack"), "1,3,5");
}

TEST_F(IsamWritePg, LocksOfTwoOwnersExcludeEachOther) {
  tISAMFile *a = nullptr, *b = nullptr;
  ASSERT_NO_FATAL_FAILURE(TwoOwners("tlk", 20, a, b));
  ASSERT_EQ(a->Lock(false, 11), 0);
  EXPECT_EQ(a->RecNo(), 11);
  EXPECT_EQ(a->Lock(false, 11), 0);  // again: one entry
  EXPECT_EQ(a->GetLockCount(), 1);
  EXPECT_EQ(b->Lock(false, 11), -31);
  tString holder;
  b->GetLockOwner(11, holder);
  EXPECT_GT(holder.Len(), 0);
  // All or none.
  tString who;
  EXPECT_EQ(b->MultLock("10,11,12", who), -31);
  EXPECT_EQ(b->GetLockCount(), 0);
  EXPECT_EQ(a->Lock(false, 10), 0);
  EXPECT_EQ(a->UnLock(false, 10), 0);
  EXPECT_EQ(b->Lock(true, 0), -31);
  // A record that does not exist: nothing held, the cursor where it was.
  EXPECT_EQ(b->Lock(false, 999), -25);
  EXPECT_EQ(b->GetLockCount(), 0);
  EXPECT_EQ(a->UnLock(false, 0), 0);
  EXPECT_EQ(b->MultLock("10,11,12", who), 0);
  EXPECT_EQ(b->GetLockCount(), 3);
  EXPECT_EQ(a->Lock(false, 12), -31);
  EXPECT_EQ(b->UnLock(false, 0), 0);
  ASSERT_EQ(b->Lock(true, 0), 0);
  EXPECT_EQ(b->UnLock(true, 0), 0);
  EXPECT_EQ(a->Lock(false, 1), 0);
  // The report lists what the cursor holds.
  ASSERT_EQ(a->Lock(false, 7), 0);
  tString info;
  a->GetFileInfoStr(info);
  EXPECT_NE(info.Pos("Current Locks (Thread) ...: 1,7\n"), -1) << info.Str();
  EXPECT_NE(info.Pos("Open Mode ................: [SHARED] \n"), -1);
  EXPECT_NE(info.Pos("[GENERIC FILE INFORMATION]"), -1);
  tString none;
  b->GetFileInfoStr(none);
  EXPECT_NE(none.Pos("Current Locks (Thread) ...: NONE\n"), -1);
}

// A record number below 1 names no row: number 0 is the table lock in the
// engine. Nothing is locked and nothing the cursor holds is given back.
TEST_F(IsamWritePg, ANumberThatNamesNoRowLocksNothingAndKeepsTheLocksHeld) {
  tISAMFile *a = nullptr, *b = nullptr;
  ASSERT_NO_FATAL_FAILURE(TwoOwners("tlk0", 9, a, b));
  struct Case {
    msrecno one;
    const char* list;
    msint16 rc;
  } cases[] = {{0, nullptr, -25}, {-3, nullptr, -25}, {0, "0", -19},
               {0, "5,abc", -19}, {0, "5, ,6", -19}, {0, "-2", -19}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.list ? std::string("list ") + k.list : "record " + std::to_string(k.one));
    ASSERT_EQ(a->Lock(false, 3), 0);
    ASSERT_EQ(a->Lock(false, 4), 0);
    tString who;
    EXPECT_EQ(k.list ? a->MultLock(k.list, who) : a->Lock(false, k.one), k.rc);
    EXPECT_EQ(who.Len() > 0, k.list != nullptr);
    EXPECT_EQ(a->RecNo(), 4);
    EXPECT_EQ(a->GetLockCount(), 2);
    EXPECT_TRUE(Holds(a, 3));
    EXPECT_TRUE(Holds(a, 4));
    EXPECT_FALSE(Holds(a, 5));
    // Given back one by one, nothing of a's keeps b's table lock out.
    EXPECT_EQ(a->UnLock(false, 3), 0);
    EXPECT_EQ(a->UnLock(false, 4), 0);
    EXPECT_EQ(b->Lock(true, 0), 0);
    EXPECT_EQ(b->UnLock(true, 0), 0);
  }
  // A row held before whose lock is asked again and that can no longer be
  // read: the refusal keeps the lock held before.
  ASSERT_EQ(a->Lock(false, 3), 0);
  ASSERT_EQ(a->Lock(false, 4), 0);
  Sql("DELETE FROM tlk0 WHERE R_E_C_N_O_ = 3");
  EXPECT_EQ(a->Lock(false, 3), -25);
  EXPECT_EQ(a->GetLockCount(), 2);
  EXPECT_TRUE(Holds(a, 3));
  EXPECT_EQ(b->Lock(false, 3), -31);
  EXPECT_EQ(a->UnLock(false, 0), 0);
  // A row written past the count the engine knows: its lock raises the
  // count, so the next number handed out for an append lies beyond it.
  Sql("INSERT INTO tlk0 (CODE, R_E_C_N_O_) VALUES ('X', 30)");
  ASSERT_EQ(a->Lock(false, 30), 0);
  EXPECT_EQ(engine.RecCount(a->TableDef()->Hash(), a->TableDef()->FullName()), 30);
}

// The session's count of held record locks follows the cursor's list: once
// per record, never for the table lock, and all of them at an unlock of all,
// with or without the held-time check.
TEST_F(IsamWritePg, TheSessionCountsEachHeldRecordOnce) {
  Sql(TableDdl("tlkn", false) +
      "; INSERT INTO tlkn (CODE, R_E_C_N_O_) SELECT 'C' || r, r FROM generate_series(1, 9) r");
  struct Counter : tSessionStub {
    int held = 0;
    void CountRecordLocks(int added, int removed) override { held += added - removed; }
  } session;
  tISAMFile* f = Open(c, "tlkn", 7);
  ASSERT_TRUE(f);
  f->SetDBServer(&session);
  enum Op { kLock, kMult, kUnlock, kTable, kUntable };
  // at: the record the cursor is on afterwards (a lock of a missing record
  // leaves it where it was).
  struct Step {
    Op op;
    msrecno r;
    int held;
    msrecno at;
  } steps[] = {{kLock, 3, 1, 3},    {kLock, 3, 1, 3},  {kLock, 99, 1, 3},  {kMult, 0, 3, 3},
               {kUnlock, 4, 2, 3},  {kTable, 0, 2, 3}, {kUnlock, 0, 0, 3}, {kTable, 0, 0, 3},
               {kUnlock, 0, 0, 3},  {kTable, 0, 0, 3}, {kUntable, 0, 0, 3}, {kLock, 6, 1, 6},
               {kTable, 0, 1, 6},   {kUntable, 0, 0, 6}};
  for (double timer : {0.0, 3600.0}) {
    c->dblMaxLockTimer = timer;
    int n = 0;
    for (const Step& s : steps) {
      SCOPED_TRACE("timer " + std::to_string(timer) + " step " + std::to_string(n++));
      tString who;
      switch (s.op) {
        case kLock: f->Lock(false, s.r); break;
        case kMult: EXPECT_EQ(f->MultLock("4,5,3", who), 0); break;
        case kUnlock: EXPECT_EQ(f->UnLock(false, s.r), 0); break;
        case kTable: EXPECT_EQ(f->Lock(true, 0), 0); break;
        case kUntable: EXPECT_EQ(f->UnLock(true, 0), 0); break;
      }
      EXPECT_EQ(session.held, s.held);
      EXPECT_EQ(f->RecNo(), s.at);
    }
  }
  f->SetDBServer(nullptr);
}

TEST_F(IsamWritePg, ARowHeldInTheDatabaseRefusesTheLockAndSaysWhy) {
  Sql(TableDdl("tdbl", false) +
      "; INSERT INTO tdbl (CODE, R_E_C_N_O_) SELECT 'C' || r, r FROM generate_series(1, 9) r");
  c->bUseLockInDB = true;
  ASSERT_TRUE(Run(c, "SET lock_timeout = '300ms'"));
  tISAMFile* f = Open(c, "tdbl", 7);
  ASSERT_TRUE(f);
  std::atomic<bool> done{false};
  std::thread holder([&] {
    fx->Query("SET search_path TO " + schema +
              "; BEGIN; SELECT 1 FROM tdbl WHERE r_e_c_n_o_ IN (5, 6) FOR UPDATE; SELECT "
              "pg_sleep(4); COMMIT");
    done = true;
  });
  bool held = false;
  for (int i = 0; i < 200 && !held; ++i) {
    held = Sql("SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(4)%' AND "
               "state = 'active' AND pid <> pg_backend_pid()") == "1";
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(held);
  // Taken before the transaction: the engine's lock alone.
  ASSERT_EQ(f->Lock(false, 6), 0);
  ASSERT_EQ(c->StrCmtCtl(), 0);
  EXPECT_EQ(f->Lock(false, 4), 0);
  EXPECT_EQ(f->Lock(false, 5), -31);
  tString why;
  f->GetLockOwner(5, why);
  EXPECT_EQ(std::string(why.Str()), "#LOCKFAILED|LOCK OWNER INFO NOT AVAILABLE");
  // Handed out once; then the engine answers, which holds nothing on 5.
  f->GetLockOwner(5, why);
  EXPECT_EQ(std::string(why.Str()), "");
  EXPECT_FALSE(Holds(f, 5));
  // Refused in the database again, a record the cursor held before stays its own.
  EXPECT_EQ(f->Lock(false, 6), -31);
  EXPECT_TRUE(Holds(f, 6));
  EXPECT_EQ(f->GetLockCount(), 2);
  c->Rollback();
  c->EndCmtCtl();
  holder.join();
  EXPECT_TRUE(done);
}

TEST_F(IsamWritePg, ACreatedIndexIsDescribedAndSeekable) {
  Sql(TableDdl("tidx", false) +
      "; INSERT INTO tidx (CODE, NAME, R_E_C_N_O_) SELECT 'C' || r, 'n' || (100 - r), r FROM "
      "generate_series(1, 50) r");
  tISAMFile* f = Open(c, "tidx", 7);
  ASSERT_TRUE(f);
  const msint before = f->TableDef()->IndexCount();
  EXPECT_FALSE(f->CreateIndex("bad;name", "NAME", nullptr));
  // A name that would carry a statement of its own runs nothing.
  EXPECT_FALSE(f->CreateIndex("tidx3 ON tidx (code); CREATE TABLE tinj (a int); CREATE INDEX tidx4",
                              "NAME", nullptr));
  EXPECT_EQ(Sql("SELECT count(*) FROM pg_tables WHERE tablename IN ('tinj')"), "0");
  EXPECT_FALSE(f->CreateIndex("TIDX9", "NOSUCH", nullptr));
  EXPECT_NE(c->LastErrorText().Pos("Field [NOSUCH] not found for table [TIDX]."), -1);
  ASSERT_TRUE(f->CreateIndex("TIDX2", "UPPER(name)+VAL", nullptr)) << c->LastErrorText().Str();
  EXPECT_EQ(Sql("SELECT indexdef LIKE '%(name, val, r_e_c_n_o_, d_e_l_e_t_)%' FROM pg_indexes "
                "WHERE schemaname = current_schema() AND indexname = 'tidx2'"),
            "t");
  ASSERT_EQ(f->TableDef()->IndexCount(), before + 1);
  tCommBuffer cb;
  f->SendIndexInfo(&cb);
  cb.Rewind();
  tString names, keys;
  cb.ReadString(names);
  cb.ReadString(keys);
  EXPECT_NE(names.Pos("TIDX2"), -1) << names.Str();
  EXPECT_NE(keys.Pos("002,003"), -1) << keys.Str();
  EXPECT_EQ(f->SetKey(msint16(before + 2)), -14);
  ASSERT_EQ(f->SetKey(msint16(before + 1)), 0);
  Clear(f);
  Put(f, "NAME", "n60");
  EXPECT_EQ(f->Seek(1, 20, false), 0);
  EXPECT_EQ(f->RecNo(), 40);
}

TEST_F(IsamWritePg, EightSessionsAppendAndUpdateWithoutLosingAnything) {
  Sql(TableDdl("tstress", false));
  constexpr int kThreads = 8, kEach = 25;
  std::vector<tISAMFile*> cursors;
  for (int t = 0; t < kThreads; ++t) {
    tPostgresConnection* ct = Connect();
    ASSERT_TRUE(ct);
    ct->bUseBindOp = t % 2 == 0;
    cursors.push_back(Open(ct, "tstress", mshandleT(100 + t)));
    ASSERT_TRUE(cursors.back());
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      tISAMFile* f = cursors[t];
      for (int i = 0; i < kEach; ++i) {
        Clear(f);
        Put(f, "CODE", "T" + std::to_string(t));
        Put(f, "NAME", "t" + std::to_string(t) + "-" + std::to_string(i));
        Put(f, "VAL", double(i));
        msint rc = 0;
        if (!f->WriteRecord(rc, false)) {
          ++failures;
          continue;
        }
        const msrecno r = f->RecNo();
        FromCurrent(f);
        Put(f, "NAME", "t" + std::to_string(t) + "-" + std::to_string(i) + "-u");
        if (f->UpdateRecord(r) != 0) ++failures;
        if (f->UnLock(false, r) != 0) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(Sql("SELECT count(*), count(DISTINCT r_e_c_n_o_), count(DISTINCT name), "
                "count(*) FILTER (WHERE rtrim(name) LIKE '%-u') FROM tstress"),
            "200\t200\t200\t200");
  EXPECT_EQ(Sql("SELECT count(*) FROM tstress WHERE rtrim(name) <> 't' || substr(rtrim(code), 2) "
                "|| '-' || val::int || '-u'"),
            "0");
}

TEST_F(IsamWritePg, VirtualIndexesAreRecordedUpToTheirLimit) {
  Sql(TableDdl("tvix", false));
  tString report;
  ASSERT_TRUE(c->InitialCheckUp(report)) << report.Str();
  tISAMFile* f = Open(c, "tvix", 7);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->CreateVIndex("vx1", "NAME+CODE")) << c->LastErrorText().Str();
  EXPECT_EQ(Sql("SELECT rtrim(idx_table), rtrim(idx_name), rtrim(idx_key) FROM zix_virtualidx"),
            "TVIX\tVX1\tNAME,CODE,R_E_C_N_O_");
  tIndexDefinition* added = f->TableDef()->GetIndexDef(f->TableDef()->IndexCount() - 1);
  EXPECT_TRUE(added->isVirtual());
  EXPECT_EQ(added->Count(), 3);
  EXPECT_FALSE(f->CreateVIndex("vx2", "NOSUCH"));
  // 63 recorded: one more is taken, the 65th refused with the count.
  Sql("INSERT INTO zix_virtualidx (idx_env, idx_table, idx_name, idx_key) SELECT idx_env, "
      "idx_table, 'F' || r, 'CODE,R_E_C_N_O_' FROM zix_virtualidx, generate_series(2, 63) r");
  EXPECT_TRUE(f->CreateVIndex("vx64", "CODE")) << c->LastErrorText().Str();
  EXPECT_FALSE(f->CreateVIndex("vx65", "CODE"));
  EXPECT_NE(c->LastErrorText().Pos("TOO MANY VIRTUAL INDEXES ( CURRENT 64 | LIMIT 64 )."), -1)
      << c->LastErrorText().Str();
  EXPECT_EQ(Sql("SELECT count(*) FROM zix_virtualidx"), "64");
}
