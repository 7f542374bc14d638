// One OCI statement of a connection: prepares and executes a text, sets the
// row prefetch, describes the result columns into the statement's column
// records, defines them straight into the record buffer and fetches.
#pragma once

#include <vector>

#include "lib_base/tarray.h"
#include "lib_base/tstring.h"
#include "lib_common/syslog.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/drivers/oracle/ocisession.h"

class tDBConnection;
class tDATAField;

// Values above this length travel in LONG and LONG RAW columns behind a
// 6-byte header (signature CF FB, then the 32-bit little-endian length).
constexpr msint kLongValueLimit = 65535;
constexpr ub2 kLongValueSignature = 0xFBCF;
// Whether the buffer starts with the long-value header; its length when so.
bool LongValueHeader(const char* data, msint len, msint* valueLen);
// Removes the header from a value that carries one (longer than 65,534 bytes).
void StripLongValueHeader(velmorix::tString& value);

// Codes of the mapped-field list, one per selected column.
enum : msint16 {
  kOCIColRemoved = 0,
  kOCIColKept = 1,
  kOCIColRemovedLongRaw = 2,
  kOCIColRemovedBlob = 3,
  kOCIColRemovedClob = 5,
};

// The statement the Oracle statement drives; defaults do nothing.
class tOCIStmt {
 public:
  explicit tOCIStmt(tOCI* client) : oci(client) {}
  virtual ~tOCIStmt() = default;
  tOCIStmt(const tOCIStmt&) = delete;
  tOCIStmt& operator=(const tOCIStmt&) = delete;

  bool BindLobFields() const { return bBindLobFields; }
  void SetBindLobFields(bool b) { bBindLobFields = b; }
  const char* GetSQLStatement() const { return sSQLStatement.Str(); }

  virtual bool Open() { return false; }
  virtual bool Close() { return false; }
  virtual msint GetRc() { return 0; }
  virtual const char* GetErrorInfo() { return nullptr; }
  virtual bool Parse(const char* /*text*/) { return false; }
  virtual bool Exec() { return false; }
  virtual bool ExecArray(msint /*rows*/) { return false; }
  virtual msint16 GetNumCols() { return 0; }
  virtual void AssignFields(msint /*ncols*/, DATAField* /*field_list*/, msint& /*stmt_reclen*/,
                            msint16* /*field_map*/) {}
  virtual bool BindCols(msint /*ncols*/, DATAField* /*field_list*/, msint& /*field_count*/,
                        char* /*stmt_record*/, msint16* /*field_map*/) { return false; }
  virtual bool Fetch() { return false; }
  virtual void* GetHandle() { return nullptr; }
  virtual bool Execute(const char* /*query*/) { return false; }
  virtual bool GetOCIVersion(velmorix::tString& /*text*/) { return false; }
  virtual bool GetData(msint /*col*/, velmorix::tString& /*buffer*/, DATAField* /*field_list*/) {
    return false;
  }
  virtual msint GetAffectedRows() { return 0; }
  virtual void FreeLobLocator(void* /*locator*/) {}
  virtual void SetStmtPrefetch(msint n) { iStmtPrefetch = n; }
  virtual msint GetStmtPrefetch() { return iStmtPrefetch; }
  // Execute runs its next text on the handle it has (the last text's
  // defines freed) rather than allocating one; Close still frees it.
  void KeepHandle() { bKeepHandle = true; }

  // Input binds by position (pos from 0; the OCI position is pos + 1). The
  // data must stay valid until the statement has executed; for an array
  // execution len is one element's size and the elements lie end to end.
  virtual bool BindDoubleParam(double /*value*/) { return false; }
  virtual bool BindStrParam(const char* /*text*/) { return false; }
  virtual bool BindBlobParam(const void* /*data*/, msint /*len*/, msint /*pos*/) { return false; }
  virtual bool BindClobParam(const void* /*data*/, msint /*len*/, msint /*pos*/) { return false; }
  virtual bool BindNullParam(msint /*pos*/) { return false; }
  virtual bool BindDblInput(const void* /*data*/, msint /*pos*/) { return false; }
  virtual bool BindStrInput(const void* /*data*/, msint /*len*/, msint /*pos*/) { return false; }
  virtual bool BindSQLTSTRInput(const void* /*data*/, msint /*len*/, msint /*pos*/) {
    return false;
  }
  virtual bool BindDateTimeInput(const void* /*data*/, msint /*len*/, msint /*pos*/) {
    return false;
  }
  // Any OCI type (the typed parameters of a prepared statement).
  virtual bool BindTyped(const void* /*data*/, msint /*size*/, ub2 /*dty*/, msint /*pos*/) {
    return false;
  }
  // Binds column iCurrentCol to rows fresh temporary LOBs (112 CLOB, 113 BLOB).
  virtual bool BindLobArray(msint /*rows*/, msint /*iCurrentCol*/, ub2 /*dbType*/) {
    return false;
  }
  virtual bool WriteBlobElement(const void* /*blob*/, msint /*len*/, msint /*iCol*/,
                                msint /*iRow*/) {
    return false;
  }
  // The first column of the first row of a query (CLOB, BLOB or LONG RAW).
  virtual bool GetBlob(const char* /*query*/, velmorix::tString& /*data*/) { return false; }
  // The OCI type of that column at the last GetBlob (0 before any).
  ub2 LastLobType() const { return lastLobType; }
  // 0 done, -21 OCI failure, -41 arguments that do not fit (GetErrorInfo).
  virtual msint16 SPExec(const char* /*name*/, const char* /*owner*/,
                         tAutoArray<tDATAField>& /*input*/, tAutoArray<tDATAField>& /*output*/) {
    return -21;
  }

