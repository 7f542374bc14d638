// The window's pages over their forms on the offscreen platform, fed the
// records a refresh hands them (no server): the Users page's rates, its
// selection across rebuilds and the buttons a selection enables; the
// Information page's counters, rate, load and block button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLCDNumber>
#include <QPushButton>
#include <QTabWidget>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "monitor/compat.h"
#include "monitor/connection.h"
#include "monitor/graph.h"
#include "monitor/infopage.h"
#include "monitor/pageforms.h"
#include "monitor/userspage.h"
#include "monitor/tests/unit_app.h"

namespace {

// A session record as the server lists it: id, user, IO total, origin,
// slave and thread; the other fields filled. An empty slave leaves the
// record without fields 15 to 17.
monitor::tRecord Session(const std::string& id, const std::string& total, const std::string& ip,
                         const std::string& slave = "", const std::string& thread = "") {
  monitor::tRecord r = {id, "u" + id, total, "1", "c", "0", "ENV", "dbt", "st", ip, "3", "0", "2048", "-", "0"};
  if (!slave.empty() || !thread.empty()) r.insert(r.end(), {" ", slave, thread});
  return r;
}

// The Users page on its own form, no server behind it (every request is
// refused at once).
struct tUsers {
  QApplication* app = UnitApp();
  QTabWidget tabs;
  monitor::form::tUsersForm form{};
  void* handle = nullptr;
  monitor::tServerLink link{handle, nullptr};
  short mode = 0;
  int speed = 1;  // Normal: totals per two seconds
  bool all = true;
  monitor::tUsersPage page{form, &tabs, link, mode, speed, all};
  tUsers() {
    form.setupUsers(&tabs);
    page.prepare();
  }
  QString rate(const QString& user) const {
    for (q3::ListViewItem* i : form.UserList->items())
      if (i->text(1) == user) return i->text(3);
    return QStringLiteral("<none>");
  }
};

// A rate is the connection's own: the earlier total is found by id and by
// the view's key (slave with every connection listed, origin otherwise).
TEST(UsersPage, RatesFollowEachConnectionByIdAndKey) {
  struct tCase {
    const char* what;
    bool all;
    std::vector<monitor::tRecord> before, after;
    std::vector<std::pair<const char*, const char*>> rates;  // user, "IOs/Seg."
  } cases[] = {
      {"same id on two slaves",
       true,
       {Session("5", "1000", "10.0.0.1", "s1:7890", "1"), Session("5", "3000", "10.0.0.1", "s2:7890", "1")},
       {Session("5", "3000", "10.0.0.1", "s2:7890", "1"), Session("5", "1500", "10.0.0.1", "s1:7890", "1")},
       {{"u5", "000250"}}},
      {"same id from two origins",
       false,
       {Session("7", "400", "10.0.0.1"), Session("8", "100", "10.0.0.2")},
       {Session("7", "600", "10.0.0.1"), Session("8", "80", "10.0.0.2"), Session("9", "50", "10.0.0.3")},
       {{"u7", "000100"}, {"u8", "-00010"}, {"u9", "---"}}},
      {"an origin moved", false, {Session("7", "400", "10.0.0.1")}, {Session("7", "600", "10.0.0.9")}, {{"u7", "---"}}},
      {"no total before", false, {Session("7", "0", "10.0.0.1")}, {Session("7", "600", "10.0.0.1")}, {{"u7", "---"}}},
      {"record without its slave", true, {Session("7", "400", "10.0.0.1")}, {Session("7", "600", "10.0.0.1")},
       {{"u7", "---"}}},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.what);
    tUsers u;
    u.all = c.all;
    u.page.rebuild(c.before);
    u.page.rebuild(c.after);
    ASSERT_EQ(u.form.UserList->childCount(), int(c.after.size()));
    if (c.all && c.after.size() == 2) {  // one user name for two rows: told apart by the slave
      for (q3::ListViewItem* i : u.form.UserList->items())
        EXPECT_EQ(i->text(3), i->text(16) == QStringLiteral("s1:7890") ? QStringLiteral("000250")
                                                                         : QStringLiteral("000000"));
      continue;
    }
    for (const auto& [user, rate] : c.rates) EXPECT_EQ(u.rate(QString::fromLatin1(user)), QString::fromLatin1(rate)) << user;
  }
}

