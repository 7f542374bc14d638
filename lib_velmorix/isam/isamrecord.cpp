// tISAMFile: the current record's row, and records and flags on the wire.
#include <cstdio>
#include <cstring>

#include "lib_base/console.h"
#include "lib_base/memstream.h"
#include "lib_base/msformat.h"
#include "lib_base/tokenizer.h"
#include "lib_base/translate.h"
#include "lib_base/zixassert.h"
#include "lib_common/commbuffer.h"
#include "lib_velmorix/isam/cursorprocess.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/isam/isamfile.h"
#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/db/sessionservices.h"

using velmorix::tString;

namespace {
// Reads the row of the current record and carries records and status flags between the cursor and
// a communication buffer. GetCurrentRecord selects the row again when the cache stands on another
// record number than the last one read; OpenCurrentRecord runs the select and MapToClient lays the
// fetched columns out in cIsamOutputRecord. SendRecord writes that image as it stands, so the row
// must have been read first, while ReceiveRecord fills the separate cIsamInputRecord. The select's
// text is kept in sIsamCurrentRecordQuery between calls, and an empty text is the signal to build
// it again.
const char* kRoutine = "tISAMFile::OpenCurrentRecord";
}

// Skips the database when the cache still stands on the record last read, unless force_read is
// set. Code that changes the row or the field mapping sets dLastReadedRecord to -1 to make the
// next call read again.
msboolean tISAMFile::GetCurrentRecord(msboolean force_read, msboolean) {
  msrecno recno = pIsamCache->RecNo();
  msboolean result = true;
  if (force_read || recno != dLastReadedRecord) {
    if (OpenCurrentRecord()) {
      dLastReadedRecord = recno;
    } else {
      // After a failed read the output image belongs to no record, so the next call must not take
      // the same number for one already read.
      dLastReadedRecord = -1;
      result = false;
    }
  }
  bKeyFieldChanged = false;
  bNeedFirstRecord = false;
  return result;
}

void tISAMFile::GetBindConstant() { cIsamQuery << " = ?"; }

// Appends the number as a literal and returns false, which tells OpenCurrentRecord to run the text
// as it is instead of binding the number. The %.0f keeps large numbers free of exponent and
// decimals: 1234567 gives " = 1234567".
msboolean tISAMFile::GetVarRecno(double recno) {
  char text[64];
  std::snprintf(text, sizeof text, " = %.0f", recno);
  cIsamQuery << text;
  GetOptimize();
  return false;
}

