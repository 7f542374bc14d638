/*
 * Builds, copies and serializes the in-memory definition of a table: its columns in order, a
 * second list of the same columns sorted by name, and its indexes, which refer to columns by
 * position. AddField grows a definition column by column and keeps the record layout in step,
 * while AppendCopy duplicates finished columns whose layout totals CopyLayout has already carried
 * over. The copy constructor and UpdateTableDefinition both use that pair. GetDefStr turns a
 * definition into a hex string and the constructor taking such a string rebuilds it, so the two
 * must write and read the same values in the same order.
 */
#include "lib_velmorix/db/tabledef.h"

#include <strings.h>

#include <cstring>
#include <initializer_list>

#include "lib_base/console.h"
#include "lib_base/memstream.h"
#include "lib_base/translate.h"
#include "lib_base/zixassert.h"

using velmorix::tString;

// ---- tField ----------------------------------------------------------------

void tField::SetDBType(const char* type) {
  // A null type clears the stored name and leaves the UUID flag as it was. The flag is only ever
  // switched on here, so code that restores a saved flag has to call SetUUIDType after this
  // method.
  field_dbtype = type ? type : "";
  if (!type) return;
  if (strcasecmp(type, "uniqueidentifier") == 0 || strcasecmp(type, "raw") == 0 ||
      strcasecmp(type, "uuid") == 0)
    bIsUUIDType = true;
}

// Dates and numbers compare over 8 bytes and logicals over 1, whatever length the column declares:
// an 'N' of length 15 still answers 8. The other types use their declared length.
msint tField::CmpLen() const {
  switch (field_type) {
    case 'D':
    case 'N':
    case 'R':
      return 8;
    case 'L':
      return 1;
    default:
      return field_len;
  }
}

// Numbers and logicals replace the text, but the blank literal is appended to it, so pass an empty
// text in. A 'C' of length 3 gives a quote, three blanks and a quote. Types without a case leave
// the text untouched.
void tField::GetDefaultExpr(tString& text) const {
  switch (field_type) {
    case 'B': case 'F': case 'N': case 'P': case 'R': case 'Z':
      text = "0";
      break;
    case 'L':
      text = "'F'";
      break;
    case 'A': case 'C': case 'D': {
      text << '\'';
      for (int i = 0; i < field_len; ++i) text << ' ';
      text << '\'';
      break;
    }
    default:
      break;
  }
}

// ---- tIndexDefinition, tActionField, tSortedFields ---------------------------

tIndexDefinition::tIndexDefinition(const char* name, msboolean descending)
    : index_name(name), reverse(descending), vindex(false) {
  tArray<short>::Capacity(25);
}

// Keeps the column's position in the table, not its name, so an index is valid only while the
// order of the columns stays the same. The position is stored as a short.
void tIndexDefinition::AddField(msint column) {
  ZIXASSERT(column >= 0, nullptr);
  Add(new short(short(column)));
}

short tIndexDefinition::GetElement(msint i) const {
  ZIXASSERT(i >= 0 && i < Count(), nullptr);
  return *Get(i);
}

// Matches one whole value, not single bits: 8 gives ACT_CHGTYPE, but the combination 2 + 8 = 10 is
// in no row and gives ACT_UNKNOW.
void GetActString(unsigned short action, tString& name) {
  static const struct {
    unsigned short bit;
    const char* text;
  } kNames[] = {{0, "ACT_NONE"},      {2, "ACT_ADDFIELD"}, {4, "ACT_DELFIELD"}, {8, "ACT_CHGTYPE"},
                {16, "ACT_CHGLEN"},   {32, "ACT_CHGDEC"},  {64, "ACT_ADDVLD"},  {128, "ACT_DELVLD"},
                {256, "ACT_CHGVLD"},  {512, "ACT_BKPCOL"}, {1024, "ACT_RENEW"}, {2048, "ACT_MODIFY"},
                {4096, "ACT_ADJCOL"}};
  for (const auto& n : kNames)
    if (n.bit == action) {
      name = n.text;
      return;
    }
  name = "ACT_UNKNOW";
}