// A rebuild keeps the row of the same id, origin and thread selected and
// current (the row actions take the current row); without it the first
// row is both.
TEST(UsersPage, SelectionStaysOnItsConnectionAcrossRebuilds) {
  tUsers u;
  u.all = false;
  u.page.rebuild({Session("3", "10", "10.0.0.1", " ", "1"), Session("7", "10", "10.0.0.2", " ", "2"),
                  Session("9", "10", "10.0.0.3", " ", "1")});
  q3::ListView* list = u.form.UserList;
  for (q3::ListViewItem* i : list->items())
    if (i->text(0).trimmed() == QStringLiteral("7")) list->setSelected(i);
  // After it, rows that differ from it in origin, thread or id alone (a
  // later match would take the selection).
  u.page.rebuild({Session("9", "20", "10.0.0.3", " ", "1"), Session("7", "20", "10.0.0.2", " ", "2"),
                  Session("7", "20", "10.0.0.9", " ", "2"), Session("7", "20", "10.0.0.2", " ", "5"),
                  Session("8", "20", "10.0.0.2", " ", "2"), Session("3", "20", "10.0.0.1", " ", "1")});
  ASSERT_NE(list->currentItem(), nullptr);
  EXPECT_EQ(list->currentItem(), list->selectedItem());
  EXPECT_EQ(list->currentItem()->text(0).trimmed(), QStringLiteral("7"));
  EXPECT_EQ(list->currentItem()->text(10), QStringLiteral("10.0.0.2"));
  EXPECT_EQ(list->currentItem()->text(17), QStringLiteral("2"));
  EXPECT_TRUE(list->updatesEnabled());

  // Its connection gone: the first row in the list's order.
  u.page.rebuild({Session("9", "30", "10.0.0.3", " ", "1"), Session("3", "30", "10.0.0.1", " ", "1")});
  ASSERT_NE(list->currentItem(), nullptr);
  EXPECT_EQ(list->currentItem(), list->firstChild());
  EXPECT_EQ(list->currentItem(), list->selectedItem());
  EXPECT_EQ(list->currentItem()->text(0).trimmed(), QStringLiteral("3"));

  u.page.rebuild({});
  EXPECT_EQ(list->currentItem(), nullptr);
  EXPECT_EQ(list->childCount(), 0);
}

// A selection enables the row's actions only with every connection listed;
// the lock window is a master's or a standalone server's.
TEST(UsersPage, SelectionEnablesTheRowActions) {
  struct tCase {
    bool all;
    short mode;
    bool withRow;
    bool trace, locks;
  } cases[] = {
      {true, 0, true, true, true},  {true, 1, true, true, true},    {true, 2, true, true, false},
      {false, 0, true, false, false}, {true, 0, false, false, false},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "all " << c.all << " mode " << c.mode << " row " << c.withRow);
    tUsers u;
    u.all = c.all;
    u.mode = c.mode;
    u.page.rebuild({Session("3", "10", "10.0.0.1")});
    for (QPushButton* b : {u.form.TraceBtn, u.form.LocksBtn, u.form.btnSnapShot, u.form.KillUsrBtn}) b->setEnabled(false);
    u.page.selected(c.withRow ? u.form.UserList->firstChild() : nullptr);
    EXPECT_EQ(u.form.TraceBtn->isEnabled(), c.trace);
    EXPECT_EQ(u.form.LocksBtn->isEnabled(), c.locks);
    EXPECT_EQ(u.form.btnSnapShot->isEnabled(), c.trace);
    EXPECT_EQ(u.form.KillUsrBtn->isEnabled(), c.trace);
  }
}

// Nineteen columns in the record's order of meaning; the numbers (and the
// procedure flag) right-aligned, so that padded texts line up.
TEST(UsersPage, ColumnsAndTheirAlignment) {
  tUsers u;
  q3::ListView* list = u.form.UserList;
  const char* captions[] = {"ID",        "Usuário",  "Total IOs",    "IOs/Seg.", "Tabelas",      "Procedure", "Comentários",
                            "Ambiente",  "DB Thread", "Start",       "IP Origem", "IDLE (s)",    "Em Transação",
                            "Memória (Kb)", "Executando", "Qtd. Locks", "Slave",     "Thread ID",   ""};
  const std::set<int> right = {0, 2, 3, 4, 5, 11, 12, 13, 15};
  ASSERT_EQ(list->columnCount(), 19);
  for (int c = 0; c < 19; ++c) {
    EXPECT_EQ(list->headerItem()->text(c), QString::fromUtf8(captions[c])) << c;
    EXPECT_EQ((list->columnAlignment(c) & Qt::AlignRight) != 0, right.count(c) == 1) << c;
  }
  EXPECT_EQ(list->sortColumn(), 0);
  EXPECT_TRUE(list->header()->isSortIndicatorShown());
  // Each column grows to its widest text.
  u.page.rebuild({Session("123456789012", "12345678901234", "192.168.100.200", "a-slave-server-name:7890", "4711")});
  for (q3::ListViewItem* i : list->items())
    for (int c = 0; c < list->columnCount(); ++c)
      EXPECT_GT(list->columnWidth(c), list->fontMetrics().horizontalAdvance(i->text(c))) << c;
}

