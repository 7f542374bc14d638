// tISAMFile: one SQL table as an indexed-sequential record cursor. It keeps
// a window of record numbers (tCache) filled by selects that return only
// R_E_C_N_O_ in the current key order, walks the window, and reads the whole
// row only of the record that becomes current. Drivers derive from it and
// override the dialect hooks (below); everything else is common.
//
// One session thread uses a cursor. Statements are composed in the
// connection's query buffer and executed at once.
#pragma once

#include "lib_base/charbuf.h"
#include <string>
#include <vector>

#include "lib_base/critsec.h"
#include "lib_velmorix/isam/filter/filterhost.h"
#include "lib_velmorix/isam/genericfile.h"

class tStatement;
class tIndexDefinition;
class tField;
class tFilterElement;
class tRecordLockEngine;

enum IsamQueryType { eIsamQueryPREV = 0, eIsamQueryNEXT = 1, eIsamQuerySEEK = 2 };

// Rounds half away from zero at decs decimals (tolerance 1e-14 on the half).
double Round(double x, msint decs);

class tISAMFile : public tGenericFile, public tFilterHost {
 public:
  // Total size of all filter texts of one cursor.
  static constexpr msint kMaxFilterSize = 32768;
  // Room for the key list of an ad-hoc order and for one of its names.
  static constexpr msint kMaxOrderName = 30;

  tISAMFile(tDBConnection* conn, tTableDefinition* def, tCommBuffer* buffer, mshandleT owner);
  ~tISAMFile() override;
  ZIX_CLASS_ALLOC(ZIX_Mem_tISAMFile)

  // ---- tGenericFile slots ----
  void Init(tCommBuffer* buffer, msint16 id) override;
  msboolean GoTop() override;
  msboolean GoBottom() override;
  msboolean Go(double recno, msboolean refresh) override;
  msboolean Skip(msint count) override;
  msboolean Close() override { return true; }
  void SendRecord(tCommBuffer* buffer) override;
  void ReceiveRecord(tCommBuffer* buffer) override;
  void SendFlags(tCommBuffer* buffer) override;
  // An append has just taken the record count (its own number) and started
  // its age: the count is not asked for its age again, unless the memos
  // written after the record may have taken long.
  void SendWrittenFlags(tCommBuffer* buffer) override {
    if (blob_list.Count() > 0)
      SendFlags(buffer);
    else
      WriteFlags(buffer);
  }
  // bof, eof, found and the record count as they stand.
  void WriteFlags(tCommBuffer* buffer);
  msrecno RecNo() override;
  msint Order() override { return iIsamCurrentOrder; }
  msint16 SetFilter(char* text, msboolean& trusted) override;
  msint16 SetFilterEx(msint16 level, char* text, velmorix::tString& converted) override;
  msint16 Seek(msint16 keys, msint16 key_len, msboolean soft) override;
  msint16 Seek2(const char* key, msint16 key_len, msboolean soft) override;
  msint16 SrvMap(velmorix::tString& fields) override;
  void BlobRead(tCommBuffer* buffer, msint16 id, msrecno recno, msuint size) override;
  void BlobRead2(tCommBuffer* buffer, msint16 id, msrecno recno) override;
  msint16 BlobWrite(msint16 id, const char* data, msint length) override;
  const char* TableName() override;
  msboolean IsQuery() override { return false; }
  msboolean IsExclusive() override { return exclusive; }
  void InvalidateStmtCache() override;
  void SetLastRec(msrecno recno) override { iLastRecCount = recno; }
  msrecno GetLastRec() override { return iLastRecCount; }
  // Writes (isamappend.cpp, isamupdate.cpp, isamdelete.cpp).
  msboolean Write(msint& return_code, msboolean bInsertDeleted) override;
  msboolean WriteRecord(msint& return_code, msboolean bInsertDeleted) override;
  msboolean GetInsertStmt(velmorix::tString& sInsertStmt, double recno,
                          msboolean bOnlyValues) override;
  msint16 Update(msrecno rrn) override;
  msint16 UpdateRecord(msrecno rrn) override;
  msint16 UpdateSRecord(msrecno rrn) override;
  msint16 DeleteR(msrecno rrn) override;
  msint16 RecallR(msrecno rrn) override;
  msint16 SetDeleOn(msboolean bSet) override;
  msboolean Zap() override;
  msboolean Pack() override;
  void CloseStmtHandlers() override;
  // Locks (isamlock.cpp).
  msint16 Lock(msboolean file_op, msrecno rrn) override;
  msint16 MultLock(const char* recnos, velmorix::tString& lock_owner) override;
  msint16 UnLock(msboolean file_op, msrecno rrn) override;
  void GetLockOwner(msrecno rrn, velmorix::tString& lock_info) override;
  msint GetLockCount() override { return aIsamRecordLockedList->Count(); }
  // Indexes and the report (isamindex.cpp, isaminfo.cpp).
  msboolean CreateIndex(const char* index_name, const char* index_expr,
                        tDBConnection* pAltConn) override;
  msboolean CreateVIndex(const char* index_name, const char* index_expr) override;
  void SendIndexInfo(tCommBuffer* cb) override;
  msint16 SetKey(msint16 new_order) override;
  void ResetMirror() override;
  void GetFileInfoStr(velmorix::tString& fileinfo) override;

