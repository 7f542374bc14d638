// tAuditClient and tAuditMonitorClient: clients of an audit-trail server, a
// service outside this system. Their first packet carries the audit tag in
// place of this system's tag; there is no TLS, challenge or build exchange.
// tAuditClient writes audit records; tAuditMonitorClient reads and changes
// the audit server's counters, settings and error log.
#pragma once

#include "client/clientbase.h"

class tAuditBaseClient : public tBasicClient {
 public:
  tAuditBaseClient(msint16 port, char kind) : tBasicClient(port, false), cKind(kind) {}
  ~tAuditBaseClient() override { CloseSocketQuietly(); }

  // Only server and user are used; 0 when the audit server accepted us.
  msint16 Connect(const char* server, const char* environment, const char* user, msint16 originPort,
                  msint lockType) override;

 protected:
  // Begin, exchange and the int16 code of the reply.
  msint16 CodeReply(const char* what);

 private:
  char cKind;
};

class tAuditClient : public tAuditBaseClient {
 public:
  explicit tAuditClient(msint16 port) : tAuditBaseClient(port, '0') {}
  ZIX_CLASS_ALLOC(ZIX_Mem_tAuditClient)

  // A table whose name holds "AUDIT_TRAIL" is never audited (0, no traffic).
  // newContent null sends six fields after the code, else seven.
  msint16 Write(const char* op, const char* table, double recno, const char* field,
                const char* oldContent, const char* userId, const char* newContent);
  msint16 WriteApp(const char* app, const char* type, msint thread, const char* env,
                   const char* info);
  msint16 WriteCustom(const char* name, const char* content);
  msint16 SetUser(const char* user);
};

class tAuditMonitorClient : public tAuditBaseClient {
 public:
  explicit tAuditMonitorClient(msint16 port) : tAuditBaseClient(port, '1') {}
  ZIX_CLASS_ALLOC(ZIX_Mem_tAuditMonitorClient)

  msint16 Statistics(msint& connections, msint& queue, msint& total);
  // Texts are copied with their NUL, at most kAuditTextMax bytes each.
  msint16 GetConfig(char* server, msint& port, char* database, char* alias);
  msint16 SetConfig(const char* server, msint port, const char* database, const char* alias);
  msint16 ErrorLog(char* buffer);
  msint16 ClearLog();
};

// Largest text copied into an audit monitor buffer whose size is not given
// (server, database, alias); the error log stops at SKORV_LOG_TEXT.
constexpr msint kAuditTextMax = 256;
constexpr msint kAuditLogMax = 1048576;
