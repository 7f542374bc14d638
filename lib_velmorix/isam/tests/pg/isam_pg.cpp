// The PostgreSQL record cursor against the real database: the selects it
// sends (read back from the server's statement log), whole-table walks in
// both directions, seeks, deleted records, filters and memos.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lib_common/commbuffer.h"
#include "lib_velmorix/db/tests/pg/pg_connection.h"
#include "lib_velmorix/drivers/postgres/pgisamfile.h"
#include "lib_velmorix/drivers/postgres/pgstatement.h"
#include "lib_velmorix/lock/lockserver.h"

using velmorix::tString;

namespace {

std::vector<std::string> Split(const std::string& s, char sep = ',') {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, sep))
    if (!item.empty()) out.push_back(item);
  return out;
}

std::string Join(const std::vector<msrecno>& v) {
  std::string s;
  for (auto r : v) s += (s.empty() ? "" : ",") + std::to_string(r);
  return s;
}

}  // namespace

// The tests' PostgreSQL connection with the driver's own statement class.
// afterCursor, when set, runs once after a statement's result is closed by
// CloseCursor (the end of a seek's select, before its record is read): what
// another session does in between.
class tPgCursorConnection : public tPgTestConnection {
 public:
  using tPgTestConnection::tPgTestConnection;
  tStatement* GetNewStatement() override;
  std::function<void()> afterCursor;
};

class tPgCursorStmt : public tPostgresStmt {
 public:
  explicit tPgCursorStmt(tPgCursorConnection* c) : tPostgresStmt(c), conn(c) {}
  void CloseCursor() override {
    tPostgresStmt::CloseCursor();
    if (auto step = std::exchange(conn->afterCursor, nullptr)) step();
  }
  tPgCursorConnection* conn;
};

tStatement* tPgCursorConnection::GetNewStatement() { return new tPgCursorStmt(this); }

class IsamPg : public PgDbTest {
 protected:
  void SetUp() override {
    PgDbTest::SetUp();
    if (!conn) return;
    conn.reset();
    auto c = std::make_unique<tPgCursorConnection>("POSTGRES", fx->dsn.c_str(), fx->user.c_str(),
                                                   fx->password.c_str());
    c->SetUp();
    ASSERT_TRUE(c->Connect()) << c->sDbErrorMessage.Str();
    Run(c.get(), "SET search_path TO " + schema);
    Run(c.get(), "SET log_statement = 'all'");
    conn = std::move(c);
  }
  void TearDown() override {
    file.reset();
    PgDbTest::TearDown();
  }

  // A table of n rows: CODE C(6), NAME C(130), VAL N(10,2), the deletion
  // mark and the record numbers 1..n; index <table>1 on (CODE, R_E_C_N_O_).
  void Create(const std::string& table, int n, const std::string& code = "lpad((r*10)::text, 6, '0')",
              const std::string& extra = "") {
    Sql("CREATE TABLE " + table +
        " (CODE char(6) NOT NULL DEFAULT ' ', NAME char(130) NOT NULL DEFAULT ' ', VAL "
        "numeric(10,2) NOT NULL DEFAULT 0, D_E_L_E_T_ char(1) NOT NULL DEFAULT ' ', R_E_C_N_O_ "
        "bigint NOT NULL PRIMARY KEY, R_E_C_D_E_L_ bigint NOT NULL DEFAULT 0" + extra +
        "); CREATE INDEX " + table + "1 ON " + table + " (CODE, R_E_C_N_O_);" +
        (n > 0 ? "INSERT INTO " + table +
                     " (CODE, NAME, VAL, R_E_C_N_O_) SELECT " + code +
                     ", 'name ' || r, r % 97 + 0.25, r FROM generate_series(1," + std::to_string(n) +
                     ") r"
               : std::string()));
    Open(table, n);
  }

  void Open(const std::string& table, msrecno count) {
    file.reset();
    auto* def = new tTableDefinition(table.c_str(), conn->GetEnvironment().Str());
    ASSERT_TRUE(conn->DescribeTable(def));
    ASSERT_TRUE(conn->DescribeIndexes(def));
    conn->SetLockEngine(&engine);
    engine.SetRecCount(def->Hash(), def->FullName(), count);
    buffer.SetCommLargeRecno(true);
    file = std::make_unique<tPostgresISAMFile>(conn.get(), def, &buffer, 7);
    buffer.Reset();
    file->Init(&buffer, 1);
  }

  // A memo read of record r (0: the current one): whole (bytes < 0), its
  // length (0) or that many bytes. The reply's first number; the bytes stay
  // in out.
  msint ReadMemo(msint16 id, msrecno r, msint bytes, tCommBuffer& out) {
    out.Reset();
    if (bytes < 0)
      file->BlobRead2(&out, id, r);
    else
      file->BlobRead(&out, id, r, msuint(bytes));
    out.Rewind();
    msint n = 0;
    out.ReadInt(n);
    return n;
  }

  // The cursor's order by the index of that name (0 when absent).
  void UseIndex(const std::string& name) {
    tTableDefinition* def = file->TableDef();
    for (int i = 0; i < def->IndexCount(); ++i)
      if (tPgTestConnection::Lower(def->GetIndexDef(i)->IndexName()) == name) {
        file->ChangeIndex(i + 1);
        return;
      }
    FAIL() << "no index " << name;
  }

  std::string Field(const char* name) {
    tField* f = file->TableDef()->FindField(name);
    std::string v(file->OutputRecord() + f->OffSet(), size_t(f->Len()));
    v.erase(v.find_last_not_of(std::string(" \0", 2)) + 1);
    return v;
  }

  void Key(const char* name, const std::string& value) {
    tField* f = file->TableDef()->FindField(name);
    char* rec = file->InputRecordBuffer();
    std::memset(rec + f->OffSet(), 0, size_t(f->Len()));
    std::memcpy(rec + f->OffSet(), value.data(), std::min(value.size(), size_t(f->Len())));
  }

  std::vector<msrecno> Walk(bool forward) {
    std::vector<msrecno> seen;
    if (!(forward ? file->GoTop() : file->GoBottom())) return seen;
    do seen.push_back(file->RecNo());
    while (file->Skip(forward ? 1 : -1) && seen.size() < 100000);
    return seen;
  }

