// The Configuration page of the real window: what each sub-page writes in
// the server's velmorix.ini, read back from the file.
#include <gtest/gtest.h>

#include "monitor/tests/gui_fixture.h"
#include "tests/support/fresh_process.h"

using namespace monitor::testing;

namespace {

// The pages as a new server has them: in a process of its own, with a server
// of its own, whatever earlier tests saved there.
TEST_F(MonitorGui, GeneralAndAdvancedSettingsAreSavedInTheServersFile) {
  IN_A_FRESH_PROCESS();
  tOperator op;
  auto w = Open();
  w->MainTabs->setCurrentWidget(w->ConfigPage);
  w->ConfigTab->setCurrentWidget(w->GeneralPage);
  EXPECT_EQ(w->UserName->text(), QStringLiteral("adm"));
  EXPECT_EQ(w->Password->text(), QString(10, ' ')) << "the stored password is never shown";
  EXPECT_FALSE(w->SaveCfgBtn->isEnabled());
  const std::string storedAdmin = FileValue(server->dir, "General", "password");

  // Refused: the monitoring user's name equals the administrator's.
  QTest::keyClicks(w->UserName_2, "ADM");
  EXPECT_TRUE(w->SaveCfgBtn->isEnabled());
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tUsuário Administrador e Monitoramento não podem ser iguais.")));
  EXPECT_TRUE(w->SaveCfgBtn->isEnabled());
  EXPECT_EQ(FileValue(server->dir, "General", "guestuser"), "<absent>");

  w->UserName_2->setText(QStringLiteral("mon"));
  w->Password_2->setText(QStringLiteral(" g5pw "));
  w->RetypePsw_2->setText(QStringLiteral(" g5pw "));
  QTest::mouseClick(w->chkCanKillUser, Qt::LeftButton);
  const bool kill = w->chkCanKillUser->isChecked();
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_FALSE(w->SaveCfgBtn->isEnabled());
  EXPECT_EQ(FileValue(server->dir, "General", "user"), "adm");
  EXPECT_EQ(FileValue(server->dir, "General", "password"), storedAdmin) << "an untouched password stays as stored";
  EXPECT_EQ(FileValue(server->dir, "General", "guestuser"), "mon");
  EXPECT_EQ(FileValue(server->dir, "General", "guestcankill"), kill ? "1" : "0");
  const std::string guest = FileValue(server->dir, "General", "guestpassword");
  EXPECT_EQ(SlurpFile(server->dir + "velmorix.ini").find("g5pw"), std::string::npos) << "never in the clear";
  EXPECT_EQ(ClearOf(guest), "g5pw") << "stored without the spaces around it";

  // Advanced: defaults for absent keys, a refused maximum, then a save.
  w->ConfigTab->setCurrentWidget(w->TabPage);
  EXPECT_EQ(w->m_ThreadMin->text(), QStringLiteral("6"));
  EXPECT_EQ(w->m_ThreadInc->text(), QStringLiteral("5"));
  EXPECT_EQ(w->m_ThreadMax->text(), QStringLiteral("0"));
  EXPECT_FALSE(w->m_Disable->isChecked());
  w->m_ThreadMax->setText(QStringLiteral("3"));
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tNúmero de processos máximo inválido.")));
  EXPECT_EQ(FileValue(server->dir, "General", "ThreadMax"), "<absent>");
  w->m_ThreadMax->setText(QStringLiteral("40"));
  w->m_ThreadInc->setText(QStringLiteral("7"));
  QTest::mouseClick(w->m_LogFull, Qt::LeftButton);
  // "Não" puts the Disable box back.
  op.answers[QString::fromUtf8("Desabilitar Novas Conexões\t")] = QString::fromUtf8("Não");
  QTest::mouseClick(w->m_Disable, Qt::LeftButton);
  EXPECT_FALSE(w->m_Disable->isChecked());
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(server->dir, "General", "ThreadMin"), "6");
  EXPECT_EQ(FileValue(server->dir, "General", "ThreadMax"), "40");
  EXPECT_EQ(FileValue(server->dir, "General", "ThreadInc"), "7");
  EXPECT_EQ(FileValue(server->dir, "General", "LogFull"), "1");
  EXPECT_EQ(FileValue(server->dir, "General", "GlbPRofiler"), "0");
  EXPECT_EQ(FileValue(server->dir, "General", "ThreadInfo"), "0");
  EXPECT_EQ(FileValue(server->dir, "General", "Disable"), "0");

  // "Sim" disables new connections at the save; the server refuses one.
  op.answers[QString::fromUtf8("Desabilitar Novas Conexões\t")] = QStringLiteral("Sim");
  QTest::mouseClick(w->m_Disable, Qt::LeftButton);
  ASSERT_TRUE(w->m_Disable->isChecked());
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(server->dir, "General", "Disable"), "1");
  {
    tSession refused(server->port, "late");
    EXPECT_NE(refused.rc, 0);
  }
  op.answers[QString::fromUtf8("Habilitar Novas Conexões\t")] = QStringLiteral("Sim");
  QTest::mouseClick(w->m_Disable, Qt::LeftButton);
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(server->dir, "General", "Disable"), "0");
  tSession welcome(server->port, "later");
  EXPECT_EQ(welcome.rc, 0);
}

