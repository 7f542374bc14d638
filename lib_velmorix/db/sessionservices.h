// tSessionServices: what a connection and its open files use of the session
// that owns them. The session (tDBServer) implements it and hands itself to
// each connection and file, so db/, odbc/ and isam/ never include the
// session's headers: the layers keep one direction (session above isam,
// isam above db). A connection or file without a session (pool jobs, tests)
// holds none and skips these services.
#pragma once

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"

class tGenericFile;
class tRecordLockEngine;
class tTableDefinition;

class tSessionServices {
 public:
  virtual ~tSessionServices() = default;

  // ---- traces ----
  virtual msboolean IsTraced() = 0;
  virtual msboolean IsDDLTraced() = 0;
  // Marks the span of a DDL statement whose lines the DDL trace keeps.
  virtual void InDDLTrace(msboolean on) = 0;
  virtual void SendTrace(const char* routine, double seconds, const char* text, msboolean from_server) = 0;
  virtual msboolean isTraceRecord() const = 0;
  virtual msboolean isFullLogDetail() const = 0;
  virtual msboolean IsTraceTempTables() const = 0;

  // ---- request facts ----
  // The session's owner handle (its thread id), under which it holds locks.
  virtual mshandleT DBSrvThreadID() const = 0;
  virtual msint16 GetCurrentOp() const = 0;
  virtual msboolean IsCommLargeRecno() const = 0;
  virtual msboolean isBindLobFields() const = 0;
  virtual double OperationTimerLimit() const = 0;
  // Ends the session after the current reply (a transaction lost).
  virtual void SetCriticalError(msint16 code) = 0;

  // ---- shared objects ----
  // The lock engine of the session's role (local or the master's); may be null.
  virtual tRecordLockEngine* GetRecordLockEngine() = 0;
  // Definition of one of the session's temporary tables, or null.
  virtual tTableDefinition* GetTempTableDef(const char* name) = 0;
  // One of the session's open files by handle, or null.
  virtual tGenericFile* GetTable(msint16 id) = 0;

  // ---- figures and the monitor's view ----
  // Record locks the session gained and gave up.
  virtual void CountRecordLocks(int added, int removed) = 0;
  // The user line of the session (as the monitor shows it), for messages;
  // false when the session has no properties yet.
  virtual bool SessionUserInfo(velmorix::tString& text) = 0;

  // ---- audit ----
  // True when field changes are audited for this session.
  virtual bool AuditsFields() = 0;
  // Writes one audit record of a changed field; the audit server's code
  // (0 = written).
  virtual msint16 AuditFieldChange(const char* table, double rrn, const char* field, const char* before,
                                   const char* after) = 0;
  // [General] AuditDisconnectonError as the session read it at connect.
  virtual bool AuditStopsOnError() const = 0;
  // The message of a failed audit write.
  virtual const char* AuditFailedMessage() const = 0;

  // ---- connections beside the session's own ----
  // A driver that lends the session further database connections (SQL
  // Server's query pool) names them so the monitor lists their ids. The
  // defaults serve a session that keeps no such list.
  // Records the id (with its prefix, "SPID") of a connection now working
  // for the session.
  virtual void NoteDbConnId(const char* prefix, const char* id) {}
  // Forgets the id of a connection that no longer works for the session.
  virtual void ForgetDbConnId(const char* id) {}
  // Closes the statements of the session's open tables (not its queries)
  // so that a connection they ran on may go; false, closing nothing, while
  // the session holds temporary tables (they live on that connection).
  virtual bool FreeTableStatements() { return true; }
};