  // The record of that number read from the database.
  bool ReadRecord(msrecno r) {
    file->Cache()->Clear(false);
    file->Cache()->SetRecno(r);
    return file->GetCurrentRecord(true, false);
  }

  tPgCursorConnection* Cursors() { return static_cast<tPgCursorConnection*>(conn.get()); }

  tRecordLockServer engine;
  tCommBuffer buffer;
  std::unique_ptr<tISAMFile> file;
};

TEST_F(IsamPg, TopThenSkipsSendExactlyTheWindowSelectsAndOneRowReadEach) {
  Create("tnav", 100);
  int pid = BackendPid(conn.get());
  ASSERT_TRUE(file->GoTop());
  EXPECT_EQ(file->RecNo(), 1);
  EXPECT_EQ(Field("CODE"), "000010");
  EXPECT_FALSE(file->Cache()->Eof());
  ASSERT_TRUE(file->Skip(39));
  EXPECT_EQ(file->RecNo(), 40);
  EXPECT_EQ(Field("NAME"), "name 40");
  ASSERT_TRUE(file->Skip(1));
  EXPECT_EQ(file->RecNo(), 41);
  EXPECT_EQ(Field("CODE"), "000410");
  FlushLog(conn.get(), pid);
  EXPECT_EQ(Logged(pid, "SELECT R_E_C_N_O_ FROM TNAV WHERE R_E_C_N_O_  > 0 ORDER BY R_E_C_N_O_ "
                        "LIMIT 40"),
            1);
  EXPECT_EQ(Logged(pid, "SELECT R_E_C_N_O_ FROM TNAV WHERE R_E_C_N_O_  > 40 ORDER BY R_E_C_N_O_ "
                        "LIMIT 40"),
            1);
  EXPECT_EQ(Logged(pid, "SELECT R_E_C_N_O_ FROM"), 2);
  // Records 1, 40 and 41 only: the intermediate steps read no rows.
  EXPECT_EQ(Logged(pid, "SELECT CODE,NAME,VAL,TBL.D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_ FROM TNAV TBL "
                        "WHERE TBL.R_E_C_N_O_ = $1"),
            3);

  // The window still holds the first record: a second GoTop asks nothing
  // while the count is unchanged, and runs the select again once it changed.
  ASSERT_TRUE(file->GoTop());
  FlushLog(conn.get(), pid);
  EXPECT_EQ(Logged(pid, "R_E_C_N_O_  > 0 ORDER BY"), 1);
  tTableDefinition* def = file->TableDef();
  engine.SetRecCount(def->Hash(), def->FullName(), 101);
  ASSERT_TRUE(file->GoTop());
  FlushLog(conn.get(), pid);
  EXPECT_EQ(Logged(pid, "R_E_C_N_O_  > 0 ORDER BY"), 2);
}

TEST_F(IsamPg, EndsAreReportedAndTheCurrentRecordKept) {
  Create("tends", 100);
  ASSERT_TRUE(file->GoTop());
  EXPECT_FALSE(file->Skip(-1));
  EXPECT_TRUE(file->bof);
  EXPECT_EQ(file->RecNo(), 1);
  ASSERT_TRUE(file->GoBottom());
  EXPECT_EQ(file->RecNo(), 100);
  EXPECT_FALSE(file->Skip(1));
  EXPECT_TRUE(file->eof);
  EXPECT_EQ(file->RecNo(), 100);
  // Skip(-1) at end of file is the bottom.
  ASSERT_TRUE(file->Skip(-1));
  EXPECT_EQ(file->RecNo(), 100);
  // A multi-record skip past the end returns to the last good record.
  ASSERT_TRUE(file->Go(95, false));
  EXPECT_FALSE(file->Skip(10));
  EXPECT_TRUE(file->eof);
  EXPECT_EQ(file->RecNo(), 95);
  EXPECT_FALSE(file->Go(1000, false));
  EXPECT_TRUE(file->eof);
  EXPECT_FALSE(file->bof);
}

TEST_F(IsamPg, AnEmptyTableIsAtBothEnds) {
  Create("tempty", 0);
  EXPECT_FALSE(file->GoTop());
  EXPECT_TRUE(file->bof && file->eof);
  EXPECT_FALSE(file->GoBottom());
  EXPECT_TRUE(file->bof && file->eof);
  EXPECT_FALSE(file->Skip(1));
  UseIndex("tempty1");
  Key("CODE", "000010");
  EXPECT_EQ(file->Seek(1, 0, true), -25);
  EXPECT_TRUE(file->eof);
}

TEST_F(IsamPg, AWalkVisitsEveryRecordOnceInIndexOrderBothWays) {
  // Ten records share each code, so the index order differs from the numbers.
  Create("tbig", 10000, "lpad(((r*7919) % 1000)::text, 6, '0')");
  UseIndex("tbig1");
  std::vector<std::string> expected =
      Split(Sql("SELECT string_agg(r_e_c_n_o_::text, ',' ORDER BY code, r_e_c_n_o_) FROM tbig"));
  ASSERT_EQ(expected.size(), 10000u);
  std::vector<msrecno> fwd = Walk(true);
  ASSERT_EQ(fwd.size(), 10000u);
  for (size_t i = 0; i < fwd.size(); ++i) ASSERT_EQ(std::to_string(fwd[i]), expected[i]) << i;
  EXPECT_TRUE(file->eof);
  std::vector<msrecno> back = Walk(false);
  ASSERT_EQ(back.size(), 10000u);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, fwd);
  EXPECT_TRUE(file->bof);
  // Three key fields: a continuation steps down from the finest level.
  Sql("CREATE INDEX tbig2 ON tbig (CODE, VAL, R_E_C_N_O_)");
  Open("tbig", 10000);
  UseIndex("tbig2");
  std::vector<std::string> byThree = Split(
      Sql("SELECT string_agg(r_e_c_n_o_::text, ',' ORDER BY code, val, r_e_c_n_o_) FROM tbig"));
  fwd = Walk(true);
  ASSERT_EQ(fwd.size(), 10000u);
  for (size_t i = 0; i < fwd.size(); ++i) ASSERT_EQ(std::to_string(fwd[i]), byThree[i]) << i;
  back = Walk(false);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, fwd);
  // Record-number order.
  file->ChangeIndex(0);
  std::vector<msrecno> byNumber = Walk(true);
  ASSERT_EQ(byNumber.size(), 10000u);
  EXPECT_TRUE(std::is_sorted(byNumber.begin(), byNumber.end()));
}

