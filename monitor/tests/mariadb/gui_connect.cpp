// The connection test of the Assistants page against the real server on a
// MariaDB environment, under Xvfb.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

#include "monitor/compat.h"
#include "monitor/mainwindow.h"
#include "monitor/tests/harness.h"
#include "monitor/wizards.h"

using namespace monitor::testing;
using velmorix::testing::DbFixture;
using velmorix::testing::tServerProcess;

namespace {

// Drives the connection test of the main window end to end: a private display, the application, a
// server started from MonitorIni, then the window, whose own connection and login dialogs
// tDialogHands answers. Each case fills in a ConnectWizard from a timer and compares the one
// message the prompter script collects. The display must be up before App(true), because the
// application connects to it when it is created.
const DbFixture& Db() { return DbFixture::Get("mariadb"); }

TEST(MonitorMySQL, ConnectionTestReachesTheEnvironmentThroughTheServer) {
  if (!Db().ok) GTEST_SKIP() << Db().why;
  tXvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << "no Xvfb";
  App(true);
  tServerProcess server(MonitorIni(Db()), VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(server.Start()) << server.Output();
  const QString work = QDir::tempPath() + QStringLiteral("/tarnwicke-my-%1").arg(getpid());
  QDir().mkpath(work);
  QDir::setCurrent(work);
  QStringList seen;
  monitor::tPrompter::setScript([&seen](const QString& what) {
    seen << what;
    return QString();
  });
  std::unique_ptr<monitorDialog> w;
  {
    // The hands poll from a timer, so they must exist before the constructor brings up its
    // dialogs; they overwrite otherhost and 7890 with the running server's address.
    tDialogHands hands("127.0.0.1", server.port, "adm", "pw");
    w = std::make_unique<monitorDialog>(nullptr, nullptr, false, Qt::WindowFlags{}, "otherhost", 7890);
  }
  w->show();
  struct {
    const char *kind, *env;
    const char* said;
  } cases[] = {
      {"MySQL", "VMX", "Assistente de Conexão\tConexão Ok!"},
      {"MySQL", "NOPE", "Assistente de Conexão\tFalha de conexão : -"},
      {"Postgres", "VMX", "Assistente de Conexão\tFalha de conexão : -"},  // no such environment here
  };
  for (auto& c : cases) {
    // Queued before the click, so that it fires in the event loop running while the wizard is up;
    // the message is expected by the time the click returns.
    QTimer::singleShot(300, [&c] {
      for (QWidget* t : QApplication::topLevelWidgets())
        if (auto* z = qobject_cast<ConnectWizard*>(t); z && z->isVisible()) {
          z->databases->setCurrentText(QString::fromUtf8(c.kind));
          z->environment->setText(QString::fromUtf8(c.env));
          z->showPage(z->WizardPage_3);
          QTest::mouseClick(z->finishButton(), Qt::LeftButton);
        }
    });
    seen.clear();
    QTest::mouseClick(w->TstConnectBtn, Qt::LeftButton);
    ASSERT_EQ(seen.size(), 1) << c.kind << "/" << c.env;
    EXPECT_TRUE(seen[0].startsWith(QString::fromUtf8(c.said))) << seen[0].toStdString();
  }
  w.reset();
  // The script holds a reference to seen, so it must go before seen does.
  monitor::tPrompter::setScript(nullptr);
  QDir(work).removeRecursively();
}

}  // namespace