  // ---- dialect hooks: what a driver's cursor class supplies ----------------
  // Each appends its piece to the statement being composed (Query()) at the
  // point the shared outline calls it, so a hook sees what precedes it and
  // writes only its own piece. A select is composed in this order:
  //   SELECT [GetSelectHint] R_E_C_N_O_ [CompleteOrder] FROM <owner><table>
  //   WHERE <key condition, values by GetFieldData> [CompleteWhere]
  //   <deleted and filter conditions> ORDER BY <key> [GetOptimize]
  //   [SetQueryEnding]
  // and the read of one record as "... WHERE TBL.R_E_C_N_O_" followed by
  // GetBindConstant (prepared) or GetVarRecno. A hook never fails: what the
  // database cannot express it leaves out. Each base form appends the
  // neutral SQL (or nothing). The filter translator's hooks are tFilterHost's
  // (GetSQLContains, GetSQLSubStr, GetSQLFunctionCall, GetSQLStringConstant).
  // Called on the session thread that uses the cursor.

  // What follows SELECT: an optimizer hint or row limit for a walk along
  // the current index (use_index) in the given direction. Base: nothing.
  virtual void GetSelectHint(msboolean use_index, msboolean ascending) {}
  // What follows the selected columns (from_field key columns already
  // listed): further columns the database needs to order by. Base: nothing.
  virtual void CompleteOrder(msint from_field) {}
  // What closes a key condition of nFields written fields over up_to key
  // fields of the index (none written: the condition a walk back needs).
  // Base: nothing.
  virtual void CompleteWhere(msint upto, tIndexDefinition* index, msint nFields,
                             msboolean back) {}
  // The row limit: after ORDER BY of a window select, at the end of a record
  // or memo read. Base: nothing.
  virtual void GetOptimize() {}
  // What ends a select of the given kind (window forward, back, seek).
  // Base: nothing.
  virtual void SetQueryEnding(IsamQueryType type) {}
  // The record-number comparison of a prepared record read, its one
  // parameter marker. Base: " = ?".
  virtual void GetBindConstant();
  // The record-number comparison of a record read that is not prepared:
  // true when it binds the number as a parameter (the read runs ExecRecno),
  // false when it writes the number into the text. Base: " = <number>" and
  // GetOptimize, false.
  virtual msboolean GetVarRecno(double recno);
  // A field's value from a record buffer as an SQL literal: put_spaces pads
  // a text to its length, put_delim quotes it, convert_unprintable writes
  // characters that may not stand in a literal through the three hooks
  // below. Base: texts, numbers, dates and logicals in the shared forms.
  virtual void GetFieldData(msint16 fld, tAutoChar& output, const char* record_buffer,
                            msboolean put_spaces, msboolean put_delim,
                            msboolean convert_unprintable);
  // Writes the whole text content (len bytes, from position) itself and
  // answers true, or answers false to leave it to the character loop.
  // Base: false.
  virtual msboolean CheckUnprintable(tAutoChar& output, const char* content, msint16 len,
                                     msint16& position) {
    return false;
  }
  // Whether a character may not stand inside a literal. Base: the quote and
  // every character outside 32-125.
  virtual msboolean IsUnprintable(mschar ch);
  // One such character as an SQL piece joined to its neighbours (first and
  // last: its place in the value; last_unprintable: the one before was one
  // too). Base: a one-character literal, its quote doubled, joined by ||.
  virtual void GetUnprintable(tAutoChar& output, unsigned char ch, msboolean last_unprintable,
                              msboolean first, msboolean last);
  // The statement that takes a database lock of one record (run when the
  // connection locks in the database); false where the dialect has none,
  // and the lock stays in the lock engine. Base: false.
  virtual msboolean GetDBLockQuery(velmorix::tString& query, msrecno recno) { return false; }

