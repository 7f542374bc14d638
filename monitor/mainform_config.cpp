// monitorDialogBase: the Configuration page's frame and its MSSQL,
// PostgreSQL and MySQL sub-pages.
#include "monitor/mainform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QTabWidget>
#include <QVBoxLayout>

#include "monitor/formkit.h"
#include "monitor/graph.h"
#include "monitor/pictures.h"

using namespace monitor::form;


void monitorDialogBase::buildConfigPage() {
  ConfigPage = make<QWidget>(MainTabs, "ConfigPage");
  auto* v = new QVBoxLayout(ConfigPage);
  v->setContentsMargins(11, 11, 11, 11);
  ConfigTab = make<QTabWidget>(ConfigPage, "ConfigTab");
  QWidget** pages[] = {&GeneralPage, &TabPage,   &TabPage_2, &tab,       &tab_2,     &tab_3,    &tab_4,
                       &tab_5,       &tab_6,     &TabPage_3, &TabPage_4, &TabPage_5, &TabPage_6};
  const char* names[] = {"GeneralPage", "TabPage",   "TabPage_2", "tab",       "tab_2",     "tab_3",    "tab_4",
                         "tab_5",       "tab_6",     "TabPage_3", "TabPage_4", "TabPage_5", "TabPage_6"};
  for (int i = 0; i < 13; ++i) {
    *pages[i] = make<QWidget>(ConfigTab, names[i]);
    ConfigTab->addTab(*pages[i], QString());
  }
  setupGeneral(GeneralPage);
  setupAdvanced(TabPage);
  buildMSSQLPage();
  buildPostgresPage();
  buildMySQLPage();
  buildOtherPages();
  v->addWidget(ConfigTab);
  auto* row = new QHBoxLayout;
  pixmapQuvar4 = brandLogo(ConfigPage, "pixmapQuvar4", "quvar");
  row->addWidget(pixmapQuvar4);
  row->addStretch(1);
  DelCfgBtn = make<QPushButton>(ConfigPage, "DelCfgBtn");
  SaveCfgBtn = make<QPushButton>(ConfigPage, "SaveCfgBtn");
  for (QPushButton* b : {SaveCfgBtn, DelCfgBtn}) {
    b->setFixedSize(100, 30);
    row->addWidget(b);
  }
  DelCfgBtn->setEnabled(false);
  v->addLayout(row);
  MainTabs->addTab(ConfigPage, QString());
}


// The environment row and the user group every database page opens with.
void monitorDialogBase::buildEnvTop(QWidget* page, const tEnvNames& n, tEnvWidgets& w) {
  *w.newBtn = make<QPushButton>(page, n.newBtn);
  (*w.newBtn)->setGeometry(290, 10, 80, 26);
  *w.env = make<QComboBox>(page, n.env);
  (*w.env)->setGeometry(85, 12, 195, 22);
  *w.envLbl = label(page, n.envLbl, 10, 12);
  *w.userGrp = group(page, n.userGrp, 10, 45, 420, 90);
  *w.img = picLabel(*w.userGrp, n.img, n.picture, true);
  (*w.img)->setGeometry(340, 20, 64, 64);
  *w.user = edit(*w.userGrp, n.user, 135, 25, false);
  *w.psw = edit(*w.userGrp, n.psw, 135, 55, true);
  *w.userLbl = label(*w.userGrp, n.userLbl, 10, 25);
  *w.pswLbl = label(*w.userGrp, n.pswLbl, 10, 55);
}

void monitorDialogBase::buildMSSQLPage() {
  tEnvWidgets w{&MSSQLNew, &MSSQLEnv, &MSSQLEnvLbl, &groupBox4, &MSSQLImg,
                &MSSQLUser, &MSSQLPsw, &MSSQLUsrLbl, &MSSQLPswLbl};
  buildEnvTop(tab,
              {"MSSQLNew", "MSSQLEnv", "MSSQLEnvLbl", "groupBox4", "MSSQLImg", "mssql", "MSSQLUser", "MSSQLPsw",
               "MSSQLUsrLbl", "MSSQLPswLbl"},
              w);
  MSSQLTsGrp = group(tab, "MSSQLTsGrp", 10, 140, 320, 90);
  MSSQLDataLbl = label(MSSQLTsGrp, "MSSQLDataLbl", 10, 25);
  MSSQLIndexLbl = label(MSSQLTsGrp, "MSSQLIndexLbl", 10, 55);
  MSSQLIndex = edit(MSSQLTsGrp, "MSSQLIndex", 135, 55, false);
  MSSQLData = edit(MSSQLTsGrp, "MSSQLData", 135, 25, false);
  groupBox35 = group(tab, "groupBox35", 340, 140, 300, 60);
  MSSQLDisable = make<QCheckBox>(groupBox35, "MSSQLDisable");
  MSSQLDisable->setGeometry(10, 25, 280, 22);
}

void monitorDialogBase::buildPostgresPage() {
  tEnvWidgets w{&PostgresNew, &PostgresEnv, &PostgresEnvLbl, &PostgresUserGrp, &PostgresImg,
                &PostgresUser, &PostgresPsw, &PostgresUserLbl, &PostgresPswLbl};
  buildEnvTop(tab_6,
              {"PostgresNew", "PostgresEnv", "PostgresEnvLbl", "PostgresUserGrp", "PostgresImg", "postgres",
               "PostgresUser", "PostgresPsw", "PostgresUserLbl", "PostgresPswLbl"},
              w);
  groupBox5_2_2 = group(tab_6, "groupBox5_2_2", 10, 140, 320, 90);
  OracleDataLbl_2 = label(groupBox5_2_2, "OracleDataLbl_2", 10, 25);
  OracleIndexLbl_2 = label(groupBox5_2_2, "OracleIndexLbl_2", 10, 55);
  PostgresIndex = edit(groupBox5_2_2, "PostgresIndex", 135, 55, false);
  PostgresData = edit(groupBox5_2_2, "PostgresData", 135, 25, false);
  groupBox39 = group(tab_6, "groupBox39", 340, 140, 300, 60);
  PostgresDisable = make<QCheckBox>(groupBox39, "PostgresDisable");
  PostgresDisable->setGeometry(10, 25, 280, 22);
}

void monitorDialogBase::buildMySQLPage() {
  tEnvWidgets w{&MySQLNew, &MySQLEnv, &PostgresEnvLbl_2, &PostgresUserGrp_2, &MySQLImg,
                &MySQLUser, &MySQLPsw, &PostgresUserLbl_2, &PostgresPswLbl_2};
  buildEnvTop(TabPage_3,
              {"MySQLNew", "MySQLEnv", "PostgresEnvLbl_2", "PostgresUserGrp_2", "MySQLImg", "mysql", "MySQLUser",
               "MySQLPsw", "PostgresUserLbl_2", "PostgresPswLbl_2"},
              w);
  groupBox40 = group(TabPage_3, "groupBox40", 10, 140, 300, 60);
  MySQLDisable = make<QCheckBox>(groupBox40, "MySQLDisable");
  MySQLDisable->setGeometry(10, 25, 280, 22);
}
