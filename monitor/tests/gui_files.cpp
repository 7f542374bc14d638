// The files the windows save: a file that exists is replaced only after
// "Sim" and kept whole on "Não"; the lock and trace files hold the rows as
// listed; what the trace window does after a save, a cancelled save and a
// lost connection; the log kept when its clearing is refused.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "monitor/logic.h"
#include "monitor/tests/gui_fixture.h"

using namespace monitor::testing;

namespace {

// Runs `act` on the window of class T that `button` opens, then closes it.
template <class T>
void WithChild(monitorDialog* w, QPushButton* button, const std::function<void(T*)>& act) {
  QTimer::singleShot(100, [&] {
    auto* d = qobject_cast<T*>(w->fOpenChild);
    if (!d) {
      ADD_FAILURE() << "no window";
      return;
    }
    act(d);
    d->close();
  });
  QTest::mouseClick(button, Qt::LeftButton);
}

// The window's own refresh timer.
bool Polling(QDialog* d) {
  const auto timers = d->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
  return timers.size() == 1 && timers.front()->isActive();
}

// The rows of a list as a saved file writes them: each column's text and
// `sep` between (lock file: after each column), a newline after each row.
std::string Lines(q3::ListView* list, bool tabAfterEach) {
  std::string out;
  for (q3::ListViewItem* i : list->items()) {
    for (int c = 0; c < list->columnCount(); ++c) {
      if (c > 0 && !tabAfterEach) out += '\t';
      out += monitor::toC(i->text(c));
      if (tabAfterEach) out += '\t';
    }
    out += '\n';
  }
  return out;
}

// A file anyone may read.
void Write(const QString& path, const std::string& text) {
  std::ofstream(path.toStdString(), std::ios::binary) << text;
  chmod(path.toLocal8Bit().constData(), 0644);
}

// Every save of the window over a file that exists: "Não" keeps it as it
// was, "Sim" replaces it with what the window shows. The trace window
// closes after its save either way; the lock window goes on refreshing.
TEST_F(MonitorGui, SavesReplaceAnExistingFileOnlyAfterYes) {
  tOperator op;
  tSession s(server->port, "saver");
  ASSERT_TRUE(s.Work(table, 1));
  ASSERT_TRUE(s.Lock(11));
  ASSERT_TRUE(s.Lock(42));
  auto w = Open();
  SelectFirstUser(w.get(), 1);
  ASSERT_FALSE(HasFatalFailure());
  const std::string old = "kept as it was\n";
  struct tCase {
    const char* name;  // the proposed name's start
    std::function<std::string()> save;  // saves; what the window showed, or "" when not compared
  };
  const tCase cases[] = {
      {"Velmorix_", [&] {
         w->MainTabs->setCurrentIndex(2);
         QTest::mouseClick(w->SaveMsgBtn, Qt::LeftButton);
         return std::string();
       }},
      {"DBDiag_", [&] {
         QTest::mouseClick(w->VirtualIndexBtn_2, Qt::LeftButton);
         return std::string();
       }},
      {"DBSnapShot_", [&] {
         QMetaObject::invokeMethod(w.get(), "btnSnapShot_clicked");
         return std::string();
       }},
      {"DBLocks_", [&] {
         w->MainTabs->setCurrentIndex(1);
         std::string shown;
         bool polling = false;
         WithChild<LocksDlg>(w.get(), w->LocksBtn, [&](LocksDlg* d) {
           if (!WaitUntil([&] { return d->LocksList->childCount() == 2; }, 8000)) return;
           shown = Lines(d->LocksList, true);
           d->SaveBtn_clicked();
           polling = Polling(d) && d->isVisible();
         });
         EXPECT_TRUE(polling) << "the lock window refreshes on after a save";
         return shown;
       }},
      {"DBTrace_", [&] {
         w->MainTabs->setCurrentIndex(1);
         std::string shown;
         bool closed = false;
         WithChild<TraceDlg>(w.get(), w->TraceBtn, [&](TraceDlg* d) {
           if (!WaitUntil([&] { return d->TraceList->childCount() > 0; }, 10000)) return;
           d->PauseBtn_clicked();
           shown = Lines(d->TraceList, false);
           d->SaveBtn_clicked();
           closed = !d->isVisible();
         });
         EXPECT_TRUE(closed) << "the trace window closes after its save";
         return shown;
       }},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = work + QStringLiteral("/") + QLatin1String(c.name) + QStringLiteral("existing");
    Write(path, old);
    op.answers[QStringLiteral("save\t") + QLatin1String(c.name)] = path;
    op.answers[QString::fromUtf8("Atenção\tArquivo ")] = QString::fromUtf8("Não");
    op.answers[QString::fromUtf8("Atenção\tDeseja obter detalhamento")] = QString::fromUtf8("Não");
    c.save();
    EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tArquivo %1 já existe. Re-grava?").arg(path)));
    EXPECT_EQ(SlurpFile(path.toStdString()), old);
    op.answers[QString::fromUtf8("Atenção\tArquivo ")] = QStringLiteral("Sim");
    const std::string shown = c.save();
    const std::string now = SlurpFile(path.toStdString());
    EXPECT_NE(now, old);
    EXPECT_FALSE(now.empty());
    if (!shown.empty()) {
      EXPECT_EQ(now, shown);
    }
  }
  // The diagnosis without its full detail: the server's files only, in a
  // file only its owner reads, also when it replaced one that others could.
  const std::string diag = SlurpFile(work.toStdString() + "/DBDiag_existing");
  EXPECT_EQ(diag.find("[=== Server Diagnostic Information ===]"), std::string::npos);
  EXPECT_NE(diag.find("[=== File velmorix.ini ===]"), std::string::npos) << diag.substr(0, 200);
  struct stat st {};
  ASSERT_EQ(stat((work.toStdString() + "/DBDiag_existing").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// New rows enable copy and save; a cancelled save leaves the trace window
// open, polling unless it was paused; the pause button names what it does;
// the close button switches the trace off.
TEST_F(MonitorGui, TraceWindowStaysOpenWhenItsSaveIsCancelled) {
  tOperator op;
  tSession s(server->port, "traced");
  ASSERT_TRUE(s.Work(table, 1));
  auto w = Open();
  SelectFirstUser(w.get(), 1);
  ASSERT_FALSE(HasFatalFailure());
  op.answers[QStringLiteral("save\tDBTrace_")] = QString();
  bool open = false, polling = false, pausedOpen = false, pausedPolling = true, stillPaused = false;
  bool rowsEnable = false, resumed = false;
  QString pausedCaption, resumedCaption;
  WithChild<TraceDlg>(w.get(), w->TraceBtn, [&](TraceDlg* d) {
    // The first rows, no row selected: copy and save come alive.
    d->TraceList->setCurrentItem(nullptr);
    d->CleanBtn_clicked();
    s.Work(table, 2);
    if (WaitUntil([&] { return d->TraceList->childCount() > 0; }, 10000))
      rowsEnable = d->TraceList->currentItem() == nullptr && d->CopyBtn->isEnabled() && d->SaveBtn->isEnabled();
    d->SaveBtn_clicked();
    open = d->isVisible();
    polling = Polling(d);
    d->PauseBtn_clicked();
    pausedCaption = d->PauseBtn->text();
    d->SaveBtn_clicked();
    pausedOpen = d->isVisible();
    pausedPolling = Polling(d);
    stillPaused = d->paused();
    d->PauseBtn_clicked();
    resumedCaption = d->PauseBtn->text();
    resumed = Polling(d) && !d->paused();
    d->CloseBtn_clicked();
  });
  // Closed by its button: the trace is off at the server, so it starts again.
  char id[32];
  std::snprintf(id, sizeof id, "%s", w->UserList->firstChild()->text(0).trimmed().toLatin1().constData());
  EXPECT_EQ(ZQ_StartTraceManager(w->fHandle, id), 0);
  ZQ_StopTraceManager(w->fHandle, id, nullptr);
  EXPECT_TRUE(rowsEnable);
  EXPECT_EQ(pausedCaption, QStringLiteral("&Retomar"));
  EXPECT_EQ(resumedCaption, QStringLiteral("&Pausa"));
  EXPECT_TRUE(resumed);
  EXPECT_TRUE(op.saw(QStringLiteral("save\tDBTrace_")));
  EXPECT_TRUE(open);
  EXPECT_TRUE(polling);
  EXPECT_TRUE(pausedOpen);
  EXPECT_FALSE(pausedPolling);
  EXPECT_TRUE(stillPaused);
}

// The connection of the window gone while it traces: an error row, the
// box, the trace ended and polling over for good.
TEST_F(MonitorGui, TraceWindowEndsWhenItsCountFails) {
  tOperator op;
  tSession s(server->port, "traced");
  ASSERT_TRUE(s.Work(table, 1));
  auto w = Open();
  SelectFirstUser(w.get(), 1);
  ASSERT_FALSE(HasFatalFailure());
  bool ended = false, paused = false, pauseEnabled = true, polling = true;
  QString last;
  WithChild<TraceDlg>(w.get(), w->TraceBtn, [&](TraceDlg* d) {
    if (!WaitUntil([&] { return d->active() && d->TraceList->childCount() > 0; }, 10000)) return;
    ZQ_DisconnectManager(w->fHandle);
    ended = WaitUntil([&] { return !d->active(); }, 5000);
    for (q3::ListViewItem* i : d->TraceList->items()) last = i->text(3);
    paused = d->paused();
    pauseEnabled = d->PauseBtn->isEnabled();
    polling = Polling(d);
  });
  w->fTimer->stop();  // its client is gone: no refresh of the main window
  EXPECT_TRUE(ended);
  EXPECT_TRUE(last.startsWith(QStringLiteral("*** TRACE COUNT ERROR ["))) << last.toStdString();
  EXPECT_TRUE(op.saw(QString::fromUtf8("Trace Error\tProcesso inválido ou terminado."))) << op.seen.join('|').toStdString();
  EXPECT_TRUE(paused);
  EXPECT_FALSE(pauseEnabled);
  EXPECT_FALSE(polling);
}

// The Messages page lists the log in its own order; "Não" to the clearing
// question leaves the server's log as it was.
TEST_F(MonitorGui, MessagesAreKeptWhenTheirClearingIsRefused) {
  tOperator op;
  auto w = Open();
  w->MainTabs->setCurrentIndex(2);
  const int rows = w->ErrorLog->childCount();
  ASSERT_GT(rows, 1);
  ASSERT_EQ(w->ErrorLog->columnCount(), 3);
  EXPECT_EQ(QStringList({w->ErrorLog->headerItem()->text(0), w->ErrorLog->headerItem()->text(1),
                         w->ErrorLog->headerItem()->text(2)}),
            QStringList({"Data", "Hora", "Mensagem"}));
  EXPECT_FALSE(w->ErrorLog->isSortingEnabled());
  const std::string before = SlurpFile(server->dir + "velmorix.log");
  const std::vector<monitor::tLogLine> lines = monitor::splitLog(before.c_str());
  ASSERT_GE(lines.size(), size_t(rows));
  int row = 0;
  for (q3::ListViewItem* i : w->ErrorLog->items()) {
    const monitor::tLogLine& l = lines[size_t(row++)];
    EXPECT_EQ(monitor::toC(i->text(0)) + "|" + monitor::toC(i->text(1)) + "|" + monitor::toC(i->text(2)),
              l.date + "|" + l.time + "|" + l.message)
        << "row " << row;
  }
  op.answers[QString::fromUtf8("Atenção\tDeseja limpar mensagens?")] = QString::fromUtf8("Não");
  QTest::mouseClick(w->ClearMsgBtn, Qt::LeftButton);
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tDeseja limpar mensagens?")));
  const std::string after = SlurpFile(server->dir + "velmorix.log");
  EXPECT_EQ(after.compare(0, before.size(), before), 0);
  EXPECT_EQ(after.find("Log file cleared."), std::string::npos);
  EXPECT_GE(w->ErrorLog->childCount(), rows);

  // A log save where no file can be made ends without a word.
  const QString nowhere = work + QStringLiteral("/no/such/folder/x.log");
  op.answers[QStringLiteral("save\tVelmorix_")] = nowhere;
  const int asked = op.seen.size();
  QTest::mouseClick(w->SaveMsgBtn, Qt::LeftButton);
  EXPECT_EQ(op.seen.size(), asked + 1) << op.seen.join('|').toStdString();
  EXPECT_FALSE(QFileInfo::exists(nowhere));
}

}  // namespace
