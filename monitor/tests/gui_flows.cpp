// Flows of the real window that need no second server: starting on
// "localhost", a re-connection whose login is refused, the notices of a
// change made by another monitor, a database page's Disable box, the
// selected session kept across refreshes.
#include <gtest/gtest.h>

#include <QClipboard>

#include "monitor/tests/gui_fixture.h"
#include "tests/support/fresh_process.h"

using namespace monitor::testing;

namespace {

// Started on "localhost", the window offers the last server of tarnwicke.ini.
TEST_F(MonitorGui, StartingOnLocalhostOffersTheLastServer) {
  tOperator op;
  {
    std::ofstream ini("tarnwicke.ini");
    ini << "[Monitor]\nServer=127.0.0.1\nPort=" << server->port << "\n";
  }
  {
    tDialogHands hands("127.0.0.1", server->port, "adm", "pw");
    monitorDialog w(nullptr, nullptr, false, Qt::WindowFlags{}, "localhost", 7890);
    EXPECT_EQ(hands.proposedServer, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(hands.proposedPort, QString::number(server->port));
  }
  QFile::remove(QStringLiteral("tarnwicke.ini"));
  tDialogHands fresh("127.0.0.1", server->port, "adm", "pw");
  monitorDialog v(nullptr, nullptr, false, Qt::WindowFlags{}, "localhost", 7000);
  EXPECT_EQ(fresh.proposedServer, QStringLiteral("localhost")) << "without the file: its defaults";
  EXPECT_EQ(fresh.proposedPort, QStringLiteral("7890"));
}

// A re-connection whose login is refused, then cancelled, leaves the window
// on its server exactly as it was.
TEST_F(MonitorGui, RefusedReconnectionLeavesEverythingAsItWas) {
  tOperator op;
  auto w = Open();
  void* first = w->fHandle;
  const QString title = w->windowTitle();
  const std::string ini = SlurpFile("tarnwicke.ini");
  const bool kill = w->bGuestCanKill;
  {
    tDialogHands hands("localhost", server->port, "adm", "wrong");
    hands.cancelLoginAfter = 1;
    w->ConnectServer();
    EXPECT_EQ(hands.logins, 1);
  }
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tUsuário e senha invalidos!")));
  EXPECT_EQ(w->fHandle, first);
  EXPECT_EQ(monitor::velmorix::instance()->hwnd(), first);
  EXPECT_EQ(w->windowTitle(), title);
  EXPECT_EQ(SlurpFile("tarnwicke.ini"), ini);
  EXPECT_EQ(w->bGuestCanKill, kill);
  EXPECT_TRUE(w->bAdmin);
  unsigned char state = 0;
  EXPECT_EQ(ZQ_IsConnectionEnabled(w->fHandle, &state), 0) << "the old connection still works";
  op.seen.clear();
  w->About();
  bool same = false;
  for (const QString& s : op.seen)
    if (s.contains(QStringLiteral("Connected to [127.0.0.1:%1]").arg(server->port))) same = true;
  EXPECT_TRUE(same) << op.seen.join('|').toStdString();
}

// Another monitor blocks and frees new connections: one notice each, and
// the button follows.
TEST_F(MonitorGui, ConnectionStateChangedElsewhereIsNoticedOnce) {
  tOperator op;
  auto w = Open();
  w->setView(QStringLiteral("Rápida"));
  H_Zix other = ZQ_GetManager(short(server->port));
  ASSERT_EQ(ZQ_ConnectManager(other, const_cast<char*>("127.0.0.1")), 0);
  ASSERT_EQ(ZQ_SetAuthentication(other, "adm", "pw"), 0);
  const QString blocked = QString::fromUtf8("Aviso de Conexão\tAs novas conexões de dados estão BLOQUEADAS.");
  const QString freed = QString::fromUtf8("Aviso de Conexão\tAs novas conexões de dados estão liberadas.");
  ASSERT_EQ(ZQ_SetConnectionEnable(other, 0), 0);
  EXPECT_TRUE(WaitUntil([&] { return op.saw(blocked); }, 8000)) << op.seen.join('|').toStdString();
  EXPECT_EQ(w->btnConnection->text(), QString::fromUtf8("Habilitar conexões"));
  EXPECT_EQ(w->btnConnection->palette().color(QPalette::ButtonText), QColor(255, 0, 0));
  QTest::qWait(2500);  // more refreshes, no second notice
  EXPECT_EQ(std::count_if(op.seen.begin(), op.seen.end(), [&](const QString& s) { return s.startsWith(blocked); }), 1);
  ASSERT_EQ(ZQ_SetConnectionEnable(other, 1), 0);
  EXPECT_TRUE(WaitUntil([&] { return op.saw(freed); }, 8000));
  EXPECT_EQ(w->btnConnection->text(), QString::fromUtf8("Desabilitar conexões"));
  ZQ_DisconnectManager(other);
  ZQ_ReleaseManager(other);
}

// A database page's Disable box: "Não" puts it back; "Sim" and Save make the
// server refuse new sessions of that kind; and back.
TEST_F(MonitorGui, DatabasePageDisableBoxRefusesTheKindsSessions) {
  tOperator op;
  auto w = Open();
  w->MainTabs->setCurrentWidget(w->ConfigPage);
  w->ConfigTab->setCurrentWidget(w->tab_6);
  ASSERT_EQ(w->PostgresEnv->currentText(), QStringLiteral("POSTGRES"));
  ASSERT_FALSE(w->PostgresDisable->isChecked());
  op.answers[QString::fromUtf8("Desabilitar Novas Conexões\t")] = QString::fromUtf8("Não");
  QTest::mouseClick(w->PostgresDisable, Qt::LeftButton);
  EXPECT_FALSE(w->PostgresDisable->isChecked());
  EXPECT_FALSE(w->SaveCfgBtn->isEnabled());
  op.answers[QString::fromUtf8("Desabilitar Novas Conexões\t")] = QStringLiteral("Sim");
  QTest::mouseClick(w->PostgresDisable, Qt::LeftButton);
  ASSERT_TRUE(w->PostgresDisable->isChecked());
  ASSERT_TRUE(w->SaveCfgBtn->isEnabled());
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(server->dir, "POSTGRES", "Disable"), "1");
  {
    tSession refused(server->port, "late");
    EXPECT_EQ(refused.rc, -36) << server->Output();
  }
  op.answers[QString::fromUtf8("Habilitar Novas Conexões\t")] = QStringLiteral("Sim");
  QTest::mouseClick(w->PostgresDisable, Qt::LeftButton);
  EXPECT_FALSE(w->PostgresDisable->isChecked());
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(server->dir, "POSTGRES", "Disable"), "0");
  tSession welcome(server->port, "later");
  EXPECT_EQ(welcome.rc, 0);
}

