// monitorDialog: the Audit Trail sub-page (the audit service's keys of
// [General]) and its way to the audited tables of an environment.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <cstdlib>

#include "monitor/mainwindow.h"
#include "monitor/selectdb.h"

using monitor::tPrompter;

namespace {

struct tAuditBox {
  const char* key;
  const char* def;
  QCheckBox* monitorDialog::*box;
};
// The operation switches, read as texts and written as 1 or 0.
const tAuditBox kAuditBoxes[] = {
    {"AuditSqlExec", "1", &monitorDialog::AuditSQLExec},
    {"AuditProcExec", "1", &monitorDialog::AuditSPExec},
    {"AuditThreadComment", "1", &monitorDialog::AuditThreadOBS},
    {"AuditERPUserName", "1", &monitorDialog::AuditERPUser},
    {"AuditSingleThread", "0", &monitorDialog::AuditSingleThread},
};

}  // namespace

void monitorDialog::auditLevelRule() {
  const QString level = AuditLevel->currentText();
  const bool byLevel = level == QLatin1String("2") || level == QLatin1String("3");
  for (QCheckBox* c : {AuditSQLExec, AuditSPExec, AuditThreadOBS, AuditERPUser})
    c->setEnabled(byLevel && AuditTrail->isChecked());
}

void monitorDialog::LoadAuditTrail() {
  const int log = readInteger("General", "AuditLog", 0);
  AuditServer->setText(readString("General", "AuditServer", ""));
  const QString port = readString("General", "AuditPort", "");
  AuditPort->setText(port.isEmpty() ? QStringLiteral("7891") : port);
  QString level = readString("General", "AuditLevel", "");
  if (level.isEmpty()) level = QStringLiteral("1");
  const int item = AuditLevel->findText(level);
  if (item >= 0)
    AuditLevel->setCurrentIndex(item);
  else  // a non-editable box shows an unknown value in place of the current item's text
    AuditLevel->setItemText(AuditLevel->currentIndex(), level);
  AuditTrail->setChecked(log > 0);
  for (const tAuditBox& b : kAuditBoxes) {
    QString v = readString("General", b.key, "");
    if (v.isEmpty()) v = QLatin1String(b.def);
    (this->*b.box)->setChecked(v.startsWith(QLatin1Char('1')));
  }
  const bool all = readInteger("General", "AuditAll", 0) != 0;
  AuditAll->setChecked(all);
  AuditSome->setChecked(!all);
  AuditTrail_clicked();
}

void monitorDialog::AuditTrail_clicked() {
  const bool on = AuditTrail->isChecked();
  if (on)
    tPrompter::message(tPrompter::eWarning, this, QString::fromUtf8("Atenção"),
                       QString::fromUtf8("Audit Trail está descontinuado!"));
  fChanged[monitor::eAuditTrail] = true;
  for (QWidget* w : std::initializer_list<QWidget*>{AuditServer, AuditPort, AuditLevel, AuditAll, AuditSome,
                                                    AuditSingleThread})
    w->setEnabled(on);
  AuditConfig->setEnabled(on && AuditSome->isChecked());
  auditLevelRule();
  setChanged(monitor::eAuditTrail);
}

void monitorDialog::AuditTrail_changed() {
  if (!AuditServer->text().isEmpty() && !AuditPort->text().isEmpty() &&
      std::atoi(monitor::toC(AuditPort->text()).c_str()) > 0)
    fChanged[monitor::eAuditTrail] = true;
  setChanged(monitor::eAuditTrail, fChanged[monitor::eAuditTrail]);
  AuditConfig->setEnabled(AuditSome->isChecked());
  auditLevelRule();
}

void monitorDialog::AuditAll_clicked() {
  AuditSome->setChecked(!AuditAll->isChecked());
  AuditTrail_changed();
}

void monitorDialog::AuditSome_clicked() {
  AuditAll->setChecked(!AuditSome->isChecked());
  AuditTrail_changed();
  AuditConfig->setEnabled(true);
}

void monitorDialog::AuditServer_changed() { groupBox18->setEnabled(!AuditServer->text().isEmpty()); }

void monitorDialog::AuditConfig_clicked() {
  SelectDBDlg dlg(fHandle, nullptr, nullptr, false, {}, monitor::fromC(fServerName), QString::number(fServerPort));
  dlg.exec();
}

void monitorDialog::SaveAuditTrail() {
  if (!fChanged[monitor::eAuditTrail]) return;
  writeInteger("General", "AuditLog", AuditTrail->isChecked() ? 1 : 0);
  writeString("General", "AuditServer", AuditServer->text());
  writeString("General", "AuditPort", AuditPort->text());
  writeString("General", "AuditLevel", AuditLevel->currentText());
  writeInteger("General", "AuditAll", AuditAll->isChecked() ? 1 : 0);
  for (const tAuditBox& b : kAuditBoxes) writeInteger("General", b.key, (this->*b.box)->isChecked() ? 1 : 0);
  setChanged(monitor::eAuditTrail, false);
}