// The from values start equal to the new ones and the action at 0 (ACT_NONE), so the field
// describes no change until a caller sets something.
tActionField::tActionField(const char* aname, char atype, msint16 alen, msint16 adec)
    : name(aname),
      type(atype),
      fromtype(atype),
      len(alen),
      fromlen(alen),
      dec(adec),
      fromdec(adec),
      action(0) {
  name.Trim();
}

namespace {
// Case-sensitive byte order. The sorted list is built and searched with this one comparison; a
// different order in either place would make lookups miss columns.
int CompareFieldName(void* item, void* key, void*) {
  return std::strcmp(static_cast<tField*>(item)->Name(), static_cast<const char*>(key));
}
}  // namespace

// InsertSorted relies on index even when the name is not found: it is then the place where the
// name belongs.
msboolean tSortedFields::Find(const char* name, int& index) {
  return tArray<tField>::Find(const_cast<char*>(name), index, CompareFieldName);
}

// Bytes a value takes in the record buffer. Negative answers are not widths: -2 sends the caller
// to the column's own length, -1 marks a type that cannot be registered. A memo is valid but takes
// no room in the record.
msint FieldWidth(char t) {
  switch (t) {
    case 'C': return -2;  // the column length
    case 'N': case 'D': case 'R': case 'J': return 8;
    case 'L': return 1;
    case 'M': return 0;
    default: return -1;
  }
}

// ---- tTableDefinition --------------------------------------------------------

void tTableDefinition::Reset() {
  // Each constructor runs this before anything else. It sets flags, counters and positions only;
  // names, columns and indexes are not touched.
  bInternal = bView = bShared = false;
  iTableHASH = 0;
  iTableRecordLength = 0;
  bTableHasMemoField = false;
  // -1 means the table has no such control column; 0 would be a valid position, the first column.
  iTableRecnoPos = iTableRecDelPos = iTableDeletePos = iTableRecInpPos = iTableStampPos =
      iTableInsDtPos = -1;
  bHasDBDateTime = false;
  iRegisteredFields = 0;
  auditable = bAutoRecno = bIdentityRecno = bLargeRECNO = bUseRowStamp = bUseRowInsDt = false;
  iDb2RecnoIdxId = -1;
  bIsTempTable = false;
  iKeepAliveTimeout = 0;
  lastKeepAlive.Start();
}

tTableDefinition::tTableDefinition() { Reset(); }

// The environment keeps its case in sEnvName, while the full name is upper-cased as a whole before
// it is hashed: "prod" and "sa1" give "PROD|SA1". Spellings that differ only in case therefore get
// the same hash.
tTableDefinition::tTableDefinition(const char* table, const char* environment) {
  Reset();
  sEnvName = environment ? environment : "";
  sTableName = table ? table : "";
  sTableName.Upper();
  sFullName << sEnvName << "|" << sTableName;
  sFullName.Upper();
  iTableHASH = ZIX_hashfunc(sFullName.Str());
}

// The base starts empty because the columns are cloned by CopyContent; sharing their pointers
// would free them twice. bShared is not taken over, so a copy of a shared definition is not itself
// marked shared.
tTableDefinition::tTableDefinition(const tTableDefinition& other) : tAutoArray<tField>() {
  Reset();
  CopyLayout(other);
  bInternal = other.bInternal;
  bView = other.bView;
  sEnvName = other.sEnvName;
  bHasDBDateTime = other.bHasDBDateTime;
  bUseRowStamp = other.bUseRowStamp;
  bUseRowInsDt = other.bUseRowInsDt;
  bIsTempTable = other.bIsTempTable;
  iKeepAliveTimeout = other.iKeepAliveTimeout;
  // Takes over the original start time, so copying a definition does not prolong its keep-alive.
  lastKeepAlive.Start(other.lastKeepAlive.GetStart());
  CopyContent(other);
}

