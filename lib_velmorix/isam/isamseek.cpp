// tISAMFile: seek by key, key comparison and the client's field mapping.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "lib_base/msformat.h"
#include "lib_base/tokenizer.h"
#include "lib_base/translate.h"
#include "lib_base/zixassert.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/isam/isamfile.h"

using velmorix::tString;

namespace {
// Positions the cursor on the row a key names and keeps the list of fields the client wants. Seek
// takes its key values from cIsamInputRecord, builds or reuses a select over the index columns,
// checks the fetched row with CmprKeys, loads the cache from it and has GetCurrentRecord read the
// full row. Seek2 accepts the key as plain text, lays it out in that same input record and hands
// over to Seek. Bound seeks share a kept text and its parameters, which are valid together and for
// one seek shape. SrvMap changes the field mapping and thereby voids the last row read and its
// select.
const char* const kNoOrderText =
    "Seek without an index order (the work area is in record-number order).";
}  // namespace

// An index alone is not enough: when both the cache and the cursor are in order 0 the work area
// runs by record number, unless an ad hoc index, theIndex0, is set.
msboolean tISAMFile::HasSeekOrder() {
  return GetCurrentIndex() && !(pIsamCache->Order() == 0 && iIsamCurrentOrder == 0 && !theIndex0);
}

// Adds up the comparison lengths of the index columns, passing over positions outside the table.
// The sum is capped at 32767 so that it fits the 16-bit result.
msint16 tISAMFile::GetTotalKeyLen(msint16) {
  tIndexDefinition* index = GetCurrentIndex();
  if (!index) return 0;
  tTableDefinition* def = TableDef();
  msint total = 0;
  for (msint i = 0; i < index->Count(); ++i) {
    msint col = index->GetElement(i);
    if (col >= 0 && col < def->FieldCount()) total += def->GetField(col)->CmpLen();
  }
  return msint16(total > 32767 ? 32767 : total);
}

// Finds how many index fields a key of key_len bytes reaches into; 0 stands for the full key. With
// fields of 2, 6 and 8 bytes and two keys asked, a length of 8 leaves 6, then 0: two fields,
// complete. A length of 5 leaves 3, then -3: two fields, but the second is only partly given, so
// complete stays false.
msint16 tISAMFile::MaxKeyFields(msint16 keys, msint16 key_len, msboolean& complete) {
  complete = false;
  tIndexDefinition* index = GetCurrentIndex();
  if (!index || !HasSeekOrder()) return 0;
  msint remaining = key_len == 0 ? GetTotalKeyLen() : key_len;
  tTableDefinition* def = TableDef();
  msint16 count = 0;
  while (remaining > 0 && count <= keys && count < index->Count()) {
    msint col = index->GetElement(count);
    remaining -= col >= 0 && col < def->FieldCount() ? def->GetField(col)->CmpLen() : 0;
    ++count;
  }
  complete = remaining == 0;
  return count;
}

// Begins the select with the record number, the deletion mark if the table has one, then the key
// columns in index order. CmprKeys finds its columns by this position, so both must change
// together.
void tISAMFile::StartSeek(msint16 keys) {
  tIndexDefinition* index = GetCurrentIndex();
  ZIXASSERT(index, nullptr);
  tTableDefinition* def = TableDef();
  bIsamHasWhere = false;
  cIsamQuery = "SELECT ";
  GetSelectHint(true, true);
  cIsamQuery << "R_E_C_N_O_";
  if (def->DeletePos() >= 0) cIsamQuery << ", D_E_L_E_T_";
  msint n = 0;
  for (msint i = 0; i < keys && i < index->Count(); ++i) {
    msint col = index->GetElement(i);
    ZIXASSERT(col >= 0 && col < def->FieldCount(), "Invalid Field");
    cIsamQuery << ", " << def->GetField(col)->Name();
    ++n;
  }
  CompleteOrder(n);
  cIsamQuery << " FROM " << GetOwner().Str() << TableName();
}