// What the file holds is what the pages show at connect, and each box
// that changed is written: the administrator's own login included.
TEST_F(MonitorGui, GeneralAndAdvancedPagesShowTheStoredValuesAndSaveANewLogin) {
  // A process and a server of its own: a failure half-way would leave the
  // shared server with another login.
  IN_A_FRESH_PROCESS();
  tOperator op;
  const std::pair<const char*, const char*> stored[] = {{"guestuser", "watch"}, {"ThreadInfo", "2"},
                                                        {"LogFull", "1"},       {"GlbPRofiler", "1"},
                                                        {"threadmax", "30"},   {"threadinc", "4"},
                                                        {"Disable", "1"}};
  {
    auto first = Open();
    for (const auto& [key, value] : stored) Put(first.get(), "General", key, value);
  }
  auto w = Open();
  w->MainTabs->setCurrentWidget(w->ConfigPage);
  w->ConfigTab->setCurrentWidget(w->TabPage);
  EXPECT_EQ(w->UserName_2->text(), QStringLiteral("watch"));
  EXPECT_TRUE(w->m_ThreadInfo->isChecked());
  EXPECT_TRUE(w->m_LogFull->isChecked());
  EXPECT_TRUE(w->m_GlbProfiler->isChecked());
  EXPECT_EQ(w->m_ThreadMax->text(), QStringLiteral("30"));
  EXPECT_EQ(w->m_ThreadInc->text(), QStringLiteral("4"));
  EXPECT_TRUE(w->m_Disable->isChecked());

  // Unchecked and checked again before a save: back to what is stored, so
  // only the first click asks.
  op.answers[QString::fromUtf8("Habilitar Novas Conexões\t")] = QStringLiteral("Sim");
  QTest::mouseClick(w->m_Disable, Qt::LeftButton);
  QTest::mouseClick(w->m_Disable, Qt::LeftButton);
  EXPECT_TRUE(w->m_Disable->isChecked());
  EXPECT_EQ(op.seen.filter(QString::fromUtf8("Habilitar Novas Conexões\t")).size(), 1);
  QTest::mouseClick(w->m_Disable, Qt::LeftButton);
  ASSERT_FALSE(w->m_Disable->isChecked());
  QTest::mouseClick(w->m_ThreadInfo, Qt::LeftButton);
  w->m_ThreadMin->setText(QStringLiteral("8"));
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_FALSE(w->SaveCfgBtn->isEnabled());
  EXPECT_EQ(FileValue(server->dir, "General", "ThreadInfo"), "0");
  EXPECT_EQ(FileValue(server->dir, "General", "ThreadMin"), "8");
  EXPECT_EQ(FileValue(server->dir, "General", "Disable"), "0");

  const std::string storedAdmin = FileValue(server->dir, "General", "password");
  w->ConfigTab->setCurrentWidget(w->GeneralPage);
  w->UserName->setText(QStringLiteral("chief"));
  w->Password->setText(QStringLiteral(" n3w "));
  w->RetypePsw->setText(QStringLiteral(" n3w "));
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_FALSE(w->SaveCfgBtn->isEnabled());
  EXPECT_EQ(FileValue(server->dir, "General", "user"), "chief");
  EXPECT_EQ(ClearOf(FileValue(server->dir, "General", "password")), "n3w");
  EXPECT_EQ(FileValue(server->dir, "General", "guestuser"), "watch");

  // The suite's server is shared: its login and counts go back.
  Put(w.get(), "General", "user", "adm");
  Put(w.get(), "General", "password", storedAdmin.c_str());
  Put(w.get(), "General", "ThreadMin", "6");
  for (const auto& [key, value] : stored) Put(w.get(), "General", key, "");
  Put(w.get(), "General", "Disable", "0");
}

