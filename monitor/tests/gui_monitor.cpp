// The real window under Xvfb against the real server program, with
// application sessions working through libskorv.so on PostgreSQL: log-in,
// Information, Users, locks, messages, diagnosis, traces, reconnection.
#include <gtest/gtest.h>

#include "monitor/tests/gui_fixture.h"

using namespace monitor::testing;

namespace {

TEST_F(MonitorGui, LogsInThroughTheServerAndSetsTheWindowUp) {
  tOperator op;
  auto w = Open();
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Tarnwicke - 127.0.0.1:%1").arg(server->port));
  EXPECT_TRUE(w->bAdmin);
  EXPECT_TRUE(w->BuildLbl->text().startsWith(QStringLiteral("Version "))) << w->BuildLbl->text().toStdString();
  EXPECT_TRUE(w->BuildLbl->text().endsWith(QStringLiteral(" (StandAlone)")));
  EXPECT_TRUE(w->ImgLINUX->isVisibleTo(w.get()));
  EXPECT_FALSE(w->ImgWIN->isVisibleTo(w.get()));
  EXPECT_EQ(w->ConfigTab->count(), 11);  // no Sybase, no c-treeSQL
  EXPECT_FALSE(w->ClearMsgBtn->isHidden());
  EXPECT_EQ(w->btnConnection->text(), QString::fromUtf8("Desabilitar conexões"));
  // The window writes this file in the working directory once a log-in succeeds. It keeps the
  // server and the port that were typed in the dialogs, not the defaults given to the constructor.
  const std::string ini = SlurpFile("tarnwicke.ini");
  EXPECT_NE(ini.find("Server=127.0.0.1"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Port=" + std::to_string(server->port)), std::string::npos) << ini;
  // The password typed at log-in is "pw", and those two letters may not occur anywhere in the
  // file.
  EXPECT_EQ(ini.find("pw"), std::string::npos);
}

// Every tab the window shows, main or Configuration, is one page of the one
// registry: found by its widget, under the tab's own text.
TEST_F(MonitorGui, EveryTabIsOnePageOfTheRegistry) {
  tOperator op;
  auto w = Open();
  for (QTabWidget* tabs : {w->MainTabs, w->ConfigTab})
    for (int i = 0; i < tabs->count(); ++i) {
      // Counted instead of stopping at the first match, so that a tab registered twice fails as
      // surely as one not registered at all.
      int found = 0;
      for (auto& p : w->fPages)
        if (p->widget() == tabs->widget(i)) {
          ++found;
          EXPECT_EQ(p->tab(), tabs->tabText(i));
          EXPECT_EQ(p->isSubPage(), tabs == w->ConfigTab) << tabs->tabText(i).toStdString();
        }
      EXPECT_EQ(found, 1) << tabs->tabText(i).toStdString();
    }
  // The two tabs the set-up removes stay registered: 5 main tabs, 13 sub-pages.
  EXPECT_EQ(w->fPages.size(), 18u);
}

TEST_F(MonitorGui, RefusedLoginSaysSoAndEndsWithoutRememberingTheServer) {
  tOperator op;
  // A wrong password, then the operator gives up.
  struct tWrongThenCancel : QObject {
    // The timer is a member, so the polling ends with this object. It has to outlive the
    // constructor call below, which is where the dialogs appear.
    QTimer t;
    // Counts the password dialogs answered: at 0 the wrong password is sent, and from 1 on the
    // dialog is cancelled.
    int tries = 0;
    int port;
    explicit tWrongThenCancel(int p) : port(p) {
      t.setInterval(50);
      // The dialogs run inside the window's constructor, which gives the test no turn of its own.
      // A timer still fires in their event loops, so every 50 ms it looks for a visible dialog and
      // works it.
      QObject::connect(&t, &QTimer::timeout, [this] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
          if (!w->isVisible()) continue;
          if (auto* c = qobject_cast<ConnectDlg*>(w)) {
            c->Server->setText(QStringLiteral("127.0.0.1"));
            c->Port->setText(QString::number(port));
            QTest::mouseClick(c->OkBtn, Qt::LeftButton);
          } else if (auto* d = qobject_cast<GetPasswordDlg*>(w)) {
            if (tries++ == 0) {
              d->User->setText(QStringLiteral("adm"));
              // Differs from the real password "pw" only in case, so a comparison that ignored
              // case would let this log-in through and the test would fail.
              d->Password->setText(QStringLiteral("PW"));
              QTest::mouseClick(d->OkBtn, Qt::LeftButton);
            } else {
              QTest::mouseClick(d->CancelBtn, Qt::LeftButton);
            }
          }
        }
      });
      t.start();
    }
  } hands(server->port);
  // Giving up ends the program from within the constructor, which shows here as tEnded; no window
  // is left to examine, so the checks that follow use the operator's record, the disk and the
  // server's output.
  EXPECT_THROW(monitorDialog(nullptr, nullptr, false, {}, "otherhost", 7890), tEnded);
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tUsuário e senha invalidos!")));
  // The file is absent because the server is remembered only after a log-in that succeeded.
  EXPECT_FALSE(QFile::exists(QStringLiteral("tarnwicke.ini")));
  // The refusal is the server's: it logged it, without the values.
  EXPECT_TRUE(server->WaitFor("Login refused", 5000));
}

TEST_F(MonitorGui, UnreachableServerIsReported) {
  tOperator op;
  tDialogHands hands("127.0.0.1", 1, "adm", "pw");
  // The default address equals the one the hands type, so the message has the same server and port
  // whichever of the two is used.
  EXPECT_THROW(monitorDialog(nullptr, nullptr, false, {}, "127.0.0.1", 1), tEnded);
  EXPECT_TRUE(op.saw(QString::fromUtf8("Erro de conexão\tServidor: 127.0.0.1:1 : Servidor não localizado"))) <<
      op.seen.join('|').toStdString();
}

TEST_F(MonitorGui, InformationPageFollowsTheLoad) {
  tOperator op;
  tSession a(server->port, "alpha"), b(server->port, "beta");
  ASSERT_EQ(a.rc, 0) << server->Output();
  ASSERT_EQ(b.rc, 0);
  ASSERT_TRUE(a.Work(table, 5));
  ASSERT_TRUE(b.Work(table, 5));
  auto w = Open();
  w->setView(QStringLiteral("Rápida"));
  ASSERT_TRUE(WaitUntil([&] { return w->UsersLCD->intValue() >= 2; })) << w->UsersLCD->intValue();
  EXPECT_GE(w->TablesLCD->intValue(), 2);
  // Load between refreshes shows as a rate, on the LCD and in the graph.
  bool moved = WaitUntil([&] {
    // The rate is what was done between two refreshes, so work finished before the window opened
    // would not show. Each pass of the wait adds some, to make sure a refresh falls after new
    // work.
    a.Work(table, 40);
    QTest::qWait(100);
    return w->IOLCD->intValue() > 0;
  });
  EXPECT_TRUE(moved);
  EXPECT_GT(w->MaxIOLCD->intValue(), 0);
  const auto& s = w->Graph->first();
  // One positive value is enough: the graph also holds points from refreshes without load, and
  // where the peak stands depends on timing.
  EXPECT_TRUE(std::any_of(s.begin(), s.end(), [](int v) { return v > 0; }));
  EXPECT_TRUE(w->AppCPU->isVisibleTo(w.get()));
  EXPECT_EQ(w->MaxIOLbl_4_2_2->text(), QStringLiteral("LoadAvg"));
}

TEST_F(MonitorGui, UsersPageListsSessionsWithRatesAndEndsOne) {
  tOperator op;
  tSession a(server->port, "alpha"), victim(server->port, "victim");
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(victim.rc, 0);
  a.Work(table, 3);
  victim.Work(table, 3);
  auto w = Open();
  w->setView(QStringLiteral("Rápida"));
  w->MainTabs->setCurrentIndex(1);
  ASSERT_TRUE(WaitUntil([&] { return w->UserList->childCount() == 2; })) << w->UserList->childCount();
  // First sight shows "---", the next refresh a rate.
  for (q3::ListViewItem* i : w->UserList->items()) EXPECT_EQ(i->text(3), QStringLiteral("---"));
  // Session alpha works in each pass so that there is something to measure. The list can be caught
  // empty, since a refresh clears it before filling it, so that is tested before the first row is
  // read.
  ASSERT_TRUE(WaitUntil([&] {
    a.Work(table, 10);
    const auto items = w->UserList->items();
    return !items.empty() && items[0]->text(3) != QStringLiteral("---");
  }));
  // A rate is padded to six characters, while the mark of a first sight has three; the length
  // alone shows that both rows have moved on to a rate.
  for (q3::ListViewItem* i : w->UserList->items()) EXPECT_EQ(i->text(3).size(), 6) << i->text(3).toStdString();
  EXPECT_TRUE(w->KillUsrBtn->isEnabled());
  // Rows do not outlive a refresh, so the tests ask for one again before each use. Null means that
  // the user is not listed at the moment.
  auto rowOf = [&](const char* user) {
    q3::ListViewItem* row = nullptr;
    for (q3::ListViewItem* i : w->UserList->items())
      if (i->text(1) == QString::fromLatin1(user)) row = i;
    return row;
  };
  // Declined, the question ends nothing: only the victim goes below.
  ASSERT_NE(rowOf("alpha"), nullptr);
  w->UserList->setSelected(rowOf("alpha"));
  op.answers[QString::fromUtf8("Atenção\tEncerrar conexão")] = QString::fromUtf8("Não");
  QTest::mouseClick(w->KillUsrBtn, Qt::LeftButton);
  // Looked up only after the first question has been answered, because a row fetched earlier could
  // have been replaced by then.
  q3::ListViewItem* row = rowOf("victim");
  ASSERT_NE(row, nullptr);
  w->UserList->setSelected(row);
  // Copied before the kill: the row goes with its session, and the question must name the id just
  // as the column shows it, padding included.
  const QString shownId = row->text(0);
  op.answers[QString::fromUtf8("Atenção\tEncerrar conexão")] = QStringLiteral("Sim");
  QTest::mouseClick(w->KillUsrBtn, Qt::LeftButton);
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tEncerrar conexão : %1?").arg(shownId)));
  ASSERT_TRUE(WaitUntil([&] { return w->UserList->childCount() == 1; }));
  EXPECT_EQ(w->UserList->firstChild()->text(1), QStringLiteral("alpha"));
  // Every column is as wide as its widest text: the padded id shows whole.
  for (q3::ListViewItem* i : w->UserList->items())
    for (int c = 0; c < w->UserList->columnCount(); ++c)
      EXPECT_GT(w->UserList->columnWidth(c), w->UserList->fontMetrics().horizontalAdvance(i->text(c)))
          << "column " << c << " [" << i->text(c).toStdString() << "]";
  // Emptying the list (each refresh does) selects nothing and enables nothing.
  w->fTimer->stop();
  // These buttons follow the selection. They are disabled by hand first, so that one found enabled
  // after clear() can only have been switched on by a selection that clearing the list caused.
  QPushButton* rowButtons[] = {w->TraceBtn, w->LocksBtn, w->btnSnapShot, w->KillUsrBtn};
  for (QPushButton* b : rowButtons) b->setEnabled(false);
  w->UserList->clear();
  for (QPushButton* b : rowButtons) EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
}

TEST_F(MonitorGui, BlockingNewConnectionsRefusesThem) {
  tOperator op;
  auto w = Open();
  op.answers[QString::fromUtf8("Atenção\tCom o bloqueio")] = QStringLiteral("Sim");
  op.answers[QString::fromUtf8("Atenção\tAs conexões de dados")] = QStringLiteral("Sim");
  QTest::mouseClick(w->btnConnection, Qt::LeftButton);
  EXPECT_EQ(w->btnConnection->text(), QString::fromUtf8("Habilitar conexões"));
  {
    // The refused session lives in a block of its own and is gone before connections are allowed
    // again, so it cannot be mistaken for the one that is welcome afterwards.
    tSession refused(server->port, "late");
    EXPECT_EQ(refused.rc, -36);
  }
  // The same button works as a switch. A session that now gets 0 shows that the block was lifted
  // at the server and not only in the caption.
  QTest::mouseClick(w->btnConnection, Qt::LeftButton);
  tSession welcome(server->port, "later");
  EXPECT_EQ(welcome.rc, 0);
}

TEST_F(MonitorGui, LockWindowListsSortsAndSavesLocks) {
  tOperator op;
  tSession a(server->port, "alpha"), b(server->port, "beta");
  ASSERT_TRUE(a.Work(table, 1));
  ASSERT_TRUE(b.Work(table, 1));
  ASSERT_TRUE(a.Lock(55));
  ASSERT_TRUE(a.Lock(7));
  ASSERT_TRUE(b.Lock(120));
  auto w = Open();
  w->setView(QStringLiteral("Rápida"));
  w->MainTabs->setCurrentIndex(1);
  ASSERT_TRUE(WaitUntil([&] { return w->UserList->childCount() == 2; }));
  for (q3::ListViewItem* i : w->UserList->items())
    if (i->text(1) == QStringLiteral("alpha")) w->UserList->setSelected(i);
  const QString lck = work + QStringLiteral("/alpha.lck");
  // The proposed name begins with DBLocks_ and is answered with a path in the test's own folder,
  // which is where the saved file is read from below.
  op.answers[QStringLiteral("save\tDBLocks_")] = lck;
  QStringList own, all, saved;
  QString proposed;
  // The lock window holds up the click on LocksBtn until it closes. The steps are therefore queued
  // now and copy the rows into lists that outlive the window.
  QTimer::singleShot(100, [&] {
    auto* d = qobject_cast<LocksDlg*>(w->fOpenChild);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Locks"));
    EXPECT_TRUE(WaitUntil([&] { return d->LocksList->childCount() == 2; }, 8000));
    for (q3::ListViewItem* i : d->LocksList->items()) own << i->text(3);
    // With the box clear only the two locks of the selected session alpha are listed; ticking it
    // adds the one of beta, which makes three.
    d->chkAllThreads->setChecked(true);
    EXPECT_TRUE(WaitUntil([&] { return d->LocksList->childCount() == 3; }, 8000));
    // Sorted by the Recno column: the padded texts follow the numbers.
    d->LocksList->sortItems(3, Qt::AscendingOrder);
    for (q3::ListViewItem* i : d->LocksList->items()) all << i->text(3);
    QTest::mouseClick(d->SaveBtn, Qt::LeftButton);
    QTest::mouseClick(d->CloseBtn, Qt::LeftButton);
  });
  QTest::mouseClick(w->LocksBtn, Qt::LeftButton);
  own.sort();
  // The numbers are padded to ten characters, nine blanks before the 7 and eight before 55. A
  // blank sorts before a digit, so the order as text is the numeric one; unpadded, "120" would
  // come before "55" and "7".
  EXPECT_EQ(own, QStringList({QStringLiteral("         7"), QStringLiteral("        55")}));
  EXPECT_EQ(all, QStringList({QStringLiteral("         7"), QStringLiteral("        55"), QStringLiteral("       120")}));
  const std::string file = SlurpFile(lck.toStdString());
  EXPECT_NE(file.find("         7\t"), std::string::npos) << file;
  // One line for each of the three locks and no heading line.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 3) << file;
  // The main window must go on refreshing once the lock window has closed.
  EXPECT_TRUE(w->fTimer->isActive());

  // The snapshot: the connections, then their locks by connection and by table.
  const QString snp = work + QStringLiteral("/now.snp");
  op.answers[QStringLiteral("save\tDBSnapShot_")] = snp;
  QTest::mouseClick(w->btnSnapShot, Qt::LeftButton);
  const std::string s = SlurpFile(snp.toStdString());
  EXPECT_NE(s.find("\tLock de Registros\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\tLocks por ambientes e tabelas\n"), std::string::npos);
  // The snapshot pads record numbers more narrowly than the lock window does, here to three
  // characters, so the same record 55 has one blank before it.
  EXPECT_NE(s.find("\t 55\t"), std::string::npos) << s;
  EXPECT_NE(s.find("alpha\t"), std::string::npos);
  EXPECT_NE(s.find("beta\t"), std::string::npos);
  // No session is waiting for a lock held by another, so the part on pending locks must be left
  // out.
  EXPECT_EQ(s.find("Locks pendentes"), std::string::npos);
}

TEST_F(MonitorGui, MessagesPageShowsClearsAndSavesTheLog) {
  tOperator op;
  auto w = Open();
  w->MainTabs->setCurrentIndex(2);
  ASSERT_GT(w->ErrorLog->childCount(), 0);
  op.answers[QString::fromUtf8("Atenção\tDeseja limpar mensagens?")] = QStringLiteral("Sim");
  QTest::mouseClick(w->ClearMsgBtn, Qt::LeftButton);
  // The log need not be empty after clearing: the server writes a line about the clearing itself,
  // and that line must come first.
  ASSERT_GE(w->ErrorLog->childCount(), 1);
  EXPECT_TRUE(w->ErrorLog->firstChild()->text(2).contains(QStringLiteral("Log file cleared.")));
  EXPECT_EQ(w->ErrorLog->firstChild()->text(0).size(), 10);  // the date column
  const QString log = work + QStringLiteral("/saved.log");
  op.answers[QStringLiteral("save\tVelmorix_")] = log;
  QTest::mouseClick(w->SaveMsgBtn, Qt::LeftButton);
  // The saved copy is compared with the server's own file byte for byte, so a change of line ends
  // or encoding on the way would show.
  EXPECT_EQ(SlurpFile(log.toStdString()), SlurpFile(server->dir + "velmorix.log"));
  EXPECT_TRUE(op.saw(QStringLiteral("save\tVelmorix_") + monitor::todayStamp() + QStringLiteral(".log")));
}

TEST_F(MonitorGui, DiagnosisFileHoldsTheServersFilesUnchanged) {
  tOperator op;
  auto w = Open();
  const QString diag = work + QStringLiteral("/diag.log");
  op.answers[QStringLiteral("save\tDBDiag_")] = diag;
  op.answers[QString::fromUtf8("Atenção\tDeseja obter detalhamento")] = QStringLiteral("Sim");
  QTest::mouseClick(w->VirtualIndexBtn_2, Qt::LeftButton);
  const std::string d = SlurpFile(diag.toStdString());
  // The server's own report first, then its files.
  const std::string head = "[=== Server Diagnostic Information ===]\n\n";
  // A search backwards from position 0 can match only there, so this asks whether the file begins
  // with the heading.
  ASSERT_EQ(d.rfind(head, 0), 0u) << d.substr(0, 200);
  const size_t files = d.find("[=== File velmorix.ini ===]");
  ASSERT_NE(files, std::string::npos);
  // The heading has 41 characters and a newline stands before the mark of the first file. With an
  // empty report that mark would be at 42, so anything beyond shows that the server did report
  // something.
  EXPECT_GT(files, head.size() + 1) << "the report: " << d.substr(0, files);
  struct stat st {};
  ASSERT_EQ(stat(diag.toLocal8Bit().constData(), &st), 0);
  // The file holds the server's settings and logs, so only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Cuts one file out of the diagnosis: from behind its heading up to the newline that opens the
  // next heading, or to the end for the last one. That newline belongs to the heading, so the
  // piece can be compared with the file on disk unchanged. A file that is not there gives
  // "<missing>", which an empty piece could not be told from.
  auto piece = [&](const std::string& name) {
    const std::string head = "\n[=== File " + name + " ===]\n\n";
    const size_t at = d.find(head);
    if (at == std::string::npos) return std::string("<missing>");
    const size_t from = at + head.size();
    const size_t next = d.find("\n[=== File ", from);
    return d.substr(from, next == std::string::npos ? std::string::npos : next - from);
  };
  EXPECT_EQ(piece("velmorix.ini"), SlurpFile(server->dir + "velmorix.ini"));
  const std::string log = piece("velmorix.log"), onDisk = SlurpFile(server->dir + "velmorix.log");
  // The log may have grown by the diagnosis's own lines since.
  EXPECT_EQ(onDisk.compare(0, log.size(), log), 0);
  // The server need not have written this file, so it is compared only when it exists. As with the
  // log, the piece must be the beginning of what is on disk now.
  if (access((server->dir + "dbconsole.log").c_str(), F_OK) == 0) {
    const std::string console = piece("dbconsole.log"), full = SlurpFile(server->dir + "dbconsole.log");
    EXPECT_EQ(full.compare(0, console.size(), console), 0);
  }
}

// The failures these windows report: a diagnosis file that cannot be
// made, a trace of a session the server does not have.
TEST_F(MonitorGui, DiagnosisAndTraceSayWhatFailed) {
  tOperator op;
  auto w = Open();
  const QString nowhere = work + QStringLiteral("/no/such/folder/diag.log");
  op.answers[QStringLiteral("save\tDBDiag_")] = nowhere;
  QTest::mouseClick(w->VirtualIndexBtn_2, Qt::LeftButton);
  EXPECT_TRUE(op.saw(QString::fromUtf8("Falha ao criar arquivo.\t") + nowhere)) << op.seen.join('|').toStdString();
  EXPECT_FALSE(op.saw(QString::fromUtf8("Atenção\tDeseja obter detalhamento"))) << "nothing asked after the failure";

  // The window is built directly with an id no session has, since the Users page could only offer
  // sessions that exist. The start of the trace fails in the constructor, which leaves one row
  // with the reason.
  TraceDlg d(w->fHandle, "999999999", "", "nobody", w.get(), nullptr, true, {});
  ASSERT_EQ(d.TraceList->childCount(), 1);
  EXPECT_TRUE(d.TraceList->firstChild()->text(3).startsWith(QStringLiteral("*** TRACE INIT FAILED (")))
      << d.TraceList->firstChild()->text(3).toStdString();
  EXPECT_TRUE(d.TraceList->firstChild()->text(3).endsWith(
      QStringLiteral("): THREAD [999999999] NOT FOUND OR ALREADY IN TRACE ***")));
  // Without a trace there is nothing to pause or to save, so neither button may be offered.
  EXPECT_TRUE(d.PauseBtn->isHidden());
  EXPECT_TRUE(d.SaveBtn->isHidden());
}

// A save whose writing fails (here a full device) says so with the path,
// instead of leaving a short file taken for a whole one.
TEST_F(MonitorGui, SavesThatCannotBeWrittenSaySo) {
  tOperator op;
  auto w = Open();
  // On Linux this device can be opened, but each write to it fails for lack of space. The failure
  // thus comes while writing, unlike the missing folder above, where the file cannot even be made.
  const QString full = QStringLiteral("/dev/full");
  op.answers[QString::fromUtf8("Atenção\tArquivo ")] = QStringLiteral("Sim");
  for (const char* name : {"save\tVelmorix_", "save\tDBDiag_", "save\tDBSnapShot_"})
    op.answers[QString::fromLatin1(name)] = full;
  // Counts the exact message with its path over the whole test. Each of the three saves must raise
  // the count by one, from 1 to 3, so a save that stays silent and one that complains twice both
  // fail.
  auto failures = [&] {
    return std::count(op.seen.begin(), op.seen.end(), QString::fromUtf8("Falha ao gravar arquivo.\t") + full);
  };
  w->MainTabs->setCurrentIndex(2);
  QTest::mouseClick(w->SaveMsgBtn, Qt::LeftButton);
  EXPECT_EQ(failures(), 1) << "log: " << op.seen.join('|').toStdString();
  QTest::mouseClick(w->VirtualIndexBtn_2, Qt::LeftButton);
  EXPECT_EQ(failures(), 2) << "diagnosis: " << op.seen.join('|').toStdString();
  // Called by its name instead of by a click, since a click does nothing on a disabled button and
  // no row is selected here to enable it.
  QMetaObject::invokeMethod(w.get(), "btnSnapShot_clicked");
  EXPECT_EQ(failures(), 3) << "snapshot: " << op.seen.join('|').toStdString();
}

TEST_F(MonitorGui, TraceWindowStartsPausesSavesAndStops) {
  tOperator op;
  tSession a(server->port, "traced");
  ASSERT_TRUE(a.Work(table, 1));
  auto w = Open();
  w->setView(QStringLiteral("Rápida"));
  w->MainTabs->setCurrentIndex(1);
  ASSERT_TRUE(WaitUntil([&] { return w->UserList->childCount() == 1; }));
  w->UserList->setSelected(w->UserList->firstChild());
  const QString trc = work + QStringLiteral("/one.trc");
  op.answers[QStringLiteral("save\tDBTrace_")] = trc;
  bool active = false;
  int rows = -1;
  QTimer::singleShot(100, [&] {
    auto* d = qobject_cast<TraceDlg*>(w->fOpenChild);
    ASSERT_NE(d, nullptr);
    active = d->active();
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Rastreando..."));
    a.Work(table, 3);
    // Entries arrive while the window polls; what the service queues is listed.
    WaitUntil([&] { return d->TraceList->childCount() > 0; }, 3000);
    // Taken before the pause and the save, because the rows are gone with the window; the saved
    // file is measured against this number.
    rows = d->TraceList->childCount();
    QTest::mouseClick(d->PauseBtn, Qt::LeftButton);
    EXPECT_TRUE(d->paused());
    EXPECT_EQ(d->PauseBtn->text(), QStringLiteral("&Retomar"));
    QTest::mouseClick(d->PauseBtn, Qt::LeftButton);
    EXPECT_FALSE(d->paused());
    // Either click closes the window, as saving a trace ends it too. One of them must be made, or
    // the click on TraceBtn would never return.
    if (d->SaveBtn->isEnabled())
      QTest::mouseClick(d->SaveBtn, Qt::LeftButton);
    else
      QTest::mouseClick(d->CloseBtn, Qt::LeftButton);
  });
  QTest::mouseClick(w->TraceBtn, Qt::LeftButton);
  EXPECT_TRUE(active) << server->Output();
  EXPECT_EQ(w->fOpenChild, nullptr);
  // Closing shows the server's summary of the trace when it sends one.
  for (const QString& s : op.seen) {
    if (!s.startsWith(QStringLiteral("Trace Info\t"))) continue;
    EXPECT_TRUE(s.contains(QStringLiteral("[INFO] Trace Total Timer ("))) << s.toStdString();
  }
  // Nothing may have been queued in time, and then no file is expected. Otherwise the file has one
  // line for each row.
  if (rows > 0) {
    const std::string t = SlurpFile(trc.toStdString());
    EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), rows);
  }
  // Closed: the trace is off again, so a new one can start at once.
  char id[32];
  // The id column is padded for display, so the blanks are taken off before the id is given to the
  // client library.
  std::snprintf(id, sizeof id, "%s", w->UserList->firstChild()->text(0).trimmed().toLatin1().constData());
  // A session already in trace cannot be traced again, so the 0 proves that closing the window
  // ended the trace at the server too. The trace started here is stopped again at once.
  EXPECT_EQ(ZQ_StartTraceManager(w->fHandle, id), 0);
  ZQ_StopTraceManager(w->fHandle, id, nullptr);
}

