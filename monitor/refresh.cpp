// monitorDialog's refresh cycle: the speed, the page switch, and the tick
// that checks the connection state, fetches the user list and fills the
// Information or the Users page and the load figures.
#include "monitor/mainwindow.h"

#include <QLCDNumber>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include <string>
#include <vector>

#include "monitor/compat.h"
#include "monitor/graph.h"

using monitor::tPrompter;

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

// Compares with the translated names, so the caller must pass the text as displayed. An unknown
// name leaves s at -1, which keeps the speed and the timer as they are, yet the graph is still
// reset once a live page has been shown.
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

// The pages the refresh fills: the timer runs, the graph starts again.
void monitorDialog::showLive() {
  // The first live page shown skips the reset and clears bFirstSelection; from then on, each
  // selection of a live page and each call of setView restarts the graph.
  restartTimer();
  if (!bFirstSelection) ResetGraph_clicked();
  bFirstSelection = false;
}

void monitorDialog::showConfiguration() {
  fTimer->stop();
  // Goes through the same path as clicking the sub-tab, so the visible sub-page is loaded again
  // and the change marks are cleared.
  Config_selected(ConfigTab->tabText(ConfigTab->currentIndex()));
}

void monitorDialog::stopRefresh() { fTimer->stop(); }

void monitorDialog::fillInformation(const std::vector<monitor::tRecord>& records, long long& io, long long& tables) {
  monitor::tInformationPage::sum(records, io, tables);
}

// Leaves both sums untouched, so while the Users page is in front the totals shown afterwards are
// zero.
void monitorDialog::fillUsers(const std::vector<monitor::tRecord>& records, long long&, long long&) {
  fUsers->rebuild(records);
}

void monitorDialog::ResetGraph_clicked() { fInfo->reset(); }

void monitorDialog::linkServer() {
  using L = monitor::tServerLink;
  // The window is the link's parent, so Qt deletes the link with it. The signals connected below
  // bring the results of refresh() back to the show methods.
  fLink = new L(fHandle, this);
  connect(fLink, &L::connectionState, this, &monitorDialog::showConnectionState);
  connect(fLink, &L::sessions, this, &monitorDialog::showSessions);
  connect(fLink, &L::sessionsFailed, this, [this](short rc) {
    tPrompter::message(tPrompter::eCritical, this, U("Erro fatal"),
                       U("Falha de Monitoramento : Erro ") + QString::asprintf("\t(%i)", int(rc)));
    monitor::endProgram();
  });
  connect(fLink, &L::load, this, &monitorDialog::showLoad);
  // A broken exchange here is the lost server: said as such, also when the
  // connection-state check meets it first.
  connect(fLink, &L::lost, this, [this] {
    tPrompter::message(tPrompter::eCritical, this, U("Erro fatal"), U("Falha de comunicação"));
    monitor::endProgram();
  });
}

void monitorDialog::tick() {
  fTimer->stop();
  // A message box opened during a refresh runs its own event loop, in which another tick can
  // arrive. That inner tick returns here without restarting the timer; the outer one does so when
  // it ends.
  if (bBusy) return;
  bBusy = true;
  const bool withLoad = AppCPU->isEnabled();
  fLink->refresh(withLoad);
  fInfo->showRate(withLoad);
  bBusy = false;
  restartTimer();
}

void monitorDialog::showConnectionState(bool answered, bool accepted) {
  const bool before = bConnEnabled;
  // Without an answer the last known state stands, so a failed check is not reported as a change.
  if (answered) bConnEnabled = accepted;
  const bool changed = before != bConnEnabled;
  setConnButton();
  // bBlockedNotice forces one notice even when the state is unchanged; after that, a message
  // appears only on a change. Going from accepted to refused, for example, shows the blocking text
  // once.
  if (bBlockedNotice || changed) {
    bBlockedNotice = false;
    if (bConnEnabled)
      tPrompter::message(tPrompter::eAbout, this, U("Aviso de Conexão"), U("As novas conexões de dados estão liberadas."));
    else
      tPrompter::message(tPrompter::eCritical, this, U("Aviso de Conexão"),
                         U("As novas conexões de dados estão BLOQUEADAS.\nCom o bloqueio, as novas conexões de dados "
                           "vão retornar erro -36 (NO_CONN_ALLOWED).\n"));
  }
}

void monitorDialog::showSessions(const std::vector<monitor::tRecord>& records, bool listed, int count) {
  fInfo->showConnections(count);
  long long tables = 0, io = 0;
  if (listed) {
    // Just the main page in front is filled. If the list was not obtained, no page is touched and
    // both sums stay zero.
    for (auto& p : fPages)
      if (!p->isSubPage() && p->widget() == MainTabs->currentWidget()) p->fill(records, io, tables);
  }
  // The buttons that act on a session are disabled when the list has no rows. With rows, server
  // mode 2 turns off the locks button and leaves the list unsorted.
  if (UserList->childCount() == 0) {
    for (QPushButton* b : {TraceBtn, LocksBtn, btnSnapShot, KillUsrBtn}) b->setEnabled(false);
    UserList->clear();
  } else if (fServerMode == 2) {
    LocksBtn->setEnabled(false);
  } else {
    UserList->sort();
  }
  // Runs whichever page is in front. bResized is passed on once and then cleared, so a resize
  // affects a single update.
  fInfo->showTotals(tables, io, monitor::divisorOf(fSpeed), bResized);
  bResized = false;
}

void monitorDialog::showLoad(double memory, double figure, int processors) {
  fInfo->showLoad(memory, figure, processors, bUnixServer);
}