// Copies names, positions and totals, but no columns. The record length and registered count have
// to come from here, since AppendCopy does not add them up.
void tTableDefinition::CopyLayout(const tTableDefinition& other) {
  sTableName = other.sTableName;
  sMasterName = other.sMasterName;
  sFullName = other.sFullName;
  iTableHASH = other.iTableHASH;
  iTableRecordLength = other.iTableRecordLength;
  bTableHasMemoField = other.bTableHasMemoField;
  iTableRecnoPos = other.iTableRecnoPos;
  iTableRecDelPos = other.iTableRecDelPos;
  iTableDeletePos = other.iTableDeletePos;
  iTableRecInpPos = other.iTableRecInpPos;
  iTableStampPos = other.iTableStampPos;
  iTableInsDtPos = other.iTableInsDtPos;
  iRegisteredFields = other.iRegisteredFields;
  auditable = other.auditable;
  bAutoRecno = other.bAutoRecno;
  bIdentityRecno = other.bIdentityRecno;
  bLargeRECNO = other.bLargeRECNO;
  iDb2RecnoIdxId = other.iDb2RecnoIdxId;
}

tTableDefinition::~tTableDefinition() {
  // The sorted list only points at the columns the array owns.
  aTableFieldSortedList.tArray<tField>::Destroy();
}

// Both outcomes of the search insert at pos, so a duplicate name is not refused. The new column
// must already have its name, which decides its place.
void tTableDefinition::InsertSorted(tField* f) {
  int pos = aTableFieldSortedList.Count();
  if (aTableFieldSortedList.Find(f->Name(), pos)) {
    // Before an equal name.
  }
  aTableFieldSortedList.Insert(pos, f);
}

// Offsets are taken from the source and not computed again, while the column number is the
// position in this array. The array owns the new column; the sorted list gets the same pointer.
void tTableDefinition::AppendCopy(const tField& src) {
  auto* f = new tField(src.Name(), src.Type(), src.Len(), src.Dec(), src.RegisterField(), true);
  f->SetOffSet(src.OffSet());
  f->SetAcceptNull(src.IsAcceptNull());
  // Must come before SetUUIDType: setting the type name can switch the UUID flag on, and the
  // source's own flag has to win.
  f->SetDBType(src.GetDBType());
  f->SetRTrim(src.GetRTrim());
  f->SetUUIDType(src.IsUUIDType());
  f->SetCDefault(src.isCDefault());
  f->SetNewUUIDType(src.IsNewUUIDType());
  f->SetListPos(msint16(Count()));
  Add(f);
  InsertSorted(f);
}

// Appends, so the target must hold no columns or indexes yet. Index entries can be copied as plain
// positions because the columns were cloned in the same order just before.
void tTableDefinition::CopyContent(const tTableDefinition& other) {
  Capacity(other.Count());
  for (int i = 0; i < other.Count(); ++i) AppendCopy(*other.Get(i));
  aTableIndexDefinitionList.tArray<tIndexDefinition>::Capacity(other.IndexCount());
  for (int i = 0; i < other.IndexCount(); ++i) {
    const tIndexDefinition* src = other.GetIndexDef(i);
    auto* idx = new tIndexDefinition(src->IndexName(), src->isReverse());
    idx->SetVirtual(src->isVirtual());
    for (int k = 0; k < src->Count(); ++k) idx->AddField(src->GetElement(k));
    AddIndex(idx);
  }
}

// Only grows: a smaller n is ignored. Both lists are sized together because each column goes into
// both.
void tTableDefinition::Capacity(int n) {
  if (n > tArray<tField>::FCapacity) tArray<tField>::Capacity(n);
  if (n > aTableFieldSortedList.FCapacity) aTableFieldSortedList.Capacity(n);
}

