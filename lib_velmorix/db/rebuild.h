// The rebuild of a table through its backup table, written once for every
// driver. A structure change the database cannot make in place sets the
// table aside as <table>_BKP (renamed, or copied and then dropped), creates
// it anew and copies the rows back in blocks of record numbers, converting
// the changed columns. A driver supplies only the primitives: how it sets a
// table aside, the conversion of each column, the memo copy, how it marks a
// finished backup, how it makes numbering and indexes again.
//
// Invariants:
//  - The table is dropped only once its copy in the backup holds as many
//    rows, and the same highest record number, as the table.
//  - The backup is marked finished only once the table holds every row of
//    it again (counted the same way). A marked backup is dropped by the next
//    rebuild; an unmarked one may hold the only copy of rows.
//  - A failed step answers false with an error that names the table and the
//    step; the rows are then in the table or in the unmarked backup.
//  - An unmarked backup found by the next rebuild is recovered first: the
//    rows the table lacks are copied back (the table made again in the
//    backup's shape when it is missing), checked, and the backup marked.
//    The server log says what was recovered.
#pragma once

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"
#include "lib_velmorix/db/tabledef.h"

class tDBConnection;

// The name of a table's backup table.
velmorix::tString BackupTableName(const char* table);
// A table's row count and highest record number (an empty table's 0); false
// when either could not be read.
bool CountRows(tDBConnection* conn, const char* table, double& rows, msint64& last);

class tTableRebuild {
 public:
  tTableRebuild(tDBConnection* conn, const char* table, tAutoArray<tActionField>& actions,
                tTableDefinition* def, const char* routine);
  virtual ~tTableRebuild() = default;
  tTableRebuild(const tTableRebuild&) = delete;
  tTableRebuild& operator=(const tTableRebuild&) = delete;

  // Runs the rebuild. True when the table has the new structure and every
  // row; false with the error recorded on the connection otherwise.
  msboolean Run();
  // Recovers an unmarked backup left by an earlier rebuild (true when there
  // is none, or once it was recovered and dropped).
  msboolean Settle();
  // The same at a table's first description, the backup kept: true when
  // there was none or it is finished now; false, the error recorded, when
  // its rows could not go back.
  msboolean RecoverUnfinished();

 protected:
  // How a finished backup is marked.
  enum class eMark {
    kComment,  // the table comment "copied back"
    kIndex,    // the backup's record-number index, made after the copy back
  };

  // ---- what a driver supplies ----------------------------------------------
  // True: the table itself becomes the backup (a rename); false: the backup
  // is a copy of the rows, and the table is then dropped.
  virtual bool RenamesAside() const = 0;
  virtual eMark Mark() const { return eMark::kComment; }
  // The table and its backup as the copy statements name them.
  virtual velmorix::tString TableRef() const;
  virtual velmorix::tString BackupRef() const;
  // Work before the table is set aside (reading its indexes, dropping what
  // a rename would carry with it). False with the error recorded.
  virtual bool Prepare() { return true; }
  // Sets the table aside as the backup. `last` is the highest record number.
  virtual bool SetAside(msint64 last) = 0;
  // The expression that reads a copied column from the backup into the
  // table, or false when the column is not copied (it takes its default).
  virtual bool CopyExpression(const tActionField& a, velmorix::tString& expr) = 0;
  // The copy-back statement without its record-number range.
  virtual velmorix::tString CopyStatement(const velmorix::tString& columns,
                                          const velmorix::tString& values) = 0;
  // Runs a copy statement over record numbers 1 to last; `hasWhere` when
  // the statement carries a condition already. Default: ExecInBlocks.
  virtual bool RunCopy(velmorix::tString& statement, msint64 last, bool hasWhere);
  // Around the copy back (record numbers the database would assign).
  virtual bool BeforeCopyBack(tTableDefinition& fresh) { return true; }
  virtual void AfterCopyBack(tTableDefinition& fresh) {}
  // Large objects that INSERT ... SELECT cannot carry, row by row from one
  // table to the other; `onlyEmpty` copies only into rows whose value is
  // still empty (a recovery).
  virtual bool CopyMemos(const char* from, const char* to, msint64 last,
                         tAutoArray<tActionField>& list, bool onlyEmpty) {
    return true;
  }
  // Numbering, keys and indexes of the new table. False with the error recorded.
  virtual bool Finish(tTableDefinition& fresh, msint64 last) = 0;
  // The statement that creates the table (default: the driver's CREATE TABLE).
  virtual bool Create(tTableDefinition& fresh);
  // A database that runs the rebuild in one transaction undoes every step of
  // a failed one itself: no recovery runs then.
  virtual bool Transactional() const { return false; }
  // A table that keeps its rows through the change: the backup holds only
  // the changing columns (SetAside), the table's columns change in place
  // (Reshape) and the saved values are copied back (CopyValuesBack, also a
  // recovery's step with the columns as the catalogue now describes them).
  virtual bool KeepsTable() const { return false; }
  virtual bool Reshape() { return false; }
  virtual bool CopyValuesBack(tAutoArray<tActionField>& list, msint64 last) { return false; }

  // ---- for the driver's primitives -------------------------------------------
  bool Exec(const char* sql);
  // The control columns the rebuilt table carries after the listed ones.
  velmorix::tString ControlColumns() const;
  // The listed columns as they are after the change (before: as they were,
  // added ones left out), then the control columns.
  void BuildShape(tTableDefinition& d, tAutoArray<tActionField>& list, bool before);

  tDBConnection* conn;
  const char* table;
  velmorix::tString backup;
  tAutoArray<tActionField>& actions;
  tTableDefinition* def;
  const char* routine;
  // The control columns besides D_E_L_E_T_ and R_E_C_N_O_.
  bool recdel = false, stamp = false, insdt = false, unified = false;
  bool autoRecno = false, largeRecno = false;
  int recnoLen = 4;
  // Columns of the backup the table lacks (comma-separated), from DescribeBoth.
  velmorix::tString lacking;

 private:
  enum class eRows { kUnchanged, kInTable, kInBackup };
  bool Fail(const char* step, eRows where);
  bool Rows(const char* name, double& rows, msint64& last);
  bool Restore(tAutoArray<tActionField>& list, msint64 last, bool tableThere);
  bool Recover();
  bool DescribeBoth(tAutoArray<tActionField>& list, bool& present);
  bool MarkBackup();
  bool IsMarked();
  bool CopyBack(tAutoArray<tActionField>& list, tTableDefinition& fresh, msint64 last,
                bool missingOnly);
};
