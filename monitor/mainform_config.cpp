// monitorDialogBase: the Configuration page's frame, its sub-pages built by
// their forms on it.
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
  setupMSSQL(tab);
  setupPostgres(tab_6);
  setupMySQL(TabPage_3);
  setupOracle(tab_2);
  setupDB2(tab_3);
  setupInformix(tab_4);
  setupSybase(tab_5);
  setupGenODBC(TabPage_5);
  setupOpenEdge(TabPage_6);
  setupCtreeSQL(TabPage_4);
  setupAudit(TabPage_2);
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
