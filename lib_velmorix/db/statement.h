// tStatement: the base of every statement of the server, with the value
// types that travel through it: result columns (DATAField), statement
// parameters (tBindParam), typed fields (tDATAField and its kinds) and the
// field description used by array inserts (tField).
//
// A statement belongs to the connection it was made on and never outlives
// it; a failing operation leaves its error on the connection and answers false.
#pragma once

#include <cstring>

#include "lib_base/mstypes.h"
#include "lib_base/tarray.h"
#include "lib_base/tstring.h"
#include "lib_velmorix/db/field.h"

class tDBConnection;
class TMemoryStream;

// Same layout as the ODBC timestamp record (16 bytes).
struct tDbTimestamp {
  msint16 year;
  msuint16 month;
  msuint16 day;
  msuint16 hour;
  msuint16 minute;
  msuint16 second;
  msuint fraction;
};
static_assert(sizeof(tDbTimestamp) == 16, "timestamp record must match the ODBC layout");

struct tDbDate {
  msint16 year;
  msuint16 month;
  msuint16 day;
};
static_assert(sizeof(tDbDate) == 6, "date record must match the ODBC layout");

// One result column of a statement.
struct DATAField {
  char field_name[64];
  char field_type;  // 'C' text, 'N' number, 'J' date-time, 'M' memo
  msint16 field_len;
  msint16 field_prc;
  msint offset;
  msint64 read_len;  // length or indicator written at each fetch; -1 NULL
  msint16 null;
  void* dateContent;
  union {
    double dblval;
    char* content;
    tDbTimestamp dateval;
  };
};

// One statement parameter (type letters C, D, L, J, M, N, R).
class tBindParam {
 public:
  tBindParam(char type, const void* content, msint length, msboolean copy = false,
             msint sql_type = 0);
  virtual ~tBindParam();
  tBindParam(const tBindParam&) = delete;
  tBindParam& operator=(const tBindParam&) = delete;
  // Where the driver reads the value; a converted record for dates.
  virtual void* Content() const { return content; }
  // A number's value ('N', 'R'): it stands at any offset of its record.
  double Number() const {
    double v = 0;
    if (const void* c = Content()) std::memcpy(&v, c, sizeof v);
    return v;
  }
  // Points a parameter that does not copy its value at a new one, as the
  // constructor would: a kept parameter serves the next run of its text.
  // Inline: an append or update refills each of its parameters.
  void Refill(const void* acontent, msint length) {
    ZIXASSERT(!bCopyContent, "Refill of a parameter that holds a copy");
    content = const_cast<void*>(acontent);
    len = ilen = length;
    Measure(static_cast<const char*>(acontent), length);
    if (tp == 'L' || tp == 'D') Substitute();
  }

  void* content;
  char tp;
  msint len;
  msint64 ilen;  // length or -1 for NULL
  msboolean bCopyContent;
  msint iSqlType;  // -25: bind an 'R' value as a 64-bit integer

 private:
  // Length and NULL from the value; logical and date stand-ins.
  void Measure(const char* c, msint length) {
    if (tp == 'N' || tp == 'R') {
      len = 8;
      ilen = 8;
    }
    if (!c) {
      ilen = -1;
    } else if ((tp == 'C' || tp == 'J') && c[0] == '\0') {
      ilen = -1;
    } else if (tp == 'M' && length <= 0) {
      // Binary memo content may start with a zero byte: only no content is NULL.
      ilen = -1;
    } else if (tp == 'J' && c[0] == ' ') {
      ilen = -1;
    }
  }
  // The stand-ins of logicals and empty dates.
  void Substitute();
};

// Typed field values (stored-procedure arguments, bound query parameters).
class tDATAField {
 public:
  tDATAField(const char* name, char type, msint len, msint dec);
  virtual ~tDATAField();
  tDATAField(const tDATAField&) = delete;
  tDATAField& operator=(const tDATAField&) = delete;
  virtual void* ContentPtr() = 0;
  char Type() const { return cType; }
  msint Len() const { return iLen; }
  msint Dec() const { return iDec; }
  const char* Name() const { return sName.Str(); }
  // The value as text for error and trace lines.
  virtual velmorix::tString AsText() = 0;
  msint64 indicator = 0;  // length or indicator of the last bind

 protected:
  velmorix::tString sName;
  char cType;
  msint iLen;
  msint iDec;
};

