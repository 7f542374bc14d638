// monitorDialog: the Assistants page's tools — the connection test, the
// index monitoring switch and the virtual index selection.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "monitor/connection.h"
#include "monitor/dbtools.h"
#include "monitor/mainwindow.h"
#include "monitor/wizards.h"

using monitor::tPrompter;

void monitorDialog::TstConnectBtn_clicked() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ConnectWizard wizard(nullptr, nullptr, false, {});
  QApplication::restoreOverrideCursor();
  if (wizard.exec() != QDialog::Accepted) return;
  const char* keyword = monitor::kindKeyword(wizard.databases->currentText());
  const std::string env = std::string(keyword ? keyword : "") + "/" + monitor::toC(wizard.environment->text());
  const short rc = monitor::tData(fServerPort).connect(fServerName, env);
  const QString title = tr("Assistente de Conexão");
  if (rc >= 0)
    tPrompter::message(tPrompter::eInformation, this, title, tr("Conexão Ok!"));
  else
    tPrompter::message(tPrompter::eCritical, this, title, monitor::connectFailure(tr("Falha de conexão : "), rc, false));
}

void monitorDialog::MonitorIndexBtn_clicked() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  IndexMonWizard wizard(nullptr, nullptr, false, {});
  QApplication::restoreOverrideCursor();
  int traceIndex = readInteger("General", "TraceIndex", 0);
  wizard.radio_on->setChecked(traceIndex != 0);
  wizard.radio_off->setChecked(traceIndex == 0);
  if (wizard.exec() == QDialog::Accepted) {
    traceIndex = wizard.radio_on->isChecked() ? 1 : 0;
    writeInteger("General", "TraceIndex", traceIndex);
  }
  const int hasIndexes = readInteger("VirtualIndex", "has_indexes", 0);
  VirtualIndexBtn->setEnabled(traceIndex != 0 || hasIndexes != 0);
}

void monitorDialog::VirtualIndexBtn_clicked() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  VirtualIndexWizard wizard(nullptr, nullptr, false, {});
  QApplication::restoreOverrideCursor();
  wizard.SetPort(fServerPort);
  wizard.SetServer(monitor::fromC(fServerName));
  velmorix::tString db, env;
  fIniFile->ReadString("VirtualIndex", "DB", "", db);
  if (db.Len() > 0) wizard.SetDB(monitor::fromC(db.Str()));
  fIniFile->ReadString("VirtualIndex", "Environment", "", env);
  if (env.Len() > 0) wizard.SetEnv(monitor::fromC(env.Str()));
  wizard.bMonitoringOn = readInteger("General", "TraceIndex", 0) > 0;
  if (wizard.exec() != QDialog::Accepted) return;
  if (wizard.bRewritten) writeInteger("VirtualIndex", "has_indexes", wizard.fVirtualCount);
  if (wizard.bTurnOffMonitoring) {
    if (wizard.fVirtualCount == 0) VirtualIndexBtn->setEnabled(false);
    writeInteger("General", "TraceIndex", 0);
  }
  fIniFile->WriteString("VirtualIndex", "DB", monitor::toC(wizard.databases->currentText()).c_str());
  fIniFile->WriteString("VirtualIndex", "Environment", monitor::toC(wizard.environment->text()).c_str());
}
