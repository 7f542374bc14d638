/*
 * Gives the database pages and dialogs their window-free helpers. The table of kinds is built once
 * from kindpages.def and then searched by keyword or by shown text. The statement builders return
 * SQL with ? markers beside the values in marker order, so the two must be changed together. The
 * rest are small text rules, and a sorted list that looks up the place of a name before it stores
 * its own copy.
 */
#include "monitor/dbtools.h"

#include "monitor/dbforms.h"
#include "monitor/settings.h"

#include <QObject>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace monitor {

namespace {

// What a kind's form (dbforms.h) declares, or the common answer.
template <class F>
tKind kindOf(const char* label, const char* name, int page) {
  // A form changes a default of tKind only by declaring the constant; the requires tests skip what
  // it leaves out, so a form that declares none still compiles.
  tKind k{label, name, page};
  if constexpr (requires { F::kHiddenTab; }) k.hiddenTab = F::kHiddenTab;
  if constexpr (requires { F::kEnvironmentOptional; }) k.environmentOptional = F::kEnvironmentOptional;
  if constexpr (requires { F::kVirtualIndexWizard; }) k.virtualIndexWizard = F::kVirtualIndexWizard;
  return k;
}

}  // namespace

const std::vector<tKind>& databaseKinds() {
  // Built on the first call and kept, so the references and keywords the lookups below hand out
  // stay valid.
  static const std::vector<tKind> kinds = [] {
    std::vector<tKind> rows = {
#define MONITOR_KIND_PAGE(name, label, page) kindOf<form::t##page##Form>(label, name, e##page),
#include "monitor/kindpages.def"
#undef MONITOR_KIND_PAGE
    };
    // A row with an empty label is dropped here, so neither the pickers nor the lookups meet it.
    std::erase_if(rows, [](const tKind& k) { return !*k.item; });
    return rows;
  }();
  return kinds;
}

const tKind& kindNamed(const char* keyword) {
  for (const tKind& k : databaseKinds())
    if (std::strcmp(k.keyword, keyword) == 0) return k;
  // Only the pages' own keywords are asked for: a miss is a typing error.
  std::abort();
}

const char* kindKeyword(const QString& item) {
  for (const tKind& k : databaseKinds())
    if (item == QString::fromUtf8(k.item)) return k.keyword;
  return nullptr;
}

QString connectFailure(const QString& prefix, int code, bool explainMemory) {
  // The number goes in before the switch, so a code without a text still shows: "Erro " and -99
  // give "Erro -99".
  QString text = prefix + QString::number(code);
  switch (code) {
    case -2:
      text += QString::fromUtf8(" : Servidor não localizado");
      break;
    case -6:
      if (explainMemory) text += QString::fromUtf8(" : Falta de Memória");
      break;
    case -35:
      text += QString::fromUtf8(" : Ambiente,Usuário ou Senha inválidos");
      break;
    case -50:
      text += QString::fromUtf8(" : Servidor de auditoria não localizado");
      break;
    default:
      break;
  }
  return text;
}

namespace {

std::string upper(std::string s) {
  // The cast keeps bytes above 127 from reaching toupper as negative values, which is undefined.
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string tBoundStatement::parameters() const {
  std::string out;
  // The separator stands between values only: "A" and "B" become A, \x02, B, while a single value
  // stays as it is.
  for (size_t i = 0; i < values.size(); ++i) out += (i ? "\x02" : "") + values[i];
  return out;
}

bool tBoundStatement::bindable() const {
  for (const std::string& v : values)
    if (v.find_first_of("\x01\x02") != std::string::npos) return false;
  return true;
}

tBoundStatement indexStatsQuery(const std::string& environment) {
  return {"SELECT IDX_TABLE, IDX_NAME, IDX_KEY, SUM(IDX_USE) USO FROM ZIX_IDXSTATS WHERE IDX_ENV = ? GROUP BY IDX_ENV, "
          "IDX_TABLE, IDX_NAME, IDX_KEY ORDER BY USO, IDX_ENV, IDX_TABLE, IDX_NAME",
          {environment.empty() ? " " : upper(environment)}};
}

tBoundStatement virtualCountQuery(const std::string& index) {
  // The name is bound exactly as given, without the upper-casing that virtualInsert applies.
  return {"SELECT COUNT(*) FROM ZIX_VIRTUALIDX WHERE IDX_NAME = ?", {index}};
}

tEnvironmentRows virtualEnvironmentRows(const std::string& environment) {
  // Both statements take this one condition, so the count covers the same rows as the delete.
  const std::string where = environment.empty() ? " WHERE IDX_ENV = ? OR IDX_ENV IS NULL" : " WHERE IDX_ENV = ?";
  return {"SELECT COUNT(*) FROM ZIX_VIRTUALIDX" + where, "DELETE FROM ZIX_VIRTUALIDX" + where,
          environment.empty() ? " " : upper(environment)};
}

tBoundStatement virtualInsert(const std::string& environment, const std::string& table, const std::string& index,
                              const std::string& key) {
  tBoundStatement s{"INSERT INTO ZIX_VIRTUALIDX (IDX_TABLE, IDX_NAME, IDX_KEY) VALUES (?, ?, ?)",
                    {upper(table), upper(index), upper(key)}};
  if (!environment.empty()) {
    s.sql = "INSERT INTO ZIX_VIRTUALIDX (IDX_ENV, IDX_TABLE, IDX_NAME, IDX_KEY) VALUES (?, ?, ?, ?)";
    // The longer text has the environment's marker first, so its value must go to the front: PROD,
    // table, index, key.
    s.values.insert(s.values.begin(), upper(environment));
  }
  return s;
}

QString informixDefinition(const QString& size, const QString& next, const QString& data, const QString& index) {
  // Three commas are written even for blank pieces: 16, 32 and two blanks give "16,32,,", which
  // informixPieces reads back as two pieces.
  return QStringList{size, next, data, index}.join(QLatin1Char(','));
}

QStringList informixPieces(const QString& definition) {
  return definition.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

bool db2SpacesValid(const QString& data, const QString& index) {
  // Only a filled index with blank data fails; both blank, or data alone, pass.
  return trimSpaces(index).isEmpty() || !trimSpaces(data).isEmpty();
}

std::string auditSection(const std::string& environment) {
  const size_t slash = environment.find('/');
  // substr keeps the slash; a text without one gives plain "AUDIT".
  return "AUDIT" + (slash == std::string::npos ? std::string() : environment.substr(slash));
}

bool auditable(const char* table) {
  return std::strncmp(table, "ZIX_", 4) != 0 && std::strncmp(table, "AUDIT_", 6) != 0;
}

namespace {

int byteOrder(void* elem, void* key, void*) {
  return std::strcmp(static_cast<const char*>(elem), static_cast<const char*>(key));
}

}  // namespace

bool tSortedTableList::Find(const char* name, int& position) {
  return tAutoArray<char>::Find(const_cast<char*>(name), position, byteOrder);
}

void tSortedTableList::AddTable(const char* name) {
  // One byte more for the terminator. The list is given this copy, so the caller's text need not
  // outlive the call.
  char* copy = new char[std::strlen(name) + 1];
  std::strcpy(copy, name);
  int position = Count();
  Find(copy, position);
  if (position >= Count())
    Add(copy);
  else
    Insert(position, copy);
}

}  // namespace monitor
