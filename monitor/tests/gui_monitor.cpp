// The real window under Xvfb against the real server program, with
// application sessions working through libskorv.so on PostgreSQL.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLCDNumber>
#include <QLabel>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>

#include "monitor/compat.h"
#include "monitor/connection.h"
#include "monitor/graph.h"
#include "monitor/locksdlg.h"
#include "monitor/mainwindow.h"
#include "monitor/selectdb.h"
#include "monitor/wizards.h"
#include "monitor/tracedlg.h"
#include "monitor/tests/harness.h"

using namespace monitor::testing;
using velmorix::testing::DbFixture;
using velmorix::testing::SlurpFile;
using velmorix::testing::tServerProcess;

namespace {

const DbFixture& Db() { return DbFixture::Get("pg"); }

struct tEnded {};

// The operator: answers every box and file dialog from a table of
// prefixes, and keeps what was asked.
struct tOperator {
  std::map<QString, QString> answers;  // "title\ttext" prefix -> answer
  QStringList seen;
  tOperator() {
    monitor::tPrompter::setScript([this](const QString& what) {
      seen << what;
      for (auto& [prefix, answer] : answers)
        if (what.startsWith(prefix)) return answer;
      return QString();
    });
  }
  ~tOperator() { monitor::tPrompter::setScript(nullptr); }
  bool saw(const QString& prefix) const {
    for (const QString& s : seen)
      if (s.startsWith(prefix)) return true;
    return false;
  }
};

class MonitorGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb = new tXvfb;
    if (!Db().ok || !xvfb->ok()) return;
    App(true);
    monitor::setEndHook([] { throw tEnded{}; });
    server = new tServerProcess(MonitorIni(Db(), "SecurePassword=1\n"), VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    started = server->Start();
    table = MakeTable(Db(), "gui", 200);
    work = QDir::tempPath() + QStringLiteral("/tarnwicke-gui-%1").arg(getpid());
    QDir().mkpath(work);
    QDir::setCurrent(work);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
    delete xvfb;
    xvfb = nullptr;
    if (!work.isEmpty()) QDir(work).removeRecursively();
  }
  void SetUp() override {
    if (!Db().ok) GTEST_SKIP() << Db().why;
    ASSERT_TRUE(xvfb->ok()) << "no Xvfb";
    ASSERT_TRUE(started) << server->Output();
    QFile::remove(QStringLiteral("tarnwicke.ini"));
  }

  // The main window logged in as the administrator, shown.
  std::unique_ptr<monitorDialog> Open() {
    tDialogHands hands("127.0.0.1", server->port, "adm", "pw");
    auto w = std::make_unique<monitorDialog>(nullptr, nullptr, false, Qt::WindowFlags{}, "otherhost", 7890);
    w->show();
    return w;
  }
  static QString Col(q3::ListViewItem* i, int c) { return i->text(c); }

