// The window at its limits: what the server link reports of a refresh, also
// when its client is gone or its server ends, a refresh whose session list
// the connection can no longer give, a lock text larger than the lock
// window's buffer, and the order the lock window keeps under each of its
// sort choices.
#include <gtest/gtest.h>

#include <QHeaderView>

#include <functional>
#include <utility>

#include "monitor/lockinfo.h"
#include "monitor/tests/gui_fixture.h"

using namespace monitor::testing;

namespace {

// What one refresh of the link reported, in order.
struct tLinkLog {
  QObject context;  // its end disconnects the recording
  QStringList events;
  std::string text() const { return events.join('|').toStdString(); }
  explicit tLinkLog(monitor::tServerLink& link) {
    using L = monitor::tServerLink;
    QObject::connect(&link, &L::connectionState, &context, [this](bool answered, bool accepted) {
      events << QStringLiteral("state %1 %2").arg(answered).arg(accepted);
    });
    QObject::connect(&link, &L::sessions, &context, [this](const std::vector<monitor::tRecord>& records, bool listed, int count) {
      QString users;
      for (const auto& r : records) users += QString::fromStdString(monitor::field(r, 1)).trimmed() + ' ';
      events << QStringLiteral("sessions %1 %2 %3").arg(listed).arg(count).arg(users.trimmed());
    });
    QObject::connect(&link, &L::sessionsFailed, &context, [this](short rc) { events << QStringLiteral("failed %1").arg(rc); });
    QObject::connect(&link, &L::load, &context, [this](double memory, double, int processors) {
      events << QStringLiteral("load %1 %2").arg(memory > 0).arg(processors > 0);
    });
    QObject::connect(&link, &L::lost, &context, [this] { events << QStringLiteral("lost"); });
  }
};

H_Zix AdminClient(int port) {
  H_Zix h = ZQ_GetManager(short(port));
  if (ZQ_ConnectManager(h, const_cast<char*>("127.0.0.1")) != 0 || ZQ_SetAuthentication(h, "adm", "pw") != 0)
    ADD_FAILURE() << "no administration client on " << port;
  return h;
}

// The link reports the state, the sessions and the load of one refresh in
// that order; a client that is gone stops it at the session list, an ended
// server at its first request, as it does a setting's read.
TEST_F(MonitorGui, ServerLinkReportsEachRefreshBySignals) {
  tSession a(server->port, "alpha");
  ASSERT_TRUE(a.Work(table, 1));
  void* handle = AdminClient(server->port);
  monitor::tServerLink link(handle, nullptr);
  std::string first;
  // The server lists a new session within a second or so.
  EXPECT_TRUE(WaitUntil([&] {
    tLinkLog log(link);
    link.refresh(true);
    first = log.text();
    return first != "state 1 1|sessions 1 0 |load 1 1";
  }, 5000));
  EXPECT_EQ(first, "state 1 1|sessions 1 1 alpha|load 1 1");
  {
    ASSERT_EQ(ZQ_SetConnectionEnable(handle, 0), 0);
    tLinkLog log(link);
    link.refresh(false);
    EXPECT_EQ(log.text(), "state 1 0|sessions 1 1 alpha");
    ASSERT_EQ(ZQ_SetConnectionEnable(handle, 1), 0);
  }
  {
    ZQ_DisconnectManager(handle);
    tLinkLog log(link);
    link.refresh(true);
    EXPECT_EQ(log.text(), "state 0 0|failed -2");
  }
  ZQ_ReleaseManager(handle);

  // A server that ended: the first request meets the broken exchange.
  auto ended = [&] {
    auto other = std::make_unique<tServerProcess>(MonitorIni(Db()), VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    EXPECT_TRUE(other->Start()) << other->Output();
    handle = AdminClient(other->port);
  };
  ended();
  {
    tLinkLog log(link);
    link.refresh(true);
    EXPECT_EQ(log.text(), "lost");
  }
  ZQ_ReleaseManager(handle);
  // A setting's broken exchange too, each kind of setting request.
  const std::pair<const char*, std::function<void()>> settings[] = {
      {"integer read", [&] { EXPECT_EQ(link.readInteger("General", "TraceIndex", 7), 7); }},
      {"integer write", [&] { link.writeInteger("General", "TraceIndex", 1); }},
      {"text read", [&] { EXPECT_EQ(link.readString("General", "guestuser", "x"), ""); }},
      {"text write", [&] { link.writeString("General", "guestuser", "y"); }},
      {"key deleted", [&] { link.deleteKey("POSTGRES/GONE", ""); }},
  };
  for (const auto& [what, request] : settings) {
    ended();
    {
      tLinkLog log(link);
      request();
      EXPECT_EQ(log.text(), "lost") << what;
    }
    ZQ_ReleaseManager(handle);
  }
}

// A refresh whose session list fails for another reason than a broken
// exchange says so with the code and ends the program.
TEST_F(MonitorGui, RefreshWithoutItsConnectionEndsWithTheMonitoringFailure) {
  tOperator op;
  auto w = Open();
  w->fTimer->stop();
  ASSERT_EQ(ZQ_DisconnectManager(w->fHandle), 0);
  EXPECT_THROW(w->tick(), tEnded);
  EXPECT_TRUE(op.saw(QString::fromUtf8("Erro fatal\tFalha de Monitoramento : Erro \t(-2)")))
      << op.seen.join('|').toStdString();
  EXPECT_FALSE(op.saw(QString::fromUtf8("Erro fatal\tFalha de comunicação")));
}

// The lock window opened on the first row of the Users page; `act` runs
// while it is open and closes it.
void WithLockWindow(monitorDialog* w, const std::function<void(LocksDlg*)>& act) {
  SelectFirstUser(w);
  if (::testing::Test::HasFatalFailure()) return;
  QTimer::singleShot(100, [&] {
    auto* d = qobject_cast<LocksDlg*>(w->fOpenChild);
    if (!d) {
      ADD_FAILURE() << "no lock window";
      return;
    }
    act(d);
    d->close();  // also after a failed step
  });
  QTest::mouseClick(w->LocksBtn, Qt::LeftButton);
}

// More lock text than the window's buffer holds: the notice once, the
// window pauses with only whole lines listed; "&Retomar" refreshes again
// and the notice comes back while the text is still too long.
TEST_F(MonitorGui, LockWindowPausesOnAFullBuffer) {
  tOperator op;
  const std::string big = MakeTable(Db(), "locks_full_buffer_of_the_lock_window", 20000);
  tSession s(server->port, "locker");
  ASSERT_TRUE(s.Work(big, 1));
  ASSERT_TRUE(s.Lock(1));
  // The length of one lock line of this session, as the server writes it.
  H_Zix probe = ZQ_GetManager(short(server->port));
  ASSERT_EQ(ZQ_ConnectManager(probe, const_cast<char*>("127.0.0.1")), 0);
  ASSERT_EQ(ZQ_SetAuthentication(probe, "adm", "pw"), 0);
  std::vector<char> text(size_t(kLockTextMax) + 1, 0);
  ASSERT_EQ(ZQ_GetLockInfo(probe, text.data(), int(text.size())), 0);
  const size_t line = std::strlen(text.data());
  ASSERT_GT(line, 40u) << text.data();
  const int needed = int(size_t(kLockTextMax) / line) + 100;
  ASSERT_LT(needed, 20000) << "lines of " << line;
  for (int r = 2; r <= needed; ++r) ASSERT_TRUE(s.Lock(r)) << r;
  ASSERT_EQ(ZQ_GetLockInfo(probe, text.data(), int(text.size())), 0);
  ASSERT_EQ(std::strlen(text.data()), size_t(kLockTextMax)) << "the server's text fills the buffer";
  const long whole = std::count(text.begin(), text.end(), '\n');
  ZQ_DisconnectManager(probe);
  ZQ_ReleaseManager(probe);

  const QString notice = QString::fromUtf8("Monitor de Locks\tMuitos Locks Simultâneos. Não é possível mostrar todos os Locks.");
  auto notices = [&] { return std::count_if(op.seen.begin(), op.seen.end(), [&](const QString& q) { return q.startsWith(notice); }); };
  auto w = Open();
  int listed = 0, cutRows = 0;
  QString caption;
  long shownOnce = -1, shownAgain = -1;
  WithLockWindow(w.get(), [&](LocksDlg* d) {
    ASSERT_TRUE(WaitUntil([&] { return notices() > 0; }, 10000));
    caption = d->PauseBtn->text();
    listed = d->LocksList->childCount();
    for (q3::ListViewItem* i : d->LocksList->items())
      if (i->text(7).trimmed() != QStringLiteral("0")) ++cutRows;  // a cut line lacks its last field
    QTest::qWait(4000);  // beyond a refresh: paused, no second notice
    shownOnce = notices();
    QTest::mouseClick(d->PauseBtn, Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] { return notices() == 2; }, 10000));
    shownAgain = notices();
    EXPECT_EQ(d->PauseBtn->text(), QStringLiteral("&Retomar"));
    QTest::mouseClick(d->CloseBtn, Qt::LeftButton);
  });
  EXPECT_EQ(caption, QStringLiteral("&Retomar"));
  EXPECT_EQ(shownOnce, 1);
  EXPECT_EQ(shownAgain, 2);
  // The seconds held grow meanwhile, and with them a few lines.
  EXPECT_NEAR(listed, whole, whole / 50);
  EXPECT_LT(listed, needed);
  EXPECT_EQ(cutRows, 0);
}

