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
