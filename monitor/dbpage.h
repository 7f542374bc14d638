// A database kind's Configuration sub-page: the one mechanism every such
// page shares (load, edit, pick, save, New, Disable, forget an
// environment) over what the kind's description gives it (envpages.cpp):
// its boxes, keys, switches and its steps beyond the common ones.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

#include "monitor/configpages.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QObject;
class QPushButton;

namespace monitor {

// A text key of a database page and its box; `counts` when a non-empty box
// marks the page changed; `written` when the key is written under another
// spelling.
struct tEnvKey {
  const char* key;
  QLineEdit* box;
  bool counts = true;
  const char* written = nullptr;
};
// An integer switch of a database page, written 1 or 0.
struct tEnvSwitch {
  const char* key;
  QCheckBox* box;
  bool onWhenNonZero;  // else on only above 0
};

// What the database pages ask of the window beyond the settings: the
// environments listed in a kind's section, forgetting a key (an empty key:
// the whole section), and the Delete button.
class tDatabaseHost : public tConfigHost {
 public:
  virtual QStringList environmentsOf(const char* kind) = 0;
  virtual void deleteKey(const char* section, const char* key) = 0;
  virtual void enableDelete(bool on) = 0;
};

class tDatabasePage : public tPage {
 public:
  // The kind's section literal, changed flag and tab text come from its row.
  tDatabasePage(tDatabaseHost& host, const char* kind, int flag, const char* tab, QWidget* page)
      : kind(kind), fHost(host), fFlag(flag), fTab(tab), fPage(page) {}
  QWidget* widget() const override { return fPage; }
  QString tab() const override;
  bool isSubPage() const override { return true; }
  int flag() const override { return fFlag; }
  bool loadedAtConnect() const override { return true; }
  void load() override { loadEnvironment(QLatin1String(kind)); }
  // The page's own check, when it has one; false: nothing is written, the
  // flag stays.
  bool isValid() override { return !saveCheck || saveCheck(); }
  void save() override;

  // The environment of that name shown (the kind's own section for its name).
  void loadEnvironment(const QString& name);
  // The section shown: the kind, or "<kind>/<environment>".
  QString section() const;
  // The widgets' signals to the steps below.
  void connectWidgets(QObject* context);
  void edited();
  void picked();
  void addEnvironment();
  void disableClicked();
  // The environment shown forgotten: its section and its place in the list.
  void forgetShown();

  const char* const kind;
  // Set by the kind's description.
  QComboBox* env = nullptr;
  QPushButton* add = nullptr;
  std::vector<tEnvKey> keys;
  // The other boxes whose edits count.
  std::vector<QLineEdit*> edits;
  std::vector<tEnvSwitch> switches;
  QCheckBox* disable = nullptr;
  std::function<void(const std::string& section, const QString& name)> loadMore;
  std::function<bool()> saveCheck;
  std::function<void(const std::string& section)> saveMore;
  std::function<void()> afterNew;

 private:
  tDatabaseHost& fHost;
  int fFlag;
  const char* fTab;
  QWidget* fPage;
};

}  // namespace monitor
