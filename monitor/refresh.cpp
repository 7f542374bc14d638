// monitorDialog's refresh cycle: the speed, the page switch, and the tick
// that checks the connection state, fetches the user list and fills the
// Information or the Users page and the load figures.
#include "monitor/mainwindow.h"

#include <QLCDNumber>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include <optional>
#include <string>
#include <vector>

#include "monitor/compat.h"
#include "monitor/graph.h"

using monitor::tPrompter;

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

void monitorDialog::setView(const QString& speed) {
  int s = -1;
  if (speed == tr("Normal")) s = 1;
  else if (speed == tr("Lenta")) s = 0;
  else if (speed == tr("Rápida")) s = 2;
  if (s >= 0) {
    fSpeed = s;
    fTimer->stop();
    restartTimer();
  }
  if (!bFirstSelection) ResetGraph_clicked();
}

void monitorDialog::registerMainPages() {
  using M = monitorDialog;
  fMainPages = {
      {InfoPage, "&Informações", &M::showLive, &M::fillInformation},
      {UserPage, "&Usuários", &M::showLive, &M::fillUsers},
      {ErrorsPage, "&Mensagens", &M::LoadErrorLog, nullptr},
      {ConfigPage, "&Configurações", &M::showConfiguration, nullptr},
      {TabPage_7, "&Assistentes", &M::stopRefresh, nullptr},
  };
}

void monitorDialog::MainTabs_selected(const QString& label) {
  for (const tMainPage& p : fMainPages)
    if (label == tr(p.label)) return (this->*p.shown)();
  stopRefresh();
}

// The pages the refresh fills: the timer runs, the graph starts again.
void monitorDialog::showLive() {
  restartTimer();
  if (!bFirstSelection) ResetGraph_clicked();
  bFirstSelection = false;
}

void monitorDialog::showConfiguration() {
  fTimer->stop();
  Config_selected(ConfigTab->tabText(ConfigTab->currentIndex()));
}

void monitorDialog::stopRefresh() { fTimer->stop(); }

void monitorDialog::fillInformation(const std::vector<monitor::tRecord>& records, long long& io, long long& tables) {
  for (const auto& r : records) {
    io += monitor::atoiField(r, 2);
    tables += monitor::atoiField(r, 3);
  }
}

void monitorDialog::fillUsers(const std::vector<monitor::tRecord>& records, long long&, long long&) {
  rebuildUsers(records);
}

void monitorDialog::ResetGraph_clicked() {
  Graph->reset();
  MaxIOLCD->display(0);
  fIo.reset();
}

void monitorDialog::tick() {
  fTimer->stop();
  if (bBusy) return;
  bBusy = true;
  const bool before = bConnEnabled;
  unsigned char state = bConnEnabled ? 1 : 0;
  // A broken exchange here is the lost server: said as such, not as the
  // "not connected" code the next request would meet.
  const short enabledRc = Ensure(admin().connectionsEnabled(state));
  if (enabledRc == 0) bConnEnabled = state != 0;
  const bool changed = before != bConnEnabled;
  setConnButton();
  if (bBlockedNotice || changed) {
    bBlockedNotice = false;
    if (bConnEnabled)
      tPrompter::message(tPrompter::eAbout, this, U("Aviso de Conexão"), U("As novas conexões de dados estão liberadas."));
    else
      tPrompter::message(tPrompter::eCritical, this, U("Aviso de Conexão"),
                         U("As novas conexões de dados estão BLOQUEADAS.\nCom o bloqueio, as novas conexões de dados "
                           "vão retornar erro -36 (NO_CONN_ALLOWED).\n"));
  }
  std::optional<std::string> text;
  int count = 0;
  const short rc = admin().userList(text, count);
  if (rc < 0) {
    tPrompter::message(tPrompter::eCritical, this, U("Erro fatal"),
                       rc == -88 ? U("Falha de comunicação")
                                 : U("Falha de Monitoramento : Erro ") + QString::asprintf("\t(%i)", int(rc)));
    monitor::endProgram();
  }
  UsersLCD->display(count);
  long long tables = 0, io = 0;
  if (text) {
    const std::vector<monitor::tRecord> records = monitor::splitUserList(text->c_str());
    for (const tMainPage& p : fMainPages)
      if (p.page == MainTabs->currentWidget() && p.fill) (this->*p.fill)(records, io, tables);
  }
  if (UserList->childCount() == 0) {
    for (QPushButton* b : {TraceBtn, LocksBtn, btnSnapShot, KillUsrBtn}) b->setEnabled(false);
    UserList->clear();
  } else if (fServerMode == 2) {
    LocksBtn->setEnabled(false);
  } else {
    UserList->sort();
  }
  TablesLCD->display(int(tables));
  const int rate = fIo.feed(io, monitor::divisorOf(fSpeed));
  if (bResized) {
    Graph->createvalues();
    bResized = false;
  }
  if (AppCPU->isEnabled()) {
    double memory = 0, figure = 0;
    int procs = 0;
    if (admin().load(memory, figure, procs) == -88) {
      tPrompter::message(tPrompter::eCritical, this, U("Erro fatal"), U("Falha de comunicação"));
      monitor::endProgram();
    }
    AppMEMLCD->display(QString::number(memory / 1024.0, 'f', 2));
    AppCPU->display(monitor::cpuShown(figure, bUnixServer));
    Graph->setvalue(rate, monitor::cpuSample(figure, bUnixServer, procs));
  } else {
    Graph->setvalue(rate, 0);
  }
  IOLCD->display(rate);
  MaxIOLCD->display(fIo.maxRate);
  bBusy = false;
  restartTimer();
}
