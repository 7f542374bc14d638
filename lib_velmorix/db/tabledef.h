// The server's picture of one table or view: columns in column order with
// their places in the record buffer, indexes as lists of column numbers, and
// the positions of the control columns. Drivers fill definitions from the
// catalogue, the cache keeps them per environment, and the definition string
// carries them between servers.
//
// A definition owns its columns and indexes; the name-sorted list only points
// at the columns. A definition marked shared belongs to the cache: requests
// work on copies.
#pragma once

#include "lib_base/critsec.h"
#include "lib_base/mstypes.h"
#include "lib_base/tarray.h"
#include "lib_base/tstring.h"
#include "lib_base/zixmem.h"
#include "lib_velmorix/db/field.h"
#include "lib_velmorix/lock/zixhash.h"

// Room a definition string may take, its terminating NUL included.
constexpr int kDefStrBufferSize = 32768;

class tIndexDefinition : public tAutoArray<short> {
 public:
  tIndexDefinition(const char* name, msboolean descending);
  ZIX_CLASS_ALLOC(ZIX_Mem_tIndexDefinition)

  const char* IndexName() const { return index_name.Str(); }
  msboolean isReverse() const { return reverse; }
  msboolean isVirtual() const { return vindex; }
  void SetVirtual(msboolean b) { vindex = b; }
  void AddField(msint column);
  short GetElement(msint i) const;

  velmorix::tString index_name;
  msboolean reverse;
  msboolean vindex;
};

// Action bits of a column change. The request sets the first five; a
// driver rewrites them into the ways it carries a change out.
enum : msuint16 {
  ACT_NONE = 0,
  ACT_ADDFIELD = 2,
  ACT_DELFIELD = 4,
  ACT_CHGTYPE = 8,
  ACT_CHGLEN = 16,
  ACT_CHGDEC = 32,
  ACT_BKPCOL = 512,   // set the old column aside, add the new one, copy converted values
  ACT_RENEW = 1024,   // drop the column and add it again with its default
  ACT_MODIFY = 2048,  // change the column type in place
  ACT_ADJCOL = 4096   // cut the values to the new length, then change the type
};

// Name of one action bit ("ACT_ADDFIELD"); "ACT_UNKNOW" for anything else.
void GetActString(unsigned short action, velmorix::tString& name);

// One column change of an ALTER TABLE request.
class tActionField {
 public:
  tActionField(const char* aname, char atype, msint16 alen, msint16 adec);
  virtual ~tActionField() = default;
  ZIX_CLASS_ALLOC(ZIX_Mem_tActionField)

  static constexpr msuint16 kAddColumn = 2;

  velmorix::tString name;
  char type, fromtype;
  msint16 len, fromlen, dec, fromdec;
  msuint16 action;
};

// Whether a comma-separated key names (in any case) a column whose action
// has one of the bits.
msboolean KeyHasAction(const char* columns, tAutoArray<tActionField>& actions, msuint16 bits);

// Columns sorted by name (byte-wise, case-sensitive); does not own them.
class tSortedFields : public tArray<tField> {
 public:
  msboolean Find(const char* name, int& index);
};

class tTableDefinition : public tAutoArray<tField> {
 public:
  tTableDefinition();
  tTableDefinition(const char* table, const char* environment);
  // Rebuilds a definition from its definition string; only the environment is kept.
  tTableDefinition(const char* table, const char* environment, const char* defstr);
  // A private copy: never shared, every column a query column.
  explicit tTableDefinition(const tTableDefinition& other);
  ~tTableDefinition() override;
  tTableDefinition& operator=(const tTableDefinition&) = delete;

  ZIX_CLASS_ALLOC(ZIX_Mem_tTableDefinition)

  virtual tField* AddField(const char* name, char type, msint len, msint dec, msboolean reg,
                           msboolean query);
  virtual const char* TableName() const { return sTableName.Str(); }
  virtual void SetTableName(const char* table);
  virtual msint16 FieldCount() const { return msint16(Count()); }
  // Inline: a write looks up each of its fields.
  tField* GetField(msint n) const {
    if (n < 0 || n >= Count()) [[unlikely]]
      return BadField(n);
    return Array()[n];
  }
  virtual tField* FindField(const char* name);
  virtual void AddIndex(tIndexDefinition* index);
  virtual msint16 FieldNo(const char* name);
  virtual msint IndexCount() const { return aTableIndexDefinitionList.Count(); }
  virtual tIndexDefinition* GetIndexDef(msint i) const;
  virtual void UpdateTableDefinition(const tTableDefinition& other);
  virtual void SetAudit(msboolean b) { auditable = b; }
  virtual msboolean IsAuditable() const { return auditable; }
  virtual void SetAutoRecno(msboolean b) { bAutoRecno = b; }
  virtual msboolean IsAutoRecno() const { return bAutoRecno; }
  // Whether R_E_C_N_O_ is an identity column the database fills itself (no
  // sequence and trigger): how the number of an inserted row is read back.
  // Kept here, not per connection, because every session shares the definition.
  void SetIdentityRecno(msboolean b) { bIdentityRecno = b; }
  msboolean IsIdentityRecno() const { return bIdentityRecno; }
  virtual void SetLargeRecno(msboolean b) { bLargeRECNO = b; }
  virtual msboolean IsLargeRecno() const { return bLargeRECNO; }
  virtual void SetUseRowStamp(msboolean b) { bUseRowStamp = b; }
  virtual msboolean IsUseRowStamp() const { return bUseRowStamp; }
  virtual void SetUseRowInsDt(msboolean b) { bUseRowInsDt = b; }
  virtual msboolean IsUseRowInsDt() const { return bUseRowInsDt; }
  virtual msint Hash() const { return iTableHASH; }
  virtual const char* FullName() const { return sFullName.Str(); }