TEST_F(IsamPg, SeekFindsExactSoftAndPartialKeysBoundOrAsLiterals) {
  Create("tseek", 30);  // codes 000010 .. 000300
  UseIndex("tseek1");
  struct Case {
    const char* key;
    msint16 key_len;
    bool soft;
    msint16 rc;
    msrecno recno;
    bool found;
  } cases[] = {
      {"000050", 6, false, 0, 5, true},    {"000055", 6, true, -28, 6, false},
      {"000055", 6, false, -25, 0, false}, {"000999", 6, true, -25, 0, false},
      {"0002", 4, false, 0, 20, true},     {"000300", 6, false, 0, 30, true},
      {"", 6, true, 0, 1, false},
  };
  for (bool bind : {true, false}) {
    conn->bSeekBindOp = bind;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(bind ? "bound " : "literal ") + c.key);
      Key("CODE", c.key);
      EXPECT_EQ(file->Seek(1, c.key_len, c.soft), c.rc);
      EXPECT_EQ(file->found, c.found);
      if (c.rc == -25) {
        EXPECT_TRUE(file->eof);
        continue;
      }
      EXPECT_FALSE(file->eof);
      EXPECT_EQ(file->RecNo(), c.recno);
      // The window holds the following records.
      if (c.recno < 30) {
        ASSERT_TRUE(file->Skip(1));
        EXPECT_EQ(file->RecNo(), c.recno + 1);
      }
    }
  }
}

// Bound seeks of one shape run one prepared statement: the server parses
// the text once and executes it again with each key (its duration log shows
// every parse), and each seek still finds its own record.
TEST_F(IsamPg, RepeatedBoundSeeksReuseOnePreparedStatement) {
  Create("tprep", 30);
  UseIndex("tprep1");
  conn->bSeekBindOp = true;
  Run(conn.get(), "SET log_min_duration_statement = 0");
  int pid = BackendPid(conn.get());
  for (const auto& [key, recno] : std::vector<std::pair<std::string, msrecno>>{
           {"000050", 5}, {"000120", 12}, {"000300", 30}, {"000010", 1}}) {
    Key("CODE", key);
    ASSERT_EQ(file->Seek(1, 6, false), 0) << key;
    EXPECT_EQ(file->RecNo(), recno);
    EXPECT_EQ(Field("CODE"), key);
  }
  FlushLog(conn.get(), pid);
  std::ifstream in(fx->Value("VELMORIX_PG_DIR") + "/server.log");
  std::string tag = "[" + std::to_string(pid) + "]", line;
  int parses = 0, executions = 0;
  while (std::getline(in, line)) {
    if (line.find(tag) == std::string::npos || line.find("FROM TPREP WHERE") == std::string::npos ||
        line.find("= ($1)") == std::string::npos)
      continue;
    if (line.find(" parse ") != std::string::npos) ++parses;
    if (line.find("execute ") != std::string::npos) ++executions;
  }
  EXPECT_EQ(executions, 4);
  EXPECT_EQ(parses, 1);
}

// A record read fills each field from its own column, the columns found once:
// a map of other fields with as many columns, and a replaced definition,
// each read into the right place.
TEST_F(IsamPg, RecordReadsFillTheFieldsOfTheirColumns) {
  Create("tcols", 3);
  auto readRecord = [&](const char* map, msrecno r) {
    tString m(map);
    file->SrvMap(m);
    file->Cache()->Clear(false);
    file->Cache()->SetRecno(r);
    return file->GetCurrentRecord(true, false);
  };
  ASSERT_TRUE(readRecord("NAME", 2));
  EXPECT_EQ(Field("NAME"), "name 2");
  ASSERT_TRUE(readRecord("VAL", 2));  // the same count of columns, VAL where NAME was
  EXPECT_EQ(Field("NAME"), "");
  double v = 0;
  std::memcpy(&v, file->OutputRecord() + file->TableDef()->FindField("VAL")->OffSet(), 8);
  EXPECT_DOUBLE_EQ(v, 2.25);
  ASSERT_TRUE(readRecord("", 3));
  EXPECT_EQ(Field("NAME"), "name 3");

  // Another definition of the table, its fields in other places.
  Sql("ALTER TABLE tcols DROP COLUMN name; ALTER TABLE tcols ADD COLUMN NAME char(20) NOT NULL "
      "DEFAULT 'late'");
  auto* def = new tTableDefinition("tcols", conn->GetEnvironment().Str());
  ASSERT_TRUE(conn->DescribeTable(def));
  ASSERT_TRUE(conn->DescribeIndexes(def));
  file->ReplaceTableDef(def);
  file->sIsamCurrentRecordQuery = "";  // as a mirror's reset leaves it
  ASSERT_TRUE(readRecord("", 3));
  EXPECT_EQ(Field("NAME"), "late");
  EXPECT_EQ(Field("CODE"), "000030");
}

// Prepared statements are forgotten while the session idles: the next
// record read prepares its select again instead of failing.
TEST_F(IsamPg, ARecordReadAfterTheStatementsWereForgottenPreparesAgain) {
  conn->bUsePrepared = true;
  Create("tidle", 3);
  ASSERT_TRUE(ReadRecord(2));
  EXPECT_EQ(Field("NAME"), "name 2");
  file->InvalidateStmtCache();
  ASSERT_TRUE(ReadRecord(3));
  EXPECT_EQ(Field("NAME"), "name 3");
}

// A record read whose select fails answers no record, on the prepared road
// and the plain one, each time it is tried.
TEST_F(IsamPg, ARecordWhoseSelectFailsIsNotRead) {
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared);
    const std::string table = prepared ? "tgonep" : "tgone";
    conn->bUsePrepared = prepared;
    Create(table, 3);
    ASSERT_TRUE(ReadRecord(2));
    EXPECT_EQ(Field("NAME"), "name 2");
    Sql("DROP TABLE " + table);
    EXPECT_FALSE(ReadRecord(3));
    EXPECT_FALSE(ReadRecord(3));
  }
}

