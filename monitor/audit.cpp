// The Audit Trail sub-page (the audit service's keys of [General]) and its
// way to the audited tables of an environment.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <cstdlib>

#include "monitor/compat.h"
#include "monitor/configpages.h"

namespace monitor {

namespace {

// Ties a settings key to its check box. load and save walk the same table, so a new row is both
// read and written; its enabling still has to be added to levelRule or trailClicked.
struct tAuditBox {
  const char* key;
  // Used by load when the key reads as empty; a stored "0" is kept.
  const char* def;
  QCheckBox* form::tAuditForm::*box;
};
// The operation switches, read as texts and written as 1 or 0.
const tAuditBox kAuditBoxes[] = {
    {"AuditSqlExec", "1", &form::tAuditForm::AuditSQLExec},
    {"AuditProcExec", "1", &form::tAuditForm::AuditSPExec},
    {"AuditThreadComment", "1", &form::tAuditForm::AuditThreadOBS},
    {"AuditERPUserName", "1", &form::tAuditForm::AuditERPUser},
    {"AuditSingleThread", "0", &form::tAuditForm::AuditSingleThread},
};

}  // namespace

// The four operation switches need the trail on and level 2 or 3. Disabling leaves their check
// marks alone, so save still writes them.
void tAuditPage::levelRule() {
  const QString level = f.AuditLevel->currentText();
  const bool byLevel = level == QLatin1String("2") || level == QLatin1String("3");
  for (QCheckBox* c : {f.AuditSQLExec, f.AuditSPExec, f.AuditThreadOBS, f.AuditERPUser})
    c->setEnabled(byLevel && f.AuditTrail->isChecked());
}

void tAuditPage::load() {
  const int log = fHost.readInteger("General", "AuditLog", 0);
  f.AuditServer->setText(fHost.readString("General", "AuditServer", ""));
  // The default port is only shown here; it reaches the settings through save.
  const QString port = fHost.readString("General", "AuditPort", "");
  f.AuditPort->setText(port.isEmpty() ? QStringLiteral("7891") : port);
  QString level = fHost.readString("General", "AuditLevel", "");
  if (level.isEmpty()) level = QStringLiteral("1");
  const int item = f.AuditLevel->findText(level);
  if (item >= 0)
    f.AuditLevel->setCurrentIndex(item);
  else  // a non-editable box shows an unknown value in place of the current item's text
    f.AuditLevel->setItemText(f.AuditLevel->currentIndex(), level);
  f.AuditTrail->setChecked(log > 0);
  for (const tAuditBox& b : kAuditBoxes) {
    // Only the first character counts: "1" checks the box, "0" or "true" clears it.
    QString v = fHost.readString("General", b.key, "");
    if (v.isEmpty()) v = QLatin1String(b.def);
    (f.*b.box)->setChecked(v.startsWith(QLatin1Char('1')));
  }
  const bool all = fHost.readInteger("General", "AuditAll", 0) != 0;
  f.AuditAll->setChecked(all);
  f.AuditSome->setChecked(!all);
  // Runs last because it derives the enabled states from the boxes set above. With AuditLog above
  // 0 it also shows the warning during loading.
  trailClicked();
}

void tAuditPage::trailClicked() {
  const bool on = f.AuditTrail->isChecked();
  if (on)
    tPrompter::message(tPrompter::eWarning, fHost.window(), QString::fromUtf8("Atenção"),
                       QString::fromUtf8("Audit Trail está descontinuado!"));
  for (QWidget* w : std::initializer_list<QWidget*>{f.AuditServer, f.AuditPort, f.AuditLevel, f.AuditAll, f.AuditSome,
                                                    f.AuditSingleThread})
    w->setEnabled(on);
  // The table selection needs both the trail and the "some" choice, so it is left out of the loop
  // above.
  f.AuditConfig->setEnabled(on && f.AuditSome->isChecked());
  levelRule();
  changed();
}

// Raises the page's changed flag but never lowers it. A first edit counts only with a server and a
// positive port: "abc" converts to 0 and leaves the flag as it was.
void tAuditPage::trailChanged() {
  const bool complete = !f.AuditServer->text().isEmpty() && !f.AuditPort->text().isEmpty() &&
                        std::atoi(toC(f.AuditPort->text()).c_str()) > 0;
  fHost.setChanged(flag(), fHost.changed(flag()) || complete);
  f.AuditConfig->setEnabled(f.AuditSome->isChecked());
  levelRule();
}

void tAuditPage::allClicked() {
  f.AuditSome->setChecked(!f.AuditAll->isChecked());
  trailChanged();
}

void tAuditPage::someClicked() {
  f.AuditAll->setChecked(!f.AuditSome->isChecked());
  trailChanged();
  // Comes after trailChanged, which sets this button from AuditSome and would otherwise have the
  // last word.
  f.AuditConfig->setEnabled(true);
}

void tAuditPage::serverChanged() { f.groupBox18->setEnabled(!f.AuditServer->text().isEmpty()); }

// Writes nothing unless the changed flag is up, and lowers it at the end, so a second save without
// edits does nothing.
void tAuditPage::save() {
  if (!fHost.changed(flag())) return;
  fHost.writeInteger("General", "AuditLog", f.AuditTrail->isChecked() ? 1 : 0);
  fHost.writeString("General", "AuditServer", f.AuditServer->text());
  fHost.writeString("General", "AuditPort", f.AuditPort->text());
  fHost.writeString("General", "AuditLevel", f.AuditLevel->currentText());
  fHost.writeInteger("General", "AuditAll", f.AuditAll->isChecked() ? 1 : 0);
  for (const tAuditBox& b : kAuditBoxes) fHost.writeInteger("General", b.key, (f.*b.box)->isChecked() ? 1 : 0);
  fHost.setChanged(flag(), false);
}

}  // namespace monitor
