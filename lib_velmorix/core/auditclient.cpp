/*
 * Sends audit records through one client-library handle, logging in when needed and repeating a
 * record once if the link turns out to be lost. The writing methods take the object's lock and
 * hand a closure to Send, which goes through EnsureConnected and ReconnectAudit before running it.
 * These take the lock again while it is held, so it has to be re-entrant. is_connected is a
 * remembered state that Send clears on a failed exchange. At the end, the global object creates,
 * hands out and deletes the one shared instance.
 */
#include "lib_velmorix/core/auditclient.h"

#include "client/skorv.h"
#include "lib_base/console.h"
#include "lib_base/thread.h"
#include "lib_base/threadlist.h"
#include "lib_base/translate.h"
#include "lib_common/configcache.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/core/settings.h"
#include "lib_velmorix/core/zixglobals.h"

using velmorix::tString;

namespace {

constexpr msint16 kExchangeFailed = COMM_PROGRAM_ERROR;  // -88 of the client library

void DiscontinuedNotice() {
  msprintf("[WARN] %s\n", msTr("[WARNING] Audit Trail is discontinued!"));
}

}  // namespace

const char* AuditFailedText() {
  return msTr(
      "Audit Trail connection failed. Audit Trail Database is down and/or Audit Trail Velmorix is "
      "down\n");
}

// Only the handle is made here; the login waits for ConnectAudit or the first record.
tSingleClientAudit::tSingleClientAudit(msint16 port, msboolean shared)
    : bSharedConn(shared), connect_port(port) {
  MakeClient();
}

tSingleClientAudit::~tSingleClientAudit() {
  // Open references are reported but do not stop the deletion, so holders must let go first.
  if (bSharedConn && iRefCount > 0) {
    tString text;
    text.sprintf(msTr("[tSingleClientAudit] Object deleted with %d ACTIVE REFERENCES.\n"), int(iRefCount));
    msprintf("[FATAL] %s", text.Str());
  }
  if (audit_client) {
    ZQ_ReleaseAudit(audit_client);
    audit_client = nullptr;
  }
}

void tSingleClientAudit::MakeClient() {
  if (!audit_client) audit_client = ZQ_GetAudit(connect_port);
}

msint16 tSingleClientAudit::ConnectAudit(const char* server, const char* user) {
  DiscontinuedNotice();
  ZIXWAIT(this);
  // Stored even when already connected, because later reconnects log in to this name.
  connect_server = server ? server : "";
  if (is_connected) return 0;
  MakeClient();
  const msint16 rc = ZQ_ConnectAudit(audit_client, connect_server.Str(), user ? user : "");
  if (rc != 0) {
    if (!ReconnectAudit(10)) return rc;
  }
  is_connected = true;
  return 0;
}

msboolean tSingleClientAudit::ReconnectAudit(msint times) {
  DiscontinuedNotice();
  ZIXWAIT(this);
  msint16 rc = -1;
  for (msint i = 0; i < times; ++i) {
    msprintf(msTr("Trying to connect with Audit Trail... %d\n"), int(i));
    MakeClient();
    // Reconnects log in under this fixed name, not the one given to ConnectAudit. The lock is held
    // through the pauses, so ten failed attempts keep other callers waiting at least 2.5 seconds.
    rc = ZQ_ConnectAudit(audit_client, connect_server.Str(), "AuditTrail");
    if (rc == 0 || RegistryClearing()) break;
    Sleep(250);
  }
  is_connected = rc == 0;
  return is_connected;
}

msboolean tSingleClientAudit::EnsureConnected() {
  if (!is_connected) ReconnectAudit(1);
  return is_connected;
}