// Two shapes are equal when they would produce the same query text. A generation of 0 matches
// nothing, not even itself, which is how Seek marks the kept shape as void.
bool tISAMFile::tSeekShape::operator==(const tSeekShape& o) const {
  return defGeneration && def == o.def && defGeneration == o.defGeneration && index == o.index &&
         adHocOrder == o.adHocOrder && order == o.order && keys == o.keys && op == o.op &&
         deleted == o.deleted && acceptNull == o.acceptNull && rowLimit == o.rowLimit &&
         unified == o.unified && elements == o.elements && written == o.written &&
         filters == o.filters && indexName == o.indexName && owner == o.owner;
}

// Collects everything the seek text depends on apart from the bound values. It uses the current
// index without a test, so the caller must have checked HasSeekOrder first.
void tISAMFile::ReadSeekShape(tSeekShape& shape, msint16 keys, const char* op) {
  tTableDefinition* def = TableDef();
  tIndexDefinition* index = GetCurrentIndex();
  shape.def = def;
  shape.defGeneration = TableDefGeneration();
  shape.index = index;
  shape.adHocOrder = theIndex0 != nullptr;
  shape.order = iIsamCurrentOrder;
  shape.indexName.assign(index->IndexName());
  shape.keys = keys;
  shape.op = op;
  shape.deleted = bFilterDeletedRecords && def->DeletePos() >= 0;
  shape.acceptNull = pDbConn->bFieldsAcceptNull;
  shape.rowLimit = iRowCountLimit;
  shape.unified = msint(pDbConn->DBUnifiedMode());
  shape.owner.assign(GetOwner().Str());
  shape.keepable = true;
  shape.elements.clear();
  // All index columns are recorded, not just those sought, since the text also orders by the
  // index.
  for (msint i = 0; i < index->Count(); ++i) shape.elements.push_back(index->GetElement(i));
  // The columns GetWhereExpr gives a marker: the deletion mark has none, the
  // last may be left out by its value.
  shape.written.clear();
  for (msint i = 0; i < keys && i < index->Count(); ++i) {
    const msint col = index->GetElement(i);
    if (col == def->DeletePos()) continue;
    if (col < 0 || col >= def->FieldCount()) {
      shape.keepable = false;
      break;
    }
    tField* f = def->GetField(col);
    // With a key field of this type the text is built anew on each seek.
    if (f->Type() == 'J') shape.keepable = false;
    // Whether the last condition is written can depend on the key's value, so two seeks with the
    // same number of keys may have different lists here and then do not share a text.
    if (i == keys - 1 && KeyConditionDropped(f, col, op, cIsamInputRecord)) continue;
    shape.written.push_back(col);
  }
  // Filters go into the text as they stand, so their expressions are compared in full.
  shape.filters.resize(size_t(aIsamFilterList.Count()));
  for (int i = 0; i < aIsamFilterList.Count(); ++i)
    shape.filters[size_t(i)].assign(aIsamFilterList.Get(i)->sFilterExpr.Str());
}

// Puts new key values into the parameters of the kept text, in the order its markers were written,
// with the deletion mark last. Any difference in count, type or way of holding the content returns
// false; Seek then destroys the parameters and builds the text again, so a refill broken off
// halfway is not used.
msboolean tISAMFile::RefillSeekValues(const tSeekShape& shape, tAutoArray<tBindParam>& params) {
  const size_t n = shape.written.size() + (shape.deleted ? 1 : 0);
  if (size_t(params.Count()) != n) return false;
  tTableDefinition* def = TableDef();
  int at = 0;
  for (msint col : shape.written) {
    const void* data = nullptr;
    msint len = 0;
    tBindParam* p = params.Get(at++);
    const char type = KeyValue(def->GetField(col), col, cIsamInputRecord, data, len);
    if (type != p->tp) return false;
    if (!p->bCopyContent) {
      p->Refill(data, len);
    } else if (type == 'N' || type == 'R') {
      std::memcpy(p->content, data, 8);  // its own copy, as a new parameter holds it
    } else {
      return false;
    }
  }
  if (shape.deleted) {
    tBindParam* p = params.Get(at);
    if (p->bCopyContent) return false;
    p->Refill(kNotDeleted, 1);
  }
  return true;
}