  // ---- the outline's steps and helpers ----------------------------------------
  // The filter's EMPTY(field) as a comparison (into out): character and date
  // fields equal `blanks` blanks, numbers round to zero, date-times are NULL,
  // logicals false; false for other types (memos).
  msboolean EmptyFieldTest(tField* f, msint blanks, velmorix::tString& out);
  // The CHR(n) form of GetUnprintable, joined to its neighbours by ||
  // (a dialect may name another function, such as "CHAR(", and operator).
  static void WriteChrJoined(tAutoChar& output, unsigned char ch, msboolean last_unprintable,
                             msboolean first, msboolean last, const char* open = " CHR(",
                             const char* join = "||");
  // The SELECT ... FOR UPDATE form of GetDBLockQuery, for a dialect that
  // locks a record that way.
  void ForUpdateLockQuery(velmorix::tString& query, msrecno recno);
  msboolean WriteBlobs(msint& return_code);
  msboolean GetCurrentRecord(msboolean force_read, msboolean isam_flag);
  void StartSelect(msboolean use_index, msboolean ascending);
  // Key condition over the first up_to fields of the current index; values
  // from record, bound into params when given.
  void GetWhereExpr(const char* record, msint up_to, const char* last_eq, msboolean back,
                    tAutoArray<tBindParam>* params);
  void GetDeletedExpr(tAutoArray<tBindParam>* params);
  void GetFilterExpr();
  void GetOrderExpr(msboolean descending);
  msboolean GetSelectNext(msint upto);
  msboolean GetSelectPrior(msint upto);
  msboolean PutSpacesOnWhere(const char* op);
  void GetCreateIndexHint(const char* index_name);
  tTableDefinition* FilterTableDef() override { return TableDef(); }
  msboolean isAcceptNullFields() override;
  const char* GetCoalesceFn() override;
  void ConvertDTOC(velmorix::tString& out, const char* column) override;
  void ClearCache();
  const velmorix::tString& GetOwner();
  msint GetRowCountLimit() { return iRowCountLimit; }
  void SetRowCountDefault();
  void SetRowCountFiltered();