// A column that has grown wider than its field fills the field and no more:
// the bytes after it belong to the next field.
TEST_F(IsamPg, AColumnWiderThanItsFieldFillsTheFieldOnly) {
  Create("twide", 3);
  Sql("ALTER TABLE twide ALTER COLUMN CODE TYPE char(8); UPDATE twide SET CODE = '12345678' "
      "WHERE R_E_C_N_O_ = 2");
  tString map("CODE");  // NAME, the next field, is not read and stays empty
  file->SrvMap(map);
  ASSERT_TRUE(ReadRecord(2));
  EXPECT_EQ(Field("CODE"), "123456");
  tField* name = file->TableDef()->FindField("NAME");
  EXPECT_EQ(std::string(file->OutputRecord() + name->OffSet(), size_t(name->Len())),
            std::string(size_t(name->Len()), '\0'));
}

TEST_F(IsamPg, NumericKeysCompareAtTheFieldsScale) {
  Create("tnum", 20, "lpad(r::text, 6, '0')");
  Sql("CREATE INDEX tnum2 ON tnum (VAL, R_E_C_N_O_); UPDATE tnum SET VAL = 10 WHERE r_e_c_n_o_ = 7");
  Open("tnum", 20);
  UseIndex("tnum2");
  tField* val = file->TableDef()->FindField("VAL");
  for (bool bind : {true, false}) {
    conn->bSeekBindOp = bind;
    double near = 10.0004, off = 10.004;
    std::memcpy(file->InputRecordBuffer() + val->OffSet(), &near, 8);
    EXPECT_EQ(file->Seek(1, 8, false), bind ? -25 : 0) << bind;
    std::memcpy(file->InputRecordBuffer() + val->OffSet(), &off, 8);
    EXPECT_EQ(file->Seek(1, 8, false), -25) << bind;
  }
  double exact = 10;
  std::memcpy(file->InputRecordBuffer() + val->OffSet(), &exact, 8);
  EXPECT_EQ(file->Seek(1, 8, false), 0);
  EXPECT_EQ(file->RecNo(), 7);
  // A key as text: the numeric field takes its characters as a number.
  ASSERT_TRUE(file->Go(1, false));
  EXPECT_EQ(file->Seek2("10", 2, false), 0);
  EXPECT_EQ(file->RecNo(), 7);
  EXPECT_EQ(file->Seek2("10.50", 5, true), -28);
}

TEST_F(IsamPg, DeletedRecordsAreHiddenOrShownAsTheSessionAsks) {
  Create("tdel", 60);
  Sql("UPDATE tdel SET D_E_L_E_T_ = '*', R_E_C_D_E_L_ = r_e_c_n_o_ WHERE r_e_c_n_o_ % 3 = 0");
  std::vector<msrecno> all = Walk(true);
  EXPECT_EQ(all.size(), 60u);
  file->SetFilterDeleted(true);
  file->ClearCache();
  file->Cache()->SetOrder(-1);
  std::vector<msrecno> live = Walk(true);
  ASSERT_EQ(live.size(), 40u);
  for (auto r : live) EXPECT_NE(r % 3, 0) << r;
  std::vector<msrecno> back = Walk(false);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, live);
  // Leaving a deleted record drops the window around the new current one.
  ASSERT_TRUE(file->Go(3, false));
  ASSERT_TRUE(file->Skip(1));
  EXPECT_EQ(file->RecNo(), 4);
  EXPECT_EQ(file->Cache()->Position(), 250);
  EXPECT_EQ(file->Cache()->Slot(251), 0);
  ASSERT_TRUE(file->Skip(1));
  EXPECT_EQ(file->RecNo(), 5);
  ASSERT_TRUE(file->Skip(1));
  EXPECT_EQ(file->RecNo(), 7);
  UseIndex("tdel1");
  Key("CODE", "000030");
  EXPECT_EQ(file->Seek(1, 6, false), -25);  // record 3 is deleted
  EXPECT_EQ(file->Seek(1, 6, true), -28);
  EXPECT_EQ(file->RecNo(), 4);
}

TEST_F(IsamPg, QuotesAndControlBytesNeverChangeASelect) {
  Create("tq", 0);
  // Every byte 1..127 (a UTF-8 database stores no lone byte above it), and
  // texts built to end a literal or the statement.
  std::vector<std::string> values;
  std::string bytes;
  for (int b = 1; b < 128; ++b) bytes += char(b);
  values.push_back(bytes.substr(0, 64));
  values.push_back(bytes.substr(64));
  values.push_back("O'Brien");
  values.push_back("x' OR 'a'='a");
  values.push_back("'); DROP TABLE tq; --");
  values.push_back("back\\slash\\'");
  values.push_back("\\");
  values.push_back("'");
  for (size_t i = 0; i < values.size(); ++i) {
    std::string hex;
    for (unsigned char ch : values[i]) {
      char h[3];
      std::snprintf(h, sizeof h, "%02x", ch);
      hex += h;
    }
    Sql("INSERT INTO tq (CODE, NAME, R_E_C_N_O_) VALUES (lpad('" + std::to_string(i) +
        "', 6, '0'), convert_from(decode('" + hex + "', 'hex'), 'UTF8'), " + std::to_string(i + 1) +
        ")");
  }
  Sql("CREATE INDEX tq2 ON tq (NAME, R_E_C_N_O_)");
  Open("tq", msrecno(values.size()));
  UseIndex("tq2");
  std::vector<msrecno> walked = Walk(true);
  EXPECT_EQ(Join(walked),
            Sql("SELECT string_agg(r_e_c_n_o_::text, ',' ORDER BY name, r_e_c_n_o_) FROM tq"));
  std::vector<msrecno> back = Walk(false);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, walked);
  for (bool bind : {true, false}) {
    conn->bSeekBindOp = bind;
    for (size_t i = 0; i < values.size(); ++i) {
      SCOPED_TRACE(std::to_string(i) + (bind ? " bound" : " literal"));
      Key("NAME", values[i]);
      ASSERT_EQ(file->Seek(1, 130, false), 0);
      EXPECT_EQ(file->RecNo(), msrecno(i + 1));
      EXPECT_EQ(Field("NAME"), values[i]);
      // The continuation selects start from this record's own key.
      if (file->Skip(1)) {
        ASSERT_TRUE(file->Skip(-1));
        EXPECT_EQ(file->RecNo(), msrecno(i + 1));
      }
    }
    Key("NAME", "x' OR 'a'='a' --");
    EXPECT_EQ(file->Seek(1, 130, false), -25);
  }
  EXPECT_EQ(Sql("SELECT count(*) FROM tq"), std::to_string(values.size()));
}