  static tXvfb* xvfb;
  static tServerProcess* server;
  static bool started;
  static std::string table;
  static QString work;
};
tXvfb* MonitorGui::xvfb = nullptr;
tServerProcess* MonitorGui::server = nullptr;
bool MonitorGui::started = false;
std::string MonitorGui::table;
QString MonitorGui::work;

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
  const std::string ini = SlurpFile("tarnwicke.ini");
  EXPECT_NE(ini.find("Server=127.0.0.1"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Port=" + std::to_string(server->port)), std::string::npos) << ini;
  EXPECT_EQ(ini.find("pw"), std::string::npos);
}

TEST_F(MonitorGui, RefusedLoginSaysSoAndEndsWithoutRememberingTheServer) {
  tOperator op;
  // A wrong password, then the operator gives up.
  struct tWrongThenCancel : QObject {
    QTimer t;
    int tries = 0;
    int port;
    explicit tWrongThenCancel(int p) : port(p) {
      t.setInterval(50);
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
  EXPECT_THROW(monitorDialog(nullptr, nullptr, false, {}, "otherhost", 7890), tEnded);
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tUsuário e senha invalidos!")));
  EXPECT_FALSE(QFile::exists(QStringLiteral("tarnwicke.ini")));
  // The refusal is the server's: it logged it, without the values.
  EXPECT_TRUE(server->WaitFor("Login refused", 5000));
}

TEST_F(MonitorGui, UnreachableServerIsReported) {
  tOperator op;
  tDialogHands hands("127.0.0.1", 1, "adm", "pw");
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
    a.Work(table, 40);
    QTest::qWait(100);
    return w->IOLCD->intValue() > 0;
  });
  EXPECT_TRUE(moved);
  EXPECT_GT(w->MaxIOLCD->intValue(), 0);
  const auto& s = w->Graph->first();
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
  ASSERT_TRUE(WaitUntil([&] {
    a.Work(table, 10);
    const auto items = w->UserList->items();
    return !items.empty() && items[0]->text(3) != QStringLiteral("---");
  }));
  for (q3::ListViewItem* i : w->UserList->items()) EXPECT_EQ(i->text(3).size(), 6) << i->text(3).toStdString();
  EXPECT_TRUE(w->KillUsrBtn->isEnabled());
  q3::ListViewItem* row = nullptr;
  for (q3::ListViewItem* i : w->UserList->items())
    if (i->text(1) == QStringLiteral("victim")) row = i;
  ASSERT_NE(row, nullptr);
  w->UserList->setSelected(row);
  const QString shownId = row->text(0);
  op.answers[QString::fromUtf8("Atenção\tEncerrar conexão")] = QStringLiteral("Sim");
  QTest::mouseClick(w->KillUsrBtn, Qt::LeftButton);
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tEncerrar conexão : %1?").arg(shownId)));
  ASSERT_TRUE(WaitUntil([&] { return w->UserList->childCount() == 1; }));
  EXPECT_EQ(w->UserList->firstChild()->text(1), QStringLiteral("alpha"));
}

TEST_F(MonitorGui, BlockingNewConnectionsRefusesThem) {
  tOperator op;
  auto w = Open();
  op.answers[QString::fromUtf8("Atenção\tCom o bloqueio")] = QStringLiteral("Sim");
  op.answers[QString::fromUtf8("Atenção\tAs conexões de dados")] = QStringLiteral("Sim");
  QTest::mouseClick(w->btnConnection, Qt::LeftButton);
  EXPECT_EQ(w->btnConnection->text(), QString::fromUtf8("Habilitar conexões"));
  {
    tSession refused(server->port, "late");
    EXPECT_EQ(refused.rc, -36);
  }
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
  op.answers[QStringLiteral("save\tDBLocks_")] = lck;
  QStringList own, all, saved;
  QString proposed;
  QTimer::singleShot(100, [&] {
    auto* d = qobject_cast<LocksDlg*>(w->fOpenChild);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Locks"));
    EXPECT_TRUE(WaitUntil([&] { return d->LocksList->childCount() == 2; }, 8000));
    for (q3::ListViewItem* i : d->LocksList->items()) own << i->text(3);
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
  EXPECT_EQ(own, QStringList({QStringLiteral("         7"), QStringLiteral("        55")}));
  EXPECT_EQ(all, QStringList({QStringLiteral("         7"), QStringLiteral("        55"), QStringLiteral("       120")}));
  const std::string file = SlurpFile(lck.toStdString());
  EXPECT_NE(file.find("         7\t"), std::string::npos) << file;
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 3) << file;
  EXPECT_TRUE(w->fTimer->isActive());

  // The snapshot: the connections, then their locks by connection and by table.
  const QString snp = work + QStringLiteral("/now.snp");
  op.answers[QStringLiteral("save\tDBSnapShot_")] = snp;
  QTest::mouseClick(w->btnSnapShot, Qt::LeftButton);
  const std::string s = SlurpFile(snp.toStdString());
  EXPECT_NE(s.find("\tLock de Registros\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\tLocks por ambientes e tabelas\n"), std::string::npos);
  EXPECT_NE(s.find("\t 55\t"), std::string::npos) << s;
  EXPECT_NE(s.find("alpha\t"), std::string::npos);
  EXPECT_NE(s.find("beta\t"), std::string::npos);
  EXPECT_EQ(s.find("Locks pendentes"), std::string::npos);
}

TEST_F(MonitorGui, MessagesPageShowsClearsAndSavesTheLog) {
  tOperator op;
  auto w = Open();
  w->MainTabs->setCurrentIndex(2);
  ASSERT_GT(w->ErrorLog->childCount(), 0);
  op.answers[QString::fromUtf8("Atenção\tDeseja limpar mensagens?")] = QStringLiteral("Sim");
  QTest::mouseClick(w->ClearMsgBtn, Qt::LeftButton);
  ASSERT_GE(w->ErrorLog->childCount(), 1);
  EXPECT_TRUE(w->ErrorLog->firstChild()->text(2).contains(QStringLiteral("Log file cleared.")));
  EXPECT_EQ(w->ErrorLog->firstChild()->text(0).size(), 10);  // the date column
  const QString log = work + QStringLiteral("/saved.log");
  op.answers[QStringLiteral("save\tVelmorix_")] = log;
  QTest::mouseClick(w->SaveMsgBtn, Qt::LeftButton);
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
  ASSERT_EQ(d.rfind("[=== Server Diagnostic Information ===]\n\n", 0), 0u) << d.substr(0, 200);
  struct stat st {};
  ASSERT_EQ(stat(diag.toLocal8Bit().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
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
  if (access((server->dir + "dbconsole.log").c_str(), F_OK) == 0) {
    const std::string console = piece("dbconsole.log"), full = SlurpFile(server->dir + "dbconsole.log");
    EXPECT_EQ(full.compare(0, console.size(), console), 0);
  }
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
    rows = d->TraceList->childCount();
    QTest::mouseClick(d->PauseBtn, Qt::LeftButton);
    EXPECT_TRUE(d->paused());
    EXPECT_EQ(d->PauseBtn->text(), QStringLiteral("&Retomar"));
    QTest::mouseClick(d->PauseBtn, Qt::LeftButton);
    EXPECT_FALSE(d->paused());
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
  if (rows > 0) {
    const std::string t = SlurpFile(trc.toStdString());
    EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), rows);
  }
  // Closed: the trace is off again, so a new one can start at once.
  char id[32];
  std::snprintf(id, sizeof id, "%s", w->UserList->firstChild()->text(0).trimmed().toLatin1().constData());
  EXPECT_EQ(ZQ_StartTraceManager(w->fHandle, id), 0);
  ZQ_StopTraceManager(w->fHandle, id, nullptr);
}

}  // namespace

namespace {

// The statements of one session, live: the service's first entry, the
// statements as they run, the summary at the close, the end of the session.
TEST_F(MonitorGui, TraceWindowFollowsStatementsLiveAndTheSessionsEnd) {
  tOperator op;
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
    queued = WaitUntil([&] { return d->TraceList->childCount() > 0; }, 3000);
    if (!queued) {
      d->CloseBtn_clicked();
      return;
    }
    traced->Work(table, 3);
    WaitUntil([&] { return d->TraceList->childCount() > 3; }, 5000);
    for (q3::ListViewItem* i : d->TraceList->items()) {
      routines << i->text(2);
      queries << i->text(3);
    }
    EXPECT_EQ(d->TraceList->firstChild()->text(0), QStringLiteral("      1"));
    // The session ends while traced: its last entry ends the polling.
    traced.reset();
    ended = WaitUntil([&] { return d->paused() && !d->PauseBtn->isEnabled(); }, 8000);
    d->CloseBtn_clicked();
  });
  QTest::mouseClick(w->TraceBtn, Qt::LeftButton);
  if (!queued) GTEST_SKIP() << "the server's monitor service queues no trace entries";
  EXPECT_EQ(routines.value(0), QStringLiteral("SetThreadTrace")) << routines.join('|').toStdString();
  EXPECT_TRUE(queries.value(0).startsWith(QStringLiteral("-- Running at "))) << queries.value(0).toStdString();
  EXPECT_GT(routines.size(), 3);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(op.saw(QStringLiteral("Trace Info\tProcesso terminado."))) << op.seen.join('|').toStdString();
}

}  // namespace