// The pages as a new server has them: in a process of its own, with a server
// of its own, whatever earlier tests saved there.
TEST_F(MonitorGui, EnvironmentPagesCreateSaveAndDeleteSections) {
  IN_A_FRESH_PROCESS();
  tOperator op;
  auto w = Open();
  w->MainTabs->setCurrentWidget(w->ConfigPage);
  w->ConfigTab->setCurrentWidget(w->tab_6);
  ASSERT_EQ(w->PostgresEnv->count(), 1) << "no environments listed: the default entry alone";
  EXPECT_EQ(w->PostgresEnv->currentText(), QStringLiteral("POSTGRES"));
  EXPECT_FALSE(w->DelCfgBtn->isEnabled());

  // New answers through its dialog; the name is shown but not stored yet.
  auto answerNew = [](const char* name) {
    QTimer::singleShot(100, [name] {
      for (QWidget* t : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<NewEnvDlg*>(t); d && d->isVisible()) {
          EXPECT_FALSE(d->OkBtn->isEnabled());
          QTest::keyClicks(d->Name, name);
          QTest::mouseClick(d->OkBtn, Qt::LeftButton);
        }
    });
  };
  answerNew("E1");
  QTest::mouseClick(w->PostgresNew, Qt::LeftButton);
  ASSERT_EQ(w->PostgresEnv->currentText(), QStringLiteral("E1"));
  EXPECT_FALSE(w->SaveCfgBtn->isEnabled());
  QTest::keyClicks(w->PostgresUser, "pgu");
  QTest::keyClicks(w->PostgresPsw, "pg9secret");
  QTest::keyClicks(w->PostgresData, "ts_data");
  // The MySQL page's default entry, changed in the same save.
  QTest::keyClicks(w->MySQLUser, "myu");
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_FALSE(w->SaveCfgBtn->isEnabled());
  EXPECT_EQ(FileValue(server->dir, "POSTGRES", "environments"), "E1");
  EXPECT_EQ(FileValue(server->dir, "POSTGRES/E1", "user"), "pgu");
  EXPECT_EQ(FileValue(server->dir, "POSTGRES/E1", "TableSpace"), "ts_data");
  EXPECT_EQ(FileValue(server->dir, "POSTGRES/E1", "IndexSpace"), "");
  EXPECT_EQ(FileValue(server->dir, "POSTGRES/E1", "Disable"), "0");
  EXPECT_EQ(FileValue(server->dir, "MYSQL", "user"), "myu");
  EXPECT_EQ(FileValue(server->dir, "MYSQL", "TableSpace"), "<absent>") << "the MySQL page has no table spaces";
  EXPECT_EQ(SlurpFile(server->dir + "velmorix.ini").find("pg9secret"), std::string::npos);
  const std::string pw = FileValue(server->dir, "POSTGRES/E1", "password");
  EXPECT_EQ(ClearOf(pw), "pg9secret");

  // Shown again: the password box holds a mask, and a save keeps the stored one.
  w->ConfigTab->setCurrentWidget(w->TabPage);
  w->ConfigTab->setCurrentWidget(w->tab_6);
  w->PostgresEnv->setCurrentIndex(1);
  emit w->PostgresEnv->activated(1);
  EXPECT_EQ(w->PostgresPsw->text(), QString(10, ' '));
  EXPECT_TRUE(w->DelCfgBtn->isEnabled());
  w->PostgresIndex->setText(QStringLiteral("ts_idx"));
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(server->dir, "POSTGRES/E1", "password"), pw);
  EXPECT_EQ(FileValue(server->dir, "POSTGRES/E1", "IndexSpace"), "ts_idx");

  // A name stored in another letter case is refused.
  answerNew("e1");
  QTest::mouseClick(w->PostgresNew, Qt::LeftButton);
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tAmbiente já existe.")));

  // Delete erases the section and the name at once.
  w->PostgresEnv->setCurrentIndex(1);
  emit w->PostgresEnv->activated(1);
  op.answers[QString::fromUtf8("Atenção\tExcluir ambiente : POSTGRES/E1?")] = QStringLiteral("Sim");
  QTest::mouseClick(w->DelCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(server->dir, "POSTGRES/E1", "user"), "<absent>");
  EXPECT_EQ(FileValue(server->dir, "POSTGRES", "environments"), "");
  EXPECT_EQ(w->PostgresEnv->count(), 1);
  EXPECT_FALSE(w->DelCfgBtn->isEnabled());

  // The Microsoft SQL page: the kind's own section, index box into IndexSpace.
  w->ConfigTab->setCurrentWidget(w->tab);
  EXPECT_EQ(w->MSSQLEnv->currentText(), QStringLiteral("MSSQL"));
  QTest::keyClicks(w->MSSQLIndex, "ix");
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(server->dir, "MSSQL", "IndexSpace"), "ix");
  EXPECT_EQ(FileValue(server->dir, "MSSQL", "TableSpace"), "");
  EXPECT_EQ(FileValue(server->dir, "MSSQL", "environments"), "<absent>") << "the default entry is not listed";
}

