// The window on a master and on its slave, real servers both (the master's
// lock service serves the slave, the slave's sessions work on PostgreSQL):
// the master's set-up, its sessions of the slave listed, traced and ended
// through the master, the switch to the slaves' own list, the slave's set-up.
#include <gtest/gtest.h>

#include "monitor/tests/gui_fixture.h"

using namespace monitor::testing;

namespace {

// Adds a master and a slave bound to it to what MonitorGui sets up. Sessions open on the slave's
// port, and OpenOn decides which of the two servers the window watches. Members are destroyed in
// reverse order of declaration, so the slave goes before the master it is connected to.
class MonitorMaster : public MonitorGui {
 protected:
  void SetUp() override {
    MonitorGui::SetUp();
    // A skip or a fatal assertion inside the base's set-up returns only from that function, so it
    // has to be asked for here; otherwise two servers would be started for a test that will not
    // run.
    if (IsSkipped() || HasFatalFailure()) return;
    // These lines are appended under [General] in the master's settings, and they hold the stored
    // form of the same password that OpenOn types in clear.
    const std::string login = "user=adm\npassword=" + StoredPassword("pw") + "\n";
    master = std::make_unique<tServerProcess>("[General]\nMode=MASTER\nThreadMin=4\nLockPeerServers=127.0.0.1\n" + login,
                                              VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    ASSERT_TRUE(master->Start()) << master->Output();
    // The slave's settings name the master's port, so the master must be made and started first.
    slave = std::make_unique<tServerProcess>(
        MonitorIni(Db(), "Mode=SLAVE\nMasterServer=127.0.0.1\nMasterPort=" + std::to_string(master->port) + "\n"),
        VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    ASSERT_TRUE(slave->Start()) << slave->Output();
    // A started slave need not have reached its master yet. Its own output tells when it knows the
    // master's mode, and a test that ran before that could open sessions the master cannot list.
    ASSERT_TRUE(slave->WaitFor("[VELMORIX] Master Mode = MASTER", 15000)) << slave->Output();
    where = QStringLiteral("127.0.0.1:%1").arg(slave->port);
  }
  // The constructor raises the log-in dialogs itself, so the hands must exist before it runs and
  // can go when it returns. They type the address and port wanted here over the "otherhost" and
  // 7890 passed as defaults.
  std::unique_ptr<monitorDialog> OpenOn(int port) {
    tDialogHands hands("127.0.0.1", port, "adm", "pw");
    auto w = std::make_unique<monitorDialog>(nullptr, nullptr, false, Qt::WindowFlags{}, "otherhost", 7890);
    w->show();
    return w;
  }
  // The Users page's row of the session of `user`, or null.
  static q3::ListViewItem* RowOf(monitorDialog* w, const QString& user) {
    // The name must equal column 1 exactly. Each refresh empties the list and fills it again, so a
    // returned row is good only until events are next processed; the tests look it up anew after
    // each wait.
    for (q3::ListViewItem* i : w->UserList->items())
      if (i->text(1) == user) return i;
    return nullptr;
  }
  static bool Shows(monitorDialog* w, const QString& text) {
    for (q3::ListViewItem* i : w->UserList->items())
      for (int c = 0; c < w->UserList->columnCount(); ++c)
        if (i->text(c) == text) return true;
    return false;
  }
  std::unique_ptr<tServerProcess> master, slave;
  QString where;
};

TEST_F(MonitorMaster, MasterWindowReachesTheSessionsOfItsSlave) {
  tOperator op;
  tSession remote(slave->port, "remote");
  ASSERT_EQ(remote.rc, 0) << slave->Output();
  ASSERT_TRUE(remote.Work(table, 2));
  auto w = OpenOn(master->port);
  EXPECT_EQ(w->fServerMode, 1);
  EXPECT_TRUE(w->BuildLbl->text().endsWith(QStringLiteral(" (Master)"))) << w->BuildLbl->text().toStdString();
  // Only "Gerais" and "Avançado" stay usable, and no wizard.
  for (int i = 0; i < w->ConfigTab->count(); ++i) EXPECT_EQ(w->ConfigTab->widget(i)->isEnabled(), i < 2) << i;
  for (QPushButton* b : {w->TstConnectBtn, w->MonitorIndexBtn, w->VirtualIndexBtn, w->VirtualIndexBtn_2})
    EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
  EXPECT_TRUE(w->btnMonitorAll->isEnabled());
  EXPECT_FALSE(w->btnMonitorAll->isHidden());

  w->setView(QStringLiteral("Rápida"));
  w->MainTabs->setCurrentIndex(1);
  // The session works on the slave and becomes known to this window only through the master, hence
  // the long limit of 20 seconds.
  ASSERT_TRUE(WaitUntil([&] { return RowOf(w.get(), QStringLiteral("remote")) != nullptr; }, 20000))
      << master->Output();
  EXPECT_EQ(RowOf(w.get(), QStringLiteral("remote"))->text(16), where);

  // A trace of the slave's session, asked of the master.
  w->UserList->setSelected(RowOf(w.get(), QStringLiteral("remote")));
  QString first;
  // The click on TraceBtn below returns only when the trace window is closed, so the steps inside
  // that window are queued beforehand. They run from the window's own event loop and leave their
  // result in `first`.
  QTimer::singleShot(100, [&] {
    auto* d = qobject_cast<TraceDlg*>(w->fOpenChild);
    ASSERT_NE(d, nullptr);
    if (WaitUntil([&] { return d->TraceList->childCount() > 0; }, 10000)) first = d->TraceList->firstChild()->text(2);
    d->CloseBtn_clicked();
  });
  QTest::mouseClick(w->TraceBtn, Qt::LeftButton);
  EXPECT_EQ(first, QStringLiteral("SetThreadTrace")) << slave->Output();

  // The switch to the slaves' list and back, with its captions.
  EXPECT_EQ(w->btnMonitorAll->text(), QStringLiteral("Slave(s)"));
  QTest::mouseClick(w->btnMonitorAll, Qt::LeftButton);
  EXPECT_EQ(w->btnMonitorAll->text(), QString::fromUtf8("Usuário(s)"));
  EXPECT_TRUE(WaitUntil([&] { return Shows(w.get(), QStringLiteral("Velmorix Slave (Monitor Ok)")); }, 10000));
  // The two lists replace each other: while the slaves are shown, the session's row must be gone,
  // and after the second click it must come back.
  EXPECT_EQ(RowOf(w.get(), QStringLiteral("remote")), nullptr);
  QTest::mouseClick(w->btnMonitorAll, Qt::LeftButton);
  EXPECT_EQ(w->btnMonitorAll->text(), QStringLiteral("Slave(s)"));
  ASSERT_TRUE(WaitUntil([&] { return RowOf(w.get(), QStringLiteral("remote")) != nullptr; }, 20000));

  // A kill through the master, with the slave's address and port.
  w->UserList->setSelected(RowOf(w.get(), QStringLiteral("remote")));
  // The answer is keyed by the title and the beginning of the question; the id that follows in the
  // question is not needed for the match.
  op.answers[QString::fromUtf8("Atenção\tEncerrar conexão")] = QStringLiteral("Sim");
  QTest::mouseClick(w->KillUsrBtn, Qt::LeftButton);
  EXPECT_TRUE(WaitUntil([&] { return RowOf(w.get(), QStringLiteral("remote")) == nullptr; }, 20000))
      << slave->Output();
}

// The lock window on a master lists every session's locks, with no box to tick.
TEST_F(MonitorMaster, MasterLockWindowListsEveryLock) {
  tOperator op;
  tSession a(slave->port, "one"), b(slave->port, "two");
  ASSERT_EQ(a.rc, 0) << slave->Output();
  ASSERT_EQ(b.rc, 0);
  ASSERT_TRUE(a.Work(table, 1));
  ASSERT_TRUE(b.Work(table, 1));
  ASSERT_TRUE(a.Lock(11));
  ASSERT_TRUE(b.Lock(12));
  auto w = OpenOn(master->port);
  w->setView(QStringLiteral("Rápida"));
  w->MainTabs->setCurrentIndex(1);
  ASSERT_TRUE(WaitUntil([&] { return RowOf(w.get(), QStringLiteral("one")) != nullptr; }, 20000));
  w->UserList->setSelected(RowOf(w.get(), QStringLiteral("one")));
  QStringList recnos;
  QTimer::singleShot(100, [&] {
    auto* d = qobject_cast<LocksDlg*>(w->fOpenChild);
    ASSERT_NE(d, nullptr);
    // Only the session "one" is selected and the box is unticked, yet the locks of both sessions
    // are expected, 11 from "one" and 12 from "two".
    EXPECT_FALSE(d->chkAllThreads->isChecked());
    // The result of the wait is not checked here: on a timeout the list is read as it stands, and
    // the comparison after the window has closed reports what is lacking.
    WaitUntil([&] { return d->LocksList->childCount() >= 2; }, 10000);
    for (q3::ListViewItem* i : d->LocksList->items()) recnos << i->text(3).trimmed();
    QTest::mouseClick(d->CloseBtn, Qt::LeftButton);
  });
  QTest::mouseClick(w->LocksBtn, Qt::LeftButton);
  // The order of the rows is not what is tested. Sorting as text is enough, since both numbers
  // have two digits.
  recnos.sort();
  EXPECT_EQ(recnos, QStringList({QStringLiteral("11"), QStringLiteral("12")})) << master->Output();
}

TEST_F(MonitorMaster, SlaveWindowShowsItsModeAndHasNoLockWindow) {
  tOperator op;
  tSession local(slave->port, "local");
  ASSERT_EQ(local.rc, 0);
  ASSERT_TRUE(local.Work(table, 1));
  auto w = OpenOn(slave->port);
  EXPECT_EQ(w->fServerMode, 2);
  EXPECT_TRUE(w->BuildLbl->text().endsWith(QStringLiteral(" (Slave)"))) << w->BuildLbl->text().toStdString();
  EXPECT_TRUE(w->btnMonitorAll->isHidden());
  EXPECT_TRUE(w->TstConnectBtn->isEnabled());
  w->setView(QStringLiteral("Rápida"));
  w->MainTabs->setCurrentIndex(1);
  // The list must be filled and the row selected before the buttons are looked at: TraceBtn
  // enabled shows that the selection took effect, so LocksBtn disabled comes from the mode and not
  // from a missing selection.
  ASSERT_TRUE(WaitUntil([&] { return RowOf(w.get(), QStringLiteral("local")) != nullptr; }));
  w->UserList->setSelected(RowOf(w.get(), QStringLiteral("local")));
  EXPECT_TRUE(w->TraceBtn->isEnabled());
  EXPECT_FALSE(w->LocksBtn->isEnabled()) << "a slave's locks are its master's";
}

}  // namespace
