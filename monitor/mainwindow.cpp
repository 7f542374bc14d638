#include "monitor/mainwindow.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLCDNumber>
#include <QLineEdit>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "client/skorv.h"
#include "lib_base/inifile.h"
#include "monitor/compat.h"
#include "monitor/connection.h"
#include "monitor/dialogs.h"
#include "monitor/graph.h"
#include "monitor/lockinfo.h"
#include "monitor/locksdlg.h"
#include "monitor/pictures.h"
#include "monitor/snapshot.h"
#include "monitor/tracedlg.h"

using monitor::tPrompter;

namespace {

const char* kProgramBuild = "20240224";

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

bool writePlain(const QString& path, const std::string& text) {
  FILE* f = std::fopen(QFile::encodeName(path).constData(), "wb");
  if (!f) return false;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return true;
}

}  // namespace

int tListViewItem::compare(q3::ListViewItem* other, int column, bool ascending) const {
  if (column == 11) {
    auto num = [](const QString& s) {
      QString t = s;
      t.remove(' ');
      return std::atoi(t.toLatin1().constData());
    };
    return int(num(other->text(11)) - num(text(11)));
  }
  if (column == 13) {
    const double a = std::atof(text(13).toLatin1().constData());
    const double b = std::atof(other->text(13).toLatin1().constData());
    return int(double(long(b)) - a);
  }
  return q3::ListViewItem::compare(other, column, ascending);
}

short monitorDialog::EnsureCode(short code) {
  if (code == -88) {
    tPrompter::message(tPrompter::eCritical, nullptr, U("Erro fatal"), U("Falha de comunicação"));
    monitor::endProgram();
  }
  return code;
}

monitorDialog::monitorDialog(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags, const char* server,
                             int port)
    : monitorDialogBase(parent, name, modal, flags) {
  setupEnvPages();
  trelmIcon->hide();
  quvarIcon->hide();
  TstConnectBtn->setIcon(QIcon(monitor::picture("connect")));
  MonitorIndexBtn->setIcon(QIcon(monitor::picture("photo")));
  VirtualIndexBtn->setIcon(QIcon(monitor::picture("index")));
  fTimer = new QTimer(this);
  connect(fTimer, &QTimer::timeout, this, &monitorDialog::tick);

  std::string host = server ? server : "localhost";
  if (host == "localhost") {
    velmorix::tString s;
    fIniFile->ReadString("Monitor", "Server", "localhost", s);
    host = s.Str();
    port = fIniFile->ReadInteger("Monitor", "Port", 7890);
  }
  ConnectDlg dlg(nullptr, nullptr, false, {}, host.c_str(), port);
  if (dlg.exec() == 0) monitor::endProgram();
  const QString serverText = dlg.Server->text(), portText = dlg.Port->text();
  fServerName = monitor::toC(serverText);
  fServerPort = std::atoi(portText.toLatin1().constData());

  buildMenus();
  prepareUserList();

  const int rc = monitor::velmorix::instance()->connect(fServerName.c_str(), fServerPort);
  if (rc < 0) {
    connectionError(U("Servidor: "), serverText, portText, rc);
    monitor::endProgram();
  }
  fHandle = monitor::velmorix::instance()->hwnd();
  if (!ValidUser(fHandle)) {
    ZQ_DisconnectManager(fHandle);
    ZQ_ReleaseManager(fHandle);
    fHandle = nullptr;
    monitor::endProgram();
  }
  readGuestCanKill(fHandle);
  fIniFile->WriteString("Monitor", "Server", fServerName.c_str());
  fIniFile->WriteInteger("Monitor", "Port", fServerPort);
  setWindowTitle(U("Tarnwicke - ") + serverText + ':' + portText);

  bBusy = false;
  fIo.reset();
  SetupScreen();
  LoadEnvironments();
  ErrorLog->clear();
  ErrorLog->setColumnCount(0);
  ErrorLog->addColumn(tr("Data"), 65);
  ErrorLog->addColumn(tr("Hora"), 65);
  ErrorLog->addColumn(tr("Mensagem"), 424);
  ErrorLog->setSorting(-1);
  setChanged(monitor::eAuditTrail, false);

  unsigned char state = 1;
  ZQ_IsConnectionEnabled(fHandle, &state);
  bConnEnabled = state != 0;
  if (!bConnEnabled) bBlockedNotice = true;
  setConnButton();
  SetupAdmin();
  bMonitorAll = true;
  const bool all = fServerMode == 1 && fBuild > 20190100;
  btnMonitorAll->setEnabled(all);
  btnMonitorAll->setVisible(all);
  // The window gets the title bar of a main window, not of a dialog.
  setWindowFlags(q3::independentWindowFlags());
  restartTimer();
}

