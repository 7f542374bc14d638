// tQueryFile: the result of a query (or of a prepared statement after a
// bind) as a read-only, forward-only cursor in a session's open-file array.
// It owns the statement that holds the result and the definition whose
// fields describe the result columns; every row read is mapped into the
// client record image that definition lays out.
#pragma once

#include "lib_base/charbuf.h"
#include "lib_base/tarray.h"
#include "lib_base/tstring.h"
#include "lib_base/zixmem.h"
#include "lib_velmorix/isam/genericfile.h"

class tStatement;
class tDATAField;

class tQueryFile : public tGenericFile {
 public:
  // The statement has executed (or prepared) the query; both it and the
  // definition belong to the cursor from now on.
  tQueryFile(tDBConnection* conn, tTableDefinition* def, tCommBuffer* buffer, mshandleT owner,
             tStatement* stmt, const char* query);
  ~tQueryFile() override;
  ZIX_CLASS_ALLOC(ZIX_Mem_tQueryFile)

  msboolean GoTop() override;
  msboolean GoBottom() override { return false; }
  msboolean Go(double, msboolean) override { return false; }
  msboolean Skip(msint count) override;
  msboolean Close() override;
  void SendRecord(tCommBuffer* buffer) override;
  void SendFlags(tCommBuffer* buffer) override;
  msrecno RecNo() override { return dQueryRecno; }
  msint16 SetFilterEx(msint16 level, char* text, velmorix::tString& converted) override;
  void BlobRead2(tCommBuffer* buffer, msint16 id, msrecno recno) override;
  msboolean IsQuery() override { return true; }
  msboolean IsTempFile() override { return false; }
  void GetFileInfoStr(velmorix::tString& text) override;
  void CloseStmtHandlers() override {}
  void GetQueryStr(velmorix::tString& text) override { text = sCurrentQuery; }

  // Binds the parameters (kept by the statement) and executes the prepared
  // statement; on success the cursor is open over the new result.
  virtual msboolean SqlBind(tAutoArray<tDATAField>* input);

  void MapToClient();
  // Fetches up to `rows` rows beyond the current one and keeps them mapped,
  // so that the following skips answer them without the statement: used
  // between requests, while the client works through the rows it has.
  // `stop` is asked every few rows and ends the reading early. Answers the
  // rows read; 0 when the cursor's rows may not be read early (see
  // CanReadAhead).
  msint ReadAhead(msint rows, bool (*stop)(void*), void* ctx);
  // Whether rows may be fetched before they are asked for: the driver holds
  // the result at execution, and the row the statement stands on is read
  // by nothing but this cursor (no memo columns, read from the statement's
  // current row).
  msboolean CanReadAhead();
  msint RowsAhead() const { return iAheadCount - iAheadPos; }
  // Describes the result columns once, for a prepared statement's first bind.
  msboolean AdjustBind();
  tStatement* Stmt() { return pQueryFileStmt; }
  const char* OutputRecord() { return cQueryOutputRecord.buf; }

 private:
  // One row forward: the next row read ahead, else the statement's. `mapped`
  // says whether the row already stands in the output record.
  msboolean NextRow(msboolean& mapped);
  void MapRow(char* at);
  void DropAhead() { iAheadPos = iAheadCount = 0; bAheadEnded = false; }

  msrecno dQueryRecno = 0;
  // Rows read ahead, mapped, one record length each; iAheadPos is the next
  // one to hand out. bAheadEnded: the statement's fetch after them failed
  // (its end, or an error already reported), the next row asked for is none.
  tAutoChar cAheadRows{__FILE__, __LINE__};
  msint iAheadCount = 0;
  msint iAheadPos = 0;
  msboolean bAheadEnded = false;
  tAutoChar cQueryOutputRecord{__FILE__, __LINE__};
  tAutoChar cQueryInvertRecord{__FILE__, __LINE__};
  tAutoChar cQueryNullFieldsMap{__FILE__, __LINE__};
  velmorix::tString sCurrentQuery;
  msboolean bQueryOnFirstRecord = false;
  msboolean qry_readed = false;
  tStatement* pQueryFileStmt;
  msboolean bInvertedClient = false;
};

// The query-file road shared by the drivers: runs the query on a new
// statement of the connection (prepared and bound with the parameters when
// there are any; the list is owned from now on), describes the supported
// result columns in a new definition and answers the cursor over it; null,
// with the reason recorded (routine names it), when the query did not run
// or returns no column. failedRc, when given, receives the statement's
// return code of a failed execution (100: the statement gave no data).
tQueryFile* OpenQueryFile(tDBConnection* conn, tCommBuffer* buffer, mshandleT owner,
                          const char* query, tAutoArray<tDATAField>* params,
                          msboolean bindLobs, const char* routine, msint* failedRc = nullptr);

// A prepared statement in a cursor without columns yet; null, reason
// recorded, when the statement cannot be prepared.
tQueryFile* PrepareQueryFile(tDBConnection* conn, tCommBuffer* buffer, mshandleT owner,
                             const char* query, const char* routine);