// The pages as a new server has them: in a process of its own, with a server
// of its own, whatever earlier tests saved there.
TEST_F(MonitorGui, OtherKindsPagesWriteTheirOwnKeys) {
  IN_A_FRESH_PROCESS();
  tOperator op;
  auto w = Open();
  w->MainTabs->setCurrentWidget(w->ConfigPage);
  const std::string& dir = server->dir;

  // Oracle: a stored 2 shows the switch on; two clicks still mark the page.
  Put(w.get(), "ORACLE", "LogAction", "2");
  Reselect(w.get(), w->tab_2);
  EXPECT_TRUE(w->LogAction->isChecked());
  QTest::mouseClick(w->LogAction, Qt::LeftButton);
  QTest::mouseClick(w->LogAction, Qt::LeftButton);
  EXPECT_TRUE(w->SaveCfgBtn->isEnabled());
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(dir, "ORACLE", "LogAction"), "1");
  EXPECT_EQ(FileValue(dir, "ORACLE", "Disable"), "0");

  // DB2: an index table space needs a data table space that is not blank.
  w->ConfigTab->setCurrentWidget(w->tab_3);
  w->DB2Index->setText(QStringLiteral("ix2"));
  w->DB2Data->setText(QStringLiteral("   "));
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_TRUE(op.saw(QString::fromUtf8("Configuração inválida.\tPara especificar um table_space para índices")));
  EXPECT_EQ(FileValue(dir, "DB2", "IndexSpace"), "<absent>");
  EXPECT_TRUE(w->SaveCfgBtn->isEnabled()) << "the refused page stays marked";
  w->DB2Data->setText(QStringLiteral("dt2"));
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(dir, "DB2", "TableSpace"), "dt2");
  EXPECT_EQ(FileValue(dir, "DB2", "IndexSpace"), "ix2");

  // Informix: the table list stops at its first gap; definitions per table.
  Put(w.get(), "INFORMIX", "TableDef_1", "TA");
  Put(w.get(), "INFORMIX", "TableDef_3", "TC");
  Put(w.get(), "INFORMIX", "TA_def", "16,8,,ixa");
  Reselect(w.get(), w->tab_4);
  ASSERT_EQ(w->InformixTable->count(), 2);
  EXPECT_EQ(w->InformixTable->itemText(1), QStringLiteral("TA"));
  EXPECT_FALSE(w->InformixDel->isEnabled());
  Pick(w->InformixTable, QStringLiteral("TA"));
  EXPECT_EQ(w->InformixSize->text(), QStringLiteral("16"));
  EXPECT_EQ(w->InformixNext->text(), QStringLiteral("8"));
  EXPECT_EQ(w->InformixData->text(), QStringLiteral("ixa")) << "an empty data space moves the index space up";
  EXPECT_EQ(w->InformixIndex->text(), QString());
  EXPECT_TRUE(w->InformixDel->isEnabled());
  EXPECT_FALSE(w->SaveCfgBtn->isEnabled()) << "no user name: edits do not count";
  AnswerName("ta");
  QTest::mouseClick(w->InformixAdd, Qt::LeftButton);
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tTabela já cadastrada.")));
  AnswerName("tb");
  QTest::mouseClick(w->InformixAdd, Qt::LeftButton);
  ASSERT_EQ(w->InformixTable->currentText(), QStringLiteral("tb"));
  EXPECT_EQ(w->InformixSize->text(), QStringLiteral("0"));
  w->InformixSize->setText(QStringLiteral("32k"));
  w->InformixUser->setText(QStringLiteral("ifx"));
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(dir, "INFORMIX", "user"), "ifx");
  EXPECT_EQ(FileValue(dir, "INFORMIX", "TableDef_2"), "TB") << "the first empty number, in capitals";
  EXPECT_EQ(FileValue(dir, "INFORMIX", "TB_def"), "32k,0,ixa,");
  EXPECT_EQ(FileValue(dir, "INFORMIX", "ExtentSize"), "<absent>") << "section-wide values only while * is shown";
  Pick(w->InformixTable, QStringLiteral("*"));
  w->InformixSize->setText(QStringLiteral("12abc"));
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(dir, "INFORMIX", "ExtentSize"), "12");
  Reselect(w.get(), w->tab_4);
  ASSERT_EQ(w->InformixTable->count(), 4) << "the gap is filled: TA, TB, TC";
  Pick(w->InformixTable, QStringLiteral("TB"));
  QTest::mouseClick(w->InformixDel, Qt::LeftButton);
  EXPECT_EQ(FileValue(dir, "INFORMIX", "TB_def"), "<absent>");
  EXPECT_EQ(FileValue(dir, "INFORMIX", "TableDef_1"), "TA");
  EXPECT_EQ(FileValue(dir, "INFORMIX", "TableDef_2"), "TC") << "renumbered without a gap";
  EXPECT_EQ(FileValue(dir, "INFORMIX", "TableDef_3"), "<absent>");
  EXPECT_EQ(w->InformixTable->count(), 3);

  // OpenEdge: existing table-space keys keep their spelling, new ones are lower case.
  Put(w.get(), "OPENEDGE", "TableSpace", "old");
  Reselect(w.get(), w->TabPage_6);
  EXPECT_EQ(w->OpenEdgeData->text(), QStringLiteral("old"));
  w->OpenEdgeData->setText(QStringLiteral("oed"));
  w->OpenEdgeIndex->setText(QStringLiteral("oei"));
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  std::string file = SlurpFile(dir + "velmorix.ini");
  EXPECT_NE(file.find("\nTableSpace=oed"), std::string::npos) << file;
  EXPECT_NE(file.find("\nindexspace=oei"), std::string::npos);
  EXPECT_EQ(FileValue(dir, "OPENEDGE", "enabledecimal"), "0");
  AnswerName("E2");
  QTest::mouseClick(w->OpenEdgeNew, Qt::LeftButton);
  EXPECT_TRUE(w->OpenEdgeUseDecimal->isChecked()) << "a new environment uses DECIMAL";
  EXPECT_FALSE(w->SaveCfgBtn->isEnabled());
  QTest::keyClicks(w->OpenEdgeUser, "oeu");
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(dir, "OPENEDGE/E2", "enabledecimal"), "1");
  EXPECT_EQ(FileValue(dir, "OPENEDGE", "environments"), "E2");

  // Generic ODBC and Sybase: user and password only.
  Reselect(w.get(), w->TabPage_5);
  QTest::keyClicks(w->GenODBCUser, "gu");
  w->SybaseUser->setText(QStringLiteral("su"));  // its tab is not shown on this server
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(dir, "ODBC", "user"), "gu");
  EXPECT_EQ(FileValue(dir, "ODBC", "TableSpace"), "<absent>");
  EXPECT_EQ(FileValue(dir, "SYBASE", "user"), "su");

  // c-tree SQL: defaults filled in and written; the direct-access password never in clear.
  w->loadEnvironment(w->CtreeSQLEnv, QStringLiteral("CTREESQL"));
  EXPECT_TRUE(w->ctImpersonate->isChecked());
  EXPECT_EQ(w->ctreeSQLLockTimeOut->text(), QStringLiteral("10    "));
  EXPECT_EQ(w->ctreeSQLCTDatabase->text(), QStringLiteral("CTREESQL"));
  EXPECT_EQ(w->ctreeSQLCTPass->text(), QStringLiteral("QUELT"));
  w->ctreeSQLCTUser->setText(QStringLiteral("ctu"));
  EXPECT_FALSE(w->SaveCfgBtn->isEnabled()) << "direct-access boxes do not count";
  w->CtreeSQLUser->setText(QStringLiteral("cu"));
  w->ctImpersonate->click();
  EXPECT_FALSE(w->ctreeSQLCTServer->isEnabled());
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(dir, "CTREESQL", "impersonate"), "0");
  EXPECT_EQ(FileValue(dir, "CTREESQL", "ctuser"), "ctu");
  EXPECT_EQ(FileValue(dir, "CTREESQL", "ctlocktimeout"), "10") << "the server's file keeps no trailing blanks";
  EXPECT_EQ(FileValue(dir, "CTREESQL", "ctdatabase"), "CTREESQL");
  EXPECT_EQ(ClearOf(FileValue(dir, "CTREESQL", "ctpass")), "QUELT");
  EXPECT_EQ(SlurpFile(dir + "velmorix.ini").find("QUELT"), std::string::npos);
  w->loadEnvironment(w->CtreeSQLEnv, QStringLiteral("CTREESQL"));
  EXPECT_FALSE(w->ctImpersonate->isChecked());
  EXPECT_FALSE(w->ctreeSQLCTUser->isEnabled());
  EXPECT_EQ(w->ctreeSQLCTPass->text(), QString(10, ' ')) << "a stored password shows the mask";
}

