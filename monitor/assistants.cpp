// The Assistants page's tools: the connection test, the index monitoring
// switch and the virtual index selection.
#include "monitor/assistantspage.h"

#include <QApplication>
#include <QCoreApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "lib_base/inifile.h"
#include "monitor/connection.h"
#include "monitor/dbtools.h"
#include "monitor/wizards.h"

namespace monitor {

namespace {

// The texts keep the window's translation context.
QString tr(const char* text) { return QCoreApplication::translate("monitorDialog", text); }

}  // namespace

// Collects the database kind and environment in the wizard and tries the connection only after it
// is accepted. The target is "keyword/environment"; a kind with no keyword leaves the part before
// the slash empty.
void tAssistantsPage::testConnection() {
  // The wait cursor covers only the building of the wizard. It is restored before exec, or the
  // dialog would run under a busy cursor.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ConnectWizard wizard(nullptr, nullptr, false, {});
  QApplication::restoreOverrideCursor();
  if (wizard.exec() != QDialog::Accepted) return;
  const char* keyword = kindKeyword(wizard.databases->currentText());
  const std::string env = std::string(keyword ? keyword : "") + "/" + toC(wizard.environment->text());
  // The tData is a temporary, destroyed at the end of this statement, so only rc is left when the
  // result is shown. A negative rc is a failure.
  const short rc = tData(fPort).connect(fServerName, env);
  const QString title = tr("Assistente de Conexão");
  if (rc >= 0)
    tPrompter::message(tPrompter::eInformation, fWindow, title, tr("Conexão Ok!"));
  else
    tPrompter::message(tPrompter::eCritical, fWindow, title, connectFailure(tr("Falha de conexão : "), rc, false));
}

void tAssistantsPage::indexMonitoring() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  IndexMonWizard wizard(nullptr, nullptr, false, {});
  QApplication::restoreOverrideCursor();
  int traceIndex = fServer.readInteger("General", "TraceIndex", 0);
  wizard.radio_on->setChecked(traceIndex != 0);
  wizard.radio_off->setChecked(traceIndex == 0);
  if (wizard.exec() == QDialog::Accepted) {
    traceIndex = wizard.radio_on->isChecked() ? 1 : 0;
    fServer.writeInteger("General", "TraceIndex", traceIndex);
  }
  // Reached after a cancel too, with traceIndex as it was read. With monitoring off and
  // has_indexes at 2 the button stays enabled, so existing virtual indexes can still be managed.
  const int hasIndexes = fServer.readInteger("VirtualIndex", "has_indexes", 0);
  f.VirtualIndexBtn->setEnabled(traceIndex != 0 || hasIndexes != 0);
}

void tAssistantsPage::virtualIndexes() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  VirtualIndexWizard wizard(nullptr, nullptr, false, {});
  QApplication::restoreOverrideCursor();
  wizard.SetPort(fPort);
  wizard.SetServer(fromC(fServerName));
  ::velmorix::tString db, env;
  // The last accepted choice preselects the wizard; an empty setting leaves the wizard's own
  // selection alone.
  fIni.ReadString("VirtualIndex", "DB", "", db);
  if (db.Len() > 0) wizard.SetDB(fromC(db.Str()));
  fIni.ReadString("VirtualIndex", "Environment", "", env);
  if (env.Len() > 0) wizard.SetEnv(fromC(env.Str()));
  wizard.bMonitoringOn = fServer.readInteger("General", "TraceIndex", 0) > 0;
  if (wizard.exec() != QDialog::Accepted) return;
  if (wizard.bRewritten) fServer.writeInteger("VirtualIndex", "has_indexes", wizard.fVirtualCount);
  if (wizard.bTurnOffMonitoring) {
    // With indexes left, say a count of 3, the button stays enabled, the same rule as in
    // indexMonitoring.
    if (wizard.fVirtualCount == 0) f.VirtualIndexBtn->setEnabled(false);
    fServer.writeInteger("General", "TraceIndex", 0);
  }
  fIni.WriteString("VirtualIndex", "DB", toC(wizard.databases->currentText()).c_str());
  fIni.WriteString("VirtualIndex", "Environment", toC(wizard.environment->text()).c_str());
}

}  // namespace monitor