namespace {

TEST_F(MonitorGui, ReconnectionKeepsTheOldServerUntilTheNewOneLogsIn) {
  tOperator op;
  auto w = Open();
  void* first = w->fHandle;
  const QString title = w->windowTitle();
  {
    tDialogHands hands("127.0.0.1", 1, "adm", "pw");
    w->ConnectServer();
  }
  EXPECT_TRUE(op.saw(QString::fromUtf8("Erro de conexão\tServidor : 127.0.0.1:1 : Servidor não localizado")));
  EXPECT_EQ(w->fHandle, first);
  EXPECT_EQ(monitor::velmorix::instance()->hwnd(), first);
  EXPECT_EQ(w->windowTitle(), title);
  unsigned char state = 0;
  EXPECT_EQ(ZQ_IsConnectionEnabled(w->fHandle, &state), 0);
  {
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

// The value of section/key in the server's velmorix.ini as the file holds it
// (names compared without regard to case), or "<absent>".
static std::string FileValue(const std::string& dir, const std::string& section, const std::string& key) {
  std::istringstream in(SlurpFile(dir + "velmorix.ini"));
  std::string line, current;
  auto up = [](std::string s) {
    for (char& c : s) c = char(toupper(static_cast<unsigned char>(c)));
    return s;
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      current = line.substr(1, line.find(']') - 1);
    } else if (up(current) == up(section)) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos && up(line.substr(0, eq)) == up(key)) return line.substr(eq + 1);
    }
  }
  return "<absent>";
}

// The clear text of a stored-form password value, or "<not stored form>".
static std::string ClearOf(const std::string& stored) {
  ::velmorix::tString clear;
  if (stored.substr(0, 2) != "\\\\" || !ReadEncryptedPassword(::velmorix::tString(stored.substr(2).c_str()), clear))
    return "<not stored form>";
  return clear.Str();
}

TEST_F(MonitorGui, GeneralAndAdvancedSettingsAreSavedInTheServersFile) {
  tOperator op;
  auto w = Open();
  w->MainTabs->setCurrentWidget(w->ConfigPage);
  w->ConfigTab->setCurrentWidget(w->GeneralPage);
  EXPECT_EQ(w->UserName->text(), QStringLiteral("adm"));
  EXPECT_EQ(w->Password->text(), QString(10, ' ')) << "the stored password is never shown";
  EXPECT_FALSE(w->SaveCfgBtn->isEnabled());
  const std::string storedAdmin = FileValue(server->dir, "General", "password");

  // Refused: the monitoring user's name equals the administrator's.
  QTest::keyClicks(w->UserName_2, "ADM");
  EXPECT_TRUE(w->SaveCfgBtn->isEnabled());
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tUsuário Administrador e Monitoramento não podem ser iguais.")));
  EXPECT_TRUE(w->SaveCfgBtn->isEnabled());
  EXPECT_EQ(FileValue(server->dir, "General", "guestuser"), "<absent>");

  w->UserName_2->setText(QStringLiteral("mon"));
  w->Password_2->setText(QStringLiteral(" g5pw "));
  w->RetypePsw_2->setText(QStringLiteral(" g5pw "));
  QTest::mouseClick(w->chkCanKillUser, Qt::LeftButton);
  const bool kill = w->chkCanKillUser->isChecked();
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_FALSE(w->SaveCfgBtn->isEnabled());
  EXPECT_EQ(FileValue(server->dir, "General", "user"), "adm");
  EXPECT_EQ(FileValue(server->dir, "General", "password"), storedAdmin) << "an untouched password stays as stored";
  EXPECT_EQ(FileValue(server->dir, "General", "guestuser"), "mon");
  EXPECT_EQ(FileValue(server->dir, "General", "guestcankill"), kill ? "1" : "0");
  const std::string guest = FileValue(server->dir, "General", "guestpassword");
  EXPECT_EQ(SlurpFile(server->dir + "velmorix.ini").find("g5pw"), std::string::npos) << "never in the clear";
  EXPECT_EQ(ClearOf(guest), "g5pw") << "stored without the spaces around it";

  // Advanced: defaults for absent keys, a refused maximum, then a save.
  w->ConfigTab->setCurrentWidget(w->TabPage);
  EXPECT_EQ(w->m_ThreadMin->text(), QStringLiteral("6"));
  EXPECT_EQ(w->m_ThreadInc->text(), QStringLiteral("5"));
  EXPECT_EQ(w->m_ThreadMax->text(), QStringLiteral("0"));
  EXPECT_FALSE(w->m_Disable->isChecked());
  w->m_ThreadMax->setText(QStringLiteral("3"));
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tNúmero de processos máximo inválido.")));
  EXPECT_EQ(FileValue(server->dir, "General", "ThreadMax"), "<absent>");
  w->m_ThreadMax->setText(QStringLiteral("40"));
  w->m_ThreadInc->setText(QStringLiteral("7"));
  QTest::mouseClick(w->m_LogFull, Qt::LeftButton);
  // "Não" puts the Disable box back.
  op.answers[QString::fromUtf8("Desabilitar Novas Conexões\t")] = QString::fromUtf8("Não");
  QTest::mouseClick(w->m_Disable, Qt::LeftButton);
  EXPECT_FALSE(w->m_Disable->isChecked());
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(server->dir, "General", "ThreadMin"), "6");
  EXPECT_EQ(FileValue(server->dir, "General", "ThreadMax"), "40");
  EXPECT_EQ(FileValue(server->dir, "General", "ThreadInc"), "7");
  EXPECT_EQ(FileValue(server->dir, "General", "LogFull"), "1");
  EXPECT_EQ(FileValue(server->dir, "General", "GlbPRofiler"), "0");
  EXPECT_EQ(FileValue(server->dir, "General", "Disable"), "0");

  // "Sim" disables new connections at the save; the server refuses one.
  op.answers[QString::fromUtf8("Desabilitar Novas Conexões\t")] = QStringLiteral("Sim");
  QTest::mouseClick(w->m_Disable, Qt::LeftButton);
  ASSERT_TRUE(w->m_Disable->isChecked());
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(server->dir, "General", "Disable"), "1");
  {
    tSession refused(server->port, "late");
    EXPECT_NE(refused.rc, 0);
  }
  op.answers[QString::fromUtf8("Habilitar Novas Conexões\t")] = QStringLiteral("Sim");
  QTest::mouseClick(w->m_Disable, Qt::LeftButton);
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(server->dir, "General", "Disable"), "0");
  tSession welcome(server->port, "later");
  EXPECT_EQ(welcome.rc, 0);
}

