// tGenericFile: what every open table or query of a session has, and the
// virtual operations through which the request processor uses it. The
// concrete classes (tISAMFile and each driver's table class, the query
// cursor) override them; the defaults answer "not supported".
#pragma once

#include "lib_base/mstypes.h"
#include "lib_base/tarray.h"
#include "lib_base/tstring.h"
#include "lib_velmorix/db/joininfo.h"
#include "lib_velmorix/isam/isamcache.h"

class tCommBuffer;
class tDBConnection;
class tSessionServices;
class tTableDefinition;

// The memo reader counts a closing NUL in the length it delivers; a blob
// goes to the client with its own bytes only.
inline void DropMemoTerminator(velmorix::tString& content) {
  // A length of 3 for "AB" and its NUL becomes 2; an empty memo has nothing to drop and would
  // otherwise get length -1.
  if (content.Len() > 0) content._SetLen(content.Len() - 1);
}

// Base of the cursors, driven through pointers by its virtual operations. Movement, closing,
// record and flag sending, RecNo, IsQuery and SetFilterEx have no default and must be supplied.
// Among the numeric defaults, many refuse with a negative code, but SetDeleOn, SetKey and UnLock
// answer 0, so a caller sees no refusal there. An object must not be copied: both copies would
// delete the same definition.
class tGenericFile {
 public:
  // Takes over def, which the destructor deletes; the connection is only borrowed.
  tGenericFile(tDBConnection* conn, tTableDefinition* def, tCommBuffer* buffer, mshandleT owner);

  // ---- virtual operations, in slot order ----
  virtual msboolean Write(msint& ret, msboolean insert_deleted) { return false; }
  virtual msint16 Update(msrecno recno) { return -29; }
  virtual ~tGenericFile();
  virtual tDBConnection* dbConn() { return pDbConn; }
  // The base methods ask this rather than the member, so an override decides which definition they
  // describe. The destructor and ReplaceTableDef still act on the member itself.
  virtual tTableDefinition* TableDef() { return table_def_generic; }
  virtual void SetTableId(msint16 id) { table_id = id; }
  // Stores id directly in table_id, so an override of SetTableId is not run from here.
  virtual void Init(tCommBuffer* buffer, msint16 id);
  virtual msboolean GoTop() = 0;
  virtual msboolean GoBottom() = 0;
  virtual msboolean Go(double recno, msboolean refresh) = 0;
  virtual msboolean Skip(msint count) = 0;
  virtual msboolean Close() = 0;
  virtual void SendRecord(tCommBuffer* buffer) = 0;
  virtual void ReceiveRecord(tCommBuffer* buffer) {}
  virtual void SendFlags(tCommBuffer* buffer) = 0;
  // The flags right after a WriteRecord that succeeded.
  virtual void SendWrittenFlags(tCommBuffer* buffer) { SendFlags(buffer); }
  // Depends on SendFields having filled blob_list; it writes nothing for a table or for a query
  // without memo fields.
  virtual void SendBlobs(tCommBuffer* buffer);
  virtual void GetFlagsStr(velmorix::tString& text);
  virtual msrecno RecNo() = 0;
  // The outer step of an append: tISAMFile refuses a read-only cursor here, calls Write for the
  // row, then saves pending memos under the new record number. This default returns false without
  // setting ret, so the caller should give ret a value first.
  virtual msboolean WriteRecord(msint& ret, msboolean insert_deleted) { return false; }
  virtual msint16 UpdateRecord(msrecno recno) { return -29; }
  virtual msint16 UpdateSRecord(msrecno recno) { return -29; }
  virtual msint16 DeleteR(msrecno recno) { return -30; }
  virtual msint16 RecallR(msrecno recno) { return -29; }
  virtual msint16 SetDeleOn(msboolean flag) { return 0; }
  virtual msboolean CreateIndex(const char* name, const char* key, tDBConnection* conn) {
    return false;
  }
  virtual msboolean CreateVIndex(const char* name, const char* key) { return false; }
  virtual void SendIndexInfo(tCommBuffer* buffer) {}
  virtual msint16 SetKey(msint16 order) { return 0; }
  virtual msint Order() { return 0; }
  virtual msint16 Lock(msboolean whole_file, msrecno recno) { return -25; }
  virtual msint16 MultLock(const char* recnos, velmorix::tString& owner) { return -25; }
  virtual msint16 UnLock(msboolean whole_file, msrecno recno) { return 0; }
  virtual void GetLockOwner(msrecno recno, velmorix::tString& owner) {}
  virtual msint GetLockCount() { return 0; }
  virtual void ResetMirror() {}
  virtual msint16 SetFilter(char* text, msboolean& trusted) { return -25; }
  virtual msint16 SetFilterEx(msint16 level, char* text, velmorix::tString& converted) = 0;
  virtual msint16 Seek(msint16 keys, msint16 key_len, msboolean soft) { return -19; }
  virtual msint16 Seek2(const char* key, msint16 key_len, msboolean soft) { return -19; }
  virtual msint16 SrvMap(velmorix::tString& fields) { return -19; }
  // The default ignores its arguments and still writes a reply, since the client waits for one.
  virtual void BlobRead(tCommBuffer* buffer, msint16 id, msrecno recno, msuint size);
  virtual void BlobRead2(tCommBuffer* buffer, msint16 id, msrecno recno);
  virtual msint16 BlobWrite(msint16 id, const char* data, msint length) { return -19; }
  virtual msboolean Zap() { return false; }
  virtual msboolean Pack() { return false; }
  virtual msboolean IsAuditable();
  virtual const char* TableName();
  virtual msboolean IsQuery() = 0;
  virtual msboolean IsTempFile();
  virtual msboolean IsExclusive() { return false; }
  virtual void GetFileInfoStr(velmorix::tString& text);
  virtual void SetFlagsBofEof(msboolean flag) { bof = eof = flag; }
  virtual void InvalidateStmtCache() {}
  virtual void CloseFile() {}
  virtual void CloseStmtHandlers() {}
  // Appends to text. With values_only tISAMFile starts at ",(", so rows can follow a full
  // statement: "... VALUES ('x',7)" and then ",('y',8)".
  virtual msboolean GetInsertStmt(velmorix::tString& text, double recno, msboolean values_only) {
    return false;
  }
  virtual void SetLastRec(msrecno recno) {}
  virtual msrecno GetLastRec() { return 0; }
  virtual msboolean IsView() { return bIsView; }
  virtual void GetQueryStr(velmorix::tString& text) {}