// Compares the fetched row with the key in cIsamInputRecord, field by field in index order: 0 for
// equal, -1 or 1 for a row below or above the key. A missing index or column also gives 1, which
// Seek treats as no match.
msint16 tISAMFile::CmprKeys(msint16 keys, msint16 key_len) {
  tIndexDefinition* index = GetCurrentIndex();
  if (!index) return 1;
  tTableDefinition* def = TableDef();
  msint remaining = key_len == 0 ? GetTotalKeyLen() : key_len;
  // Column 0 is the record number and column 1 the deletion mark when there is one; the key
  // columns follow.
  const msint first = def->DeletePos() >= 0 ? 2 : 1;
  const char* key = cIsamInputRecord.buf;
  for (msint i = 0; i < keys && remaining > 0 && i < index->Count(); ++i) {
    msint col = index->GetElement(i);
    if (col < 0 || col >= def->FieldCount()) return 1;
    tField* f = def->GetField(col);
    const char* kv = key + f->OffSet();
    msint column = first + i;
    if (column >= pIsamFileStmt->FieldCount()) return 1;
    int diff = 0;
    if (f->Type() == 'J') {
      char text[16];
      tDbTimestamp ts{};
      DATAField& dc = pIsamFileStmt->FieldList()[column];
      if (dc.read_len > 0 && dc.null != -1 && pIsamFileStmt->FieldAsDateTime(column, ts))
        std::snprintf(text, sizeof text, "%04hu%02hu%02hu", msuint16(ts.year), ts.month, ts.day);
      else
        std::memcpy(text, "        ", 9);
      diff = std::strncmp(text, kv, 8);
    } else if (f->Type() == 'N') {
      double kd;
      std::memcpy(&kd, kv, sizeof kd);
      // Half-way digits from binary storage must not spoil a match: with two decimals the
      // tolerance is 0.001, so 10.0004 equals 10.00 while 10.01 does not.
      double tolerance = std::pow(10.0, -(f->Dec() + 1));
      double dv = pIsamFileStmt->FieldAsDouble(column);
      diff = std::fabs(dv - kd) < tolerance ? 0 : (dv < kd ? -1 : 1);
    } else if (f->Type() == 'R') {
      double kd;
      std::memcpy(&kd, kv, sizeof kd);
      double dv = pIsamFileStmt->FieldAsDouble(column);
      diff = dv == kd ? 0 : (dv < kd ? -1 : 1);
    } else {
      // Only the characters the key holds are compared. A key of AB matches a row with ABCD; a key
      // of AB followed by blanks does not, but it matches a row whose text is just AB.
      msint n = 0;
      msint limit = f->Len();
      if (f->Type() == 'D') limit = 8;
      if (f->Type() == 'L') limit = 1;
      while (n < limit && kv[n]) ++n;
      // The fetched text blank-padded to the key's n characters, compared
      // in place: no copy of either per seek.
      const char* fv = pIsamFileStmt->FieldAsPChar(column);
      for (msint k = 0; k < n && !diff; ++k) {
        const unsigned char a = fv && *fv ? static_cast<unsigned char>(*fv++) : ' ';
        // Unsigned bytes make characters above 127 rank after plain letters instead of before
        // them.
        diff = int(a) - int(static_cast<unsigned char>(kv[k]));
      }
    }
    if (diff) return msint16(diff < 0 ? -1 : 1);
    remaining -= f->CmpLen();
  }
  return 0;
}