// The Informix table box: the section's own values come first and after
// "*", and a table saved again keeps its one number. It reads the section as
// a new server has it: in a process of its own, with a server of its own.
TEST_F(MonitorGui, InformixTableBoxStartsOnTheSectionAndListsEachTableOnce) {
  IN_A_FRESH_PROCESS();
  tOperator op;
  auto w = Open();
  w->MainTabs->setCurrentWidget(w->ConfigPage);
  const std::string& dir = server->dir;
  Put(w.get(), "INFORMIX", "TableDef_1", "TA");
  Put(w.get(), "INFORMIX", "TA_def", "16,8,dta,ixa");
  Put(w.get(), "INFORMIX", "TableSpace", "d0");
  Put(w.get(), "INFORMIX", "IndexSpace", "i0");
  Reselect(w.get(), w->tab_4);
  ASSERT_EQ(w->InformixTable->count(), 2);
  EXPECT_EQ(w->InformixTable->currentText(), QStringLiteral("*"));
  EXPECT_EQ(w->InformixData->text(), QStringLiteral("d0"));
  EXPECT_EQ(w->InformixIndex->text(), QStringLiteral("i0"));
  QTest::keyClicks(w->InformixPsw, "pw");
  EXPECT_FALSE(w->SaveCfgBtn->isEnabled()) << "without a user name the password does not count either";
  AnswerName("*");
  QTest::mouseClick(w->InformixAdd, Qt::LeftButton);
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tTabela já cadastrada.")));
  EXPECT_EQ(w->InformixTable->count(), 2);

  Pick(w->InformixTable, QStringLiteral("TA"));
  EXPECT_TRUE(w->InformixDel->isEnabled());
  w->InformixUser->setText(QStringLiteral("ifx"));
  w->InformixSize->setText(QStringLiteral("20"));
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  w->InformixNext->setText(QStringLiteral("9"));
  ASSERT_TRUE(w->SaveCfgBtn->isEnabled()) << "with a user name every box counts";
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(dir, "INFORMIX", "TableDef_1"), "TA");
  EXPECT_EQ(FileValue(dir, "INFORMIX", "TableDef_2"), "<absent>") << "a listed table is not listed again";
  EXPECT_EQ(FileValue(dir, "INFORMIX", "TA_def"), "20,9,dta,ixa");

  Pick(w->InformixTable, QStringLiteral("*"));
  EXPECT_FALSE(w->InformixDel->isEnabled());
  EXPECT_EQ(w->InformixSize->text(), QStringLiteral("0"));
  EXPECT_EQ(w->InformixData->text(), QStringLiteral("d0"));
  EXPECT_EQ(w->InformixIndex->text(), QStringLiteral("i0"));
  w->InformixSize->setText(QStringLiteral("5"));
  w->InformixNext->setText(QStringLiteral(" 7"));
  w->InformixData->setText(QStringLiteral("dsec"));
  w->InformixIndex->setText(QStringLiteral("isec"));
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(dir, "INFORMIX", "ExtentSize"), "5");
  EXPECT_EQ(FileValue(dir, "INFORMIX", "NextExtent"), "7");
  EXPECT_EQ(FileValue(dir, "INFORMIX", "TableSpace"), "dsec");
  EXPECT_EQ(FileValue(dir, "INFORMIX", "IndexSpace"), "isec");
  EXPECT_EQ(FileValue(dir, "INFORMIX", "TA_def"), "20,9,dta,ixa") << "the table's definition is left alone";
}

