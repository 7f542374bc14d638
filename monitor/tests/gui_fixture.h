// The fixture of the window's end-to-end tests: the real window under Xvfb
// against one real server program per test process (the PostgreSQL
// fixture's environment VMX), the operator who answers its boxes, and the
// helpers that read what the server holds.
#pragma once

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLCDNumber>
#include <QLabel>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>

#include "monitor/compat.h"
#include "monitor/connection.h"
#include "monitor/graph.h"
#include "monitor/locksdlg.h"
#include "monitor/mainwindow.h"
#include "monitor/selectdb.h"
#include "monitor/wizards.h"
#include "monitor/tracedlg.h"
#include "monitor/tests/harness.h"

namespace monitor::testing {

using ::velmorix::testing::DbFixture;
using ::velmorix::testing::SlurpFile;
using ::velmorix::testing::tServerProcess;

inline const DbFixture& Db() { return DbFixture::Get("pg"); }

struct tEnded {};

// The operator: answers every box and file dialog from a table of
// prefixes, and keeps what was asked.
struct tOperator {
  std::map<QString, QString> answers;  // "title\ttext" prefix -> answer
  QStringList seen;
  tOperator() {
    monitor::tPrompter::setScript([this](const QString& what) {
      seen << what;
      for (auto& [prefix, answer] : answers)
        if (what.startsWith(prefix)) return answer;
      return QString();
    });
  }
  ~tOperator() { monitor::tPrompter::setScript(nullptr); }
  bool saw(const QString& prefix) const {
    for (const QString& s : seen)
      if (s.startsWith(prefix)) return true;
    return false;
  }
};

class MonitorGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb = ProcessXvfb();
    if (!Db().ok || !xvfb->ok()) return;
    App(true);
    monitor::setEndHook([] { throw tEnded{}; });
    server = new tServerProcess(MonitorIni(Db(), "SecurePassword=1\n"), VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    started = server->Start();
    table = MakeTable(Db(), "gui", 200);
    home = QDir::currentPath();
    work = QDir::tempPath() + QStringLiteral("/tarnwicke-gui-%1").arg(getpid());
    QDir().mkpath(work);
    QDir::setCurrent(work);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
    xvfb = nullptr;
    // Back out of the folder first: the suites after this one run in this process.
    if (!home.isEmpty()) QDir::setCurrent(home);
    if (!work.isEmpty()) QDir(work).removeRecursively();
  }
  void SetUp() override {
    if (!Db().ok) GTEST_SKIP() << Db().why;
    ASSERT_TRUE(xvfb->ok()) << "no Xvfb";
    ASSERT_TRUE(started) << server->Output();
    QFile::remove(QStringLiteral("tarnwicke.ini"));
  }

  // The main window logged in as the administrator, shown.
  std::unique_ptr<monitorDialog> Open() {
    tDialogHands hands("127.0.0.1", server->port, "adm", "pw");
    auto w = std::make_unique<monitorDialog>(nullptr, nullptr, false, Qt::WindowFlags{}, "otherhost", 7890);
    w->show();
    return w;
  }
  static QString Col(q3::ListViewItem* i, int c) { return i->text(c); }

  inline static tXvfb* xvfb = nullptr;
  inline static tServerProcess* server = nullptr;
  inline static bool started = false;
  inline static std::string table;
  inline static QString work, home;
};

// The value of section/key in the server's velmorix.ini as the file holds it
// (names compared without regard to case), or "<absent>".
inline std::string FileValue(const std::string& dir, const std::string& section, const std::string& key) {
  std::istringstream in(SlurpFile(dir + "velmorix.ini"));
  std::string line, current;
  auto up = [](std::string s) {
    for (char& c : s) c = char(toupper(static_cast<unsigned char>(c)));
    return s;
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      current = line.substr(1, line.find(']') - 1);
    } else if (up(current) == up(section)) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos && up(line.substr(0, eq)) == up(key)) return line.substr(eq + 1);
    }
  }
  return "<absent>";
}

// The clear text of a stored-form password value, or "<not stored form>".
inline std::string ClearOf(const std::string& stored) {
  ::velmorix::tString clear;
  if (stored.substr(0, 2) != "\\\\" || !ReadEncryptedPassword(::velmorix::tString(stored.substr(2).c_str()), clear))
    return "<not stored form>";
  return clear.Str();
}

// Acts once on the first shown window of class T (a dialog run by exec()).
template <class T>
void OnceShown(std::function<void(T*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(50);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<T*>(w); d && d->isVisible()) {
        timer->stop();
        timer->deleteLater();
        act(d);
        return;
      }
  });
  timer->start();
}

inline void AnswerName(const char* name) {
  OnceShown<NewEnvDlg>([name](NewEnvDlg* d) {
    QTest::keyClicks(d->Name, name);
    QTest::mouseClick(d->OkBtn, Qt::LeftButton);
  });
}

// A value written on the server through the monitor's own connection.
inline void Put(monitorDialog* w, const char* section, const char* key, const char* value) {
  ASSERT_EQ(ZQ_WriteIniString(w->fHandle, const_cast<char*>(section), const_cast<char*>(key), const_cast<char*>(value)),
            0);
}

// Writes section/key back to `value` when the test ends, however it ends:
// the suite's one server serves the tests after it (an audit trail left on
// makes it refuse every session without an audit service).
struct tPutBack {
  monitorDialog* w;
  const char *section, *key, *value;
  ~tPutBack() {
    ZQ_WriteIniString(w->fHandle, const_cast<char*>(section), const_cast<char*>(key), const_cast<char*>(value));
  }
};

inline void Pick(QComboBox* box, const QString& text) {
  box->setCurrentText(text);
  emit box->activated(box->currentIndex());
}

// The Users page at the fast speed once it lists `rows` sessions (some,
// when 0), its first row selected.
inline void SelectFirstUser(monitorDialog* w, int rows = 0) {
  w->setView(QStringLiteral("Rápida"));
  w->MainTabs->setCurrentIndex(1);
  ASSERT_TRUE(WaitUntil([&] { return rows ? w->UserList->childCount() == rows : w->UserList->childCount() > 0; }));
  w->UserList->setSelected(w->UserList->firstChild());
}

// The sub-page shown again: it reloads its default entry.
inline void Reselect(monitorDialog* w, QWidget* page) {
  w->ConfigTab->setCurrentWidget(w->GeneralPage);
  w->ConfigTab->setCurrentWidget(page);
}

}  // namespace monitor::testing
