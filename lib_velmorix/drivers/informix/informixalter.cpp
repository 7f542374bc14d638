// Informix table alteration: in place with ALTER TABLE (a column changed
// from number to text is set aside as TMPC<i>, converted by UPDATE in blocks
// of record numbers and dropped; shortened text is cut first), or, with
// ForceAlterTable off, a copy of the whole table through <table>_BKP. Every
// DDL statement of an in-place alteration holds one lock shared by all
// Informix connections of the process; the data conversions run outside it.
#include <memory>
#include <string>

#include "lib_base/critsec.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/driversql.h"
#include "lib_velmorix/db/rebuild.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/informix/informixconnection.h"
#include "lib_velmorix/drivers/informix/informixsettings.h"

using velmorix::tString;

namespace {
const char* const kRebuild = "tInformixConnection::AlterStructure";

// The function-local static is built on first use, so no order of static initialisation matters.
tCriticalSection& InformixAlterLock() {
  static tCriticalSection informix_alter;
  return informix_alter;
}

// A zero or negative n gives an empty text instead of a huge size_t; 3 gives three blanks.
tString Blanks(msint n) { return tString(std::string(size_t(n > 0 ? n : 0), ' ').c_str()); }

// The comma goes in only before a second or later item, so the list stays empty until something is
// added. AlterTable relies on that when it tests Len() to decide whether a clause or statement is
// needed.
void AppendListed(tString& list, const tString& item) {
  if (list.Len() > 0) list << ",";
  list << item;
}
}  // namespace

// The lock covers a single statement, so DDL from another connection can run between two steps of
// the same AlterTable.
msboolean tInformixConnection::ExecAlterDDL(const char* query, const char* routine) {
  ZIXWAIT(InformixAlterLock());
  return Exec(query, routine);
}

// Gives the text "name type" that both the ADD and the MODIFY clause take; the type part is
// appended by GetCreateField from the new type, length and decimals.
tString tInformixConnection::AlterColumn(const tActionField& a) {
  tString text(a.name);
  tString typeName;
  text << " ";
  GetCreateField(text, a.type, a.len, a.dec, a.name.Str(), typeName, false, "", false);
  return text;
}

