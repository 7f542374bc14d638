// The database pages whose kinds add steps of their own to the common
// mechanism (dbpage.h): Informix's table definitions and c-tree SQL's
// direct access.
#pragma once

#include <QStringList>

#include <string>

#include "monitor/dbforms.h"
#include "monitor/dbpage.h"

class tIniFile;

namespace monitor {

// Only a user name makes an edit count; the table-space and extent boxes
// belong to the section or to the table shown.
class tInformixPage : public tDatabasePage {
 public:
  tInformixPage(form::tInformixForm& form, tDatabaseHost& host, const char* kind, int flag, const char* tab);
  // The tables defined in a section, in their numbered order.
  QStringList tableList(const std::string& section);
  // The boxes show the table picked ("*": the section's own values).
  void tableChanged();
  void addTable();
  void deleteTable();

 private:
  void loadParameters(const std::string& section);
  void saveParameters(const std::string& section);
  form::tInformixForm& f;
  tDatabaseHost& fHost;
};

// The direct-access boxes follow the switch. The direct-access password is
// a secret like the connection's: a stored one is never shown (the box
// holds the mask) and what is typed is written in the stored-password
// form. The defaults are settings of tarnwicke.ini.
class tCtreeSQLPage : public tDatabasePage {
 public:
  tCtreeSQLPage(form::tCtreeSQLForm& form, tDatabaseHost& host, tIniFile& ini, const char* kind, int flag,
                const char* tab);
  void impersonateClicked();

 private:
  void directAccess();
  void loadAccess(const std::string& section, const QString& name);
  void saveAccess(const std::string& section);
  form::tCtreeSQLForm& f;
  tDatabaseHost& fHost;
  tIniFile& fIni;
};

}  // namespace monitor
