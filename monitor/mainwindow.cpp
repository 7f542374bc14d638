/*
 * Runs the session of the main window: it picks a server, connects, logs the user in and fits the
 * form to what that server supports. The constructor does this once at start, and ConnectServer
 * repeats it for another server while keeping the current session until the new login succeeds.
 * Both then go through SetupScreen, LoadEnvironments and SetupAdmin in that order, because
 * SetupAdmin takes away controls that SetupScreen has just enabled. The build number and server
 * mode read from the server decide which calls are made and which widgets show; fHandle holds the
 * open session.
 */
#include "monitor/mainwindow.h"

#include <QActionGroup>
#include <QBitmap>
#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QLCDNumber>
#include <QLineEdit>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>

#include <cstdio>
#include <cstring>
#include <vector>

#include "client/skorv.h"  // buffer sizes
#include "lib_base/inifile.h"
#include "monitor/compat.h"
#include "monitor/connection.h"
#include "monitor/dialogs.h"
#include "monitor/graph.h"
#include "monitor/pictures.h"

using monitor::tPrompter;

namespace {

const char* kProgramBuild = "20240224";

// The literals hold accented text in UTF-8, so they are decoded as such whatever codec main has
// set for the locale.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// The picture with the transparency guessed from its corners' colour.
QPixmap masked(QPixmap p) {
  p.setMask(p.createHeuristicMask(true));
  return p;
}

}  // namespace

// Code -88 is fatal: the user is told that communication failed and endProgram is called. Any
// other code, errors included, goes back to the caller to handle.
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
  registerPages();
  trelmIcon->hide();
  quvarIcon->hide();
  for (QLabel* l : {ImgIBM, ImgHP, ImgLINUX, ImgItanium}) l->setPixmap(masked(l->pixmap(Qt::ReturnByValue)));
  TstConnectBtn->setIcon(QIcon(masked(monitor::picture("connect"))));
  MonitorIndexBtn->setIcon(QIcon(masked(monitor::picture("photo"))));
  VirtualIndexBtn->setIcon(QIcon(masked(monitor::picture("index"))));
  fTimer = new QTimer(this);
  connect(fTimer, &QTimer::timeout, this, &monitorDialog::tick);
  linkServer();
  // The pages are handed *fLink and *fIniFile, so both must be set before this point.
  fInfo = std::make_unique<monitor::tInformationPage>(*this);
  fUsers = std::make_unique<monitor::tUsersPage>(*this, this, *fLink, fServerMode, fSpeed, bMonitorAll);
  fMessages = std::make_unique<monitor::tMessagesPage>(*this, this, *fLink);
  fAssistants = std::make_unique<monitor::tAssistantsPage>(*this, this, *fLink, fServerName, fServerPort, *fIniFile);

  std::string host = server ? server : "localhost";
  // "localhost" is also the default of parseArgs, so it stands for no choice: the saved server and
  // port then replace both values. With any other host the port passed in is kept.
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
  fUsers->prepare();

  const int rc = monitor::velmorix::instance()->connect(fServerName.c_str(), fServerPort);
  if (rc < 0) {
    connectionError(U("Servidor: "), serverText, portText, rc);
    monitor::endProgram();
  }
  fHandle = monitor::velmorix::instance()->hwnd();
  if (!ValidUser(fHandle)) {
    fLink->admin().close();
    // Cleared so that the destructor does not close the same session a second time.
    fHandle = nullptr;
    monitor::endProgram();
  }
  readGuestCanKill(fHandle);
  // Saved only after a successful login, so a wrong server name does not replace the last one that
  // worked.
  fIniFile->WriteString("Monitor", "Server", fServerName.c_str());
  fIniFile->WriteInteger("Monitor", "Port", fServerPort);
  setWindowTitle(U("Tarnwicke - ") + serverText + ':' + portText);

  bBusy = false;
  SetupScreen();
  LoadEnvironments();
  fMessages->prepare();
  // AuditTrail_changed also runs when code fills the audit port or server field, so the mark is
  // cleared after loading.
  setChanged(monitor::eAuditTrail, false);

  // Starts at 1, so connections count as enabled if the call leaves the value untouched.
  unsigned char state = 1;
  fLink->admin().connectionsEnabled(state);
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
  // Started last, so tick finds a connected server and a finished window.
  restartTimer();
}