monitorDialog::~monitorDialog() {
  if (fHandle) {
    ZQ_DisconnectManager(fHandle);
    ZQ_ReleaseManager(fHandle);
  }
}

bool monitorDialog::ValidUser(void* handle) {
  GetPasswordDlg dlg(nullptr, nullptr, false, {}, handle);
  const int r = dlg.exec();
  bAdmin = r == 1;
  return r != 0;
}

void monitorDialog::readGuestCanKill(void* handle) {
  // The client library learns the server's password form here, so the
  // passwords the Configuration page writes reach the file enciphered alike.
  int level = 0;
  Ensure(v40ZQ_GetSecurityLevel(handle, &level));
  int v = 0;
  Ensure(ZQ_ReadIniInteger(handle, const_cast<char*>("General"), const_cast<char*>("guestcankill"), 0, &v));
  bGuestCanKill = v > 0;
  chkCanKillUser->setChecked(bGuestCanKill);
}

void monitorDialog::connectionError(const QString& prefix, const QString& server, const QString& port, int rc) {
  QString suffix = rc == -6 ? U(" : Falta de Memória") : rc == -99 ? U(" com versão incompatível.") : U(" : Servidor não localizado");
  tPrompter::message(tPrompter::eCritical, nullptr, U("Erro de conexão"), prefix + server + ':' + port + suffix);
}

void monitorDialog::buildMenus() {
  auto* bar = new QMenuBar(this);
  bar->setObjectName(QStringLiteral("menuBar"));
  QMenu* mon = bar->addMenu(tr("&Monitor"));
  mon->addAction(tr("&Conectar Servidor..."), this, &monitorDialog::ConnectServer);
  mon->addSeparator();
  mon->addAction(tr("&Sair"), this, &QWidget::close);
  QMenu* view = bar->addMenu(tr("&Visualizar"));
  QMenu* speed = view->addMenu(tr("&Atualização"));
  auto* group = new QActionGroup(this);
  group->setExclusive(true);
  QAction* normal = nullptr;
  for (const char* t : {"Rápida", "Normal", "Lenta"}) {
    QAction* a = speed->addAction(QStringLiteral("&") + tr(t));
    a->setCheckable(true);
    a->setData(tr(t));
    group->addAction(a);
    connect(a, &QAction::triggered, this, [this, a] { setView(a->data().toString()); });
    if (std::strcmp(t, "Normal") == 0) normal = a;
  }
  normal->trigger();
  fTimer->stop();
  QMenu* help = bar->addMenu(tr("&Ajuda"));
  help->addAction(tr("&Sobre..."), this, &monitorDialog::About);
  layout()->setMenuBar(bar);
  fMenuBar = bar;
}

void monitorDialog::prepareUserList() {
  UserList->setShowSortIndicator(true);
  UserList->clear();
  UserList->setColumnCount(0);
  struct tCol {
    const char* caption;
    int width;
    bool right;
  } cols[] = {{"ID", 50, true},           {"Usuário", 100, false},     {"Total IOs", 60, true},
              {"IOs/Seg.", 60, true},     {"Tabelas", 60, true},       {"Procedure", 60, true},
              {"Comentários", 245, false}, {"Ambiente", 80, false},    {"DB Thread", 100, false},
              {"Start", 80, false},       {"IP Origem", 60, false},    {"IDLE (s)", 60, true},
              {"Em Transação", 60, true}, {"Memória (Kb)", 60, true},  {"Executando", 80, false},
              {"Qtd. Locks", 60, true},   {"Slave", 80, false},        {"Thread ID", 80, false},
              {"", 10, false}};
  for (const tCol& c : cols) {
    const int i = UserList->addColumn(c.caption[0] ? tr(c.caption) : QString(), c.width);
    if (c.right) UserList->setColumnAlignment(i, Qt::AlignRight);
  }
  UserList->setSorting(0, true);
}