// A lock request that fails lists nothing: the locks of the refresh before
// are not shown again as if they were still held.
TEST_F(MonitorGui, LockWindowShowsNoLocksOnceItsRequestFails) {
  tOperator op;
  tSession s(server->port, "stale");
  ASSERT_TRUE(s.Work(table, 1));
  ASSERT_TRUE(s.Lock(4));
  auto w = Open();
  int before = -1, after = -1;
  WithLockWindow(w.get(), [&](LocksDlg* d) {
    d->chkAllThreads->setChecked(true);
    EXPECT_TRUE(WaitUntil([&] { return d->LocksList->childCount() > 0; }, 8000));
    before = d->LocksList->childCount();
    ASSERT_EQ(ZQ_DisconnectManager(w->fHandle), 0);
    WaitUntil([&] { return d->LocksList->childCount() == 0; }, 8000);
    after = d->LocksList->childCount();
  });
  w->fTimer->stop();  // its client is gone: no refresh of the main window
  EXPECT_GT(before, 0);
  EXPECT_EQ(after, 0);
}

// The recno column of the lock window, top down.
QStringList Recnos(LocksDlg* d) {
  QStringList r;
  for (q3::ListViewItem* i : d->LocksList->items()) r << i->text(3).trimmed();
  return r;
}