// The row the operator selected stays selected while refreshes rebuild the list.
TEST_F(MonitorGui, SelectedUserStaysSelectedAcrossRefreshes) {
  tOperator op;
  tSession a(server->port, "alpha"), b(server->port, "beta"), c(server->port, "gamma");
  for (tSession* s : {&a, &b, &c}) ASSERT_TRUE(s->Work(table, 1));
  auto w = Open();
  w->setView(QStringLiteral("Rápida"));
  w->MainTabs->setCurrentIndex(1);
  ASSERT_TRUE(WaitUntil([&] { return w->UserList->childCount() == 3; }));
  // The last row: not the one a rebuild selects by default.
  q3::ListViewItem* pick = w->UserList->items().back();
  ASSERT_NE(pick, w->UserList->firstChild());
  w->UserList->setSelected(pick);
  const QString id = pick->text(0), user = pick->text(1);
  QTest::qWait(2500);  // two refreshes or more at the fast speed, each rebuilding the rows
  ASSERT_NE(w->UserList->selectedItem(), nullptr);
  EXPECT_EQ(w->UserList->selectedItem()->text(1), user);
  EXPECT_EQ(w->UserList->selectedItem()->text(0), id);
}

// "Não" to the block question changes nothing and the refresh goes on.
TEST_F(MonitorGui, RefusedBlockQuestionChangesNothing) {
  tOperator op;
  auto w = Open();
  op.answers[QString::fromUtf8("Atenção\tCom o bloqueio")] = QString::fromUtf8("Não");
  QTest::mouseClick(w->btnConnection, Qt::LeftButton);
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tCom o bloqueio")));
  EXPECT_EQ(w->btnConnection->text(), QString::fromUtf8("Desabilitar conexões"));
  EXPECT_TRUE(w->fTimer->isActive());
  EXPECT_EQ(w->fTimer->interval(), 2000);
  tSession welcome(server->port, "welcome");
  EXPECT_EQ(welcome.rc, 0);
}