// Text: len + 1 zeroed bytes.
class tCharField : public tDATAField {
 public:
  tCharField(const char* name, char type, msint len, msint dec = 0);
  ~tCharField() override;
  void* ContentPtr() override { return pContent; }
  char* Text() { return pContent; }
  void SetText(const char* text);
  velmorix::tString AsText() override { return velmorix::tString(pContent); }

 private:
  char* pContent;
};

class tNumericField : public tDATAField {
 public:
  tNumericField(const char* name, char type = 'N', msint len = 8, msint dec = 0, double v = 0)
      : tDATAField(name, type, len, dec), value(v) {}
  void* ContentPtr() override { return &value; }
  velmorix::tString AsText() override;
  double value;
};

class tIntegerField : public tDATAField {
 public:
  tIntegerField(const char* name, char type = 'I', msint len = 4, msint v = 0)
      : tDATAField(name, type, len, 0), value(v) {}
  void* ContentPtr() override { return &value; }
  velmorix::tString AsText() override;
  msint value;
};

class tDateTimeField : public tDATAField {
 public:
  tDateTimeField(const char* name, char type = 'J', msint len = 24)
      : tDATAField(name, type, len, 0), value{} {}
  void* ContentPtr() override { return &value; }
  velmorix::tString AsText() override;
  tDbTimestamp value;
};

// Date: the text "DD/MM/YYYY" and its date record.
class tDateField : public tCharField {
 public:
  tDateField(const char* name, msint len = 10) : tCharField(name, 'D', len), date{} {}
  tDbDate date;
};

// Binary content of Len() bytes.
class tImageField : public tDATAField {
 public:
  tImageField(const char* name, const void* data, msint len);
  ~tImageField() override;
  void* ContentPtr() override { return pData; }
  velmorix::tString AsText() override;

 private:
  void* pData;
};

// tField (the column of a table definition) is in field.h.

// A described column name that holds anything but letters, digits and '_'
// becomes "CFIELD<n>" (name: a 64-byte buffer).
void AdjustColName(char* name, msint n);

// Readable parameter lists for error and trace texts.
void BindParms2Str(tAutoArray<tBindParam>& params, velmorix::tString& text);
void BindParms2StrDt(tAutoArray<tDATAField>& fields, velmorix::tString& text);

enum BindType : msint { Never_Bind = 0, Select_Bind = 1, Allways_Bind = 2 };

// A statement of a driver: the whole interface of a driver that does not
// speak ODBC (Oracle's through the Call Interface); ODBC drivers derive from
// odbc/'s tODBCStatement. The virtual entries are what a driver supplies;
// each base answer refuses (false, nothing run), which is what a driver
// without the feature answers.
//
// A statement is made by GetNewStatement (db/driver.h), owned by its caller
// and used by one thread at a time; only CancelStmt comes from another
// thread (the connection's CancelRunningStmt). An execution that fails
// records its error on the connection (PushError, or PushZixError with the
// code), keeps the native error and SQLSTATE on the statement and answers
// false; the caller reads no rows then. An execution that writes is refused
// on a read-only connection. A result's columns are in FieldList() after
// the execution (CheckBindings), a row's values after each Fetch.
class tStatement {
 public:
  explicit tStatement(tDBConnection* conn);
  virtual ~tStatement();
  tStatement(const tStatement&) = delete;
  tStatement& operator=(const tStatement&) = delete;