monitorDialog::~monitorDialog() {
  if (fHandle) fLink->admin().close();
}

// A dialog result of 1 is the administrator, 0 means no login, and other values are ordinary
// users. bAdmin is overwritten even when the login fails, which is why ConnectServer saves it
// beforehand.
bool monitorDialog::ValidUser(void* handle) {
  GetPasswordDlg dlg(nullptr, nullptr, false, {}, handle);
  const int r = dlg.exec();
  bAdmin = r == 1;
  return r != 0;
}

// Takes the handle as an argument because ConnectServer calls it for the new session while fHandle
// still holds the old one.
void monitorDialog::readGuestCanKill(void* handle) {
  // The client library learns the server's password form here, so the
  // passwords the Configuration page writes reach the file enciphered alike.
  int level = 0;
  const monitor::tAdmin client(handle);
  Ensure(client.securityLevel(level));
  int v = 0;
  Ensure(client.readInteger("General", "guestcankill", 0, v));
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
    // The item keeps its translated name without the '&', and that is the text setView receives.
    a->setData(tr(t));
    group->addAction(a);
    connect(a, &QAction::triggered, this, [this, a] { setView(a->data().toString()); });
    // Compares the untranslated word, so Normal is found in every language.
    if (std::strcmp(t, "Normal") == 0) normal = a;
  }
  normal->trigger();
  // trigger() has just run setView, yet no server is connected; stopping the timer holds back tick
  // until the constructor calls restartTimer.
  fTimer->stop();
  QMenu* help = bar->addMenu(tr("&Ajuda"));
  help->addAction(tr("&Sobre..."), this, &monitorDialog::About);
  layout()->setMenuBar(bar);
  fMenuBar = bar;
}

// Reads the build first because it decides which further calls are made. For builds up to 20160405
// the mode stays unset, and SetupScreen then keeps the fServerMode it had.
monitorDialog::tServerFacts monitorDialog::readFacts() {
  tServerFacts f;
  char text[SKORV_SHORT_TEXT + 1] = {};
  Ensure(fLink->admin().build(text));
  f.build = std::atoi(text);
  if (f.build > 20150724) buildText(f.build, text);
  f.text = text;
  if (f.build > 20160405) {
    short mode = fServerMode;
    Ensure(fLink->admin().mode(mode));
    f.mode = mode;
  }
  char type[SKORV_SERVER_TEXT + 1] = {};
  Ensure(fLink->admin().serverType(type));
  f.type = type;
  return f;
}

// The newest call the build knows is used: 20191119 goes to version, 20160101 to build2, and
// 20150724 still to build. The text must have room for SKORV_SHORT_TEXT characters and the end
// mark.
void monitorDialog::buildText(int build, char* text) {
  if (build > 20191118)
    Ensure(fLink->admin().version(text));
  else if (build > 20150724)
    Ensure(fLink->admin().build2(text));
  else
    Ensure(fLink->admin().build(text));
}