msint16 tSingleClientAudit::Send(const char* user, const std::function<msint16()>& record) {
  // A link found lost under the call (an audit server restarted since the
  // last record) gets one new login, and the record goes again: answered
  // -50 straight away, the change it records would be left unaudited.
  for (int attempt = 0;; ++attempt) {
    if (!EnsureConnected()) return NO_AUDIT_CONNECTION;
    // A null user sends no user line. If this line already finds the link lost, the record is held
    // back for the next pass.
    msint16 rc = user ? ZQ_AuditUser(audit_client, user) : msint16(0);
    if (rc != kExchangeFailed) rc = record();
    if (rc != kExchangeFailed) return rc;
    is_connected = false;
    // The second pass is the last, so a record is tried at most twice.
    if (attempt > 0) return NO_AUDIT_CONNECTION;
  }
}

msint16 tSingleClientAudit::WriteAudit(const char* operation, const char* table, double recno,
                                       const char* field, const char* oldContent, const char* userId,
                                       const char* user, const char* newContent) {
  ZIXWAIT(this);
  // On a shared connection a null user becomes an empty one and is still sent; otherwise the
  // record would follow the previous caller's user line. Capturing by reference works because Send
  // runs the closure before returning.
  return Send(bSharedConn ? (user ? user : "") : nullptr, [&] {
    return ZQ_WriteAudit2(audit_client, operation ? operation : "", table ? table : "", recno, field ? field : "",
                          oldContent ? oldContent : "", userId ? userId : "", newContent);
  });
}

msint16 tSingleClientAudit::WriteAuditCustom(const char* fieldName, const char* fieldValue,
                                             const char* user) {
  ZIXWAIT(this);
  return Send(bSharedConn ? (user ? user : "") : nullptr, [&] {
    return ZQ_WriteAuditCustom(audit_client, fieldName ? fieldName : "", fieldValue ? fieldValue : "");
  });
}

msint16 tSingleClientAudit::AuditUser(const char* user) {
  ZIXWAIT(this);
  // Null here, since the user line is itself the record and would otherwise go out twice.
  return Send(nullptr, [&] { return ZQ_AuditUser(audit_client, user ? user : ""); });
}

msint16 tSingleClientAudit::ReleaseAudit() {
  ZIXWAIT(this);
  msint16 rc = NO_AUDIT_CONNECTION;
  // The handle is released either way; only a live connection passes on the library's code.
  if (is_connected && audit_client) rc = ZQ_ReleaseAudit(audit_client);
  else if (audit_client) ZQ_ReleaseAudit(audit_client);
  audit_client = nullptr;
  is_connected = false;
  return rc;
}

msboolean tSingleClientAudit::IsConnected() {
  ZIXWAIT(this);
  // Asks the library instead of relying on the remembered flag, and refreshes that flag.
  is_connected = audit_client && ZQ_AuditIsConnected(audit_client) != 0;
  return is_connected;
}

void tSingleClientAudit::AddRef() {
  ZIXWAIT(this);
  ++iRefCount;
}

void tSingleClientAudit::DelRef() {
  ZIXWAIT(this);
  --iRefCount;
}

// ---- the shared instance of the global object ----------------------------------

tSingleClientAudit* tZIXGlobals::GetGlobalAuditClient(int port) {
  {
    ZIXWAIT(this);
    if (!global_audit_client) global_audit_client = new tSingleClientAudit(msint16(port), true);
  }
  // Done outside the global object's lock, as connecting can take seconds. The client is returned
  // even if this fails; its records then try a login of their own.
  if (!global_audit_client->IsConnected()) {
    tString server;
    if (config_cache) server = Read(kAuditServer, *config_cache);
    global_audit_client->ConnectAudit(server.Str(), "AuditTrail");
  }
  global_audit_client->AddRef();
  return global_audit_client;
}

void tZIXGlobals::ReleaseGlobalAuditClient() {
  tSingleClientAudit* client = nullptr;
  {
    ZIXWAIT(this);
    // Detached under the lock and deleted after it, so the next request builds a new client.
    client = global_audit_client;
    global_audit_client = nullptr;
  }
  delete client;
}