// Works in four passes, tagged (1) to (4) in the routine names: number columns are renamed aside,
// columns dropped and added, rows converted or filled, then set-aside columns dropped and text
// columns resized. A failed statement returns false at once and the later passes are not tried.
msboolean tInformixConnection::AlterTable(const char* table, tAutoArray<tActionField>& actions,
                                          tTableDefinition* def) {
  tString full = owner;
  full << (table ? table : "");
  if (!CheckSqlName(full.Str(), "tInformixConnection::AlterTable")) return false;
  // All names are checked before the first statement, because they are put into the SQL unquoted.
  for (msint i = 0; i < actions.Count(); ++i)
    if (!CheckSqlName(actions.Get(i)->name.Str(), "tInformixConnection::AlterTable")) return false;
  const bool force = ReadIni(kIfxForceAlterTable);
  const bool clean = ReadIni(kIfxCleanAddFields);
  // This is the highest record number, not the number of rows. It bounds the block UPDATE below,
  // and 0 means there is nothing to convert.
  const msint64 last = GetRecCount(table, false);
  // Without it a conversion would run on no row and a number column
  // become an empty text one.
  if (last < 0) {
    tString t;
    t.sprintf(msTr("Structure change of table %s failed while counting its rows; the table is "
                   "unchanged."),
              table);
    PushZixError(kCommandFailed, "tInformixConnection::AlterTable", t.Str(), nullptr, true);
    return false;
  }
  // One added column, type change or text length change sends the whole set of actions to the
  // copy. Dropped columns and number length changes alone still go on in place.
  if (!force) {
    for (msint i = 0; i < actions.Count(); ++i) {
      const tActionField* a = actions.Get(i);
      if ((a->action & (ACT_ADDFIELD | ACT_CHGTYPE)) || (a->type == 'C' && (a->action & ACT_CHGLEN)))
        return AlterStructure(table, actions, def);
    }
  }
  // Replaces each requested change by the step that carries it out, writing into the caller's
  // array. The type change is tested first, so a length change that comes with it needs no step of
  // its own. Only number to text in a table with rows keeps its values (ACT_BKPCOL); other type
  // changes drop the column and add it again empty.
  for (msint i = 0; i < actions.Count(); ++i) {
    tActionField* a = actions.Get(i);
    if (a->action & ACT_CHGTYPE) {
      a->action = (a->type == 'C' && a->fromtype == 'N' && last > 0) ? ACT_BKPCOL : ACT_RENEW;
    } else if (a->action & (ACT_CHGLEN | ACT_CHGDEC)) {
      // Numbers are FLOAT here: their length and decimals change nothing.
      if (a->type == 'C') a->action = a->len < a->fromlen ? ACT_ADJCOL : ACT_MODIFY;
      else if (a->type == 'N') a->action = ACT_NONE;
    }
  }
  tString drops, adds;
  for (msint i = 0; i < actions.Count(); ++i) {
    const tActionField* a = actions.Get(i);
    if (a->action & ACT_BKPCOL) {
      // The rename comes first because the new text column takes over the old name. The scratch
      // name holds the action's index, so the array must keep its order until pass 4 drops
      // TMPC<i>.
      tString q("RENAME COLUMN ");
      q << full << "." << a->name << " TO TMPC" << DecimalText(i);
      if (!ExecAlterDDL(q.Str(), "tInformixConnection::AlterTable(1)")) return false;
    }
    // ACT_RENEW enters both lists: the column is dropped and added under the same name in one
    // statement, with DROP written before ADD.
    if (a->action & (ACT_DELFIELD | ACT_RENEW)) AppendListed(drops, a->name);
    if (a->action & (ACT_ADDFIELD | ACT_BKPCOL | ACT_RENEW)) AppendListed(adds, AlterColumn(*a));
  }
  if (drops.Len() > 0 || adds.Len() > 0) {
    tString q("ALTER TABLE ");
    q << full;
    if (drops.Len() > 0) q << " DROP ( " << drops << ")";
    if (drops.Len() > 0 && adds.Len() > 0) q << " , ";
    if (adds.Len() > 0) q << " ADD ( " << adds << ")";
    if (!ExecAlterDDL(q.Str(), "tInformixConnection::AlterTable(2)")) return false;
  }
  tString sets;
  for (msint i = 0; i < actions.Count(); ++i) {
    const tActionField* a = actions.Get(i);
    tString s;
    if (a->action & ACT_BKPCOL) {
      // For index 3, two old decimals and a new length of 10 the value is round( TMPC3,2) cast to
      // sStringType(10).
      s << a->name << " = cast(round( TMPC" << DecimalText(i) << "," << DecimalText(a->fromdec) << ") as "
        << sStringType << "(" << DecimalText(a->len) << "))";
    } else if (a->action & ACT_ADJCOL) {
      // A null value becomes a text of blanks in the new length.
      s << a->name << " = nvl( substr(" << a->name << ",1," << DecimalText(a->len) << ") , '"
        << Blanks(a->len) << "' ) ";
    } else if (clean && (a->action & (ACT_ADDFIELD | ACT_RENEW)) &&
               (a->type == 'C' || a->type == 'D')) {
      // With CleanAddFields on, new text and date columns are filled with blanks; new columns of
      // other types are left as the ADD made them.
      s << a->name << " = '" << Blanks(a->len) << "'";
    }
    if (s.Len() > 0) AppendListed(sets, s);
  }
  if (sets.Len() > 0) {
    tString q("UPDATE ");
    q << full << " SET " << sets;
    // Must finish before pass 4, which drops the TMPC columns read here and shortens the text
    // columns cut here.
    if (!ExecInBlocks(q, "tInformixConnection::AlterTable(3)", last, false, 0, nullptr))
      return false;
  }
  tString scratch, modify;
  for (msint i = 0; i < actions.Count(); ++i) {
    const tActionField* a = actions.Get(i);
    if (a->action & ACT_BKPCOL) {
      if (scratch.Len() > 0) scratch << ",";
      scratch << " TMPC" << DecimalText(i);
    }
    if (a->action & (ACT_ADJCOL | ACT_MODIFY)) AppendListed(modify, AlterColumn(*a));
  }
  if (scratch.Len() > 0 || modify.Len() > 0) {
    tString q("ALTER TABLE ");
    q << full;
    if (scratch.Len() > 0) q << " DROP (" << scratch << ")";
    if (scratch.Len() > 0 && modify.Len() > 0) q << " , ";
    if (modify.Len() > 0) q << " MODIFY (" << modify << ")";
    if (!ExecAlterDDL(q.Str(), "tInformixConnection::AlterTable(4)")) return false;
  }
  return true;
}