TEST_F(IsamPg, FiltersSelectWhatTheConditionSelects) {
  Create("tflt", 0);
  std::mt19937 rng(20240224);
  std::string rows;
  for (int r = 1; r <= 300; ++r) {
    rows += (rows.empty() ? "" : ",") + std::string("(lpad('") + std::to_string(rng() % 40) +
            "', 6, '0'), 'n" + std::to_string(rng() % 7) + "', " + std::to_string(rng() % 50) +
            ", " + std::to_string(r) + ")";
  }
  Sql("INSERT INTO tflt (CODE, NAME, VAL, R_E_C_N_O_) VALUES " + rows);
  Open("tflt", 300);
  // Filter text, and the same condition written by hand.
  struct Cond {
    std::string filter, sql;
  };
  auto atom = [&]() -> Cond {
    int v = int(rng() % 50), c = int(rng() % 40);
    char code[8];
    std::snprintf(code, sizeof code, "%06d", c);
    switch (rng() % 4) {
      case 0: return {"VAL *GT " + std::to_string(v), "val > " + std::to_string(v)};
      case 1: return {"VAL *LE " + std::to_string(v), "val <= " + std::to_string(v)};
      case 2: return {"CODE *EQ \"" + std::string(code) + "\"", "code = '" + std::string(code) + "'"};
      default: return {"CODE *GE \"" + std::string(code) + "\"", "code >= '" + std::string(code) + "'"};
    }
  };
  for (int round = 0; round < 12; ++round) {
    Cond a = atom(), b = atom();
    bool orj = rng() % 2;
    std::string filter = "'" + a.filter + (orj ? " *OR " : " *AND ") + b.filter + "'";
    std::string sql = "(" + a.sql + (orj ? ") OR (" : ") AND (") + b.sql + ")";
    SCOPED_TRACE(filter + " / " + sql);
    std::vector<char> text(filter.begin(), filter.end());
    text.push_back('\0');
    msboolean trusted = true;
    msint16 rc = file->SetFilter(text.data(), trusted);
    EXPECT_TRUE(rc == 0 || rc == -25) << rc;
    EXPECT_TRUE(trusted);
    EXPECT_EQ(Join(Walk(true)),
              Sql("SELECT coalesce(string_agg(r_e_c_n_o_::text, ',' ORDER BY r_e_c_n_o_), '') FROM "
                  "tflt WHERE " + sql));
  }
  // A raw SQL filter keeps its meaning; one that could end the statement is refused.
  char raw[] = "@VAL > 40 AND CODE <> '000001'";
  msboolean trusted = true;
  file->SetFilter(raw, trusted);
  EXPECT_EQ(Join(Walk(true)),
            Sql("SELECT coalesce(string_agg(r_e_c_n_o_::text, ',' ORDER BY r_e_c_n_o_), '') FROM "
                "tflt WHERE VAL > 40 AND CODE <> '000001'"));
  char evil[] = "@1=1; DELETE FROM tflt";
  EXPECT_EQ(file->SetFilter(evil, trusted), -19);
  EXPECT_EQ(Sql("SELECT count(*) FROM tflt"), "300");
  // The filter that was set stays.
  EXPECT_EQ(file->aIsamFilterList.Count(), 1);
  // An empty filter removes it.
  char none[] = "";
  file->SetFilter(none, trusted);
  EXPECT_EQ(Walk(true).size(), 300u);
}

// A substring from a start at or past the field's end is empty: the
// database refuses a negative length, which would fail every select.
TEST_F(IsamPg, ASubstringPastTheFieldsEndIsEmpty) {
  Create("tsst", 5);
  struct {
    const char* filter;
    const char* rows;
  } cases[] = {{"'%SST(CODE 7) *EQ \"\"'", "1,2,3,4,5"},
               {"'%SST(CODE 9) *EQ \"0\" *OR VAL *LT 3'", "1,2"},
               {"'%SST(CODE 6) *EQ \"\"'", "1,2,3,4,5"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.filter);
    std::vector<char> text(c.filter, c.filter + std::strlen(c.filter) + 1);
    msboolean trusted = true;
    msint16 rc = file->SetFilter(text.data(), trusted);
    EXPECT_TRUE(rc == 0 || rc == -25) << rc;
    EXPECT_TRUE(trusted);
    EXPECT_EQ(Join(Walk(true)), c.rows);
  }
}

TEST_F(IsamPg, AdHocOrderFromAKeyList) {
  Create("tord", 50, "lpad(((r*13) % 17)::text, 6, '0')");
  char text[] = "KEYFLD(CODE VAL)";
  msboolean trusted = true;
  file->SetFilter(text, trusted);
  ASSERT_TRUE(file->theIndex0);
  EXPECT_EQ(Join(Walk(true)),
            Sql("SELECT string_agg(r_e_c_n_o_::text, ',' ORDER BY code, val, r_e_c_n_o_) FROM tord"));
  // The same filter without the list walks in record order again.
  char plain[] = "";
  file->SetFilter(plain, trusted);
  EXPECT_FALSE(file->theIndex0);
  EXPECT_EQ(Join(Walk(true)), Sql("SELECT string_agg(r_e_c_n_o_::text, ',' ORDER BY r_e_c_n_o_) FROM tord"));
  // A key name longer than the name buffer is refused, not cut.
  char longName[] = "KEYFLD(CODE_WITH_A_NAME_OF_MORE_THAN_THIRTY_CHARS)";
  EXPECT_EQ(file->SetFilter(longName, trusted), -19);
}