// Selects one row by record number in one of two ways. With a prepared statement the kept text
// ends in a marker and later calls just execute it with a new number; without one the kept text
// ends at R_E_C_N_O_ and the number is appended per call. A failed execution empties the kept
// text, so the next call builds it afresh. Returns false when the cache has no record read or no
// row comes back.
msboolean tISAMFile::OpenCurrentRecord() {
  if (pIsamCache->NotReaded()) return false;
  msrecno recno = pIsamCache->RecNo();
  if (pDbConn->bUsePrepared && !pIsamRecnoStmt) {
    pIsamRecnoStmt = pDbConn->GetNewStatement();
    if (isFullLogDetail()) pIsamRecnoStmt->SetStmtFile(this);
  }
  auto fetchPrepared = [&]() {
    msboolean row = pIsamRecnoStmt->Fetch();
    // The columns are mapped before the statement is released, because MapToClient reads them from
    // it.
    if (row) MapToClient(pIsamRecnoStmt);
    pIsamRecnoStmt->ReleasePreparedStmt();
    return row;
  };
  if (pIsamRecnoStmt && sIsamCurrentRecordQuery.Len()) {
    if (!pIsamRecnoStmt->ExecRecnoStmt(sIsamCurrentRecordQuery.Str(), recno, kRoutine)) {
      pIsamRecnoStmt->Close();
      sIsamCurrentRecordQuery = "";
      return false;
    }
    return fetchPrepared();
  }
  if (!sIsamCurrentRecordQuery.Len()) {
    tTableDefinition* def = TableDef();
    cIsamQuery = "SELECT ";
    bool any = false;
    for (int i = 0; i < def->FieldCount(); ++i) {
      tField* f = def->GetField(i);
      // Memo fields, fields that are not queried and fields outside the client's mapping are left
      // out, so their bytes in the image stay zero.
      if (f->Type() == 'M' || !f->QueryField() || !cMappedFields[i]) continue;
      if (any) cIsamQuery << ",";
      // Joined tables carry a D_E_L_E_T_ column too, so the bare name would be ambiguous once
      // there is a join.
      if (i == def->DeletePos()) cIsamQuery << "TBL.";
      cIsamQuery << f->Name();
      any = true;
    }
    const tString& owner = GetOwner();
    if (aFileJoinList) {
      for (int j = 0; j < aFileJoinList->Count(); ++j) {
        tJoinInfo* join = aFileJoinList->Get(j);
        tString alias;
        if (*join->GetJoinPrefix())
          alias = join->GetJoinPrefix();
        else
          alias.sprintf(" TBL%d", j);
        // Join fields come as a comma list; an item such as CODE|C1 is written as CODE AS C1, one
        // without a bar under its own name. The numbered aliases TBL0, TBL1 must be formed the
        // same way here and in the FROM clause below.
        tTokList items(join->GetJoinFields(), ",");
        tStrIterator it(&items);
        for (it.GoFirst(); !it.EOL(); it.GoNext()) {
          tString item = *static_cast<tString*>(it.Current());
          if (any) cIsamQuery << ",";
          any = true;
          cIsamQuery << alias.Str() << ".";
          int bar = item.Pos('|', 1);
          if (bar > 0)
            cIsamQuery << item.Copy(0, bar).Str() << " AS " << item.Copy(bar + 1).Str();
          else
            cIsamQuery << item.Str();
        }
      }
    }
    cIsamQuery << " FROM " << owner.Str() << TableName() << " TBL";
    if (aFileJoinList) {
      for (int j = 0; j < aFileJoinList->Count(); ++j) {
        tJoinInfo* join = aFileJoinList->Get(j);
        tString alias, bare;
        if (*join->GetJoinPrefix()) {
          alias.sprintf(" %s", join->GetJoinPrefix());
          bare = alias;
        } else {
          alias.sprintf(" TBL%d", j);
          bare.sprintf("TBL%d", j);
        }
        cIsamQuery << " LEFT JOIN " << owner.Str() << join->GetJoinTable() << alias.Str()
                   << " ON ( " << join->GetJoinExpr();
        // The deletion test belongs in the ON clause: a deleted joined row then gives null
        // columns, whereas in the WHERE clause it would make the main record vanish from the
        // result.
        if (pDbConn->DBUnifiedMode() != eDBUnifiedEnabled)
          cIsamQuery << " AND " << bare.Str() << ".D_E_L_E_T_ != '*'";
        cIsamQuery << " ) ";
      }
    }
    cIsamQuery << " WHERE " << "TBL.R_E_C_N_O_";
    if (pIsamRecnoStmt) {
      pIsamRecnoStmt->Close();
      GetBindConstant();
      // The text is stored with its marker before it is prepared, since the later calls hand this
      // same text to ExecRecnoStmt; if preparing or executing fails it is emptied again.
      sIsamCurrentRecordQuery = cIsamQuery.buf;
      if (!pIsamRecnoStmt->PrepareStmt(sIsamCurrentRecordQuery.Str(), kRoutine) ||
          !pIsamRecnoStmt->ExecRecnoStmt(sIsamCurrentRecordQuery.Str(), recno, kRoutine)) {
        sIsamCurrentRecordQuery = "";
        pIsamRecnoStmt->Close();
        return false;
      }
      return fetchPrepared();
    }
    // Stored before the number is appended, so that the text serves for any record.
    sIsamCurrentRecordQuery = cIsamQuery.buf;
  } else {
    cIsamQuery = sIsamCurrentRecordQuery.Str();
  }
  msboolean executed = GetVarRecno(double(recno))
                           ? pIsamFileStmt->ExecRecno(cIsamQuery, double(recno), kRoutine)
                           : pIsamFileStmt->Execute(cIsamQuery, kRoutine, true, false);
  msboolean row = false;
  if (!executed) {
    sIsamCurrentRecordQuery = "";
  } else {
    row = pIsamFileStmt->Fetch();
    if (row) MapToClient(pIsamFileStmt);
  }
  pIsamFileStmt->Close();
  return row;
}