void monitorDialog::SetupScreen() {
  char text[SKORV_SHORT_TEXT + 1] = {};
  Ensure(v40ZQ_GetBuild(fHandle, text));
  fBuild = std::atoi(text);
  if (fBuild > 20191118) {
    Ensure(v40ZQ_Version(fHandle, text));
  } else if (fBuild > 20150724) {
    Ensure(v40ZQ_GetBuild2(fHandle, text));
  }
  if (fBuild > 20160405) Ensure(ZQ_GetZixMode(fHandle, &fServerMode));
  QString b = fBuild > 20191118 ? U("Version ") : U("Build ");
  b += monitor::fromC(text);
  b += fServerMode == 0 ? U(" (StandAlone)") : fServerMode == 1 ? U(" (Master)") : fServerMode == 2 ? U(" (Slave)") : QString();
  BuildLbl->setText(b);
  SetUpLogo();
  ProductLabel->setText(U("Velmorix"));
  TstConnectBtn->setEnabled(true);
  MonitorIndexBtn->setEnabled(true);
  VirtualIndexBtn_2->setEnabled(true);
  if (fServerMode == 1 && fBuild > 20190100) {
    btnMonitorAll->setEnabled(true);
    btnMonitorAll->show();
  } else {
    if (fServerMode != 1 && btnMonitorAll->text() == U("Usuário(s)")) MonitorAllBtn_clicked();
    btnMonitorAll->setEnabled(false);
    btnMonitorAll->hide();
  }
  int traceIndex = 0, hasIndexes = 0;
  if (Ensure(ZQ_ReadIniInteger(fHandle, const_cast<char*>("General"), const_cast<char*>("TraceIndex"), 0, &traceIndex)))
    traceIndex = 0;
  if (ZQ_ReadIniInteger(fHandle, const_cast<char*>("VirtualIndex"), const_cast<char*>("has_indexes"), 0, &hasIndexes))
    hasIndexes = 0;
  VirtualIndexBtn->setEnabled(traceIndex || hasIndexes);
  VirtualIndexGroup_2->setVisible(fBuild > 20071017);
  for (QWidget* w : {static_cast<QWidget*>(AppMEMLCD), static_cast<QWidget*>(AppCPU)}) {
    w->setEnabled(false);
    w->hide();
  }
  MaxIOLbl_4_2->hide();
  MaxIOLbl_4_2_2->hide();
  const bool win = std::strncmp(fServerType, "WinNT", 5) == 0, lin = std::strncmp(fServerType, "Linux", 5) == 0;
  if (fBuild > 20080814 && (win || lin)) {
    MaxIOLbl_4_2_2->setText(win ? tr("Cpu (%)") : tr("LoadAvg"));
    for (QLCDNumber* d : {AppMEMLCD, AppCPU}) {
      d->setEnabled(true);
      d->display(0);
      d->show();
    }
    MaxIOLbl_4_2->show();
    MaxIOLbl_4_2_2->show();
  }
  for (int i = 0; i < ConfigTab->count();) {
    const QString t = ConfigTab->tabText(i);
    if (t == tr("Sybase") || t == tr("c-treeSQL")) {
      ConfigTab->removeTab(i);
      continue;
    }
    ++i;
  }
  if (fServerMode == 1) {
    for (int i = 2; i < ConfigTab->count(); ++i) ConfigTab->widget(i)->setEnabled(false);
    for (QPushButton* p : {TstConnectBtn, MonitorIndexBtn, VirtualIndexBtn, VirtualIndexBtn_2}) p->setEnabled(false);
  }
}

void monitorDialog::SetUpLogo() {
  bAS400Server = bUnixServer = false;
  for (QLabel* l : {ImgIBM, ImgSUN, ImgHP, ImgLINUX, ImgWIN, ImgItanium, ImgAS400, pixmapOrlit, pixmapOrlitIcon}) l->hide();
  const bool trelm = tCompany::instance()->getCompany() == tCompany::eTrelm;
  const QPixmap logo = trelm ? pixmapTrelm1->pixmap(Qt::ReturnByValue) : monitor::picture("quvar");
  for (QLabel* l : {pixmapQuvar1, pixmapQuvar2, pixmapQuvar3, pixmapQuvar4, pixmapQuvar5}) {
    l->setPixmap(logo);
    l->adjustSize();
  }
  char type[SKORV_SERVER_TEXT + 1] = {};
  Ensure(v40ZQ_GetServerType(fHandle, type));
  std::snprintf(fServerType, sizeof fServerType, "%s", type);
  struct tPlatform {
    const char* prefix;
    QLabel* img;
    int flag;  // 1 Unix, 2 AS/400
  } platforms[] = {{"WinNT", ImgWIN, 0},     {"Linux", ImgLINUX, 1},      {"SUN", ImgSUN, 1}, {"AIX", ImgIBM, 1},
                   {"HPUXIA64", ImgItanium, 1}, {"HPUX", ImgHP, 1},     {"AS/40", ImgAS400, 2}};
  for (const tPlatform& p : platforms) {
    if (std::strncmp(fServerType, p.prefix, std::strlen(p.prefix)) != 0) continue;
    p.img->show();
    bUnixServer = p.flag == 1;
    bAS400Server = p.flag == 2;
    break;
  }
  for (int i = 1; i < ConfigTab->count(); ++i) ConfigTab->widget(i)->setEnabled(!bAS400Server);
}