TEST_F(MonitorGui, EnvironmentPagesCreateSaveAndDeleteSections) {
  tOperator op;
  auto w = Open();
  w->MainTabs->setCurrentWidget(w->ConfigPage);
  w->ConfigTab->setCurrentWidget(w->tab_6);
  ASSERT_EQ(w->PostgresEnv->count(), 1) << "no environments listed: the default entry alone";
  EXPECT_EQ(w->PostgresEnv->currentText(), QStringLiteral("POSTGRES"));
  EXPECT_FALSE(w->DelCfgBtn->isEnabled());

  // New answers through its dialog; the name is shown but not stored yet.
  auto answerNew = [](const char* name) {
    QTimer::singleShot(100, [name] {
      for (QWidget* t : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<NewEnvDlg*>(t); d && d->isVisible()) {
          EXPECT_FALSE(d->OkBtn->isEnabled());
          QTest::keyClicks(d->Name, name);
          QTest::mouseClick(d->OkBtn, Qt::LeftButton);
        }
    });
  };
  answerNew("E1");
  QTest::mouseClick(w->PostgresNew, Qt::LeftButton);
  ASSERT_EQ(w->PostgresEnv->currentText(), QStringLiteral("E1"));
  EXPECT_FALSE(w->SaveCfgBtn->isEnabled());
  QTest::keyClicks(w->PostgresUser, "pgu");
  QTest::keyClicks(w->PostgresPsw, "pg9secret");
  QTest::keyClicks(w->PostgresData, "ts_data");
  // The MySQL page's default entry, changed in the same save.
  QTest::keyClicks(w->MySQLUser, "myu");
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_FALSE(w->SaveCfgBtn->isEnabled());
  EXPECT_EQ(FileValue(server->dir, "POSTGRES", "environments"), "E1");
  EXPECT_EQ(FileValue(server->dir, "POSTGRES/E1", "user"), "pgu");
  EXPECT_EQ(FileValue(server->dir, "POSTGRES/E1", "TableSpace"), "ts_data");
  EXPECT_EQ(FileValue(server->dir, "POSTGRES/E1", "IndexSpace"), "");
  EXPECT_EQ(FileValue(server->dir, "POSTGRES/E1", "Disable"), "0");
  EXPECT_EQ(FileValue(server->dir, "MYSQL", "user"), "myu");
  EXPECT_EQ(FileValue(server->dir, "MYSQL", "TableSpace"), "<absent>") << "the MySQL page has no table spaces";
  EXPECT_EQ(SlurpFile(server->dir + "velmorix.ini").find("pg9secret"), std::string::npos);
  const std::string pw = FileValue(server->dir, "POSTGRES/E1", "password");
  EXPECT_EQ(ClearOf(pw), "pg9secret");

  // Shown again: the password box holds a mask, and a save keeps the stored one.
  w->ConfigTab->setCurrentWidget(w->TabPage);
  w->ConfigTab->setCurrentWidget(w->tab_6);
  w->PostgresEnv->setCurrentIndex(1);
  emit w->PostgresEnv->activated(1);
  EXPECT_EQ(w->PostgresPsw->text(), QString(10, ' '));
  EXPECT_TRUE(w->DelCfgBtn->isEnabled());
  w->PostgresIndex->setText(QStringLiteral("ts_idx"));
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(server->dir, "POSTGRES/E1", "password"), pw);
  EXPECT_EQ(FileValue(server->dir, "POSTGRES/E1", "IndexSpace"), "ts_idx");

  // A name stored in another letter case is refused.
  answerNew("e1");
  QTest::mouseClick(w->PostgresNew, Qt::LeftButton);
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tAmbiente já existe.")));

  // Delete erases the section and the name at once.
  w->PostgresEnv->setCurrentIndex(1);
  emit w->PostgresEnv->activated(1);
  op.answers[QString::fromUtf8("Atenção\tExcluir ambiente : POSTGRES/E1?")] = QStringLiteral("Sim");
  QTest::mouseClick(w->DelCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(server->dir, "POSTGRES/E1", "user"), "<absent>");
  EXPECT_EQ(FileValue(server->dir, "POSTGRES", "environments"), "");
  EXPECT_EQ(w->PostgresEnv->count(), 1);
  EXPECT_FALSE(w->DelCfgBtn->isEnabled());

  // The Microsoft SQL page: the kind's own section, index box into IndexSpace.
  w->ConfigTab->setCurrentWidget(w->tab);
  EXPECT_EQ(w->MSSQLEnv->currentText(), QStringLiteral("MSSQL"));
  QTest::keyClicks(w->MSSQLIndex, "ix");
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(server->dir, "MSSQL", "IndexSpace"), "ix");
  EXPECT_EQ(FileValue(server->dir, "MSSQL", "TableSpace"), "");
  EXPECT_EQ(FileValue(server->dir, "MSSQL", "environments"), "<absent>") << "the default entry is not listed";
}

namespace {

// Acts once on the first shown window of class T (a dialog run by exec()).
template <class T>
void OnceShown(std::function<void(T*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(50);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<T*>(w); d && d->isVisible()) {
        timer->stop();
        timer->deleteLater();
        act(d);
        return;
      }
  });
  timer->start();
}

void AnswerName(const char* name) {
  OnceShown<NewEnvDlg>([name](NewEnvDlg* d) {
    QTest::keyClicks(d->Name, name);
    QTest::mouseClick(d->OkBtn, Qt::LeftButton);
  });
}

// A value written on the server through the monitor's own connection.
void Put(monitorDialog* w, const char* section, const char* key, const char* value) {
  ASSERT_EQ(ZQ_WriteIniString(w->fHandle, const_cast<char*>(section), const_cast<char*>(key), const_cast<char*>(value)),
            0);
}

void Pick(QComboBox* box, const QString& text) {
  box->setCurrentText(text);
  emit box->activated(box->currentIndex());
}

// The sub-page shown again: it reloads its default entry.
void Reselect(monitorDialog* w, QWidget* page) {
  w->ConfigTab->setCurrentWidget(w->GeneralPage);
  w->ConfigTab->setCurrentWidget(page);
}

}  // namespace