// A hard seek makes one pass and returns 0 or -25. A soft seek drops the last key field after each
// pass without a row, until one is found or no field is left; it returns 0 when the row matches
// all the fields asked for, -28 when it is merely the next row. Refused keys and failed queries
// return -19, a missing order NO_RECORD_FOUND.
msint16 tISAMFile::Seek(msint16 keys, msint16 key_len, msboolean soft) {
  bNeedFirstRecord = false;
  BlobRefresh();
  found = false;
  // Forces GetCurrentRecord to read the row even if the seek lands on the record number read
  // before.
  dLastReadedRecord = -1;
  bKeyFieldChanged = false;
  pIsamCache->Check(false);
  if (!HasSeekOrder()) {
    // The short-record mark belongs to this key alone and is cleared on either way out, or it
    // would refuse the next seek as well.
    bRecordShort = false;
    eof = true;
    pDbConn->PushZixError(NO_RECORD_FOUND, "tISAMFile::Seek", msTr(kNoOrderText), this, false);
    return NO_RECORD_FOUND;
  }
  if (bRecordShort) {
    bRecordShort = false;
    pDbConn->PushZixError(-19, "tISAMFile::Seek", msTr("Key record shorter than the record."),
                          this, false);
    return -19;
  }
  if (key_len < 0 || key_len > GetTotalKeyLen()) {
    eof = true;
    pDbConn->PushZixError(-19, "tISAMFile::Seek", msTr("Key longer than the index key."), this,
                          false);
    return -19;
  }
  // The number of fields changes below, and the result must tell a match on the fields asked for
  // from one on fewer.
  const msint16 asked = keys;
  msboolean complete = false;
  keys = MaxKeyFields(keys, key_len, complete);
  if (iLastRecCount < 1) bof = true;
  const msboolean bind = pDbConn->bSeekBindOp;
  msboolean firstPass = true;
  tAutoArray<tBindParam>& params = aSeekParams;
  for (;;) {
    if (keys == 0) {
      eof = true;
      return -25;
    }
    SetRowCountForFilter();
    // Equality is possible only when the key ends on a field boundary; a partial key starts at the
    // nearest row and leaves the test to CmprKeys. Later soft passes look strictly beyond a
    // shorter key: if 01, 500 finds nothing from there on, the next pass asks for a first field
    // above 01 and may land on 02.
    const char* op = (!soft && complete) ? " = " : (firstPass ? " >= " : " >  ");
    bValueRefused = false;
    // A bound text of the shape the last one was made for is that text again:
    // only the values are bound anew, on the parameters it had.
    msboolean kept = false;
    if (bind) {
      ReadSeekShape(aSeekShapeNow, keys, op);
      // Refilling comes last in this test, because it already changes the parameters.
      kept = aSeekShapeNow.keepable && aSeekShapeNow == aSeekShapeKept &&
             sSeekText.size() < cIsamQuery.getSize() && RefillSeekValues(aSeekShapeNow, params);
    }
    if (kept) {
      std::memcpy(cIsamQuery.buf, sSeekText.c_str(), sSeekText.size() + 1);
      pDbConn->TraceIndex(TableName(), GetCurrentIndex());
    } else {
      params.Destroy();
      aSeekShapeKept.defGeneration = 0;  // the parameters are this text's now
      StartSeek(keys);
      GetWhereExpr(cIsamInputRecord, keys, op, false, bind ? &params : nullptr);
      GetDeletedExpr(bind ? &params : nullptr);
      GetFilterExpr();
      GetOrderExpr(false);
      GetOptimize();
      SetQueryEnding(eIsamQuerySEEK);
      // A text is remembered only if its shape may be reused and no value was refused; the swap
      // hands the shape over together with its lists.
      if (bind && aSeekShapeNow.keepable && !bValueRefused) {
        sSeekText.assign(cIsamQuery.buf);
        std::swap(aSeekShapeKept, aSeekShapeNow);
      }
    }
    // Tested before execution, so a query with a refused value does not reach the database.
    if (bValueRefused) {
      bValueRefused = false;
      eof = true;
      pDbConn->PushZixError(-19, "tISAMFile::Seek",
                            msTr("Key value does not fit its field type."), this, false);
      return -19;
    }
    // The load's time is read only for the trace line.
    const msboolean timed = SessionTraced();
    tMSTimer t;
    if (timed) t.Start();
    msboolean ok = bind ? pIsamFileStmt->ExecuteWithParams(cIsamQuery, params, "tISAMFile::Seek",
                                                           true, true)
                        : pIsamFileStmt->Execute(cIsamQuery, "tISAMFile::Seek", true, true);
    if (!ok) {
      pIsamFileStmt->Close();
      eof = true;
      return -19;
    }
    msint16 pass = -25;
    if (pIsamFileStmt->Fetch()) {
      msboolean match = CmprKeys(keys, key_len) == 0;
      // A collation that folds case or accents answers first the rows it
      // holds equal to the key: a hard seek looks past them for the key's
      // own bytes. On a binary collation no later row can match.
      while (!match && !soft && pIsamFileStmt->Fetch()) match = CmprKeys(keys, key_len) == 0;
      if (match || soft) {
        // The cache restarts at this row and LoadDown then takes the rows that follow from the
        // same open result, so the cursor may be closed only afterwards.
        pIsamCache->Clear(true);
        pIsamCache->SetRecno(msrecno(pIsamFileStmt->FieldAsDouble(0)));
        msint n = 1 + pIsamCache->LoadDown(0);
        pass = (match && keys == asked) ? 0 : -28;
        TraceLoad("tISAMFile::Seek", n, timed ? t.Elapsed(false) : 0.0);
      }
    }
    // A bound seek keeps its prepared text for the next seek of this shape.
    pIsamFileStmt->CloseCursor();
    // A hard seek is decided here whatever the pass brought. Reading the record can still fail,
    // and then the answer is -25 even though the key matched.
    if (!soft) {
      if (pass == -25) {
        eof = true;
        return -25;
      }
      SetFlagsBofEof(false);
      if (!GetCurrentRecord(false, false)) eof = true;
      found = !eof;
      // The row compared equal over every key field the key covers.
      return eof ? -25 : 0;
    }
    if (pass != -25) {
      // A row gone before it was read is no answer, as for a hard seek:
      // never the row found with the previous record's image.
      eof = !GetCurrentRecord(false, false);
      if (!eof) bof = false;
      return eof ? -25 : pass;
    }
    // One field fewer is sought next; a length of 0 lets CmprKeys compare the remaining fields in
    // full.
    --keys;
    key_len = 0;
    firstPass = false;
  }
}

