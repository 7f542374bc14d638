/*
 * Runs a small request and reply protocol with an audit server over one socket. A connection opens
 * with a first packet naming the local user, the computer and the given user, and a code of 0 in
 * the answer makes the client connected. After that a request is built in the shared commbuffer:
 * Begin with an opcode, then the fields in wire order, then the exchange. The reply is read back
 * from that same buffer, so the order of the writes and reads is the protocol itself. Requests
 * that return data read it into locals first and change the caller's variables only after the
 * reply has passed its check.
 */
#include "client/auditclient.h"

#include <cstring>

#include "lib_base/hostinfo.h"
#include "lib_base/sslsocket.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"

using velmorix::tString;

namespace {

constexpr msint16 kOpWriteApp = 101;
constexpr msint16 kOpWriteCustom = 102;

// Runs one host getter on a local buffer and sends the result as a string. The buffer starts
// zeroed, so a getter that writes nothing sends an empty text.
void HostText(void (*get)(char*, msuint*), tCommBuffer* frame) {
  char name[256] = {};
  msuint size = sizeof name;
  get(name, &size);
  // Ends the text inside the buffer even if the getter filled all 256 bytes.
  name[sizeof name - 1] = '\0';
  frame->WriteString(name);
}

// A reply text into a caller buffer of `max` bytes, always terminated.
void CopyText(const tString& text, char* out, msint max) {
  // A null buffer means the caller does not want this text.
  if (!out) return;
  // One byte is kept for the terminator: with max 256, a text of 300 bytes is cut to 255 and
  // out[255] gets the NUL.
  msint n = text.Len() < max - 1 ? text.Len() : max - 1;
  memcpy(out, text.Str(), size_t(n));
  out[n] = '\0';
}

}  // namespace

msint16 tAuditBaseClient::Connect(const char* server, const char*, const char* user, msint16, msint) {
  DropSocket();
  isconnected = false;
  connection = new tSSLSocket(AF_INET, server ? server : "", PT_PORT(prefPort), SOCK_STREAM, 0);
  if (!connection->Connect()) return ConnectionFailure(NO_CONNECTION);
  // The tag is split into pieces because a hex escape takes in every hex digit that follows it:
  // written as one literal, the A and D of ADT would become part of the first escape.
  WriteFirstPacketStart(commbuffer, "\xAE" "ADT" "\xAE", cKind);
  HostText(MSGetUserName, commbuffer);
  HostText(MSGetComputerName, commbuffer);
  commbuffer->WriteString(user ? user : "");
  if (!SendAndReceive(false, 0)) return ConnectionFailure(NO_CONNECTION);
  msint16 code = 0;
  commbuffer->ReadInt16(code);
  // Tested before code is used: code starts at 0, so a reply too short to hold it would otherwise
  // count as an acceptance.
  if (commbuffer->ReadFailed()) return ConnectionFailure(COMM_PARAM_ERROR);
  isconnected = code == 0;
  // A refused client keeps no socket: the next Connect starts afresh.
  if (!isconnected) DropSocket();
  return code;
}

// Gives back the first failure it meets: the exchange, then the check of the reply, then the
// server's own code. Fields behind the code stay unread in commbuffer, and Statistics and ErrorLog
// go on reading from there.
msint16 tAuditBaseClient::CodeReply(const char* what) {
  msint16 rc = Exchange(0);
  if (rc) return rc;
  msint16 code = 0;
  commbuffer->ReadInt16(code);
  if ((rc = CheckReply(what))) return rc;
  return code;
}

// ---- tAuditClient -------------------------------------------------------------

msint16 tAuditClient::Write(const char* op, const char* table, double recno, const char* field,
                            const char* oldContent, const char* userId, const char* newContent) {
  // A case-sensitive search anywhere in the name: "OLD_AUDIT_TRAIL_1" is skipped, "audit_trail" is
  // sent. The null test comes first because strstr needs a real string.
  if (table && strstr(table, "AUDIT_TRAIL")) return 0;
  msint16 rc = Begin(OP_WRITEAUDIT);
  if (rc) return rc;
  commbuffer->WriteString(op);
  commbuffer->WriteString(table);
  commbuffer->WriteDouble(recno);
  commbuffer->WriteString(field);
  commbuffer->WriteString(oldContent);
  commbuffer->WriteString(userId);
  // The optional field stays last, so leaving it out shifts no other field. An empty text is still
  // sent; only null omits it.
  if (newContent) commbuffer->WriteString(newContent);
  return CodeReply("OP_WRITEAUDIT");
}