TEST_F(IsamPg, MemosAreReadWholeOnDemand) {
  Create("tmemo", 0, "", ", MEMO bytea");
  std::string hex;
  for (int b = 0; b < 256; ++b) {
    char h[3];
    std::snprintf(h, sizeof h, "%02x", b);
    hex += h;
  }
  Sql("INSERT INTO tmemo (CODE, R_E_C_N_O_, MEMO) VALUES ('A', 1, decode('" + hex +
      "', 'hex')), ('B', 2, '')");
  Open("tmemo", 2);
  ASSERT_EQ(file->GetBlobCount(), 1);
  msint16 id = file->GetBlobId(0);
  ASSERT_TRUE(file->GoTop());
  int pid = BackendPid(conn.get());
  tCommBuffer out;
  out.Reset();
  file->BlobRead2(&out, id, 0);
  out.Rewind();
  msint len = 0;
  out.ReadInt(len);
  // Sent as the driver's memo reader delivers the column, without the
  // closing NUL the reader counts.
  tString direct;
  {
    tPostgresStmt st(conn.get());
    ASSERT_TRUE(st.GetBlob("SELECT MEMO FROM tmemo WHERE R_E_C_N_O_ = 1", direct));
  }
  ASSERT_EQ(len, 256);
  ASSERT_EQ(len, direct.Len() - 1);
  std::string got(size_t(len), '\0');
  out.ReadBuffer(got.data(), len);
  EXPECT_EQ(got, std::string(direct.Str(), size_t(len)));
  for (int b = 0; b < 256; ++b) ASSERT_EQ((unsigned char)got[size_t(b)], b);
  // Held now: the length alone asks the database nothing.
  out.Reset();
  file->BlobRead(&out, id, 0, 0);
  out.Rewind();
  out.ReadInt(len);
  EXPECT_EQ(len, 256);
  FlushLog(conn.get(), pid);
  EXPECT_EQ(Logged(pid, "SELECT MEMO FROM TMEMO WHERE R_E_C_N_O_ = 1"), 1);
  // A written memo is kept for its record until the record is left.
  EXPECT_EQ(file->BlobWrite(id, "new", 3), 0);
  out.Reset();
  file->BlobRead2(&out, id, 0);
  out.Rewind();
  out.ReadInt(len);
  EXPECT_EQ(len, 3);
  // Stored with the record, for the record it was written on.
  msint rc = 0;
  ASSERT_TRUE(file->WriteBlobs(rc)) << conn->LastErrorText().Str();
  EXPECT_EQ(Sql("SELECT encode(memo, 'hex') FROM tmemo WHERE r_e_c_n_o_ = 1"), "6e6577");
  EXPECT_EQ(Sql("SELECT encode(memo, 'hex') FROM tmemo WHERE r_e_c_n_o_ = 2"), "");
  ASSERT_TRUE(file->Skip(1));
  out.Reset();
  file->BlobRead2(&out, id, 0);
  out.Rewind();
  out.ReadInt(len);
  EXPECT_EQ(len, 0);
  // Too big for the thread's string limit.
  std::string big(size_t(glbMaxStringSize - 48), 'x');
  EXPECT_EQ(file->BlobWrite(id, big.data(), msint(big.size())), -19);
  EXPECT_NE(std::string(conn->LastErrorText().Str()).find("MEMO FIELD CONTENT TOO BIG"),
            std::string::npos);
  EXPECT_EQ(file->BlobWrite(id, big.data(), msint(big.size()) - 1), 0);
}

// A multi-record skip reads no row on its way: when the row it stops on is
// gone, the select that passes it continues from the row before it, not from
// the last row read, which lies back where the skip started.
// A memo asked for by record number is that record's, whatever the cursor
// is on and holds; a record that is not there answers the failed read.
TEST_F(IsamPg, AMemoAskedByRecordIsThatRecordsMemo) {
  Create("tmemorec", 0, "", ", MEMO bytea");
  Sql("INSERT INTO tmemorec (CODE, R_E_C_N_O_, MEMO) VALUES ('A', 1, 'one'), ('B', 2, 'second')");
  Open("tmemorec", 2);
  const msint16 id = file->GetBlobId(0);
  ASSERT_TRUE(file->GoTop());
  // bytes: -1 the whole memo, 0 its length, else that many bytes (the rest
  // past the memo zeros).
  struct Case {
    msrecno asked;
    msint bytes, answer;
    std::string sent;
  } cases[] = {{0, -1, 3, "one"},
               {2, -1, 6, "second"},
               {1, 0, 3, ""},
               {1, -1, 3, "one"},
               {2, 0, 6, ""},
               {2, 8, 0, std::string("second\0\0", 8)},
               {1, 2, 0, "on"},
               {99, -1, -19, ""},
               {99, 0, -19, ""},
               {99, 4, -19, std::string(4, '\0')}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.asked) + " " + std::to_string(k.bytes));
    tCommBuffer out;
    EXPECT_EQ(ReadMemo(id, k.asked, k.bytes, out), k.answer);
    std::string got(k.sent.size(), 'x');
    out.ReadBuffer(got.data(), msint(got.size()));
    EXPECT_EQ(got, k.sent);
    EXPECT_EQ(out.Remaining(), 0);  // nothing follows
  }
  // A memo written and not stored is dropped by a move, even onto its own
  // record: the read after it is the database's.
  ASSERT_TRUE(file->Go(1.0, true));
  ASSERT_EQ(file->BlobWrite(id, "unsaved", 7), 0);
  ASSERT_TRUE(file->Go(1.0, true));
  msint rc = 0;
  EXPECT_TRUE(file->WriteBlobs(rc));
  EXPECT_EQ(Sql("SELECT encode(memo, 'escape') FROM tmemorec WHERE r_e_c_n_o_ = 1"), "one");
  tCommBuffer out;
  EXPECT_EQ(ReadMemo(id, 0, -1, out), 3);
  // A store that fails answers -29 and keeps the memo to be stored.
  ASSERT_EQ(file->BlobWrite(id, "kept", 4), 0);
  Sql("ALTER TABLE tmemorec DROP COLUMN memo");
  EXPECT_FALSE(file->WriteBlobs(rc));
  EXPECT_EQ(rc, -29);
  EXPECT_EQ(ReadMemo(id, 0, -1, out), 4);
}

// The report shows what the cursor's statement read for the current record
// and the memo waiting to be stored with it, under the field's name.
TEST_F(IsamPg, TheReportShowsTheCurrentRowAndTheMemoToBeStored) {
  Create("trep", 0, "", ", MEMO bytea");
  Sql("INSERT INTO trep (CODE, NAME, VAL, R_E_C_N_O_, MEMO) VALUES ('A', 'first', 1.25, 1, "
      "'m1'), ('B', 'second', 2.5, 2, 'm2')");
  Open("trep", 2);
  ASSERT_TRUE(file->GoTop());
  ASSERT_TRUE(file->Go(2.0, true));
  ASSERT_EQ(file->BlobWrite(file->GetBlobId(0), "new", 3), 0);
  tString info;
  file->GetFileInfoStr(info);
  for (const char* part :
       {"Current Record ...........: 2\n",
        "\n[CURRENT RECORD CONTENT]\nField [          R_E_C_N_O_] [N] [2.000000]\n",
        "\n[BLOBLIST CONTENT]\nField [                MEMO] MustSave [Y] MustRead [N] Record [2] "
        "Content[new] Length [3]\n",
        "Blob Fields ..............: OK\n", "Table Statement ..........: OK\n",
        "DBServer .................: NULL\n", "Table Owner ..............: 7\n"})
    EXPECT_NE(info.Pos(part), -1) << part << info.Str();
}