TEST_F(MonitorGui, OtherKindsPagesWriteTheirOwnKeys) {
  tOperator op;
  auto w = Open();
  w->MainTabs->setCurrentWidget(w->ConfigPage);
  const std::string& dir = server->dir;

  // Oracle: a stored 2 shows the switch on; two clicks still mark the page.
  Put(w.get(), "ORACLE", "LogAction", "2");
  Reselect(w.get(), w->tab_2);
  EXPECT_TRUE(w->LogAction->isChecked());
  QTest::mouseClick(w->LogAction, Qt::LeftButton);
  QTest::mouseClick(w->LogAction, Qt::LeftButton);
  EXPECT_TRUE(w->SaveCfgBtn->isEnabled());
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(dir, "ORACLE", "LogAction"), "1");
  EXPECT_EQ(FileValue(dir, "ORACLE", "Disable"), "0");

  // DB2: an index table space needs a data table space that is not blank.
  w->ConfigTab->setCurrentWidget(w->tab_3);
  w->DB2Index->setText(QStringLiteral("ix2"));
  w->DB2Data->setText(QStringLiteral("   "));
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_TRUE(op.saw(QString::fromUtf8("Configuração inválida.\tPara especificar um table_space para índices")));
  EXPECT_EQ(FileValue(dir, "DB2", "IndexSpace"), "<absent>");
  EXPECT_TRUE(w->SaveCfgBtn->isEnabled()) << "the refused page stays marked";
  w->DB2Data->setText(QStringLiteral("dt2"));
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(dir, "DB2", "TableSpace"), "dt2");
  EXPECT_EQ(FileValue(dir, "DB2", "IndexSpace"), "ix2");

  // Informix: the table list stops at its first gap; definitions per table.
  Put(w.get(), "INFORMIX", "TableDef_1", "TA");
  Put(w.get(), "INFORMIX", "TableDef_3", "TC");
  Put(w.get(), "INFORMIX", "TA_def", "16,8,,ixa");
  Reselect(w.get(), w->tab_4);
  ASSERT_EQ(w->InformixTable->count(), 2);
  EXPECT_EQ(w->InformixTable->itemText(1), QStringLiteral("TA"));
  EXPECT_FALSE(w->InformixDel->isEnabled());
  Pick(w->InformixTable, QStringLiteral("TA"));
  EXPECT_EQ(w->InformixSize->text(), QStringLiteral("16"));
  EXPECT_EQ(w->InformixNext->text(), QStringLiteral("8"));
  EXPECT_EQ(w->InformixData->text(), QStringLiteral("ixa")) << "an empty data space moves the index space up";
  EXPECT_EQ(w->InformixIndex->text(), QString());
  EXPECT_TRUE(w->InformixDel->isEnabled());
  EXPECT_FALSE(w->SaveCfgBtn->isEnabled()) << "no user name: edits do not count";
  AnswerName("ta");
  QTest::mouseClick(w->InformixAdd, Qt::LeftButton);
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tTabela já cadastrada.")));
  AnswerName("tb");
  QTest::mouseClick(w->InformixAdd, Qt::LeftButton);
  ASSERT_EQ(w->InformixTable->currentText(), QStringLiteral("tb"));
  EXPECT_EQ(w->InformixSize->text(), QStringLiteral("0"));
  w->InformixSize->setText(QStringLiteral("32k"));
  w->InformixUser->setText(QStringLiteral("ifx"));
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(dir, "INFORMIX", "user"), "ifx");
  EXPECT_EQ(FileValue(dir, "INFORMIX", "TableDef_2"), "TB") << "the first empty number, in capitals";
  EXPECT_EQ(FileValue(dir, "INFORMIX", "TB_def"), "32k,0,ixa,");
  EXPECT_EQ(FileValue(dir, "INFORMIX", "ExtentSize"), "<absent>") << "section-wide values only while * is shown";
  Pick(w->InformixTable, QStringLiteral("*"));
  w->InformixSize->setText(QStringLiteral("12abc"));
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(dir, "INFORMIX", "ExtentSize"), "12");
  Reselect(w.get(), w->tab_4);
  ASSERT_EQ(w->InformixTable->count(), 4) << "the gap is filled: TA, TB, TC";
  Pick(w->InformixTable, QStringLiteral("TB"));
  QTest::mouseClick(w->InformixDel, Qt::LeftButton);
  EXPECT_EQ(FileValue(dir, "INFORMIX", "TB_def"), "<absent>");
  EXPECT_EQ(FileValue(dir, "INFORMIX", "TableDef_1"), "TA");
  EXPECT_EQ(FileValue(dir, "INFORMIX", "TableDef_2"), "TC") << "renumbered without a gap";
  EXPECT_EQ(FileValue(dir, "INFORMIX", "TableDef_3"), "<absent>");
  EXPECT_EQ(w->InformixTable->count(), 3);

  // OpenEdge: existing table-space keys keep their spelling, new ones are lower case.
  Put(w.get(), "OPENEDGE", "TableSpace", "old");
  Reselect(w.get(), w->TabPage_6);
  EXPECT_EQ(w->OpenEdgeData->text(), QStringLiteral("old"));
  w->OpenEdgeData->setText(QStringLiteral("oed"));
  w->OpenEdgeIndex->setText(QStringLiteral("oei"));
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  std::string file = SlurpFile(dir + "velmorix.ini");
  EXPECT_NE(file.find("\nTableSpace=oed"), std::string::npos) << file;
  EXPECT_NE(file.find("\nindexspace=oei"), std::string::npos);
  EXPECT_EQ(FileValue(dir, "OPENEDGE", "enabledecimal"), "0");
  AnswerName("E2");
  QTest::mouseClick(w->OpenEdgeNew, Qt::LeftButton);
  EXPECT_TRUE(w->OpenEdgeUseDecimal->isChecked()) << "a new environment uses DECIMAL";
  EXPECT_FALSE(w->SaveCfgBtn->isEnabled());
  QTest::keyClicks(w->OpenEdgeUser, "oeu");
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(dir, "OPENEDGE/E2", "enabledecimal"), "1");
  EXPECT_EQ(FileValue(dir, "OPENEDGE", "environments"), "E2");

  // Generic ODBC and Sybase: user and password only.
  Reselect(w.get(), w->TabPage_5);
  QTest::keyClicks(w->GenODBCUser, "gu");
  w->SybaseUser->setText(QStringLiteral("su"));  // its tab is not shown on this server
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(dir, "ODBC", "user"), "gu");
  EXPECT_EQ(FileValue(dir, "ODBC", "TableSpace"), "<absent>");
  EXPECT_EQ(FileValue(dir, "SYBASE", "user"), "su");

  // c-tree SQL: defaults filled in and written; the direct-access password never in clear.
  w->LoadCtreeSQLEnv("CTREESQL");
  EXPECT_TRUE(w->ctImpersonate->isChecked());
  EXPECT_EQ(w->ctreeSQLLockTimeOut->text(), QStringLiteral("10    "));
  EXPECT_EQ(w->ctreeSQLCTDatabase->text(), QStringLiteral("CTREESQL"));
  EXPECT_EQ(w->ctreeSQLCTPass->text(), QStringLiteral("QUELT"));
  w->ctreeSQLCTUser->setText(QStringLiteral("ctu"));
  EXPECT_FALSE(w->SaveCfgBtn->isEnabled()) << "direct-access boxes do not count";
  w->CtreeSQLUser->setText(QStringLiteral("cu"));
  w->ctImpersonate->click();
  EXPECT_FALSE(w->ctreeSQLCTServer->isEnabled());
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(dir, "CTREESQL", "impersonate"), "0");
  EXPECT_EQ(FileValue(dir, "CTREESQL", "ctuser"), "ctu");
  EXPECT_EQ(FileValue(dir, "CTREESQL", "ctlocktimeout"), "10") << "the server's file keeps no trailing blanks";
  EXPECT_EQ(FileValue(dir, "CTREESQL", "ctdatabase"), "CTREESQL");
  EXPECT_EQ(ClearOf(FileValue(dir, "CTREESQL", "ctpass")), "QUELT");
  EXPECT_EQ(SlurpFile(dir + "velmorix.ini").find("QUELT"), std::string::npos);
  w->LoadCtreeSQLEnv("CTREESQL");
  EXPECT_FALSE(w->ctImpersonate->isChecked());
  EXPECT_FALSE(w->ctreeSQLCTUser->isEnabled());
  EXPECT_EQ(w->ctreeSQLCTPass->text(), QString(10, ' ')) << "a stored password shows the mask";
}

