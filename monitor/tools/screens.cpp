// Writes a PNG of each page and window of the monitor, against the real
// server with a few working sessions, once as the administrator and once as
// the monitoring user, each in a folder of its own (run by screenshots.sh).
#include <QCheckBox>
#include <QDir>
#include <QTemporaryDir>
#include <QLabel>
#include <QTabWidget>

#include <cstdio>

#include "monitor/locksdlg.h"
#include "monitor/mainwindow.h"
#include "monitor/selectdb.h"
#include "monitor/wizards.h"
#include "monitor/tests/harness.h"
#include "monitor/tracedlg.h"

using namespace monitor::testing;

namespace {

// References to the caller's sessions and table name, not copies: they must outlive every DrawAll
// call that is given them.
struct tLoad {
  tSession &a, &b;
  const std::string& table;
};

// Every page and window of one user's window, into `out`.
void DrawAll(const QString& out, int port, const char* user, const char* password, bool admin, const tLoad& work) {
  QDir().mkpath(out);
  tSession& a = work.a;
  tSession& b = work.b;
  const std::string& table = work.table;
  // Declared outside the block below, so that the window outlives the tDialogHands object, which
  // is there only while the constructor runs.
  std::unique_ptr<monitorDialog> w;
  {
    tDialogHands hands("127.0.0.1", port, user, password);
    w = std::make_unique<monitorDialog>(nullptr, nullptr, false, Qt::WindowFlags{}, "127.0.0.1", port);
  }
  w->resize(1000, 640);
  w->show();
  w->setView(QStringLiteral("Rápida"));
  auto shot = [&](QWidget* what, const char* name) {
    const QString file = out + '/' + QString::fromLatin1(name) + QStringLiteral(".png");
    what->grab().save(file);
    std::printf("%s\n", file.toLocal8Bit().constData());
  };
  // The condition is false each time, so this waits out the whole of `ms` instead of ending early;
  // both sessions work at each check, `a` with 20 and `b` with 5. load(8000) is thus eight seconds
  // of activity.
  auto load = [&](int ms) {
    WaitUntil([&] {
      a.Work(table, 20);
      b.Work(table, 5);
      return false;
    }, ms);
  };
  load(8000);
  shot(w.get(), "1-informacoes");
  w->MainTabs->setCurrentIndex(1);
  load(3000);
  w->UserList->setSelected(w->UserList->firstChild());
  shot(w.get(), "2-usuarios");
  // The locks and trace windows act on the current row, so the row of session `a`, logged in as
  // caixa01, is picked before either is opened.
  for (q3::ListViewItem* i : w->UserList->items())
    if (i->text(1) == QStringLiteral("caixa01")) w->UserList->setSelected(i);
  // Set before the click, so that the handler runs from the event loop while the dialog is open:
  // it finds the dialog through fOpenChild, draws it and closes it.
  QTimer::singleShot(100, [&] {
    auto* d = qobject_cast<LocksDlg*>(w->fOpenChild);
    // With all threads listed, the three locks main took show up: 55 and 56 of one session and 120
    // of the other. Hence the wait for three rows.
    d->chkAllThreads->setChecked(true);
    WaitUntil([&] { return d->LocksList->childCount() >= 3; }, 8000);
    shot(d, "3-locks");
    d->close();
  });
  w->LocksBtn_clicked();
  QTimer::singleShot(100, [&] {
    auto* d = qobject_cast<TraceDlg*>(w->fOpenChild);
    // The traced session has to work during the wait, or no entries would come. The picture is
    // taken once there are more than three rows, or after three seconds with what is there.
    WaitUntil([&] {
      a.Work(table, 2);
      return d->TraceList->childCount() > 3;
    }, 3000);
    shot(d, "4-rastreio");
    // Left by its own button handler, which stops the trace on the server before closing.
    d->CloseBtn_clicked();
  });
  w->TraceBtn_clicked();
  w->MainTabs->setCurrentIndex(2);
  load(500);
  shot(w.get(), "5-mensagens");
  w->MainTabs->setCurrentIndex(3);
  load(300);
  shot(w.get(), "6-configuracoes");
  const char* subpages[][2] = {{"TabPage", "6b-avancado"},  {"tab_6", "6c-postgres"},   {"TabPage_3", "6d-mysql"},
                               {"TabPage_2", "6e-audit"},   {"tab", "6f-mssql"},        {"tab_2", "6g-oracle"},
                               {"tab_3", "6h-db2"},         {"tab_4", "6i-informix"},   {"TabPage_5", "6j-odbc"},
                               {"TabPage_6", "6k-openedge"}};
  for (auto& [page, name] : subpages) {
    w->ConfigTab->setCurrentWidget(w->ConfigTab->findChild<QWidget*>(QString::fromLatin1(page)));
    load(300);
    shot(w.get(), name);
  }
  w->MainTabs->setCurrentIndex(4);
  load(300);
  shot(w.get(), "7-assistentes");
  // The wizards, each on its last page, then cancelled.
  auto wizard = [&](QPushButton* button, const char* name) {
    // `name` is copied because it is a parameter of this call, and the timer may fire after the
    // call has returned.
    QTimer::singleShot(300, [&, name] {
      for (QWidget* t : QApplication::topLevelWidgets())
        if (auto* z = qobject_cast<q3::Wizard*>(t); z && z->isVisible()) {
          if (auto* c = qobject_cast<ConnectWizard*>(z)) c->environment->setText(QStringLiteral("VMX"));
          // Pages count from 0, so pageCount() - 1 is the last one, shown directly without passing
          // the steps before it. VirtualIndexWizard stays on the page it opens with.
          if (!qobject_cast<VirtualIndexWizard*>(z)) z->showPage(z->page(z->pageCount() - 1));
          load(200);
          shot(z, name);
          z->reject();
        }
    });
    // The administrator's disabled wizards are drawn anyway; a monitoring
    // user's are not offered.
    if (!admin && !button->isEnabled()) return;
    button->setEnabled(true);
    button->click();
  };
  wizard(w->TstConnectBtn, "7b-conexao");
  wizard(w->MonitorIndexBtn, "7c-monitor-indices");
  wizard(w->VirtualIndexBtn, "7d-indices-virtuais");
  if (!admin) return;
  w->MainTabs->setCurrentIndex(3);
  w->ConfigTab->setCurrentWidget(w->TabPage_2);
  // As with the dialogs above, the timer is set first; here the dialog is looked for among the
  // visible top-level windows.
  QTimer::singleShot(300, [&] {
    for (QWidget* t : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<SelectDBDlg*>(t); d && d->isVisible()) {
        shot(d, "6l-selecao-base");
        d->reject();
      }
  });
  w->AuditConfig_clicked();
}

}  // namespace

