// tStatement: the base of every statement of the server, with the value
// types that travel through it: result columns (DATAField), statement
// parameters (tBindParam), typed fields (tDATAField and its kinds) and the
// field description used by array inserts (tField).
//
// A statement belongs to the connection it was made on and never outlives
// it; a failing operation leaves its error on the connection and answers false.
#pragma once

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
  // Points a parameter that does not copy its value at a new one, as the
  // constructor would: a kept parameter serves the next run of its text.
  void Refill(const void* content, msint length);

  void* content;
  char tp;
  msint len;
  msint64 ilen;  // length or -1 for NULL
  msboolean bCopyContent;
  msint iSqlType;  // -25: bind an 'R' value as a 64-bit integer

 private:
  // Length and NULL from the value; logical and date stand-ins.
  void Measure(const char* c, msint length);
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

class tStatement {
 public:
  explicit tStatement(tDBConnection* conn);
  virtual ~tStatement();
  tStatement(const tStatement&) = delete;
  tStatement& operator=(const tStatement&) = delete;

  virtual msint GetAffectedRows() { return 0; }
  virtual msint GetRc() { return 0; }
  virtual void SetBindInputSize(msint n) { nBindInputSize = n; }
  virtual msint GetBindInputSize() { return nBindInputSize; }
  virtual void SetBindOutputSize(msint n) { nBindOutputSize = n; }
  virtual msint GetBindOutputSize() { return nBindOutputSize; }
  virtual void SetStmtPrefetch(msint n) { nPrefetch = n; }
  virtual msint GetStmtPrefetch() { return nPrefetch; }
  virtual void* GetHandle() { return nullptr; }
  virtual msboolean Open(msboolean withScan) { return false; }
  virtual void Close() {}
  // Ends the current result but keeps a statement prepared by
  // ExecuteWithParams, so the same text runs again without a new prepare.
  virtual void CloseCursor() { Close(); }
  virtual msint NativeError() { return iStmtNativeError; }
  virtual const char* GetSQLState() { return sSQLState.Str(); }
  virtual void SetSQLState(const char* state) { sSQLState = state; }
  virtual msboolean HasSQLState() { return sSQLState.Len() > 0; }
  virtual msboolean PrepareStmt(const char* text, const char* Routine) { return false; }
  virtual msboolean ExecuteWithParams(const char* Query, tAutoArray<tBindParam>& params,
                                      const char* Routine, msboolean LogError = true,
                                      msboolean bFromDBServer = false) {
    return false;
  }
  virtual msboolean ExecuteWithArrayParams(const char* query, const char* Routine,
                                           velmorix::tString& sParms) {
    return false;
  }
  virtual msboolean ExecuteWithArrayParams(const char* cQuery, const char* Routine,
                                           tArray<tField>& aFields, TMemoryStream& oDataBuffer,
                                           msint iCntRows, msboolean bPushRecno,
                                           msint64 iFirstRecno, msint nExtraOption) {
    return false;
  }
  virtual msboolean ExecRecnoStmt(const char* Query, msint64 nRecno, const char* Routine) {
    return false;
  }
  virtual msboolean ExecSqlStmt(const char* Routine, tAutoArray<tBindParam>& aBindParms) {
    return false;
  }
  virtual msboolean ReleasePreparedStmt() { return false; }
  virtual msboolean SqlBind(tAutoArray<tDATAField>* input) { return false; }
  virtual msboolean Execute(const char* Query, const char* Routine, msboolean LogError = true,
                            msboolean bFromDBServer = false) {
    return false;
  }
  virtual msboolean ExecRecno(const char* Query, double nRecno, const char* Routine) {
    return false;
  }
  virtual msboolean CheckBindings(msboolean flag) { return false; }
  virtual msboolean IsSelect(const char* query);
  virtual msboolean IsDDL(const char* query);
  virtual msboolean GetBlob(const char* query, velmorix::tString& content) { return false; }
  virtual msboolean BlobUpdate(const char* query, const void* data, msint length,
                               msint16 sqltype) {
    return false;
  }
  virtual msboolean BindCols(msint16 cols) { return false; }
  virtual msboolean Fetch() { return false; }
  virtual msboolean GetBlobData(msint16 iCol, velmorix::tString& text) { return false; }
  virtual void SetRunning(msboolean flag) {}
  // Nothing runs on the base statement, so nothing is cancelled.
  virtual msboolean CancelStmt() { return false; }
  virtual void setInternalQuery(msboolean f) { bInternalQuery = f; }
  virtual void SetBindLobFields(msboolean f) { bBindLobFields = f; }
  virtual velmorix::tString FieldAsString(msint i);
  virtual double FieldAsDouble(msint i);
  virtual char* FieldAsPChar(msint i);
  virtual msboolean FieldAsDateTime(msint i, tDbTimestamp& ts);
  virtual void NewFieldList(msint cols);
  virtual void FreeFieldList();
  virtual msint16 SPExec(const char* name, const char* owner, tAutoArray<tDATAField>& input,
                         tAutoArray<tDATAField>& output) {
    return -1;
  }
  virtual msboolean CanRetry();
  virtual tDBConnection* dbConn() { return pDbConn; }
  virtual void GetStmtInfoStr(velmorix::tString& text) {}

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
