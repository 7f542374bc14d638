// tOracleStmt: the statement of the Oracle and Tibero connection over its
// OCI client. Every text the server runs on such a connection goes through
// it: queries, record-number and prepared executions, typed and array
// parameters, large values and procedure calls.
#pragma once

#include <memory>
#include <vector>

#include "lib_base/tstring.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/drivers/oracle/ocistatement.h"

class tOracleConnection;

class tOracleStmt : public tStatement {
 public:
  explicit tOracleStmt(tOracleConnection* conn);
  ~tOracleStmt() override;

  msint GetAffectedRows() override;
  void SetStmtPrefetch(msint n) override;
  void* GetHandle() override;
  msboolean Open(msboolean withScan) override;
  void Close() override;
  // Later texts run on the handle this one has (see tOCIStmt::KeepHandle).
  void KeepHandle() {
    if (ocistmt) ocistmt->KeepHandle();
  }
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
  msboolean ReleasePreparedStmt() override { return true; }
  msboolean SqlBind(tAutoArray<tDATAField>* input) override;
  msboolean Execute(const char* Query, const char* Routine, msboolean LogError = true,
                    msboolean bFromDBServer = false) override;
  msboolean ExecRecno(const char* Query, double nRecno, const char* Routine) override;
  msboolean CheckBindings(msboolean doIt) override;
  msboolean GetBlob(const char* query, velmorix::tString& content) override;
  msboolean BlobUpdate(const char* query, const void* data, msint length,
                       msint16 sqltype) override;
  msboolean BindCols(msint16 cols) override;
  msboolean Fetch() override;
  msboolean GetBlobData(msint16 iCol, velmorix::tString& text) override;
  void SetBindLobFields(msboolean f) override;
  void FreeFieldList() override;
  msint16 SPExec(const char* name, const char* owner, tAutoArray<tDATAField>& input,
                 tAutoArray<tDATAField>& output) override;
  msint GetRc() override { return rc; }

  // Runs a block with each field bound over its own content (numbers as
  // floats, others as terminated text), so out values land in the fields.
  msboolean ExecBlock(const char* block, const std::vector<tDATAField*>& fields,
                      const char* Routine);
  // Appends the OCI client version; without an OCI statement "*** OCI NOT PRESENT ***".
  msboolean GetOCIClientVersion(velmorix::tString& sInfo);
  tOCIStmt* OCIStatement() { return ocistmt; }

 private:
  // Not connected: -35 under the routine, false. Starts the trace and
  // resets the error codes otherwise.
  msboolean Preamble(const char* Routine);
  // A write on a read-only connection: -19 under the routine, true.
  msboolean RefusedOnReadOnly(const char* Query, const char* Routine);
  msint64 Report(const char* Routine, const char* Query, msboolean log,
                 velmorix::tString* params = nullptr);
  void Trace(const char* text, msboolean fromServer);
  void BindLobSwitch();
  // Frees the locators the 'M' records hold and clears them.
  void FreeLobLocators();
  static void AddMemoTerminator(velmorix::tString& value);

  tOracleConnection* pOraConn;
  tOCI* oci = nullptr;
  tOCIStmt* ocistmt = nullptr;
  msint rc = 0;
  char stmt_recno[30] = {0};
  // Result-column codes of the OCI layer (one per selected column).
  msint16* pOciMappedFields = nullptr;
  msint iOciMappedCount = 0;
  tAutoArray<tDATAField>* bind_params = nullptr;
};
