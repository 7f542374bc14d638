#include "monitor/mainform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QTabWidget>
#include <QVBoxLayout>

#include "monitor/formkit.h"
#include "monitor/graph.h"
#include "monitor/pictures.h"

using namespace monitor::form;

namespace {

QLabel* brandLogo(QWidget* parent, const char* name, const char* role) {
  auto* l = picLabel(parent, name, role, false);
  l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  l->setMaximumSize(110, 45);
  return l;
}

QLCDNumber* lcd(QWidget* parent, const char* name) {
  auto* d = make<QLCDNumber>(parent, name);
  d->setDigitCount(7);
  d->setSegmentStyle(QLCDNumber::Flat);
  d->setFrameShape(QFrame::Panel);
  d->setAutoFillBackground(true);
  QPalette p = d->palette();
  p.setColor(QPalette::WindowText, QColor(0, 170, 0));
  p.setColor(QPalette::Window, Qt::black);
  d->setPalette(p);
  return d;
}

QPushButton* pageButton(QWidget* parent, const char* name) {
  auto* b = make<QPushButton>(parent, name);
  b->setMinimumSize(85, 30);
  b->setEnabled(false);
  return b;
}

QFrame* legendLine(QWidget* parent, const char* name, const QColor& c) {
  auto* l = make<QFrame>(parent, name);
  l->setFrameShape(QFrame::HLine);
  l->setMinimumWidth(20);
  l->setLineWidth(2);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, c);
  l->setPalette(p);
  return l;
}

}  // namespace

