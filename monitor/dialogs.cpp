/*
 * Builds three small dialogs by hand with fixed geometry: the server to connect to, the login and
 * the name of a new environment. In each pair the base class creates the widgets, sets their texts
 * and connects their signals to virtual slots, and the derived class supplies the behaviour by
 * overriding those slots. The derived slots keep OK in step with what is typed and end the dialog
 * through done(), whose number is the answer the caller gets from exec(). Only the login talks to
 * the server before it closes.
 */
#include "monitor/dialogs.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <openssl/crypto.h>

#include "monitor/compat.h"
#include "monitor/connection.h"
#include "monitor/formkit.h"
#include "monitor/logic.h"
#include "monitor/mainwindow.h"
#include "monitor/pictures.h"

namespace {

// With scaled set the picture is stretched to the label's rectangle; otherwise it is drawn at its
// own size. The parent owns the label, as it does the widgets of the helpers below, so nothing
// here is deleted by hand.
QLabel* logoLabel(QWidget* parent, const char* name, const QRect& g, const char* role, bool scaled) {
  auto* l = new QLabel(parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setGeometry(g);
  l->setPixmap(monitor::picture(role));
  l->setScaledContents(scaled);
  return l;
}

QLineEdit* lineEdit(QWidget* parent, const char* name, const QRect& g) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setGeometry(g);
  return e;
}

QPushButton* button(QWidget* parent, const char* name, const QRect& g) {
  auto* b = new QPushButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setGeometry(g);
  return b;
}

QLabel* label(QWidget* parent, const char* name, const QRect& g) {
  auto* l = new QLabel(parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setGeometry(g);
  return l;
}

}  // namespace

using monitor::form::brandIcon;

ConnectDlgBase::ConnectDlgBase(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl)
    : QDialog(parent, fl) {
  setObjectName(QString::fromLatin1(name ? name : "ConnectDlgBase"));
  setModal(modal);
  setWindowIcon(QIcon(monitor::picture("icon")));
  pixmapOrlitIcon = logoLabel(this, "pixmapOrlitIcon", {10, 120, 16, 16}, "quvarSmall", true);
  trelmIcon = logoLabel(this, "trelmIcon", {36, 115, 24, 24}, "trelmSmall", false);
  Group = new QGroupBox(this);
  Group->setObjectName(QStringLiteral("Group"));
  Group->setGeometry(10, 10, 260, 101);
  // Children of the group box are placed relative to it, not to the dialog: with the group at
  // 10,10 the Server box at 100,30 lies at 110,40 of the window.
  ServerLbl = label(Group, "ServerLbl", {20, 30, 75, 13});
  PortLbl = label(Group, "PortLbl", {20, 63, 50, 13});
  Server = lineEdit(Group, "Server", {100, 30, 140, 20});
  Port = lineEdit(Group, "Port", {100, 60, 140, 20});
  CancelBtn = button(this, "CancelBtn", {190, 120, 80, 30});
  OkBtn = button(this, "OkBtn", {108, 120, 80, 30});
  // OK starts disabled in the form; the derived class decides when it may be pressed.
  OkBtn->setEnabled(false);
  languageChange();
  // expandedTo can only enlarge the size, so the window is never smaller than 282 by 155.
  resize(QSize(282, 155).expandedTo(minimumSizeHint()));
  // Each call puts its second widget right after its first, so the pairs must follow the order of
  // the chain.
  setTabOrder(Server, Port);
  setTabOrder(Port, OkBtn);
  setTabOrder(OkBtn, CancelBtn);
  // The connections name the base's slots, but these are virtual, so a signal reaches the override
  // in ConnectDlg. A derived class that connected them again would run its slot twice per signal.
  connect(OkBtn, &QPushButton::clicked, this, &ConnectDlgBase::OkBtn_clicked);
  connect(CancelBtn, &QPushButton::clicked, this, &ConnectDlgBase::CancelBtn_clicked);
  connect(Server, &QLineEdit::textChanged, this, &ConnectDlgBase::Server_textChanged);
}

void ConnectDlgBase::languageChange() {
  setWindowTitle(tr("Conectar Servidor..."));
  Group->setTitle(tr("Conexão"));
  ServerLbl->setText(tr("Servidor:"));
  PortLbl->setText(tr("Porta:"));
  CancelBtn->setText(tr("&Cancelar"));
  // The shortcut is set after the text because setText replaces a button's shortcut with the one
  // its ampersand implies.
  CancelBtn->setShortcut(QKeySequence(tr("Alt+C")));
  OkBtn->setText(tr("&Ok"));
  OkBtn->setShortcut(QKeySequence(tr("Alt+O")));
  trelmIcon->setText(QString());
}

// The base slots are placeholders; ConnectDlg overrides those the constructor connects.
void ConnectDlgBase::OkBtn_clicked() { MONITOR_STUB("ConnectDlgBase", "OkBtn_clicked()"); }
void ConnectDlgBase::CancelBtn_clicked() { MONITOR_STUB("ConnectDlgBase", "CancelBtn_clicked()"); }
void ConnectDlgBase::LineEdit1_textChanged(const QString&) {
  MONITOR_STUB("ConnectDlgBase", "LineEdit1_textChanged(const QString&)");
}
void ConnectDlgBase::Server_textChanged(const QString&) {
  MONITOR_STUB("ConnectDlgBase", "Server_textChanged(const QString&)");
}

ConnectDlg::ConnectDlg(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl, const char* host, int port)
    : ConnectDlgBase(parent, name, modal, fl) {
  // Only a null host falls back to localhost; an empty one is used as it stands. The text change
  // already reaches ConnectDlg's own slot, since the base is fully built by now.
  Server->setText(monitor::fromC(host ? host : "localhost"));
  OkBtn->setEnabled(true);
  Port->setText(QString::number(port));
  pixmapOrlitIcon->hide();
  trelmIcon->hide();
  brandIcon(this, trelmIcon);
}

// 1 accepts and 0 cancels; the caller reads the Server and Port boxes, which are public, once
// exec() returns.
void ConnectDlg::OkBtn_clicked() { done(1); }
void ConnectDlg::CancelBtn_clicked() { done(0); }
void ConnectDlg::Server_textChanged(const QString& text) { OkBtn->setEnabled(!text.isEmpty()); }

GetPasswordBase::GetPasswordBase(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl)
    : QDialog(parent, fl) {
  setObjectName(QString::fromLatin1(name ? name : "GetPasswordBase"));
  setModal(modal);
  setWindowIcon(QIcon(monitor::picture("icon")));
  pixmapOrlitIcon = logoLabel(this, "pixmapOrlitIcon", {10, 100, 16, 16}, "quvarSmall", true);
  trelmIcon = logoLabel(this, "trelmIcon", {36, 95, 24, 24}, "trelmSmall", false);
  IDGroup = new QGroupBox(this);
  IDGroup->setObjectName(QStringLiteral("IDGroup"));
  IDGroup->setGeometry(10, 10, 260, 80);
  textLabel5 = label(IDGroup, "textLabel5", {20, 40, 60, 20});
  User = lineEdit(IDGroup, "User", {100, 10, 140, 20});
  Password = lineEdit(IDGroup, "Password", {100, 40, 140, 20});
  // The typed characters are shown masked; text() still gives the real ones to the login.
  Password->setEchoMode(QLineEdit::Password);
  UserLbl = label(IDGroup, "UserLbl", {20, 10, 70, 20});
  CancelBtn = button(this, "CancelBtn", {190, 100, 80, 30});
  OkBtn = button(this, "OkBtn", {108, 100, 80, 30});
  OkBtn->setEnabled(false);
  languageChange();
  resize(QSize(281, 140).expandedTo(minimumSizeHint()));
  setTabOrder(User, Password);
  setTabOrder(Password, OkBtn);
  setTabOrder(OkBtn, CancelBtn);
  connect(User, &QLineEdit::textChanged, this, &GetPasswordBase::User_changed);
  connect(Password, &QLineEdit::textChanged, this, &GetPasswordBase::Password_changed);
  connect(OkBtn, &QPushButton::clicked, this, &GetPasswordBase::OkBtn_clicked);
  connect(CancelBtn, &QPushButton::clicked, this, &GetPasswordBase::CancelBtn_clicked);
}

void GetPasswordBase::languageChange() {
  setWindowTitle(tr("Identificação"));
  textLabel5->setText(tr("Senha:"));
  UserLbl->setText(tr("Usuário:"));
  CancelBtn->setText(tr("&Cancelar"));
  CancelBtn->setShortcut(QKeySequence(tr("Alt+C")));
  OkBtn->setText(tr("&Ok"));
  OkBtn->setShortcut(QKeySequence(tr("Alt+O")));
  trelmIcon->setText(QString());
}

void GetPasswordBase::User_changed(const QString&) { MONITOR_STUB("GetPasswordBase", "User_changed(const QString&)"); }
void GetPasswordBase::Password_changed(const QString&) {
  MONITOR_STUB("GetPasswordBase", "Password_changed(const QString&)");
}
void GetPasswordBase::OkBtn_clicked() { MONITOR_STUB("GetPasswordBase", "OkBtn_clicked()"); }
void GetPasswordBase::CancelBtn_clicked() { MONITOR_STUB("GetPasswordBase", "CancelBtn_clicked()"); }

// The handle is only stored here and is used when OK is pressed, so it must stay valid while the
// dialog is open.
GetPasswordDlg::GetPasswordDlg(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl, void* handle)
    : GetPasswordBase(parent, name, modal, fl), fHandle(handle) {
  OkBtn->setEnabled(false);
  pixmapOrlitIcon->hide();
  trelmIcon->hide();
  brandIcon(this, trelmIcon);
}

void GetPasswordDlg::User_changed(const QString& text) { OkBtn->setEnabled(!text.isEmpty()); }

void GetPasswordDlg::Password_changed(const QString& text) {
  // The signal brings only the password, so the user is read from its box: OK needs both after a
  // password edit.
  OkBtn->setEnabled(!text.isEmpty() && !User->text().isEmpty());
}

void GetPasswordDlg::OkBtn_clicked() {
  std::string user = monitor::toC(User->text());
  std::string password = monitor::toC(Password->text());
  const short rc = monitorDialog::EnsureCode(monitor::tAdmin(fHandle).login(user.c_str(), password.c_str()));
  // The local copy is overwritten straight after the call, ahead of the branches, so success and
  // refusal both pass here. OPENSSL_cleanse is used because a plain memset on a buffer that is not
  // read again may be optimised away.
  OPENSSL_cleanse(password.data(), password.size());
  // The server answers 0 for the administrator, 1 for the monitoring user.
  if (rc == 0 || rc == 1) {
    // The box is emptied before closing, as the dialog object can outlive exec().
    Password->clear();
    // The server's 0 becomes 1 and its 1 becomes 2, because 0 already means cancelled. Callers
    // must compare the number: any non-zero result is a login, but not always the administrator's.
    done(rc == 0 ? 1 : 2);
    return;
  }
  // Any other answer leaves the dialog open with both boxes as typed, so the user can correct them
  // and try again.
  monitor::tPrompter::message(monitor::tPrompter::eCritical, this, tr("Atenção"), tr("Usuário e senha invalidos!"));
}

void GetPasswordDlg::CancelBtn_clicked() { done(0); }

newenvBase::newenvBase(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl) : QDialog(parent, fl) {
  setObjectName(QString::fromLatin1(name ? name : "newenvBase"));
  setModal(modal);
  group = new QGroupBox(this);
  group->setObjectName(QStringLiteral("group"));
  group->setGeometry(10, 5, 226, 60);
  Name = lineEdit(group, "Name", {60, 22, 150, 22});
  NameLbl = label(group, "NameLbl", {10, 25, 45, 16});
  OkBtn = button(this, "OkBtn", {70, 75, 80, 30});
  CancelBtn = button(this, "CancelBtn", {156, 75, 80, 30});
  pixmapOrlitIcon = logoLabel(this, "pixmapOrlitIcon", {10, 80, 16, 16}, "quvarSmall", true);
  trelmIcon = logoLabel(this, "trelmIcon", {36, 75, 24, 24}, "trelmSmall", false);
  languageChange();
  resize(246, 118);
  setTabOrder(Name, OkBtn);
  setTabOrder(OkBtn, CancelBtn);
  // The lambdas drop the signals' arguments and call the virtual slots, so NewEnvDlg's overrides
  // run; Name_changed has to read the box itself.
  connect(OkBtn, &QPushButton::clicked, this, [this] { OkBtn_clicked(); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtn_clicked(); });
  connect(Name, &QLineEdit::textChanged, this, [this] { Name_changed(); });
}

void newenvBase::languageChange() {
  setWindowTitle(tr("Novo ambiente"));
  NameLbl->setText(tr("Nome:"));
  OkBtn->setText(tr("&Ok"));
  OkBtn->setShortcut(QKeySequence(tr("Alt+O")));
  CancelBtn->setText(tr("&Cancelar"));
  CancelBtn->setShortcut(QKeySequence(tr("Alt+C")));
}

void newenvBase::OkBtn_clicked() { MONITOR_STUB("newenvBase", "OkBtn_clicked()"); }
void newenvBase::CancelBtn_clicked() { MONITOR_STUB("newenvBase", "CancelBtn_clicked()"); }
void newenvBase::Name_changed() { MONITOR_STUB("newenvBase", "Name_changed()"); }

NewEnvDlg::NewEnvDlg(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl)
    : newenvBase(parent, name, modal, fl) {
  pixmapOrlitIcon->hide();
  trelmIcon->hide();
  brandIcon(this, trelmIcon);
  // The base leaves OK enabled, and the Name box starts empty without a change signal, so it is
  // disabled here until something is typed.
  OkBtn->setEnabled(false);
}

// The text is returned as typed, with no trimming or change of case; that is left to the caller.
QString NewEnvDlg::GetName() const { return Name->text(); }

void NewEnvDlg::Name_changed() { OkBtn->setEnabled(!Name->text().isEmpty()); }