msint16 tAuditClient::WriteApp(const char* app, const char* type, msint thread, const char* env,
                               const char* info) {
  msint16 rc = Begin(kOpWriteApp);
  if (rc) return rc;
  commbuffer->WriteString(app);
  commbuffer->WriteString(type);
  commbuffer->WriteInt(thread);
  commbuffer->WriteString(env);
  commbuffer->WriteString(info);
  return CodeReply("OP_WRITEAPPLOG");
}

msint16 tAuditClient::WriteCustom(const char* name, const char* content) {
  msint16 rc = Begin(kOpWriteCustom);
  if (rc) return rc;
  commbuffer->WriteString(name);
  commbuffer->WriteString(content);
  return CodeReply("OP_WRITEAUDITCUSTOM");
}

msint16 tAuditClient::SetUser(const char* user) {
  msint16 rc = Begin(OP_AUDITUSER);
  if (rc) return rc;
  commbuffer->WriteString(user);
  return CodeReply("OP_AUDITUSER");
}

// ---- tAuditMonitorClient ---------------------------------------------------------

msint16 tAuditMonitorClient::Statistics(msint& connections, msint& queue, msint& total) {
  msint16 rc = Begin(OP_AUDITSTATS);
  if (rc) return rc;
  const msint16 code = CodeReply("OP_AUDITSTATS");
  if (code != 0) return code;
  // Read into locals, so a truncated reply leaves the caller's three counters as they were.
  msint c = 0, q = 0, t = 0;
  commbuffer->ReadInt(c);
  commbuffer->ReadInt(q);
  commbuffer->ReadInt(t);
  if ((rc = CheckReply("OP_AUDITSTATS"))) return rc;
  connections = c;
  queue = q;
  total = t;
  return 0;
}

// Unlike the other requests, this reply has no leading code, so Exchange is called directly and
// the first field read is already the server name.
msint16 tAuditMonitorClient::GetConfig(char* server, msint& port, char* database, char* alias) {
  msint16 rc = Begin(OP_AUDITGETCFG);
  if (rc) return rc;
  if ((rc = Exchange(0))) return rc;
  tString s, d, a;
  msint p = 0;
  commbuffer->ReadString(s);
  commbuffer->ReadInt(p);
  commbuffer->ReadString(d);
  commbuffer->ReadString(a);
  if ((rc = CheckReply("OP_AUDITGETCFG"))) return rc;
  // No buffer size is passed in, so each text buffer must have room for kAuditTextMax bytes. A
  // null one skips its text.
  CopyText(s, server, kAuditTextMax);
  port = p;
  CopyText(d, database, kAuditTextMax);
  CopyText(a, alias, kAuditTextMax);
  return 0;
}

msint16 tAuditMonitorClient::SetConfig(const char* server, msint port, const char* database,
                                       const char* alias) {
  msint16 rc = Begin(OP_AUDITSETCFG);
  if (rc) return rc;
  commbuffer->WriteString(server);
  commbuffer->WriteInt(port);
  commbuffer->WriteString(database);
  commbuffer->WriteString(alias);
  return CodeReply("OP_AUDITSETCFG");
}

// The buffer must have room for kAuditLogMax bytes; a longer log is cut to 1048575 bytes plus the
// terminator. On a nonzero return the buffer is not touched.
msint16 tAuditMonitorClient::ErrorLog(char* buffer) {
  msint16 rc = Begin(OP_READLOG);
  if (rc) return rc;
  const msint16 code = CodeReply("OP_READLOG");
  if (code != 0) return code;
  tString text;
  commbuffer->ReadString(text);
  if ((rc = CheckReply("OP_READLOG"))) return rc;
  CopyText(text, buffer, kAuditLogMax);
  return 0;
}

msint16 tAuditMonitorClient::ClearLog() {
  msint16 rc = Begin(OP_CLEARLOG);
  if (rc) return rc;
  return CodeReply("OP_CLEARLOG");
}