 protected:
  tOCI* oci;
  bool is_open = false;
  bool bKeepHandle = false;
  bool bBindLobFields = false;
  velmorix::tString sSQLStatement;
  msint iStmtPrefetch = 50;
  ub2 lastLobType = 0;
};

class tOCI8Stmt : public tOCIStmt {
 public:
  ZIX_CLASS_ALLOC(ZIX_Mem_tOCI8Stmt)
  // conn: the owning connection (warnings, fetch errors); may be null.
  tOCI8Stmt(tOCI* client, tDBConnection* conn, const char* database, const char* environment);
  ~tOCI8Stmt() override;

  bool Open() override;
  bool Close() override;
  msint GetRc() override { return rc; }
  const char* GetErrorInfo() override { return sZixError.Str(); }
  bool Parse(const char* query) override;
  bool Exec() override;
  bool ExecArray(msint rows) override;
  msint16 GetNumCols() override;
  void AssignFields(msint ncols, DATAField* field_list, msint& stmt_reclen,
                    msint16* field_map) override;
  bool BindCols(msint ncols, DATAField* field_list, msint& field_count, char* stmt_record,
                msint16* field_map) override;
  bool Fetch() override;
  void* GetHandle() override { return &stmthp; }
  bool Execute(const char* query) override;
  bool GetOCIVersion(velmorix::tString& text) override;
  bool GetData(msint col, velmorix::tString& buffer, DATAField* field_list) override;
  msint GetAffectedRows() override;
  void FreeLobLocator(void* locator) override;

  bool BindDoubleParam(double value) override;
  bool BindStrParam(const char* text) override;
  bool BindBlobParam(const void* data, msint len, msint pos) override;
  bool BindClobParam(const void* data, msint len, msint pos) override;
  bool BindNullParam(msint pos) override;
  bool BindDblInput(const void* data, msint pos) override;
  bool BindStrInput(const void* data, msint len, msint pos) override;
  bool BindSQLTSTRInput(const void* data, msint len, msint pos) override;
  bool BindDateTimeInput(const void* data, msint len, msint pos) override;
  bool BindTyped(const void* data, msint size, ub2 dty, msint pos) override;
  bool BindLobArray(msint rows, msint iCurrentCol, ub2 dbType) override;
  bool WriteBlobElement(const void* blob, msint len, msint iCol, msint iRow) override;
  bool GetBlob(const char* query, velmorix::tString& data) override;
  bool ReadLongRaw(velmorix::tString& data);
  msint16 SPExec(const char* name, const char* owner, tAutoArray<tDATAField>& input,
                 tAutoArray<tDATAField>& output) override;

  OCIStmt* GetHstmtValue() { return stmthp; }
  // The described data type of select-list column iCol; 0 when there is none.
  ub2 GetBindType(msint iCol);
  void ShowWarning(const char* routine, const char* text);

 private:
  void SetPrefetch(const char* fromText);
  ub4 ExecMode();
  // Reads the statement type and executes once (a query: no rows yet).
  bool ExecTyped();
  void LogOCIError(const char* format, eSysMsgType type);
  OCIParam* Param(msint pos);
  bool Bind(msint position, const void* data, msint size, ub2 dty);
  void FreeLobArrays();
  // The last execution's LOB arrays and defines; the handle stays.
  void FreeResults();

  // One column's array of temporary LOBs, null-terminated.
  struct tColumnLobLocator {
    msint iCol;
    OCILobLocator** locatoraddr;
  };
  std::vector<tColumnLobLocator> aLobLocators;
  double dBoundDouble = 0;

  OCIStmt* stmthp = nullptr;
  OCIDefine** defines = nullptr;
  msint binded_cols = 0;
  msint rc = 0;
  velmorix::tString sZixError;
  ub2 stmtType = 0;
  tDBConnection* pDbConn;
};
