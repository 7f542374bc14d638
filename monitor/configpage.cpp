// monitorDialog: the Configuration page's frame (selection, changed flags,
// Save) and its General and Advanced sub-pages. Every value goes through
// the server's monitor service; the monitor never opens velmorix.ini.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include "client/skorv.h"
#include "monitor/mainwindow.h"

using monitor::tPrompter;

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

[[noreturn]] void fatal(const char* text) {
  tPrompter::message(tPrompter::eCritical, nullptr, U("Erro fatal"), U(text));
  monitor::endProgram();
}

void refuse(QWidget* parent, const QString& text) {
  tPrompter::message(tPrompter::eCritical, parent, U("Atenção"), text);
}

}  // namespace

QString monitorDialog::readString(const char* section, const char* key, const char* def) {
  char buffer[254] = {};
  Ensure(ZQ_ReadIniString(fHandle, const_cast<char*>(section), const_cast<char*>(key), const_cast<char*>(def), buffer,
                          int(sizeof buffer)));
  return monitor::fromC(buffer);
}

int monitorDialog::readInteger(const char* section, const char* key, int def) {
  int v = def;
  Ensure(ZQ_ReadIniInteger(fHandle, const_cast<char*>(section), const_cast<char*>(key), def, &v));
  return v;
}

void monitorDialog::writeString(const char* section, const char* key, const QString& value) {
  std::string v = monitor::toC(value);
  Ensure(ZQ_WriteIniString(fHandle, const_cast<char*>(section), const_cast<char*>(key), v.data()));
}

void monitorDialog::writeInteger(const char* section, const char* key, int value) {
  Ensure(ZQ_WriteIniInteger(fHandle, const_cast<char*>(section), const_cast<char*>(key), value));
}

bool monitorDialog::isDisabled(const char* section) {
  try {
    return fServerIni.is_disabled(section);
  } catch (const char* text) {
    fatal(text);
  }
}

void monitorDialog::setChanged(int page, bool on) {
  fChanged[page] = on;
  bool any = false;
  for (bool f : fChanged) any = any || f;
  SaveCfgBtn->setEnabled(any);
}

void monitorDialog::Config_selected(const QString& label) {
  if (label == tr("Gerais"))
    loadGeneral();
  else if (label == tr("Avançado"))
    LoadAdvConfig();
  for (bool& f : fChanged) f = false;
  SaveCfgBtn->setEnabled(false);
  DelCfgBtn->setEnabled(false);
}

void monitorDialog::LoadEnvironments() {}

// The password boxes never show the stored password: they show a mask, and
// a box that still holds it leaves the stored value as it is.
void monitorDialog::loadGeneral() {
  UserName->setText(readString("General", "user", ""));
  Password->setText(monitor::passwordMask());
  RetypePsw->setText(monitor::passwordMask());
  UserName_2->setText(readString("General", "guestuser", ""));
  Password_2->setText(monitor::passwordMask());
  RetypePsw_2->setText(monitor::passwordMask());
}

void monitorDialog::saveGeneral() {
  const QString refusal = monitor::generalRefusal(UserName->text(), Password->text(), RetypePsw->text(),
                                                  UserName_2->text(), Password_2->text(), RetypePsw_2->text());
  if (!refusal.isEmpty()) {
    refuse(this, refusal);
    return;
  }
  writeString("General", "user", UserName->text());
  if (Password->text() != monitor::passwordMask())
    writeString("General", "password", monitor::trimSpaces(Password->text()));
  writeString("General", "guestuser", UserName_2->text());
  if (Password_2->text() != monitor::passwordMask())
    writeString("General", "guestpassword", monitor::trimSpaces(Password_2->text()));
  writeInteger("General", "guestcankill", chkCanKillUser->isChecked() ? 1 : 0);
  setChanged(monitor::eGeneral, false);
}

void monitorDialog::SaveCfg_clicked() {
  if (fChanged[monitor::eGeneral]) saveGeneral();
  if (fChanged[monitor::eAdvanced]) SaveAdvConfig();
  setChanged(monitor::eGeneral, fChanged[monitor::eGeneral]);
}

void monitorDialog::LoadAdvConfig() {
  m_ThreadInfo->setChecked(readInteger("General", "ThreadInfo", 0) > 0);
  m_LogFull->setChecked(readInteger("General", "LogFull", 0) > 0);
  m_GlbProfiler->setChecked(readInteger("General", "GlbPRofiler", 0) > 0);
  m_ThreadMin->setText(readString("General", "threadmin", "10"));
  m_ThreadInc->setText(readString("General", "threadinc", "5"));
  m_Disable->setChecked(isDisabled("General"));
  m_ThreadMax->setText(readString("General", "threadmax", "0"));
}

void monitorDialog::SaveAdvConfig() {
  const QString refusal = monitor::advancedRefusal(m_ThreadMin->text(), m_ThreadMax->text(), m_ThreadInc->text());
  if (!refusal.isEmpty()) {
    refuse(this, refusal);
    return;
  }
  writeInteger("General", "ThreadInfo", m_ThreadInfo->isChecked() ? 1 : 0);
  writeInteger("General", "LogFull", m_LogFull->isChecked() ? 1 : 0);
  writeInteger("General", "GlbPRofiler", m_GlbProfiler->isChecked() ? 1 : 0);
  writeString("General", "ThreadMin", m_ThreadMin->text());
  writeString("General", "ThreadMax", m_ThreadMax->text());
  writeString("General", "ThreadInc", m_ThreadInc->text());
  try {
    fServerIni.disable("General", m_Disable->isChecked());
  } catch (const char* text) {
    fatal(text);
  }
  setChanged(monitor::eAdvanced, false);
}

bool monitorDialog::DisableDatabase(const char* section) {
  if (isDisabled(section))
    return tPrompter::ask(this, U("Habilitar Novas Conexões"), U("Deseja habilitar novas conexões?"));
  return tPrompter::ask(this, U("Desabilitar Novas Conexões"),
                        U("Deseja desabilitar novas conexões?\nTodas as conexões ativas não serão afetadas."));
}

void monitorDialog::Disable_clicked() {
  const bool stored = isDisabled("General");
  if (m_Disable->isChecked() == stored) return;
  if (DisableDatabase("General"))
    setChanged(monitor::eAdvanced);
  else
    m_Disable->setChecked(stored);
}