  // ---- plain operations ----
  msint16 SUpdate(msrecno rrn);
  // Runs the real deletes collected in the transaction (at commit); the list
  // is empty afterwards. 0 or -19.
  msint16 RealDeleteList();
  // Forgets the collected real deletes (at rollback).
  void DiscardTranDeletes();
  tStatement* Stmt() const { return pIsamFileStmt; }
  tCache* Cache() const { return pIsamCache; }
  tAutoChar& Query() { return cIsamQuery; }
  tIndexDefinition* GetCurrentIndex();
  // The column, or its coalesce form when it may hold NULL and the
  // connection accepts NULL contents.
  void ColumnExpr(tField* f, velmorix::tString& out);
  // The same, appended to out (a tString or the statement buffer).
  template <class tOut>
  void AppendColumnExpr(tField* f, tOut& out);
  void SetExclusive(msboolean f) { exclusive = f; }
  msboolean HasFilter() const { return aIsamFilterList.Count() > 0; }
  msboolean isFilterChanged() const { return bFilterHasChanged; }
  void SetFilterChanged(msboolean f) { bFilterHasChanged = f; }
  // False (with -19 recorded) when a key name does not fit.
  msboolean SetOrderBy(char* text, const char* marker);
  void ChangeIndex(msint order) { iIsamCurrentOrder = order; }
  void DelOrderBy();
  void SetFullMapping(msboolean f) { bAllFieldsMapped = f; }
  msboolean FullMapping() const { return bAllFieldsMapped; }
  void SetFilterDeleted(msboolean f) { bFilterDeletedRecords = f; }
  msboolean GetSelect(msboolean go_back, msboolean afterGoTo);
  msboolean SkipDown(msboolean readrecord, msboolean afterGoTo);
  msboolean SkipUp(msboolean readrecord, msboolean afterGoTo);
  msboolean OpenCurrentRecord();
  void MapToClient(tStatement* stmt);
  // Key handling.
  void StartSeek(msint16 keys);
  msint16 MaxKeyFields(msint16 keys, msint16 key_len, msboolean& complete);
  msint16 GetTotalKeyLen(msint16 keys = 0);
  msint16 CmprKeys(msint16 keys, msint16 key_len);
  msboolean FieldInKey(msint16 fld);
  static void GetKeyField(const char* source, velmorix::tString& target);
  // Memos.
  tBlobNode* GetBlobNode(msint16 id, msrecno rrn);
  void BlobRefresh();
  const char* InputRecord() { return cIsamInputRecord; }
  const char* OutputRecord() { return cIsamOutputRecord; }
  char* InputRecordBuffer() { return cIsamInputRecord; }

