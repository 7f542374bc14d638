// Flows of the real window that need no second server: starting on
// "localhost", a re-connection whose login is refused, the notices of a
// change made by another monitor, a database page's Disable box, the
// selected session kept across refreshes.
#include <gtest/gtest.h>

#include "monitor/tests/gui_fixture.h"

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

}  // namespace