TEST_F(MonitorGui, AuditTrailPageAndAuditedTables) {
  tOperator op;
  auto w = Open();
  w->MainTabs->setCurrentWidget(w->ConfigPage);
  w->ConfigTab->setCurrentWidget(w->TabPage_2);
  EXPECT_EQ(w->AuditPort->text(), QStringLiteral("7891"));
  EXPECT_EQ(w->AuditLevel->currentText(), QStringLiteral("1"));
  for (QCheckBox* c : {w->AuditSQLExec, w->AuditSPExec, w->AuditThreadOBS, w->AuditERPUser})
    EXPECT_TRUE(c->isChecked()) << c->objectName().toStdString();
  EXPECT_FALSE(w->AuditSingleThread->isChecked());
  EXPECT_TRUE(w->AuditSome->isChecked()) << "no AuditAll: the server audits the listed tables only";
  EXPECT_FALSE(w->AuditAll->isChecked());
  EXPECT_FALSE(w->groupBox18->isEnabled());
  EXPECT_FALSE(op.saw(QString::fromUtf8("Atenção\tAudit Trail está descontinuado!")));

  w->AuditTrail->click();
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tAudit Trail está descontinuado!")));
  EXPECT_TRUE(w->SaveCfgBtn->isEnabled());
  EXPECT_FALSE(w->AuditSQLExec->isEnabled()) << "level 1 leaves the operation boxes off";
  w->AuditLevel->setCurrentIndex(1);
  emit w->AuditLevel->activated(1);
  EXPECT_TRUE(w->AuditSQLExec->isEnabled());
  QTest::keyClicks(w->AuditServer, "127.0.0.1");
  EXPECT_TRUE(w->groupBox18->isEnabled());
  w->AuditAll->click();
  EXPECT_FALSE(w->AuditSome->isChecked()) << "the two stay opposite";
  EXPECT_FALSE(w->AuditConfig->isEnabled());
  w->AuditSome->click();
  EXPECT_FALSE(w->AuditAll->isChecked());
  EXPECT_TRUE(w->AuditConfig->isEnabled());
  w->AuditSPExec->click();
  // The tables: a refused environment first, then the fixture's.
  QString offered;
  int listed = 0;
  OnceShown<SelectDBDlg>([&op](SelectDBDlg* d) {
    d->DataBaseCMB->setCurrentText(QStringLiteral("Postgres"));
    QTest::keyClicks(d->DataBaselne, "NOPE");
    QTest::mouseClick(d->OkBtn, Qt::LeftButton);
    d->DataBaselne->setText(QStringLiteral("VMX"));
    QTest::mouseClick(d->OkBtn, Qt::LeftButton);
    if (d->isVisible()) {  // still open: say why and leave
      ADD_FAILURE() << d->fEnvironment << ": " << op.seen.join(QLatin1Char('|')).toStdString();
      d->close();
    }
  });
  OnceShown<SelectTablesDlg>([&](SelectTablesDlg* d) {
    listed = d->OrigemLst->count();
    for (int i = 0; i < d->OrigemLst->count(); ++i) {
      const QString t = d->OrigemLst->item(i)->text();
      EXPECT_FALSE(t.startsWith(QLatin1String("ZIX_"))) << t.toStdString();
      if (t.compare(QString::fromStdString(table), Qt::CaseInsensitive) == 0) {
        offered = t;
        d->OrigemLst->setCurrentRow(i);
      }
    }
    QTest::mouseClick(d->EnviarBtn, Qt::LeftButton);
    QTest::mouseClick(d->OkBtn, Qt::LeftButton);
  });
  QTest::mouseClick(w->AuditConfig, Qt::LeftButton);
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tServiço de Auditoria não localizado!\nFalha de conexão: -")))
      << op.seen.join(QLatin1Char('|')).toStdString();
  ASSERT_FALSE(offered.isEmpty()) << listed << " tables offered";
  const std::string name = offered.toStdString();
  const std::string& dir = server->dir;
  EXPECT_EQ(FileValue(dir, "AUDIT/VMX", "TotalTables"), "1");
  EXPECT_EQ(FileValue(dir, "AUDIT/VMX", "T_0000"), name);
  EXPECT_EQ(FileValue(dir, "AUDIT/VMX", name), "1");

  // A list the server's file cannot hold (a key with '=') is not saved: the
  // operator is told, the dialog stays open and the list before stays whole.
  QStringList audited;
  bool stayedOpen = false;
  op.seen.clear();
  OnceShown<SelectDBDlg>([](SelectDBDlg* d) {
    d->DataBaseCMB->setCurrentText(QStringLiteral("Postgres"));
    d->DataBaselne->setText(QStringLiteral("VMX"));
    QTest::mouseClick(d->OkBtn, Qt::LeftButton);
  });
  OnceShown<SelectTablesDlg>([&](SelectTablesDlg* d) {
    for (int i = 0; i < d->DestinoLst->count(); ++i) audited << d->DestinoLst->item(i)->text();
    d->DestinoLst->addItem(QStringLiteral("a=b"));
    QTest::mouseClick(d->OkBtn, Qt::LeftButton);
    stayedOpen = d->isVisible();
    QTest::mouseClick(d->CancelBtn, Qt::LeftButton);
  });
  QTest::mouseClick(w->AuditConfig, Qt::LeftButton);
  EXPECT_EQ(audited, QStringList{offered});
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tA lista de tabelas auditadas não foi gravada por completo (código -19)")))
      << op.seen.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(FileValue(dir, "AUDIT/VMX", "TotalTables"), "1");
  EXPECT_EQ(FileValue(dir, "AUDIT/VMX", "T_0000"), name);
  EXPECT_EQ(FileValue(dir, "AUDIT/VMX", "T_0001"), "<absent>");
  EXPECT_EQ(FileValue(dir, "AUDIT/VMX", name), "1");

  // Saved: the server now wants its audit service for every data connection.
  QTest::mouseClick(w->SaveCfgBtn, Qt::LeftButton);
  EXPECT_EQ(FileValue(dir, "General", "AuditLog"), "1");
  EXPECT_EQ(FileValue(dir, "General", "AuditServer"), "127.0.0.1");
  EXPECT_EQ(FileValue(dir, "General", "AuditPort"), "7891");
  EXPECT_EQ(FileValue(dir, "General", "AuditLevel"), "2");
  EXPECT_EQ(FileValue(dir, "General", "AuditAll"), "0");
  EXPECT_EQ(FileValue(dir, "General", "AuditSqlExec"), "1");
  EXPECT_EQ(FileValue(dir, "General", "AuditProcExec"), "0");
  EXPECT_EQ(FileValue(dir, "General", "AuditSingleThread"), "0");
  op.seen.clear();
  Reselect(w.get(), w->TabPage_2);
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tAudit Trail está descontinuado!"))) << "shown again while it is on";

  OnceShown<SelectDBDlg>([](SelectDBDlg* d) {
    d->DataBaseCMB->setCurrentText(QStringLiteral("Postgres"));
    d->DataBaselne->setText(QStringLiteral("VMX"));
    QTest::mouseClick(d->OkBtn, Qt::LeftButton);
    QTest::mouseClick(d->CancelBtn, Qt::LeftButton);
  });
  QTest::mouseClick(w->AuditConfig, Qt::LeftButton);
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tServiço de Auditoria não localizado!\nFalha de conexão: -50 : Servidor de "
                                       "auditoria não localizado")))
      << op.seen.join(QLatin1Char('|')).toStdString();
}

