// monitorDialog: what the Configuration sub-pages ask of the window (the
// server's settings, the changed flags) and the one mechanism of every
// database page. Every value goes through the server's monitor service;
// the monitor never opens velmorix.ini.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <cstring>

#include "monitor/dialogs.h"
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
  Ensure(admin().readString(section, key, def, buffer, int(sizeof buffer)));
  return monitor::fromC(buffer);
}

int monitorDialog::readInteger(const char* section, const char* key, int def) {
  return fLink->readInteger(section, key, def);
}

void monitorDialog::writeString(const char* section, const char* key, const QString& value) {
  Ensure(admin().writeString(section, key, monitor::toC(value).c_str()));
}

void monitorDialog::writeInteger(const char* section, const char* key, int value) {
  fLink->writeInteger(section, key, value);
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

bool monitorDialog::DisableDatabase(const char* section) {
  if (isDisabled(section))
    return tPrompter::ask(this, U("Habilitar Novas Conexões"), U("Deseja habilitar novas conexões?"));
  return tPrompter::ask(this, U("Desabilitar Novas Conexões"),
                        U("Deseja desabilitar novas conexões?\nTodas as conexões ativas não serão afetadas."));
}

void monitorDialog::disable(const char* section, bool on) {
  try {
    fServerIni.disable(section, on);
  } catch (const char* text) {
    fatal(text);
  }
}

QStringList monitorDialog::environmentsOf(const char* kind) {
  char buffer[1024] = {};
  Ensure(admin().readString(kind, "environments", "", buffer, int(sizeof buffer)));
  return monitor::fromC(buffer).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

QString monitorDialog::sectionOf(const tEnvPage& p) const {
  const QString t = p.env->currentText();
  return t == QLatin1String(p.kind) ? t : QLatin1String(p.kind) + QLatin1Char('/') + t;
}

namespace {

bool listed(const QStringList& names, const QString& name) {
  for (const QString& n : names)
    if (n.compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

bool isPassword(const char* key) { return std::strcmp(key, "password") == 0; }

}  // namespace

// A stored password is never shown: its box holds the mask while one is
// stored, and a box that still holds the mask is not written.
void monitorDialog::loadEnv(tEnvPage& p, const QString& name) {
  const QStringList names = environmentsOf(p.kind);
  p.env->clear();
  p.env->addItem(QLatin1String(p.kind));
  p.env->addItems(names);
  if (!listed(names, name) && name != QLatin1String(p.kind)) p.env->addItem(name);
  p.env->setCurrentText(name);
  const std::string section = monitor::toC(sectionOf(p));
  for (tEnvKey& k : p.keys) {
    const QString value = readString(section.c_str(), k.key, "");
    k.box->setText(isPassword(k.key) && !value.isEmpty() ? monitor::passwordMask() : value);
  }
  for (tEnvSwitch& s : p.switches) {
    const int v = readInteger(section.c_str(), s.key, 0);
    s.box->setChecked(s.onWhenNonZero ? v != 0 : v > 0);
  }
  if (p.loadMore) p.loadMore(section, name);
  p.disable->setChecked(isDisabled(section.c_str()));
  setChanged(p.flag, false);
}

void monitorDialog::envEdited(tEnvPage& p) {
  bool any = false;
  for (tEnvKey& k : p.keys) any = any || (k.counts && !k.box->text().isEmpty());
  setChanged(p.flag, fChanged[p.flag] || any);
}

void monitorDialog::envPicked(tEnvPage& p) {
  const QString current = p.env->currentText();
  loadEnv(p, current);
  DelCfgBtn->setEnabled(current != QLatin1String(p.kind));
}

bool monitorDialog::envValid(tEnvPage& p) { return !p.saveCheck || p.saveCheck(); }

void monitorDialog::saveEnv(tEnvPage& p) {
  const std::string section = monitor::toC(sectionOf(p));
  for (tEnvKey& k : p.keys)
    if (!(isPassword(k.key) && k.box->text() == monitor::passwordMask()))
      writeString(section.c_str(), k.written ? k.written : k.key, k.box->text());
  for (tEnvSwitch& s : p.switches) writeInteger(section.c_str(), s.key, s.box->isChecked() ? 1 : 0);
  if (p.saveMore) p.saveMore(section);
  disable(section.c_str(), p.disable->isChecked());
  setChanged(p.flag, false);
  QStringList names = environmentsOf(p.kind);
  const QString current = p.env->currentText();
  if (current != QLatin1String(p.kind) && !listed(names, current)) {
    names << current;
    writeString(p.kind, "environments", names.join(QLatin1Char(',')));
  }
}

void monitorDialog::envNew(tEnvPage& p) {
  NewEnvDlg dlg(nullptr, nullptr, true);
  if (dlg.exec() != 1) return;
  const QString name = dlg.GetName();
  if (listed(environmentsOf(p.kind), name)) {
    refuse(this, U("Ambiente já existe."));
    return;
  }
  p.env->addItem(name);
  p.env->setCurrentText(name);
  loadEnv(p, name);
  if (p.afterNew) p.afterNew();
}

void monitorDialog::Gen_disable(tEnvPage& p) {
  const std::string section = monitor::toC(sectionOf(p));
  const bool stored = isDisabled(section.c_str());
  if (p.disable->isChecked() == stored) return;
  if (DisableDatabase(section.c_str()))
    setChanged(p.flag);
  else
    p.disable->setChecked(stored);
}

void monitorDialog::DelCfgBtn_clicked() {
  tEnvPage* page = nullptr;
  const QString shown = ConfigTab->tabText(ConfigTab->currentIndex());
  for (auto& p : fEnvPages)
    if (!page && shown == tr(p->tab)) page = p.get();
  if (!page) return;
  const QString current = page->env->currentText();
  const QString section = QLatin1String(page->kind) + QLatin1Char('/') + current;
  if (!tPrompter::ask(this, U("Atenção"), tr("Excluir ambiente : %1?").arg(section))) return;
  std::string s = monitor::toC(section);
  Ensure(admin().deleteKey(s.c_str(), ""));
  QStringList kept;
  for (const QString& n : environmentsOf(page->kind))
    if (n.compare(current, Qt::CaseInsensitive) != 0) kept << n;
  writeString(page->kind, "environments", kept.join(QLatin1Char(',')));
  LoadEnvironments();
  DelCfgBtn->setEnabled(false);
}