// The statements of one session, live: the service's first entry, the
// statements as they run, the summary at the close, the end of the session.
TEST_F(MonitorGui, TraceWindowFollowsStatementsLiveAndTheSessionsEnd) {
  tOperator op;
  // Held by a pointer so that the session can be ended in the middle of the test, while the trace
  // window is still open.
  auto traced = std::make_unique<tSession>(server->port, "traced");
  ASSERT_TRUE(traced->Work(table, 1));
  auto w = Open();
  w->setView(QStringLiteral("Rápida"));
  w->MainTabs->setCurrentIndex(1);
  ASSERT_TRUE(WaitUntil([&] { return w->UserList->childCount() == 1; }));
  w->UserList->setSelected(w->UserList->firstChild());
  QStringList routines, queries;
  bool queued = false, ended = false;
  QTimer::singleShot(100, [&] {
    auto* d = qobject_cast<TraceDlg*>(w->fOpenChild);
    ASSERT_NE(d, nullptr);
    // The first entry is the service's own, queued when the trace starts.
    queued = WaitUntil([&] { return d->TraceList->childCount() > 0; }, 10000);
    // Without a first entry the remaining steps make no sense, but the window must still be closed
    // before leaving, or the click that opened it would never return. The failure itself is
    // reported after that click.
    if (!queued) {
      d->CloseBtn_clicked();
      return;
    }
    traced->Work(table, 3);
    EXPECT_TRUE(WaitUntil([&] { return d->TraceList->childCount() > 3; }, 10000)) << "the statements' entries";
    // Copied while the window is open, for the checks made once it has closed and its rows are
    // gone.
    for (q3::ListViewItem* i : d->TraceList->items()) {
      routines << i->text(2);
      queries << i->text(3);
    }
    // Entries are numbered from 1, padded to seven characters.
    EXPECT_EQ(d->TraceList->firstChild()->text(0), QStringLiteral("      1"));
    // The session ends while traced: its last entry ends the polling.
    traced.reset();
    // A pause by the operator leaves the button enabled for resuming. Paused with the button
    // disabled is the state only the end of the session brings.
    ended = WaitUntil([&] { return d->paused() && !d->PauseBtn->isEnabled(); }, 8000);
    d->CloseBtn_clicked();
  });
  QTest::mouseClick(w->TraceBtn, Qt::LeftButton);
  // Asserted out here because an ASSERT inside the queued steps would leave only the lambda, and
  // the test would go on.
  ASSERT_TRUE(queued) << "the server's monitor service queued no trace entry";
  // value(0) gives an empty string for an empty list, so a missing entry fails the comparison
  // instead of reading past the end.
  EXPECT_EQ(routines.value(0), QStringLiteral("SetThreadTrace")) << routines.join('|').toStdString();
  EXPECT_TRUE(queries.value(0).startsWith(QStringLiteral("-- Running at "))) << queries.value(0).toStdString();
  EXPECT_GT(routines.size(), 3);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(op.saw(QStringLiteral("Trace Info\tProcesso terminado."))) << op.seen.join('|').toStdString();
}

