// The Assistants page of the real window: connection tests, index
// monitoring and the virtual index wizard against real PostgreSQL tables.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "monitor/tests/gui_fixture.h"
#include "tests/support/fresh_process.h"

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
  bool offered = false;
  OnceShown<IndexMonWizard>([&](IndexMonWizard* z) {
    offered = z->radio_on->isChecked() && !z->radio_off->isChecked();
    QTest::mouseClick(z->nextButton(), Qt::LeftButton);
    QTest::mouseClick(z->finishButton(), Qt::LeftButton);
  });
  QTest::mouseClick(w->MonitorIndexBtn, Qt::LeftButton);
  EXPECT_TRUE(offered) << "the wizard starts from the server's setting";
  EXPECT_EQ(FileValue(server->dir, "General", "TraceIndex"), "1") << "Finish without a change keeps it";
  monitorIndexes(false, true);
  EXPECT_EQ(FileValue(server->dir, "General", "TraceIndex"), "0");
  EXPECT_FALSE(w->VirtualIndexBtn->isEnabled()) << "off, and no virtual indexes";
}

// Switches index monitoring on through its wizard, has a session seek in
// the order of t's second index so that the server records its use, and
// runs the virtual index wizard on the environment the statistics name:
// `prepare` runs before each try with that environment, the rows named in
// `names` are checked and Finish is pressed. The servers of tests running
// beside this one share the database and empty ZIX_IDXSTATS at their
// check-up: a try whose statistics went missing before the wizard read them
// is cancelled and made again. `checked` tells whether a try got that far.
struct tWizardRun {
  int rows = -1;
  bool checked = false;
};
tWizardRun RunVirtualIndexWizard(monitorDialog* w, tOperator& op, int port, const std::string& t,
                                 const std::vector<std::string>& names,
                                 const std::function<void(const std::string& env)>& prepare) {
  OnceShown<IndexMonWizard>([](IndexMonWizard* z) {
    QTest::mouseClick(z->nextButton(), Qt::LeftButton);
    z->radio_on->click();
    QTest::mouseClick(z->finishButton(), Qt::LeftButton);
  });
  QTest::mouseClick(w->MonitorIndexBtn, Qt::LeftButton);
  EXPECT_TRUE(w->VirtualIndexBtn->isEnabled());
  tWizardRun run;
  for (int attempt = 0; attempt < 4 && !run.checked; ++attempt) {
    {  // seeks in the index's order while monitoring is on
      tSession s(port, "seeker");
      EXPECT_EQ(s.rc, 0);
      s.w = v40ZQ_Open(s.h, const_cast<char*>(t.c_str()), false, false);
      EXPECT_GT(s.w, 0);
      v40ZQ_SetKey(s.h, s.w, 2);
      EXPECT_TRUE(s.Work(t, 5));
    }
    const std::string stats =
        Db().Query("SELECT idx_env || '|' || idx_name FROM zix_idxstats WHERE lower(idx_table) = '" + t + "' LIMIT 1");
    if (stats.empty()) continue;
    const std::string env = stats.substr(0, stats.find('|'));
    prepare(env);
    run.rows = -1;
    OnceShown<VirtualIndexWizard>([&](VirtualIndexWizard* z) {
      QTest::mouseClick(z->nextButton(), Qt::LeftButton);
      z->SetDB(QStringLiteral("Postgres"));
      z->SetEnv(QString::fromStdString(env).toLower());  // looked up in capitals
      QTest::mouseClick(z->nextButton(), Qt::LeftButton);
      if (z->currentPage() != z->WizardPage_3) return QTest::mouseClick(z->cancelButton(), Qt::LeftButton);
      run.rows = z->table1->numRows();
      size_t found = 0;
      for (int r = 0; r < run.rows; ++r)
        for (const std::string& name : names)
          if (z->table1->text(r, 2).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0) {
            z->table1->item(r, 0)->setCheckState(Qt::Checked);
            ++found;
          }
      run.checked = found == names.size();
      if (!run.checked) return QTest::mouseClick(z->cancelButton(), Qt::LeftButton);
      op.answers[QString::fromUtf8("Atenção\tPor questões de performance")] = QStringLiteral("Sim");
      QTest::mouseClick(z->finishButton(), Qt::LeftButton);
    });
    QTest::mouseClick(w->VirtualIndexBtn, Qt::LeftButton);
  }
  return run;
}