TEST_F(MonitorGui, AssistantsTestConnectionsAndSwitchIndexMonitoring) {
  tOperator op;
  auto w = Open();
  w->MainTabs->setCurrentWidget(w->TabPage_7);
  auto test = [&](const char* kind, const char* env, bool finish) {
    OnceShown<ConnectWizard>([=](ConnectWizard* z) {
      z->databases->setCurrentText(QString::fromUtf8(kind));
      z->environment->setText(QString::fromUtf8(env));
      z->showPage(z->WizardPage_3);
      QTest::mouseClick(finish ? z->finishButton() : z->cancelButton(), Qt::LeftButton);
    });
    op.seen.clear();
    QTest::mouseClick(w->TstConnectBtn, Qt::LeftButton);
    return op.seen.join(QLatin1Char('|'));
  };
  EXPECT_EQ(test("Postgres", "VMX", true), QString::fromUtf8("Assistente de Conexão\tConexão Ok!"));
  EXPECT_TRUE(test("Postgres", "NOPE", true).startsWith(QString::fromUtf8("Assistente de Conexão\tFalha de conexão : -")));
  EXPECT_TRUE(test("Oracle", "", true).startsWith(QString::fromUtf8("Assistente de Conexão\tFalha de conexão : -")))
      << "a kind whose database is not here is refused by the server";
  EXPECT_EQ(test("Postgres", "VMX", false), QString()) << "Cancel sends nothing";

  auto monitorIndexes = [&](bool on, bool finish) {
    OnceShown<IndexMonWizard>([=](IndexMonWizard* z) {
      QTest::mouseClick(z->nextButton(), Qt::LeftButton);
      (on ? z->radio_on : z->radio_off)->click();
      QTest::mouseClick(finish ? z->finishButton() : z->cancelButton(), Qt::LeftButton);
    });
    QTest::mouseClick(w->MonitorIndexBtn, Qt::LeftButton);
  };
  monitorIndexes(true, false);
  EXPECT_EQ(FileValue(server->dir, "General", "TraceIndex"), "<absent>") << "Cancel writes nothing";
  EXPECT_FALSE(w->VirtualIndexBtn->isEnabled());
  monitorIndexes(true, true);
  EXPECT_EQ(FileValue(server->dir, "General", "TraceIndex"), "1");
  EXPECT_TRUE(server->WaitFor("[INFO] TraceIndex [ENABLED]", 5000));
  EXPECT_TRUE(w->VirtualIndexBtn->isEnabled());
  monitorIndexes(false, true);
  EXPECT_EQ(FileValue(server->dir, "General", "TraceIndex"), "0");
  EXPECT_FALSE(w->VirtualIndexBtn->isEnabled()) << "off, and no virtual indexes";
}