namespace {
// The backup is a copy in the table's old shape. Tables carry no remark
// here: the backup's record-number index marks it finished, since a backup
// kept without a mark would give back, at the next change or description,
// rows deleted from the table after the change.
class tInformixRebuild : public tTableRebuild {
 public:
  tInformixRebuild(tInformixConnection* c, const char* table, tAutoArray<tActionField>& actions,
                   tTableDefinition* def)
      : tTableRebuild(c, table, actions, def, kRebuild), ifx(c) {}

 protected:
  // The table keeps its name; SetAside copies its rows into the backup instead.
  bool RenamesAside() const override { return false; }
  eMark Mark() const override { return eMark::kIndex; }
  // Creates the backup, then fills it in blocks up to last. An empty CREATE text counts as
  // failure, so no copy starts without a target.
  bool SetAside(msint64 last) override {
    tTableDefinition copy(backup.Str(), ifx->sDbEnvironment.Str());
    BuildShape(copy, actions, true);
    tString create;
    ifx->GetCreateTable(&copy, create);
    if (create.Len() == 0 || !Exec(create.Str())) return false;
    tString columns;
    // Added columns are left out because the old table has none to read. Each name brings its own
    // comma, and ControlColumns() closes the list.
    for (msint i = 0; i < actions.Count(); ++i)
      if (!(actions.Get(i)->action & ACT_ADDFIELD)) columns << actions.Get(i)->name << ",";
    columns << ControlColumns();
    tString q("INSERT INTO ");
    q << backup << "(" << columns << ") SELECT " << columns << " FROM " << table;
    return RunCopy(q, last, false);
  }
  // False means the column has no source expression: a type change other than number to text
  // carries no values over. Text shortened to 10 is read as its first 10 characters, null as 10
  // blanks; anything else is read by its plain name.
  bool CopyExpression(const tActionField& a, tString& e) override {
    if ((a.action & ACT_CHGTYPE) && (a.fromtype == 'M' || !(a.fromtype == 'N' && a.type == 'C')))
      return false;
    if ((a.action & ACT_CHGLEN) && a.type == 'C' && a.len < a.fromlen)
      e << " nvl( substr(" << a.name << ",1," << DecimalText(a.len) << ") , '" << Blanks(a.len)
        << "' ) ";
    else
      e << a.name;
    return true;
  }
  tString CopyStatement(const tString& columns, const tString& values) override {
    tString q("INSERT INTO ");
    q << table << "(" << columns << ") SELECT " << values << " FROM " << backup << " ";
    return q;
  }
  bool Finish(tTableDefinition&, msint64) override { return true; }

 private:
  // Borrowed, so the connection must outlive the rebuild.
  tInformixConnection* ifx;
};
}  // namespace

// The object comes from new and no pointer to it is kept here, so the caller has to delete it.
tTableRebuild* tInformixConnection::TableRebuild(const char* table, tAutoArray<tActionField>& actions,
                                   tTableDefinition* def) {
  return new tInformixRebuild(this, table, actions, def);
}

msboolean tInformixConnection::AlterStructure(const char* table, tAutoArray<tActionField>& actions,
                                              tTableDefinition* def) {
  return tInformixRebuild(this, table, actions, def).Run();
}