  // ---- members ----
  tAutoArray<tFilterNode> aIsamFilterList;
  msboolean bFilterHasChanged = false;
  msboolean exclusive = false;
  char insert_recstr[60] = {};
  velmorix::tString sLastLockFailed;
  msint iRowCountLimit = 0;
  msint nRowCountDefault = 40;
  msint nRowCountFiltered = 250;
  msint iIsamCurrentOrder = 0;
  tAutoChar cIsamInputRecord;
  tAutoChar cIsamOutputRecord;
  tAutoChar cIsamInvertedRecord;
  velmorix::tString client_map;
  velmorix::tString sIsamCurrentRecordQuery;
  tAutoChar cMappedFields;
  msboolean bAllFieldsMapped = true;
  msboolean bFilterDeletedRecords = false;
  tStatement* pIsamFileStmt = nullptr;
  tStatement* pIsamRecnoStmt = nullptr;
  // The prepared write statement, its text and its bound values (owned by it).
  tStatement* pIsamWriteStmt = nullptr;
  tStatement* pLastWriteStmt = nullptr;
  // A bound write's text and what it was made of: the definition's
  // generation, the deletion mark (or numbers), the fields written in order,
  // the owner and the table. The next write of the same runs it without
  // building it again; one rule for the append and the update.
  struct tKeptWriteText {
    std::string text, owner, table;
    std::vector<msint16> fields;
    msuint def = 0;  // the definition's generation; 0: no text
    msboolean mark = false;
    bool Fits(msuint generation, msboolean m, const std::vector<msint16>& f, const velmorix::tString& o,
              const char* t) const {
      return def != 0 && def == generation && mark == m && fields == f &&
             owner.compare(0, std::string::npos, o.Str(), size_t(o.Len())) == 0 && table == t;
    }
    void Keep(msuint generation, msboolean m, const std::vector<msint16>& f, const velmorix::tString& o,
              const char* t) {
      owner = o.Str();
      table = t;
      fields = f;
      mark = m;
      def = generation;
    }
  };
  // The last append's text (also kept across a literal append's attempts),
  // numbered by the lock engine.
  tKeptWriteText aAppendText;
  // Its parameters, pointed at each append's values in turn.
  tAutoArray<tBindParam> aAppendParams;
  // An update's parameters; given back to the spares at the next update,
  // whose fields take them again by type (Refill) instead of new ones.
  tAutoArray<tBindParam> aUpdateParams;
  // The last bound UPDATE's text.
  tKeptWriteText aUpdateText;
  std::vector<msint16> aUpdatedFields;  // this update's bound fields, in order
  std::vector<tBindParam*> aSpareParams;
  std::vector<msint16> aAppendedFields;  // this append's, kept for its buffer
  std::vector<tField*> aAppendedDefs;    // their definitions, in the same order
  // The field each column of a read record fills, found by name once and
  // confirmed by name at each read; made for the definition's generation.
  std::vector<tField*> aColumnFields;
  msuint iColumnFieldsDef = 0;
  // An index's ORDER BY columns, ascending and descending, with what they were
  // made of (0 in def: none yet).
  struct tOrderText {
    std::string text;
    msuint def = 0;
    tIndexDefinition* index = nullptr;
    bool acceptNull = false;
  } aOrderTexts[2];
  // What a bound seek's select text is made of. The text holds markers for
  // the key values, so it is the same for every seek of one shape; every
  // input of its composition is here, compared in full, so that a change of
  // any of them (order, key, direction, deleted-record setting, filter, row
  // limit, owner, definition) composes it anew. A date key column is written
  // as a literal, a shape with one is never kept (keepable false).
  struct tSeekShape {
    const void* def = nullptr;
    msuint defGeneration = 0;  // 0: no shape
    tIndexDefinition* index = nullptr;
    msboolean adHocOrder = false;
    msint order = -1;
    std::string indexName;
    std::vector<msint> elements;  // the index's columns
    std::vector<msint> written;   // the key columns given a marker, in order
    msint16 keys = 0;
    const char* op = nullptr;     // one of the seek's three operators
    msboolean deleted = false;
    msboolean acceptNull = false;
    msint rowLimit = 0;
    msint unified = 0;
    std::string owner;
    std::vector<std::string> filters;
    msboolean keepable = false;
    bool operator==(const tSeekShape& o) const;
  };
  // The shape of the seek being made (filled anew each seek, its storage
  // kept) and that of the text kept beside it.
  tSeekShape aSeekShapeNow, aSeekShapeKept;
  std::string sSeekText;
  // Its parameters, pointed at each seek's values in turn, and the record
  // number's text a key over it binds.
  tAutoArray<tBindParam> aSeekParams;
  char cSeekRecnoText[32] = {};
  // The deletion mark's value of a record not deleted.
  static constexpr const char* kNotDeleted = " ";
  // Fills shape with what the seek's composition reads now.
  void ReadSeekShape(tSeekShape& shape, msint16 keys, const char* op);
  // Points the kept parameters at this seek's values, in their markers'
  // order; false when they are not the ones the shape binds.
  msboolean RefillSeekValues(const tSeekShape& shape, tAutoArray<tBindParam>& params);
  tRecnoTimerList* aIsamRecordLockedList = nullptr;
  tRecnoList* aIsamInsertDeletedList = nullptr;
  tRecnoList* aDeleteInTranList = nullptr;
  msrecno dLastReadedRecord = -1;
  msboolean bKeyFieldChanged = false;
  msboolean bNeedFirstRecord = false;
  tCache* pIsamCache = nullptr;
  tIndexDefinition* theIndex0 = nullptr;
  tAutoChar& cIsamQuery;
  msboolean bIsamHasWhere = false;
  tAutoChar fielddata_asbuffer;
  tAutoChar fielddata_asnumber;
  double fielddata_asdouble = 0;
  msrecno iLastRecCount = 0;
  tMSTimer iLastRecAge;
  msboolean bInverted = false;
  // A value that cannot stand as a literal of its type (set by GetFieldData).
  msboolean bValueRefused = false;
  // The field of the first refused value, -1 when none.
  msint16 iRefusedField = -1;
  // The last received record was shorter than the record length.
  msboolean bRecordShort = false;

