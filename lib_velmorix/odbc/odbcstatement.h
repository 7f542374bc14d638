// tODBCStatement: one ODBC statement handle on its connection's handle, the
// statement class of every ODBC-based driver. Direct, parameter, prepared and
// record-number execution; result columns bound once per handle and fetched
// row by row; memo columns read in pieces; parameter arrays; stored procedures.
//
// Every execution that writes is refused on a read-only connection. Failures
// are recorded through the connection's PushError / PushZixError and leave the
// statement closed (apart from the direct binds, the row count and cancel).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib_base/zixmem.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/odbc/odbcconnection.h"

class tODBCParam;
class TMemoryStream;
class tField;

// The values of a bulk insert's rows in field order: R_E_C_N_O_ the next
// pushed record number where numbers are pushed, every other field the next
// length-prefixed item of the stream. A value stays valid until the next one.
class tArrayRowValues {
 public:
  tArrayRowValues(TMemoryStream& data, msboolean pushRecno, msint64 firstRecno);
  // The value of field f at row and column (from 0); false, the reason in
  // why, when the stream holds no more.
  bool Next(tField* f, msint row, msint col, const char*& value, msint& length,
            velmorix::tString& why);

 private:
  TMemoryStream& stream;
  const char* base;
  msuint total, header, pos = 0;
  bool push;
  msint64 recno;
  std::string recnoText;
};

class tODBCStatement : public tStatement {
 public:
  explicit tODBCStatement(tDBConnection* conn);
  ~tODBCStatement() override;

  ZIX_CLASS_ALLOC(ZIX_Mem_tODBCStatement)

  msint GetAffectedRows() override;
  msint GetRc() override { return rc; }
  void* GetHandle() override { return hstmt; }
  msboolean Open(msboolean withScan) override;
  void Close() override;
  void CloseCursor() override;
  msboolean PrepareStmt(const char* Query, const char* Routine) override;
  msboolean ExecuteWithParams(const char* Query, tAutoArray<tBindParam>& params,
                              const char* Routine, msboolean LogError = true,
                              msboolean bFromDBServer = false) override;
  msboolean ExecuteWithArrayParams(const char* query, const char* Routine,
                                   velmorix::tString& sParms) override;
  msboolean ExecuteWithArrayParams(const char* cQuery, const char* Routine,
                                   tArray<tField>& aFields, TMemoryStream& oDataBuffer,
                                   msint iCntRows, msboolean bPushRecno, msint64 iFirstRecno,
                                   msint nExtraOption) override;
  msboolean ExecRecnoStmt(const char* Query, msint64 nRecno, const char* Routine) override;
  msboolean ExecSqlStmt(const char* Routine, tAutoArray<tBindParam>& aBindParms) override;
  msboolean ReleasePreparedStmt() override;
  msboolean SqlBind(tAutoArray<tDATAField>* input) override;
  msboolean Execute(const char* Query, const char* Routine, msboolean LogError = true,
                    msboolean bFromDBServer = false) override;
  msboolean ExecRecno(const char* Query, double nRecno, const char* Routine) override;
  msboolean CheckBindings(msboolean flag) override;
  msboolean GetBlob(const char* Query, velmorix::tString& sBlobData) override;
  msboolean BlobUpdate(const char* Query, const void* bData, msint len, msint16 sqltype) override;
  // The C and SQL types a memo of the given kind (its field length) is bound
  // with in BlobUpdate; false for a kind the driver does not know. The base
  // knows 10 (binary) and 11 (character data).
  virtual msboolean BlobBindTypes(msint16 kind, SQLSMALLINT& ctype, SQLSMALLINT& sqltype);
  msboolean BindCols(msint16 cols) override;
  virtual msboolean BindParam(msint16 iIndex, void* bData, msuint64 len, SQLLEN* cbLen);
  virtual msboolean BindBlobParam(msint16 iIndex, void* bData, msuint64 len, SQLLEN* cbLen);
  virtual msboolean BindClobParam(msint16 iIndex, void* bData, msuint64 len, SQLLEN* cbLen);
  msboolean GetBlobData(msint16 iCol, velmorix::tString& sDataBuffer) override;
  msboolean Fetch() override;
  void SetRunning(msboolean bSet) override;
  msboolean CancelStmt() override;
  msint16 SPExec(const char* name, const char* owner, tAutoArray<tDATAField>& input,
                 tAutoArray<tDATAField>& output) override;
  virtual velmorix::tString GetEmptySPArg() { return velmorix::tString(); }
  virtual tODBCParam* GetSPParam(const char* name, double io, double type, double len);
  // Whether a procedure call may run: connected, the owner and name are
  // identifiers, the connection may write; else false with -19 recorded.
  msboolean SPCallAllowed(const char* name, const char* owner, const char* routine);
  // Describes the procedure's parameters from the ODBC catalogue (return
  // values left out), leaving the handle open; false, error recorded and
  // statement closed, when it cannot be described.
  msboolean DescribeSPParams(const char* name, const char* owner,
                             std::vector<std::unique_ptr<tODBCParam>>& params);
  // The caller's input field for parameter p at `index`, a text turned into
  // the date-time the parameter wants (the array keeps the new field);
  // null, error recorded, when missing or of another type.
  tDATAField* SPInputField(tAutoArray<tDATAField>& input, int index, tODBCParam* p,
                           const char* routine);
  // Calls "{ call <name>(?,...)}" with every input and input-output
  // parameter bound from the caller's fields (one marker each; outputs have
  // none, no parameters no parentheses) and binds the result columns of the
  // row the procedure returns: 0 when they are ready to fetch, else -21 with
  // the error recorded and the statement closed. A success with information
  // fails the call where infoFails.
  msint16 CallReturningRow(const char* name, std::vector<std::unique_ptr<tODBCParam>>& params,
                           tAutoArray<tDATAField>& input, const char* routine,
                           msboolean infoFails);

