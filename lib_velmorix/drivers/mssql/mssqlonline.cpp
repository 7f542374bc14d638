// SQL Server structure change while other sessions keep using the table:
// added columns go in as plain NULL columns without defaults, their named
// defaults follow, and the rows (also those other sessions inserted in
// between) are filled block by block where every added column is still NULL.
#include "lib_base/translate.h"
#include "lib_velmorix/core/namedlock.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/mssql/mssqlconnection.h"

using velmorix::tString;

msboolean tMSSQLConnection::AlterTableAddFields(const char* file,
                                                tAutoArray<tActionField>& structure,
                                                tTableDefinition*, tTableDefinition* pNewDef,
                                                tAlterStatus* status) {
  const char* routine = "tMSSQLConnection::AlterTableAddFields";
  if (!CheckSqlName(Owned(file).Str(), routine)) return false;
  for (msint i = 0; i < structure.Count(); ++i)
    if (!CheckSqlName(structure.Get(i)->name.Str(), routine)) return false;
  auto say = [&](const char* s) {
    if (status) status->SetStatus(s);
  };
  say("PREPARE");
  const msboolean acceptNull = bFieldsAcceptNull;
  bFieldsAcceptNull = true;
  tString defs;
  bool typed = false;
  for (msint i = 0; i < structure.Count(); ++i) {
    const tActionField* a = structure.Get(i);
    if (!(a->action & ACT_ADDFIELD)) continue;
    tString typedb;
    if (defs.Len()) defs << ",";
    GetCreateField(defs, file, a->name.Str(), a->type, a->len, a->dec, false, typedb, false, false);
    typed = typed || a->type == 'D' || a->type == 'N' || a->type == 'L';
  }
  bFieldsAcceptNull = acceptNull;
  if (defs.Len() == 0) return true;
  const tString table = tString(sOwner) << file;
  say("ADDCOLUMNS");
  if (!Exec((tString("ALTER TABLE ") << table << " ADD " << defs).Str(), routine)) return false;
  if (typed && pNewDef) {
    Unregister(file, true);
    RegisterFields(*pNewDef);
  }
  tStringList constraints;
  tString sets, where;
  for (msint i = 0; i < structure.Count(); ++i) {
    const tActionField* a = structure.Get(i);
    if (!(a->action & ACT_ADDFIELD) || a->type == 'J' || a->type == 'M') continue;
    tString c("ALTER TABLE ");
    c << table << " ADD CONSTRAINT ";
    GetDefConstraintName(c, file, a->name.Str());
    GetFieldDefValue(c, a->type, a->len);
    c << " FOR " << a->name;
    constraints.AddString(c.Str());
    tString value;
    switch (a->type) {
      case 'A': case 'C': case 'D':
        value << "'" << tString().sprintf("%*s", int(a->len > 0 ? a->len : 0), "") << "'";
        break;
      case 'L': value = "'F'"; break;
      default: value = "0"; break;
    }
    if (sets.Len()) sets << " , ";
    sets << a->name << " = " << value;
    where << (where.Len() ? " AND " : " WHERE ") << a->name << " IS NULL ";
  }
  say("ADDCONSTRAINTS");
  for (int i = 0; i < constraints.GetCount(); ++i)
    if (!Exec(constraints.GetString(i), routine)) return false;
  if (sets.Len() == 0) return true;
  const msint64 last = GetRecCount(file);
  if (last < 0) return false;
  tString update("UPDATE ");
  update << table << " SET " << sets << where;
  if (status) status->SetOperation("ADJUSTDEFAULT");
  const msboolean ok = ExecInBlocks(update, routine, last, true, 0, status);
  if (status) status->SetOperation("");
  return ok;
}
