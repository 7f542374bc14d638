// A request processor for tests of what a connection asks of its session:
// every answer neutral (no trace, no tables, no audit); a test overrides
// the few it watches.
#pragma once

#include "lib_base/tstring.h"
#include "lib_velmorix/db/sessionservices.h"

// Answers a connection's questions with fixed neutral values, so a test subclass replaces just the
// calls it watches. Flags come back false, numbers 0 and object pointers null: a connection under
// this session sees no trace, no lock engine and no open table. The void calls drop what they are
// given, and the object keeps no state of its own. SessionUserInfo returns false and leaves its
// text argument untouched, so a subclass that writes to it must also return true.
struct tSessionStub : tSessionServices {
  msboolean IsTraced() override { return false; }
  msboolean IsDDLTraced() override { return false; }
  void InDDLTrace(msboolean) override {}
  void SendTrace(const char*, double, const char*, msboolean) override {}
  msboolean isTraceRecord() const override { return false; }
  msboolean isFullLogDetail() const override { return false; }
  msboolean IsTraceTempTables() const override { return false; }
  mshandleT DBSrvThreadID() const override { return 0; }
  msint16 GetCurrentOp() const override { return 0; }
  msboolean IsCommLargeRecno() const override { return false; }
  msboolean isBindLobFields() const override { return false; }
  double OperationTimerLimit() const override { return 0; }
  void SetCriticalError(msint16) override {}
  tRecordLockEngine* GetRecordLockEngine() override { return nullptr; }
  tTableDefinition* GetTempTableDef(const char*) override { return nullptr; }
  tGenericFile* GetTable(msint16) override { return nullptr; }
  void CountRecordLocks(int, int) override {}
  bool SessionUserInfo(velmorix::tString&) override { return false; }
  bool AuditsFields() override { return false; }
  msint16 AuditFieldChange(const char*, double, const char*, const char*, const char*) override {
    return 0;
  }
  bool AuditStopsOnError() const override { return false; }
  const char* AuditFailedMessage() const override { return ""; }
};