void monitorDialog::SetupAdmin() {
  btnConnection->setEnabled(bAdmin);
  SaveCfgBtn->setVisible(bAdmin);
  ClearMsgBtn->setVisible(bAdmin);
  KillUsrBtn->setVisible(bAdmin || bGuestCanKill);
  MainTabs->setTabEnabled(MainTabs->indexOf(ConfigPage), bAdmin);
  // The two wizards end in configuration writes the server keeps for the
  // administrator.
  if (!bAdmin) {
    MonitorIndexBtn->setEnabled(false);
    VirtualIndexBtn->setEnabled(false);
  }
}

void monitorDialog::loadIcon() {
  if (tCompany::instance()->getCompany() == tCompany::eTrelm) {
    setWindowIcon(QIcon(trelmIcon->pixmap(Qt::ReturnByValue)));
    pixmapQuvar1->hide();
  } else {
    setWindowIcon(QIcon(quvarIcon->pixmap(Qt::ReturnByValue)));
    pixmapTrelm1->hide();
  }
}

void monitorDialog::showEvent(QShowEvent* e) {
  if (!fShownOnce) {
    fShownOnce = true;
    loadIcon();
  }
  monitorDialogBase::showEvent(e);
}

bool monitorDialog::event(QEvent* e) {
  if (fOpenChild && q3::isShowNormalEvent(this, e) && (fOpenChild->windowState() & Qt::WindowMinimized)) {
    showMinimized();
    return false;
  }
  return monitorDialogBase::event(e);
}

void monitorDialog::setConnButton() {
  QPalette p = btnConnection->palette();
  if (bConnEnabled) {
    btnConnection->setText(tr("Desabilitar conexões"));
    p.setColor(QPalette::ButtonText, Qt::black);
  } else {
    btnConnection->setText(tr("Habilitar conexões"));
    p.setColor(QPalette::ButtonText, QColor(255, 0, 0));
  }
  btnConnection->setPalette(p);
}

void monitorDialog::About() {
  char build[SKORV_SHORT_TEXT + 1] = {}, type[SKORV_SERVER_TEXT + 1] = {};
  std::vector<char> info(65536 + SKORV_SERVER_TEXT, 0);
  if (fBuild > 20191118)
    Ensure(v40ZQ_Version(fHandle, build));
  else if (fBuild > 20150724)
    Ensure(v40ZQ_GetBuild2(fHandle, build));
  else
    Ensure(v40ZQ_GetBuild(fHandle, build));
  Ensure(v40ZQ_GetServerType(fHandle, type));
  Ensure(v40ZQ_GetServerInfo(fHandle, info.data()));
  QString text = QString::asprintf("\nTarnwicke -  Build %s - %s %s\n", kProgramBuild, __DATE__, __TIME__);
  text += tr("\nConnected to [%1:%2] Velmorix - %3 %4 on %5\n")
              .arg(monitor::fromC(fServerName))
              .arg(fServerPort)
              .arg(fBuild > 20191118 ? U("Version") : U("Build "))
              .arg(monitor::fromC(build))
              .arg(monitor::fromC(type));
  text += monitor::fromC(info.data());
  tPrompter::message(tPrompter::eAbout, this, U("Sobre..."), text);
}

void monitorDialog::btnConnect_clicked() {
  fTimer->stop();
  const QString q = bConnEnabled ? U("Com o bloqueio, as novas conexões de dados vão retornar erro -36 "
                                     "(NO_CONN_ALLOWED).\n\nDeseja bloquear novas conexões ?")
                                 : U("As conexões de dados estão BLOQUEADAS. Deseja liberar conexões de dados ?");
  if (tPrompter::ask(this, U("Atenção"), q)) {
    bConnEnabled = !bConnEnabled;
    Ensure(ZQ_SetConnectionEnable(fHandle, bConnEnabled ? 1 : 0));
    setConnButton();
  }
  restartTimer();
}