// Cuts the text into pieces by field width and stores them in a zeroed input record. With fields
// of 2 and 6 characters, the key 01AB gives 01 and AB, two fields and a length of 4. Seek finds
// the second field incomplete, so it searches from that point and compares just the two characters
// given.
msint16 tISAMFile::Seek2(const char* cKey, msint16 key_len, msboolean soft) {
  tTableDefinition* def = TableDef();
  tIndexDefinition* index = GetCurrentIndex();
  if (!index || !HasSeekOrder()) {
    // Record-number order has no key to seek: the client's mistake, not ours.
    eof = true;
    found = false;
    pDbConn->PushZixError(NO_RECORD_FOUND, "tISAMFile::Seek2", msTr(kNoOrderText), this, false);
    return NO_RECORD_FOUND;
  }
  msint avail = 0;
  while (cKey && avail < key_len && cKey[avail]) ++avail;
  // The text fills the key fields before the record number, no further.
  msint room = 0;
  // The last index element is left out here and in the loop below, as text keys do not reach the
  // record number.
  for (msint i = 0; i + 1 < index->Count(); ++i) room += def->GetField(index->GetElement(i))->Len();
  if (avail > room) {
    eof = true;
    pDbConn->PushZixError(-19, "tISAMFile::Seek2", msTr("Key longer than the index key."), this,
                          false);
    return -19;
  }
  cIsamInputRecord.memset(0, def->RecLen());
  bRecordShort = false;  // the key record is built here, not received
  msint pos = 0, total = 0;
  msint16 count = 0;
  for (msint i = 0; i + 1 < index->Count() && pos < avail; ++i) {
    tField* f = def->GetField(index->GetElement(i));
    msint flen = f->Len();
    msint take = avail - pos < flen ? avail - pos : flen;
    char* dest = cIsamInputRecord.buf + f->OffSet();
    if (f->Type() == 'N') {
      // The digits are copied out first, because the text of the next field follows them without a
      // terminator. The value is stored as a double and so counts 8 bytes towards the key length,
      // however many digits were given.
      tString piece(cKey + pos, take + 1);
      piece.SetLen(take);
      double v = msatof(piece.Str());
      std::memcpy(dest, &v, sizeof v);
      total += 8;
    } else {
      msint room = f->CmpLen();
      std::memcpy(dest, cKey + pos, size_t(take < room ? take : room));
      total += take < room ? take : room;
    }
    pos += flen;
    ++count;
  }
  return Seek(count, msint16(total), soft);
}

