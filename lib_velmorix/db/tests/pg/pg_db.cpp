// The connection layer against a real PostgreSQL: the initial check-up, the
// definition cache and the block-wise maintenance helpers.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib_velmorix/db/dbmaint.h"
#include "lib_velmorix/db/tablecache.h"
#include "lib_velmorix/db/tests/pg/pg_connection.h"
#include "lib_velmorix/lock/lockserver.h"

using velmorix::tString;

namespace {

// Runs the check-up, the definition cache and the maintenance helpers on a live server and judges
// them by return values, by what a separate client reads through Sql, and by counting one
// backend's statements in the server log. Tests that count statements call FlushLog first, since
// the log arrives late. DefCache and Maintenance run the check-up in SetUp because their tests use
// the ZIX_ tables it creates. The definition cache and the trace definition outlive a connection,
// so tests clear them, and a lock server on a test's stack is detached from conn at the end.
const char* kControlTables =
    "SELECT string_agg(upper(tablename), ',' ORDER BY tablename) FROM pg_tables WHERE "
    "schemaname = current_schema()";
// In LIKE an underscore matches any one character, so '%_pk' drops the primary key indexes while
// ZIX_PARAM1 stays. Over no rows string_agg gives NULL, which the tests see as an empty string.
const char* kControlIndexes =
    "SELECT string_agg(upper(indexname), ',' ORDER BY indexname) FROM pg_indexes WHERE "
    "schemaname = current_schema() AND indexname LIKE 'zix%' AND indexname NOT LIKE '%_pk'";

// Keeps the progress texts in the order they arrive, so that a test can compare the whole
// sequence.
struct tStatusList : tStatusAbs {
  void SetStatus(const char* text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

}  // namespace

class CheckUp : public PgDbTest {};

// The first run starts from an empty schema and must build everything; the second must repair just
// the one index dropped in between, which the difference in log counts shows.
TEST_F(CheckUp, CreatesTheControlTablesOnceAndThenOnlyWhatIsMissing) {
  tString report;
  ASSERT_TRUE(conn->InitialCheckUp(report)) << report.Str() << conn->LastErrorText().Str();
  std::string r = report.Str();
  EXPECT_NE(r.find("------------- Generic Connection Check-Up -----------------\n"), std::string::npos);
  EXPECT_NE(r.find("Prepared Stmt Cache .......: ENABLED\n"), std::string::npos);
  EXPECT_NE(r.find("Has Minimal Grants ........: NO - WARNING: User [" + fx->user + "]"),
            std::string::npos);
  EXPECT_EQ(r.find("Operation Time Limit"), std::string::npos);  // no request processor
  // The closing rule is 59 dashes and two line ends, 61 characters in all.
  EXPECT_EQ(r.substr(r.size() - 61),
            "-----------------------------------------------------------\n\n");
  EXPECT_EQ(Sql(kControlTables), "ZIX_FIELD,ZIX_IDXSTATS,ZIX_PARAM,ZIX_SP,ZIX_VIEW,ZIX_VIRTUALIDX");
  EXPECT_EQ(Sql(kControlIndexes),
            "ZIX_FIELDI,ZIX_IDXSTATSI,ZIX_PARAM1,ZIX_PARAM2,ZIX_VIEW01,ZIX_VIEW02,ZIX_VIEW_UNQ,"
            "ZIX_VIRTUALIDXI");
  // From pg_index, not pg_indexes: the view's indexdef may be computed for
  // other schemas' indexes, which parallel tests drop at the same time.
  EXPECT_EQ(Sql("SELECT count(*) FROM pg_index x JOIN pg_class i ON i.oid = x.indexrelid JOIN "
                "pg_namespace n ON n.oid = i.relnamespace WHERE n.nspname = current_schema() AND "
                "x.indisunique AND i.relname LIKE 'zix%' AND i.relname NOT LIKE '%_pk'"),
            "3");
  // Columns come in table order. The 64 of the last one is the precision of a bigint in bits, not
  // a number of digits.
  EXPECT_EQ(Sql("SELECT data_type || ':' || coalesce(character_maximum_length, numeric_precision) "
                "FROM information_schema.columns WHERE table_schema = current_schema() AND "
                "table_name = 'zix_idxstats' ORDER BY ordinal_position"),
            "character:32\ncharacter:32\ncharacter:32\ncharacter:255\nnumeric:8\nbigint:64");

  // Second run: one index gone, a trace row left over.
  Sql("DROP INDEX zix_view02; INSERT INTO zix_idxstats VALUES ('E','T','I','K',1,1)");
  int pid = BackendPid(conn.get());
  // Without this wait, late log lines of the first run would be counted as work of the second.
  FlushLog(conn.get(), pid);
  const char* view02 = "CREATE INDEX ZIX_VIEW02 ON ZIX_VIEW(TABLE_NAME,FLD_NAME)";
  // Counts cover the whole session, first run included, so they are taken as a baseline and
  // subtracted below.
  int creates = Logged(pid, "CREATE "), truncates = Logged(pid, "TRUNCATE TABLE ZIX_IDXSTATS"),
      view02s = Logged(pid, view02);
  tString again;
  ASSERT_TRUE(conn->InitialCheckUp(again)) << conn->LastErrorText().Str();
  FlushLog(conn.get(), pid);
  // One CREATE in total, and the next line shows that it is the dropped index: no table or other
  // index was tried again.
  EXPECT_EQ(Logged(pid, "CREATE ") - creates, 1);
  EXPECT_EQ(Logged(pid, view02) - view02s, 1);
  // With the index trace off, rows left in the statistics table are emptied, so the row inserted
  // above must be gone.
  EXPECT_EQ(Logged(pid, "TRUNCATE TABLE ZIX_IDXSTATS") - truncates, 1);
  EXPECT_EQ(Sql("SELECT count(*) FROM zix_idxstats"), "0");
  EXPECT_EQ(Sql(kControlIndexes),
            "ZIX_FIELDI,ZIX_IDXSTATSI,ZIX_PARAM1,ZIX_PARAM2,ZIX_VIEW01,ZIX_VIEW02,ZIX_VIEW_UNQ,"
            "ZIX_VIRTUALIDXI");
}

TEST_F(CheckUp, ServersStartingTogetherAllPassOnAnEmptyDatabase) {
  // Each connection stands for another server process: all race to create the
  // control tables at the same moment, and none may fail for losing the race.
  std::vector<std::unique_ptr<tPgTestConnection>> conns;
  // All connections are opened before a thread starts, so that the check-ups themselves overlap
  // and not the connecting.
  for (int i = 0; i < 6; ++i) {
    conns.push_back(Connect());
    ASSERT_TRUE(conns.back());
  }
  // One int per thread, not vector<bool>: that packs neighbours into shared bits, and writes from
  // different threads would be a data race.
  std::vector<int> ok(conns.size(), 0);
  std::vector<std::thread> threads;
  // i is captured by value because the loop changes it while threads run; ok and conns are shared
  // by reference, each thread touching its own element.
  for (size_t i = 0; i < conns.size(); ++i)
    threads.emplace_back([&, i] {
      tString report;
      ok[i] = conns[i]->InitialCheckUp(report) ? 1 : 0;
    });
  // The results may be read only after the join, which also keeps ok and conns alive for as long
  // as threads use them.
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < ok.size(); ++i) EXPECT_EQ(ok[i], 1) << "connection " << i;
  EXPECT_EQ(Sql(kControlTables), "ZIX_FIELD,ZIX_IDXSTATS,ZIX_PARAM,ZIX_SP,ZIX_VIEW,ZIX_VIRTUALIDX");
}

TEST_F(CheckUp, ReadOnlyAndDisabledIsamTouchNothing) {
  // A second connection, so that conn stays writable for the other half of the test.
  auto ro = Connect(true);
  ASSERT_TRUE(ro);
  tString report;
  EXPECT_TRUE(ro->InitialCheckUp(report));
  std::string r = report.Str();
  EXPECT_NE(r.find("Has Minimal Grants ........: NOT CHECKED\n"), std::string::npos);
  EXPECT_NE(r.find("*** PARTIAL CHECKUP COMPLETED ON READ ONLY CONNECTION ***\n"), std::string::npos);
  // Empty means that no table at all was created in the schema.
  EXPECT_EQ(Sql(kControlTables), "");

  // This connection may write, so the flag alone has to keep the check-up from creating tables.
  conn->bAcceptIsam = false;
  tString off;
  EXPECT_TRUE(conn->InitialCheckUp(off));
  std::string o = off.Str();
  // The sentence has 43 characters and its line end makes 44; nothing may follow it in the report.
  EXPECT_EQ(o.substr(o.size() - 44), "Initial CheckUp - ISAM Operations DISABLED.\n");
  EXPECT_EQ(Sql(kControlTables), "");
}

TEST_F(CheckUp, AFailedTableStopsTheRestAndIsReported) {
  // A view under the table's name: the catalogue says no table, CREATE fails.
  Sql("CREATE VIEW zix_field AS SELECT 1 AS x");
  // Has to exist before the check-up runs, to catch what it logs.
  tCapture cap;
  tString report;
  EXPECT_FALSE(conn->InitialCheckUp(report));
  // pg_tables does not list views, so the blocking view is not in the answer, and an empty one
  // shows that no other control table was left behind.
  EXPECT_EQ(Sql(kControlTables), "");
  EXPECT_TRUE(cap.LogHas("[ERROR] Initial CheckUp FAILED - Environment [" + fx->dsn + "]\n"
                         "Environment Information : \n--------------- ODBC Connection Check-Up"))
      << cap.AllLog();
  std::string r = report.Str();
  // A failed check-up still ends its report with the same closing rule as a passing one.
  EXPECT_EQ(r.substr(r.size() - 61),
            "-----------------------------------------------------------\n\n");
}

TEST_F(CheckUp, IndexTraceKeepsItsRowsAndPublishesTheCount) {
  tString first;
  ASSERT_TRUE(conn->InitialCheckUp(first));
  // The last value, 17, is the record number. It differs from the number of rows, 1, so the check
  // on the lock server below can tell the two apart.
  Sql("INSERT INTO zix_idxstats VALUES ('E','T','I','K',0,17)");
  tRecordLockServer locks;
  // The lock server is where the highest record number is published; it must be attached before
  // the check-up.
  conn->SetLockEngine(&locks);
  conn->bIndexTraceActive = true;
  tCapture cap;
  tString report;
  ASSERT_TRUE(conn->InitialCheckUp(report)) << conn->LastErrorText().Str();
  EXPECT_NE(std::string(report.Str()).find("Index Trace ...............: ENABLED\n"),
            std::string::npos);
  EXPECT_NE(std::string(report.Str()).find("LOW Performance Alert : TRACEINDEX is active.\n"),
            std::string::npos);
  EXPECT_TRUE(cap.LogHas("LOW Performance Alert : TRACEINDEX is active."));
  EXPECT_EQ(Sql("SELECT count(*) FROM zix_idxstats"), "1");  // not emptied while traced
  tTableDefinition* trace = tDBConnection::IdxTraceDef();
  ASSERT_NE(trace, nullptr);
  EXPECT_EQ(trace->FieldCount(), 6);
  // Positions count from 0, so the record number is the last of the six fields.
  EXPECT_EQ(trace->RecnoPos(), 5);
  // 17 is the highest record number in the table, not its row count.
  EXPECT_EQ(locks.RecCount(trace->Hash(), trace->FullName()), 17);
  // Another check-up keeps the definition the first one made.
  tString second;
  EXPECT_TRUE(conn->InitialCheckUp(second)) << conn->LastErrorText().Str();
  // Comparing the pointers shows that the definition was kept and not built again with equal
  // content.
  EXPECT_EQ(tDBConnection::IdxTraceDef(), trace);
  // locks is destroyed when the test returns, while conn lives on until TearDown.
  conn->SetLockEngine(nullptr);
  // The definition is reached through static calls and not through conn, so it would still be
  // there for the next test.
  tDBConnection::FreeIdxTraceDef();
}

// A failed emptying of the index statistics, or a trace definition that
// cannot read the table's highest record number, fails the check-up with
// the report logged, and leaves nothing half made: the next one passes.
TEST_F(CheckUp, AFailedLastStepFailsTheCheckUpAndIsTriedAgain) {
  tString first;
  ASSERT_TRUE(conn->InitialCheckUp(first)) << conn->LastErrorText().Str();
  // Each case breaks one last step and names the statement that mends it. traced picks the step:
  // with it off the statistics are emptied, which a trigger refuses; with it on the highest record
  // number is read, which fails once the column has another name.
  struct {
    const char* name;
    bool traced;
    const char* breaks;
    const char* mends;
    const char* logged;
  } const cases[] = {
      {"emptying", false,
       "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION "
       "'refused'; END $$; CREATE TRIGGER refuse BEFORE TRUNCATE ON zix_idxstats EXECUTE "
       "PROCEDURE refuse()",
       "DROP TRIGGER refuse ON zix_idxstats", "Initial CheckUp FAILED"},
      {"trace count", true, "ALTER TABLE zix_idxstats RENAME COLUMN r_e_c_n_o_ TO r_old",
       "ALTER TABLE zix_idxstats RENAME COLUMN r_old TO r_e_c_n_o_",
       "[ERROR] (TRACEINDEX) Cre' Trace Definition Failed."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    conn->bIndexTraceActive = k.traced;
    Sql(k.breaks);
    {
      // A capture per case, in its own block, so that a line logged by one case cannot satisfy the
      // next.
      tCapture cap;
      tString report;
      EXPECT_FALSE(conn->InitialCheckUp(report));
      EXPECT_TRUE(cap.LogHas(k.logged)) << cap.AllLog();
      EXPECT_TRUE(cap.LogHas("[ERROR] Initial CheckUp FAILED - Environment [" + fx->dsn + "]"))
          << cap.AllLog();
    }
    // Holds for both cases: the untraced one makes no definition, and the traced one must not keep
    // the one that failed.
    EXPECT_EQ(tDBConnection::IdxTraceDef(), nullptr);
    Sql(k.mends);
    tString again;
    EXPECT_TRUE(conn->InitialCheckUp(again)) << conn->LastErrorText().Str();
    // Once mended, the definition exists exactly when the trace was on.
    EXPECT_EQ(tDBConnection::IdxTraceDef() != nullptr, k.traced);
    // The next case expects to find no definition after its failure, so this one's has to go.
    tDBConnection::FreeIdxTraceDef();
  }
  conn->bIndexTraceActive = false;
}

class DefCache : public PgDbTest {
 protected:
  void SetUp() override {
    PgDbTest::SetUp();
    // A skip or a failed assertion in the base SetUp only returns from that function. Without this
    // check the code below would use a conn that was never opened.
    if (IsSkipped() || HasFatalFailure()) return;
    tString report;
    ASSERT_TRUE(conn->InitialCheckUp(report)) << conn->LastErrorText().Str();
    // Starts the test from an empty cache, so that a table it asks for has to be described.
    DbTableCache().FreeCache();
  }
  void TearDown() override {
    // Cached definitions would outlast the tables, which the base class drops next with the
    // schema.
    DbTableCache().FreeCache();
    PgDbTest::TearDown();
  }
};

TEST_F(DefCache, DescribesOnceAndHandsOutPrivateCopies) {
  // The ZIX_ rows are chosen to sort good from bad. H7_V1 can be used; H7_V2 names just the record
  // number and the deletion mark, H7_V3 has a column that does not exist, and H7_V4 belongs to
  // another table. Only H7_V1 may end up on the definition.
  Sql("CREATE TABLE h7_items (a_code char(6) NOT NULL, a_val numeric(12,0) NOT NULL, "
      "a_flag char(1) NOT NULL, d_e_l_e_t_ char(1) NOT NULL, r_e_c_n_o_ bigint NOT NULL, "
      "CONSTRAINT h7_items_pk PRIMARY KEY (r_e_c_n_o_));"
      "CREATE INDEX h7_items1 ON h7_items (a_code, r_e_c_n_o_);"
      "INSERT INTO h7_items VALUES ('A', 1, 'T', ' ', 41);"
      "INSERT INTO zix_field VALUES ('H7_ITEMS', 'A_VAL', 'P', '14', '2');"
      "INSERT INTO zix_field VALUES ('H7_ITEMS', 'A_FLAG', 'L', '1', '0');"
      "INSERT INTO zix_virtualidx VALUES ('VELMORIX_PG', 'H7_ITEMS', 'H7_V1', 'A_FLAG, A_CODE');"
      "INSERT INTO zix_virtualidx VALUES ('VELMORIX_PG', 'H7_ITEMS', 'H7_V2', "
      "'R_E_C_N_O_,D_E_L_E_T_');"
      "INSERT INTO zix_virtualidx VALUES ('VELMORIX_PG', 'H7_ITEMS', 'H7_V3', 'A_CODE,A_NOPE');"
      "INSERT INTO zix_virtualidx VALUES ('VELMORIX_PG', 'OTHER', 'H7_V4', 'A_CODE')");
  tCapture cap;
  tRecordLockServer locks;
  conn->SetLockEngine(&locks);
  int pid = BackendPid(conn.get());
  const std::string env = fx->dsn;
  tTableDefinition* one = conn->GetCacheTableDef("h7_items", env.c_str(), true);
  ASSERT_NE(one, nullptr) << conn->LastErrorText().Str();
  // Asked for in another case than the first time, the name must still lead to the same cache
  // entry.
  tTableDefinition* two = conn->GetCacheTableDef("H7_ITEMS", env.c_str(), true);
  ASSERT_NE(two, nullptr);
  FlushLog(conn.get(), pid);
  // Two requests but one query for columns and one for indexes: the second answer came from the
  // cache. The count covers the session from its start, check-up included.
  EXPECT_EQ(Logged(pid, "information_schema.columns"), 1);
  EXPECT_EQ(Logged(pid, "pg_catalog.pg_index x"), 1);
  // The caller gets a copy of its own and deletes it; the cache keeps the one marked as shared.
  EXPECT_NE(one, two);
  EXPECT_FALSE(one->isShared());
  EXPECT_FALSE(two->isShared());
  tTableDefinition* cached = DbTableCache().FindTable("h7_items", env.c_str());
  ASSERT_NE(cached, nullptr);
  EXPECT_TRUE(cached->isShared());
  // Described and adjusted from ZIX_FIELD.
  EXPECT_EQ(one->FieldCount(), 5);
  // Positions count from 0 in column order: a_code 0, a_val 1, a_flag 2, the deletion mark 3, the
  // record number 4.
  EXPECT_EQ(one->RecnoPos(), 4);
  EXPECT_EQ(one->DeletePos(), 3);
  tField* val = one->FindField("A_VAL");
  ASSERT_NE(val, nullptr);
  // The column is numeric(12,0), but its ZIX_FIELD row says P with 14 and 2. The length and
  // decimals come from the row, and P shows as type N.
  EXPECT_EQ(val->Type(), 'N');
  EXPECT_EQ(val->Len(), 14);
  EXPECT_EQ(val->Dec(), 2);
  EXPECT_EQ(one->FindField("A_FLAG")->Type(), 'L');
  // Six for the code, 8 for the number whatever its 14 digits, 1 each for the flag and the
  // deletion mark, and 8 for the record number: 24.
  EXPECT_EQ(one->RecLen(), 6 + 8 + 1 + 1 + 8);
  // The database's two indexes, then the one usable virtual index.
  ASSERT_EQ(one->IndexCount(), 3);
  EXPECT_STREQ(one->GetIndexDef(0)->IndexName(), "H7_ITEMS1");
  // An index element is a field position, so 0 stands for A_CODE.
  EXPECT_EQ(one->GetIndexDef(0)->GetElement(0), 0);
  EXPECT_FALSE(one->GetIndexDef(0)->isVirtual());
  const tIndexDefinition* v = one->GetIndexDef(2);
  EXPECT_STREQ(v->IndexName(), "H7_V1");
  EXPECT_TRUE(v->isVirtual());
  ASSERT_EQ(v->Count(), 2);
  // 'A_FLAG, A_CODE' becomes positions 2 and 0: the order of the key is kept and the blank after
  // the comma does no harm.
  EXPECT_EQ(v->GetElement(0), 2);
  EXPECT_EQ(v->GetElement(1), 0);
  EXPECT_TRUE(cap.LogHas("Missing virtual index field [A_NOPE] on index [H7_V3]")) << cap.AllLog();
  // The virtual index rows were stored under VELMORIX_PG, so looking one up by name is tried only
  // when the connection uses that environment.
  if (fx->dsn == "velmorix_pg") {
    EXPECT_TRUE(conn->IsVirtualIndex("h7_v4"));
    EXPECT_FALSE(conn->IsVirtualIndex("H7_ITEMS1"));
  }
  // Describing the table also published its highest record number, 41, although it holds a single
  // row.
  EXPECT_EQ(locks.RecCount(one->Hash(), one->FullName()), 41);
  // Copies are private: changing one leaves the cache alone.
  one->SetTableName("CHANGED");
  EXPECT_STREQ(cached->TableName(), "H7_ITEMS");
  delete one;
  delete two;

  // A table under ALTER TABLE is not described.
  tString info("alterer-session");
  // Session 77 takes the lock that stands for ALTER TABLE; the text in info is what the error
  // message must name as the holder.
  ASSERT_TRUE(locks.VirtualLock(77, locks.GetAlterLockName("h7_items").Str(), 0, env.c_str(), info));
  // The entry has to leave the cache, so that the next request must describe the table and meets
  // the lock.
  EXPECT_TRUE(conn->DelCacheTableDef("h7_items", env.c_str()));
  conn->ClearError();
  EXPECT_EQ(conn->GetCacheTableDef("h7_items", env.c_str(), true), nullptr);
  EXPECT_EQ(conn->LastError(), kCommandFailed);
  EXPECT_NE(std::string(conn->LastErrorText().Str())
                .find("Unable to create Table Definition for " + env +
                      "/h7_items -- File is being altered by alterer-session"),
            std::string::npos)
      << conn->LastErrorText().Str();
  locks.VirtualUnLock(77, nullptr, 0, env.c_str());
  conn->SetLockEngine(nullptr);
}

TEST_F(DefCache, RefusedDescriptionsCacheNothing) {
  // h7_nodel has no deletion mark, and h7_big holds a record numbered 2147483647, the largest
  // signed 32-bit value. The limit itself is already refused.
  Sql("CREATE TABLE h7_nodel (a_code char(6) NOT NULL, r_e_c_n_o_ bigint NOT NULL);"
      "CREATE TABLE h7_big (d_e_l_e_t_ char(1) NOT NULL, r_e_c_n_o_ bigint NOT NULL);"
      "INSERT INTO h7_big VALUES (' ', 2147483647)");
  const std::string env = fx->dsn;
  // The missing table has an empty text, which find matches in any string; for it only the null
  // result and the empty cache are really tested.
  struct {
    const char* table;
    const char* text;
  } const cases[] = {
      {"h7_nodel", "Table [H7_NODEL] Error - D_E_L_E_T_ field NOT FOUND."},
      {"h7_big", "Table [H7_BIG] Error - Maximum record number (2147483647.000000) over 2147483647."},
      {"h7_missing", ""},
  };
  tCapture quiet;
  for (const auto& c : cases) {
    conn->ClearError();
    EXPECT_EQ(conn->GetCacheTableDef(c.table, env.c_str(), true), nullptr) << c.table;
    EXPECT_NE(std::string(conn->LastErrorText().Str()).find(c.text), std::string::npos)
        << conn->LastErrorText().Str();
    // A refused table must leave no entry, or the next request would be given a definition that
    // failed its checks.
    EXPECT_EQ(DbTableCache().FindTable(c.table, env.c_str()), nullptr);
  }
  // Near the limit: cached with a warning; audited by its own key.
  Sql("CREATE TABLE h7_near (d_e_l_e_t_ char(1) NOT NULL, r_e_c_n_o_ bigint NOT NULL);"
      "INSERT INTO h7_near VALUES (' ', 2040109466)");
  // The audit key lives in a section named after the environment, with the table as its entry.
  SetDBIniValue(("AUDIT/" + env).c_str(), "h7_near", "1");
  // 2040109466 lies just above 95 percent of 2147483647, so the table is accepted but a warning is
  // logged.
  tTableDefinition* near = conn->GetCacheTableDef("h7_near", env.c_str(), true);
  // Cleared before the assertion, so that a failure there does not leave the setting to later
  // tests.
  SetDBIniValue(("AUDIT/" + env).c_str(), "h7_near", nullptr);
  ASSERT_NE(near, nullptr) << conn->LastErrorText().Str();
  EXPECT_TRUE(near->IsAuditable());
  delete near;
  EXPECT_TRUE(quiet.LogHas("[WARNING] Table [H7_NEAR] - Maximum record number (2040109466.000000) "
                           "near limit 2147483647.")) << quiet.AllLog();
  EXPECT_NE(DbTableCache().FindTable("h7_near", env.c_str()), nullptr);
  // Refreshing a table that is not cached leaves it uncached.
  EXPECT_EQ(conn->RefreshCacheTableDef("h7_missing"), kCommandFailed);
  Sql("CREATE TABLE h7_fine (d_e_l_e_t_ char(1) NOT NULL, r_e_c_n_o_ bigint NOT NULL)");
  // Success here means the table could be described; the next line shows that it was still not put
  // in the cache.
  EXPECT_EQ(conn->RefreshCacheTableDef("h7_fine"), 0);
  EXPECT_EQ(DbTableCache().FindTable("h7_fine", env.c_str()), nullptr);
}

// Inherits the check-up from DefCache, because these tests write to ZIX_FIELD and ZIX_VIEW.
class Maintenance : public DefCache {};

TEST_F(Maintenance, PackRemovesDeletedRowsInBlocks) {
  // Every tenth of the 10000 rows is marked as deleted, so 1000 must go and 9000 stay.
  Sql("CREATE TABLE h7_pack (a_val numeric(10,0) NOT NULL, d_e_l_e_t_ char(1) NOT NULL, "
      "r_e_c_n_o_ bigint NOT NULL PRIMARY KEY);"
      "INSERT INTO zix_field VALUES ('H7_PACK', 'A_VAL', 'P', '10', '0');"
      "INSERT INTO h7_pack SELECT g, CASE WHEN g % 10 = 0 THEN '*' ELSE ' ' END, g "
      "FROM generate_series(1, 10000) g");
  int pid = BackendPid(conn.get());
  EXPECT_TRUE(conn->PackTable("h7_pack")) << conn->LastErrorText().Str();
  EXPECT_EQ(Sql("SELECT count(*) FROM h7_pack"), "9000");
  EXPECT_EQ(Sql("SELECT count(*) FROM h7_pack WHERE d_e_l_e_t_ = '*'"), "0");
  FlushLog(conn.get(), pid);
  // Blocks span 4096 record numbers. Reaching 10000 takes three of them, ending at 4096, 8192 and
  // 12288.
  EXPECT_EQ(Logged(pid, "DELETE FROM h7_pack WHERE D_E_L_E_T_ = '*' AND R_E_C_N_O_ > "), 3);
  // The last block runs to its full width, past the highest record number.
  EXPECT_EQ(Logged(pid, "R_E_C_N_O_ > 8192 AND R_E_C_N_O_ <= 12288"), 1);
  // 9991 to 10000 would be ten rows, but 10000 was marked and packed away, which leaves nine.
  EXPECT_DOUBLE_EQ(conn->GetTableCount("h7_pack", "a_val > 9990"), 9.0);
  // A null condition counts the whole table, as the empty one does in the next test.
  EXPECT_DOUBLE_EQ(conn->GetTableCount("h7_pack", nullptr), 9000.0);

  tString flags;
  EXPECT_TRUE(conn->TableFlags("h7_pack", flags));
  EXPECT_STREQ(flags.Str(), "SNSNNNPNN");
}

// Objects that are not there: the stamp trigger's drop has nothing to do,
// the numbering trigger's reports it missing, and a count of a missing
// table fails (never 0 rows). A view's master is read by its bound name.
TEST_F(Maintenance, MissingObjectsAndAViewsMaster) {
  Sql("CREATE TABLE h7_bare (d_e_l_e_t_ char(1) NOT NULL, r_e_c_n_o_ bigint NOT NULL)");
  tCapture quiet;
  EXPECT_TRUE(conn->DropStampTrigger("h7_bare", "test::Drop"));
  EXPECT_FALSE(conn->DropRecnoTrigger("h7_bare", "test::Drop"));
  EXPECT_EQ(conn->GetTableCount("h7_none", ""), -1);
  EXPECT_DOUBLE_EQ(conn->GetTableCount("h7_bare", ""), 0.0);
  // The second view's name contains a quote, doubled here for SQL. It would break a statement that
  // pasted the name in, so finding it shows that the name is bound.
  Sql("INSERT INTO zix_view VALUES ('V1', 'H7_ONE', 'F1', 1), ('V''2', 'H7_TWO', 'F1', 1)");
  EXPECT_STREQ(conn->GetViewTable("V1").Str(), "H7_ONE");
  EXPECT_STREQ(conn->GetViewTable("V'2").Str(), "H7_TWO");
  // An unknown view gives an empty name.
  EXPECT_STREQ(conn->GetViewTable("V3").Str(), "");
}

// Secondary connections go with their pool; work one of them left open in a
// transaction is rolled back, never committed by the way out.
TEST_F(Maintenance, APoolRollsBackWhatItsConnectionsLeftOpen) {
  Sql("CREATE TABLE h7_pool (code char(4) NOT NULL)");
  auto busy = Connect();
  auto idle = Connect();
  ASSERT_TRUE(busy && idle);
  // Taken now because the connections are handed to the pool below and cannot be asked afterwards.
  const int pids[2] = {BackendPid(busy.get()), BackendPid(idle.get())};
  // Only busy opens a transaction. The insert on idle runs outside one and is committed at once,
  // which gives the test a row that must survive.
  ASSERT_EQ(busy->StrCmtCtl(), 0);
  ASSERT_TRUE(Run(busy.get(), "INSERT INTO h7_pool VALUES ('OPEN')"));
  ASSERT_TRUE(busy->InTransaction());
  ASSERT_TRUE(Run(idle.get(), "INSERT INTO h7_pool VALUES ('DONE')"));
  auto pool = std::make_unique<tConnectionPool>();
  // release passes ownership: from here on the pool deletes the connections.
  pool->Add(busy.release());
  pool->Add(idle.release());
  // Destroys the pool while busy still has its insert uncommitted.
  pool.reset();
  // OPEN was rolled back and DONE had already been committed.
  EXPECT_EQ(Sql("SELECT string_agg(code, ',') FROM h7_pool"), "DONE");
  const std::string gone = "SELECT count(*) FROM pg_stat_activity WHERE pid IN (" + std::to_string(pids[0]) + "," +
                           std::to_string(pids[1]) + ")";
  // A server process ends a little after its client has closed, so its disappearance is awaited
  // for about 5 seconds at most.
  for (int i = 0; i < 50 && Sql(gone) != "0"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Sql(gone), "0");
}

TEST_F(Maintenance, BlocksReportProgressAndStopOnFailure) {
  Sql("CREATE TABLE h7_blocks (a_val numeric(10,0) NOT NULL, r_e_c_n_o_ bigint NOT NULL);"
      "INSERT INTO h7_blocks SELECT 0, g FROM generate_series(1, 10000) g");
  // ExecInBlocks adds the record number range itself, so the statement is given without a WHERE.
  tStatusList status;
  tString q("UPDATE h7_blocks SET a_val = 1");
  EXPECT_TRUE(conn->ExecInBlocks(q, "test::Blocks", 10000, false, 0, &status));
  // Each text carries the upper end of its block and then the total, so the last one reads 12288
  // of 10000.
  EXPECT_EQ(status.texts, (std::vector<std::string>{"EXECINBLOCKS,4096,10000",
                                                   "EXECINBLOCKS,8192,10000",
                                                   "EXECINBLOCKS,12288,10000"}));
  EXPECT_EQ(Sql("SELECT count(*) FROM h7_blocks WHERE a_val = 1"), "10000");
  status.texts.clear();
  // With no records to cover it succeeds and reports no progress.
  EXPECT_TRUE(conn->ExecInBlocks(q, "test::Blocks", 0, false, 0, &status));
  EXPECT_TRUE(status.texts.empty());
  // The second block fails: 4096 records were processed.
  tCapture cap;
  // Divides by zero at record 5000. That lies in the second block, 4097 to 8192, so exactly one
  // block of 4096 is done before the failure.
  tString bad("UPDATE h7_blocks SET a_val = 1 / (r_e_c_n_o_ - 5000)");
  EXPECT_FALSE(conn->ExecInBlocks(bad, "test::Blocks", 10000, false, 0, nullptr));
  EXPECT_TRUE(cap.LogHas("ExecInBlocks operation FAILED. Processed 4096 of 10000 record(s).")) << cap.AllLog();
}

TEST_F(Maintenance, LockTimeOutsAreRetriedBoundedly) {
  Sql("CREATE TABLE h7_locked (a_val numeric(10,0) NOT NULL, r_e_c_n_o_ bigint NOT NULL);"
      "INSERT INTO h7_locked VALUES (0, 1)");
  other = Connect();
  ASSERT_TRUE(other);
  ASSERT_EQ(other->StrCmtCtl(), 0);
  // The update stays uncommitted, so its row lock is held until the rollback further down.
  ASSERT_TRUE(Run(other.get(), "UPDATE h7_locked SET a_val = 5"));  // holds the row
  // Without a time-out the update below would wait for the row without end; this way each attempt
  // gives up after 50 milliseconds.
  ASSERT_TRUE(Run(conn.get(), "SET lock_timeout = '50ms'"));
  int pid = BackendPid(conn.get());
  tCapture quiet;
  tString q("UPDATE h7_locked SET a_val = 7");
  EXPECT_FALSE(conn->ExecInBlocks(q, "test::Locked", 1, false, 0, nullptr));
  FlushLog(conn.get(), pid);
  // The first attempt plus kBlockRetryLimit repeats.
  EXPECT_EQ(Logged(pid, "UPDATE h7_locked SET a_val = 7"), 1 + kBlockRetryLimit);
  // Once the server is going down nothing is tried again.
  SetDbShutdownRequested(true);
  EXPECT_FALSE(conn->ExecInBlocks(q, "test::Locked", 1, false, 0, nullptr));
  // The flag belongs to the process and not to conn, so it is taken back at once; otherwise later
  // calls would not retry either.
  SetDbShutdownRequested(false);
  FlushLog(conn.get(), pid);
  // The count goes on from the one above: a single further attempt was made and no retry.
  EXPECT_EQ(Logged(pid, "UPDATE h7_locked SET a_val = 7"), 2 + kBlockRetryLimit);
  // Drops the value 5 and frees the row, so the next call can write 7.
  other->Rollback();
  other->EndCmtCtl();
  // Released: it goes through.
  EXPECT_TRUE(conn->ExecInBlocks(q, "test::Locked", 1, false, 0, nullptr));
  EXPECT_EQ(Sql("SELECT a_val FROM h7_locked"), "7");
}

TEST_F(DefCache, FieldRegistrationAndAdjustment) {
  const std::string env = fx->dsn;
  Sql("CREATE TABLE h7_fields (a_d char(8) NOT NULL, a_bad char(10) NOT NULL, a_ts timestamp, "
      "a_u char(16) NOT NULL, a_m text, a_n numeric(9,0) NOT NULL, a_l char(1) NOT NULL, "
      "a_c char(5) NOT NULL, d_e_l_e_t_ char(1) NOT NULL, r_e_c_n_o_ bigint NOT NULL)");
  // The rows a create request writes for the server's own types.
  tTableDefinition reg("h7_fields", env.c_str());
  reg.AddField("A_D", 'D', 8, 0, true, true);
  reg.AddField("A_N", 'N', 12, 2, true, true);
  reg.AddField("A_L", 'L', 1, 0, true, true);
  reg.AddField("A_M", 'M', 10, 0, true, true);
  reg.AddField("A_U", 'C', 16, 0, true, true)->SetNewUUIDType(true);
  reg.AddField("A_C", 'C', 5, 0, true, true);
  reg.AddField("R_E_C_N_O_", 'R', 15, 0, true, true);
  // Only types the database cannot tell by itself get a row. The plain character field A_C and the
  // record number get none, N is stored as P and the UUID field as U.
  ASSERT_TRUE(conn->RegisterFields(reg)) << conn->LastErrorText().Str();
  EXPECT_EQ(Sql("SELECT string_agg(trim(field_name) || ':' || trim(field_type) || ':' || "
                "trim(field_prec) || ':' || trim(field_dec), ',' ORDER BY field_name) FROM "
                "zix_field WHERE field_table = 'H7_FIELDS'"),
            "A_D:D:8:0,A_L:L:1:0,A_M:M:10:0,A_N:P:12:2,A_U:U:16:0");
  // Inside the caller's transaction the new rows are part of it: its
  // rollback brings the old ones back.
  tTableDefinition other("h7_fields", env.c_str());
  other.AddField("A_L", 'L', 1, 0, true, true);
  conn->StrCmtCtl();
  // Replaces the table's five rows with the single one for A_L.
  ASSERT_TRUE(conn->RegisterFieldsAnew("h7_fields", other)) << conn->LastErrorText().Str();
  conn->Rollback();
  conn->EndCmtCtl();
  // All five are back, so the replacement made no commit of its own.
  EXPECT_EQ(Sql("SELECT count(*) FROM zix_field WHERE field_table = 'H7_FIELDS'"), "5");
  // Rows that do not fit what the database holds, and one for no column.
  Sql("INSERT INTO zix_field VALUES ('H7_FIELDS', 'A_BAD', 'D', '10', '0');"
      "INSERT INTO zix_field VALUES ('H7_FIELDS', 'A_TS', 'D', '8', '0');"
      "INSERT INTO zix_field VALUES ('H7_FIELDS', 'A_GONE', 'L', '1', '0')");
  tCapture cap;
  tTableDefinition* d = conn->GetCacheTableDef("h7_fields", env.c_str(), true);
  ASSERT_NE(d, nullptr) << conn->LastErrorText().Str();
  // What each field must be after the adjustment. A_N takes 12,2 from its row. A_BAD stays C 10
  // since a 10-character column is not accepted as a date, and A_TS stays J although its row says
  // D.
  struct {
    const char* name;
    char type;
    int len, dec;
  } const want[] = {{"A_D", 'D', 8, 0},  {"A_BAD", 'C', 10, 0}, {"A_TS", 'J', 8, 0},
                    {"A_U", 'C', 16, 0}, {"A_M", 'M', 10, 0},  {"A_N", 'N', 12, 2},
                    {"A_L", 'L', 1, 0},  {"A_C", 'C', 5, 0}};
  for (const auto& w : want) {
    tField* f = d->FindField(w.name);
    ASSERT_NE(f, nullptr) << w.name;
    EXPECT_EQ(f->Type(), w.type) << w.name;
    EXPECT_EQ(f->Len(), w.len) << w.name;
    EXPECT_EQ(f->Dec(), w.dec) << w.name;
  }
  EXPECT_TRUE(d->FindField("A_U")->IsNewUUIDType());
  EXPECT_TRUE(cap.LogHas("Table H7_FIELDS ZIX_Field A_BAD invalid conversion from [C / 10] to [D]."))
      << cap.AllLog();
  // The copy is the caller's; the cached entry goes separately below.
  delete d;
  // With AdjustError on the same rows refuse the table.
  ASSERT_TRUE(conn->DelCacheTableDef("h7_fields", env.c_str()));
  SetDBIniValue("General", "AdjustError", "1");
  conn->ClearError();
  EXPECT_EQ(conn->GetCacheTableDef("h7_fields", env.c_str(), true), nullptr);
  // Taken back before the checks, so that the setting does not outlast this request.
  SetDBIniValue("General", "AdjustError", nullptr);
  EXPECT_NE(std::string(conn->LastErrorText().Str())
                .find("Table [H7_FIELDS] Error - ADJUSTFIELDS FAILED."),
            std::string::npos);
  EXPECT_TRUE(cap.LogHas("[ERROR] INCOMPLETE OR INVALID ZIX_FIELD DEFINITION : Table [H7_FIELDS] "
                         "Env ( POSTGRES/" + env + " )."));
  // A numeric column without its row counts wherever it stands, the first
  // one too: the table is refused the same way.
  Sql("CREATE TABLE h7_num (a_n numeric(9,0) NOT NULL, a_c char(2) NOT NULL, d_e_l_e_t_ char(1) NOT NULL, "
      "r_e_c_n_o_ bigint NOT NULL)");
  SetDBIniValue("General", "AdjustError", "1");
  // a_n stands at position 0 and has no ZIX_FIELD row, so it shows that the first field is checked
  // like the others.
  EXPECT_EQ(conn->GetCacheTableDef("h7_num", env.c_str(), true), nullptr);
  SetDBIniValue("General", "AdjustError", nullptr);
  // Gone with the table, whatever case the name comes in.
  EXPECT_TRUE(conn->Unregister("h7_fields", false));
  EXPECT_EQ(Sql("SELECT count(*) FROM zix_field WHERE field_table = 'H7_FIELDS'"), "0");
  // Unique-key errors that concern the record number.
  conn->sDbErrorMessage = "duplicate key value violates unique constraint \"h7_fields_pk\"";
  EXPECT_TRUE(conn->IsErrorOnRecno(&reg));
  conn->sDbErrorMessage = "duplicate key value violates unique constraint \"h7_fields_unq\"";
  EXPECT_FALSE(conn->IsErrorOnRecno(&reg));
}

TEST_F(Maintenance, UniqueKeyKeepsDeletedRowsApart) {
  const std::string env = fx->dsn;
  // Records 1 and 2 have the same key, A and 1, but record 1 is marked as deleted. A unique index
  // on the key alone would fail on them.
  Sql("CREATE TABLE h7_unq (a_code char(6) NOT NULL, a_val numeric(5,0) NOT NULL, "
      "d_e_l_e_t_ char(1) NOT NULL, r_e_c_n_o_ bigint NOT NULL, r_e_c_d_e_l_ bigint NOT NULL);"
      "INSERT INTO h7_unq VALUES ('A', 1, '*', 1, 0), ('A', 1, ' ', 2, 0), ('B', 1, ' ', 3, 0)");
  EXPECT_EQ(conn->UniqueKey("h7_unq", "A_CODE+A_VAL"), -11);  // not cached: nothing done
  tCapture quiet;
  // Called to fill the cache, which UniqueKey needs; the copy it returns is not used and is
  // deleted at once.
  delete conn->GetCacheTableDef("h7_unq", env.c_str(), true);
  EXPECT_EQ(conn->UniqueKey("h7_unq", "A_CODE+NOPE"), kCommandFailed);
  const char* indexdef =
      "SELECT indexdef FROM pg_indexes WHERE schemaname = current_schema() AND indexname = "
      "'h7_unq_unq'";
  // The unknown column was noticed before an index was created.
  EXPECT_EQ(Sql(indexdef), "");
  // Blanks around the table name and lower-case key fields are accepted.
  EXPECT_EQ(conn->UniqueKey(" h7_unq ", "a_code+a_val"), 0) << conn->LastErrorText().Str();
  EXPECT_NE(Sql(indexdef).find("UNIQUE INDEX h7_unq_unq ON " + schema +
                               ".h7_unq USING btree (a_code, a_val, r_e_c_d_e_l_)"),
            std::string::npos)
      << Sql(indexdef);
  // The deleted record gets its own number, 1, and live ones keep 0. The keys become A,1,1 and
  // A,1,0, which differ, while two live records with the same key would still collide.
  EXPECT_EQ(Sql("SELECT string_agg(r_e_c_d_e_l_::text, ',' ORDER BY r_e_c_n_o_) FROM h7_unq"),
            "1,0,0");
  // Again: the old index goes first; an empty key only drops it.
  EXPECT_EQ(conn->UniqueKey("h7_unq", "A_CODE"), 0) << conn->LastErrorText().Str();
  // The index has the new key, so the old one was dropped and not kept. A_CODE alone is still
  // unique here: A,1 and A,0 and B,0.
  EXPECT_NE(Sql(indexdef).find("(a_code, r_e_c_d_e_l_)"), std::string::npos);
  EXPECT_EQ(conn->UniqueKey("h7_unq", ""), 0);
  EXPECT_EQ(Sql(indexdef), "");
}

TEST_F(DefCache, IndexTraceListsIndexesOnceAndCountsUses) {
  const std::string env = fx->dsn;
  // The primary key brings an index of its own, h7_traced_pkey, so the table has two indexes to
  // list.
  Sql("CREATE TABLE h7_traced (a_code char(6) NOT NULL, d_e_l_e_t_ char(1) NOT NULL, "
      "r_e_c_n_o_ bigint NOT NULL PRIMARY KEY);"
      "CREATE INDEX h7_traced1 ON h7_traced (a_code, r_e_c_n_o_)");
  tRecordLockServer locks;
  conn->SetLockEngine(&locks);
  conn->bIndexTraceActive = true;
  // Makes the trace definition directly, without another check-up; it must be there before the
  // table is described, since that is when its indexes are listed.
  ASSERT_TRUE(conn->CreateTraceDef());
  tTableDefinition* d = conn->GetCacheTableDef("h7_traced", env.c_str(), true);
  ASSERT_NE(d, nullptr) << conn->LastErrorText().Str();
  const char* rows =
      "SELECT string_agg(trim(idx_env) || ':' || trim(idx_table) || ':' || trim(idx_name) || ':' "
      "|| trim(idx_key) || ':' || idx_use, ',' ORDER BY idx_name, idx_use) FROM zix_idxstats";
  // Lowered and then raised, because the environment is stored in upper case in the statistics.
  std::string e = tPgTestConnection::Lower(env.c_str());
  for (auto& c : e) c = char(std::toupper(static_cast<unsigned char>(c)));
  // Both indexes are listed with a use of 0 before anything has used them.
  const std::string listed = e + ":H7_TRACED:H7_TRACED1:A_CODE,R_E_C_N_O_:0," + e +
                             ":H7_TRACED:H7_TRACED_PKEY:R_E_C_N_O_:0";
  EXPECT_EQ(Sql(rows), listed);
  // Listed once: a second description adds nothing.
  ASSERT_TRUE(conn->DelCacheTableDef("h7_traced", env.c_str()));
  delete conn->GetCacheTableDef("h7_traced", env.c_str(), true);
  EXPECT_EQ(Sql(rows), listed);
  // A use is written as a row of its own with idx_use 1; the listed row with 0 stays as it is.
  EXPECT_EQ(conn->TraceIndex("h7_traced", d->GetIndexDef(0)), 0);
  EXPECT_EQ(Sql("SELECT count(*) || ':' || count(DISTINCT r_e_c_n_o_) FROM zix_idxstats WHERE "
                "idx_use = 1 AND idx_key = 'A_CODE,R_E_C_N_O_'"),
            "1:1");
  // Two listed indexes and one use make three rows, each with its own record number.
  EXPECT_EQ(Sql("SELECT count(DISTINCT r_e_c_n_o_) FROM zix_idxstats"), "3");
  // Only now, because the index passed to TraceIndex above belongs to this definition.
  delete d;
  // With the trace off nothing is written.
  conn->bIndexTraceActive = false;
  tIndexDefinition any("H7_TRACED1", false);
  // Returns 0 with the trace off as well, so the unchanged count of 3 is what shows that nothing
  // was written.
  EXPECT_EQ(conn->TraceIndex("h7_traced", &any), 0);
  EXPECT_EQ(Sql("SELECT count(*) FROM zix_idxstats"), "3");
  // Detached before locks goes out of scope; conn is closed later, in TearDown.
  conn->SetLockEngine(nullptr);
  tDBConnection::FreeIdxTraceDef();
}