TEST_F(MonitorGui, VirtualIndexWizardRegistersTheLeastUsedIndexes) {
  tOperator op;
  auto w = Open();
  // An earlier run's index on this database is still registered as virtual:
  // the wizard would offer it checked and count it again.
  Db().Query("DELETE FROM zix_virtualidx WHERE idx_table LIKE 'MON_VIX\\_%'");
  const std::string t = MakeTable(Db(), "vix", 50);
  const std::string index = t + "1";
  Db().Query("CREATE INDEX " + index + " ON " + t + " (code, r_e_c_n_o_)");
  // Another environment's registration, a stale one of this environment's,
  // and statistics of an index the database does not have (its drop fails).
  const std::string other = "OTHERENV", ghost = index + "g";
  bool registered = false;
  std::string usedEnv;
  const tWizardRun run = RunVirtualIndexWizard(w.get(), op, server->port, t, {index, ghost}, [&](const std::string& env) {
    usedEnv = env;
    if (!registered) {
      for (const auto& [e, name] : std::vector<std::pair<std::string, std::string>>{{other, "OTHER_IX"}, {env, "STALE_IX"}})
        Db().Query("INSERT INTO zix_virtualidx (idx_env, idx_table, idx_name, idx_key) VALUES ('" + e + "', upper('" + t +
                   "'), '" + name + "', 'CODE')");
      registered = true;
    }
    Db().Query("INSERT INTO zix_idxstats (idx_env, idx_table, idx_name, idx_key, idx_use, r_e_c_n_o_) SELECT '" + env +
               "', upper('" + t + "'), upper('" + ghost + "'), 'CODE', 1, COALESCE(MAX(r_e_c_n_o_), 0) + 1 FROM zix_idxstats "
               "WHERE NOT EXISTS (SELECT 1 FROM zix_idxstats WHERE idx_name = upper('" + ghost + "'))");
  });
  const bool checked = run.checked;
  const int rows = run.rows;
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
  QString db, env;
  OnceShown<VirtualIndexWizard>([&](VirtualIndexWizard* z) {
    db = z->databases->currentText();
    env = z->environment->text();
    QTest::mouseClick(z->cancelButton(), Qt::LeftButton);
  });
  QTest::mouseClick(w->VirtualIndexBtn, Qt::LeftButton);
  EXPECT_EQ(db, QStringLiteral("Postgres")) << "the last Finish's kind is offered again";
  EXPECT_EQ(env, QString::fromStdString(usedEnv).toLower()) << "and its environment as typed";
}

// A registration the database refuses: Finish stops before it drops
// anything, and what was registered stays as it was.
// It reads the file as a new server has it: in a process of its own, with a
// server of its own, whatever an earlier Finish recorded there.
TEST_F(MonitorGui, VirtualIndexWizardDropsNothingWhenARegistrationFails) {
  IN_A_FRESH_PROCESS();
  tOperator op;
  auto w = Open();
  const std::string t = MakeTable(Db(), "vif", 50);
  const std::string index = t + "1", trigger = "mon_refuse_" + std::to_string(getpid());
  Db().Query("CREATE INDEX " + index + " ON " + t + " (code, r_e_c_n_o_)");
  Db().Query("CREATE OR REPLACE FUNCTION " + trigger + "() RETURNS trigger AS $$ BEGIN IF lower(NEW.idx_name) = '" +
             index + "' THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
  struct tDropTrigger {
    std::string name;
    ~tDropTrigger() {
      Db().Query("DROP TRIGGER IF EXISTS " + name + " ON zix_virtualidx; DROP FUNCTION IF EXISTS " + name + "()");
    }
  } dropTrigger{trigger};
  bool made = false;
  std::string env;
  const tWizardRun run = RunVirtualIndexWizard(w.get(), op, server->port, t, {index}, [&](const std::string& e) {
    env = e;
    if (made) return;
    Db().Query("CREATE TRIGGER " + trigger + " BEFORE INSERT ON zix_virtualidx FOR EACH ROW EXECUTE FUNCTION " +
               trigger + "()");
    Db().Query("INSERT INTO zix_virtualidx (idx_env, idx_table, idx_name, idx_key) VALUES ('" + e + "', upper('" + t +
               "'), 'KEPT_IX', 'CODE')");
    made = true;
  });
  ASSERT_TRUE(run.checked) << "the server recorded no use of " << index;
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tErro granvando índices virtuais"))) << op.seen.join('|').toStdString();
  EXPECT_FALSE(op.saw(QString::fromUtf8("Atenção\tAs alterações nos índices virtuais"))) << "no warning after a failure";
  EXPECT_EQ(Db().Query("SELECT count(*) FROM pg_indexes WHERE indexname = '" + index + "'"), "1")
      << "the index is still in the database";
  EXPECT_EQ(Db().Query("SELECT count(*) FROM zix_virtualidx WHERE lower(idx_name) = '" + index + "'"), "0");
  EXPECT_EQ(Db().Query("SELECT count(*) FROM zix_virtualidx WHERE idx_name = 'KEPT_IX' AND idx_env = '" + env + "'"), "1")
      << "the environment's registrations are kept";
  EXPECT_EQ(FileValue(server->dir, "VirtualIndex", "has_indexes"), "<absent>") << "nothing changed, nothing recorded";
  Db().Query("DELETE FROM zix_virtualidx WHERE idx_name = 'KEPT_IX'");
}

}  // namespace