// Sets which fields are read for the client: an empty list maps all of them, any other list just
// the named ones plus those the cursor itself needs. Unknown names cause a warning and are passed
// over, and the result is still 0.
msint16 tISAMFile::SrvMap(tString& map_fields) {
  client_map = map_fields;
  tTableDefinition* def = TableDef();
  const msint n = def->FieldCount();
  if (map_fields.Len() == 0) {
    cMappedFields.memset(1, n);
    SetFullMapping(true);
  } else {
    cMappedFields.memset(0, n);
    tString list = map_fields;
    // The columns of the current index are added whether asked for or not, followed below by the
    // record number and the deletion mark.
    if (tIndexDefinition* index = GetCurrentIndex())
      for (msint i = 0; i < index->Count(); ++i) {
        msint col = index->GetElement(i);
        if (col >= 0 && col < n) list << "," << def->GetField(col)->Name();
      }
    tTokList names(list.Str(), ",");
    tStrIterator it(&names);
    for (it.GoFirst(); !it.EOL(); it.GoNext()) {
      tString name = *static_cast<tString*>(it.Current());
      name.Trim();
      msint16 no = def->FieldNo(name.Str());
      if (no >= 0) {
        cMappedFields[no] = 1;
      } else {
        tString text;
        text.sprintf(msTr("Invalid field %s\n"), name.Str());
        pDbConn->ShowWarning("tISAMFile::SrvMap", text.Str());
      }
    }
    if (def->RecnoPos() >= 0) cMappedFields[def->RecnoPos()] = 1;
    if (def->DeletePos() >= 0) cMappedFields[def->DeletePos()] = 1;
    SetFullMapping(false);
  }
  dLastReadedRecord = -1;
  // The kept select names the old fields; emptying it makes OpenCurrentRecord build the column
  // list again, and the -1 above makes the next access read the row with it.
  sIsamCurrentRecordQuery = "";
  return 0;
}

// Both kinds of update ask this for each field they write: a change to a key field can move the
// row within the index, so the cache is then cleared.
msboolean tISAMFile::FieldInKey(msint16 fld) {
  tIndexDefinition* index = GetCurrentIndex();
  if (!index) return false;
  for (msint i = 0; i < index->Count(); ++i)
    if (index->GetElement(i) == fld) return true;
  return false;
}

// Extracts the bare field name from an index expression: what follows the last opening
// parenthesis, then the first arrow, up to a blank, comma or closing parenthesis. DTOS(TAB->DAY)
// is cut to TAB->DAY), then DAY), and gives DAY. A null source gives an empty name.
void tISAMFile::GetKeyField(const char* source, tString& target) {
  target = "";
  if (!source) return;
  const char* p = std::strrchr(source, '(');
  p = p ? p + 1 : source;
  if (const char* arrow = std::strchr(p, '>')) p = arrow + 1;
  while (*p == ' ') ++p;
  // Bounded like the name buffer of the index definitions.
  for (msint n = 0; *p && *p != ' ' && *p != ')' && *p != ',' && n < 254; ++p, ++n) target << *p;
}