// Turns the fetched row into the fixed-layout record image, each value at its field's offset. The
// image is zeroed first, so columns that are null, empty or not selected leave zero bytes, except
// a logical field, which becomes 'F'. The field found for each column position is remembered to
// spare a lookup by name per row.
void tISAMFile::MapToClient(tStatement* stmt) {
  tTableDefinition* def = TableDef();
  const msint reclen = def->RecLen();
  cIsamOutputRecord.memset(0, reclen);
  DATAField* cols = stmt->FieldList();
  const msint count = stmt->FieldCount();
  // Remembered pointers belong to one generation of the table definition; after a change of
  // generation or column count they must be dropped before even their names are read.
  if (iColumnFieldsDef != TableDefGeneration() || aColumnFields.size() != size_t(count > 0 ? count : 0)) {
    aColumnFields.assign(size_t(count > 0 ? count : 0), nullptr);
    iColumnFieldsDef = TableDefGeneration();
  }
  for (msint i = 0; i < count; ++i) {
    DATAField& col = cols[i];
    // The field found for this column last time, while its name still fits.
    tField*& slot = aColumnFields[size_t(i)];
    // Another select may have the same number of columns in a different order, so the name is
    // compared before the remembered field is used.
    if (!slot || std::strcmp(slot->Name(), col.field_name) != 0) slot = def->FindField(col.field_name);
    tField* f = slot;
    if (!f) {
      msprintf(msTr("[WARNING] (tISAMFile::MapToClient) Table %s Field %s not found in mirror "
                    "structure definition.\n"),
               def->FullName(), col.field_name);
      continue;
    }
    if (!f->RegisterField()) continue;
    const char type = f->Type();
    const bool textual = type != 'N' && type != 'R' && type != 'J' && type != 'G';
    // A text field whose column is not numeric or a timestamp must come with a content buffer,
    // even for a null value; a missing one is asserted.
    if (textual && col.field_type != 'N' && col.field_type != 'J' && !col.content) {
      tString text;
      text.sprintf(msTr("[ERROR] (tISAMFile::MapToClient) Table %s Field %s INVALID CONTENT."),
                   def->FullName(), col.field_name);
      DoAssert(__FILE__, __LINE__, text.Str(), false);
    }
    char* dest = cIsamOutputRecord.buf + f->OffSet();
    const bool has = col.read_len > 0 && col.null != -1;
    if (!has) {
      if (type == 'L') *dest = 'F';
      continue;
    }
    switch (type) {
      case 'C':
      case 'D': {
        const char* src = stmt->FieldAsPChar(i);
        // Copies up to the field's width or the first terminator; the rest stays zero and no
        // terminator is added, as the next field may begin right after.
        msint room = type == 'D' ? 8 : f->Len();
        for (msint k = 0; k < room && src[k]; ++k) dest[k] = src[k];
        break;
      }
      case 'J':
      case 'G': {
        tDbTimestamp ts{};
        if (stmt->FieldAsDateTime(i, ts)) {
          char text[16];
          // 5 March 2024 becomes 20240305; just the eight digits go to the record, without the
          // terminator.
          std::snprintf(text, sizeof text, "%04hu%02hu%02hu", msuint16(ts.year), ts.month, ts.day);
          std::memcpy(dest, text, 8);
        }
        break;
      }
      case 'L': {
        const char* src = stmt->FieldAsPChar(i);
        *dest = (src[0] == ' ' || src[0] == '\0') ? 'F' : src[0];
        break;
      }
      case 'N':
      case 'R': {
        // Rounding to the field's decimals makes a stored 10.004 with two decimals read as 10.00.
        // The bytes are copied because the offset need not be aligned for a double.
        double v = Round(stmt->FieldAsDouble(i), f->Dec());
        std::memcpy(dest, &v, sizeof v);
        break;
      }
      default: {
        tString text;
        text.sprintf(msTr("Unknown field type [%c] for field [%s]\n"), type, f->Name());
        pDbConn->ShowWarning("tISAMFile::MapToClient", text.Str());
      }
    }
  }
}