// Which stored numbers turn a page's switch on, and which boxes mark a
// freshly loaded page changed.
TEST_F(MonitorGui, DatabasePageSwitchesAndCountedBoxes) {
  tOperator op;
  auto w = Open();
  w->MainTabs->setCurrentWidget(w->ConfigPage);
  const std::string& dir = server->dir;
  struct {
    const char *section, *key, *value;
    QComboBox* env;
    QCheckBox* box;
    bool on;
  } switches[] = {
      {"ORACLE", "LogAction", "-1", w->OracleEnv, w->LogAction, false},
      {"OPENEDGE", "enabledecimal", "-1", w->OpenEdgeEnv, w->OpenEdgeUseDecimal, true},
      {"CTREESQL", "impersonate", "0", w->CtreeSQLEnv, w->ctImpersonate, false},
      {"CTREESQL", "impersonate", "-1", w->CtreeSQLEnv, w->ctImpersonate, true},
  };
  for (auto& s : switches) {
    Put(w.get(), s.section, s.key, s.value);
    w->loadEnvironment(s.env, QLatin1String(s.section));
    EXPECT_EQ(s.box->isChecked(), s.on) << s.section << " " << s.value;
  }

  // Every box of these pages counts (Informix and c-tree SQL: once a user name is stored).
  Put(w.get(), "CTREESQL", "user", "cu");
  Put(w.get(), "INFORMIX", "user", "iu");
  struct {
    const char* section;
    QComboBox* env;
    QLineEdit* box;
  } boxes[] = {
      {"OPENEDGE", w->OpenEdgeEnv, w->OpenEdgeData},
      {"OPENEDGE", w->OpenEdgeEnv, w->OpenEdgeIndex},
      {"INFORMIX", w->InformixEnv, w->InformixSize},
      {"CTREESQL", w->CtreeSQLEnv, w->ctreeSQLCTServer},
  };
  for (auto& b : boxes) {
    Reselect(w.get(), w->TabPage);  // every page unmarked
    w->loadEnvironment(b.env, QLatin1String(b.section));
    ASSERT_FALSE(w->SaveCfgBtn->isEnabled()) << b.section;
    b.box->setText(QStringLiteral("x"));
    EXPECT_TRUE(w->SaveCfgBtn->isEnabled()) << b.box->objectName().toStdString();
  }

  // The direct-access switch counts alone, and its boxes are written while it is on.
  Put(w.get(), "CTREESQL", "user", "");
  Reselect(w.get(), w->TabPage);
  w->loadEnvironment(w->CtreeSQLEnv, QStringLiteral("CTREESQL"));
  ASSERT_TRUE(w->ctImpersonate->isChecked());
  w->ctImpersonate->click();
  w->ctImpersonate->click();
  EXPECT_TRUE(w->SaveCfgBtn->isEnabled());
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(dir, "CTREESQL", "impersonate"), "1");
  EXPECT_EQ(FileValue(dir, "CTREESQL", "ctserver"), "ctsrvr@127.0.0.1");
}