// Sorted on a column where every row is equal, the list shows the order the
// lock text was kept in: by "ID" the rows of a connection stand together,
// by "Ambiente+Tabela" by record whatever the connection; a new choice waits
// for the next refresh.
TEST_F(MonitorGui, LockWindowKeepsTheOrderOfItsSortChoice) {
  tOperator op;
  tSession a(server->port, "alpha"), b(server->port, "beta");
  ASSERT_TRUE(a.Work(table, 1));
  ASSERT_TRUE(b.Work(table, 1));
  for (int r : {3, 7}) ASSERT_TRUE(a.Lock(r));
  for (int r : {5, 9}) ASSERT_TRUE(b.Lock(r));
  auto w = Open();
  QStringList byId, justChosen, byTable;
  WithLockWindow(w.get(), [&](LocksDlg* d) {
    d->chkAllThreads->setChecked(true);
    ASSERT_TRUE(WaitUntil([&] { return d->LocksList->childCount() == 4; }, 8000));
    QHeaderView* h = d->LocksList->header();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(2) + 5, h->height() / 2));
    ASSERT_EQ(d->LocksList->sortColumn(), 2);
    byId = Recnos(d);
    d->cboSortOrder->setCurrentIndex(1);
    QApplication::processEvents();
    justChosen = Recnos(d);
    QTest::qWait(3500);
    byTable = Recnos(d);
    QTest::mouseClick(d->CloseBtn, Qt::LeftButton);
  });
  const QStringList alphaFirst{"7", "3", "9", "5"}, betaFirst{"9", "5", "7", "3"};
  EXPECT_TRUE(byId == alphaFirst || byId == betaFirst) << byId.join(',').toStdString();
  EXPECT_EQ(justChosen, byId);
  EXPECT_EQ(byTable, QStringList({"9", "7", "5", "3"}));
}

}  // namespace
