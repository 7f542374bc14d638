// tSingleClientAudit: one connection to the audit-trail server, shared by
// every auditing session. It speaks through the client library's audit
// client and adds the lock, the reconnect attempts and the mapping of a lost
// connection to -50. A shared connection sends, before each record, the user
// it belongs to; the lock keeps the two together.
#pragma once

#include <functional>

#include "lib_base/critsec.h"
#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"

class tSingleClientAudit : public tCriticalSection {
 public:
  tSingleClientAudit(msint16 port, msboolean shared);
  ~tSingleClientAudit() override;
  tSingleClientAudit(const tSingleClientAudit&) = delete;
  tSingleClientAudit& operator=(const tSingleClientAudit&) = delete;

  // 0 when connected (at once when already connected); else, after ten more
  // attempts 250 ms apart, the first attempt's code.
  msint16 ConnectAudit(const char* server, const char* user);
  msboolean ReconnectAudit(msint times);
  msint16 WriteAudit(const char* operation, const char* table, double recno, const char* field,
                     const char* oldContent, const char* userId, const char* user,
                     const char* newContent);
  msint16 WriteAuditCustom(const char* fieldName, const char* fieldValue, const char* user);
  msint16 AuditUser(const char* user);
  msint16 ReleaseAudit();
  msboolean IsConnected();
  void* AuditHandle() { return audit_client; }
  void AddRef();
  void DelRef();
  msint RefCount() const { return iRefCount; }

 private:
  // Under the lock: one reconnect when not connected; false when still down.
  msboolean EnsureConnected();
  // Under the lock: the user line (when given) and the record. -88 from the
  // audit client marks the link down; one new login and a second send
  // follow, and a link still lost is -50.
  msint16 Send(const char* user, const std::function<msint16()>& record);
  void MakeClient();

  void* audit_client = nullptr;
  msint iRefCount = 0;
  msboolean bSharedConn;
  msboolean is_connected = false;
  velmorix::tString connect_server;
  msint16 connect_port;
};

// The text every session reports when the audit trail fails.
const char* AuditFailedText();
