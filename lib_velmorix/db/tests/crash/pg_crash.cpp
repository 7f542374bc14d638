// A PostgreSQL server killed during a rebuild's copy of the rows: its crash
// recovery undoes the whole change, the table keeps every row and its shape.
#include <string>
#include <thread>

#include "lib_velmorix/db/tests/crash/rebuild_crash.h"
#include "lib_velmorix/drivers/postgres/pgconnection.h"

namespace {

TEST_F(RebuildCrash, PostgreSqlKilledDuringTheCopyKeepsTheTableAsItWas) {
  Use("pgcrash", "POSTGRES");
  if (IsSkipped()) return;
  // What an earlier run left (a repeated run keeps the server).
  Sql("DROP EVENT TRIGGER IF EXISTS attach; DROP TABLE IF EXISTS t1, t1_bkp; DROP FUNCTION IF "
      "EXISTS attach(); DROP FUNCTION IF EXISTS hold()");
  auto c = Connect();
  ASSERT_TRUE(c);
  MakeTable(c.get());
  Sql("INSERT INTO t1 (cod, qty, r_e_c_n_o_) SELECT 'c' || i, i, i FROM generate_series(1, 9000) i");
  const std::string rows = "SELECT count(*) || ' ' || md5(string_agg(cod || qty, ',' ORDER BY r_e_c_n_o_)) FROM t1";
  const std::string before = Sql(rows);
  // The new table's copy stops at row 5000 until the server goes down.
  Sql("CREATE FUNCTION hold() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.r_e_c_n_o_ = 5000 "
      "THEN PERFORM pg_sleep(60); END IF; RETURN NEW; END $$;"
      "CREATE FUNCTION attach() RETURNS event_trigger LANGUAGE plpgsql AS $$ DECLARE r record; BEGIN "
      "FOR r IN SELECT * FROM pg_event_trigger_ddl_commands() WHERE command_tag = 'CREATE TABLE' "
      "AND object_identity = 'public.t1' LOOP EXECUTE 'CREATE TRIGGER hold BEFORE INSERT ON t1 FOR "
      "EACH ROW EXECUTE PROCEDURE hold()'; END LOOP; END $$;"
      "CREATE EVENT TRIGGER attach ON ddl_command_end EXECUTE PROCEDURE attach()");
  tAutoArray<tActionField> list;
  Changes(list, {{"COD", 'C', 'C', 4, 6, 0, 0, ACT_CHGLEN}, {"QTY", 'N', 'N', 10, 10, 0, 0, 0}});
  tTableDefinition def("T1", "env");
  ASSERT_TRUE(c->DescribeTable(&def));
  msboolean ok = true;
  std::thread change([&] { ok = static_cast<tPostgresConnection*>(c.get())->AlterStructure("T1", list, &def); });
  const bool held = Sleeping("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'");
  Crash();
  change.join();
  ASSERT_TRUE(held);
  EXPECT_FALSE(ok);
  EXPECT_EQ(Sql(rows), before);
  EXPECT_EQ(Sql("SELECT count(*) FROM pg_tables WHERE tablename = 't1_bkp'"), "0");
  EXPECT_EQ(Sql("SELECT character_maximum_length FROM information_schema.columns WHERE "
                "table_name = 't1' AND column_name = 'cod'"),
            "6");
  // Without the hold the change runs on the table as it was.
  Sql("DROP EVENT TRIGGER attach");
  auto again = Connect();
  ASSERT_TRUE(again);
  tTableDefinition now("T1", "env");
  ASSERT_TRUE(again->DescribeTable(&now));
  ASSERT_TRUE(static_cast<tPostgresConnection*>(again.get())->AlterStructure("T1", list, &now)) << again->sDbErrorMessage.Str();
  EXPECT_EQ(Sql("SELECT count(*) || ' ' || max(length(cod)) FROM t1"), "9000 4");
}

TEST_F(RebuildCrash, PostgreSqlRestartedUnderKeptStatementsAnswersTheLostLinkThenServesAfterAReconnect) {
  Use("pgcrash", "POSTGRES");
  if (IsSkipped()) return;
  KeptStatementsAcrossARestart();
}

TEST_F(RebuildCrash, PostgreSqlRestartedUnderAKeptSeekAnswersTheLostLinkThenFindsAfterAReconnect) {
  Use("pgcrash", "POSTGRES");
  if (IsSkipped()) return;
  KeptSeekAcrossARestart();
}

}  // namespace