  // ---- executions -----------------------------------------------------------
  // Runs a text directly; a query's columns are bound (CheckBindings) for
  // Fetch. LogError: a failure goes to the error log too; bFromDBServer: the
  // text came from the client (traced as such).
  virtual msboolean Execute(const char* Query, const char* Routine, msboolean LogError = true,
                            msboolean bFromDBServer = false) {
    return false;
  }
  // Runs a text with "?" markers, the parameters bound in order. The
  // statement stays prepared for the same text (CloseCursor keeps it), so a
  // second run with new values prepares nothing.
  virtual msboolean ExecuteWithParams(const char* Query, tAutoArray<tBindParam>& params,
                                      const char* Routine, msboolean LogError = true,
                                      msboolean bFromDBServer = false) {
    return false;
  }
  // Runs a text once per row of parameters: rows split by 0x01, values by
  // 0x02 (sParms is emptied, run or not).
  virtual msboolean ExecuteWithArrayParams(const char* query, const char* Routine,
                                           velmorix::tString& sParms) {
    return false;
  }
  // The bulk insert: iCntRows rows of the fields' values from the stream
  // (tArrayRowValues, odbc/odbcstatement.h), the record numbers pushed from
  // iFirstRecno where bPushRecno; with nExtraOption 2 numeric values are
  // not checked against their fields. False, error recorded, when a row fails.
  virtual msboolean ExecuteWithArrayParams(const char* cQuery, const char* Routine,
                                           tArray<tField>& aFields, TMemoryStream& oDataBuffer,
                                           msint iCntRows, msboolean bPushRecno,
                                           msint64 iFirstRecno, msint nExtraOption) {
    return false;
  }
  // Prepares a text for ExecRecnoStmt, ExecSqlStmt or SqlBind; false, error
  // recorded, when the database refuses it.
  virtual msboolean PrepareStmt(const char* text, const char* Routine) { return false; }
  // Runs the prepared text with the record number as its one parameter;
  // false (nothing run) when nothing is prepared.
  virtual msboolean ExecRecnoStmt(const char* Query, msint64 nRecno, const char* Routine) {
    return false;
  }
  // Runs the prepared text with the parameters bound in order; false when
  // nothing is prepared.
  virtual msboolean ExecSqlStmt(const char* Routine, tAutoArray<tBindParam>& aBindParms) {
    return false;
  }
  // Runs the prepared text with typed fields as parameters (owned by the
  // statement from now on; null: the ones of the last call); false, -19
  // recorded, when nothing is prepared.
  virtual msboolean SqlBind(tAutoArray<tDATAField>* input) { return false; }
  // Runs a text (not prepared) whose one parameter is the record number.
  virtual msboolean ExecRecno(const char* Query, double nRecno, const char* Routine) {
    return false;
  }
  // Ends the result of a prepared text and keeps the text prepared; false
  // when there is none or it cannot be closed (the statement is closed then).
  virtual msboolean ReleasePreparedStmt() { return false; }
  // Runs the stored procedure owner.name, input fields bound, output fields
  // read back: 0, or the error code with the reason recorded. Base: -1.
  virtual msint16 SPExec(const char* name, const char* owner, tAutoArray<tDATAField>& input,
                         tAutoArray<tDATAField>& output) {
    return -1;
  }

  // ---- handle and result ------------------------------------------------------
  // Makes the native statement handle (a running one is closed first);
  // withScan: the database's escape scan stays on. False without a session.
  virtual msboolean Open(msboolean withScan) { return false; }
  // Frees the handle, its result and its prepared text; never fails.
  virtual void Close() {}
  // Ends the current result but keeps a statement prepared by
  // ExecuteWithParams, so the same text runs again without a new prepare.
  // Base: Close.
  virtual void CloseCursor() { Close(); }
  // The native statement handle; null when none is open.
  virtual void* GetHandle() { return nullptr; }
  // The native return code of the last call (0 none).
  virtual msint GetRc() { return 0; }
  // The rows the last change touched; 0 when unknown (the failure of the
  // count is recorded).
  virtual msint GetAffectedRows() { return 0; }
  // Describes the result's columns and binds them (BindCols) where the
  // statement binds; false when there is no result. flag is the driver's.
  virtual msboolean CheckBindings(msboolean flag) { return false; }
  // Makes FieldList() the result's cols columns, each with its buffer in the
  // record buffer; false when there are none or one cannot be bound.
  virtual msboolean BindCols(msint16 cols) { return false; }
  // Reads the next row into FieldList(); false at the end or on a failure
  // (recorded; the statement is closed then).
  virtual msboolean Fetch() { return false; }
  // The number of rows fetched at once (Oracle's prefetch). Base: kept only.
  virtual void SetStmtPrefetch(msint n) { nPrefetch = n; }
  // Whether memo columns are bound with the other columns (read at Fetch)
  // rather than read later by GetBlobData. Base: kept only.
  virtual void SetBindLobFields(msboolean f) { bBindLobFields = f; }
  // Frees FieldList() and the values kept for it; never fails.
  virtual void FreeFieldList();
  // A column's value as a number: numbers as they are, texts parsed, NULL
  // and other types 0.
  virtual double FieldAsDouble(msint i);

