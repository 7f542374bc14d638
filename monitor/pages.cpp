// monitorDialog's one registry of pages: the main tabs and the
// Configuration sub-pages, each a tPage registered once, which selecting a
// tab, a refresh, the connection's loading and Save go through.
#include <QPushButton>
#include <QTabWidget>

#include "monitor/mainwindow.h"

// A main tab: what selecting it does and what a refresh fills in it.
class monitorDialog::tMainPage : public tPage {
 public:
  using tShown = void (monitorDialog::*)();
  using tFill = void (monitorDialog::*)(const std::vector<monitor::tRecord>&, long long&, long long&);
  tMainPage(monitorDialog& w, QWidget* page, const char* label, tShown shown, tFill fill)
      : w(w), fPage(page), fLabel(label), fShown(shown), fFill(fill) {}
  QWidget* widget() const override { return fPage; }
  QString tab() const override { return tr(fLabel); }
  void shown() override { (w.*fShown)(); }
  void fill(const std::vector<monitor::tRecord>& records, long long& io, long long& tables) override {
    if (fFill) (w.*fFill)(records, io, tables);
  }

 private:
  monitorDialog& w;
  QWidget* fPage;
  const char* fLabel;
  tShown fShown;
  tFill fFill;
};

// A sub-page with loading, checking and saving steps of its own (General,
// Advanced, Audit Trail); no check: always valid.
class monitorDialog::tOwnPage : public tPage {
 public:
  using tStep = void (monitorDialog::*)();
  using tCheck = bool (monitorDialog::*)();
  tOwnPage(monitorDialog& w, QWidget* page, const char* tab, int flag, bool atConnect, tStep load, tCheck valid,
           tStep save)
      : w(w), fPage(page), fTab(tab), fFlag(flag), bAtConnect(atConnect), fLoad(load), fValid(valid), fSave(save) {}
  QWidget* widget() const override { return fPage; }
  QString tab() const override { return tr(fTab); }
  bool isSubPage() const override { return true; }
  int flag() const override { return fFlag; }
  bool loadedAtConnect() const override { return bAtConnect; }
  void load() override { (w.*fLoad)(); }
  bool isValid() override { return !fValid || (w.*fValid)(); }
  void save() override { (w.*fSave)(); }

 private:
  monitorDialog& w;
  QWidget* fPage;
  const char* fTab;
  int fFlag;
  bool bAtConnect;
  tStep fLoad;
  tCheck fValid;
  tStep fSave;
};

// A database kind's sub-page over the one mechanism of every such page.
class monitorDialog::tDatabasePage : public tPage {
 public:
  tDatabasePage(monitorDialog& w, tEnvPage& p) : w(w), p(p) {}
  QWidget* widget() const override { return p.widget; }
  QString tab() const override { return tr(p.tab); }
  bool isSubPage() const override { return true; }
  int flag() const override { return p.flag; }
  bool loadedAtConnect() const override { return true; }
  void load() override { w.loadEnv(p, QLatin1String(p.kind)); }
  bool isValid() override { return w.envValid(p); }
  void save() override { w.saveEnv(p); }

 private:
  monitorDialog& w;
  tEnvPage& p;
};

void monitorDialog::registerPages() {
  using M = monitorDialog;
  auto main = [this](QWidget* page, const char* label, tMainPage::tShown shown, tMainPage::tFill fill = nullptr) {
    fPages.push_back(std::make_unique<tMainPage>(*this, page, label, shown, fill));
  };
  main(InfoPage, "&Informações", &M::showLive, &M::fillInformation);
  main(UserPage, "&Usuários", &M::showLive, &M::fillUsers);
  main(ErrorsPage, "&Mensagens", &M::LoadErrorLog);
  main(ConfigPage, "&Configurações", &M::showConfiguration);
  fPages.push_back(std::make_unique<tOwnPage>(*this, GeneralPage, "Gerais", monitor::eGeneral, false, &M::loadGeneral,
                                              &M::validGeneral, &M::saveGeneral));
  for (auto& p : fEnvPages) fPages.push_back(std::make_unique<tDatabasePage>(*this, *p));
  fPages.push_back(std::make_unique<tOwnPage>(*this, TabPage_2, "Audit Trail", monitor::eAuditTrail, true,
                                              &M::LoadAuditTrail, nullptr, &M::SaveAuditTrail));
  fPages.push_back(std::make_unique<tOwnPage>(*this, TabPage, "Avançado", monitor::eAdvanced, false,
                                              &M::LoadAdvConfig, &M::validAdvanced, &M::SaveAdvConfig));
  main(TabPage_7, "&Assistentes", &M::stopRefresh);
}

void monitorDialog::MainTabs_selected(const QString& label) {
  for (auto& p : fPages)
    if (!p->isSubPage() && label == p->tab()) return p->shown();
  stopRefresh();
}

void monitorDialog::Config_selected(const QString& label) {
  for (auto& p : fPages)
    if (p->isSubPage() && label == p->tab()) {
      p->load();
      break;
    }
  for (bool& f : fChanged) f = false;
  SaveCfgBtn->setEnabled(false);
  DelCfgBtn->setEnabled(false);
}

void monitorDialog::LoadEnvironments() {
  for (auto& p : fPages)
    if (p->isSubPage() && p->loadedAtConnect()) p->load();
}

void monitorDialog::SaveCfg_clicked() {
  for (auto& p : fPages)
    if (p->isSubPage() && fChanged[p->flag()] && p->isValid()) p->save();
  setChanged(monitor::eGeneral, fChanged[monitor::eGeneral]);
}