void monitorDialog::SetupScreen(const tServerFacts& facts) {
  fBuild = facts.build;
  if (facts.mode) fServerMode = *facts.mode;
  std::snprintf(fServerType, sizeof fServerType, "%s", facts.type.c_str());
  QString b = fBuild > 20191118 ? U("Version ") : U("Build ");
  b += monitor::fromC(facts.text.c_str());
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
    // The button's caption tells which view is on. If the server is not a master, the view is
    // switched through the button's own slot before the button is hidden.
    if (fServerMode != 1 && btnMonitorAll->text() == U("Usuário(s)")) MonitorAllBtn_clicked();
    btnMonitorAll->setEnabled(false);
    btnMonitorAll->hide();
  }
  int traceIndex = 0, hasIndexes = 0;
  // A non-zero result counts as a setting of 0, so the button below is enabled only when at least
  // one of the two values was really read as non-zero.
  if (Ensure(fLink->admin().readInteger("General", "TraceIndex", 0, traceIndex))) traceIndex = 0;
  if (fLink->admin().readInteger("VirtualIndex", "has_indexes", 0, hasIndexes)) hasIndexes = 0;
  VirtualIndexBtn->setEnabled(traceIndex || hasIndexes);
  VirtualIndexGroup_2->setVisible(fBuild > 20071017);
  // Hidden first and shown again below only for Windows and Linux servers with a build above
  // 20080814, so that nothing stays from a previous server.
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
    bool hidden = false;
    for (const monitor::tKind& k : monitor::databaseKinds()) hidden = hidden || (k.hiddenTab && t == tr(k.item));
    // removeTab does not delete the page, so the form's pointers to it stay valid. The next tab
    // moves into place i, which is why the index does not advance here.
    if (hidden) {
      ConfigTab->removeTab(i);
      continue;
    }
    ++i;
  }
  if (fServerMode == 1) {
    // Must come after SetUpLogo, which sets the enabled state of every tab from 1 on and would
    // undo this for a master.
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
  struct tPlatform {
    const char* prefix;
    QLabel* img;
    int flag;  // 1 Unix, 2 AS/400
  } platforms[] = {{"WinNT", ImgWIN, 0},     {"Linux", ImgLINUX, 1},      {"SUN", ImgSUN, 1}, {"AIX", ImgIBM, 1},
                   {"HPUXIA64", ImgItanium, 1}, {"HPUX", ImgHP, 1},     {"AS/40", ImgAS400, 2}};
  // The first matching prefix wins, so "HPUXIA64" has to stand before "HPUX", which would match it
  // too.
  for (const tPlatform& p : platforms) {
    if (std::strncmp(fServerType, p.prefix, std::strlen(p.prefix)) != 0) continue;
    p.img->show();
    bUnixServer = p.flag == 1;
    bAS400Server = p.flag == 2;
    break;
  }
  // On an AS/400 server only the first tab stays usable; for other servers this enables the tabs
  // again after a switch.
  for (int i = 1; i < ConfigTab->count(); ++i) ConfigTab->widget(i)->setEnabled(!bAS400Server);
}

// It only disables the wizard buttons and never enables them, so it relies on SetupScreen having
// run before it for the same server.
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
  // A window can get several show events, so the icon is set on the first one alone.
  if (!fShownOnce) {
    fShownOnce = true;
    loadIcon();
  }
  monitorDialogBase::showEvent(e);
}

bool monitorDialog::event(QEvent* e) {
  // While the open child window is minimized, restoring this window is turned back into
  // minimizing, and the event goes no further.
  if (fOpenChild && q3::isShowNormalEvent(this, e) && (fOpenChild->windowState() & Qt::WindowMinimized)) {
    showMinimized();
    return false;
  }
  return monitorDialogBase::event(e);
}

void monitorDialog::setConnButton() { fInfo->showConnectionsAccepted(bConnEnabled); }

void monitorDialog::About() {
  char build[SKORV_SHORT_TEXT + 1] = {}, type[SKORV_SERVER_TEXT + 1] = {};
  std::vector<char> info(65536 + SKORV_SERVER_TEXT, 0);
  buildText(fBuild, build);
  Ensure(fLink->admin().serverType(type));
  Ensure(fLink->admin().serverInfo(info.data()));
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
  // The question runs its own event loop, in which the timer would go on firing; it is restarted
  // whatever the answer.
  fTimer->stop();
  const QString q = bConnEnabled ? U("Com o bloqueio, as novas conexões de dados vão retornar erro -36 "
                                     "(NO_CONN_ALLOWED).\n\nDeseja bloquear novas conexões ?")
                                 : U("As conexões de dados estão BLOQUEADAS. Deseja liberar conexões de dados ?");
  if (tPrompter::ask(this, U("Atenção"), q)) {
    bConnEnabled = !bConnEnabled;
    Ensure(fLink->admin().setConnectionsEnabled(bConnEnabled));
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
  // Closes the new session and gives the shared connection object its former handle back, so the
  // window goes on with the old server.
  auto abandon = [&] {
    monitor::tAdmin(fresh).close();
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
  // The old session ends only now that the new login has succeeded, and before fHandle takes the
  // new handle.
  fLink->admin().close();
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
  // Starts the graph afresh, so that figures of the two servers do not run together.
  ResetGraph_clicked();
}