void monitorDialog::ConnectServer() {
  velmorix::tString s;
  fIniFile->ReadString("Monitor", "Server", "localhost", s);
  const int iniPort = fIniFile->ReadInteger("Monitor", "Port", 7890);
  ConnectDlg dlg(nullptr, nullptr, false, {}, s.Str(), iniPort);
  if (dlg.exec() == 0) return;
  const QString serverText = dlg.Server->text(), portText = dlg.Port->text();
  const std::string host = monitor::toC(serverText);
  const int port = std::atoi(portText.toLatin1().constData());
  monitor::velmorix* conn = monitor::velmorix::instance();
  const int rc = conn->connect(host.c_str(), port);
  void* fresh = conn->hwnd();
  auto abandon = [&] {
    ZQ_DisconnectManager(fresh);
    ZQ_ReleaseManager(fresh);
    conn->setHwnd(fHandle);
  };
  if (rc < 0) {
    connectionError(U("Servidor : "), serverText, portText, rc);
    abandon();
    return;
  }
  const bool oldKill = bGuestCanKill;
  const bool wasAdmin = bAdmin;
  if (!ValidUser(fresh)) {
    abandon();
    bAdmin = wasAdmin;
    bGuestCanKill = oldKill;
    chkCanKillUser->setChecked(oldKill);
    return;
  }
  readGuestCanKill(fresh);
  ZQ_DisconnectManager(fHandle);
  ZQ_ReleaseManager(fHandle);
  fHandle = fresh;
  fServerName = host;
  fServerPort = port;
  fIniFile->WriteString("Monitor", "Server", fServerName.c_str());
  fIniFile->WriteInteger("Monitor", "Port", fServerPort);
  setWindowTitle(U("Tarnwicke - ") + serverText + ':' + portText);
  SetupScreen();
  LoadEnvironments();
  setChanged(monitor::eAuditTrail, false);
  SetupAdmin();
  ResetGraph_clicked();
}

void monitorDialog::setView(const QString& speed) {
  int s = -1;
  if (speed == tr("Normal")) s = 1;
  else if (speed == tr("Lenta")) s = 0;
  else if (speed == tr("Rápida")) s = 2;
  if (s >= 0) {
    fSpeed = s;
    fTimer->stop();
    restartTimer();
  }
  if (!bFirstSelection) ResetGraph_clicked();
}

void monitorDialog::MainTabs_selected(const QString& label) {
  if (label == tr("&Informações") || label == tr("&Usuários")) {
    restartTimer();
    if (!bFirstSelection) ResetGraph_clicked();
    bFirstSelection = false;
  } else if (label == tr("&Mensagens")) {
    LoadErrorLog();
  } else if (label == tr("&Configurações")) {
    fTimer->stop();
    Config_selected(ConfigTab->tabText(ConfigTab->currentIndex()));
  } else {
    fTimer->stop();
  }
}

void monitorDialog::ResetGraph_clicked() {
  Graph->reset();
  MaxIOLCD->display(0);
  fIo.reset();
}

