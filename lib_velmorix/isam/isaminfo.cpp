// The diagnostic report of an open file: the ISAM section, then the section
// every open file has. Reads state only.
#include <cstdio>

#include "lib_base/msformat.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/isam/isamfile.h"

using velmorix::tString;

namespace {

const char* OkNull(bool ok) { return ok ? msTr("OK") : msTr("NULL"); }

void Line(tString& out, const char* label, const char* value) {
  out << msTr(label) << value << "\n";
}

}  // namespace

// Appends to fileinfo without clearing it; the ISAM report calls this last to add the common
// section. A missing table definition is shown as NULL and its own details are skipped.
void tGenericFile::GetFileInfoStr(tString& fileinfo) {
  fileinfo << msTr("\n[GENERIC FILE INFORMATION]\n");
  fileinfo << "DBServer .................: " << OkNull(db_server != nullptr) << "\n";
  fileinfo << "DBConnection .............: " << OkNull(pDbConn != nullptr) << "\n";
  Line(fileinfo, "Table Definition .........: ", OkNull(table_def_generic != nullptr));
  // This tests the number of entries, not a pointer: NULL here means that the blob list is empty.
  Line(fileinfo, "Blob Fields ..............: ", OkNull(blob_list.Count() > 0));
  Line(fileinfo, "Table Internal ID ........: ", _msxtoa(msint(table_id)));
  Line(fileinfo, "Table Owner ..............: ", _msxtoa(msint64(owner)));
  tString flags;
  if (bof) flags << "[BOF] ";
  if (eof) flags << "[EOF] ";
  if (found) flags << "[FOUND] ";
  Line(fileinfo, "Table Status Flags .......: ", flags.Str());
  if (table_def_generic) table_def_generic->GetFileInfoStr(fileinfo);
}

// Appends the ISAM state, the current record, the pending blobs and then the common section. A
// missing statement or definition is reported as NULL, and the sections that need it are left out.
void tISAMFile::GetFileInfoStr(tString& fileinfo) {
  tTableDefinition* def = TableDef();
  fileinfo << msTr("\n[ISAM FILE INFORMATION]\n");
  tString mode(exclusive ? "[EXCLUSIVE]" : "[SHARED]");
  mode << (bReadOnlyFile ? " [READONLY]" : " ");
  Line(fileinfo, "Open Mode ................: ", mode.Str());
  Line(fileinfo, "Mapper Fields ............: ", client_map.Str());
  Line(fileinfo, "FULL Mapped Table ........: ", bAllFieldsMapped ? msTr("YES") : msTr("NO"));
  Line(fileinfo, "Mirror Structure .........: ", OkNull(def != nullptr));
  Line(fileinfo, "Table Statement ..........: ", OkNull(pIsamFileStmt != nullptr));
  Line(fileinfo, "Deleted Filter ...........: ", bFilterDeletedRecords ? msTr("ON") : msTr("OFF"));
  tString flags;
  if (bFilterHasChanged) flags << "[FLTCHG] ";
  if (bNeedFirstRecord) flags << "[NEEDFIRST] ";
  if (bKeyFieldChanged) flags << "[KEYFLDCHG] ";
  Line(fileinfo, "Control Flags ............: ", flags.Str());
  Line(fileinfo, "Current Order ............: ", _msxtoa(msint(iIsamCurrentOrder)));
  Line(fileinfo, "Filter Condition Count ...: ", _msxtoa(msint(aIsamFilterList.Count())));
  // Zero or a negative record number is shown as 0.
  Line(fileinfo, "Current Record ...........: ", _msxtoa(msint64(RecNo() > 0 ? RecNo() : 0)));
  fileinfo << msTr("Current Locks (Thread) ...: ");
  if (aIsamRecordLockedList->Count() == 0) {
    fileinfo << msTr("NONE\n");
  } else {
    // Lists the held record numbers, such as "12,40". An entry of 0 stands for the table lock,
    // which Lock stores in the same list.
    for (int i = 0; i < aIsamRecordLockedList->Count(); ++i)
      fileinfo << (i ? "," : "") << _msxtoa(msint64(aIsamRecordLockedList->Get(i)));
    fileinfo << "\n";
  }
  if (pIsamFileStmt && def) {
    fileinfo << msTr("\n[CURRENT RECORD CONTENT]\n");
    DATAField* cols = pIsamFileStmt->FieldList();
    char line[512];
    // Goes by the columns of the statement and finds each one in the definition by name, so a
    // column the definition lacks is reported and passed over. A null field list ends the loop at
    // once.
    for (msint c = 0; cols && c < pIsamFileStmt->FieldCount(); ++c) {
      const DATAField& col = cols[c];
      tField* f = def->FindField(col.field_name);
      if (!f) {
        std::snprintf(line, sizeof line, msTr("Field [%20s] ERROR : NOT FOUND IN MIRROR.\n"),
                      col.field_name);
        fileinfo << line;
        continue;
      }
      // A numeric column keeps its value in dblval, so a null content pointer counts as empty only
      // for the other column types.
      const bool empty = col.read_len < 0 || (col.field_type != 'N' && !col.content);
      // Numeric fields go on even when empty, because the numeric case below does not touch
      // content and can print 0.0.
      if (empty && f->Type() != 'N') {
        std::snprintf(line, sizeof line, msTr("Field [%20s] ERROR : INVALID CONTENT."),
                      col.field_name);
        fileinfo << line;
        continue;
      }
      switch (f->Type()) {
        case 'C':
        case 'L':
        case 'D': {
          tString text;
          std::snprintf(line, sizeof line, "Field [%20s] [%c] [", col.field_name, f->Type());
          // The content is appended to a tString and not formatted into line, which would cut it
          // at 511 characters. A numeric column under a text field prints as empty brackets.
          text << line << (col.field_type == 'N' ? "" : col.content) << "]\n";
          fileinfo << text;
          break;
        }
        case 'N':
        case 'R':
          // The definition's type selects this case, but the column's type decides whether dblval
          // is used: 12.5 prints as 12.500000, and a non-numeric column prints as 0.000000.
          std::snprintf(line, sizeof line, "Field [%20s] [N] [%f]\n", col.field_name,
                        col.field_type == 'N' ? col.dblval : 0.0);
          fileinfo << line;
          break;
        default:
          std::snprintf(line, sizeof line, "Field [%20s] [%c]\n", col.field_name, f->Type());
          fileinfo << line;
      }
    }
  }
  if (blob_list.Count() > 0) {
    fileinfo << msTr("\n[BLOBLIST CONTENT]\n");
    for (int i = 0; i < blob_list.Count(); ++i) {
      tBlobNode* node = blob_list.Get(i);
      // Lists blobs that are still to be saved. The range check must come before GetField below,
      // which is called with this field number.
      if (!node->mustsave || !def || node->field < 0 || node->field >= def->FieldCount()) continue;
      tString text;
      text.sprintf(msTr("Field [%20s] MustSave [%s] MustRead [%s] Record [%s] Content[%s] Length [%u]\n"),
                   def->GetField(node->field)->Name(), node->mustsave ? "Y" : "N",
                   node->mustread ? "Y" : "N", _msxtoa(msint64(node->recno)), node->blobData.Str(),
                   unsigned(node->blobData.Len()));
      fileinfo << text;
    }
  }
  // The class name is required: an unqualified call would enter this same method again without
  // end.
  tGenericFile::GetFileInfoStr(fileinfo);
}