  const velmorix::tString& SQLStatement() const { return sSQLStatement; }
  // A statement its connection keeps for itself (the ping's): a direct run of
  // the text it ran last closes the cursor and runs again on the same handle,
  // with the columns it bound; its handle is not counted among the
  // connection's open statements, which an idle release waits for. The
  // connection drops it before it disconnects.
  void KeepHandle() { bKeepHandle = true; }
  // Ends the result of the last run and keeps the handle: a driver whose
  // connection serves one result at a time is free for other statements.
  void EndResult() {
    if (!hstmt || bCursorClosed) return;
    _SQLFreeStmt(hstmt, SQL_CLOSE);
    bCursorClosed = true;
  }

  msint rc;
  SQLHSTMT hstmt;
  char stmt_recno[30];
  SQLLEN iRecnoInd = SQL_NTS;  // the record number's indicator, bound with it
  tAutoArray<tDATAField>* bind_params;
  velmorix::tString sSQLStatement;

 private:
  // The handle holds sPreparedStmt prepared by ExecuteWithParams with these
  // handle attributes: the same text again only rebinds and executes.
  bool bParamsPrepared = false;
  bool bKeepHandle = false;
  bool bCursorClosed = false;  // CloseCursor ended the result, the handle stays
  BindType iPreparedBindType = Select_Bind;
  // BindCols described and bound every column without a warning; and the
  // prepared select on the handle keeps those bindings for its next runs.
  bool bColsClean = false;
  bool bColsKept = false;
  // The columns CheckBindings last found (-1: it did not ask). An INSERT,
  // UPDATE or DELETE prepared on the handle that gave no result columns
  // leaves no cursor: its next run neither closes one nor asks again.
  int iResultCols = -1;
  bool bNoResult = false;
  // Fields of whole-number columns (up to 32 bits): bound as 64-bit
  // integers, which drivers write without a text-to-double parse, and made
  // the double every reader of a number field sees right after each fetch.
  std::vector<int> aWholeCols;
  // What each parameter of sPreparedStmt is bound to, by ExecuteWithParams:
  // the value's copy (or, for memos, the caller's own bytes) and its
  // indicator. The next run of the text copies the new values into the same
  // places and binds again only a parameter whose type, size or place
  // changed. Any other binding on the handle forgets them.
  struct tParamBinding {
    SQLSMALLINT ctype = 0, sqltype = 0;
    SQLULEN size = 0;
    SQLLEN buflen = 0;
    void* at = nullptr;
    bool operator==(const tParamBinding&) const = default;
  };
  struct tParamSlot {
    tParamBinding binding;
    bool bound = false;
    std::vector<char> value;
    SQLLEN ind = 0;
  };
  std::vector<tParamSlot> aParamSlots;
  // Binds parameter i (0-based) of the prepared text, or leaves its binding
  // when it is the same; `bytes` of `src` are copied unless inPlace.
  SQLRETURN BindSlot(int i, SQLSMALLINT ctype, SQLSMALLINT sqltype, SQLULEN size, const void* src,
                     size_t bytes, SQLLEN buflen, SQLLEN ind, bool inPlace);

 public:
  // A binding or run on the handle outside ExecuteWithParams: the kept
  // bindings no longer hold, and the next run closes and asks as usual.
  void ForgetParamSlots() {
    aParamSlots.clear();
    bNoResult = false;
  }
  // Every parameter binding of the handle but the record number's own
  // (ExecRecnoStmt) goes here: it marks that one for binding again.
  SQLRETURN BindParameter(SQLUSMALLINT n, SQLSMALLINT io, SQLSMALLINT ctype, SQLSMALLINT sqltype,
                          SQLULEN size, SQLSMALLINT digits, SQLPOINTER value, SQLLEN buflen,
                          SQLLEN* ind) {
    bOnFirstBind = true;
    return _SQLBindParameter(hstmt, n, io, ctype, sqltype, size, digits, value, buflen, ind);
  }

 protected:
  tODBCConnection* OdbcConn() const { return static_cast<tODBCConnection*>(pDbConn); }
  // False, with -35 recorded, when the connection is not connected. Every
  // execution asks both: the common answer is inline.
  msboolean RequireConnection(const char* Routine) {
    return (pDbConn && pDbConn->Connected()) || NoConnection(Routine);
  }
  // False, with -19 recorded, when a read-only connection is asked to run
  // anything but a single SELECT.
  msboolean RefuseWrite(const char* Query, const char* Routine) {
    return pDbConn->bReadOnlyConn && RefuseReadOnly(Query, Routine);
  }
  // Their answers when the connection is gone or read-only.
  msboolean NoConnection(const char* Routine);
  msboolean RefuseReadOnly(const char* Query, const char* Routine);
  SQLRETURN SetStmtAttr(SQLINTEGER attr, SQLULEN value);
  msint64 Report(const char* Routine, const char* Query, msint r, msboolean log,
                 velmorix::tString* params = nullptr);
  // Array execution helpers.
  msboolean ArraySetup(const char* Routine, msint rows);
  msboolean ArrayStatus(const char* Routine, SQLUSMALLINT* status, SQLULEN* processed);
  msboolean ArrayRun(const char* Query, const char* Routine, msint rows, msint cols,
                     char** buffers, msint* strides, SQLUSMALLINT* status, SQLULEN& processed,
                     SQLRETURN r);
};
