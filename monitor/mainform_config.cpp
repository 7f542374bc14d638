// monitorDialogBase: the Configuration page's frame, its sub-pages built by
// their forms on it.
#include "monitor/mainform.h"

#include <algorithm>
#include <utility>
#include <vector>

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


// Runs in two passes: first every sub-page is created and put in order as a tab, then each form
// fills its page.
void monitorDialogBase::buildConfigPage() {
  ConfigPage = make<QWidget>(MainTabs, "ConfigPage");
  auto* v = new QVBoxLayout(ConfigPage);
  v->setContentsMargins(11, 11, 11, 11);
  ConfigTab = make<QTabWidget>(ConfigPage, "ConfigTab");
  // The tabs in their places: the three own sub-pages first, then each
  // kind's where its form puts it.
  std::vector<std::pair<int, QWidget*>> tabs;
  // Takes the member by reference, so the page pointer is already set when the setup calls below
  // use it.
  auto own = [&](QWidget*& page, const char* name, int place) {
    page = make<QWidget>(ConfigTab, name);
    tabs.emplace_back(place, page);
  };
  own(GeneralPage, "GeneralPage", 0);
  own(TabPage, "TabPage", 1);
  own(TabPage_2, "TabPage_2", 2);
// Creates each kind's page and notes the place its form asks for; nothing is added to ConfigTab
// until all places are known.
#define MONITOR_KIND_PAGE(name, label, page)                      \
  {                                                               \
    using tForm = monitor::form::t##page##Form;                   \
    tForm::tabPage() = make<QWidget>(ConfigTab, tForm::kTabName); \
    tabs.emplace_back(tForm::kTab, tForm::tabPage());             \
  }
#include "monitor/kindpages.def"
#undef MONITOR_KIND_PAGE
  // The sort is stable, so pages with equal places keep the order they were listed in: a kind that
  // asks for place 2 comes after TabPage_2.
  std::stable_sort(tabs.begin(), tabs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The empty captions are filled in by languageChange, which the constructor calls later.
  for (const auto& t : tabs) ConfigTab->addTab(t.second, QString());
  setupGeneral(GeneralPage);
  setupAdvanced(TabPage);
#define MONITOR_KIND_PAGE(name, label, page) setup##page(monitor::form::t##page##Form::tabPage());
#include "monitor/kindpages.def"
#undef MONITOR_KIND_PAGE
  setupAudit(TabPage_2);
  v->addWidget(ConfigTab);
  auto* row = new QHBoxLayout;
  pixmapQuvar4 = brandLogo(ConfigPage, "pixmapQuvar4", "quvar");
  row->addWidget(pixmapQuvar4);
  row->addStretch(1);
  DelCfgBtn = make<QPushButton>(ConfigPage, "DelCfgBtn");
  SaveCfgBtn = make<QPushButton>(ConfigPage, "SaveCfgBtn");
  // This list sets the order on screen, Save to the left of Delete, whatever the order of creation
  // above.
  for (QPushButton* b : {SaveCfgBtn, DelCfgBtn}) {
    b->setFixedSize(100, 30);
    row->addWidget(b);
  }
  DelCfgBtn->setEnabled(false);
  v->addLayout(row);
  MainTabs->addTab(ConfigPage, QString());
}