void monitorDialog::tick() {
  fTimer->stop();
  if (bBusy) return;
  bBusy = true;
  const bool before = bConnEnabled;
  unsigned char state = bConnEnabled ? 1 : 0;
  // A broken exchange here is the lost server: said as such, not as the
  // "not connected" code the next request would meet.
  const short enabledRc = Ensure(ZQ_IsConnectionEnabled(fHandle, &state));
  if (enabledRc == 0) bConnEnabled = state != 0;
  const bool changed = before != bConnEnabled;
  setConnButton();
  if (bBlockedNotice || changed) {
    bBlockedNotice = false;
    if (bConnEnabled)
      tPrompter::message(tPrompter::eAbout, this, U("Aviso de Conexão"), U("As novas conexões de dados estão liberadas."));
    else
      tPrompter::message(tPrompter::eCritical, this, U("Aviso de Conexão"),
                         U("As novas conexões de dados estão BLOQUEADAS.\nCom o bloqueio, as novas conexões de dados "
                           "vão retornar erro -36 (NO_CONN_ALLOWED).\n"));
  }
  char* text = nullptr;
  int count = 0;
  const short rc = ZQ_InfoManager2(fHandle, &text, &count);
  if (rc < 0) {
    v40ZQ_FreeMem(text);
    tPrompter::message(tPrompter::eCritical, this, U("Erro fatal"),
                       rc == -88 ? U("Falha de comunicação")
                                 : U("Falha de Monitoramento : Erro ") + QString::asprintf("\t(%i)", int(rc)));
    monitor::endProgram();
  }
  UsersLCD->display(count);
  long long tables = 0, io = 0;
  if (text) {
    const std::vector<monitor::tRecord> records = monitor::splitUserList(text);
    QWidget* page = MainTabs->currentWidget();
    if (page == InfoPage) {
      for (const auto& r : records) {
        io += monitor::atoiField(r, 2);
        tables += monitor::atoiField(r, 3);
      }
    } else if (page == UserPage) {
      rebuildUsers(records);
    }
    v40ZQ_FreeMem(text);
  }
  if (UserList->childCount() == 0) {
    for (QPushButton* b : {TraceBtn, LocksBtn, btnSnapShot, KillUsrBtn}) b->setEnabled(false);
    UserList->clear();
  } else if (fServerMode == 2) {
    LocksBtn->setEnabled(false);
  } else {
    UserList->sort();
  }
  TablesLCD->display(int(tables));
  const int rate = fIo.feed(io, monitor::divisorOf(fSpeed));
  if (bResized) {
    Graph->createvalues();
    bResized = false;
  }
  if (AppCPU->isEnabled()) {
    double memory = 0, figure = 0;
    int procs = 0;
    if (ZQ_DiagMiscInfo(fHandle, &memory, &figure, &procs) == -88) {
      tPrompter::message(tPrompter::eCritical, this, U("Erro fatal"), U("Falha de comunicação"));
      monitor::endProgram();
    }
    AppMEMLCD->display(QString::number(memory / 1024.0, 'f', 2));
    AppCPU->display(monitor::cpuShown(figure, bUnixServer));
    Graph->setvalue(rate, monitor::cpuSample(figure, bUnixServer, procs));
  } else {
    Graph->setvalue(rate, 0);
  }
  IOLCD->display(rate);
  MaxIOLCD->display(fIo.maxRate);
  bBusy = false;
  restartTimer();
}

void monitorDialog::rebuildUsers(const std::vector<monitor::tRecord>& records) {
  QScrollBar* vs = UserList->verticalScrollBar();
  QScrollBar* hs = UserList->horizontalScrollBar();
  const int vpos = vs && vs->isVisible() ? vs->value() : 0, hpos = hs && hs->isVisible() ? hs->value() : 0;
  UserList->setUpdatesEnabled(false);
  int selId = 0, selThread = 0;
  QString selIp;
  if (q3::ListViewItem* s = UserList->selectedItem()) {
    selId = std::atoi(s->text(0).toLatin1().constData());
    selIp = s->text(10);
    selThread = s->text(17).isEmpty() ? 0 : std::atoi(s->text(17).toLatin1().constData());
  }
  // Previous totals by connection and key (slave or origin).
  std::map<std::pair<int, std::string>, long long> prev;
  for (q3::ListViewItem* i : UserList->items()) {
    const long long total = std::atoll(i->text(2).toLatin1().constData());
    if (total <= 0) continue;
    const auto key = std::make_pair(std::atoi(i->text(0).toLatin1().constData()),
                                    monitor::toC(bMonitorAll ? i->text(16) : i->text(10)));
    prev.emplace(key, total);
  }
  const bool sorting = UserList->isSortingEnabled();
  UserList->setSortingEnabled(false);
  UserList->clear();
  q3::ListViewItem* mark = nullptr;
  for (const auto& r : records) {
    const std::string key = monitor::field(r, bMonitorAll ? 16 : 9);
    auto it = prev.find({monitor::atoiField(r, 0), key});
    const bool hasKey = r.size() > (bMonitorAll ? 16u : 9u);
    const long long before = hasKey && it != prev.end() ? it->second : -1;
    const std::vector<QString> cols = monitor::userRow(r, before, monitor::divisorOf(fSpeed));
    auto* item = new tListViewItem(UserList);
    for (int c = 0; c < 18; ++c) item->setText(c, cols[size_t(c)]);
    if (selId > 0 && std::atoi(cols[0].toLatin1().constData()) == selId && monitor::fromC(monitor::field(r, 9)) == selIp &&
        monitor::atoiField(r, 17) == selThread)
      mark = item;
  }
  UserList->setSortingEnabled(sorting);
  if (sorting) UserList->sort();
  if (!mark) mark = UserList->firstChild();
  if (mark) {
    UserList->ensureItemVisible(mark);
    UserList->setSelected(mark);
  }
  // A column grows to its widest text (the padded ids are wider than the
  // form's 50 pixels); it never shrinks below what it has.
  for (int c = 0; c < UserList->columnCount(); ++c) {
    const int had = UserList->columnWidth(c);
    UserList->resizeColumnToContents(c);
    if (UserList->columnWidth(c) < had) UserList->setColumnWidth(c, had);
  }
  if (vs && vs->isVisible() && vpos > 0) vs->setValue(vpos);
  if (hs && hs->isVisible() && hpos > 0) hs->setValue(hpos);
  UserList->setUpdatesEnabled(true);
}

