/*
 * Moves one database kind's settings between the page's widgets and the host's store, one
 * environment at a time. The text of the environment box selects the section that is read or
 * written, so it has to be set before section() is called. Picking or adding an environment
 * reloads the widgets, edits raise the page's changed flag in the host, and save writes everything
 * back and lowers it.
 */
#include "monitor/dbpage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>

#include <cstring>

#include "monitor/compat.h"
#include "monitor/dialogs.h"
#include "monitor/settings.h"

namespace monitor {

namespace {

// Ignores case, so "Test" and "TEST" count as one environment.
bool listed(const QStringList& names, const QString& name) {
  for (const QString& n : names)
    if (n.compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

bool isPassword(const char* key) { return std::strcmp(key, "password") == 0; }

}  // namespace

// The tab texts keep the window's translation context.
QString tDatabasePage::tab() const { return QCoreApplication::translate("monitorDialog", fTab); }

// For a kind K, the entry K itself gives section "K", while an environment "test" gives "K/test".
QString tDatabasePage::section() const {
  const QString t = env->currentText();
  return t == QLatin1String(kind) ? t : QLatin1String(kind) + QLatin1Char('/') + t;
}

void tDatabasePage::connectWidgets(QObject* context) {
  // The activated signal comes only from the user's choice, so refilling the box in
  // loadEnvironment does not lead back into picked.
  QObject::connect(env, qOverload<int>(&QComboBox::activated), context, [this] { picked(); });
  QObject::connect(add, &QPushButton::clicked, context, [this] { addEnvironment(); });
  std::vector<QLineEdit*> boxes = edits;
  for (const tEnvKey& k : keys) boxes.push_back(k.box);
  for (QLineEdit* e : boxes) QObject::connect(e, &QLineEdit::textChanged, context, [this] { edited(); });
  QObject::connect(disable, &QCheckBox::clicked, context, [this] { disableClicked(); });
}

// A stored password is never shown: its box holds the mask while one is
// stored, and a box that still holds the mask is not written.
void tDatabasePage::loadEnvironment(const QString& name) {
  const QStringList names = fHost.environmentsOf(kind);
  env->clear();
  env->addItem(QLatin1String(kind));
  env->addItems(names);
  if (!listed(names, name) && name != QLatin1String(kind)) env->addItem(name);
  env->setCurrentText(name);
  // Only valid after setCurrentText, since section() reads the box.
  const std::string s = toC(section());
  for (tEnvKey& k : keys) {
    const QString value = fHost.readString(s.c_str(), k.key, "");
    k.box->setText(isPassword(k.key) && !value.isEmpty() ? passwordMask() : value);
  }
  for (tEnvSwitch& w : switches) {
    const int v = fHost.readInteger(s.c_str(), w.key, 0);
    // A stored -1 ticks the box when onWhenNonZero is set and leaves it clear otherwise.
    w.box->setChecked(w.onWhenNonZero ? v != 0 : v > 0);
  }
  if (loadMore) loadMore(s, name);
  disable->setChecked(fHost.isDisabled(s.c_str()));
  // Filling the boxes fired textChanged and so edited(), which may have raised the flag; clearing
  // it has to come last.
  fHost.setChanged(fFlag, false);
}

// Raises the flag when a counting box holds text and otherwise keeps it as it was.
void tDatabasePage::edited() {
  bool any = false;
  for (tEnvKey& k : keys) any = any || (k.counts && !k.box->text().isEmpty());
  fHost.setChanged(fFlag, fHost.changed(fFlag) || any);
}

void tDatabasePage::picked() {
  const QString current = env->currentText();
  loadEnvironment(current);
  fHost.enableDelete(current != QLatin1String(kind));
}

void tDatabasePage::save() {
  const std::string s = toC(section());
  for (tEnvKey& k : keys)
    if (!(isPassword(k.key) && k.box->text() == passwordMask()))
      fHost.writeString(s.c_str(), k.written ? k.written : k.key, k.box->text());
  for (tEnvSwitch& w : switches) fHost.writeInteger(s.c_str(), w.key, w.box->isChecked() ? 1 : 0);
  if (saveMore) saveMore(s);
  fHost.disable(s.c_str(), disable->isChecked());
  fHost.setChanged(fFlag, false);
  // A new environment joins the stored list only here: "a,b" becomes "a,b,c".
  QStringList names = fHost.environmentsOf(kind);
  const QString current = env->currentText();
  if (current != QLatin1String(kind) && !listed(names, current)) {
    names << current;
    fHost.writeString(kind, "environments", names.join(QLatin1Char(',')));
  }
}

void tDatabasePage::addEnvironment() {
  NewEnvDlg dlg(nullptr, nullptr, true);
  if (dlg.exec() != 1) return;
  const QString name = dlg.GetName();
  if (listed(fHost.environmentsOf(kind), name)) {
    tPrompter::message(tPrompter::eCritical, fHost.window(), QString::fromUtf8("Atenção"),
                       QString::fromUtf8("Ambiente já existe."));
    return;
  }
  env->addItem(name);
  env->setCurrentText(name);
  loadEnvironment(name);
  if (afterNew) afterNew();
}

void tDatabasePage::disableClicked() {
  const std::string s = toC(section());
  const bool stored = fHost.isDisabled(s.c_str());
  if (disable->isChecked() == stored) return;
  // The click has already switched the box, so a refusal puts the stored state back; setChecked
  // does not emit clicked.
  if (fHost.DisableDatabase(s.c_str()))
    fHost.setChanged(fFlag);
  else
    disable->setChecked(stored);
}

// Deletes under "kind/name" and rewrites the list without that name, in whatever case it is
// stored. The box itself is not refreshed.
void tDatabasePage::forgetShown() {
  const QString current = env->currentText();
  fHost.deleteKey(toC(QLatin1String(kind) + QLatin1Char('/') + current).c_str(), "");
  QStringList kept;
  for (const QString& n : fHost.environmentsOf(kind))
    if (n.compare(current, Qt::CaseInsensitive) != 0) kept << n;
  fHost.writeString(kind, "environments", kept.join(QLatin1Char(',')));
}

}  // namespace monitor