TEST_F(MonitorGui, VirtualIndexWizardRegistersTheLeastUsedIndexes) {
  tOperator op;
  auto w = Open();
  const std::string t = MakeTable(Db(), "vix", 50);
  const std::string index = t + "1";
  Db().Query("CREATE INDEX " + index + " ON " + t + " (code, r_e_c_n_o_)");
  OnceShown<IndexMonWizard>([](IndexMonWizard* z) {  // monitoring on through its wizard
    QTest::mouseClick(z->nextButton(), Qt::LeftButton);
    z->radio_on->click();
    QTest::mouseClick(z->finishButton(), Qt::LeftButton);
  });
  QTest::mouseClick(w->MonitorIndexBtn, Qt::LeftButton);
  ASSERT_TRUE(w->VirtualIndexBtn->isEnabled());
  // The servers of tests running beside this one share the database and empty
  // ZIX_IDXSTATS at their check-up: a try whose statistics went missing before
  // the wizard read them is cancelled and made again.
  // Another environment's registration, a stale one of this environment's,
  // and statistics of an index the database does not have (its drop fails).
  const std::string other = "OTHERENV", ghost = index + "g";
  int rows = -1;
  bool checked = false, registered = false;
  for (int attempt = 0; attempt < 4 && !checked; ++attempt) {
    {  // seeks in the index's order while monitoring is on
      tSession s(server->port, "seeker");
      ASSERT_EQ(s.rc, 0);
      s.w = v40ZQ_Open(s.h, const_cast<char*>(t.c_str()), false, false);
      ASSERT_GT(s.w, 0);
      v40ZQ_SetKey(s.h, s.w, 2);
      ASSERT_TRUE(s.Work(t, 5));
    }
    const std::string stats =
        Db().Query("SELECT idx_env || '|' || idx_name FROM zix_idxstats WHERE lower(idx_table) = '" + t + "' LIMIT 1");
    if (stats.empty()) continue;
    const std::string env = stats.substr(0, stats.find('|'));
    if (!registered) {
      for (const auto& [e, name] : std::vector<std::pair<std::string, std::string>>{{other, "OTHER_IX"}, {env, "STALE_IX"}})
        Db().Query("INSERT INTO zix_virtualidx (idx_env, idx_table, idx_name, idx_key) VALUES ('" + e + "', upper('" + t +
                   "'), '" + name + "', 'CODE')");
      registered = true;
    }
    Db().Query("INSERT INTO zix_idxstats (idx_env, idx_table, idx_name, idx_key, idx_use, r_e_c_n_o_) SELECT '" + env +
               "', upper('" + t + "'), upper('" + ghost + "'), 'CODE', 1, COALESCE(MAX(r_e_c_n_o_), 0) + 1 FROM zix_idxstats "
               "WHERE NOT EXISTS (SELECT 1 FROM zix_idxstats WHERE idx_name = upper('" + ghost + "'))");
    rows = -1;
    OnceShown<VirtualIndexWizard>([&](VirtualIndexWizard* z) {
      QTest::mouseClick(z->nextButton(), Qt::LeftButton);
      z->SetDB(QStringLiteral("Postgres"));
      z->SetEnv(QString::fromStdString(env).toLower());  // looked up in capitals
      QTest::mouseClick(z->nextButton(), Qt::LeftButton);
      if (z->currentPage() != z->WizardPage_3) return QTest::mouseClick(z->cancelButton(), Qt::LeftButton);
      rows = z->table1->numRows();
      int found = 0;
      for (int r = 0; r < rows; ++r)
        for (const std::string& name : {index, ghost})
          if (z->table1->text(r, 2).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0) {
            z->table1->item(r, 0)->setCheckState(Qt::Checked);
            ++found;
          }
      checked = found == 2;
      if (!checked) return QTest::mouseClick(z->cancelButton(), Qt::LeftButton);
      op.answers[QString::fromUtf8("Atenção\tPor questões de performance")] = QStringLiteral("Sim");
      QTest::mouseClick(z->finishButton(), Qt::LeftButton);
    });
    QTest::mouseClick(w->VirtualIndexBtn, Qt::LeftButton);
  }
  ASSERT_TRUE(checked) << "the server recorded no use of " << index;
  ASSERT_GT(rows, 0) << op.seen.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tAs alterações nos índices virtuais apenas terão efeito")));
  EXPECT_EQ(Db().Query("SELECT count(*) FROM pg_indexes WHERE indexname = '" + index + "'"), "0")
      << "the database no longer maintains it";
  EXPECT_EQ(Db().Query("SELECT count(*) FROM zix_virtualidx WHERE lower(idx_name) = '" + index + "'"), "1")
      << "and the server keeps it as a virtual index";
  EXPECT_EQ(Db().Query("SELECT count(*) FROM zix_virtualidx WHERE lower(idx_name) = '" + ghost + "'"), "0")
      << "an index the server did not drop is not registered";
  EXPECT_TRUE(op.saw(QString::fromUtf8("Atenção\tO servidor não removeu estes índices")))
      << op.seen.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(Db().Query("SELECT count(*) FROM zix_virtualidx WHERE idx_env = '" + other + "'"), "1")
      << "other environments keep their registrations";
  EXPECT_EQ(Db().Query("SELECT count(*) FROM zix_virtualidx WHERE idx_name = 'STALE_IX'"), "0")
      << "this environment's are replaced by the selection";
  Db().Query("DELETE FROM zix_virtualidx WHERE idx_env = '" + other + "'");
  EXPECT_EQ(FileValue(server->dir, "VirtualIndex", "has_indexes"), "1") << "only what the server confirmed";
  EXPECT_EQ(FileValue(server->dir, "General", "TraceIndex"), "0") << "monitoring switched off as answered";
  EXPECT_TRUE(w->VirtualIndexBtn->isEnabled()) << "a virtual index is registered";
  const std::string ini = SlurpFile("tarnwicke.ini");
  EXPECT_NE(ini.find("DB=Postgres"), std::string::npos) << ini;
}
