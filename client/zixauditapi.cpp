// Exported functions of the audit clients. Only the two connected tests
// accept a null handle; they print no trace line.
#include "client/apiutil.h"
#include "client/auditclient.h"
#include "client/skorv.h"
#include "lib_common/opcodes.h"

using skorvapi::Guard;
using skorvapi::kFail;

namespace {

// A handle holds the address of the tBasicClient part, because that is what the ZQ_Get functions
// store. The cast therefore goes back through tBasicClient first; a direct cast to the derived
// class would give a wrong pointer if the base part did not sit at its start.
inline tAuditClient* Audit(H_Zix h) { return static_cast<tAuditClient*>(static_cast<tBasicClient*>(h)); }
inline tAuditMonitorClient* AuditMon(H_Zix h) {
  return static_cast<tAuditMonitorClient*>(static_cast<tBasicClient*>(h));
}

// C must be the class the handle was created with, since the delete runs on a C pointer. A null
// handle counts as already released and gives 0.
template <class C>
short Release(const char* fn, H_Zix who) {
  if (!who) return 0;
  return Guard(fn, kFail, [&] {
    auto* c = static_cast<C*>(static_cast<tBasicClient*>(who));
    c->CheckConnectionInUse(__FILE__, __LINE__);
    // An open connection is closed before the object goes; a client that never connected is just
    // deleted.
    if (c->IsConnected()) c->Disconnect();
    delete c;
    return short(0);
  });
}

// Answers 0 whenever the call returns normally, whether or not the client was connected;
// Disconnect's own outcome is not reported.
short Disconnect(const char* fn, H_Zix who) {
  if (!who) return NO_CONNECTION;
  return Guard(fn, kFail, [&] {
    static_cast<tBasicClient*>(who)->Disconnect();
    return short(0);
  });
}

// The fallback given to Guard is 0 here, not kFail, so a caller that tests for non-zero never
// takes an internal failure for a live connection.
short Connected(const char* fn, H_Zix who) {
  if (!who) return 0;
  return Guard(fn, short(0), [&] { return short(static_cast<tBasicClient*>(who)->IsConnected() ? 1 : 0); });
}

}  // namespace

// A handle is required by all but the two connected tests; a null one
// answers -2 rather than crashing the host.
#define AUDIT_CALL(name, params, expr)                                     \
  SKORV_EXPORT short name params {                                         \
    if (!who) return NO_CONNECTION;                                        \
    return Guard(#name, kFail, [&] { return short(expr); });               \
  }

// The fallback is a null handle, so a failed construction gives the caller null and no error code.
SKORV_EXPORT H_Zix ZQ_GetAudit(short prefPort) {
  return Guard("ZQ_GetAudit", static_cast<H_Zix>(nullptr), [&] {
    return static_cast<H_Zix>(static_cast<tBasicClient*>(new tAuditClient(prefPort)));
  });
}
SKORV_EXPORT short ZQ_ReleaseAudit(H_Zix who) { return Release<tAuditClient>("ZQ_ReleaseAudit", who); }
// The macro tests a parameter by name, so each parameter list given to it must call its handle
// who. The expression runs inside the lambda, after that test, and its result is narrowed to
// short.
AUDIT_CALL(ZQ_ConnectAudit, (H_Zix who, const char* toServer, const char* user),
           Audit(who)->Connect(toServer, nullptr, user, 0, 0))
SKORV_EXPORT short ZQ_DisconnectAudit(H_Zix who) { return Disconnect("ZQ_DisconnectAudit", who); }
// The first form has no new content to give and passes null for it; ZQ_WriteAudit2 passes the
// caller's text to the same Write.
AUDIT_CALL(ZQ_WriteAudit,
           (H_Zix who, const char* op, const char* table, double recno, const char* field,
            const char* oldContent, const char* userId),
           Audit(who)->Write(op, table, recno, field, oldContent, userId, nullptr))
AUDIT_CALL(ZQ_WriteAudit2,
           (H_Zix who, const char* op, const char* table, double recno, const char* field,
            const char* oldContent, const char* userId, const char* newContent),
           Audit(who)->Write(op, table, recno, field, oldContent, userId, newContent))
AUDIT_CALL(ZQ_WriteAppLog,
           (H_Zix who, const char* app, const char* type, int thread, const char* env, const char* info),
           Audit(who)->IsConnected() ? Audit(who)->WriteApp(app, type, thread, env, info) : NO_CONNECTION)
AUDIT_CALL(ZQ_WriteAuditCustom, (H_Zix who, const char* fieldName, const char* fieldContent),
           Audit(who)->WriteCustom(fieldName, fieldContent))
AUDIT_CALL(ZQ_AuditUser, (H_Zix who, const char* user), Audit(who)->SetUser(user))
SKORV_EXPORT short ZQ_AuditIsConnected(H_Zix who) { return Connected("ZQ_AuditIsConnected", who); }

// Handles made here must go to the AuditMonitor functions only: those cast to tAuditMonitorClient
// with no check of the real type.
SKORV_EXPORT H_Zix ZQ_GetAuditMonitor(short prefPort) {
  return Guard("ZQ_GetAuditMonitor", static_cast<H_Zix>(nullptr), [&] {
    return static_cast<H_Zix>(static_cast<tBasicClient*>(new tAuditMonitorClient(prefPort)));
  });
}
SKORV_EXPORT short ZQ_ReleaseAuditMonitor(H_Zix who) {
  return Release<tAuditMonitorClient>("ZQ_ReleaseAuditMonitor", who);
}
AUDIT_CALL(ZQ_ConnectAuditMonitor, (H_Zix who, const char* toServer, const char* user),
           AuditMon(who)->Connect(toServer, nullptr, user, 0, 0))
SKORV_EXPORT short ZQ_DisconnectAuditMonitor(H_Zix who) { return Disconnect("ZQ_DisconnectAuditMonitor", who); }
SKORV_EXPORT short ZQ_AuditMonitorStats(H_Zix who, int* connections, int* queue, int* total) {
  if (!who) return NO_CONNECTION;
  return Guard("ZQ_AuditMonitorStats", kFail, [&] {
    msint c = 0, q = 0, t = 0;
    const msint16 rc = AuditMon(who)->Statistics(c, q, t);
    // The caller's variables change only on success, and each pointer may be null when that figure
    // is not wanted.
    if (rc == 0) {
      if (connections) *connections = c;
      if (queue) *queue = q;
      if (total) *total = t;
    }
    return short(rc);
  });
}
SKORV_EXPORT short ZQ_AuditMonitorGetConfig(H_Zix who, char* server, int* port, char* db, char* alias) {
  if (!who) return NO_CONNECTION;
  return Guard("ZQ_AuditMonitorGetConfig", kFail, [&] {
    // The port goes through a local, so it is stored only on success and may be left out with
    // null. The three text buffers are handed straight to GetConfig.
    msint p = 0;
    const msint16 rc = AuditMon(who)->GetConfig(server, p, db, alias);
    if (rc == 0 && port) *port = p;
    return short(rc);
  });
}
AUDIT_CALL(ZQ_AuditMonitorSetConfig, (H_Zix who, const char* server, int port, const char* db, const char* alias),
           AuditMon(who)->SetConfig(server, port, db, alias))
AUDIT_CALL(ZQ_AuditMonitorErrorLog, (H_Zix who, char* buffer), AuditMon(who)->ErrorLog(buffer))
AUDIT_CALL(ZQ_AuditMonitorClearLog, (H_Zix who), AuditMon(who)->ClearLog())