// The lock window's pause and resume, with the sort switched while it runs;
// the trace window's copy and clearing.
TEST_F(MonitorGui, LockAndTraceWindowsPauseSortCopyAndClear) {
  tOperator op;
  tSession a(server->port, "alpha");
  ASSERT_TRUE(a.Work(table, 1));
  ASSERT_TRUE(a.Lock(9));
  ASSERT_TRUE(a.Lock(3));
  auto w = Open();
  w->setView(QStringLiteral("Rápida"));
  w->MainTabs->setCurrentIndex(1);
  ASSERT_TRUE(WaitUntil([&] { return w->UserList->childCount() == 1; }));
  w->UserList->setSelected(w->UserList->firstChild());
  bool paused = false, resumed = false;
  int sorted = -1;
  QTimer::singleShot(100, [&] {
    auto* d = qobject_cast<LocksDlg*>(w->fOpenChild);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return d->LocksList->childCount() == 2; }, 8000));
    QTest::mouseClick(d->PauseBtn, Qt::LeftButton);
    paused = d->PauseBtn->text() == QStringLiteral("&Retomar");
    ASSERT_TRUE(a.Lock(5));
    QTest::qWait(2500);
    EXPECT_EQ(d->LocksList->childCount(), 2) << "paused: the list stays";
    d->cboSortOrder->setCurrentIndex(1);  // Ambiente+Tabela
    QTest::mouseClick(d->PauseBtn, Qt::LeftButton);
    resumed = d->PauseBtn->text() == QStringLiteral("&Pausa");
    EXPECT_TRUE(WaitUntil([&] { return d->LocksList->childCount() == 3; }, 8000));
    sorted = d->LocksList->childCount();
    QTest::mouseClick(d->CloseBtn, Qt::LeftButton);
  });
  QTest::mouseClick(w->LocksBtn, Qt::LeftButton);
  EXPECT_TRUE(paused);
  EXPECT_TRUE(resumed);
  EXPECT_EQ(sorted, 3);

  QString copied;
  QString firstAfterClear;
  QTimer::singleShot(100, [&] {
    auto* d = qobject_cast<TraceDlg*>(w->fOpenChild);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return d->TraceList->childCount() > 0; }, 10000));
    d->TraceList->setCurrentItem(d->TraceList->firstChild());
    QTest::mouseClick(d->CopyBtn, Qt::LeftButton);
    copied = QApplication::clipboard()->text();
    QTest::mouseClick(d->CleanBtn, Qt::LeftButton);
    EXPECT_EQ(d->TraceList->childCount(), 0);
    EXPECT_FALSE(d->SaveBtn->isEnabled());
    a.Work(table, 2);
    if (WaitUntil([&] { return d->TraceList->childCount() > 0; }, 10000))
      firstAfterClear = d->TraceList->firstChild()->text(0);
    d->CloseBtn_clicked();
  });
  QTest::mouseClick(w->TraceBtn, Qt::LeftButton);
  EXPECT_TRUE(copied.startsWith(QStringLiteral("-- Running at "))) << copied.toStdString();
  EXPECT_EQ(firstAfterClear, QStringLiteral("      1")) << "the numbering starts again";
}

// Picking another entry of a database page drops the unsaved edits without
// a question; an edit that leaves every box empty marks nothing.
// It reads the file as a new server has it: in a process of its own, with a
// server of its own, whatever earlier tests saved there.
TEST_F(MonitorGui, DatabasePageEditsAreDroppedByPickingAnotherEntry) {
  IN_A_FRESH_PROCESS();
  tOperator op;
  auto w = Open();
  Put(w.get(), "POSTGRES", "environments", "VMX");
  Put(w.get(), "POSTGRES/VMX", "user", "vmxuser");
  w->MainTabs->setCurrentWidget(w->ConfigPage);
  Reselect(w.get(), w->tab_6);
  ASSERT_EQ(w->PostgresEnv->count(), 2);
  ASSERT_EQ(w->PostgresEnv->currentText(), QStringLiteral("POSTGRES"));
  QTest::keyClicks(w->PostgresUser, "lost");
  ASSERT_TRUE(w->SaveCfgBtn->isEnabled());
  Pick(w->PostgresEnv, QStringLiteral("VMX"));
  EXPECT_EQ(w->PostgresUser->text(), QStringLiteral("vmxuser"));
  EXPECT_FALSE(w->SaveCfgBtn->isEnabled()) << "the edits of the entry shown before are gone";
  EXPECT_TRUE(op.seen.isEmpty()) << op.seen.join('|').toStdString();
  EXPECT_EQ(FileValue(server->dir, "POSTGRES", "user"), "<absent>");
  // Emptying the only filled box in one edit leaves the flag as it was.
  w->PostgresUser->clear();
  EXPECT_FALSE(w->SaveCfgBtn->isEnabled());
  QTest::keyClicks(w->PostgresData, "ts");
  EXPECT_TRUE(w->SaveCfgBtn->isEnabled());
}

