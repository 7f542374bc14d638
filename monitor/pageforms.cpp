// The forms of the main tabs' own pages: Information, Users, Messages and
// Assistants, each built into the tab set and captioned by its own part.
#include "monitor/pageforms.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLCDNumber>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "monitor/formkit.h"
#include "monitor/graph.h"
#include "monitor/pictures.h"

namespace monitor::form {

namespace {

// The texts keep the main form's translation context.
QString tr(const char* text) { return QCoreApplication::translate("monitorDialogBase", text); }

// WindowText colours the flat segments, and the black Window colour shows because
// autoFillBackground is on. With seven positions the largest whole number that fits is 9999999.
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

// Buttons made here start disabled and stay so until other code enables them. The size is only a
// minimum, so a longer caption can still widen the button.
QPushButton* pageButton(QWidget* parent, const char* name) {
  auto* b = make<QPushButton>(parent, name);
  b->setMinimumSize(85, 30);
  b->setEnabled(false);
  return b;
}

// A plain horizontal line is drawn in the palette's WindowText colour, so that one role colours
// the stroke. The minimum width keeps the line visible in its row, as it has no content to give it
// a width.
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

// A page that is a list over a row of its logo and buttons: the page, its
// list and its logo made; the row is the caller's to fill and to add.
struct tListPage {
  QWidget* page;
  q3::ListView* list;
  QLabel* logo;
  QVBoxLayout* column;
  // Has no parent until the caller hands it to column with addLayout; before that nothing owns it
  // or lays out what it holds.
  QHBoxLayout* row;
};
// Builds what the Users and Messages pages share. The caller then adds its buttons to row, row to
// column and page to the tab set; until that last step the page is not a tab.
tListPage listPage(QTabWidget* tabs, const char* page, const char* list, const char* rowName, const char* logo) {
  tListPage p;
  p.page = make<QWidget>(tabs, page);
  p.column = new QVBoxLayout(p.page);
  p.column->setObjectName(QString::fromLatin1(page) + QStringLiteral("Layout"));
  p.column->setContentsMargins(11, 11, 11, 11);
  p.column->setSpacing(6);
  p.list = new q3::ListView(p.page, list);
  p.list->setAllColumnsShowFocus(true);
  // A placeholder: the Messages page drops it in tMessagesPage::prepare before adding its own
  // columns.
  p.list->addColumn(tr("Column 1"));
  p.column->addWidget(p.list);
  p.row = new QHBoxLayout;
  p.row->setObjectName(QString::fromLatin1(rowName));
  p.row->setSpacing(6);
  p.logo = brandLogo(p.page, logo, "quvar");
  p.row->addWidget(p.logo);
  // The stretch takes the spare width, so the logo stays at the left and the buttons added after
  // it line up at the right.
  p.row->addStretch(1);
  return p;
}

}  // namespace

// The page is a grid: Frame3 spans both columns at the top with a fixed height, frame18 with the
// counters stands below it at a fixed width, and frame10 with the graph gets what remains, so a
// larger window means a larger graph. It must run before retranslateInformation, which uses the
// pointers set here.
void tInformationForm::setupInformation(QTabWidget* tabs) {
  InfoPage = make<QWidget>(tabs, "InfoPage");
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
  // Frame3 has no layout: its children sit at fixed positions within its 110 pixels of height. The
  // lowest, the two small icons at y 80 with height 24, end at 104, so a shorter frame or larger
  // offsets would cut them off.
  ProductLabel->setGeometry(20, 15, 360, 30);
  QFont pf(QStringLiteral("Lucida Console"), 15);
  ProductLabel->setFont(pf);
  BuildLbl = make<QLabel>(Frame3, "BuildLbl");
  BuildLbl->setGeometry(20, 55, 420, 20);
  TextLabel1 = make<QLabel>(Frame3, "TextLabel1");
  TextLabel1->setGeometry(470, 8, 180, 16);
  TextLabel1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Addresses of the members, so that the loop can set them by index. The three arrays go in step:
  // index 4 gives the member ImgAS400, its name and the picture role as400. An entry added to one
  // needs its match in the others, and the loop's 7 raised.
  QLabel** imgs[] = {&ImgSUN, &ImgHP, &ImgItanium, &ImgIBM, &ImgAS400, &ImgLINUX, &ImgWIN};
  const char* names[] = {"ImgSUN", "ImgHP", "ImgItanium", "ImgIBM", "ImgAS400", "ImgLINUX", "ImgWIN"};
  const char* roles[] = {"sun", "hp", "itanium", "ibm", "as400", "linux", "win"};
  // All seven get the same 70 by 70 spot, so only one of them can be seen at a time. Its right
  // edge, 580 + 70 = 650, is also that of TextLabel1, 470 + 180.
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
  // Row i pairs a caption with its display, so both orders must agree: row 4 is the memory figure
  // in AppMEMLCD and row 5 the processor figure in AppCPU, as retranslateInformation captions
  // them.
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
  // The decimal point takes a digit position of its own, so 123.4 uses five of the seven.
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
  // Tabs come in the order of the setup calls. The caption is left empty and
  // retranslateInformation does not set it either, so it has to come from the code that owns the
  // tab set.
  tabs->addTab(InfoPage, QString());
}

void tInformationForm::retranslateInformation() {
  BuildLbl->setText(tr("Build 1.01"));
  ProductLabel->setText(tr("Velmorix 4.1"));
  TextLabel1->setText(tr("Rodando em servidor:"));
  quvarIcon->setText(QString());
  trelmIcon->setText(QString());
  pixmapTrelm1->setText(QString());
  UsersLbl_4->setText(tr("Conexões:"));
  TablesLbl_4->setText(tr("Tabelas:"));
  IOLbl_4->setText(tr("IOs/s:"));
  MaxIOLbl_4->setText(tr("Max IOs/Seg:"));
  MaxIOLbl_4_2->setText(tr("Memory (MB)"));
  MaxIOLbl_4_2_2->setText(tr("Cpu (%)"));
  textLabel1_5->setText(tr("CPU"));
  textLabel2_5->setText(tr("IO/s"));
  btnConnection->setText(tr("Desabilitar conexões"));
}

// All five buttons come from pageButton and so start disabled. The list in the loop gives their
// order from left to right, and addLayout hands the row to the page's column, the step listPage
// leaves to its caller.
void tUsersForm::setupUsers(QTabWidget* tabs) {
  const tListPage p = listPage(tabs, "UserPage", "UserList", "layout9", "pixmapQuvar2");
  UserPage = p.page;
  UserList = p.list;
  pixmapQuvar2 = p.logo;
  btnMonitorAll = pageButton(UserPage, "btnMonitorAll");
  btnSnapShot = pageButton(UserPage, "btnSnapShot");
  LocksBtn = pageButton(UserPage, "LocksBtn");
  TraceBtn = pageButton(UserPage, "TraceBtn");
  KillUsrBtn = pageButton(UserPage, "KillUsrBtn");
  for (QPushButton* b : {btnMonitorAll, btnSnapShot, LocksBtn, TraceBtn, KillUsrBtn}) p.row->addWidget(b);
  p.column->addLayout(p.row);
  tabs->addTab(UserPage, QString());
}

void tUsersForm::retranslateUsers() {
  btnMonitorAll->setText(tr("Slave(s)"));
  btnSnapShot->setText(tr("Atividades"));
  LocksBtn->setText(tr("&Locks"));
  // Set after the text, because setText makes its own shortcut from the ampersand and would
  // replace one given earlier. The same order holds for the other buttons with a shortcut.
  LocksBtn->setShortcut(QKeySequence(tr("Alt+L")));
  LocksBtn->setToolTip(tr("Conecte-se ao Velmorix Master para visualizar os Locks"));
  TraceBtn->setText(tr("&Rastrear"));
  TraceBtn->setShortcut(QKeySequence(tr("Alt+R")));
  KillUsrBtn->setText(tr("&Encerrar"));
  KillUsrBtn->setShortcut(QKeySequence(tr("Alt+E")));
}

// Unlike the Users buttons, these are enabled from the start and held at 100 by 30, so a longer
// caption does not widen them.
void tMessagesForm::setupMessages(QTabWidget* tabs) {
  const tListPage p = listPage(tabs, "ErrorsPage", "ErrorLog", "layout56", "pixmapQuvar3");
  ErrorsPage = p.page;
  ErrorLog = p.list;
  pixmapQuvar3 = p.logo;
  RefreshMsgBtn = make<QPushButton>(ErrorsPage, "RefreshMsgBtn");
  ClearMsgBtn = make<QPushButton>(ErrorsPage, "ClearMsgBtn");
  SaveMsgBtn = make<QPushButton>(ErrorsPage, "SaveMsgBtn");
  for (QPushButton* b : {RefreshMsgBtn, ClearMsgBtn, SaveMsgBtn}) {
    b->setFixedSize(100, 30);
    p.row->addWidget(b);
  }
  p.column->addLayout(p.row);
  tabs->addTab(ErrorsPage, QString());
}

void tMessagesForm::retranslateMessages() {
  RefreshMsgBtn->setText(tr("&Atualizar"));
  RefreshMsgBtn->setShortcut(QKeySequence(tr("Alt+A")));
  ClearMsgBtn->setText(tr("&Limpar"));
  ClearMsgBtn->setShortcut(QKeySequence(tr("Alt+L")));
  SaveMsgBtn->setText(tr("&Salvar"));
  SaveMsgBtn->setShortcut(QKeySequence(tr("Alt+S")));
}

// Each row of tools describes one assistant: where its four widgets are stored and what they are
// named. The loop turns the rows into boxes from top to bottom, so a new assistant takes a row
// here, its members in the form and its texts in retranslateAssistants.
void tAssistantsForm::setupAssistants(QTabWidget* tabs) {
  TabPage_7 = make<QWidget>(tabs, "TabPage_7");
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
  // The group is made first, since the button and both labels take it as their parent.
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
    // The stretch of 1 gives the texts the width left beside the 51 pixel button, and the
    // description wraps to it.
    h->addLayout(texts, 1);
    fv->addWidget(*t.group);
  }
  VirtualIndexBtn_2->setIcon(QIcon(monitor::picture("diag")));
  v->addWidget(frame44);
  pixmapQuvar5 = brandLogo(TabPage_7, "pixmapQuvar5", "quvar");
  v->addWidget(pixmapQuvar5);
  tabs->addTab(TabPage_7, QString());
}

void tAssistantsForm::retranslateAssistants() {
  textLabel1_2->setText(tr("Validação de Conexão"));
  textLabel2_2->setText(tr("Através deste assistente são testados os parâmetros de conexão com o banco de dados."));
  textLabel1_2_2->setText(tr("Monitor de Índices"));
  // The br tag makes the label, whose format is AutoText, treat this as rich text, so a
  // translation is read as markup too when it keeps the tag.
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
  // The bold label serves as each box's heading and the buttons are meant for icons, so titles and
  // button texts stay empty.
  for (QGroupBox* g : {buttonGroup2, IndexMonitorGroup, VirtualIndexGroup, VirtualIndexGroup_2}) g->setTitle(QString());
  for (QPushButton* b : {TstConnectBtn, MonitorIndexBtn, VirtualIndexBtn, VirtualIndexBtn_2}) b->setText(QString());
}

}  // namespace monitor::form