 protected:
  // Session services, through the owning session when one is attached.
  tRecordLockEngine* LockEngine();
  msboolean SessionTraced();
  void Trace(const char* routine, double seconds, const char* text);
  msboolean CommLargeRecno(tCommBuffer* buffer);
  // The record count as the lock engine (or, for temporary tables and
  // views, the database) knows it.
  msrecno CurrentRecCount();
  // Whether a join description may go into the record select.
  msboolean JoinAllowed(tJoinInfo* join);
  // The filtered row limit when the cursor has a filter, else the default.
  void SetRowCountForFilter();
  // The trace line of a window load.
  void TraceLoad(const char* routine, msint rows, double seconds);
  // Runs the query built in cIsamQuery and fills the window from its first
  // slot (bof/eof when nothing came); then, at the window's beginning, reads
  // the current record: false, with eof, when the window holds none.
  void LoadFirstWindow(const char* routine);
  msboolean AtFirstWindow();
  // The start of GoBottom: true, on the last record, when the window still
  // holds the last records; else false with the window emptied and set to
  // be filled up from its last slot by the caller's query.
  msboolean KeepsLastWindow();
  // At the window's end after a load from its last slot, reads the current
  // record: false, with bof and eof, when the window holds none.
  msboolean AtLastWindow();
  // After a move that read its row: when the row is gone since the window
  // was loaded, further steps the same way until one reads. False when the
  // walk ends first.
  msboolean PassGoneRows(msboolean forward);
  // Before a continuation select: reads the current row, whose key the
  // select continues from. When that row is gone, the nearest row the walk
  // came by that still reads (forward: before it) becomes current instead.
  void ReadContinuationBase(msboolean forward);
  // At a window's edge (atEdge), forgets the window when the table gained
  // records since it was filled, so that it is read again.
  void KeepWindowWhileNotGrown(msboolean atEdge);
  // Puts sql as the filter of a level (removed when empty); marks a change.
  void ReplaceFilter(msint16 level, int index, const velmorix::tString& sql,
                     const velmorix::tString& old);
  // The session's count of held record locks.
  void CountLocks(msint added, msint removed);
  // Enters a record in the held-lock list (counted once).
  void HoldLock(msrecno recno);
  // The same, held since a clock reading the caller made.
  void HoldLock(msrecno recno, double since);
  // Removes a record (0: every entry) from the held-lock list, uncounting it.
  void DropHeldLock(msrecno recno);
  // The record, or the table, is locked by this cursor, or the table is
  // open exclusively.
  msboolean HoldsLock(msrecno recno);
  // Locks the row in the database too; false (with sLastLockFailed) when refused.
  msboolean LockInDB(msrecno rrn);
  // False, with the text pushed (-31), when the record is not held locked.
  msboolean CheckWriteLock(msrecno rrn, const char* format, const char* routine);
  // Whether the session audits this table's field changes.
  msboolean FieldsAudited();
  // The audit entry of one changed field, where FieldsAudited; false when
  // the update must stop (the audit failed with AuditDisconnectonError on).
  msboolean AuditField(msint16 field, msrecno rrn);
  // Right-trimming of a character or date value.
  msboolean RTrimApplies(tField* f);
  // A field value of record as a bound parameter (marker appended) or literal.
  void AddFieldParam(tAutoArray<tBindParam>& params, msint16 fld, char* record);
  // The parameter alone, for a text that already has its marker; with a
  // slot, the parameter kept there takes the value where it can.
  void MakeFieldParam(tAutoArray<tBindParam>& params, msint16 fld, char* record, msint slot = -1);
  // The same with the field's definition already looked up.
  void MakeFieldParam(tAutoArray<tBindParam>& params, msint16 fld, tField* f, char* record,
                      msint slot);
  void AddFieldLiteral(msint16 fld, const char* record);
  // Whether the work area is in an index order a seek can use.
  msboolean HasSeekOrder();
  // Marks a value of record that cannot be written as its field's type.
  void CheckWrittenValue(msint16 fld, const char* record);
  void CheckWrittenField(msint16 fld, tField* f, const char* record);
  // The check of a value that needs its text made.
  [[gnu::noinline]] void CheckWrittenText(msint16 fld, tField* f, const char* record);
  // True, with -19 and its text pushed, when the received record was short or
  // a written value was refused; both marks are cleared.
  msboolean WriteRefused(const char* routine);
  // A record-number parameter over value (64-bit SQL type where large_type
  // and the database wants it).
  void AddRecnoParam(tAutoArray<tBindParam>& params, const double* value, msboolean large_type);
  void MakeRecnoParam(tAutoArray<tBindParam>& params, const double* value, msboolean large_type,
                      msint slot = -1);
  // Puts p at slot (deleting what was there) or, past the end, after the rest.
  void PlaceParam(tAutoArray<tBindParam>& params, tBindParam* p, msint slot);
  // Moves params to the spares, the array left empty; dates and parameters
  // that copied their value are freed (they are never taken again).
  void RecycleParams(tAutoArray<tBindParam>& params);
  // A spare of type tp (and SQL type), taken out of the spares; null when
  // there is none.
  tBindParam* TakeSpare(char tp, msint sql_type);
  // Literal right-trimming of the statement text after anchor.
  void TrimLiteralText(const char* anchor, const char* first_sep, const char* next_sep,
                       msboolean keep_blank);
  // Runs a bound write; the same text as the last one re-executes the
  // statement prepared for it (where the connection prepares statements).
  // `selects`: the text ends in a select whose row the caller reads.
  msboolean ExecuteBound(const char* text, tAutoArray<tBindParam>& params, const char* routine,
                         msboolean log_error, msboolean selects = false);
  // The statement the last write ran on.
  tStatement* WriteStmt();
  // -37 when the cursor statement's error is a constraint violation, else other.
  msint16 RefusedCode(msint16 other);
  // The literal deletion-number assignments after a changed mark.
  void AddDeletionNumbers(msboolean deleted, msrecno rrn);
  msint16 UpdateWithMemos(msrecno rrn, msboolean sparse);
  // Whether the kept UPDATE text is the one these fields (aUpdatedFields)
  // and the mark would be given.
  // The bound UPDATE of aUpdatedFields, its field parameters made: the
  // deletion numbers' parameters (values[1], after a changed mark) and the
  // record number's (values[2]) are added; the text is the kept one when it fits.
  const std::string& BoundUpdate(msboolean mark, double* values);
  // Runs an UPDATE: the bound text, or (null) the literal one in cIsamQuery
  // completed with its WHERE; 0, -29 or -37.
  msint16 RunUpdate(const std::string* bound, msrecno rrn, msboolean key_change);
  // Moves to rrn (0: the current record) before a delete or recall; -25 when
  // it cannot be reached.
  msint16 ReachForWrite(msrecno& rrn, const char* what, const char* routine);
  // Whether the statement ran reached the row rrn; pushes "found no Record"
  // when the row is gone.
  msboolean ChangedOneRow(tStatement* ran, const char* what, msrecno rrn, const char* routine);
  // The fields of an index expression into index and columns ("A,B,").
  msboolean IndexFields(const char* index_expr, msboolean upper, tIndexDefinition* index,
                        velmorix::tString& columns, const char* routine);
  // Appends a bind marker and a parameter of the field's bytes.
  void AddBindValue(tAutoArray<tBindParam>* params, char type, const void* data, msint len);
  // The parameter alone, for a text that already has its marker; copy:
  // the parameter holds a copy of the bytes.
  void BindValue(tAutoArray<tBindParam>* params, char type, const void* data, msint len,
                 msboolean copy);
  // A key column's value of record as a parameter's type, bytes and length.
  char KeyValue(tField* f, msint col, const char* record, const void*& data, msint& len);
  // A key column's value of record as a parameter (the record number's text
  // for the record-number column).
  void BindKeyValue(tAutoArray<tBindParam>* params, tField* f, msint col, const char* record);
  // A ">=" condition on a value that starts at NUL restricts nothing: the
  // key condition leaves it out.
  msboolean KeyConditionDropped(tField* f, msint col, const char* op, const char* record);
};