// Appends a column and places it at the current end of the record. Starting from an empty record,
// a registered 'C' of length 10 gets offset 0, and a registered 'N' after it gets offset 10 and
// brings the record length to 18. An unregistered column is given the current offset too but takes
// no room, so the next column starts at the same place.
tField* tTableDefinition::AddField(const char* name, char type, msint len, msint dec,
                                   msboolean reg, msboolean query) {
  // Taken before Add, so it is the position the new column is about to get.
  msint16 n = msint16(Count());
  // Control columns: where their number is kept, what they switch on, and
  // the type they always have (D_E_L_E_T_ keeps the one given).
  struct tControl {
    const char* name;
    // Pointers to members let one loop set whichever position and flag the matching row names.
    msint16 tTableDefinition::*pos;
    msboolean tTableDefinition::*flag;
    char type;
    msint len;
  };
  static const tControl kControls[] = {
      {"R_E_C_N_O_", &tTableDefinition::iTableRecnoPos, nullptr, 'R', 15},
      {"R_E_C_D_E_L_", &tTableDefinition::iTableRecDelPos, nullptr, 'R', 15},
      {"R_E_C_I_N_P_", &tTableDefinition::iTableRecInpPos, nullptr, 'R', 15},
      {"S_T_A_M_P_", &tTableDefinition::iTableStampPos, &tTableDefinition::bUseRowStamp, 'J', 8},
      {"I_N_S_D_T_", &tTableDefinition::iTableInsDtPos, &tTableDefinition::bUseRowInsDt, 'J', 8},
      {"D_E_L_E_T_", &tTableDefinition::iTableDeletePos, nullptr, 0, 0},
  };
  // Names are compared case-sensitively. A match overrides what the caller passed: R_E_C_N_O_
  // given as 'N' with length 10 and 2 decimals becomes 'R' with length 15 and 0 decimals.
  for (const auto& c : kControls) {
    if (std::strcmp(name, c.name) != 0) continue;
    this->*c.pos = n;
    if (c.flag) this->*c.flag = true;
    if (c.type) {
      type = c.type;
      len = c.len;
      dec = 0;
    }
    break;
  }
  // 'C' is exempt because its negative width only stands for the column length. The -1 of an
  // unknown type, added below, would shrink the record length and make later columns overlap.
  if (reg && FieldWidth(type) < 0 && type != 'C') {
    tString t;
    t.sprintf(msTr("Unexpected Registered field Type [%c] at field [%s]"), type, name);
    DoAssert(__FILE__, __LINE__, t.Str(), false);
  }
  auto* f = new tField(name, type, len, dec, reg, query);
  f->SetOffSet(iTableRecordLength);
  f->SetListPos(n);
  Add(f);
  if (reg) {
    ++iRegisteredFields;
    iTableRecordLength += type == 'C' ? f->Len() : FieldWidth(type);
    if (type == 'J') bHasDBDateTime = true;
    if (type == 'M') bTableHasMemoField = true;
  }
  InsertSorted(f);
  return f;
}

void tTableDefinition::SetTableName(const char* table) {
  sTableName = table ? table : "";
  sTableName.Upper();
  // Emptied first because the next line appends.
  sFullName = "";
  sFullName << sEnvName << "|" << sTableName;
  sFullName.Upper();
}

tField* tTableDefinition::BadField(msint n) const {
  tString t;
  t.sprintf(msTr("[FATAL ERROR] tTableDefinition::GetField - Invalid FielNo %i"), int(n));
  DoAssert(__FILE__, __LINE__, t.Str(), false);
  return Get(n);
}

// Null for a null or unknown name; the match is case-sensitive. The column still belongs to the
// definition, and UpdateTableDefinition replaces all columns, so do not keep the pointer across
// that call.
tField* tTableDefinition::FindField(const char* name) {
  int pos = 0;
  if (!name || !aTableFieldSortedList.Find(name, pos)) return nullptr;
  return aTableFieldSortedList.Get(pos);
}

msint16 tTableDefinition::FieldNo(const char* name) {
  tField* f = FindField(name);
  return f ? f->ListPos() : msint16(-1);
}

// The callers here pass a newly made index and do not free it.
void tTableDefinition::AddIndex(tIndexDefinition* index) { aTableIndexDefinitionList.Add(index); }

tIndexDefinition* tTableDefinition::GetIndexDef(msint i) const {
  ZIXASSERT(i >= 0 && i < aTableIndexDefinitionList.Count(), nullptr);
  return aTableIndexDefinitionList.Get(i);
}

