// The window's pages as one interface (tPage), and the Configuration
// sub-pages with logic of their own over their forms: General, Advanced,
// Audit Trail. Each reaches the server's settings through what the window
// offers them (tConfigHost).
#pragma once

#include <QString>

#include <functional>
#include <vector>

#include "monitor/connection.h"
#include "monitor/settingsforms.h"

class QWidget;

namespace monitor {

// A page of the window, a main tab or a sub-page of the Configuration
// page: its widget and tab text; for a main tab, what selecting it does and
// what a refresh fills in it from the user list's records (the Information
// page sums their input/output and tables); for a sub-page, its changed
// flag, whether the window loads it when it connects, how it loads from
// the server, whether what it shows may be saved (when not, it says why)
// and how it saves.
class tPage {
 public:
  virtual ~tPage() = default;
  virtual QWidget* widget() const = 0;
  virtual QString tab() const = 0;
  virtual bool isSubPage() const { return false; }
  virtual void shown() {}
  virtual void fill(const std::vector<tRecord>&, long long& /*io*/, long long& /*tables*/) {}
  virtual int flag() const { return -1; }
  virtual bool loadedAtConnect() const { return false; }
  virtual void load() {}
  virtual bool isValid() { return true; }
  virtual void save() {}
};

// What the sub-pages ask of the window: the server's settings and Disable
// flags (a failed exchange ends the program there), the changed flags and
// the Save button, and the window as the parent of their questions.
class tConfigHost {
 public:
  virtual ~tConfigHost() = default;
  virtual QString readString(const char* section, const char* key, const char* def) = 0;
  virtual int readInteger(const char* section, const char* key, int def) = 0;
  virtual void writeString(const char* section, const char* key, const QString& value) = 0;
  virtual void writeInteger(const char* section, const char* key, int value) = 0;
  virtual bool isDisabled(const char* section) = 0;
  virtual void disable(const char* section, bool on) = 0;
  // Asks whether the section's Disable state is to change; true for "Sim".
  virtual bool DisableDatabase(const char* section) = 0;
  virtual bool changed(int flag) const = 0;
  // Sets (or clears) a sub-page's flag and the Save button's state.
  virtual void setChanged(int flag, bool on = true) = 0;
  virtual QWidget* window() = 0;
};

// A sub-page of its own: its widget, tab text and changed flag.
class tOwnConfigPage : public tPage {
 public:
  tOwnConfigPage(tConfigHost& host, QWidget* page, const char* tab, int flag)
      : fHost(host), fPage(page), fTab(tab), fFlag(flag) {}
  QWidget* widget() const override { return fPage; }
  QString tab() const override;
  bool isSubPage() const override { return true; }
  int flag() const override { return fFlag; }
  void changed() { fHost.setChanged(fFlag); }

 protected:
  tConfigHost& fHost;

 private:
  QWidget* fPage;
  const char* fTab;
  int fFlag;
};

// The administrator and the monitoring user with their passwords, and
// whether the monitoring user may end sessions.
class tGeneralPage : public tOwnConfigPage {
 public:
  tGeneralPage(form::tGeneralForm& form, tConfigHost& host, QWidget* page, int flag)
      : tOwnConfigPage(host, page, "Gerais", flag), f(form) {}
  void load() override;
  bool isValid() override;
  void save() override;

 private:
  form::tGeneralForm& f;
};

// The thread counts, the switches of [General] and the server's Disable flag.
class tAdvancedPage : public tOwnConfigPage {
 public:
  tAdvancedPage(form::tAdvancedForm& form, tConfigHost& host, QWidget* page, int flag)
      : tOwnConfigPage(host, page, "Avançado", flag), f(form) {}
  void load() override;
  bool isValid() override;
  void save() override;
  // The Disable box clicked: kept only when the operator confirms.
  void disableClicked();

 private:
  form::tAdvancedForm& f;
};

// The audit service's keys of [General]; the audited tables are chosen in
// a dialog the window opens.
class tAuditPage : public tOwnConfigPage {
 public:
  tAuditPage(form::tAuditForm& form, tConfigHost& host, QWidget* page, int flag, std::function<void()> chooseTables)
      : tOwnConfigPage(host, page, "Audit Trail", flag), f(form), fChooseTables(std::move(chooseTables)) {}
  bool loadedAtConnect() const override { return true; }
  void load() override;
  void save() override;
  void trailClicked();
  void trailChanged();
  void allClicked();
  void someClicked();
  void serverChanged();
  void configClicked() { fChooseTables(); }

 private:
  void levelRule();
  form::tAuditForm& f;
  std::function<void()> fChooseTables;
};

}  // namespace monitor