// Puts the record number, as a double, and then the whole record image on the wire; ReceiveRecord
// expects the image alone.
void tISAMFile::SendRecord(tCommBuffer* buffer) {
  tTableDefinition* def = TableDef();
  const msint reclen = def->RecLen();
  msrecno recno = RecNo();
  if (db_server && db_server->isTraceRecord() && SessionTraced()) {
    tString text, line;
    text.sprintf(msTr("-- Send Isam Record [%s] of [%s]\n"), _msxtoa(msint64(recno)), TableName());
    for (int i = 0; i < def->FieldCount(); ++i) {
      tField* f = def->GetField(i);
      if (!f->RegisterField() || (!bAllFieldsMapped && !cMappedFields[i])) continue;
      const char* p = cIsamOutputRecord.buf + f->OffSet();
      tString value;
      if (!f->IsNull(cIsamOutputRecord.buf)) {
        switch (f->Type()) {
          case 'C': {
            msint n = 0;
            while (n < f->Len() && p[n]) ++n;
            value = tString(p, n + 1);
            value.SetLen(n);
            break;
          }
          case 'D': case 'G': case 'J':
            value = tString(p, 9);
            value.SetLen(8);
            break;
          case 'N': case 'R': {
            double d;
            std::memcpy(&d, p, sizeof d);
            // Zero numbers keep an empty value and are therefore left out of the trace, like null
            // fields.
            if (d != 0) value.sprintf("%f", d);
            break;
          }
          case 'L':
            value << p[0];
            break;
        }
      }
      if (!value.Len()) continue;
      line.sprintf("#%d [%c] [%-15s] [%s]\n", i + 1, f->Type(), f->Name(), value.Str());
      text << line;
    }
    db_server->SendTrace("tISAMFile::SendRecord", 0, text.Str(), true);
  }
  buffer->WriteDouble(double(recno));
  if (recno == 0) msprintf("%s", msTr("*** RECNO ZERO ***\n"));
  if (buffer->Inverted()) {
    // Bytes are swapped in a separate copy, because cIsamOutputRecord must stay in native order
    // for a later Update to compare against. The copy's buffer grows when needed and is not
    // shrunk.
    if (cIsamInvertedRecord.getSize() < msuint(reclen)) cIsamInvertedRecord.setSize(reclen);
    cIsamInvertedRecord.memcpy(cIsamOutputRecord.buf, reclen);
    for (int i = 0; i < def->FieldCount(); ++i) {
      tField* f = def->GetField(i);
      if (f->RegisterField() && f->Type() == 'N')
        _ZQInvertBytes(cIsamInvertedRecord.buf + f->OffSet(), 8);
    }
    buffer->WriteBuffer(cIsamInvertedRecord.buf, reclen);
  } else {
    buffer->WriteBuffer(cIsamOutputRecord.buf, reclen);
  }
  if (CursorProcess().logSummary) dTotalRead += reclen;
}

// Fills the image that seeks and updates read their values from. Seek refuses it when bRecordShort
// is set.
void tISAMFile::ReceiveRecord(tCommBuffer* buffer) {
  tTableDefinition* def = TableDef();
  const msint reclen = def->RecLen();
  ZIXASSERT(reclen >= 1, nullptr);
  cIsamInputRecord.memset(0, reclen);
  // The frame bounds the read: what it lacks stays zero and is reported.
  bRecordShort = buffer->Remaining() < reclen;
  // This read consumes the buffer, so the shortage has to be measured before it. With a record
  // length of 200 and 150 bytes remaining, the record counts as short.
  buffer->ReadBuffer(cIsamInputRecord.buf, reclen);
  if (buffer->Inverted()) {
    for (int i = 0; i < def->FieldCount(); ++i) {
      tField* f = def->GetField(i);
      if (f->RegisterField() && f->Type() == 'N')
        _ZQInvertBytes(cIsamInputRecord.buf + f->OffSet(), 8);
    }
  }
}

// Refreshes the record count from the lock engine when the held one has aged past the limit, then
// writes the flags; temporary files keep the count they have.
void tISAMFile::SendFlags(tCommBuffer* buffer) {
  if (!IsTempFile() && iLastRecAge.Elapsed(false) > 5) {
    if (tRecordLockEngine* engine = LockEngine())
      iLastRecCount = engine->RecCount(TableDef()->Hash(), TableDef()->FullName());
    // The age restarts even when there is no engine, so the lookup is not tried again on each
    // call.
    iLastRecAge.Start();
  }
  WriteFlags(buffer);
}

// The wire order is bof, eof and found as one byte each, then the count. The count's width depends
// on what CommLargeRecno says of this connection, so the reader must follow the same choice.
void tISAMFile::WriteFlags(tCommBuffer* buffer) {
  const msbyte flags[] = {msbyte(bof ? 1 : 0), msbyte(eof ? 1 : 0), msbyte(found ? 1 : 0)};
  buffer->WriteBytes(flags);
  if (CommLargeRecno(buffer))
    buffer->WriteDouble(double(iLastRecCount));
  else
    buffer->WriteInt(msint(iLastRecCount));
}