// Replaces layout, columns and indexes in place. other must be a different object, because its
// columns are read after this object's own have been dropped.
void tTableDefinition::UpdateTableDefinition(const tTableDefinition& other) {
  // The object keeps its own identity flags, environment and switches.
  CopyLayout(other);
  // The name tested is the one just copied from other. A zero timeout in other keeps the present
  // one, and the update itself counts as use, so the period starts again.
  if (isSharedTempTable() && iKeepAliveTimeout > 0) {
    if (other.iKeepAliveTimeout != 0) iKeepAliveTimeout = other.iKeepAliveTimeout;
    KeepAlive();
  }
  ZIXASSERT(other.Count() > 0, nullptr);
  // The sorted list is emptied first, by the base version that leaves the columns alone; the next
  // call then drops the columns themselves.
  aTableFieldSortedList.tArray<tField>::Destroy();
  Destroy();
  aTableIndexDefinitionList.Destroy();
  CopyContent(other);
}

// Case-sensitive; the constructor and SetTableName upper-case the names they are given. The
// cache's FreeCache spares tables with this same prefix.
msboolean tTableDefinition::isSharedTempTable() const {
  return std::strncmp(sTableName.Str(), "SH__", 4) == 0;
}

void tTableDefinition::KeepAlive() {
  msprintf(msTr("[INFO] Keepalive refresh on Table %s\n"), sTableName.Str());
  lastKeepAlive.Start();
}

// Times are seconds within a day, so a negative difference means midnight has passed. Started at
// 86390 and asked at 20, the difference is -86370, plus 86400 gives 30: alive with a timeout of
// 60, over with one of 30. Without a timeout the answer is false.
msboolean tTableDefinition::IsKeepAliveAt(double now) const {
  if (iKeepAliveTimeout <= 0) return false;
  double passed = now - lastKeepAlive.GetStart();
  if (passed < 0) passed += 86400;
  return passed < iKeepAliveTimeout;
}

msboolean tTableDefinition::IsKeepAlive() { return IsKeepAliveAt(tMSTimer::Now()); }

// ---- Definition string -------------------------------------------------------

msboolean tTableDefinition::GetDefStr(char* buffer) const {
  // The order and width of these writes are the format, so a change here needs the same change in
  // the constructor that reads it. The environment is not written, as the reader gets it as an
  // argument, and neither is bShared.
  TMemoryStream s;
  s.setInverted(false);
  s.WriteMSBoolean(bInternal);
  s.WriteMSBoolean(bView);
  s.WriteMSString(sTableName);
  s.WriteMSString(sFullName);
  s.WriteMSString(sMasterName);
  s.WriteMSInt(iTableHASH);
  s.WriteMSInt(iTableRecordLength);
  s.WriteMSBoolean(bTableHasMemoField);
  // Written as full integers, so the -1 of an absent column survives; the reader narrows them
  // back.
  for (msint16 p : {iTableRecnoPos, iTableRecDelPos, iTableDeletePos, iTableRecInpPos,
                    iTableStampPos, iTableInsDtPos, iRegisteredFields})
    s.WriteMSInt(p);
  s.WriteMSBoolean(auditable);
  s.WriteMSBoolean(bAutoRecno);
  s.WriteMSBoolean(bLargeRECNO);
  s.WriteMSInt(iDb2RecnoIdxId);
  s.WriteMSBoolean(bHasDBDateTime);
  s.WriteMSBoolean(bIsTempTable);
  s.WriteMSBoolean(bUseRowStamp);
  s.WriteMSBoolean(bUseRowInsDt);
  s.WriteMSInt(iKeepAliveTimeout);
  s.WriteMSDouble(lastKeepAlive.GetStart());
  s.WriteMSInt(FieldCount());
  for (int i = 0; i < Count(); ++i) {
    const tField* f = Get(i);
    s.WriteMSString(f->Name());
    s.WriteMSByte(msbyte(f->Type()));
    s.WriteMSString(f->GetDBType());
    s.WriteMSUint16(msuint16(f->field_len));
    s.WriteMSUint16(msuint16(f->field_dec));
    s.WriteMSBoolean(f->RegisterField());
    s.WriteMSInt(f->OffSet());
    s.WriteMSInt(f->ListPos());
    s.WriteMSBoolean(f->IsAcceptNull());
    s.WriteMSBoolean(f->GetRTrim());
    s.WriteMSBoolean(f->IsUUIDType());
    s.WriteMSBoolean(f->isCDefault());
    s.WriteMSBoolean(f->IsNewUUIDType());
  }
  s.WriteMSInt(IndexCount());
  for (int i = 0; i < IndexCount(); ++i) {
    const tIndexDefinition* idx = GetIndexDef(i);
    s.WriteMSString(idx->IndexName());
    s.WriteMSBoolean(idx->isReverse());
    s.WriteMSBoolean(idx->isVirtual());
    s.WriteMSInt(idx->Count());
    for (int k = 0; k < idx->Count(); ++k) s.WriteMSUint16(msuint16(idx->GetElement(k)));
  }
  // Only when set, after the indexes, where a reader that does not know it
  // stops before it: every other string keeps the shared format.
  if (bIdentityRecno) s.WriteMSBoolean(bIdentityRecno);
  // Each byte becomes two hex digits, and the terminating zero needs one more place, hence >= and
  // not >. With a buffer of 200, 99 bytes need 199 places and fit, while 100 bytes are refused.
  // The caller's buffer must have kDefStrBufferSize bytes; it is left untouched on refusal.
  if (s.DataSize() * 2 >= msuint(kDefStrBufferSize)) {
    msprintf("[FATAL] %s",
             msTr("[tTableDefinition::GetDefStr] Table Structure String Overflow.\n"));
    return false;
  }
  tString hex = s.toHexString();
  std::memcpy(buffer, hex.Str(), size_t(hex.Len()) + 1);
  return true;
}