  // ---- plain operations ----
  void SetDBServer(tSessionServices* server) { db_server = server; }
  tSessionServices* DBServer() const { return db_server; }
  msint16 TableId() const { return table_id; }
  mshandleT Owner() const { return owner; }
  msint GetBlobCount() const { return blob_list.Count(); }
  // Valid for i from 0 to GetBlobCount() - 1, and only once SendFields has run.
  msint16 GetBlobId(msint i) const { return blob_list.Get(i)->id; }
  msboolean IsPrepared() const { return preparedstmt; }
  void SetPrepared(msboolean f) { preparedstmt = f; }
  msboolean isFirstBind() const { return firstbind; }
  // Turns the flag off; no method of this class turns it on again.
  void SetFirstBind() { firstbind = false; }
  msboolean isOpened() const { return opened; }
  // Only records the flag; the writing operations have to test it, as tISAMFile::WriteRecord does.
  void SetReadOnly(msboolean f) { bReadOnlyFile = f; }
  msboolean IsReadOnly() const { return bReadOnlyFile; }
  void ReplaceTableDef(tTableDefinition* def);
  // Counts the replacements: what was made from one definition is known stale.
  msuint TableDefGeneration() const { return table_def_generation; }
  msboolean isFullLogDetail() const;
  void SendFields(tCommBuffer* buffer);
  // The session's join list for this open (owned from now on).
  void SetJoinList(tAutoArray<tJoinInfo>* joins);

  msint16 table_id = 0;
  // Not owned, and null until SetDBServer is called, which is why isFullLogDetail tests it first.
  tSessionServices* db_server = nullptr;
  // The blobs of a query's record 1, kept to be sent again; null until first needed and after
  // SendBlobs runs on another record.
  tCommBuffer* firstblobs = nullptr;
  tDBConnection* pDbConn;
  tTableDefinition* table_def_generic;
  // Starts at 1, leaving 0 free to mark text made from no definition: tISAMFile::Write sets
  // aAppendText.def to 0 before it rebuilds its INSERT.
  msuint table_def_generation = 1;
  // One node for each registered memo field, in definition order, which is also the order
  // SendBlobs delivers them in.
  tAutoArray<tBlobNode> blob_list;
  // Passed to the lock engine with each request of tISAMFile::Write, so record locks are taken and
  // released under this handle.
  mshandleT owner;
  // A new cursor stands on no record, hence both ends are true; tISAMFile::Write clears both once
  // its row is in.
  msboolean bof = true, eof = true, found = false;
  msboolean preparedstmt = false, opened = false, firstbind = true;
  msboolean bIsView = false, bReadOnlyFile = false;
  // Running totals; tISAMFile::Write adds the size of the bound input to dTotalWrite only while
  // logSummary is on.
  double dTotalRead = 0, dTotalWrite = 0, dTotalUpdate = 0;
  // Owned, and null when the open has no joins.
  tAutoArray<tJoinInfo>* aFileJoinList = nullptr;
};