  // ---- memos --------------------------------------------------------------------
  // Runs a query of one memo column and puts its whole value into content
  // (emptied on failure).
  virtual msboolean GetBlob(const char* query, velmorix::tString& content) { return false; }
  // Runs a change whose one parameter is the memo value (length bytes; the
  // memo kind sqltype, 10 binary or 11 text).
  virtual msboolean BlobUpdate(const char* query, const void* data, msint length,
                               msint16 sqltype) {
    return false;
  }
  // Reads the whole value of memo column iCol of the current row into text;
  // false when it cannot be read.
  virtual msboolean GetBlobData(msint16 iCol, velmorix::tString& text) { return false; }

  // ---- cancellation ---------------------------------------------------------------
  // Marks the statement as the connection's running one (true) or not, so
  // that CancelRunningStmt can reach it. Base: nothing to cancel.
  virtual void SetRunning(msboolean flag) {}
  // Asks the database to stop the running execution; called from another
  // thread than the one that runs it. True when asked (or nothing runs);
  // false, recorded, when the request failed. Nothing runs on the base
  // statement, so nothing is cancelled (false).
  virtual msboolean CancelStmt() { return false; }

  // ---- shared: what every statement keeps the same way --------------------------
  void SetBindInputSize(msint n) { nBindInputSize = n; }
  msint GetBindInputSize() { return nBindInputSize; }
  void SetBindOutputSize(msint n) { nBindOutputSize = n; }
  msint GetBindOutputSize() { return nBindOutputSize; }
  msint GetStmtPrefetch() { return nPrefetch; }
  // The native error and SQLSTATE of the last failure.
  msint NativeError() { return iStmtNativeError; }
  const char* GetSQLState() { return sSQLState.Str(); }
  void SetSQLState(const char* state) { sSQLState = state; }
  msboolean HasSQLState() { return sSQLState.Len() > 0; }
  // The connection's reading of a text (tDBConnection::IsSelect, IsDDL).
  msboolean IsSelect(const char* query);
  msboolean IsDDL(const char* query);
  void setInternalQuery(msboolean f) { bInternalQuery = f; }
  // A column's value as text, as a character buffer, as a date-time
  // (false when the column is no date-time or NULL).
  velmorix::tString FieldAsString(msint i);
  char* FieldAsPChar(msint i);
  msboolean FieldAsDateTime(msint i, tDbTimestamp& ts);
  void NewFieldList(msint cols);
  // Whether the last failure was a lock-wait time-out (the dialect's rule),
  // so that running the statement again may succeed.
  msboolean CanRetry();
  tDBConnection* dbConn() { return pDbConn; }
  void GetStmtInfoStr(velmorix::tString& text) {}

  DATAField* FieldList() { return pStmtFieldList; }
  msint FieldCount() const { return iStmtFieldCount; }
  msint GetStmtRecLen() const { return nStmtRecordLength; }
  msboolean IsPrepared() const { return bPreparedStmt; }
  void SetStmtFile(void* file) { pStmtFile = file; }

  tDBConnection* pDbConn;
  msboolean bBindCols;
  msboolean bPreparedStmt;
  velmorix::tString sPreparedStmt;
  msint iStmtNativeError;
  DATAField* pStmtFieldList;
  signed char* pStmtMappedFields;
  char* cStmtRecordBuffer;  // holds every character column of a row
  msint nStmtRecordLength;
  msint16 iStmtFieldCount;
  BindType iBindType;
  msboolean bOnFirstBind;
  msboolean bInternalQuery;
  msboolean bBindLobFields;

 protected:
  // The verbose console line of a value read ("Fld %i Name %s Ret [%s]").
  void EchoValue(const char* routine, msint i, const DATAField& f, const char* value);
  // Sizes the record buffer to n zeroed bytes.
  void SetRecordBuffer(msint n);
  velmorix::tString sSQLState;
  msint nPrefetch;
  msint nBindInputSize;
  msint nBindOutputSize;
  msint nRecordBufferSize;
  void* pStmtFile;
};

// Owns a statement and deletes it at the end of its scope.
class tAutoStatement {
 public:
  explicit tAutoStatement(tStatement* s) : stmt(s) {}
  ~tAutoStatement() { delete stmt; }
  tAutoStatement(const tAutoStatement&) = delete;
  tAutoStatement& operator=(const tAutoStatement&) = delete;
  tStatement* operator->() const { return stmt; }
  tStatement* get() const { return stmt; }
  tStatement* stmt;
};