// Returns 2 when the database or the display is not available, 1 when the server does not start,
// and 0 once both users' pictures have been drawn.
int main(int argc, char** argv) {
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
  const velmorix::testing::DbFixture& db = velmorix::testing::DbFixture::Get("pg");
  if (!db.ok) {
    std::fprintf(stderr, "%s\n", db.why.c_str());
    return 2;
  }
  // Comes before App(true), since a Qt application on X11 connects to its display when it is
  // constructed.
  tXvfb x;
  if (!x.ok()) {
    std::fprintf(stderr, "no Xvfb\n");
    return 2;
  }
  App(true);
  // The guest account set here is the one the second DrawAll logs in with: the ini takes the
  // password in its stored form, the login takes it plain.
  velmorix::testing::tServerProcess server(
      MonitorIni(db, "guestuser=watch\nguestpassword=" + StoredPassword("look") + "\n"), VELMORIX_SERVER_BIN,
      VELMORIX_NOFILE_SHIM);
  if (!server.Start()) {
    std::fprintf(stderr, "server did not start:\n%s\n", server.Output().c_str());
    return 1;
  }
  const std::string table = MakeTable(db, "shots", 500);
  // Three sessions give the users list several rows. Only `a` and `b` go into tLoad and keep
  // working; `c` works once, just below, and then stays idle.
  tSession a(server.port, "caixa01"), b(server.port, "estoque"), c(server.port, "fiscal");
  for (tSession* s : {&a, &b, &c}) s->Work(table, 10);
  a.Lock(55);
  a.Lock(56);
  b.Lock(120);
  // The window's own tarnwicke.ini goes to a folder of the run's.
  QTemporaryDir work;
  QDir::setCurrent(work.path());
  // Answers every prompt with an empty string, so that none waits for a user.
  monitor::tPrompter::setScript([](const QString&) { return QString(); });
  const tLoad load{a, b, table};
  DrawAll(out + QStringLiteral("/administrador"), server.port, "adm", "pw", true, load);
  DrawAll(out + QStringLiteral("/monitoramento"), server.port, "watch", "look", false, load);
  monitor::tPrompter::setScript(nullptr);
  return 0;
}
