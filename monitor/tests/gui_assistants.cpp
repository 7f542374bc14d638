// The Assistants page of the real window: connection tests, index
// monitoring and the virtual index wizard against real PostgreSQL tables.
#include <gtest/gtest.h>

#include "monitor/tests/gui_fixture.h"

using namespace monitor::testing;

namespace {

TEST_F(MonitorGui, AssistantsTestConnectionsAndSwitchIndexMonitoring) {
  tOperator op;
  auto w = Open();
  w->MainTabs->setCurrentWidget(w->TabPage_7);
  auto test = [&](const char* kind, const char* env, bool finish) {
    OnceShown<ConnectWizard>([=](ConnectWizard* z) {
      z->databases->setCurrentText(QString::fromUtf8(kind));
      z->environment->setText(QString::fromUtf8(env));
      z->showPage(z->WizardPage_3);
      QTest::mouseClick(finish ? z->finishButton() : z->cancelButton(), Qt::LeftButton);
    });
    op.seen.clear();
    QTest::mouseClick(w->TstConnectBtn, Qt::LeftButton);
    return op.seen.join(QLatin1Char('|'));
  };
  EXPECT_EQ(test("Postgres", "VMX", true), QString::fromUtf8("Assistente de Conexão\tConexão Ok!"));
  EXPECT_TRUE(test("Postgres", "NOPE", true).startsWith(QString::fromUtf8("Assistente de Conexão\tFalha de conexão : -")));
  EXPECT_TRUE(test("Oracle", "", true).startsWith(QString::fromUtf8("Assistente de Conexão\tFalha de conexão : -")))
      << "a kind whose database is not here is refused by the server";
  EXPECT_EQ(test("Postgres", "VMX", false), QString()) << "Cancel sends nothing";

  auto monitorIndexes = [&](bool on, bool finish) {
    OnceShown<IndexMonWizard>([=](IndexMonWizard* z) {
      QTest::mouseClick(z->nextButton(), Qt::LeftButton);
      (on ? z->radio_on : z->radio_off)->click();
      QTest::mouseClick(finish ? z->finishButton() : z->cancelButton(), Qt::LeftButton);
    });
    QTest::mouseClick(w->MonitorIndexBtn, Qt::LeftButton);
  };
  monitorIndexes(true, false);
  EXPECT_EQ(FileValue(server->dir, "General", "TraceIndex"), "<absent>") << "Cancel writes nothing";
  EXPECT_FALSE(w->VirtualIndexBtn->isEnabled());
  monitorIndexes(true, true);
  EXPECT_EQ(FileValue(server->dir, "General", "TraceIndex"), "1");
  EXPECT_TRUE(server->WaitFor("[INFO] TraceIndex [ENABLED]", 5000));
  EXPECT_TRUE(w->VirtualIndexBtn->isEnabled());
  monitorIndexes(false, true);
  EXPECT_EQ(FileValue(server->dir, "General", "TraceIndex"), "0");
  EXPECT_FALSE(w->VirtualIndexBtn->isEnabled()) << "off, and no virtual indexes";
}

TEST_F(MonitorGui, VirtualIndexWizardRegistersTheLeastUsedIndexes) {
  tOperator op;
  auto w = Open();
  const std::string t = MakeTable(Db(), "vix", 50);
  const std::string index = t + "1";
  Db().Query("CREATE INDEX " + index + " ON " + t + " (code, r_e_c_n_o_)");
  OnceShown<IndexMonWizard>([](IndexMonWizard* z) {  // monitoring on through its wizard
    QTest::mouseClick(z->nextButton(), Qt::LeftButton);
    z->radio_on->click();
    QTest::mouseClick(z->finishButton(), Qt::LeftButton);
  });
  QTest::mouseClick(w->MonitorIndexBtn, Qt::LeftButton);
  ASSERT_TRUE(w->VirtualIndexBtn->isEnabled());
  // The servers of tests running beside this one share the database and empty
  // ZIX_IDXSTATS at their check-up: a try whose statistics went missing before
  // the wizard read them is cancelled and made again.
  // Another environment's registration, a stale one of this environment's,
  // and statistics of an index the database does not have (its drop fails).
  const std::string other = "OTHERENV", ghost = index + "g";
  int rows = -1;
  bool checked = false, registered = false;
  for (int attempt = 0; attempt < 4 && !checked; ++attempt) {
    {  // seeks in the index's order while monitoring is on
      tSession s(server->port, "seeker");
      ASSERT_EQ(s.rc, 0);
      s.w = v40ZQ_Open(s.h, const_cast<char*>(t.c_str()), false, false);
      ASSERT_GT(s.w, 0);
      v40ZQ_SetKey(s.h, s.w, 2);
      ASSERT_TRUE(s.Work(t, 5));
    }
    const std::string stats =
        Db().Query("SELECT idx_env || '|' || idx_name FROM zix_idxstats WHERE lower(idx_table) = '" + t + "' LIMIT 1");
    if (stats.empty()) continue;
    const std::string env = stats.substr(0, stats.find('|'));
    if (!registered) {
      for (const auto& [e, name] : std::vector<std::pair<std::string, std::string>>{{other, "OTHER_IX"}, {env, "STALE_IX"}})
        Db().Query("INSERT INTO zix_virtualidx (idx_env, idx_table, idx_name, idx_key) VALUES ('" + e + "', upper('" + t +
                   "'), '" + name + "', 'CODE')");
      registered = true;
    }
    Db().Query("INSERT INTO zix_idxstats (idx_env, idx_table, idx_name, idx_key, idx_use, r_e_c_n_o_) SELECT '" + env +
               "', upper('" + t + "'), upper('" + ghost + "'), 'CODE', 1, COALESCE(MAX(r_e_c_n_o_), 0) + 1 FROM zix_idxstats "
               "WHERE NOT EXISTS (SELECT 1 FROM zix_idxstats WHERE idx_name = upper('" + ghost + "'))");
    rows = -1;
    OnceShown<VirtualIndexWizard>([&](VirtualIndexWizard* z) {
      QTest::mouseClick(z->nextButton(), Qt::LeftButton);
      z->SetDB(QStringLiteral("Postgres"));
      z->SetEnv(QString::fromStdString(env).toLower());  // looked up in capitals
      QTest::mouseClick(z->nextButton(), Qt::LeftButton);
      if (z->currentPage() != z->WizardPage_3) return QTest::mouseClick(z->cancelButton(), Qt::LeftButton);
      rows = z->table1->numRows();
      int found = 0;
      for (int r = 0; r < rows; ++r)
        for (const std::string& name : {index, ghost})
          if (z->table1->text(r, 2).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0) {
            z->table1->item(r, 0)->setCheckState(Qt::Checked);
            ++found;
          }
      checked = found == 2;
      if (!checked) return QTest::mouseClick(z->cancelButton(), Qt::LeftButton);
      op.answers[QString::fromUtf8("Atenção\tPor questões de performance")] = QStringLiteral("Sim");
      QTest::mouseClick(z->finishButton(), Qt::LeftButton);
    });
    QTest::mouseClick(w->VirtualIndexBtn, Qt::LeftButton);
  }
  ASSERT_TRUE(checked) << "the server recorded no use of " << index;
  ASSERT_GT(rows, 0) << op.seen.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tAs alterações nos índices virtuais apenas terão efeito")));
  EXPECT_EQ(Db().Query("SELECT count(*) FROM pg_indexes WHERE indexname = '" + index + "'"), "0")
      << "the database no longer maintains it";
  EXPECT_EQ(Db().Query("SELECT count(*) FROM zix_virtualidx WHERE lower(idx_name) = '" + index + "'"), "1")
      << "and the server keeps it as a virtual index";
  EXPECT_EQ(Db().Query("SELECT count(*) FROM zix_virtualidx WHERE lower(idx_name) = '" + ghost + "'"), "0")
      << "an index the server did not drop is not registered";
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tO servidor não removeu estes índices")))
      << op.seen.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(Db().Query("SELECT count(*) FROM zix_virtualidx WHERE idx_env = '" + other + "'"), "1")
      << "other environments keep their registrations";
  EXPECT_EQ(Db().Query("SELECT count(*) FROM zix_virtualidx WHERE idx_name = 'STALE_IX'"), "0")
      << "this environment's are replaced by the selection";
  Db().Query("DELETE FROM zix_virtualidx WHERE idx_env = '" + other + "'");
  EXPECT_EQ(FileValue(server->dir, "VirtualIndex", "has_indexes"), "1") << "only what the server confirmed";
  EXPECT_EQ(FileValue(server->dir, "General", "TraceIndex"), "0") << "monitoring switched off as answered";
  EXPECT_TRUE(w->VirtualIndexBtn->isEnabled()) << "a virtual index is registered";
  const std::string ini = SlurpFile("tarnwicke.ini");
  EXPECT_NE(ini.find("DB=Postgres"), std::string::npos) << ini;
}

}  // namespace
