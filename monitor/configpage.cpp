// monitorDialog: what the Configuration sub-pages ask of the window (the
// server's settings, the changed flags, the Delete button). Every value goes through the server's monitor service;
// the monitor never opens velmorix.ini.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include "monitor/mainwindow.h"

using monitor::tPrompter;

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Shows the text in a box without a parent window, then ends the process. Being noreturn, it lets
// isDisabled() finish in a catch block without returning a value.
[[noreturn]] void fatal(const char* text) {
  tPrompter::message(tPrompter::eCritical, nullptr, U("Erro fatal"), U(text));
  monitor::endProgram();
}

}  // namespace

// The link's default size of 254 counts the closing zero, so at most 253 characters arrive.
QString monitorDialog::readString(const char* section, const char* key, const char* def) {
  return monitor::fromC(fLink->readString(section, key, def).c_str());
}

int monitorDialog::readInteger(const char* section, const char* key, int def) {
  return fLink->readInteger(section, key, def);
}

void monitorDialog::writeString(const char* section, const char* key, const QString& value) {
  fLink->writeString(section, key, monitor::toC(value).c_str());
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

// Save depends on the whole array: with flags 1 and 3 set, clearing 1 keeps the button enabled and
// clearing 3 as well disables it. page indexes fChanged directly, so the -1 of a page without a
// flag must not reach it.
void monitorDialog::setChanged(int page, bool on) {
  fChanged[page] = on;
  bool any = false;
  for (bool f : fChanged) any = any || f;
  SaveCfgBtn->setEnabled(any);
}

// Only asks; the state itself changes through disable(). The question is the opposite of the
// stored state, so true means "switch it", not "disable it".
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

// Empty parts are dropped: "a,,b" gives two names, and an empty setting gives an empty list
// instead of one nameless environment.
QStringList monitorDialog::environmentsOf(const char* kind) {
  return monitor::fromC(fLink->readString(kind, "environments", "", 1024).c_str())
      .split(QLatin1Char(','), Qt::SkipEmptyParts);
}

void monitorDialog::deleteKey(const char* section, const char* key) { fLink->deleteKey(section, key); }

void monitorDialog::enableDelete(bool on) { DelCfgBtn->setEnabled(on); }

void monitorDialog::DelCfgBtn_clicked() {
  monitor::tDatabasePage* page = nullptr;
  // The page is found by its visible tab text; on a sub-page that is not in fEnvPages nothing
  // matches and the click does nothing.
  const QString shown = ConfigTab->tabText(ConfigTab->currentIndex());
  for (monitor::tDatabasePage* p : fEnvPages)
    if (!page && shown == p->tab()) page = p;
  if (!page) return;
  // This text serves only the question; forgetShown() is called on the page itself, before the
  // environments are loaded again.
  const QString section = QLatin1String(page->kind) + QLatin1Char('/') + page->env->currentText();
  if (!tPrompter::ask(this, U("Atenção"), tr("Excluir ambiente : %1?").arg(section))) return;
  page->forgetShown();
  LoadEnvironments();
  DelCfgBtn->setEnabled(false);
}
