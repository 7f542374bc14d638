// monitorDialog's one registry of pages: the main tabs and the
// Configuration sub-pages, each a tPage registered once, which selecting a
// tab, a refresh, the connection's loading and Save go through.
#include <QPushButton>
#include <QTabWidget>

#include "monitor/mainwindow.h"
#include "monitor/selectdb.h"

// A main tab: what selecting it does and what a refresh fills in it.
class monitorDialog::tMainPage : public tPage {
 public:
  using tShown = void (monitorDialog::*)();
  using tFill = void (monitorDialog::*)(const std::vector<monitor::tRecord>&, long long&, long long&);
  // The label is kept as the untranslated literal and goes through tr only when tab() is asked, so
  // a match uses the translation installed at that moment.
  tMainPage(monitorDialog& w, QWidget* page, const char* label, tShown shown, tFill fill)
      : w(w), fPage(page), fLabel(label), fShown(shown), fFill(fill) {}
  QWidget* widget() const override { return fPage; }
  QString tab() const override { return tr(fLabel); }
  void shown() override { (w.*fShown)(); }
  void fill(const std::vector<monitor::tRecord>& records, long long& io, long long& tables) override {
    // Messages, Configuration and Assistants register no fill; for them io and tables keep the
    // values the caller passed in.
    if (fFill) (w.*fFill)(records, io, tables);
  }

 private:
  monitorDialog& w;
  QWidget* fPage;
  const char* fLabel;
  tShown fShown;
  tFill fFill;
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
  // Takes the raw pointer before the move empties the unique_ptr. fPages then owns the page, while
  // fGeneral, fAudit and fAdvanced merely point into it and must not outlive it or be deleted.
  auto own = [this](auto page) {
    auto* p = page.get();
    fPages.push_back(std::move(page));
    return p;
  };
  fGeneral = own(std::make_unique<monitor::tGeneralPage>(*this, *this, GeneralPage, monitor::eGeneral));
  setupEnvPages();
  // The lambda reads the server name and port each time it runs, not at registration, so it uses
  // the values the window holds by then.
  fAudit = own(std::make_unique<monitor::tAuditPage>(*this, *this, TabPage_2, monitor::eAuditTrail, [this] {
    SelectDBDlg dlg(fHandle, nullptr, nullptr, false, {}, monitor::fromC(fServerName), QString::number(fServerPort));
    dlg.exec();
  }));
  fAdvanced = own(std::make_unique<monitor::tAdvancedPage>(*this, *this, TabPage, monitor::eAdvanced));
  main(TabPage_7, "&Assistentes", &M::stopRefresh);
}

void monitorDialog::MainTabs_selected(const QString& label) {
  for (auto& p : fPages)
    if (!p->isSubPage() && label == p->tab()) return p->shown();
  // Reached when no main page carries this label; the refresh then stops instead of running for an
  // unknown tab.
  stopRefresh();
}

void monitorDialog::Config_selected(const QString& label) {
  for (auto& p : fPages)
    if (p->isSubPage() && label == p->tab()) {
      p->load();
      break;
    }
  // Clears the marks of all sub-pages, not just the loaded one, and does so after load() so that
  // marks raised while the fields are being filled are dropped too.
  for (bool& f : fChanged) f = false;
  SaveCfgBtn->setEnabled(false);
  DelCfgBtn->setEnabled(false);
}

void monitorDialog::LoadEnvironments() {
  for (auto& p : fPages)
    if (p->isSubPage() && p->loadedAtConnect()) p->load();
}

void monitorDialog::SaveCfg_clicked() {
  // The sub-page test comes first because flag() serves as an index into fChanged. A changed page
  // that fails isValid() is passed over while the others are still saved.
  for (auto& p : fPages)
    if (p->isSubPage() && fChanged[p->flag()] && p->isValid()) p->save();
  setChanged(monitor::eGeneral, fChanged[monitor::eGeneral]);
}