TEST_F(MonitorGui, ReconnectionKeepsTheOldServerUntilTheNewOneLogsIn) {
  tOperator op;
  auto w = Open();
  // Kept to tell by identity whether the window still uses the old connection or has taken a new
  // one.
  void* first = w->fHandle;
  const QString title = w->windowTitle();
  {
    // The hands are limited to this block, so that they do not answer the dialogs of the second
    // attempt with the port that fails.
    tDialogHands hands("127.0.0.1", 1, "adm", "pw");
    w->ConnectServer();
  }
  EXPECT_TRUE(op.saw(QString::fromUtf8("Erro de conexão\tServidor : 127.0.0.1:1 : Servidor não localizado")));
  EXPECT_EQ(w->fHandle, first);
  // The shared instance holds the handle as well as the window, and the two must agree after a
  // failed attempt just as after a successful one.
  EXPECT_EQ(monitor::velmorix::instance()->hwnd(), first);
  EXPECT_EQ(w->windowTitle(), title);
  unsigned char state = 0;
  // A request on the kept handle must still be answered; an unchanged pointer alone would not show
  // that the connection behind it is alive.
  EXPECT_EQ(ZQ_IsConnectionEnabled(w->fHandle, &state), 0);
  {
    // This is the same server under another name, so the new title and the new entry in the
    // settings file can only come from this second log-in.
    tDialogHands hands("localhost", server->port, "adm", "pw");
    w->ConnectServer();
  }
  EXPECT_NE(w->fHandle, first);
  EXPECT_EQ(monitor::velmorix::instance()->hwnd(), w->fHandle);
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Tarnwicke - localhost:%1").arg(server->port));
  EXPECT_EQ(ZQ_IsConnectionEnabled(w->fHandle, &state), 0);
  EXPECT_NE(SlurpFile("tarnwicke.ini").find("Server=localhost"), std::string::npos);
  w->About();
  EXPECT_TRUE(op.saw(QStringLiteral("Sobre...\t\nTarnwicke -  Build 20240224 - ")));
  bool connected = false;
  for (const QString& s : op.seen)
    if (s.contains(QStringLiteral("Connected to [localhost:%1] Velmorix - Version").arg(server->port))) connected = true;
  EXPECT_TRUE(connected) << op.seen.join('|').toStdString();
}

}  // namespace