// The pages as a new server has them: in a process of its own, with a server
// of its own, whatever earlier tests saved there.
TEST_F(MonitorGui, AuditTrailPageAndAuditedTables) {
  IN_A_FRESH_PROCESS();
  tOperator op;
  auto w = Open();
  const tPutBack trailOff{w.get(), "General", "AuditLog", "0"};
  w->MainTabs->setCurrentWidget(w->ConfigPage);
  w->ConfigTab->setCurrentWidget(w->TabPage_2);
  EXPECT_EQ(w->AuditPort->text(), QStringLiteral("7891"));
  EXPECT_EQ(w->AuditLevel->currentText(), QStringLiteral("1"));
  for (QCheckBox* c : {w->AuditSQLExec, w->AuditSPExec, w->AuditThreadOBS, w->AuditERPUser})
    EXPECT_TRUE(c->isChecked()) << c->objectName().toStdString();
  EXPECT_FALSE(w->AuditSingleThread->isChecked());
  EXPECT_TRUE(w->AuditSome->isChecked()) << "no AuditAll: the server audits the listed tables only";
  EXPECT_FALSE(w->AuditAll->isChecked());
  EXPECT_FALSE(w->groupBox18->isEnabled());
  EXPECT_FALSE(op.saw(QString::fromUtf8("Atenção\tAudit Trail está descontinuado!")));

  w->AuditTrail->click();
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tAudit Trail está descontinuado!")));
  EXPECT_TRUE(w->SaveCfgBtn->isEnabled());
  EXPECT_FALSE(w->AuditSQLExec->isEnabled()) << "level 1 leaves the operation boxes off";
  w->AuditLevel->setCurrentIndex(1);
  emit w->AuditLevel->activated(1);
  EXPECT_TRUE(w->AuditSQLExec->isEnabled());
  QTest::keyClicks(w->AuditServer, "127.0.0.1");
  EXPECT_TRUE(w->groupBox18->isEnabled());
  w->AuditAll->click();
  EXPECT_FALSE(w->AuditSome->isChecked()) << "the two stay opposite";
  EXPECT_FALSE(w->AuditConfig->isEnabled());
  w->AuditSome->click();
  EXPECT_FALSE(w->AuditAll->isChecked());
  EXPECT_TRUE(w->AuditConfig->isEnabled());
  w->AuditSPExec->click();
  // The tables: a refused environment first, then the fixture's.
  QString offered;
  int listed = 0;
  OnceShown<SelectDBDlg>([&op](SelectDBDlg* d) {
    d->DataBaseCMB->setCurrentText(QStringLiteral("Postgres"));
    QTest::keyClicks(d->DataBaselne, "NOPE");
    QTest::mouseClick(d->OkBtn, Qt::LeftButton);
    d->DataBaselne->setText(QStringLiteral("VMX"));
    QTest::mouseClick(d->OkBtn, Qt::LeftButton);
    if (d->isVisible()) {  // still open: say why and leave
      ADD_FAILURE() << d->fEnvironment << ": " << op.seen.join(QLatin1Char('|')).toStdString();
      d->close();
    }
  });
  OnceShown<SelectTablesDlg>([&](SelectTablesDlg* d) {
    listed = d->OrigemLst->count();
    for (int i = 0; i < d->OrigemLst->count(); ++i) {
      const QString t = d->OrigemLst->item(i)->text();
      EXPECT_FALSE(t.startsWith(QLatin1String("ZIX_"))) << t.toStdString();
      if (t.compare(QString::fromStdString(table), Qt::CaseInsensitive) == 0) {
        offered = t;
        d->OrigemLst->setCurrentRow(i);
      }
    }
    QTest::mouseClick(d->EnviarBtn, Qt::LeftButton);
    QTest::mouseClick(d->OkBtn, Qt::LeftButton);
  });
  QTest::mouseClick(w->AuditConfig, Qt::LeftButton);
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tServiço de Auditoria não localizado!\nFalha de conexão: -")))
      << op.seen.join(QLatin1Char('|')).toStdString();
  ASSERT_FALSE(offered.isEmpty()) << listed << " tables offered";
  const std::string name = offered.toStdString();
  const std::string& dir = server->dir;
  EXPECT_EQ(FileValue(dir, "AUDIT/VMX", "TotalTables"), "1");
  EXPECT_EQ(FileValue(dir, "AUDIT/VMX", "T_0000"), name);
  EXPECT_EQ(FileValue(dir, "AUDIT/VMX", name), "1");

  // A list the server's file cannot hold (a key with '=') is not saved: the
  // operator is told, the dialog stays open and the list before stays whole.
  QStringList audited, shown;
  bool stayedOpen = false;
  op.seen.clear();
  OnceShown<SelectDBDlg>([](SelectDBDlg* d) {
    d->DataBaseCMB->setCurrentText(QStringLiteral("Postgres"));
    d->DataBaselne->setText(QStringLiteral("VMX"));
    QTest::mouseClick(d->OkBtn, Qt::LeftButton);
  });
  OnceShown<SelectTablesDlg>([&](SelectTablesDlg* d) {
    for (int i = 0; i < d->DestinoLst->count(); ++i) audited << d->DestinoLst->item(i)->text();
    d->DestinoLst->addItem(QStringLiteral("a=b"));
    QTest::mouseClick(d->OkBtn, Qt::LeftButton);
    stayedOpen = d->isVisible();
    for (int i = 0; i < d->DestinoLst->count(); ++i) shown << d->DestinoLst->item(i)->text();
    QTest::mouseClick(d->CancelBtn, Qt::LeftButton);
  });
  QTest::mouseClick(w->AuditConfig, Qt::LeftButton);
  EXPECT_EQ(audited, QStringList{offered});
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tA lista de tabelas auditadas não foi gravada por completo (código -19)")))
      << op.seen.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(stayedOpen);
  QStringList kept{QStringLiteral("a=b"), offered};
  shown.sort();
  kept.sort();
  EXPECT_EQ(shown, kept) << "the list stays on screen: a second OK saves it whole";
  EXPECT_EQ(FileValue(dir, "AUDIT/VMX", "TotalTables"), "1");
  EXPECT_EQ(FileValue(dir, "AUDIT/VMX", "T_0000"), name);
  EXPECT_EQ(FileValue(dir, "AUDIT/VMX", "T_0001"), "<absent>");
  EXPECT_EQ(FileValue(dir, "AUDIT/VMX", name), "1");

  // Saved: the server now wants its audit service for every data connection.
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(dir, "General", "AuditLog"), "1");
  EXPECT_EQ(FileValue(dir, "General", "AuditServer"), "127.0.0.1");
  EXPECT_EQ(FileValue(dir, "General", "AuditPort"), "7891");
  EXPECT_EQ(FileValue(dir, "General", "AuditLevel"), "2");
  EXPECT_EQ(FileValue(dir, "General", "AuditAll"), "0");
  EXPECT_EQ(FileValue(dir, "General", "AuditSqlExec"), "1");
  EXPECT_EQ(FileValue(dir, "General", "AuditProcExec"), "0");
  EXPECT_EQ(FileValue(dir, "General", "AuditSingleThread"), "0");
  op.seen.clear();
  Reselect(w.get(), w->TabPage_2);
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tAudit Trail está descontinuado!"))) << "shown again while it is on";

  OnceShown<SelectDBDlg>([](SelectDBDlg* d) {
    d->DataBaseCMB->setCurrentText(QStringLiteral("Postgres"));
    d->DataBaselne->setText(QStringLiteral("VMX"));
    QTest::mouseClick(d->OkBtn, Qt::LeftButton);
    QTest::mouseClick(d->CancelBtn, Qt::LeftButton);
  });
  QTest::mouseClick(w->AuditConfig, Qt::LeftButton);
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tServiço de Auditoria não localizado!\nFalha de conexão: -50 : Servidor de "
                                       "auditoria não localizado")))
      << op.seen.join(QLatin1Char('|')).toStdString();
}

// A list whose file misses a numbered key (edited by hand, or a key lost):
// the gap names no table, and OK saves the tables it holds, renumbered.
TEST_F(MonitorGui, AuditedTablesListWithAMissingNumberedKeyIsSavedWhole) {
  tOperator op;
  auto w = Open();
  const char* section = "AUDIT/VMX";
  const std::pair<const char*, const char*> stored[] = {
      {"TotalTables", "3"}, {"T_0000", "MON_GAP_A"}, {"T_0002", "MON_GAP_B"}, {"MON_GAP_A", "1"}, {"MON_GAP_B", "1"}};
  for (auto& [key, value] : stored) Put(w.get(), section, key, value);
  Put(w.get(), "General", "AuditLog", "0");  // no audit service here
  monitor::tData data(server->port);
  ASSERT_GE(data.connect("127.0.0.1", "POSTGRES/VMX"), 0);
  {
    SelectTablesDlg d(data, w->fHandle, nullptr, nullptr, false, {}, "POSTGRES/VMX");
    QStringList audited;
    for (int i = 0; i < d.DestinoLst->count(); ++i) audited << d.DestinoLst->item(i)->text();
    EXPECT_EQ(audited, QStringList({QStringLiteral("MON_GAP_A"), QStringLiteral("MON_GAP_B")}));
    QTest::mouseClick(d.OkBtn, Qt::LeftButton);
    EXPECT_EQ(d.result(), 1) << op.seen.join(QLatin1Char('|')).toStdString();
  }
  const std::string& dir = server->dir;
  EXPECT_EQ(FileValue(dir, section, "TotalTables"), "2");
  EXPECT_EQ(FileValue(dir, section, "T_0000"), "MON_GAP_A");
  EXPECT_EQ(FileValue(dir, section, "T_0001"), "MON_GAP_B");
  EXPECT_EQ(FileValue(dir, section, "T_0002"), "<absent>") << "no numbered key past the count";
  EXPECT_EQ(FileValue(dir, section, "MON_GAP_B"), "1");
  monitor::tAdmin(w->fHandle).deleteKey(section, "");
}