// The table argument is ignored: the name comes from the string, only the environment from the
// caller. A null string is read as an empty one.
tTableDefinition::tTableDefinition(const char* /*table*/, const char* environment,
                                   const char* defstr) {
  Reset();
  sEnvName = environment ? environment : "";
  tString hex(defstr ? defstr : "");
  TMemoryStream s;
  s.setInverted(false);
  s.fromHexString(hex);
  s.Rewind();
  bInternal = s.ReadMSBoolean();
  bView = s.ReadMSBoolean();
  sTableName = s.ReadMSString().Str();
  sFullName = s.ReadMSString().Str();
  sMasterName = s.ReadMSString().Str();
  iTableHASH = s.ReadMSInt();
  iTableRecordLength = s.ReadMSInt();
  bTableHasMemoField = s.ReadMSBoolean();
  // Same members in the same order as the list in GetDefStr; swapping two would silently exchange
  // control columns.
  for (msint16* p : {&iTableRecnoPos, &iTableRecDelPos, &iTableDeletePos, &iTableRecInpPos,
                     &iTableStampPos, &iTableInsDtPos, &iRegisteredFields})
    *p = msint16(s.ReadMSInt());
  auditable = s.ReadMSBoolean();
  bAutoRecno = s.ReadMSBoolean();
  bLargeRECNO = s.ReadMSBoolean();
  iDb2RecnoIdxId = msint16(s.ReadMSInt());
  bHasDBDateTime = s.ReadMSBoolean();
  bIsTempTable = s.ReadMSBoolean();
  bUseRowStamp = s.ReadMSBoolean();
  bUseRowInsDt = s.ReadMSBoolean();
  iKeepAliveTimeout = s.ReadMSInt();
  lastKeepAlive.Start(s.ReadMSDouble());
  msint n = s.ReadMSInt();
  ZIXASSERT(n >= 0, "Invalid ReadMSInt");
  Capacity(n);
  for (msint i = 0; i < n; ++i) {
    tString name = s.ReadMSString().Str();
    char type = char(s.ReadMSByte());
    tString dbtype = s.ReadMSString().Str();
    msint16 len = msint16(s.ReadMSUint16());
    msint16 dec = msint16(s.ReadMSUint16());
    msboolean reg = s.ReadMSBoolean();
    // Columns are built directly and not through AddField, because the record length, registered
    // count and control positions were already read above and would otherwise be counted twice.
    auto* f = new tField(name.Str(), type, len, dec, reg, false);
    f->SetOffSet(s.ReadMSInt());
    (void)s.ReadMSInt();  // stored column number: the position read is what counts
    f->SetListPos(msint16(Count()));
    f->SetAcceptNull(s.ReadMSBoolean());
    // Set before the stored UUID flag is read, so that the stored flag has the last word over the
    // one derived from the type name.
    f->SetDBType(dbtype.Str());
    f->SetRTrim(s.ReadMSBoolean());
    f->SetUUIDType(s.ReadMSBoolean());
    f->SetCDefault(s.ReadMSBoolean());
    f->SetNewUUIDType(s.ReadMSBoolean());
    Add(f);
    InsertSorted(f);
  }
  msint m = s.ReadMSInt();
  ZIXASSERT(m >= 0, "Invalid ReadMSInt");
  for (msint i = 0; i < m; ++i) {
    tString name = s.ReadMSString().Str();
    msboolean desc = s.ReadMSBoolean();
    auto* idx = new tIndexDefinition(name.Str(), desc);
    idx->SetVirtual(s.ReadMSBoolean());
    msint k = s.ReadMSInt();
    ZIXASSERT(k >= 0, "Invalid ReadMSInt");
    // Positions refer to the columns just read, which keep the order in which they were written.
    for (msint j = 0; j < k; ++j) idx->AddField(s.ReadMSUint16());
    AddIndex(idx);
  }
  // A string written without it leaves the flag off.
  if (s.Position() < s.DataSize()) bIdentityRecno = s.ReadMSBoolean();
}

