// What the monitor's end-to-end tests and the screenshot driver share: a
// private X server, the application, the server program with monitor
// credentials, data sessions through libskorv.so, and hands that answer
// the connection and login dialogs.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "client/skorv.h"
#include "lib_common/storedpwd.h"
#include "lib_velmorix/session/tests/serverproc.h"
#include "monitor/dialogs.h"
#include "tests/support/odbc_fixture.h"

namespace monitor::testing {

// Xvfb on a free display, for this process and its children.
class tXvfb {
 public:
  tXvfb() {
    for (int d = 90 + int(getpid() % 300); d < 1000; ++d) {
      const std::string lock = "/tmp/.X" + std::to_string(d) + "-lock";
      if (access(lock.c_str(), F_OK) == 0) continue;
      pid = fork();
      if (pid == 0) {
        const std::string disp = ":" + std::to_string(d);
        execlp("Xvfb", "Xvfb", disp.c_str(), "-screen", "0", "1280x900x24", "-nolisten", "tcp", nullptr);
        _exit(127);
      }
      const std::string sock = "/tmp/.X11-unix/X" + std::to_string(d);
      for (int i = 0; i < 100 && access(sock.c_str(), F_OK) != 0; ++i) usleep(50000);
      if (access(sock.c_str(), F_OK) == 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
        display = ":" + std::to_string(d);
        setenv("DISPLAY", display.c_str(), 1);
        return;
      }
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  ~tXvfb() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  bool ok() const { return !display.empty(); }
  std::string display;
  pid_t pid = -1;
};

// One X server for the process: the application connects to the display
// of the first suite and keeps it, so a later suite must not end it.
inline tXvfb* ProcessXvfb() {
  static tXvfb xvfb;
  return &xvfb;
}

// One application for the process, on the X server when there is one.
inline QApplication* App(bool onX) {
  static QApplication* app = nullptr;
  if (!app) {
    setenv("QT_QPA_PLATFORM", onX ? "xcb" : "offscreen", 1);
    static int argc = 1;
    static char name[] = "tarnwicke";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
  }
  return app;
}

inline std::string StoredPassword(const char* clear) {
  ::velmorix::tString cipher;
  WriteEncryptedPassword(::velmorix::tString(clear), cipher);
  return std::string("\\\\") + cipher.Str();
}

// A server ini with the administrator's credentials and the fixture's
// environment VMX (POSTGRES/VMX, or MYSQL/VMX on MariaDB).
inline std::string MonitorIni(const ::velmorix::testing::DbFixture& db, const std::string& extra = "") {
  const std::string kind = db.kind == "mariadb" ? "MYSQL" : "POSTGRES";
  return "[General]\nThreadMin=6\nODBC30=1\nuser=adm\npassword=" + StoredPassword("pw") + "\n" + extra + "[" + kind +
         "]\nClientLibrary=libodbc.so.2\n[" + kind + "/VMX]\nConnectionMode=2\nConnectionString=DSN=" + db.dsn +
         ";UID=" + db.user + ";PWD=" + db.password + "\n";
}

// An application session through libskorv.so.
struct tSession {
  H_Zix h;
  short rc;
  H_File w = 0;
  tSession(int port, const char* user) : h(v40ZQ_GetZixConn(0, short(port))) {
    rc = v40ZQ_Connect(h, const_cast<char*>("127.0.0.1"), const_cast<char*>("POSTGRES/VMX"), const_cast<char*>(user));
  }
  ~tSession() {
    v40ZQ_DisConnect(h);
    v40ZQ_Release(h);
  }
  // Opens the table and reads some records (input/output the server counts).
  bool Work(const std::string& table, int reads) {
    if (!w) w = v40ZQ_Open(h, const_cast<char*>(table.c_str()), false, false);
    if (w <= 0) return false;
    v40ZQ_First(h, w, nullptr, 0);
    for (int i = 0; i < reads; ++i)
      if (v40ZQ_Skip(h, w, nullptr, 1, 0) != 0) v40ZQ_First(h, w, nullptr, 0);
    return true;
  }
  bool Lock(int recno) { return w > 0 && v40ZQ_Lock(h, w, recno) == 0; }
};

// A table of n rows in the fixture's database.
inline std::string MakeTable(const ::velmorix::testing::DbFixture& db, const char* tag, int rows) {
  const std::string t = std::string("mon_") + tag + "_" + std::to_string(getpid());
  db.Query("SET client_min_messages = warning; DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t +
           " (code char(6) NOT NULL DEFAULT ' ', d_e_l_e_t_ char(1) NOT NULL DEFAULT ' ', "
           "r_e_c_n_o_ integer NOT NULL DEFAULT 0, r_e_c_d_e_l_ integer NOT NULL DEFAULT 0, PRIMARY KEY (r_e_c_n_o_)); "
           "INSERT INTO " + t + " (code, r_e_c_n_o_) SELECT 'C' || i, i FROM generate_series(1, " +
           std::to_string(rows) + ") i");
  return t;
}

// Answers the connection dialog with server and port and the login dialog
// with user and password while they come up; stop() ends it.
class tDialogHands : public QObject {
 public:
  tDialogHands(std::string server, int port, std::string user, std::string password)
      : fServer(std::move(server)), fPort(port), fUser(std::move(user)), fPassword(std::move(password)) {
    fTimer.setInterval(50);
    QObject::connect(&fTimer, &QTimer::timeout, [this] { poke(); });
    fTimer.start();
  }
  int logins = 0;
  bool cancelConnect = false;
  // Cancels the login dialog once it has been answered this many times.
  int cancelLoginAfter = -1;
  // What the connection dialog offered before the hands typed.
  QString proposedServer, proposedPort;

 private:
  void poke() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible()) continue;
      if (auto* c = qobject_cast<ConnectDlg*>(w)) {
        if (cancelConnect) {
          QTest::mouseClick(c->CancelBtn, Qt::LeftButton);
          return;
        }
        proposedServer = c->Server->text();
        proposedPort = c->Port->text();
        c->Server->setText(QString::fromStdString(fServer));
        c->Port->setText(QString::number(fPort));
        QTest::mouseClick(c->OkBtn, Qt::LeftButton);
        return;
      }
      if (auto* p = qobject_cast<GetPasswordDlg*>(w)) {
        if (cancelLoginAfter >= 0 && logins >= cancelLoginAfter) {
          QTest::mouseClick(p->CancelBtn, Qt::LeftButton);
          return;
        }
        ++logins;
        p->User->setText(QString::fromStdString(fUser));
        p->Password->setText(QString::fromStdString(fPassword));
        QTest::mouseClick(p->OkBtn, Qt::LeftButton);
        return;
      }
    }
  }
  QTimer fTimer;
  std::string fServer;
  int fPort;
  std::string fUser, fPassword;
};

// Runs the event loop until cond holds or ms pass.
inline bool WaitUntil(const std::function<bool()>& cond, int ms = 15000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    QTest::qWait(20);
  }
  return true;
}

}  // namespace monitor::testing