// Deleting one environment of a kind keeps the others, listed and stored.
TEST_F(MonitorGui, DeletingAnEnvironmentKeepsTheOthers) {
  tOperator op;
  auto w = Open();
  Put(w.get(), "POSTGRES", "environments", "E1,E2");
  Put(w.get(), "POSTGRES/E1", "user", "u1");
  Put(w.get(), "POSTGRES/E2", "user", "u2");
  w->MainTabs->setCurrentWidget(w->ConfigPage);
  Reselect(w.get(), w->tab_6);
  ASSERT_EQ(w->PostgresEnv->count(), 3);
  Pick(w->PostgresEnv, QStringLiteral("E1"));
  op.answers[QString::fromUtf8("Atenção\tExcluir ambiente : POSTGRES/E1?")] = QStringLiteral("Sim");
  QTest::mouseClick(w->DelCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(server->dir, "POSTGRES", "environments"), "E2");
  EXPECT_EQ(FileValue(server->dir, "POSTGRES/E1", "user"), "<absent>");
  EXPECT_EQ(FileValue(server->dir, "POSTGRES/E2", "user"), "u2");
  ASSERT_EQ(w->PostgresEnv->count(), 2);
  EXPECT_EQ(w->PostgresEnv->itemText(1), QStringLiteral("E2"));
}

// The Audit Trail page shows what the file holds: the service's server,
// port and level (a level no item has shows in the current item's place),
// and the tables' button only with the trail on for listed tables.
TEST_F(MonitorGui, AuditTrailPageShowsTheStoredValues) {
  tOperator op;
  auto w = Open();
  const tPutBack trailOff{w.get(), "General", "AuditLog", "0"};
  w->MainTabs->setCurrentWidget(w->ConfigPage);
  struct {
    const char *log, *server, *port, *level, *all;
    const char* shownLevel;
    bool tables;
  } cases[] = {
      {"0", "", "", "", "0", "1", false},
      {"1", "audithost", "7999", "2", "0", "2", true},
      {"1", "audithost", "7999", "7", "1", "7", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    Put(w.get(), "General", "AuditLog", c.log);
    Put(w.get(), "General", "AuditServer", c.server);
    Put(w.get(), "General", "AuditPort", c.port);
    Put(w.get(), "General", "AuditLevel", c.level);
    Put(w.get(), "General", "AuditAll", c.all);
    Reselect(w.get(), w->TabPage_2);
    EXPECT_EQ(w->AuditServer->text(), QLatin1String(c.server));
    EXPECT_EQ(w->AuditPort->text(), QLatin1String(*c.port ? c.port : "7891"));
    EXPECT_EQ(w->AuditLevel->currentText(), QLatin1String(c.shownLevel));
    if (std::string(c.level) == "2") {
      EXPECT_EQ(w->AuditLevel->currentIndex(), 1);
      EXPECT_EQ(w->AuditLevel->itemText(0), QStringLiteral("1")) << "the items stay as they are";
    }
    EXPECT_EQ(w->AuditConfig->isEnabled(), c.tables);
  }
}

// An operation box clicked, the server or the port typed, each on its own,
// is a change of the page: Save takes it to the file.
TEST_F(MonitorGui, AuditTrailBoxServerOrPortChangedAloneIsSaved) {
  tOperator op;
  auto w = Open();
  Put(w.get(), "General", "AuditLog", "1");
  Put(w.get(), "General", "AuditLevel", "2");
  w->MainTabs->setCurrentWidget(w->ConfigPage);
  Reselect(w.get(), w->TabPage_2);
  ASSERT_TRUE(w->AuditERPUser->isEnabled());
  ASSERT_FALSE(w->SaveCfgBtn->isEnabled());
  const bool was = w->AuditERPUser->isChecked();
  w->AuditERPUser->click();
  EXPECT_TRUE(w->SaveCfgBtn->isEnabled());
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(server->dir, "General", "AuditERPUserName"), was ? "0" : "1");
  // The service's address counts once it is whole (server and port).
  ASSERT_FALSE(w->SaveCfgBtn->isEnabled());
  w->AuditServer->setText(QStringLiteral("audithost"));
  EXPECT_TRUE(w->SaveCfgBtn->isEnabled());
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(server->dir, "General", "AuditServer"), "audithost");
  ASSERT_FALSE(w->SaveCfgBtn->isEnabled());
  w->AuditPort->setText(QStringLiteral("7990"));
  EXPECT_TRUE(w->SaveCfgBtn->isEnabled());
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(server->dir, "General", "AuditPort"), "7990");
  Put(w.get(), "General", "AuditLog", "0");
  Put(w.get(), "General", "AuditPort", "");
  Put(w.get(), "General", "AuditServer", "");
}

}  // namespace
