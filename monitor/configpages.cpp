// The General and Advanced sub-pages, and what every sub-page of its own
// shares. The password boxes never show the stored password: they show a
// mask, and a box that still holds it leaves the stored value as it is.
#include "monitor/configpages.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>

#include "monitor/compat.h"
#include "monitor/settings.h"

namespace monitor {

namespace {

void refuse(QWidget* parent, const QString& text) {
  tPrompter::message(tPrompter::eCritical, parent, QString::fromUtf8("Atenção"), text);
}

}  // namespace

// The tab texts keep the window's translation context.
QString tOwnConfigPage::tab() const { return QCoreApplication::translate("monitorDialog", fTab); }

void tGeneralPage::load() {
  f.UserName->setText(fHost.readString("General", "user", ""));
  // Both boxes of a pair get the same mask, so an untouched pair still agrees when isValid()
  // compares them, and save() can recognise it.
  f.Password->setText(passwordMask());
  f.RetypePsw->setText(passwordMask());
  f.UserName_2->setText(fHost.readString("General", "guestuser", ""));
  f.Password_2->setText(passwordMask());
  f.RetypePsw_2->setText(passwordMask());
}

// An empty refusal means the form may be saved; otherwise its text is both the reason shown to the
// operator and the cause of the false result.
bool tGeneralPage::isValid() {
  const QString refusal = generalRefusal(f.UserName->text(), f.Password->text(), f.RetypePsw->text(),
                                         f.UserName_2->text(), f.Password_2->text(), f.RetypePsw_2->text());
  if (!refusal.isEmpty()) refuse(fHost.window(), refusal);
  return refusal.isEmpty();
}

void tGeneralPage::save() {
  fHost.writeString("General", "user", f.UserName->text());
  // Writing the mask would replace the real password with the mask's own characters, so a box
  // still holding it is skipped. The user names have no such test and are written on each save.
  if (f.Password->text() != passwordMask()) fHost.writeString("General", "password", trimSpaces(f.Password->text()));
  fHost.writeString("General", "guestuser", f.UserName_2->text());
  if (f.Password_2->text() != passwordMask())
    fHost.writeString("General", "guestpassword", trimSpaces(f.Password_2->text()));
  fHost.writeInteger("General", "guestcankill", f.chkCanKillUser->isChecked() ? 1 : 0);
  // Cleared after the writes; this also lets the window work out again whether Save stays enabled
  // for other pages.
  fHost.setChanged(flag(), false);
}

void tAdvancedPage::load() {
  // Any positive number counts as on. A stored 2 shows as checked and goes back as 1 on the next
  // save; a stored -1 shows as unchecked and goes back as 0.
  f.m_ThreadInfo->setChecked(fHost.readInteger("General", "ThreadInfo", 0) > 0);
  f.m_LogFull->setChecked(fHost.readInteger("General", "LogFull", 0) > 0);
  f.m_GlbProfiler->setChecked(fHost.readInteger("General", "GlbPRofiler", 0) > 0);
  f.m_ThreadMin->setText(fHost.readString("General", "threadmin", "10"));
  f.m_ThreadInc->setText(fHost.readString("General", "threadinc", "5"));
  f.m_Disable->setChecked(fHost.isDisabled("General"));
  f.m_ThreadMax->setText(fHost.readString("General", "threadmax", "0"));
}

bool tAdvancedPage::isValid() {
  const QString refusal = advancedRefusal(f.m_ThreadMin->text(), f.m_ThreadMax->text(), f.m_ThreadInc->text());
  if (!refusal.isEmpty()) refuse(fHost.window(), refusal);
  return refusal.isEmpty();
}

void tAdvancedPage::save() {
  fHost.writeInteger("General", "ThreadInfo", f.m_ThreadInfo->isChecked() ? 1 : 0);
  fHost.writeInteger("General", "LogFull", f.m_LogFull->isChecked() ? 1 : 0);
  // load() reads the key in this same spelling, so the two must change together or the box no
  // longer shows what was saved.
  fHost.writeInteger("General", "GlbPRofiler", f.m_GlbProfiler->isChecked() ? 1 : 0);
  fHost.writeString("General", "ThreadMin", f.m_ThreadMin->text());
  fHost.writeString("General", "ThreadMax", f.m_ThreadMax->text());
  fHost.writeString("General", "ThreadInc", f.m_ThreadInc->text());
  // The Disable state has its own call on the host, apart from the settings, and is sent on each
  // save even when the box was not touched.
  fHost.disable("General", f.m_Disable->isChecked());
  fHost.setChanged(flag(), false);
}

// Compares the box with the server's state at the moment of the click. If stored is true and the
// box was just cleared, the operator is asked; "Não" ticks it again. A box that is back at the
// stored state needs no question and leaves the changed flag as it was. Nothing is sent to the
// server to change the state here: that waits for save().
void tAdvancedPage::disableClicked() {
  const bool stored = fHost.isDisabled("General");
  if (f.m_Disable->isChecked() == stored) return;
  if (fHost.DisableDatabase("General"))
    changed();
  else
    f.m_Disable->setChecked(stored);
}

}  // namespace monitor