monitorDialogBase::monitorDialogBase(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl)
    : QDialog(parent, fl) {
  setObjectName(QString::fromLatin1(name ? name : "monitorDialogBase"));
  QSizePolicy sp(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
  sp.setHorizontalStretch(1);
  sp.setVerticalStretch(1);
  setSizePolicy(sp);
  setMaximumSize(32767, 32767);
  QFont f = font();
  f.setPointSize(10);
  setFont(f);
  setCursor(Qt::ArrowCursor);
  setWindowIcon(QIcon(monitor::picture("icon")));
  setSizeGripEnabled(true);
  setModal(modal);

  monitorDialogBaseLayout = new QGridLayout(this);
  monitorDialogBaseLayout->setObjectName(QStringLiteral("monitorDialogBaseLayout"));
  monitorDialogBaseLayout->setContentsMargins(11, 11, 11, 11);
  monitorDialogBaseLayout->setSpacing(6);
  frame9 = make<QFrame>(this, "frame9");
  frame9->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  frame9->setMinimumHeight(10);
  frame9->setMaximumHeight(20);
  frame9->setFrameShape(QFrame::NoFrame);
  frame9->setFrameShadow(QFrame::Plain);
  frame9->setLineWidth(2);
  monitorDialogBaseLayout->addWidget(frame9, 0, 0);
  MainTabs = make<QTabWidget>(this, "MainTabs");
  QSizePolicy tp(QSizePolicy::Expanding, QSizePolicy::Expanding);
  tp.setVerticalStretch(10);
  MainTabs->setSizePolicy(tp);
  MainTabs->setMinimumSize(700, 400);
  monitorDialogBaseLayout->addWidget(MainTabs, 1, 0);

  buildInfoPage();
  buildUserPage();
  buildErrorsPage();
  buildConfigPage();
  buildAssistantsPage();
  languageChange();
  resize(QSize(741, 471).expandedTo(minimumSizeHint()));

  // Qt 3's selected(const QString&) of the page set: the label of the page shown.
  connect(MainTabs, &QTabWidget::currentChanged, this,
          [this](int i) { MainTabs_selected(MainTabs->tabText(i)); });
  connect(btnConnection, &QPushButton::clicked, this, [this] { btnConnect_clicked(); });
  connect(btnMonitorAll, &QPushButton::clicked, this, [this] { MonitorAllBtn_clicked(); });
  connect(btnSnapShot, &QPushButton::clicked, this, [this] { btnSnapShot_clicked(); });
  connect(LocksBtn, &QPushButton::clicked, this, [this] { LocksBtn_clicked(); });
  connect(TraceBtn, &QPushButton::clicked, this, [this] { TraceBtn_clicked(); });
  connect(KillUsrBtn, &QPushButton::clicked, this, [this] { KillBtn_clicked(); });
  connect(UserList, qOverload<q3::ListViewItem*>(&q3::ListView::selectionChanged), this,
          [this](q3::ListViewItem* i) { UserList_selectionChanged(i); });
  connect(RefreshMsgBtn, &QPushButton::clicked, this, [this] { RefreshLog_clicked(); });
  connect(ClearMsgBtn, &QPushButton::clicked, this, [this] { ClearLog_clicked(); });
  connect(SaveMsgBtn, &QPushButton::clicked, this, [this] { SaveLog_clicked(); });
  connect(SaveCfgBtn, &QPushButton::clicked, this, [this] { SaveCfg_clicked(); });
  connect(DelCfgBtn, &QPushButton::clicked, this, [this] { DelCfgBtn_clicked(); });
  connect(chkCanKillUser, &QCheckBox::clicked, this, [this] { Check_GuestCanKill_changed(); });
  for (QLineEdit* e : {UserName, Password, RetypePsw, UserName_2, Password_2, RetypePsw_2})
    connect(e, &QLineEdit::textChanged, this, [this] { UserPsw_changed(); });
  for (QLineEdit* e : {m_ThreadMin, m_ThreadMax, m_ThreadInc})
    connect(e, &QLineEdit::textChanged, this, [this] { Advanced_changed(); });
  for (QCheckBox* c : {m_GlbProfiler, m_ThreadInfo, m_LogFull})
    connect(c, &QCheckBox::clicked, this, [this] { Advanced_changed(); });
  connect(m_Disable, &QCheckBox::clicked, this, [this] { Disable_clicked(); });
  connect(MSSQLEnv, qOverload<int>(&QComboBox::activated), this, [this] { MSSQLEnv_changed(); });
  connect(MSSQLNew, &QPushButton::clicked, this, [this] { MSSQLNew_clicked(); });
  for (QLineEdit* e : {MSSQLUser, MSSQLPsw, MSSQLData, MSSQLIndex})
    connect(e, &QLineEdit::textChanged, this, [this] { MSSQL_changed(); });
  connect(MSSQLDisable, &QCheckBox::clicked, this, [this] { MSSQL_disable(); });
  connect(PostgresEnv, qOverload<int>(&QComboBox::activated), this, [this] { PostgresEnv_changed(); });
  connect(PostgresNew, &QPushButton::clicked, this, [this] { PostgresNew_clicked(); });
  for (QLineEdit* e : {PostgresUser, PostgresPsw, PostgresData, PostgresIndex})
    connect(e, &QLineEdit::textChanged, this, [this] { Postgres_changed(); });
  connect(PostgresDisable, &QCheckBox::clicked, this, [this] { Postgres_disable(); });
  connect(MySQLEnv, qOverload<int>(&QComboBox::activated), this, [this] { MySQLEnv_changed(); });
  connect(MySQLNew, &QPushButton::clicked, this, [this] { MySQLNew_clicked(); });
  for (QLineEdit* e : {MySQLUser, MySQLPsw}) connect(e, &QLineEdit::textChanged, this, [this] { MySQL_changed(); });
  connect(MySQLDisable, &QCheckBox::clicked, this, [this] { MySQL_disable(); });
  connect(ConfigTab, &QTabWidget::currentChanged, this, [this](int i) { Config_selected(ConfigTab->tabText(i)); });
  connect(TstConnectBtn, &QPushButton::clicked, this, [this] { TstConnectBtn_clicked(); });
  connect(MonitorIndexBtn, &QPushButton::clicked, this, [this] { MonitorIndexBtn_clicked(); });
  connect(VirtualIndexBtn, &QPushButton::clicked, this, [this] { VirtualIndexBtn_clicked(); });
  connect(VirtualIndexBtn_2, &QPushButton::clicked, this, [this] { SaveDiag_clicked(); });
  connectOtherPages();
}

monitorDialogBase::~monitorDialogBase() = default;

void monitorDialogBase::buildInfoPage() {
  InfoPage = make<QWidget>(MainTabs, "InfoPage");
  auto* grid = new QGridLayout(InfoPage);
  grid->setObjectName(QStringLiteral("InfoPageLayout"));
  grid->setContentsMargins(11, 11, 11, 11);
  grid->setSpacing(6);
  Frame3 = make<QFrame>(InfoPage, "Frame3");
  Frame3->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  Frame3->setFixedHeight(110);
  Frame3->setFrameShape(QFrame::StyledPanel);
  Frame3->setFrameShadow(QFrame::Raised);
  grid->addWidget(Frame3, 0, 0, 1, 2);
  ProductLabel = make<QLabel>(Frame3, "ProductLabel");
  ProductLabel->setGeometry(20, 15, 360, 30);
  QFont pf(QStringLiteral("Lucida Console"), 15);
  ProductLabel->setFont(pf);
  BuildLbl = make<QLabel>(Frame3, "BuildLbl");
  BuildLbl->setGeometry(20, 55, 420, 20);
  TextLabel1 = make<QLabel>(Frame3, "TextLabel1");
  TextLabel1->setGeometry(470, 8, 180, 16);
  TextLabel1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QLabel** imgs[] = {&ImgSUN, &ImgHP, &ImgItanium, &ImgIBM, &ImgAS400, &ImgLINUX, &ImgWIN};
  const char* names[] = {"ImgSUN", "ImgHP", "ImgItanium", "ImgIBM", "ImgAS400", "ImgLINUX", "ImgWIN"};
  const char* roles[] = {"sun", "hp", "itanium", "ibm", "as400", "linux", "win"};
  for (int i = 0; i < 7; ++i) {
    *imgs[i] = picLabel(Frame3, names[i], roles[i], true);
    (*imgs[i])->setGeometry(580, 28, 70, 70);
  }
  pixmapOrlitIcon = picLabel(Frame3, "pixmapOrlitIcon", "quvarSmall", true);
  pixmapOrlitIcon->setGeometry(400, 20, 24, 24);
  pixmapOrlit = picLabel(Frame3, "pixmapOrlit", "quvar", true);
  pixmapOrlit->setGeometry(430, 20, 110, 45);
  quvarIcon = picLabel(Frame3, "quvarIcon", "quvarSmall", false);
  quvarIcon->setGeometry(8, 80, 24, 24);
  trelmIcon = picLabel(Frame3, "trelmIcon", "trelmSmall", false);
  trelmIcon->setGeometry(36, 80, 24, 24);

  frame18 = make<QFrame>(InfoPage, "frame18");
  frame18->setFrameShape(QFrame::StyledPanel);
  frame18->setFrameShadow(QFrame::Plain);
  frame18->setLineWidth(0);
  frame18->setFixedWidth(170);
  auto* col = new QVBoxLayout(frame18);
  col->setContentsMargins(2, 2, 2, 2);
  frame8_4 = make<QFrame>(frame18, "frame8_4");
  frame8_4->setFrameShape(QFrame::StyledPanel);
  frame8_4->setFrameShadow(QFrame::Plain);
  frame8_4->setLineWidth(0);
  auto* counters = new QGridLayout(frame8_4);
  counters->setContentsMargins(3, 3, 3, 3);
  counters->setHorizontalSpacing(3);
  QLabel** lbls[] = {&UsersLbl_4, &TablesLbl_4, &IOLbl_4, &MaxIOLbl_4, &MaxIOLbl_4_2, &MaxIOLbl_4_2_2};
  const char* lnames[] = {"UsersLbl_4", "TablesLbl_4", "IOLbl_4", "MaxIOLbl_4", "MaxIOLbl_4_2", "MaxIOLbl_4_2_2"};
  QLCDNumber** lcds[] = {&UsersLCD, &TablesLCD, &IOLCD, &MaxIOLCD, &AppMEMLCD, &AppCPU};
  const char* dnames[] = {"UsersLCD", "TablesLCD", "IOLCD", "MaxIOLCD", "AppMEMLCD", "AppCPU"};
  for (int i = 0; i < 6; ++i) {
    *lbls[i] = make<QLabel>(frame8_4, lnames[i]);
    *lcds[i] = lcd(frame8_4, dnames[i]);
    (*lcds[i])->setMinimumHeight(24);
    (*lcds[i])->setFixedWidth(62);
    counters->addWidget(*lbls[i], i, 0);
    counters->addWidget(*lcds[i], i, 1);
  }
  AppMEMLCD->setSmallDecimalPoint(false);
  col->addWidget(frame8_4);
  col->addStretch(1);
  pixmapTrelm1 = brandLogo(frame18, "pixmapTrelm1", "trelm");
  pixmapQuvar1 = brandLogo(frame18, "pixmapQuvar1", "quvar");
  auto* logos = new QHBoxLayout;
  logos->addWidget(pixmapTrelm1);
  logos->addWidget(pixmapQuvar1);
  col->addLayout(logos);
  grid->addWidget(frame18, 1, 0);

  frame10 = make<QFrame>(InfoPage, "frame10");
  frame10->setFrameShape(QFrame::StyledPanel);
  frame10->setFrameShadow(QFrame::Plain);
  frame10->setLineWidth(0);
  auto* g10 = new QGridLayout(frame10);
  g10->setObjectName(QStringLiteral("frame10Layout"));
  Graph = new GraphicDisplay(frame10, "Graph");
  Graph->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  g10->addWidget(Graph, 0, 0);
  auto* row = new QHBoxLayout;
  row->setObjectName(QStringLiteral("layout17"));
  line3 = legendLine(frame10, "line3", Qt::red);
  textLabel1_5 = make<QLabel>(frame10, "textLabel1_5");
  line5 = legendLine(frame10, "line5", Qt::yellow);
  textLabel2_5 = make<QLabel>(frame10, "textLabel2_5");
  btnConnection = make<QPushButton>(frame10, "btnConnection");
  btnConnection->setMinimumWidth(120);
  row->addWidget(line3);
  row->addWidget(textLabel1_5);
  row->addWidget(line5);
  row->addWidget(textLabel2_5);
  row->addStretch(1);
  row->addWidget(btnConnection);
  g10->addLayout(row, 1, 0);
  grid->addWidget(frame10, 1, 1);
  MainTabs->addTab(InfoPage, QString());
}

void monitorDialogBase::buildUserPage() {
  UserPage = make<QWidget>(MainTabs, "UserPage");
  auto* v = new QVBoxLayout(UserPage);
  v->setObjectName(QStringLiteral("UserPageLayout"));
  v->setContentsMargins(11, 11, 11, 11);
  v->setSpacing(6);
  UserList = new q3::ListView(UserPage, "UserList");
  UserList->setAllColumnsShowFocus(true);
  UserList->addColumn(tr("Column 1"));
  v->addWidget(UserList);
  auto* row = new QHBoxLayout;
  row->setObjectName(QStringLiteral("layout9"));
  row->setSpacing(6);
  pixmapQuvar2 = brandLogo(UserPage, "pixmapQuvar2", "quvar");
  row->addWidget(pixmapQuvar2);
  row->addStretch(1);
  btnMonitorAll = pageButton(UserPage, "btnMonitorAll");
  btnSnapShot = pageButton(UserPage, "btnSnapShot");
  LocksBtn = pageButton(UserPage, "LocksBtn");
  TraceBtn = pageButton(UserPage, "TraceBtn");
  KillUsrBtn = pageButton(UserPage, "KillUsrBtn");
  for (QPushButton* b : {btnMonitorAll, btnSnapShot, LocksBtn, TraceBtn, KillUsrBtn}) row->addWidget(b);
  v->addLayout(row);
  MainTabs->addTab(UserPage, QString());
}

void monitorDialogBase::buildErrorsPage() {
  ErrorsPage = make<QWidget>(MainTabs, "ErrorsPage");
  auto* v = new QVBoxLayout(ErrorsPage);
  v->setObjectName(QStringLiteral("ErrorsPageLayout"));
  v->setContentsMargins(11, 11, 11, 11);
  v->setSpacing(6);
  ErrorLog = new q3::ListView(ErrorsPage, "ErrorLog");
  ErrorLog->setAllColumnsShowFocus(true);
  ErrorLog->addColumn(tr("Column 1"));
  v->addWidget(ErrorLog);
  auto* row = new QHBoxLayout;
  row->setObjectName(QStringLiteral("layout56"));
  row->setSpacing(6);
  pixmapQuvar3 = brandLogo(ErrorsPage, "pixmapQuvar3", "quvar");
  row->addWidget(pixmapQuvar3);
  row->addStretch(1);
  RefreshMsgBtn = make<QPushButton>(ErrorsPage, "RefreshMsgBtn");
  ClearMsgBtn = make<QPushButton>(ErrorsPage, "ClearMsgBtn");
  SaveMsgBtn = make<QPushButton>(ErrorsPage, "SaveMsgBtn");
  for (QPushButton* b : {RefreshMsgBtn, ClearMsgBtn, SaveMsgBtn}) {
    b->setFixedSize(100, 30);
    row->addWidget(b);
  }
  v->addLayout(row);
  MainTabs->addTab(ErrorsPage, QString());
}

void monitorDialogBase::buildConfigPage() {
  ConfigPage = make<QWidget>(MainTabs, "ConfigPage");
  auto* v = new QVBoxLayout(ConfigPage);
  v->setContentsMargins(11, 11, 11, 11);
  ConfigTab = make<QTabWidget>(ConfigPage, "ConfigTab");
  QWidget** pages[] = {&GeneralPage, &TabPage,   &TabPage_2, &tab,       &tab_2,     &tab_3,    &tab_4,
                       &tab_5,       &tab_6,     &TabPage_3, &TabPage_4, &TabPage_5, &TabPage_6};
  const char* names[] = {"GeneralPage", "TabPage",   "TabPage_2", "tab",       "tab_2",     "tab_3",    "tab_4",
                         "tab_5",       "tab_6",     "TabPage_3", "TabPage_4", "TabPage_5", "TabPage_6"};
  for (int i = 0; i < 13; ++i) {
    *pages[i] = make<QWidget>(ConfigTab, names[i]);
    ConfigTab->addTab(*pages[i], QString());
  }
  buildGeneralPage();
  buildAdvancedPage();
  buildMSSQLPage();
  buildPostgresPage();
  buildMySQLPage();
  buildOtherPages();
  v->addWidget(ConfigTab);
  auto* row = new QHBoxLayout;
  pixmapQuvar4 = brandLogo(ConfigPage, "pixmapQuvar4", "quvar");
  row->addWidget(pixmapQuvar4);
  row->addStretch(1);
  DelCfgBtn = make<QPushButton>(ConfigPage, "DelCfgBtn");
  SaveCfgBtn = make<QPushButton>(ConfigPage, "SaveCfgBtn");
  for (QPushButton* b : {SaveCfgBtn, DelCfgBtn}) {
    b->setFixedSize(100, 30);
    row->addWidget(b);
  }
  DelCfgBtn->setEnabled(false);
  v->addLayout(row);
  MainTabs->addTab(ConfigPage, QString());
}

void monitorDialogBase::buildGeneralPage() {
  UserGroup = make<QGroupBox>(GeneralPage, "UserGroup");
  UserGroup->setGeometry(10, 10, 320, 120);
  PassLbl = label(UserGroup, "PassLbl", 10, 55);
  ConfLbl = label(UserGroup, "ConfLbl", 10, 85);
  NameLbl = label(UserGroup, "NameLbl", 10, 25);
  RetypePsw = edit(UserGroup, "RetypePsw", 135, 85, true);
  Password = edit(UserGroup, "Password", 135, 55, true);
  UserName = edit(UserGroup, "UserName", 135, 25, false);
  buttonGroup1 = make<QGroupBox>(GeneralPage, "buttonGroup1");
  buttonGroup1->setGeometry(345, 10, 320, 150);
  NameLbl_2 = label(buttonGroup1, "NameLbl_2", 10, 25);
  PassLbl_2 = label(buttonGroup1, "PassLbl_2", 10, 55);
  UserName_2 = edit(buttonGroup1, "UserName_2", 135, 25, false);
  Password_2 = edit(buttonGroup1, "Password_2", 135, 55, true);
  RetypePsw_2 = edit(buttonGroup1, "RetypePsw_2", 135, 85, true);
  ConfLbl_2 = label(buttonGroup1, "ConfLbl_2", 10, 85);
  chkCanKillUser = make<QCheckBox>(buttonGroup1, "chkCanKillUser");
  chkCanKillUser->setGeometry(10, 118, 300, 22);
}

// The environment row and the user group every database page opens with.
void monitorDialogBase::buildEnvTop(QWidget* page, const tEnvNames& n, tEnvWidgets& w) {
  *w.newBtn = make<QPushButton>(page, n.newBtn);
  (*w.newBtn)->setGeometry(290, 10, 80, 26);
  *w.env = make<QComboBox>(page, n.env);
  (*w.env)->setGeometry(85, 12, 195, 22);
  *w.envLbl = label(page, n.envLbl, 10, 12);
  *w.userGrp = group(page, n.userGrp, 10, 45, 420, 90);
  *w.img = picLabel(*w.userGrp, n.img, n.picture, true);
  (*w.img)->setGeometry(340, 20, 64, 64);
  *w.user = edit(*w.userGrp, n.user, 135, 25, false);
  *w.psw = edit(*w.userGrp, n.psw, 135, 55, true);
  *w.userLbl = label(*w.userGrp, n.userLbl, 10, 25);
  *w.pswLbl = label(*w.userGrp, n.pswLbl, 10, 55);
}

void monitorDialogBase::buildMSSQLPage() {
  tEnvWidgets w{&MSSQLNew, &MSSQLEnv, &MSSQLEnvLbl, &groupBox4, &MSSQLImg,
                &MSSQLUser, &MSSQLPsw, &MSSQLUsrLbl, &MSSQLPswLbl};
  buildEnvTop(tab,
              {"MSSQLNew", "MSSQLEnv", "MSSQLEnvLbl", "groupBox4", "MSSQLImg", "mssql", "MSSQLUser", "MSSQLPsw",
               "MSSQLUsrLbl", "MSSQLPswLbl"},
              w);
  MSSQLTsGrp = group(tab, "MSSQLTsGrp", 10, 140, 320, 90);
  MSSQLDataLbl = label(MSSQLTsGrp, "MSSQLDataLbl", 10, 25);
  MSSQLIndexLbl = label(MSSQLTsGrp, "MSSQLIndexLbl", 10, 55);
  MSSQLIndex = edit(MSSQLTsGrp, "MSSQLIndex", 135, 55, false);
  MSSQLData = edit(MSSQLTsGrp, "MSSQLData", 135, 25, false);
  groupBox35 = group(tab, "groupBox35", 340, 140, 300, 60);
  MSSQLDisable = make<QCheckBox>(groupBox35, "MSSQLDisable");
  MSSQLDisable->setGeometry(10, 25, 280, 22);
}

void monitorDialogBase::buildPostgresPage() {
  tEnvWidgets w{&PostgresNew, &PostgresEnv, &PostgresEnvLbl, &PostgresUserGrp, &PostgresImg,
                &PostgresUser, &PostgresPsw, &PostgresUserLbl, &PostgresPswLbl};
  buildEnvTop(tab_6,
              {"PostgresNew", "PostgresEnv", "PostgresEnvLbl", "PostgresUserGrp", "PostgresImg", "postgres",
               "PostgresUser", "PostgresPsw", "PostgresUserLbl", "PostgresPswLbl"},
              w);
  groupBox5_2_2 = group(tab_6, "groupBox5_2_2", 10, 140, 320, 90);
  OracleDataLbl_2 = label(groupBox5_2_2, "OracleDataLbl_2", 10, 25);
  OracleIndexLbl_2 = label(groupBox5_2_2, "OracleIndexLbl_2", 10, 55);
  PostgresIndex = edit(groupBox5_2_2, "PostgresIndex", 135, 55, false);
  PostgresData = edit(groupBox5_2_2, "PostgresData", 135, 25, false);
  groupBox39 = group(tab_6, "groupBox39", 340, 140, 300, 60);
  PostgresDisable = make<QCheckBox>(groupBox39, "PostgresDisable");
  PostgresDisable->setGeometry(10, 25, 280, 22);
}

void monitorDialogBase::buildMySQLPage() {
  tEnvWidgets w{&MySQLNew, &MySQLEnv, &PostgresEnvLbl_2, &PostgresUserGrp_2, &MySQLImg,
                &MySQLUser, &MySQLPsw, &PostgresUserLbl_2, &PostgresPswLbl_2};
  buildEnvTop(TabPage_3,
              {"MySQLNew", "MySQLEnv", "PostgresEnvLbl_2", "PostgresUserGrp_2", "MySQLImg", "mysql", "MySQLUser",
               "MySQLPsw", "PostgresUserLbl_2", "PostgresPswLbl_2"},
              w);
  groupBox40 = group(TabPage_3, "groupBox40", 10, 140, 300, 60);
  MySQLDisable = make<QCheckBox>(groupBox40, "MySQLDisable");
  MySQLDisable->setGeometry(10, 25, 280, 22);
}

void monitorDialogBase::buildAdvancedPage() {
  groupBox19 = make<QGroupBox>(TabPage, "groupBox19");
  groupBox19->setGeometry(10, 10, 250, 120);
  textLabel1_3 = label(groupBox19, "textLabel1_3", 10, 25);
  textLabel2_3 = label(groupBox19, "textLabel2_3", 10, 55);
  m_ThreadInc = edit(groupBox19, "m_ThreadInc", 130, 85, false);
  m_ThreadMax = edit(groupBox19, "m_ThreadMax", 130, 55, false);
  m_ThreadMin = edit(groupBox19, "m_ThreadMin", 130, 25, false);
  for (QLineEdit* e : {m_ThreadInc, m_ThreadMax, m_ThreadMin}) e->setFixedWidth(100);
  textLabel2_3_2 = label(groupBox19, "textLabel2_3_2", 10, 85);
  groupBox19_2 = make<QGroupBox>(TabPage, "groupBox19_2");
  groupBox19_2->setGeometry(275, 10, 390, 150);
  m_GlbProfiler = make<QCheckBox>(groupBox19_2, "m_GlbProfiler");
  m_ThreadInfo = make<QCheckBox>(groupBox19_2, "m_ThreadInfo");
  m_LogFull = make<QCheckBox>(groupBox19_2, "m_LogFull");
  m_Disable = make<QCheckBox>(groupBox19_2, "m_Disable");
  int y = 25;
  for (QCheckBox* c : {m_ThreadInfo, m_GlbProfiler, m_LogFull, m_Disable}) {
    c->setGeometry(10, y, 370, 22);
    y += 30;
  }
}

void monitorDialogBase::buildAssistantsPage() {
  TabPage_7 = make<QWidget>(MainTabs, "TabPage_7");
  auto* v = new QVBoxLayout(TabPage_7);
  v->setContentsMargins(11, 11, 11, 11);
  frame44 = make<QFrame>(TabPage_7, "frame44");
  frame44->setFrameShape(QFrame::StyledPanel);
  frame44->setFrameShadow(QFrame::Plain);
  frame44->setLineWidth(0);
  auto* fv = new QVBoxLayout(frame44);
  struct tTool {
    QGroupBox** group;
    const char* gname;
    QPushButton** btn;
    const char* bname;
    QLabel** title;
    const char* tname;
    QLabel** text;
    const char* xname;
  } tools[] = {
      {&buttonGroup2, "buttonGroup2", &TstConnectBtn, "TstConnectBtn", &textLabel1_2, "textLabel1_2", &textLabel2_2,
       "textLabel2_2"},
      {&IndexMonitorGroup, "IndexMonitorGroup", &MonitorIndexBtn, "MonitorIndexBtn", &textLabel1_2_2,
       "textLabel1_2_2", &textLabel2_2_2, "textLabel2_2_2"},
      {&VirtualIndexGroup, "VirtualIndexGroup", &VirtualIndexBtn, "VirtualIndexBtn", &textLabel1_2_2_2,
       "textLabel1_2_2_2", &textLabel2_2_2_2, "textLabel2_2_2_2"},
      {&VirtualIndexGroup_2, "VirtualIndexGroup_2", &VirtualIndexBtn_2, "VirtualIndexBtn_2", &textLabel1_2_2_2_2,
       "textLabel1_2_2_2_2", &textLabel2_2_2_2_2, "textLabel2_2_2_2_2"},
  };
  for (tTool& t : tools) {
    *t.group = make<QGroupBox>(frame44, t.gname);
    auto* h = new QHBoxLayout(*t.group);
    *t.btn = make<QPushButton>(*t.group, t.bname);
    (*t.btn)->setFixedSize(51, 51);
    (*t.btn)->setIconSize(QSize(44, 44));
    auto* texts = new QVBoxLayout;
    *t.title = make<QLabel>(*t.group, t.tname);
    QFont bf = (*t.title)->font();
    bf.setBold(true);
    (*t.title)->setFont(bf);
    *t.text = make<QLabel>(*t.group, t.xname);
    (*t.text)->setWordWrap(true);
    (*t.text)->setTextFormat(Qt::AutoText);
    texts->addWidget(*t.title);
    texts->addWidget(*t.text);
    h->addWidget(*t.btn);
    h->addLayout(texts, 1);
    fv->addWidget(*t.group);
  }
  VirtualIndexBtn_2->setIcon(QIcon(monitor::picture("diag")));
  v->addWidget(frame44);
  pixmapQuvar5 = brandLogo(TabPage_7, "pixmapQuvar5", "quvar");
  v->addWidget(pixmapQuvar5);
  MainTabs->addTab(TabPage_7, QString());
}

void monitorDialogBase::languageChange() {
  setWindowTitle(tr("Tarnwicke"));
  BuildLbl->setText(tr("Build 1.01"));
  ProductLabel->setText(tr("Velmorix 4.1"));
  TextLabel1->setText(tr("Rodando em servidor:"));
  quvarIcon->setText(QString());
  trelmIcon->setText(QString());
  pixmapTrelm1->setText(QString());
  MainTabs->setTabText(0, tr("&Informações"));
  MainTabs->setTabText(1, tr("&Usuários"));
  MainTabs->setTabText(2, tr("&Mensagens"));
  MainTabs->setTabText(3, tr("&Configurações"));
  MainTabs->setTabText(4, tr("&Assistentes"));
  const char* config[] = {"Gerais",  "Avançado", "Audit Trail", "Microsoft SQL", "Oracle",         "IBM DB2", "Informix",
                          "Sybase",  "Postgres", "MySQL",       "c-treeSQL",     "ODBC (Generic)", "OpenEdge"};
  for (int i = 0; i < 13; ++i) ConfigTab->setTabText(i, tr(config[i]));
  UsersLbl_4->setText(tr("Conexões:"));
  TablesLbl_4->setText(tr("Tabelas:"));
  IOLbl_4->setText(tr("IOs/s:"));
  MaxIOLbl_4->setText(tr("Max IOs/Seg:"));
  MaxIOLbl_4_2->setText(tr("Memory (MB)"));
  MaxIOLbl_4_2_2->setText(tr("Cpu (%)"));
  textLabel1_5->setText(tr("CPU"));
  textLabel2_5->setText(tr("IO/s"));
  btnConnection->setText(tr("Desabilitar conexões"));
  btnMonitorAll->setText(tr("Slave(s)"));
  btnSnapShot->setText(tr("Atividades"));
  LocksBtn->setText(tr("&Locks"));
  LocksBtn->setShortcut(QKeySequence(tr("Alt+L")));
  LocksBtn->setToolTip(tr("Conecte-se ao Velmorix Master para visualizar os Locks"));
  TraceBtn->setText(tr("&Rastrear"));
  TraceBtn->setShortcut(QKeySequence(tr("Alt+R")));
  KillUsrBtn->setText(tr("&Encerrar"));
  KillUsrBtn->setShortcut(QKeySequence(tr("Alt+E")));
  RefreshMsgBtn->setText(tr("&Atualizar"));
  RefreshMsgBtn->setShortcut(QKeySequence(tr("Alt+A")));
  ClearMsgBtn->setText(tr("&Limpar"));
  ClearMsgBtn->setShortcut(QKeySequence(tr("Alt+L")));
  SaveMsgBtn->setText(tr("&Salvar"));
  SaveMsgBtn->setShortcut(QKeySequence(tr("Alt+S")));
  UserGroup->setTitle(tr("Usuário Administrador"));
  PassLbl->setText(tr("Senha:"));
  ConfLbl->setText(tr("Confirmar Senha:"));
  NameLbl->setText(tr("Nome:"));
  buttonGroup1->setTitle(tr("Usuário para Monitoramento"));
  NameLbl_2->setText(tr("Nome:"));
  PassLbl_2->setText(tr("Senha:"));
  ConfLbl_2->setText(tr("Confirmar Senha:"));
  chkCanKillUser->setText(tr("Permite finalizar conexão"));
  groupBox19->setTitle(tr("Processos de Conexão"));
  textLabel1_3->setText(tr("Inicial:"));
  textLabel2_3->setText(tr("Máximo:"));
  textLabel2_3_2->setText(tr("Em espera:"));
  groupBox19_2->setTitle(tr("Parâmetros de Diagnóstico"));
  m_ThreadInfo->setText(tr("Detalhamento de processos internos e operações"));
  m_LogFull->setText(tr("Detalhamento de mensagens / ocorrências"));
  m_GlbProfiler->setText(tr("Profiler de operações por conexão"));
  m_Disable->setText(tr("Desativar novas conexões"));
  for (QPushButton* b : {MSSQLNew, PostgresNew, MySQLNew}) {
    b->setText(tr("&Novo"));
    b->setShortcut(QKeySequence(tr("Alt+N")));
  }
  for (QLabel* l : {MSSQLEnvLbl, PostgresEnvLbl, PostgresEnvLbl_2}) l->setText(tr("Ambiente:"));
  for (QGroupBox* g : {MSSQLTsGrp, groupBox5_2_2}) g->setTitle(tr("Table Spaces"));
  for (QLabel* l : {MSSQLDataLbl, OracleDataLbl_2}) l->setText(tr("Dados:"));
  for (QLabel* l : {MSSQLIndexLbl, OracleIndexLbl_2}) l->setText(tr("Índices:"));
  for (QGroupBox* g : {groupBox4, PostgresUserGrp, PostgresUserGrp_2}) g->setTitle(tr("Usuário"));
  for (QLabel* l : {MSSQLUsrLbl, PostgresUserLbl, PostgresUserLbl_2}) l->setText(tr("Nome:"));
  for (QLabel* l : {MSSQLPswLbl, PostgresPswLbl, PostgresPswLbl_2}) l->setText(tr("Senha:"));
  for (QGroupBox* g : {groupBox35, groupBox39, groupBox40}) g->setTitle(tr("Configuração Complementar"));
  for (QCheckBox* c : {MSSQLDisable, PostgresDisable, MySQLDisable}) c->setText(tr("Desativar novas conexões"));
  languageChangeOtherPages();
  SaveCfgBtn->setText(tr("&Salvar"));
  SaveCfgBtn->setShortcut(QKeySequence(tr("Alt+S")));
  DelCfgBtn->setText(tr("&Excluir"));
  DelCfgBtn->setShortcut(QKeySequence(tr("Alt+E")));
  textLabel1_2->setText(tr("Validação de Conexão"));
  textLabel2_2->setText(tr("Através deste assistente são testados os parâmetros de conexão com o banco de dados."));
  textLabel1_2_2->setText(tr("Monitor de Índices"));
  textLabel2_2_2->setText(
      tr("Este assistente aciona a monitoração da utilização dos índices, permitindo a virtualização dos<br> índices "
         "com baixa utilização, melhorando a performance de inserção de dados no sistema."));
  textLabel1_2_2_2->setText(tr("Índices Virtuais"));
  textLabel2_2_2_2->setText(
      tr("Este assistente permite que índices com baixa utilização sejam virtualizados, tomando como base <br>os "
         "resultados obtidos pelo monitoramento de índices."));
  textLabel1_2_2_2_2->setText(tr("Diagnóstico de Ambiente"));
  textLabel2_2_2_2_2->setText(
      tr("Este assistente permite a obtenção de Informações sobre o ambiente, configurações e logs da aplicação no "
         "Servidor, para diagnóstico de não-conformidades."));
  for (QGroupBox* g : {buttonGroup2, IndexMonitorGroup, VirtualIndexGroup, VirtualIndexGroup_2}) g->setTitle(QString());
  for (QPushButton* b : {TstConnectBtn, MonitorIndexBtn, VirtualIndexBtn, VirtualIndexBtn_2}) b->setText(QString());
}

void monitorDialogBase::KillBtn_clicked() { MONITOR_STUB("monitorDialogBase", "KillBtn_clicked()"); }
void monitorDialogBase::MonitorAllBtn_clicked() { MONITOR_STUB("monitorDialogBase", "MonitorAllBtn_clicked()"); }
void monitorDialogBase::RefreshGraph_clicked() { MONITOR_STUB("monitorDialogBase", "RefreshGraph_clicked()"); }
void monitorDialogBase::ResetGraph_clicked() { MONITOR_STUB("monitorDialogBase", "ResetGraph_clicked()"); }
void monitorDialogBase::MainTabs_selected(const QString&) { MONITOR_STUB("monitorDialogBase", "MainTabs_selected(const QString&)"); }
void monitorDialogBase::UserList_selectionChanged() { MONITOR_STUB("monitorDialogBase", "UserList_selectionChanged()"); }
void monitorDialogBase::UserList_selectionChanged(q3::ListViewItem*) { MONITOR_STUB("monitorDialogBase", "UserList_selectionChanged(QListViewItem*)"); }
void monitorDialogBase::TraceBtn_clicked() { MONITOR_STUB("monitorDialogBase", "TraceBtn_clicked()"); }
void monitorDialogBase::ClearLog_clicked() { MONITOR_STUB("monitorDialogBase", "ClearLog_clicked()"); }
void monitorDialogBase::RefreshLog_clicked() { MONITOR_STUB("monitorDialogBase", "RefreshLog_clicked()"); }
void monitorDialogBase::SaveLog_clicked() { MONITOR_STUB("monitorDialogBase", "SaveLog_clicked()"); }
void monitorDialogBase::UserPsw_changed() { MONITOR_STUB("monitorDialogBase", "UserPsw_changed()"); }
void monitorDialogBase::Key_changed() { MONITOR_STUB("monitorDialogBase", "Key_changed()"); }
void monitorDialogBase::Config_selected(const QString&) { MONITOR_STUB("monitorDialogBase", "Config_selected(const QString&)"); }
void monitorDialogBase::SaveCfg_clicked() { MONITOR_STUB("monitorDialogBase", "SaveCfg_clicked()"); }
void monitorDialogBase::MSSQL_changed() { MONITOR_STUB("monitorDialogBase", "MSSQL_changed()"); }
void monitorDialogBase::MSSQLNew_clicked() { MONITOR_STUB("monitorDialogBase", "MSSQLNew_clicked()"); }
void monitorDialogBase::MSSQLEnv_changed() { MONITOR_STUB("monitorDialogBase", "MSSQLEnv_changed()"); }
void monitorDialogBase::DelCfgBtn_clicked() { MONITOR_STUB("monitorDialogBase", "DelCfgBtn_clicked()"); }
void monitorDialogBase::OracleEnv_changed() { MONITOR_STUB("monitorDialogBase", "OracleEnv_changed()"); }
void monitorDialogBase::Oracle_changed() { MONITOR_STUB("monitorDialogBase", "Oracle_changed()"); }
void monitorDialogBase::OracleNew_clicked() { MONITOR_STUB("monitorDialogBase", "OracleNew_clicked()"); }
void monitorDialogBase::OracleTable_changed() { MONITOR_STUB("monitorDialogBase", "OracleTable_changed()"); }
void monitorDialogBase::DB2Env_changed() { MONITOR_STUB("monitorDialogBase", "DB2Env_changed()"); }
void monitorDialogBase::DB2New_clicked() { MONITOR_STUB("monitorDialogBase", "DB2New_clicked()"); }
void monitorDialogBase::DB2_changed() { MONITOR_STUB("monitorDialogBase", "DB2_changed()"); }
void monitorDialogBase::InformixEnv_changed() { MONITOR_STUB("monitorDialogBase", "InformixEnv_changed()"); }
void monitorDialogBase::InformixNew_clicked() { MONITOR_STUB("monitorDialogBase", "InformixNew_clicked()"); }
void monitorDialogBase::Informix_changed() { MONITOR_STUB("monitorDialogBase", "Informix_changed()"); }
void monitorDialogBase::InformixTable_changed() { MONITOR_STUB("monitorDialogBase", "InformixTable_changed()"); }
void monitorDialogBase::InformixAdd_clicked() { MONITOR_STUB("monitorDialogBase", "InformixAdd_clicked()"); }
void monitorDialogBase::InformixDel_clicked() { MONITOR_STUB("monitorDialogBase", "InformixDel_clicked()"); }
void monitorDialogBase::SybaseEnv_changed() { MONITOR_STUB("monitorDialogBase", "SybaseEnv_changed()"); }
void monitorDialogBase::SybaseNew_clicked() { MONITOR_STUB("monitorDialogBase", "SybaseNew_clicked()"); }
void monitorDialogBase::Sybase_changed() { MONITOR_STUB("monitorDialogBase", "Sybase_changed()"); }
void monitorDialogBase::PostgresEnv_changed() { MONITOR_STUB("monitorDialogBase", "PostgresEnv_changed()"); }
void monitorDialogBase::PostgresNew_clicked() { MONITOR_STUB("monitorDialogBase", "PostgresNew_clicked()"); }
void monitorDialogBase::Postgres_changed() { MONITOR_STUB("monitorDialogBase", "Postgres_changed()"); }
void monitorDialogBase::MySQL_changed() { MONITOR_STUB("monitorDialogBase", "MySQL_changed()"); }
void monitorDialogBase::MySQLNew_clicked() { MONITOR_STUB("monitorDialogBase", "MySQLNew_clicked()"); }
void monitorDialogBase::MySQLEnv_changed() { MONITOR_STUB("monitorDialogBase", "MySQLEnv_changed()"); }
void monitorDialogBase::AuditTrail_clicked() { MONITOR_STUB("monitorDialogBase", "AuditTrail_clicked()"); }
void monitorDialogBase::AuditTrail_changed() { MONITOR_STUB("monitorDialogBase", "AuditTrail_changed()"); }
void monitorDialogBase::AuditAll_clicked() { MONITOR_STUB("monitorDialogBase", "AuditAll_clicked()"); }
void monitorDialogBase::AuditSome_clicked() { MONITOR_STUB("monitorDialogBase", "AuditSome_clicked()"); }
void monitorDialogBase::AuditConfig_clicked() { MONITOR_STUB("monitorDialogBase", "AuditConfig_clicked()"); }
void monitorDialogBase::AuditServer_changed() { MONITOR_STUB("monitorDialogBase", "AuditServer_changed()"); }
void monitorDialogBase::TstConnectBtn_clicked() { MONITOR_STUB("monitorDialogBase", "TstConnectBtn_clicked()"); }
void monitorDialogBase::MonitorIndexBtn_clicked() { MONITOR_STUB("monitorDialogBase", "MonitorIndexBtn_clicked()"); }
void monitorDialogBase::VirtualIndexBtn_clicked() { MONITOR_STUB("monitorDialogBase", "VirtualIndexBtn_clicked()"); }
void monitorDialogBase::LogAction_clicked() { MONITOR_STUB("monitorDialogBase", "LogAction_clicked()"); }
void monitorDialogBase::CtreeSQLNew_clicked() { MONITOR_STUB("monitorDialogBase", "CtreeSQLNew_clicked()"); }
void monitorDialogBase::CtreeSQLEnv_changed() { MONITOR_STUB("monitorDialogBase", "CtreeSQLEnv_changed()"); }
void monitorDialogBase::CtreeSQL_changed() { MONITOR_STUB("monitorDialogBase", "CtreeSQL_changed()"); }
void monitorDialogBase::Cloudscape_changed() { MONITOR_STUB("monitorDialogBase", "Cloudscape_changed()"); }
void monitorDialogBase::CloudscapeEnv_changed() { MONITOR_STUB("monitorDialogBase", "CloudscapeEnv_changed()"); }
void monitorDialogBase::CloudscapeNew_clicked() { MONITOR_STUB("monitorDialogBase", "CloudscapeNew_clicked()"); }
void monitorDialogBase::LocksBtn_clicked() { MONITOR_STUB("monitorDialogBase", "LocksBtn_clicked()"); }
void monitorDialogBase::btnSnapShot_clicked() { MONITOR_STUB("monitorDialogBase", "btnSnapShot_clicked()"); }
void monitorDialogBase::btnConnect_clicked() { MONITOR_STUB("monitorDialogBase", "btnConnect_clicked()"); }
void monitorDialogBase::btnOpLog_clicked() { MONITOR_STUB("monitorDialogBase", "btnOpLog_clicked()"); }
void monitorDialogBase::OracleTableParms_clicked() { MONITOR_STUB("monitorDialogBase", "OracleTableParms_clicked()"); }
void monitorDialogBase::SaveDiag_clicked() { MONITOR_STUB("monitorDialogBase", "SaveDiag_clicked()"); }
void monitorDialogBase::AuditComplement_cliqued() { MONITOR_STUB("monitorDialogBase", "AuditComplement_cliqued()"); }
void monitorDialogBase::Advanced_changed() { MONITOR_STUB("monitorDialogBase", "Advanced_changed()"); }
void monitorDialogBase::GenODBC_changed() { MONITOR_STUB("monitorDialogBase", "GenODBC_changed()"); }
void monitorDialogBase::GenODBCNew_clicked() { MONITOR_STUB("monitorDialogBase", "GenODBCNew_clicked()"); }
void monitorDialogBase::GenODBCEnv_changed() { MONITOR_STUB("monitorDialogBase", "GenODBCEnv_changed()"); }
void monitorDialogBase::Check_Orlit_changed() { MONITOR_STUB("monitorDialogBase", "Check_Orlit_changed()"); }
void monitorDialogBase::ctImpersonate_clicked() { MONITOR_STUB("monitorDialogBase", "ctImpersonate_clicked()"); }
void monitorDialogBase::OpenEdgeEnv_changed() { MONITOR_STUB("monitorDialogBase", "OpenEdgeEnv_changed()"); }
void monitorDialogBase::OpenEdgeNew_clicked() { MONITOR_STUB("monitorDialogBase", "OpenEdgeNew_clicked()"); }
void monitorDialogBase::OpenEdge_changed() { MONITOR_STUB("monitorDialogBase", "OpenEdge_changed()"); }
void monitorDialogBase::Oracle_disable() { MONITOR_STUB("monitorDialogBase", "Oracle_disable()"); }
void monitorDialogBase::MySQL_disable() { MONITOR_STUB("monitorDialogBase", "MySQL_disable()"); }
void monitorDialogBase::DB2_disable() { MONITOR_STUB("monitorDialogBase", "DB2_disable()"); }
void monitorDialogBase::Postgres_disable() { MONITOR_STUB("monitorDialogBase", "Postgres_disable()"); }
void monitorDialogBase::Informix_disable() { MONITOR_STUB("monitorDialogBase", "Informix_disable()"); }
void monitorDialogBase::MSSQL_disable() { MONITOR_STUB("monitorDialogBase", "MSSQL_disable()"); }
void monitorDialogBase::Sybase_disable() { MONITOR_STUB("monitorDialogBase", "Sybase_disable()"); }
void monitorDialogBase::OpenEdge_disable() { MONITOR_STUB("monitorDialogBase", "OpenEdge_disable()"); }
void monitorDialogBase::GenODBC_disable() { MONITOR_STUB("monitorDialogBase", "GenODBC_disable()"); }
void monitorDialogBase::CtreeSQL_disable() { MONITOR_STUB("monitorDialogBase", "CtreeSQL_disable()"); }
void monitorDialogBase::Disable_clicked() { MONITOR_STUB("monitorDialogBase", "Disable_clicked()"); }
void monitorDialogBase::Check_GuestCanKill_changed() { MONITOR_STUB("monitorDialogBase", "Check_GuestCanKill_changed()"); }