  void Capacity(int n);
  // Writes the definition string and its NUL into a buffer of
  // kDefStrBufferSize bytes; false, buffer untouched, when it does not fit.
  msboolean GetDefStr(char* buffer) const;
  // Appends the readable report of the definition.
  void GetFileInfoStr(velmorix::tString& text) const;

  const char* MasterName() const { return sMasterName.Str(); }
  void SetMasterName(const char* n) { sMasterName = n; }
  const char* EnvName() const { return sEnvName.Str(); }
  msint RecLen() const { return iTableRecordLength; }
  msboolean HasMemo() const { return bTableHasMemoField; }
  msint16 RecnoPos() const { return iTableRecnoPos; }
  msint16 RecDelPos() const { return iTableRecDelPos; }
  msint16 DeletePos() const { return iTableDeletePos; }
  msint16 RecInpPos() const { return iTableRecInpPos; }
  msint16 StampPos() const { return iTableStampPos; }
  msint16 InsDtPos() const { return iTableInsDtPos; }
  msboolean DBUsedDateTimeField() const { return bHasDBDateTime; }
  msint16 RegisteredFields() const { return iRegisteredFields; }
  msint16 Db2RecnoIdx() const { return iDb2RecnoIdxId; }
  void SetDb2RecnoIdx(msint16 id) { iDb2RecnoIdxId = id; }
  msboolean isInternal() const { return bInternal; }
  void SetInternal(msboolean b) { bInternal = b; }
  msboolean isView() const { return bView; }
  void SetView(msboolean b) { bView = b; }
  msboolean isShared() const { return bShared; }
  void SetShared(msboolean b) { bShared = b; }
  msboolean isTempTable() const { return bIsTempTable; }
  void SetTempTable(msboolean b) { bIsTempTable = b; }
  // A temporary table shared between connections ("SH__" prefix).
  msboolean isSharedTempTable() const;
  void SetKeepAlive(msint seconds) { iKeepAliveTimeout = seconds; }
  void KeepAlive();
  msboolean IsKeepAlive();
  // IsKeepAlive with the clock reading given (seconds since local midnight).
  msboolean IsKeepAliveAt(double now) const;

  msboolean bInternal;
  msboolean bView;
  msboolean bShared;
  tSortedFields aTableFieldSortedList;
  tAutoArray<tIndexDefinition> aTableIndexDefinitionList;
  velmorix::tString sTableName;
  velmorix::tString sMasterName;
  velmorix::tString sFullName;
  velmorix::tString sEnvName;
  msint iTableHASH;
  msint iTableRecordLength;
  msboolean bTableHasMemoField;
  msint16 iTableRecnoPos, iTableRecDelPos, iTableDeletePos, iTableRecInpPos, iTableStampPos,
      iTableInsDtPos;
  msboolean bHasDBDateTime;
  msint16 iRegisteredFields;
  msboolean auditable;
  msboolean bAutoRecno;
  msboolean bIdentityRecno;
  msboolean bLargeRECNO;
  msboolean bUseRowStamp;
  msboolean bUseRowInsDt;
  msint16 iDb2RecnoIdxId;
  msboolean bIsTempTable;
  tMSTimer lastKeepAlive;
  msint iKeepAliveTimeout;

 private:
  // An invalid field number: asserted with its number, then as the array does.
  tField* BadField(msint n) const;

  void Reset();
  // Appends a copy of the column without touching positions or record length.
  void AppendCopy(const tField& src);
  void CopyContent(const tTableDefinition& other);
  // Names, hash, record layout, positions and flags shared by copy and refresh.
  void CopyLayout(const tTableDefinition& other);
  void InsertSorted(tField* f);
};

// Record-buffer width of a registered column of type t; -1 for a letter
// that has no place in the buffer.
msint FieldWidth(char t);
