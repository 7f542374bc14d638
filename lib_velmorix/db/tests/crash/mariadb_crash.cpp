// A MariaDB server killed while a rebuild copies the saved values back: the
// rows stay in the table, the values not yet copied in the unmarked backup,
// and the table's next description copies them back first.
#include <string>
#include <thread>

#include "lib_velmorix/db/tests/crash/rebuild_crash.h"

namespace {

TEST_F(RebuildCrash, MariaDbKilledDuringTheCopyLosesNoValue) {
  Use("mariadbcrash", "MYSQL");
  if (IsSkipped()) return;
  // What an earlier run left (a repeated run keeps the server).
  Sql("DROP TABLE IF EXISTS T1, T1_BKP");
  auto c = Connect();
  ASSERT_TRUE(c);
  MakeTable(c.get());
  Sql("INSERT INTO T1 (COD, QTY, R_E_C_N_O_) SELECT concat('c', seq), seq, seq FROM seq_1_to_9000");
  const std::string values =
      "SELECT count(*), md5(group_concat(COD, QTY ORDER BY R_E_C_N_O_)) FROM T1";
  const std::string before = Sql(values);
  // The copy of the saved values back stops at row 5000 until the server goes down.
  Exec(c.get(), "CREATE TRIGGER T1_HOLD BEFORE UPDATE ON T1 FOR EACH ROW BEGIN IF "
                "NEW.R_E_C_N_O_ = 5000 THEN DO SLEEP(60); END IF; END");
  tAutoArray<tActionField> list;
  Changes(list, {{"COD", 'C', 'C', 8, 6, 0, 0, ACT_CHGLEN}, {"QTY", 'N', 'N', 10, 10, 0, 0, 0}});
  msboolean ok = true;
  std::thread change([&] { ok = c->AlterTable("T1", list, nullptr); });
  const bool held = Sleeping(
      "SELECT count(*) FROM information_schema.processlist WHERE state = 'User sleep'");
  Crash();
  change.join();
  ASSERT_TRUE(held);
  EXPECT_FALSE(ok);
  // The rows are all there; the values not copied yet are only in the backup.
  EXPECT_EQ(Sql("SELECT count(*) FROM T1"), "9000");
  EXPECT_EQ(Sql("SELECT count(*) FROM T1_BKP"), "9000");
  EXPECT_NE(Sql(values), before);
  // The table's first description copies them back before anyone reads it
  // and marks the backup; the next change then runs on it.
  Sql("DROP TRIGGER T1_HOLD");
  auto again = Connect();
  ASSERT_TRUE(again);
  // (The step of NewCacheTableDef; the rest of a description needs the
  // control tables this database lacks.)
  ASSERT_TRUE(again->RecoverRebuild("T1", "crash")) << again->sDbErrorMessage.Str();
  EXPECT_EQ(Sql(values), before);
  EXPECT_EQ(Sql("SELECT table_comment FROM information_schema.tables WHERE table_schema = "
                "database() AND table_name = 'T1_BKP'"),
            "copied back");
  tAutoArray<tActionField> next;
  Changes(next, {{"COD", 'C', 'C', 7, 8, 0, 0, ACT_CHGLEN}, {"QTY", 'N', 'N', 10, 10, 0, 0, 0}});
  ASSERT_TRUE(again->AlterTable("T1", next, nullptr)) << again->sDbErrorMessage.Str();
  EXPECT_EQ(Sql(values), before);
}

TEST_F(RebuildCrash, MariaDbRestartedUnderKeptStatementsAnswersTheLostLinkThenServesAfterAReconnect) {
  Use("mariadbcrash", "MYSQL");
  if (IsSkipped()) return;
  KeptStatementsAcrossARestart();
}

TEST_F(RebuildCrash, MariaDbRestartedUnderAKeptSeekAnswersTheLostLinkThenFindsAfterAReconnect) {
  Use("mariadbcrash", "MYSQL");
  if (IsSkipped()) return;
  KeptSeekAcrossARestart();
}

}  // namespace