void monitorDialog::UserList_selectionChanged(q3::ListViewItem* item) {
  // Emptying the list reports a selection of nothing: that enables nothing.
  if (!bMonitorAll || !item) return;
  TraceBtn->setEnabled(true);
  LocksBtn->setEnabled(fServerMode != 2);
  btnSnapShot->setEnabled(true);
  KillUsrBtn->setEnabled(true);
}

void monitorDialog::KillBtn_clicked() {
  q3::ListViewItem* row = UserList->currentItem();
  if (!row) return;
  const std::string id = monitor::toC(row->text(0));
  fTimer->stop();
  if (tPrompter::ask(this, U("Atenção"), tr("Encerrar conexão : %1?").arg(row->text(0)))) {
    if (fServerMode == 1) {
      std::string slave = monitor::toC(row->text(16)), address = slave;
      int port = 0;
      const size_t colon = slave.rfind(':');
      if (colon != std::string::npos && colon > 0) {
        port = std::atoi(slave.c_str() + colon + 1);
        address = slave.substr(0, colon);
      }
      Ensure(ZQ_KillUser2(fHandle, const_cast<char*>(id.c_str()), const_cast<char*>(address.c_str()), port));
    } else {
      Ensure(ZQ_KillUser(fHandle, const_cast<char*>(id.c_str())));
    }
  }
  restartTimer();
}

void monitorDialog::MonitorAllBtn_clicked() {
  bMonitorAll = !bMonitorAll;
  Ensure(ZQ_SetMonitorAll(fHandle, bMonitorAll ? 1 : 0));
  btnMonitorAll->setText(bMonitorAll ? tr("Slave(s)") : tr("Usuário(s)"));
  if (!bBusy) UserList->clear();
}

// The trace and lock windows: opened for the current row of the Users page,
// with the refresh stopped while they run.
void monitorDialog::openFromRow(const std::function<void(const std::string& id, const std::string& user,
                                                         q3::ListViewItem* row)>& run) {
  fTimer->stop();
  if (q3::ListViewItem* row = UserList->currentItem())
    run(monitor::toC(row->text(0).trimmed()), monitor::toC(row->text(1)), row);
  fOpenChild = nullptr;
  restartTimer();
}

void monitorDialog::TraceBtn_clicked() {
  openFromRow([this](const std::string& id, const std::string& user, q3::ListViewItem* row) {
    const std::string slave = fServerMode == 1 ? monitor::toC(row->text(16)) : std::string();
    TraceDlg dlg(fHandle, id.c_str(), slave.c_str(), user.c_str(), this, nullptr, true, {});
    fOpenChild = &dlg;
    dlg.exec();
    fOpenChild = nullptr;
  });
}

void monitorDialog::LocksBtn_clicked() {
  openFromRow([this](const std::string& id, const std::string& user, q3::ListViewItem*) {
    LocksDlg dlg(fHandle, id.c_str(), user.c_str(), this, nullptr, true, {});
    dlg.SetZixMode(fServerMode);
    dlg.chkAllThreads->show();
    fOpenChild = &dlg;
    dlg.exec();
    fOpenChild = nullptr;
  });
}

void monitorDialog::btnSnapShot_clicked() {
  fTimer->stop();
  std::vector<char> buffer(size_t(kLockTextMax) + 1, 0);
  ZQ_GetLockInfo(fHandle, buffer.data(), kLockTextMax);
  std::string text(buffer.data(), strnlen(buffer.data(), size_t(kLockTextMax)));
  cutToWholeLines(text);
  tLockInfo locks(text.c_str(), tLockInfo::eSortByID);
  const QString path = tPrompter::saveFile(QStringLiteral("DBSnapShot_%1.snp").arg(monitor::todayStamp()),
                                           tr("Snapshots (*.snp)"), this);
  if (!path.isEmpty() && monitor::confirmOverwrite(this, path)) {
    std::vector<std::vector<QString>> rows;
    for (q3::ListViewItem* i : UserList->items()) {
      std::vector<QString> r;
      for (int c = 0; c < UserList->columnCount(); ++c) r.push_back(i->text(c));
      rows.push_back(std::move(r));
    }
    writePlain(path, monitor::snapshotText(rows, locks));
  }
  restartTimer();
}

