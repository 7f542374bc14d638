// What the pages and dialogs that reach a database share and that needs no
// window: the database kinds and their keywords, the connection failure
// texts, SQL literals and the index statements, the Informix table
// definition, the DB2 table-space rule and the audited tables' list.
#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include "lib_base/tarray.h"
#include "monitor/settings.h"

namespace monitor {

// A database kind: as the pickers and its Configuration sub-page's tab show
// it, its keyword in an environment text ("MSSQL/PROD") and as its
// configuration section, its sub-page's changed flag (eConfigPage), and
// where its form says it differs (dbforms.h). Read from the one list of
// kinds (lib_common/dbkinds.def).
struct tKind {
  const char* item;
  const char* keyword;
  int page;
  // Its tab leaves once the screens are set up.
  bool hiddenTab = false;
  // The wizards go on without an environment name for it.
  bool environmentOptional = false;
  // The virtual index wizard offers it.
  bool virtualIndexWizard = true;
};
// The kinds the tools offer, in the pickers' order.
const std::vector<tKind>& databaseKinds();
// The kind of a keyword of the list.
const tKind& kindNamed(const char* keyword);
// The keyword of a shown item compared with the untranslated texts; null
// when none matches.
const char* kindKeyword(const QString& item);

// "<prefix><code><explanation>" for a refused data connection; -6 is
// explained only where the caller says so.
QString connectFailure(const QString& prefix, int code, bool explainMemory);

// A statement and the values bound to its markers: no value ever becomes
// part of the text, so no database setting (a backslash escape on MariaDB)
// changes what it means.
struct tBoundStatement {
  std::string sql;
  std::vector<std::string> values;
  // The values as the client library's parameter list takes them.
  std::string parameters() const;
  // False when a value holds a separator of that list.
  bool bindable() const;
};
// The index statistics of an environment (upper case, a blank for an empty
// one), least used first.
tBoundStatement indexStatsQuery(const std::string& environment);
// How often the index is registered as virtual (any environment).
tBoundStatement virtualCountQuery(const std::string& index);
// The statements that count and forget the virtual indexes of one
// environment, and their one bound value: the environment in upper case (a
// blank, and rows without an environment too, for an empty one).
struct tEnvironmentRows {
  std::string count, erase, value;
};
tEnvironmentRows virtualEnvironmentRows(const std::string& environment);
// The registration of one virtual index (values in upper case); no
// environment column for an empty environment.
tBoundStatement virtualInsert(const std::string& environment, const std::string& table, const std::string& index,
                              const std::string& key);

// An Informix table definition: extent, next, data and index table spaces.
QString informixDefinition(const QString& size, const QString& next, const QString& data, const QString& index);
// Its pieces in that order, empty pieces dropped.
QStringList informixPieces(const QString& definition);

// The DB2 page refuses an index table space without a data table space.
bool db2SpacesValid(const QString& data, const QString& index);

// The audit list of an environment text ("MSSQL/ENV1" -> "AUDIT/ENV1").
std::string auditSection(const std::string& environment);
// Control and audit tables are never offered for auditing.
bool auditable(const char* table);

// The audited tables read from the configuration, sorted byte-wise for
// the catalogue's lookups; a name is kept whole, however long.
class tSortedTableList : public tAutoArray<char> {
 public:
  tSortedTableList() { SetArrayOfArray(); }
  bool Find(const char* name, int& position);
  void AddTable(const char* name);
  const char* Name(int i) const { return Get(i); }
};

}  // namespace monitor
