// One connection's OCI client: its environment, error and service-context
// handles, the logon, error records turned into a code and a text, and the
// explicit-transaction flag every statement execution reads (outside an
// explicit transaction each statement commits itself).
#pragma once

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"
#include "lib_base/zixmem.h"
#include "lib_velmorix/drivers/oracle/ocilib.h"

class tOCIStmt;
class tDBConnection;

// The OCI client a connection and its statements see; defaults do nothing.
class tOCI {
 public:
  virtual ~tOCI() = default;
  bool Connected() const { return connected; }
  bool Loaded() const { return loaded; }

  virtual bool Connect(const char* /*environment*/, const char* /*user*/,
                       const char* /*password*/) { return false; }
  virtual void Disconnect() {}
  virtual tOCIStmt* GetNewStmt(tDBConnection* /*conn*/) { return nullptr; }
  virtual OCIEnv* GetHandle() { return nullptr; }
  virtual OCIError* GetErrorHandle() { return nullptr; }
  virtual OCISvcCtx* GetCtxHandle() { return nullptr; }
  virtual msint GetError(void* /*stmt*/, char* /*msg*/, msint /*msg_len*/) { return 0; }
  virtual bool StrCmtCtl() { return false; }
  virtual bool EndCmtCtl() { return false; }
  virtual bool Commit() { return false; }
  virtual bool Rollback() { return false; }
  virtual bool InTransaction() { return false; }

 protected:
  bool connected = false;
  bool loaded = false;
};

// Process-wide: the shared environment (never freed) and the character-set
// id of every environment of the process (65535 until the first client
// decides it, 0 when NLS_LANG governs). Both are decided under zixOCI8Library.
extern OCIEnv* glbenvhp;
extern ub2 glbenvcp;

class tOCI8 : public tOCI {
 public:
  ZIX_CLASS_ALLOC(ZIX_Mem_tOCI8)
  // cpstr: the code-page name (CODEPAGE); owner: the connection, the
  // trace callback's context.
  tOCI8(bool bShareOCIEnv, const char* cpstr, const char* cpdatabase, const char* cpenvironment,
        tOCITraceTarget* owner, bool bOCITrace);
  ~tOCI8() override;
  tOCI8(const tOCI8&) = delete;
  tOCI8& operator=(const tOCI8&) = delete;

  bool Connect(const char* environment, const char* user, const char* password) override;
  void Disconnect() override;
  // A new statement of this client for conn; the caller owns it.
  tOCIStmt* GetNewStmt(tDBConnection* conn) override;
  OCIEnv* GetHandle() override { return envhp; }
  OCIError* GetErrorHandle() override { return errhp; }
  OCISvcCtx* GetCtxHandle() override { return ctxhp; }
  // Every record of the error handle, one a line, capped at msg_len - 1
  // bytes; the last record's code (100 comes back as 1).
  msint GetError(void* stmt, char* msg, msint msg_len) override;
  bool StrCmtCtl() override;
  bool EndCmtCtl() override;
  bool Commit() override;
  bool Rollback() override;
  bool InTransaction() override { return oci_transaction; }
  bool isAdjustColName() const { return bAdjustColName; }

 private:
  bool CreateEnvironment(const char* cpstr);

  OCIEnv* envhp = nullptr;
  OCIError* errhp = nullptr;
  OCISvcCtx* ctxhp = nullptr;
  bool useOCIPool = false;
  tOCITraceTarget* pOraConn = nullptr;
  bool oci_transaction = false;
  bool oci_globalenv = false;
  // The owner traces through the shared environment's context (see ocisession.cpp).
  bool bSharedTrace = false;
  bool bAdjustColName = true;
  velmorix::tString sDatabase, sEnvironment;
};