void monitorDialog::LoadErrorLog() {
  std::vector<char> buffer(size_t(SKORV_LOG_TEXT) + 1, 0);
  if (Ensure(ZQ_ErrorLog(fHandle, buffer.data())) != 0) return;
  ErrorLog->clear();
  for (const monitor::tLogLine& l : monitor::splitLog(buffer.data())) {
    auto* item = new q3::ListViewItem(ErrorLog);
    item->setText(0, monitor::fromC(l.date));
    item->setText(1, monitor::fromC(l.time));
    item->setText(2, monitor::fromC(l.message));
  }
}

void monitorDialog::ClearLog_clicked() {
  if (!tPrompter::ask(this, U("Atenção"), U("Deseja limpar mensagens?"))) return;
  Ensure(ZQ_ClearLog(fHandle));
  LoadErrorLog();
}

void monitorDialog::SaveLog_clicked() {
  const QString path = tPrompter::saveFile(QStringLiteral("Velmorix_%1.log").arg(monitor::todayStamp()),
                                           tr("Arquivos de log (*.log)"), this);
  if (path.isEmpty() || !monitor::confirmOverwrite(this, path)) return;
  FILE* f = std::fopen(QFile::encodeName(path).constData(), "wb");
  if (!f) return;
  std::vector<char> buffer(size_t(SKORV_LOG_TEXT) + 1, 0);
  if (Ensure(ZQ_ErrorLog(fHandle, buffer.data())) == 0) std::fputs(buffer.data(), f);
  std::fclose(f);
}

void monitorDialog::SaveDiag_clicked() {
  const QString path = tPrompter::saveFile(QStringLiteral("DBDiag_%1.log").arg(monitor::todayStamp()),
                                           U("Diagnóstico (*.log)"), this);
  if (path.isEmpty() || !monitor::confirmOverwrite(this, path)) return;
  auto* label = new QLabel(this);
  label->setObjectName(QStringLiteral("MsgLabel"));
  label->setGeometry(208, 127, 340, 62);
  label->setFont(QFont(QStringLiteral("Courier New"), 10));
  label->setFrameShape(QFrame::Panel);
  label->setAutoFillBackground(true);
  QPalette p = label->palette();
  p.setColor(QPalette::Window, Qt::yellow);
  p.setColor(QPalette::WindowText, Qt::black);
  label->setPalette(p);
  auto show = [&](const char* utf8) {
    label->setText(U(utf8));
    label->show();
    label->repaint();
  };
  show("[AGUARDE]\nIniciando Diagnóstico de Ambiente...\n");
  // Owner-only: the file carries the server's configuration.
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "wb");
  if (!f) {
    if (fd >= 0) ::close(fd);
    tPrompter::message(tPrompter::eCritical, this, U("Falha ao criar arquivo."), path);
  } else {
    ::fchmod(fd, 0600);
    std::vector<char> buffer(size_t(SKORV_LOG_TEXT) + 1024, 0);
    if (tPrompter::ask(this, U("Atenção"),
                       U("Deseja obter detalhamento completo ? \n\n*** ATENÇÃO: Esta operação pode demorar alguns "
                         "minutos. ***\n"))) {
      show("[AGUARDE]\nExecutando Diagnóstico de Ambiente...\n");
      std::fputs("[=== Server Diagnostic Information ===]\n\n", f);
      std::memset(buffer.data(), 0, buffer.size());
      if (Ensure(ZQ_DiagLog(fHandle, buffer.data())) == 0) std::fputs(buffer.data(), f);
    }
    const struct {
      const char* file;
      const char* label;
    } files[] = {{"velmorix.ini", "[AGUARDE]\nBuscando arquivo de configuração...\n"},
                 {"velmorix.log", "[AGUARDE]\nBuscando registro de erros...\n"},
                 {"dbconsole.log", "[AGUARDE]\nBuscando registro de console...\n"}};
    for (const auto& fl : files) {
      // Pieces follow while the server answers 0; a text that happens to
      // hold "NOT FOUND" is file content, not the end.
      for (;;) {
        show(fl.label);
        std::memset(buffer.data(), 0, buffer.size());
        const short rc = Ensure(ZQ_DiagFile(fHandle, const_cast<char*>(fl.file), buffer.data()));
        if (rc != 0) break;
        const size_t n = strnlen(buffer.data(), buffer.size());
        if (n == 0) break;
        std::fwrite(buffer.data(), 1, n, f);
      }
    }
    std::fclose(f);
  }
  label->hide();
  label->close();
  delete label;
}
