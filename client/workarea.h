// tClientWorkArea: the client-side image of one open table of a data client:
// the field list with each field's place in a fixed-width record image, the
// image itself, the position flags and record number last received, the
// record count, the index names and key expressions, the blobs of the
// current record, the soft-lock nodes and the prefetch store.
//
// The work area never sends anything; the data client reads the return code
// of a reply and lets the work area read the rest from the frame. Every
// field lies inside the record image: a reply whose layout does not fit is
// refused (the readers answer false) before anything points into it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib_base/memstream.h"
#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"
#include "lib_base/zixmem.h"

class tCommBuffer;
class tISAMFileCache;
class tQueryCache;

typedef long long msrecno;

// Largest record image a reply may announce.
constexpr msint kMaxRecordLen = 16 * 1024 * 1024;
// Largest field count a reply may announce.
constexpr msint kMaxFieldCount = 32767;

// Reads a text whose NUL lies inside the frame; false when the frame cuts it.
msboolean ReadText(tCommBuffer* buf, velmorix::tString& text);

class tClientField {
 public:
  virtual ~tClientField() = default;
  // Image bytes that hold the value.
  msint GetCmpLen() const;

  velmorix::tString name;
  msbyte type = 0;
  msint len = 0;
  msint16 dec = 0;
  msint offset = 0;

  ZIX_CLASS_ALLOC(ZIX_Mem_tClientField)
};

struct _SoftLockNode {
  msrecno rrn = 0;
  velmorix::tString sStartRecord;
  velmorix::tString sLocalRecord;
  velmorix::tString sDBRecord;
  msboolean bHasRealLock = false;
  msint iUpdateMode = -1;
};

struct _DBClientBlobNode {
  msint16 iBlobId = 0;
  msint iBlobLen = 0;
  velmorix::tString sBlobContent;
};

class tClientWorkArea {
 public:
  // Reads the field list and the flags of an open reply (after the code, the
  // table id and the record length). Check Valid() afterwards.
  tClientWorkArea(msint16 table_id, msint record_len, tCommBuffer* commbuffer, msboolean bPrepared);
  virtual ~tClientWorkArea();
  tClientWorkArea(const tClientWorkArea&) = delete;
  tClientWorkArea& operator=(const tClientWorkArea&) = delete;

  // False when the reply that built this work area did not fit its frame or
  // its fields did not fit the record length.
  msboolean Valid() const { return valid; }

  // ---- reply readers: false when the reply was short ----
  msboolean ReceiveFlags();
  msboolean ReceiveRecord();
  msboolean ReceiveBlobs();
  msboolean ReceiveIndexInfo();
  // A prepared statement's column list (Int32 length, fields), read once
  // with its first successful bind.
  msboolean ReceiveTableDef();
  msboolean IsTableDefReceived() const { return durnicreceived; }
  void SetTableDefReceived() { durnicreceived = true; }
  void SendRecord();
  // Appends the current record in the row encoding of the whole-result
  // request: 'C' blank-padded, 'N' 8 bytes, 'M' Int32 length and bytes,
  // other letters their image bytes.
  void AddToResultSet(std::string& rows) const;

  // ---- fields ----
  char* GetField(const char* name);
  char* GetFieldN(msint n);
  msint16 SetField(const char* name, const char* text);
  msint16 SetFieldN(msint n, const char* text);
  void SetDeletedField(msboolean on);
  void ClearRecord();
  // Name copy of at most 30 (GetFieldDesc) or 128 bytes (GetFieldDesc2).
  msint16 GetFieldDesc(msint i, char* name, char* type, msint16* len, msint16* prc, msint16* dec);
  msint16 GetFieldDesc2(msint i, char* name, char* type, msint16* len, msint16* prc, msint16* dec);
  msint GetColCount() const { return msint(aFields.size()); }
  char* GetInternalRec() { return internal_buffer; }
  msint GetInternalRecLen() const { return record_len; }
  const std::vector<std::unique_ptr<tClientField>>& GetFields() const { return aFields; }

  // ---- keys and orders ----
  // Copies at most `size` bytes with the NUL; returns the number of names.
  msint GetKeyNames(char* buffer, msint size);
  msint16 GetKeys(char* buffer, msint size, msint k);
  msint SetKeyC(const char* name);
  msint Order() const { return curr_order; }
  msboolean ChangedOrder(msint order);

  // ---- soft locks ----
  msint16 SoftLock(msrecno rrn, msint mode);
  msboolean SoftUpdate(msrecno rrn);
  msboolean GetSoftLockLocalRecord(msrecno rrn);
  msboolean IsSoftLocked(msrecno rrn) const { return FindNode(rrn) != nullptr; }
  msboolean HasSoftLocks() const { return !aSoftLockNodes.empty(); }
  std::vector<std::unique_ptr<_SoftLockNode>>& GetSoftLockNodes() { return aSoftLockNodes; }
  void FreeSoftLockNodes(msrecno rrn, velmorix::tString& removed);