TEST_F(IsamPg, AMultiRecordSkipOntoAGoneRowContinuesBehindIt) {
  Create("tgone", 100);
  UseIndex("tgone1");
  ASSERT_TRUE(file->GoBottom());
  ASSERT_EQ(file->RecNo(), 100);
  Sql("DELETE FROM tgone WHERE r_e_c_n_o_ = 61");  // the window's first
  ASSERT_TRUE(file->Skip(-39));
  EXPECT_EQ(file->RecNo(), 60);
  EXPECT_EQ(Field("CODE"), "000600");
  // The ends the window still holds pass their gone rows too.
  Sql("DELETE FROM tgone WHERE r_e_c_n_o_ IN (99, 100)");
  ASSERT_TRUE(file->GoBottom());
  EXPECT_EQ(file->RecNo(), 98);
  ASSERT_TRUE(file->GoTop());
  ASSERT_EQ(file->RecNo(), 1);
  Sql("DELETE FROM tgone WHERE r_e_c_n_o_ IN (39, 40)");  // the window's last two
  ASSERT_TRUE(file->Skip(38));
  EXPECT_EQ(file->RecNo(), 41);
  EXPECT_EQ(Field("CODE"), "000410");
  ASSERT_TRUE(file->Skip(1));
  EXPECT_EQ(file->RecNo(), 42);
  ASSERT_TRUE(file->Skip(-1));
  ASSERT_TRUE(file->Skip(-1));
  EXPECT_EQ(file->RecNo(), 38);
  Sql("DELETE FROM tgone WHERE r_e_c_n_o_ IN (1, 2)");
  ASSERT_TRUE(file->GoTop());
  EXPECT_EQ(file->RecNo(), 3);
  EXPECT_EQ(Field("CODE"), "000030");
  // Every row gone: both ends answer no record.
  Sql("DELETE FROM tgone");
  EXPECT_FALSE(file->GoTop());
  EXPECT_TRUE(file->bof && file->eof);
  EXPECT_FALSE(file->GoBottom());
  EXPECT_TRUE(file->bof && file->eof);
}

// A failed skip goes back to the last good record with that record's image,
// whatever rows its steps read: a held record updated next compares the
// client's values with its own, and writes what the client changed.
TEST_F(IsamPg, AFailedSkipGoesBackToTheLastGoodRecordAndItsImage) {
  Create("tfail", 100);
  struct {
    msrecno from;
    msint steps;
    bool bof, eof;
  } cases[] = {{95, 10, false, true}, {5, -10, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    ASSERT_EQ(file->Lock(false, c.from), 0);
    std::vector<char> held(file->OutputRecord(), file->OutputRecord() + file->TableDef()->RecLen());
    EXPECT_FALSE(file->Skip(c.steps));
    EXPECT_EQ(file->bof, c.bof);
    EXPECT_EQ(file->eof, c.eof);
    ASSERT_EQ(file->RecNo(), c.from);
    EXPECT_EQ(std::string(file->OutputRecord(), held.size()), std::string(held.data(), held.size()));
    // The client's record with a name another record has.
    const std::string other = "name " + std::to_string(c.from + (c.steps > 0 ? 1 : -1));
    std::memcpy(file->InputRecordBuffer(), held.data(), held.size());
    Key("NAME", other);
    ASSERT_EQ(file->UpdateRecord(c.from), 0);
    EXPECT_EQ(Sql("SELECT rtrim(name) FROM tfail WHERE r_e_c_n_o_ = " + std::to_string(c.from)), other);
    ASSERT_EQ(file->UnLock(false, c.from), 0);
  }
}

// A hard seek that finds its key answers 0, found, however many key fields
// the client named beside the key's length.
TEST_F(IsamPg, AHardSeekThatFindsItsKeyAnswersFound) {
  Create("tkeys", 30);
  UseIndex("tkeys1");
  for (bool bind : {true, false}) {
    SCOPED_TRACE(bind ? "bound" : "literal");
    conn->bSeekBindOp = bind;
    // Two key fields asked, the length covering the first: the first's value.
    Key("CODE", "000050");
    EXPECT_EQ(file->Seek(2, 6, false), 0);
    EXPECT_TRUE(file->found);
    EXPECT_EQ(file->RecNo(), 5);
    Key("CODE", "0001");
    EXPECT_EQ(file->Seek(2, 4, false), 0);
    EXPECT_EQ(file->RecNo(), 10);
    // The whole key, the record number included.
    for (msrecno r : {7, 9}) {
      ASSERT_TRUE(file->Go(double(r), true));
      std::memcpy(file->InputRecordBuffer(), file->OutputRecord(), size_t(file->TableDef()->RecLen()));
      EXPECT_EQ(file->Seek(2, 14, false), 0) << r;
      EXPECT_EQ(file->RecNo(), r);
    }
    // A key text that fills the key fields is the whole key; one character
    // more is refused.
    EXPECT_EQ(file->Seek2("000050", 6, false), 0);
    EXPECT_EQ(file->RecNo(), 5);
    EXPECT_EQ(file->Seek2("0000500", 7, false), -19);
    EXPECT_EQ(file->Seek2("0002", 4, false), 0);
    EXPECT_EQ(file->RecNo(), 20);
  }
}

// A soft seek whose key is past every record of its first field's value
// lands on the first record of the next value, never on one before the key.
TEST_F(IsamPg, ASoftSeekPastItsLastFieldGoesToTheNextValueOfTheFieldBefore) {
  Create("tsoft2", 30);
  Sql("CREATE INDEX tsoft22 ON tsoft2 (CODE, VAL, R_E_C_N_O_)");
  Open("tsoft2", 30);
  UseIndex("tsoft22");
  tField* val = file->TableDef()->FindField("VAL");
  const int pid = BackendPid(conn.get());
  for (bool bind : {true, false}) {
    SCOPED_TRACE(bind ? "bound" : "literal");
    conn->bSeekBindOp = bind;
    for (double v : {5.25, 99.0}) {
      Key("CODE", "000050");
      std::memcpy(file->InputRecordBuffer() + val->OffSet(), &v, 8);
      EXPECT_EQ(file->Seek(2, 14, true), v < 6 ? 0 : -28);
      EXPECT_EQ(file->RecNo(), v < 6 ? 5 : 6);
    }
  }
  // A key text that ends with the first field's leaves the second out.
  EXPECT_EQ(file->Seek2("000050", 6, false), 0);
  EXPECT_EQ(file->RecNo(), 5);
  // Each bound select carries its own values only.
  FlushLog(conn.get(), pid);
  EXPECT_EQ(Logged(pid, "$3"), 0);
}

// The row a seek's select found may be gone before it is read (deleted by
// another session; on a read-uncommitted database an append rolled back):
// the seek answers no record, never that row's number with the image of
// the record that was current.
TEST_F(IsamPg, ASeekWhoseRowGoesBeforeItIsReadAnswersNoRecord) {
  Create("tsoft", 30);
  UseIndex("tsoft1");
  struct {
    const char* key;
    bool soft;
    msrecno gone;
  } cases[] = {{"000060", false, 6}, {"000055", true, 7}, {"000080", true, 8}};
  for (bool bind : {true, false}) {
    conn->bSeekBindOp = bind;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(bind ? "bound " : "literal ") + c.key);
      ASSERT_TRUE(file->Go(1, true));
      Key("CODE", c.key);
      const std::string row = std::to_string(c.gone);
      Cursors()->afterCursor = [&] { Sql("DELETE FROM tsoft WHERE r_e_c_n_o_ = " + row); };
      EXPECT_EQ(file->Seek(1, 6, c.soft), -25);
      EXPECT_TRUE(file->eof);
      EXPECT_FALSE(file->found);
      Cursors()->afterCursor = nullptr;
    }
    Sql("INSERT INTO tsoft (CODE, NAME, VAL, R_E_C_N_O_) SELECT lpad((r*10)::text, 6, '0'), "
        "'name ' || r, r % 97 + 0.25, r FROM generate_series(6, 8) r");
  }
}