// ---- Table information text --------------------------------------------------

void tTableDefinition::GetFileInfoStr(tString& text) const {
  // Appends its report to the text and leaves what is already there. The words are translated as
  // well as the labels.
  auto yesno = [](msboolean b) { return msTr(b ? "YES" : "NO"); };
  tString line;
  text << msTr("\n[TABLE DEFINITION PROPERTIES]\n");
  text << msTr("Table Full Name ..........: ") << sFullName << "\n";
  line.sprintf("%d", int(iTableHASH));
  text << msTr("Table HASH ID ............: ") << line << "\n";
  line.sprintf("%d", int(iTableRecordLength));
  text << msTr("Record Buffer Length .....: ") << line << "\n";
  text << msTr("MEMO Fields in Use .......: ") << yesno(bTableHasMemoField) << "\n";
  text << msTr("Table Auditable ..........: ") << yesno(auditable) << "\n";
  text << msTr("Automatic RECNO Numbering : ") << yesno(bAutoRecno) << "\n";
  text << msTr("\n[TABLE DEFINITION STRUCTURE]\n");
  for (int i = 0; i < Count(); ++i) {
    const tField* f = Get(i);
    line.sprintf(msTr("Fld [%3u] Name [%20s] Type [%c] DBType [%s] Len [%3u] Dec [%2u] Reg [%s]\n"),
                 unsigned(i), f->Name(), f->Type(), f->GetDBType(), unsigned(f->field_len),
                 unsigned(f->field_dec), msTr(f->RegisterField() ? "Y" : "N"));
    text << line;
  }
  text << msTr("\n[INDEX DEFINITION]\n");
  if (IndexCount() == 0) text << msTr("( no indexes found )\n");
  for (int i = 0; i < IndexCount(); ++i) {
    const tIndexDefinition* idx = GetIndexDef(i);
    line.sprintf(msTr("Idx [%3u] Name [%20s] Fields ["), unsigned(i), idx->IndexName());
    text << line;
    for (int k = 0; k < idx->Count(); ++k) {
      if (k) text << ",";
      short col = idx->GetElement(k);
      // A position outside the table prints no name but keeps its comma: positions 0 and 99 in a
      // table of five columns show the first name followed by a comma.
      if (col >= 0 && col < Count()) text << Get(col)->Name();
    }
    text << "]\n";
  }
}
