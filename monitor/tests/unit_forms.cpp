// The dialogs, pages and widgets on the offscreen platform: names,
// captions, enabling rules, the prompter's texts, sorting, the graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "monitor/compat.h"
#include "monitor/dbtools.h"
#include "monitor/dialogs.h"
#include "monitor/graph.h"
#include "monitor/locksdlg.h"
#include "monitor/mainform.h"
#include "monitor/mainwindow.h"
#include "monitor/pictures.h"
#include "monitor/settings.h"
#include "monitor/tracedlg.h"
#include "monitor/tests/unit_app.h"

namespace {

// Checks the forms and widgets without a server: tests build one on the offscreen application that
// UnitApp shares, compare names, captions and layout, then send clicks and keys and look at the
// state that follows. Three things outlive a test and must be put back: the prompter script, the
// Qt message handler, which collects into gWarnings, and the environment variable naming the
// prompt log. The Settings tests add plain checks of what a save refuses and of how typed counts
// are converted, and these need no widget.
QStringList gWarnings;
// Qt takes a plain function as its handler, so the texts go to a file-level list. A test empties
// the list, installs this, acts, and puts the old handler back before it compares.
void CaptureWarnings(QtMsgType, const QMessageLogContext&, const QString& m) { gWarnings << m; }

// Finds a widget by its object name, for those the tests do not reach through a member. A missing
// one is recorded as a failure under that name, and the null is still returned.
template <class T>
T* Child(QObject* parent, const char* name) {
  T* w = parent->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

}  // namespace

TEST(Forms, ConnectionDialogOffersTheServerAndNeedsOne) {
  UnitApp();
  ConnectDlg d(nullptr, nullptr, false, {}, "dbserver", 7891);
  EXPECT_EQ(d.objectName(), QStringLiteral("ConnectDlgBase"));
  EXPECT_EQ(d.windowTitle(), QStringLiteral("Conectar Servidor..."));
  EXPECT_EQ(Child<QGroupBox>(&d, "Group")->title(), QString::fromUtf8("Conexão"));
  EXPECT_EQ(d.Server->text(), QStringLiteral("dbserver"));
  EXPECT_EQ(d.Port->text(), QStringLiteral("7891"));
  EXPECT_EQ(d.ServerLbl->text(), QStringLiteral("Servidor:"));
  EXPECT_EQ(d.PortLbl->text(), QStringLiteral("Porta:"));
  EXPECT_TRUE(d.OkBtn->isEnabled());
  EXPECT_TRUE(d.trelmIcon->isHidden());
  // Ok follows the text of the server box: emptying it disables the button and a single character
  // enables it again.
  d.Server->clear();
  EXPECT_FALSE(d.OkBtn->isEnabled());
  QTest::keyClick(d.Server, 'x');
  EXPECT_TRUE(d.OkBtn->isEnabled());
  // A null server name is replaced by localhost, whereas a given one is shown as it is.
  ConnectDlg none(nullptr, nullptr, false, {}, nullptr, 7890);
  EXPECT_EQ(none.Server->text(), QStringLiteral("localhost"));
  EXPECT_EQ(none.OkBtn->text(), QStringLiteral("&Ok"));
  EXPECT_EQ(none.CancelBtn->text(), QStringLiteral("&Cancelar"));
}

TEST(Forms, LoginDialogMasksThePasswordAndNeedsAUser) {
  UnitApp();
  GetPasswordDlg d(nullptr, nullptr, false, {}, nullptr);
  EXPECT_EQ(d.objectName(), QStringLiteral("GetPasswordBase"));
  EXPECT_EQ(d.windowTitle(), QString::fromUtf8("Identificação"));
  EXPECT_EQ(d.UserLbl->text(), QString::fromUtf8("Usuário:"));
  EXPECT_EQ(d.textLabel5->text(), QStringLiteral("Senha:"));
  EXPECT_EQ(d.Password->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(d.OkBtn->isEnabled());
  // The password goes in first to show that it does not enable Ok by itself; the user name is what
  // counts.
  QTest::keyClicks(d.Password, "pw");
  EXPECT_FALSE(d.OkBtn->isEnabled());
  QTest::keyClicks(d.User, "adm");
  EXPECT_TRUE(d.OkBtn->isEnabled());
  // A null handle is "not connected": refused, and the dialog stays open.
  QStringList seen;
  // The script answers in place of a message box, which would otherwise wait for an operator who
  // is not there.
  monitor::tPrompter::setScript([&](const QString& w) {
    seen << w;
    return QString();
  });
  QTest::mouseClick(d.OkBtn, Qt::LeftButton);
  monitor::tPrompter::setScript(nullptr);
  EXPECT_EQ(seen, QStringList{QString::fromUtf8("Atenção\tUsuário e senha invalidos!")});
  EXPECT_EQ(d.result(), 0);
}

TEST(Forms, MainFormHasItsPagesAndStubsOnlyWarn) {
  UnitApp();
  monitorDialogBase f;
  EXPECT_EQ(f.objectName(), QStringLiteral("monitorDialogBase"));
  // The name given to the constructor replaces the default, which is the class name.
  monitorDialogBase named(nullptr, "other");
  EXPECT_EQ(named.objectName(), QStringLiteral("other"));
  EXPECT_EQ(f.windowTitle(), QStringLiteral("Tarnwicke"));
  const char* tabs[] = {"&Informações", "&Usuários", "&Mensagens", "&Configurações", "&Assistentes"};
  // Asserted and not just expected, since the loop below reads five tabs by index.
  ASSERT_EQ(f.MainTabs->count(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(f.MainTabs->tabText(i), QString::fromUtf8(tabs[i]));
  EXPECT_EQ(f.MainTabs->widget(1)->objectName(), QStringLiteral("UserPage"));
  ASSERT_EQ(f.ConfigTab->count(), 13);
  // The sub-pages stand where they always stood, each on its named widget,
  // whatever the order of the kinds' rows.
  const char* config[][2] = {{"Gerais", "GeneralPage"},  {"Avançado", "TabPage"},       {"Audit Trail", "TabPage_2"},
                             {"Microsoft SQL", "tab"},   {"Oracle", "tab_2"},           {"IBM DB2", "tab_3"},
                             {"Informix", "tab_4"},      {"Sybase", "tab_5"},           {"Postgres", "tab_6"},
                             {"MySQL", "TabPage_3"},     {"c-treeSQL", "TabPage_4"},    {"ODBC (Generic)", "TabPage_5"},
                             {"OpenEdge", "TabPage_6"}};
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(f.ConfigTab->tabText(i), QString::fromUtf8(config[i][0])) << i;
    EXPECT_EQ(f.ConfigTab->widget(i)->objectName(), QLatin1String(config[i][1])) << i;
  }
  // Each kind of the one list has its sub-page, found by the kind's text,
  // and its own changed flag.
  std::set<int> flags;
  for (const monitor::tKind& k : monitor::databaseKinds()) {
    int found = 0;
    // Adds one for each tab with the kind's text, so the check for exactly 1 catches both a
    // missing sub-page and a doubled one.
    for (int i = 0; i < f.ConfigTab->count(); ++i) found += f.ConfigTab->tabText(i) == QString::fromUtf8(k.item);
    EXPECT_EQ(found, 1) << k.item;
    // insert reports false for a value already in the set, so two kinds that share a page value
    // fail here.
    EXPECT_TRUE(flags.insert(k.page).second) << k.item;
    // The addresses are compared: kindNamed must return the entry in the list itself and not a
    // copy of it.
    EXPECT_EQ(&monitor::kindNamed(k.keyword), &k);
  }
  EXPECT_EQ(f.Frame3->height(), 110);
  EXPECT_EQ(f.Frame3->minimumHeight(), 110);
  EXPECT_EQ(f.MainTabs->minimumSize(), QSize(700, 400));
  EXPECT_EQ(f.btnConnection->text(), QString::fromUtf8("Desabilitar conexões"));
  // The form starts without a connection, so the actions that need one are off until the window
  // enables them.
  for (QPushButton* b : {f.btnMonitorAll, f.btnSnapShot, f.LocksBtn, f.TraceBtn, f.KillUsrBtn}) EXPECT_FALSE(b->isEnabled());
  EXPECT_EQ(f.LocksBtn->toolTip(), QStringLiteral("Conecte-se ao Velmorix Master para visualizar os Locks"));
  EXPECT_EQ(Child<QLabel>(&f, "textLabel1_2_2_2_2")->text(), QString::fromUtf8("Diagnóstico de Ambiente"));
  // Other tests collect into the same list, so leftovers would spoil the comparison. The expected
  // warnings stand in the order of the three actions below; the click on RefreshMsgBtn shows up
  // under the slot's name, RefreshLog_clicked.
  gWarnings.clear();
  auto old = qInstallMessageHandler(CaptureWarnings);
  f.KillBtn_clicked();
  f.MainTabs_selected(QStringLiteral("x"));
  QTest::mouseClick(f.RefreshMsgBtn, Qt::LeftButton);
  qInstallMessageHandler(old);
  EXPECT_EQ(gWarnings, QStringList({QStringLiteral("monitorDialogBase::KillBtn_clicked(): Not implemented yet"),
                                    QStringLiteral("monitorDialogBase::MainTabs_selected(const QString&): Not implemented yet"),
                                    QStringLiteral("monitorDialogBase::RefreshLog_clicked(): Not implemented yet")}));
}

// The Configuration page: the sub-pages' tabs fill it above a row with the
// logo at the left and Save and Delete at the right, Delete off until an
// environment is picked.
TEST(Forms, ConfigurationPageLaysOutItsTabsAndButtons) {
  UnitApp();
  monitorDialogBase f;
  EXPECT_EQ(f.MainTabs->widget(3), f.ConfigPage);
  // The cast gives null for another kind of layout, and the assertion then stops the test before
  // the layout is used.
  auto* v = qobject_cast<QVBoxLayout*>(f.ConfigPage->layout());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->contentsMargins(), QMargins(11, 11, 11, 11));
  ASSERT_EQ(v->count(), 2);
  EXPECT_EQ(v->itemAt(0)->widget(), f.ConfigTab);
  auto* row = qobject_cast<QHBoxLayout*>(v->itemAt(1)->layout());
  ASSERT_NE(row, nullptr);
  ASSERT_EQ(row->count(), 4);
  EXPECT_EQ(row->itemAt(0)->widget(), f.pixmapQuvar4);
  // The stretch between the logo and the buttons has no widget, so it is recognised by its spacer
  // item; it is what pushes Save and Delete to the right.
  EXPECT_NE(row->itemAt(1)->spacerItem(), nullptr);
  EXPECT_EQ(row->itemAt(2)->widget(), f.SaveCfgBtn);
  EXPECT_EQ(row->itemAt(3)->widget(), f.DelCfgBtn);
  for (QPushButton* b : {f.SaveCfgBtn, f.DelCfgBtn}) {
    // Equal minimum and maximum sizes keep the buttons at 100 by 30 however wide the page gets.
    EXPECT_EQ(b->minimumSize(), QSize(100, 30));
    EXPECT_EQ(b->maximumSize(), QSize(100, 30));
  }
  EXPECT_FALSE(f.DelCfgBtn->isEnabled());
  EXPECT_FALSE(f.pixmapQuvar4->pixmap(Qt::ReturnByValue).isNull());
}

TEST(Forms, TraceAndLockWindowForms) {
  UnitApp();
  TraceDlgBase t;
  EXPECT_EQ(t.objectName(), QStringLiteral("TraceDlgBase"));
  EXPECT_EQ(t.windowTitle(), QStringLiteral("Rastreando..."));
  EXPECT_EQ(t.CloseBtn->text(), QStringLiteral("&Fechar"));
  EXPECT_EQ(t.PauseBtn->text(), QStringLiteral("&Pausa"));
  EXPECT_GE(t.width(), 955);
  LocksDlgBase l;
  EXPECT_EQ(l.objectName(), QStringLiteral("LocksDlgBase"));
  EXPECT_EQ(l.windowTitle(), QStringLiteral("Locks"));
  EXPECT_EQ(l.chkAllThreads->text(), QStringLiteral("Visualizar todas as threads"));
  EXPECT_FALSE(l.chkAllThreads->isChecked());
  ASSERT_EQ(l.cboSortOrder->count(), 2);
  EXPECT_EQ(l.cboSortOrder->itemText(1), QStringLiteral("Ambiente+Tabela"));
  gWarnings.clear();
  auto old = qInstallMessageHandler(CaptureWarnings);
  l.TraceList_changed();
  qInstallMessageHandler(old);
  EXPECT_EQ(gWarnings, QStringList{QStringLiteral("LocksDlgBase::TraceList_changed(): Not implemented yet")});
}

// The trace and lock windows are tool windows of their own with minimise
// and maximise buttons, under the main window's icon, and minimising one
// minimises the main window (showing it normal again restores it). No
// server: the trace does not start.
TEST(Forms, TraceAndLockWindowsAreWindowsOfTheirOwnThatTheMainFollows) {
  UnitApp();
  monitor::tPrompter::setScript([](const QString&) { return QString(); });
  // Declared ahead of the windows, which are its children, so that they are deleted first through
  // their pointers. In the opposite order the parent would delete them and the pointers would do
  // so again.
  QWidget main;
  // A plain red icon cannot be mistaken for a built-in picture, so finding it on a dialog shows
  // that it came from the main window.
  QPixmap red(16, 16);
  red.fill(Qt::red);
  main.setWindowIcon(QIcon(red));
  main.show();
  // What differs between the two windows: the column captions, the columns aligned to the right,
  // and the rows present at the start. The trace window has one row, the report of its failed
  // start, and the lock window none.
  struct {
    std::unique_ptr<QDialog> d;
    QStringList headers;
    std::set<int> right;
    int rows;  // before any refresh
  } windows[] = {
      {std::make_unique<TraceDlg>(nullptr, "1", "", "u", &main, nullptr, false, Qt::WindowFlags{}),
       {"Seq.", "Tempo", "Rotina", "Query"}, {0, 1}, 1},
      {std::make_unique<LocksDlg>(nullptr, "1", "u", &main, nullptr, false, Qt::WindowFlags{}),
       {"ID", "Ambiente", "Tabela", "Recno", QString::fromUtf8("Usuário"), QString::fromUtf8("Comentário"), "Tempo",
        "Location"},
       {3}, 0}};
  for (auto& [d, headers, right, rows] : windows) {
    SCOPED_TRACE(d->metaObject()->className());
    auto* list = d->findChild<q3::ListView*>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->columnCount(), headers.size());
    for (int c = 0; c < headers.size(); ++c) {
      EXPECT_EQ(list->headerItem()->text(c), headers[c]) << c;
      // Both sides are truth values, so a column aligned right without being listed fails just
      // like a listed one that is not.
      EXPECT_EQ((list->columnAlignment(c) & Qt::AlignRight) != 0, right.count(c) == 1) << c;
    }
    EXPECT_TRUE(list->header()->isSortIndicatorShown());
    EXPECT_EQ(list->sortColumn(), 0);
    EXPECT_EQ(list->childCount(), rows) << "the form's placeholder row is gone";
    if (auto* trace = qobject_cast<TraceDlg*>(d.get())) {  // its failed start, in one row
      ASSERT_EQ(rows, 1);
      const q3::ListViewItem* r = list->firstChild();
      EXPECT_EQ(QStringList({r->text(0), r->text(1), r->text(2)}), QStringList({"1", "0", " "}));
      // Just the end of the text is compared, as what stands before it is not fixed by this test.
      EXPECT_TRUE(r->text(3).endsWith(QStringLiteral("): THREAD [1] NOT FOUND OR ALREADY IN TRACE ***")));
      EXPECT_FALSE(trace->active());
      EXPECT_TRUE(trace->paused());
    }
    EXPECT_EQ(d->windowType(), Qt::Tool);
    EXPECT_TRUE(d->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(d->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(d->parentWidget(), &main);
    EXPECT_EQ(d->windowIcon().pixmap(16).toImage(), red.toImage());
    // Shown first, because the main window is to follow a change of state in a window that is
    // open. Minimised and back again covers both directions.
    d->show();
    d->setWindowState(Qt::WindowMinimized);
    EXPECT_TRUE(main.isMinimized());
    d->setWindowState(Qt::WindowNoState);
    EXPECT_FALSE(main.isMinimized());
    d->hide();
  }
  monitor::tPrompter::setScript(nullptr);
}

TEST(Forms, UsersRowsSortByTheirCompare) {
  UnitApp();
  q3::ListView list;
  // compare chooses its rule by column number, so the list needs all 19 columns for 11 and 13 to
  // mean what they mean on the users page.
  for (int i = 0; i < 19; ++i) list.addColumn(QString());
  const char* idle[] = {"            5", "            -", "          120", "           30"};
  const char* mem[] = {"2.50", "10.00", "2.90", "7.10"};
  for (int i = 0; i < 4; ++i) {
    auto* r = new tListViewItem(&list);
    r->setText(0, QString::number(i));
    r->setText(11, QString::fromLatin1(idle[i]));
    r->setText(13, QString::fromLatin1(mem[i]));
  }
  auto order = [&] {
    QString s;
    for (q3::ListViewItem* i : list.items()) s += i->text(0);
    return s;
  };
  list.setSorting(11, true);  // ascending puts the longest idle first; "-" counts 0
  EXPECT_EQ(order(), QStringLiteral("2301"));
  list.setSorting(13, true);  // larger memory first; under one apart compares equal
  // Rows 0 and 2, with 2.50 and 2.90, count as equal, so their order is left open. What is fixed
  // is 10.00 and then 7.10, which are rows 1 and 3.
  const QString m = order();
  EXPECT_EQ(m.left(2), QStringLiteral("13"));
  list.setSorting(0, true);
  EXPECT_EQ(order(), QStringLiteral("0123"));
  // The list was just sorted by column 0, so index and row number agree: a is row 0 and b is row
  // 2.
  auto* a = static_cast<tListViewItem*>(list.items()[0]);
  auto* b = static_cast<tListViewItem*>(list.items()[2]);
  // The result is the other row's value minus this one's, 120 - 5 = 115. Being positive it puts
  // row 0 after row 2, which is how the longest idle time comes first.
  EXPECT_EQ(a->compare(b, 11, true), 115);
  EXPECT_EQ(a->compare(b, 13, true), 0);  // 2.9 truncated to 2, minus 2.5, toward zero
}

TEST(Graph, SamplesScaleAndGrid) {
  UnitApp();
  GraphicDisplay g;
  // The frame is added on both sides, so the drawing area itself is exactly 401 by 101 pixels.
  g.resize(401 + 2 * g.frameWidth(), 101 + 2 * g.frameWidth());
  g.createvalues();
  EXPECT_EQ(g.count(), 101);
  g.setvalue(10, 0);
  g.setvalue(20, 0);
  g.setvalue(30, 50);
  // 50 is also what reset() returns to with all samples at zero, so the scale does not drop below
  // it for small values.
  EXPECT_EQ(g.maxval(), 50);
  EXPECT_EQ(g.first().back(), 30);
  g.setvalue(120, 0);
  EXPECT_EQ(g.maxval(), 120);
  g.setvalue(60, 0);
  // A smaller sample does not lower the scale while the 120 is still among the samples.
  EXPECT_EQ(g.maxval(), 120);
  // animate() moves the graph on by repeating the newest sample, so the last two places both hold
  // 60 afterwards.
  g.animate();
  EXPECT_EQ(g.first().back(), 60);
  EXPECT_EQ(g.first()[size_t(g.count() - 2)], 60);
  g.reset();
  EXPECT_EQ(g.maxval(), 50);
  // reset() sets the samples to zero but keeps their number, so createvalues() need not be called
  // again.
  EXPECT_EQ(std::count(g.first().begin(), g.first().end(), 0), g.count());
  EXPECT_EQ(g.count(), 101);
  // The vertical lines move by 3 pixels on every paint: 12, 9, 6, 12.
  GraphicDisplay p;
  p.resize(200, 100);
  const int phases[] = {12, 9, 6, 12};
  // The grab in the loop paints the widget once, so each value is read just before a paint. After
  // 6 the phase goes back to 12 and does not reach 3.
  for (int want : phases) {
    EXPECT_EQ(p.phase(), want);
    (void)p.grab();
  }
  // A second-series 50 with h = 100 stands 50 pixels above the lower edge, in red.
  GraphicDisplay r;
  r.resize(401 + 2 * r.frameWidth(), 101 + 2 * r.frameWidth());
  r.createvalues();
  // As many samples as the graph holds, so nothing older is left and the second series is a level
  // line across the whole width.
  for (int i = 0; i < r.count(); ++i) r.setvalue(0, 50);
  const QImage img = r.grab().toImage();
  const QRect c = r.contentsRect();
  // The drawing area has 101 rows, so h is 100 and the line stands on row bottom - 50. Ten rows
  // below it the colour must differ, which tells a line from a filled area.
  EXPECT_EQ(QColor(img.pixel(c.left() + 201, c.bottom() - 50)), QColor(Qt::red));
  EXPECT_NE(QColor(img.pixel(c.left() + 201, c.bottom() - 40)), QColor(Qt::red));
}

// Each built-in picture is its role's badge: its size, its colour inside a
// transparent corner, white lettering of its size; a role not built in has none.
TEST(Pictures, EachRoleIsABadgeOfItsSizeAndColour) {
  UnitApp();
  struct {
    const char* role;
    QSize size;
    QColor back;
  } cases[] = {
      {"icon", {32, 32}, QColor(0, 90, 160)},     {"quvar", {110, 45}, QColor(0, 90, 160)},
      {"trelmSmall", {24, 24}, QColor(130, 30, 30)}, {"linux", {70, 70}, QColor(240, 200, 0)},
      {"side", {140, 280}, QColor(0, 90, 160)},    {"alert", {32, 32}, QColor(220, 170, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    const QImage img = monitor::picture(c.role).toImage();
    ASSERT_EQ(img.size(), c.size);
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0) << "the corner is left out";
    // The two rows near the upper edge must already have the badge colour; an outline would show
    // there first.
    for (int y : {1, 3}) EXPECT_EQ(QColor(img.pixel(c.size.width() / 2, y)), c.back) << "no outline at " << y;
    // White lettering, its letters a third of the height tall (9 pixels at least).
    int top = img.height(), bottom = -1;
    // A pixel counts as lettering when its weakest channel reaches 200. The badge colours stay far
    // below that, at most 30, so the background is not taken for letters even on the bright yellow
    // one.
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (std::min({qRed(img.pixel(x, y)), qGreen(img.pixel(x, y)), qBlue(img.pixel(x, y))}) >= 200) {
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
    // bottom starts at -1 and is raised by the first white pixel, so a badge without lettering
    // stops here.
    ASSERT_GE(bottom, 0) << "the lettering is drawn";
    // Drawn letters are lower than their nominal size, so half of it is enough. For a height of 32
    // that is max(9, 10) / 2 = 5 rows, for 280 it is 93 / 2 = 46.
    EXPECT_GE(bottom - top + 1, std::max(9, c.size.height() / 3) / 2);
  }
  EXPECT_TRUE(monitor::picture("nothing").isNull());
}

TEST(Prompter, TextsGoToTheUiLog) {
  UnitApp();
  QTemporaryDir dir;
  const QString log = dir.path() + QStringLiteral("/ui.log");
  // Set before the first prompt and removed after the last, so that prompts of other tests are not
  // written to this log.
  qputenv("TARNWICKE_UI_LOG", log.toLocal8Bit());
  // An empty answer to the save prompt counts as cancelled, and Sim answers the questions with
  // yes.
  monitor::tPrompter::setScript([](const QString& w) { return w.startsWith(QStringLiteral("save")) ? QString() : QStringLiteral("Sim"); });
  EXPECT_TRUE(monitor::tPrompter::ask(nullptr, QString::fromUtf8("Atenção"), QStringLiteral("Deseja limpar mensagens?")));
  EXPECT_TRUE(monitor::tPrompter::saveFile(QStringLiteral("x.log"), QStringLiteral("*.log"), nullptr).isEmpty());
  // confirmOverwrite is to ask its question, so the file must really exist.
  QFile f(dir.path() + QStringLiteral("/exists"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  EXPECT_TRUE(monitor::confirmOverwrite(nullptr, f.fileName()));
  monitor::tPrompter::setScript(nullptr);
  qunsetenv("TARNWICKE_UI_LOG");
  QFile in(log);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(in.readAll());
  // One line for each prompt, in the order they were made. The title and text are parted by a tab,
  // and the save prompt logs the proposed name without the filter.
  EXPECT_EQ(text, QString::fromUtf8("Atenção\tDeseja limpar mensagens?\nsave\tx.log\nAtenção\tArquivo %1 já existe. "
                                    "Re-grava?\n")
                      .arg(f.fileName()));
}

// A saved file is closed through closeSaved: a write refused at once (no
// buffer), or one refused only when the close flushes it, is reported with
// the path, never taken as saved.
TEST(Prompter, ClosingASavedFileSaysWhenAWriteOrItsCloseFailed) {
  UnitApp();
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full";
  QTemporaryDir dir;
  struct {
    const char* what;
    QString path;
    bool buffered, saved;
  } cases[] = {
      {"written", dir.path() + QStringLiteral("/saved.txt"), true, true},
      {"refused at once", QStringLiteral("/dev/full"), false, false},
      {"refused by the close", QStringLiteral("/dev/full"), true, false},
  };
  for (auto& c : cases) {
    std::FILE* f = std::fopen(c.path.toLocal8Bit().constData(), "w");
    ASSERT_NE(f, nullptr) << c.what;
    // The buffer must be switched off before the first write. Then fputs meets the full device
    // itself; with a buffer the five bytes wait and the error comes when the close flushes them.
    if (!c.buffered) std::setvbuf(f, nullptr, _IONBF, 0);
    // The result is not looked at here, so closeSaved has to learn of a failed write from the
    // stream.
    std::fputs("line\n", f);
    QStringList seen;
    monitor::tPrompter::setScript([&](const QString& w) {
      seen << w;
      return QString();
    });
    EXPECT_EQ(monitor::closeSaved(nullptr, f, c.path), c.saved) << c.what;
    monitor::tPrompter::setScript(nullptr);
    // A good save says nothing, and a failed one gives exactly one message, even when the write
    // had failed before the close.
    EXPECT_EQ(seen, c.saved ? QStringList() : QStringList{QString::fromUtf8("Falha ao gravar arquivo.\t") + c.path})
        << c.what;
  }
}

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }
}  // namespace

// The Configuration page's General and Advanced sub-pages: the form, the
// save checks, the count conversion.
TEST(Settings, GeneralAndAdvancedForms) {
  UnitApp();
  monitorDialogBase f;
  EXPECT_EQ(f.UserGroup->title(), U("Usuário Administrador"));
  EXPECT_EQ(f.buttonGroup1->title(), U("Usuário para Monitoramento"));
  EXPECT_EQ(f.chkCanKillUser->parentWidget(), f.buttonGroup1);
  EXPECT_EQ(f.chkCanKillUser->text(), U("Permite finalizar conexão"));
  for (QLineEdit* e : {f.Password, f.RetypePsw, f.Password_2, f.RetypePsw_2})
    EXPECT_EQ(e->echoMode(), QLineEdit::Password) << e->objectName().toStdString();
  for (QLineEdit* e : {f.UserName, f.UserName_2}) EXPECT_EQ(e->echoMode(), QLineEdit::Normal);
  // Rows top to bottom: name, password, confirmation.
  EXPECT_LT(f.UserName->y(), f.Password->y());
  // y() is counted from the top of the parent widget, so a comparison like this tells the order of
  // rows within one box.
  EXPECT_LT(f.Password->y(), f.RetypePsw->y());
  EXPECT_LT(f.m_ThreadMin->y(), f.m_ThreadMax->y());
  EXPECT_LT(f.m_ThreadMax->y(), f.m_ThreadInc->y());
  EXPECT_LT(f.m_ThreadInfo->y(), f.m_GlbProfiler->y());
  EXPECT_LT(f.m_LogFull->y(), f.m_Disable->y());
  EXPECT_EQ(f.m_Disable->text(), U("Desativar novas conexões"));
  EXPECT_EQ(f.textLabel2_3_2->text(), U("Em espera:"));
  EXPECT_EQ(f.groupBox19->parentWidget(), f.TabPage);
  EXPECT_EQ(f.SaveCfgBtn->size(), QSize(100, 30));
  EXPECT_FALSE(f.DelCfgBtn->isEnabled());
}

TEST(Settings, GeneralSaveChecksInOrder) {
  // Passwords are compared as typed, so a trailing blank is a mismatch. Names are compared without
  // surrounding blanks and without regard to case, so " Adm " and "aDM" are the same user, and so
  // are two empty names. A blank name is refused when a password goes with it.
  struct tCase {
    const char *admin, *pw, *rpw, *guest, *gpw, *grpw, *refusal;
  } cases[] = {
      {"adm", "a", "a", "mon", "b", "b", ""},
      {"adm", "a ", "a", "mon", "", "", "A senha e sua confirmação para usuário Administrador devem ser idênticas."},
      {"adm", "", "", "mon", "x", "y", "A senha e sua confirmação para usuário de Monitoramento devem ser idênticas."},
      {"", "", "", "", "", "",
       "Usuário Administrador e Monitoramento não podem ser iguais. Altere o nome de um dos usuários."},
      {" Adm ", "", "", "aDM", "", "",
       "Usuário Administrador e Monitoramento não podem ser iguais. Altere o nome de um dos usuários."},
      {"  ", "p", "p", "mon", "", "",
       "Não é possível gravar a senha. Nome do usuário Administrador está em branco. Preencha o nome do usuário "
       "Administrador."},
      {"adm", "", "", " ", "p", "p",
       "Não é possível gravar a senha. Nome do usuário de monitoramento está em branco. Preencha o nome do usuário "
       "de monitoramento."},
  };
  for (const tCase& c : cases)
    EXPECT_EQ(monitor::generalRefusal(U(c.admin), U(c.pw), U(c.rpw), U(c.guest), U(c.gpw), U(c.grpw)), U(c.refusal))
        << c.admin << "/" << c.guest;
  EXPECT_EQ(monitor::trimSpaces(U("  a b  ")), U("a b"));
  EXPECT_EQ(monitor::trimSpaces(U("\ta\t")), U("\ta\t")) << "only spaces go";
}

TEST(Settings, AdvancedCountsAndChecks) {
  EXPECT_EQ(monitor::countOf(U("  12x")), 12);
  EXPECT_EQ(monitor::countOf(U("-3")), -3);
  EXPECT_EQ(monitor::countOf(U("abc")), 0);
  // The count is kept in a short, so 40000 wraps round to -25536. That is why advancedRefusal
  // below turns down 40000 as a starting count, just as it does -1.
  EXPECT_EQ(monitor::countOf(U("40000")), short(40000 - 65536));
  // A maximum of 0, or text that converts to 0, sets no upper limit and passes. Otherwise it may
  // equal the starting count but not lie below it: 10 and 10 pass, 10 and 5 do not. The starting
  // count and the increment must be above 0, so abc is refused as a starting count.
  struct tCase {
    const char *min, *max, *inc, *refusal;
  } cases[] = {
      {"10", "0", "5", ""},
      {"10", "10", "5", ""},
      {"10", "abc", "5", ""},
      {"10", "5", "5", "Número de processos máximo inválido."},
      {"abc", "0", "5", "Número de processos inicial inválido."},
      {"-1", "0", "5", "Número de processos inicial inválido."},
      {"40000", "0", "5", "Número de processos inicial inválido."},
      {"10", "0", "0", "Número de processos em espera inválido."},
  };
  for (const tCase& c : cases)
    EXPECT_EQ(monitor::advancedRefusal(U(c.min), U(c.max), U(c.inc)), U(c.refusal)) << c.min << " " << c.max;
}

TEST(Settings, NewEnvironmentDialogNeedsAName) {
  UnitApp();
  NewEnvDlg d;
  EXPECT_EQ(d.windowTitle(), QStringLiteral("Novo ambiente"));
  EXPECT_EQ(d.size(), QSize(246, 118));
  EXPECT_FALSE(d.OkBtn->isEnabled());
  EXPECT_TRUE(d.pixmapOrlitIcon->isHidden());
  EXPECT_EQ(d.NameLbl->text(), QStringLiteral("Nome:"));
  EXPECT_EQ(d.CancelBtn->text(), QStringLiteral("&Cancelar"));
  QTest::keyClicks(d.Name, "x");
  EXPECT_TRUE(d.OkBtn->isEnabled());
  QTest::keyClick(d.Name, Qt::Key_Backspace);
  EXPECT_FALSE(d.OkBtn->isEnabled());
  // Two blanks are enough to enable Ok, because the rule looks for any text at all.
  QTest::keyClicks(d.Name, "  ");
  EXPECT_TRUE(d.OkBtn->isEnabled());
  EXPECT_EQ(d.GetName(), QStringLiteral("  ")) << "blanks are kept";
  d.SetCaption("Nova tabela");
  EXPECT_EQ(d.windowTitle(), QStringLiteral("Nova tabela"));
  // exec() does not return until the dialog closes, so the click on Cancel is queued beforehand
  // and runs inside its event loop.
  QTimer::singleShot(0, &d, [&d] { QTest::mouseClick(d.CancelBtn, Qt::LeftButton); });
  EXPECT_EQ(d.exec(), 0);
}

TEST(Settings, PostgresAndMySQLPageForms) {
  UnitApp();
  monitorDialogBase f;
  EXPECT_EQ(f.PostgresData->parentWidget(), f.groupBox5_2_2);
  EXPECT_EQ(f.PostgresPsw->echoMode(), QLineEdit::Password);
  EXPECT_EQ(f.MySQLPsw->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(f.PostgresEnv->isEditable());
  EXPECT_EQ(f.MySQLNew->text(), QStringLiteral("&Novo"));
  EXPECT_EQ(f.groupBox40->title(), U("Configuração Complementar"));
  EXPECT_EQ(f.MySQLDisable->text(), U("Desativar novas conexões"));
  // The box sits in a group and the group on the sub-page, so the page is two levels up.
  EXPECT_EQ(f.MySQLUser->parentWidget()->parentWidget(), f.TabPage_3);
  EXPECT_EQ(f.MSSQLIndex->parentWidget(), f.MSSQLTsGrp);
  EXPECT_EQ(f.MSSQLTsGrp->parentWidget(), f.tab);
  EXPECT_EQ(f.groupBox4->title(), U("Usuário"));
  EXPECT_EQ(f.MSSQLPsw->echoMode(), QLineEdit::Password);
}

// The rows every database kind's form opens with, and its table spaces.
TEST(Settings, EveryDatabaseFormHasTheCommonRows) {
  UnitApp();
  monitorDialogBase f;
  // One row for each kind. The widget names do not tell the kind: the generic ODBC and OpenEdge
  // forms use labels named after Sybase, MySQL uses some named after Postgres, and Oracle's
  // password label is MSSQLPswLbl_2. Go by the row and not by the name when changing one.
  struct {
    QPushButton* add;
    QLabel *envLbl, *img, *userLbl, *pswLbl;
    QGroupBox* user;
    QLineEdit* name;
    QCheckBox* disable;
    bool scaled;
  } kinds[] = {
      {f.MSSQLNew, f.MSSQLEnvLbl, f.MSSQLImg, f.MSSQLUsrLbl, f.MSSQLPswLbl, f.groupBox4, f.MSSQLUser, f.MSSQLDisable, true},
      {f.OracleNew, f.OracleEnvLbl, f.OracleImg, f.OracleUsrLbl, f.MSSQLPswLbl_2, f.OracleUserGrp, f.OracleUser, f.OracleDisable, true},
      {f.DB2New, f.DB2EnvLbl, f.DB2Img, f.DB2UserLbl, f.DB2PswLbl, f.Db2UserGrp, f.DB2User, f.DB2Disable, true},
      {f.InformixNew, f.InformixEnvLbl, f.InformixImg, f.InformixUserLbl, f.InformixPswLbl, f.InformixuserGrp, f.InformixUser,
       f.InformixDisable, true},
      {f.SybaseNew, f.SybaseEnvLbl, f.SybaseImg, f.SybaseUserLbl, f.SybasePswLbl, f.SybaseUserGrp, f.SybaseUser, f.SybaseDisable,
       true},
      {f.GenODBCNew, f.SybaseEnvLbl_2, f.SybaseImg_2, f.SybaseUserLbl_2, f.SybasePswLbl_2, f.SybaseUserGrp_2, f.GenODBCUser,
       f.GenODBCDisable, true},
      {f.OpenEdgeNew, f.SybaseEnvLbl_2_2, f.OpenEdgeImg, f.SybaseUserLbl_2_2, f.SybasePswLbl_2_2, f.SybaseUserGrp_2_2, f.OpenEdgeUser,
       f.OpenEdgeDisable, true},
      {f.PostgresNew, f.PostgresEnvLbl, f.PostgresImg, f.PostgresUserLbl, f.PostgresPswLbl, f.PostgresUserGrp, f.PostgresUser,
       f.PostgresDisable, true},
      {f.MySQLNew, f.PostgresEnvLbl_2, f.MySQLImg, f.PostgresUserLbl_2, f.PostgresPswLbl_2, f.PostgresUserGrp_2, f.MySQLUser,
       f.MySQLDisable, true},
      {f.CtreeSQLNew, f.CtreeSQLEnvLbl, f.CtreeSQLImg, f.CtreeSQLUserLbl, f.CtreeSQLPswLbl, f.CtreeSQLUserGrp, f.CtreeSQLUser,
       f.ctreeSQLCTDisable, false},
  };
  for (auto& k : kinds) {
    // The name of the New button tells in a failure message which kind the failing row belongs to.
    const std::string what = k.add->objectName().toStdString();
    EXPECT_EQ(k.add->text(), U("&Novo")) << what;
    // The mnemonic in &Novo gives the button this shortcut by itself.
    EXPECT_EQ(k.add->shortcut(), QKeySequence(U("Alt+N"))) << what;
    EXPECT_EQ(k.envLbl->text(), U("Ambiente:")) << what;
    EXPECT_EQ(k.user->title(), U("Usuário")) << what;
    EXPECT_EQ(k.userLbl->text(), U("Nome:")) << what;
    EXPECT_EQ(k.name->echoMode(), QLineEdit::Normal) << what;
    EXPECT_EQ(k.pswLbl->text(), U("Senha:")) << what;
    EXPECT_FALSE(k.img->pixmap(Qt::ReturnByValue).isNull()) << what;
    // The c-treeSQL picture is the one shown at its own size; the others are stretched to their
    // labels.
    EXPECT_EQ(k.img->hasScaledContents(), k.scaled) << what;
    EXPECT_EQ(k.disable->text(), U("Desativar novas conexões")) << what;
    // The parent is known here as a plain widget, so its title is read as a property, without a
    // cast.
    EXPECT_EQ(k.disable->parentWidget()->property("title").toString(), U("Configuração Complementar")) << what;
  }
  EXPECT_EQ(f.ctImpersonate->text(), U("Utilizar acesso direto"));
  // Six kinds have this group. OpenEdge and Postgres again use labels named after other kinds, DB2
  // and Oracle.
  struct {
    QGroupBox* group;
    QLabel *dataLbl, *indexLbl;
    QLineEdit *data, *index;
  } spaces[] = {
      {f.MSSQLTsGrp, f.MSSQLDataLbl, f.MSSQLIndexLbl, f.MSSQLData, f.MSSQLIndex},
      {f.groupBox5_2, f.OracleDataLbl, f.OracleIndexLbl, f.OracleData, f.OracleIndex},
      {f.Db2SpaceGrp, f.DB2DataLbl, f.DB2IndexLbl, f.DB2Data, f.DB2Index},
      {f.InformixDataGrp, f.InformixDataLbl, f.InformixIndexLbl, f.InformixData, f.InformixIndex},
      {f.Db2SpaceGrp_2, f.DB2DataLbl_2, f.DB2IndexLbl_2, f.OpenEdgeData, f.OpenEdgeIndex},
      {f.groupBox5_2_2, f.OracleDataLbl_2, f.OracleIndexLbl_2, f.PostgresData, f.PostgresIndex},
  };
  for (auto& s : spaces) {
    const std::string name = s.data->objectName().toStdString();
    EXPECT_EQ(s.group->title(), U("Table Spaces")) << name;
    EXPECT_EQ(s.dataLbl->text(), U("Dados:")) << name;
    EXPECT_EQ(s.indexLbl->text(), U("Índices:")) << name;
    EXPECT_EQ(s.data->parentWidget(), s.group) << name;
    EXPECT_LT(s.data->y(), s.index->y()) << name << ": the data box above the index box";
    // The label must start at the same height as its box, so that the two read as one row.
    EXPECT_EQ(s.dataLbl->y(), s.data->y()) << name;
  }
}

// Every row of the General, Advanced and Audit Trail sub-pages says what it holds.
TEST(Settings, SettingsFormsLabelEveryRow) {
  UnitApp();
  monitorDialogBase f;
  struct {
    QWidget* w;
    const char* text;
  } rows[] = {
      {f.NameLbl, "Nome:"},
      {f.PassLbl, "Senha:"},
      {f.ConfLbl, "Confirmar Senha:"},
      {f.NameLbl_2, "Nome:"},
      {f.PassLbl_2, "Senha:"},
      {f.ConfLbl_2, "Confirmar Senha:"},
      {f.groupBox19, "Processos de Conexão"},
      {f.textLabel1_3, "Inicial:"},
      {f.textLabel2_3, "Máximo:"},
      {f.groupBox19_2, "Parâmetros de Diagnóstico"},
      {f.m_ThreadInfo, "Detalhamento de processos internos e operações"},
      {f.m_LogFull, "Detalhamento de mensagens / ocorrências"},
      {f.m_GlbProfiler, "Profiler de operações por conexão"},
      {f.AuditTrail, "Utiliza serviço de Auditoria"},
      {f.groupBox17, "Serviço de Auditoria"},
      {f.textLabel1, "Servidor:"},
      {f.textLabel2, "Porta:"},
      {f.textLabel3, "Nível:"},
      {f.groupBox18_2, "Configuração Complementar"},
      {f.AuditSQLExec, "Auditar Execução direta SQLExec"},
      {f.AuditSPExec, "Auditar Chamada para Stored Procedures"},
      {f.AuditERPUser, "Utilizar usuário do ERP"},
      {f.AuditThreadOBS, "Auditar Observações de Processo"},
      {f.AuditSingleThread, "Utilizar Conexão Única com Audit Trail"},
      {f.AuditConfig, "Configurar Tabelas"},
      {f.AuditAll, "Auditoria em todas as tabelas."},
      {f.AuditSome, "Auditoria em tabelas pré-definidas."},
  };
  for (auto& r : rows) {
    auto* g = qobject_cast<QGroupBox*>(r.w);
    // A group box carries its caption as a title, while labels and buttons have a text property;
    // asking a group box for text would give an empty string.
    EXPECT_EQ(g ? g->title() : r.w->property("text").toString(), U(r.text)) << r.w->objectName().toStdString();
  }
  // The audit switches one below the other.
  const QCheckBox* audit[] = {f.AuditSQLExec, f.AuditSPExec, f.AuditThreadOBS, f.AuditERPUser, f.AuditSingleThread};
  // Each switch is compared with the one before it, so four comparisons settle the order of all
  // five.
  for (int i = 1; i < 5; ++i) EXPECT_LT(audit[i - 1]->y(), audit[i]->y()) << audit[i]->objectName().toStdString();
}