// A go-to that finds nothing is at the end; at the beginning too only when
// the table is known to be empty.
TEST_F(IsamPg, AGoToAMissingRecordIsAtTheBeginningOnlyOnAnEmptyTable) {
  for (int rows : {0, 1, 2}) {
    SCOPED_TRACE(rows);
    Create("tgo" + std::to_string(rows), rows);
    if (rows > 0) {
      ASSERT_TRUE(file->Go(1, true));
    }
    EXPECT_FALSE(file->Go(5, true));
    EXPECT_TRUE(file->eof);
    EXPECT_EQ(file->bof, rows == 0);
  }
}

// A window that reaches an end knows it, whether its first select or a
// continuation reached it: the step past that end, and the first or last
// that follows, run no select.
TEST_F(IsamPg, AWindowThatReachesAnEndRunsNoSelectThere) {
  struct {
    int rows;
    bool top;
    int selects;
  } cases[] = {{50, true, 2}, {50, false, 2}, {10, true, 1}, {10, false, 1}, {1, true, 1},
               {0, true, 1}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + (c.top ? " from the top" : " from the bottom"));
    const std::string table = "twe" + std::to_string(n++);
    Create(table, c.rows);
    const int pid = BackendPid(conn.get());
    EXPECT_EQ(c.top ? file->GoTop() : file->GoBottom(), c.rows > 0);
    if (c.rows > 0) {
      ASSERT_TRUE(file->Skip(c.top ? c.rows - 1 : 1 - c.rows));
      EXPECT_EQ(file->RecNo(), c.top ? c.rows : 1);
      EXPECT_FALSE(file->Skip(c.top ? 1 : -1));
    }
    EXPECT_EQ(c.top ? file->GoBottom() : file->GoTop(), c.rows > 0);
    if (c.rows > 0) {
      EXPECT_EQ(file->RecNo(), c.top ? c.rows : 1);
    }
    FlushLog(conn.get(), pid);
    std::string upper = table;
    for (char& ch : upper) ch = char(std::toupper(ch));
    EXPECT_EQ(Logged(pid, "SELECT R_E_C_N_O_ FROM " + upper), c.selects);
  }
}

// Hidden deleted records stay hidden in the selects a walk from the bottom
// runs, the last window's and the continuations'.
TEST_F(IsamPg, HiddenDeletedRecordsStayHiddenWalkingBack) {
  Create("tdelb", 100);
  Sql("UPDATE tdelb SET D_E_L_E_T_ = '*', R_E_C_D_E_L_ = r_e_c_n_o_ WHERE r_e_c_n_o_ % 3 = 0");
  file->SetFilterDeleted(true);
  std::vector<msrecno> back = Walk(false);
  EXPECT_EQ(back.size(), 67u);
  for (auto r : back) EXPECT_NE(r % 3, 0) << r;
  UseIndex("tdelb1");
  back = Walk(false);
  EXPECT_EQ(back.size(), 67u);
  for (auto r : back) EXPECT_NE(r % 3, 0) << r;
}

// An update that changes a key field moves the record in the index order:
// the next skips go on from its new place, not from the window it left.
TEST_F(IsamPg, AnUpdatedKeyMovesTheRecordInTheOrder) {
  Create("tkeyupd", 60);
  UseIndex("tkeyupd1");
  ASSERT_TRUE(file->GoTop());
  ASSERT_TRUE(file->Skip(4));
  ASSERT_EQ(file->Lock(false, 5), 0);
  std::memcpy(file->InputRecordBuffer(), file->OutputRecord(), size_t(file->TableDef()->RecLen()));
  Key("CODE", "000255");
  ASSERT_EQ(file->UpdateRecord(5), 0);
  ASSERT_TRUE(file->Skip(1));
  EXPECT_EQ(file->RecNo(), 26);
  ASSERT_TRUE(file->Skip(-1));
  EXPECT_EQ(file->RecNo(), 5);
  EXPECT_EQ(Field("CODE"), "000255");
  ASSERT_TRUE(file->Skip(-1));
  EXPECT_EQ(file->RecNo(), 25);
}