// Ending a session asks first, with the row's id as the row shows it
// (blanks included); without a current row nothing is asked.
TEST(UsersPage, KillAsksWithTheShownIdAndNeedsARow) {
  tUsers u;
  QStringList asked;
  monitor::tPrompter::setScript([&](const QString& what) {
    asked << what;
    return QString::fromUtf8("Não");
  });
  EXPECT_FALSE(u.page.killCurrent());
  EXPECT_TRUE(asked.isEmpty());
  u.page.rebuild({Session("42", "10", "10.0.0.1")});
  ASSERT_NE(u.form.UserList->currentItem(), nullptr);
  EXPECT_TRUE(u.page.killCurrent());
  monitor::tPrompter::setScript(nullptr);
  const QString shown = QString(11, QLatin1Char(' ')) + QStringLiteral("42  ");
  EXPECT_EQ(asked, QStringList{QString::fromUtf8("Atenção\tEncerrar conexão : %1?").arg(shown)});
}

// The switch turns the view over and names the other one; the list is
// emptied unless a refresh is rebuilding it.
TEST(UsersPage, SwitchingTheViewNamesTheOtherAndEmptiesTheList) {
  tUsers u;
  u.page.rebuild({Session("3", "10", "10.0.0.1")});
  u.page.switchAll(true);
  EXPECT_FALSE(u.all);
  EXPECT_EQ(u.form.btnMonitorAll->text(), QString::fromUtf8("Usuário(s)"));
  EXPECT_EQ(u.form.UserList->childCount(), 1);
  u.page.switchAll(false);
  EXPECT_TRUE(u.all);
  EXPECT_EQ(u.form.btnMonitorAll->text(), QStringLiteral("Slave(s)"));
  EXPECT_EQ(u.form.UserList->childCount(), 0);
}

// The Information page on its own form, fed what refreshes hand it.
TEST(InformationPage, CountersRateLoadAndTheBlockButton) {
  UnitApp();
  QTabWidget tabs;
  monitor::form::tInformationForm form{};
  form.setupInformation(&tabs);
  monitor::tInformationPage page(form);
  GraphicDisplay& graph = *form.Graph;
  graph.resize(401 + 2 * graph.frameWidth(), 101 + 2 * graph.frameWidth());

  // The records' input/output (field 2) and open tables (field 3) are added.
  long long io = 5, tables = 1;
  monitor::tInformationPage::sum({Session("1", "100", "h"), Session("2", "250", "h")}, io, tables);
  EXPECT_EQ(io, 355);
  EXPECT_EQ(tables, 3);

  page.showConnections(7);
  EXPECT_EQ(form.UsersLCD->intValue(), 7);
  // The first refresh shows no rate; the graph is made anew only on a resize.
  page.showTotals(2, 3000, 1, false);
  EXPECT_EQ(form.TablesLCD->intValue(), 2);
  EXPECT_EQ(graph.count(), 0);
  page.showTotals(3, 3400, 1, true);
  EXPECT_EQ(form.TablesLCD->intValue(), 3);
  EXPECT_EQ(graph.count(), 101);

  // A load average: memory in MB with two decimals, the figure in hundredths,
  // the graph's sample per processor pair.
  page.showLoad(2560, 150, 4, true);
  EXPECT_DOUBLE_EQ(form.AppMEMLCD->value(), 2.5);
  EXPECT_DOUBLE_EQ(form.AppCPU->value(), 1.5);
  EXPECT_EQ(graph.first().back(), 400);
  EXPECT_EQ(graph.second().back(), 18);
  page.showRate(true);
  EXPECT_EQ(form.IOLCD->intValue(), 400);
  EXPECT_EQ(form.MaxIOLCD->intValue(), 400);
  EXPECT_EQ(graph.second().back(), 18) << "a refresh with the load draws its sample once";
  page.showLoad(1024, 42.9, 4, false);
  EXPECT_DOUBLE_EQ(form.AppCPU->value(), 42.9);
  EXPECT_EQ(graph.second().back(), 42);
  page.showRate(false);
  EXPECT_EQ(graph.first().back(), 400);
  EXPECT_EQ(graph.second().back(), 0) << "without the load the rate is drawn alone";

  // A reset starts the graph, the largest rate and the rate anew.
  page.reset();
  EXPECT_EQ(form.MaxIOLCD->intValue(), 0);
  EXPECT_EQ(std::count(graph.first().begin(), graph.first().end(), 0), graph.count());
  page.showTotals(3, 9000, 1, false);
  page.showRate(true);
  EXPECT_EQ(form.IOLCD->intValue(), 0);
  EXPECT_EQ(form.MaxIOLCD->intValue(), 0);

  page.showConnectionsAccepted(false);
  EXPECT_EQ(form.btnConnection->text(), QString::fromUtf8("Habilitar conexões"));
  EXPECT_EQ(form.btnConnection->palette().color(QPalette::ButtonText), QColor(255, 0, 0));
  page.showConnectionsAccepted(true);
  EXPECT_EQ(form.btnConnection->text(), QString::fromUtf8("Desabilitar conexões"));
  EXPECT_EQ(form.btnConnection->palette().color(QPalette::ButtonText), QColor(Qt::black));
}

}  // namespace