// Once the Information or Users page has been selected, a speed change and
// a return to the Information page start the graph and the largest rate
// again; before that, nothing resets them.
TEST_F(MonitorGui, GraphStartsAgainOnSpeedAndPageChanges) {
  tOperator op;
  tSession a(server->port, "alpha");
  ASSERT_TRUE(a.Work(table, 1));
  auto w = Open();
  w->setView(QStringLiteral("Rápida"));
  auto busy = [&] {
    return WaitUntil([&] {
      a.Work(table, 40);
      QTest::qWait(100);
      return w->MaxIOLCD->intValue() > 0;
    });
  };
  auto drawn = [&] {
    const auto& g = w->Graph->first();
    return std::any_of(g.begin(), g.end(), [](int v) { return v > 0; });
  };
  ASSERT_TRUE(busy());
  ASSERT_TRUE(drawn());
  w->setView(QStringLiteral("Normal"));
  EXPECT_GT(w->MaxIOLCD->intValue(), 0) << "no page selected yet";
  w->MainTabs->setCurrentIndex(1);  // the first selection resets nothing
  EXPECT_GT(w->MaxIOLCD->intValue(), 0);
  w->MainTabs->setCurrentIndex(0);
  w->setView(QStringLiteral("Rápida"));
  ASSERT_TRUE(busy());
  ASSERT_TRUE(drawn());
  w->fTimer->stop();
  w->setView(QStringLiteral("Lenta"));
  w->fTimer->stop();
  EXPECT_EQ(w->MaxIOLCD->intValue(), 0);
  EXPECT_FALSE(drawn());
  w->setView(QStringLiteral("Rápida"));
  ASSERT_TRUE(busy());
  w->MainTabs->setCurrentIndex(2);
  w->MainTabs->setCurrentIndex(0);
  w->fTimer->stop();
  EXPECT_EQ(w->MaxIOLCD->intValue(), 0);
  EXPECT_FALSE(drawn());
}

// The refresh follows the page shown and the speed chosen: it stops on the
// Configuration and Assistants pages and starts again on the Users page; on
// a standalone server each refresh leaves the row buttons of the selected
// row enabled, Locks included.
TEST_F(MonitorGui, RefreshFollowsThePageAndTheSpeed) {
  tOperator op;
  tSession a(server->port, "alpha");
  ASSERT_TRUE(a.Work(table, 1));
  auto w = Open();
  SelectFirstUser(w.get());
  QTest::qWait(1500);  // a refresh or more after the selection
  for (QPushButton* b : {w->TraceBtn, w->LocksBtn, w->btnSnapShot, w->KillUsrBtn})
    EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
  for (QWidget* page : {w->ConfigPage, w->TabPage_7}) {
    w->MainTabs->setCurrentWidget(page);
    EXPECT_FALSE(w->fTimer->isActive()) << w->MainTabs->tabText(w->MainTabs->currentIndex()).toStdString();
    w->MainTabs->setCurrentIndex(1);
    EXPECT_TRUE(w->fTimer->isActive());
  }
  const struct {
    const char* speed;
    int interval;
  } speeds[] = {{"Lenta", 3000}, {"Normal", 2000}, {"Rápida", 1000}, {"Outra", 1000}};
  for (const auto& s : speeds) {
    w->setView(QString::fromUtf8(s.speed));
    EXPECT_EQ(w->fTimer->interval(), s.interval) << s.speed;
  }
  // After a resize the graph takes new samples once, then keeps them.
  w->MainTabs->setCurrentIndex(0);
  w->resize(w->width() + 40, w->height());
  EXPECT_TRUE(WaitUntil([&] {
    a.Work(table, 40);
    QTest::qWait(100);
    const auto& g = w->Graph->first();
    return std::count_if(g.begin(), g.end(), [](int v) { return v > 0; }) >= 3;
  })) << "the graph keeps no history after a resize";
}

}  // namespace