  // ---- prefetch store ----
  void SetPrefetch() { bPrefetch = true; }
  msboolean IsPrefetch() const { return bPrefetch; }
  msboolean CanPrefetch() const { return !bIsamWorkArea; }
  void ClearPrefetch();
  msboolean PrefetchRead();
  // Takes a batch of `rows` replies, each a 32-bit length of at least 2 and
  // that many bytes, from the frame's cursor to its end; false, with the
  // store empty, when the batch does not hold them.
  msboolean TakePrefetchBatch(msint rows);
  msint PrefetchCount() const { return msint(aPrefetchRows.size()); }
  velmorix::tString PrefetchRow(msint i) const;
  // The blobs of the current record arrived with it (query work areas).
  msboolean HasPrefetchBlob() const { return bPrefetchBlob; }
  // Empties text; with a node of that id, its length and bytes.
  void GetPrefetchBlobStr(msint16 id, msint& length, velmorix::tString& text) const;

  // ---- other accessors ----
  msint16 TableId() const { return table_id; }
  const char* FileName() const { return sFile.Str(); }
  void SetIsamWorkarea(const char* name) {
    sFile = name;
    bIsamWorkArea = true;
  }
  msboolean IsIsamWorkArea() const { return bIsamWorkArea; }
  void SetTempFile() { bTempFile = true; }
  msboolean IsTempFile() const { return bTempFile; }
  msrecno RecNo() const { return recno; }
  void SetRecno(msrecno n) { recno = n; }
  msrecno RecCount() const { return rec_count; }
  msboolean CheckRecCount() const { return bCheckRecCount; }
  void InvalidRecCount() { bCheckRecCount = true; }
  void SetRecCount(msrecno n) {
    rec_count = n;
    bCheckRecCount = false;
  }
  void Updated() { bof = eof = false; }
  void SetEOF() { eof = true; }
  msboolean Eof() const { return eof; }
  msboolean Bof() const { return bof; }
  msboolean DeletedOn() const { return deleted_on; }
  void SetDeletedOn(msboolean b) { deleted_on = b; }
  msboolean IsSoftClose() const { return durnicprepared; }
  msboolean HasMemoFld() const { return nMemoFldCount > 0; }
  msboolean GetResync() const { return bNeedResync; }
  void SetResync(msboolean b) { bNeedResync = b; }
  // The shared table cache linked at open (not owned), or none.
  tISAMFileCache* FileCache() const { return pFileCache; }
  void setFileCache(tISAMFileCache* c) { pFileCache = c; }
  // A filter narrows what the server's navigation answers: such a work area
  // neither feeds nor reads the shared cache.
  void SetFiltered(msboolean b) { bFiltered = b; }
  // A local work area replays a query cache: held (or owned when exclusive)
  // until the work area goes.
  void SetQueryCache(tQueryCache* q) { pQueryCache = q; }
  tQueryCache* QueryCache() const { return pQueryCache; }
  msint iCachedRow = 0;
  msboolean Filtered() const { return bFiltered; }

  ZIX_CLASS_ALLOC(ZIX_Mem_tClientWorkArea)

 private:
  tQueryCache* pQueryCache = nullptr;
  tISAMFileCache* pFileCache = nullptr;
  msboolean bFiltered = false;
  _SoftLockNode* FindNode(msrecno rrn) const;
  tClientField* FindField(const char* name) const;
  // Builds aNameSlot from aFields; called whenever aFields is replaced.
  void IndexFieldNames();
  msint16 SetFieldValue(tClientField* f, msint n, const char* text);
  msint16 FieldDesc(msint i, msint nameMax, char* name, char* type, msint16* len, msint16* prc,
                    msint16* dec);

  std::vector<std::unique_ptr<tClientField>> aFields;
  // Open-addressed index of aFields by case-folded name: positions, -1 free.
  // Applications ask for fields by name on every record of wide tables;
  // up to kScannedFields fields are scanned instead (no index).
  static constexpr size_t kScannedFields = 3;
  std::vector<msint16> aNameSlot;
  velmorix::tString sFile;
  msboolean bof = true, eof = true, found = false;
  msrecno rec_count = 0;
  msint16 table_id;
  msint record_len;
  msint curr_order = 0;
  msboolean bNeedResync = false;
  msrecno recno = 0;
  tCommBuffer* commbuffer;
  char* internal_buffer = nullptr;
  velmorix::tString index_names;
  velmorix::tString index_fields;
  msboolean deleted_on = false;
  msboolean durnicprepared;
  msboolean durnicreceived = false;
  msboolean bPrefetch = false;
  msboolean bIsamWorkArea = false;
  msboolean bTempFile = false;
  msboolean bCheckRecCount = false;
  msint nMemoFldCount = 0;
  // One batch's bytes as they came, and where each reply lies in them: one
  // copy a batch, not an allocation a row.
  std::string sPrefetchBatch;
  size_t iPrefetchBytes = 0;  // of sPrefetchBatch, the current batch's
  void DropPrefetchRows();
  struct tPrefetchRow {
    size_t at;
    msint len;
  };
  std::vector<tPrefetchRow> aPrefetchRows;
  msint iPrefetchPos = 0;
  msboolean bPrefetchBlob = false;
  std::vector<_DBClientBlobNode> aClientBlobNodes;
  std::vector<std::unique_ptr<_SoftLockNode>> aSoftLockNodes;
  msboolean valid = false;
};
