// Process-wide registries owned by the global object:
// - tNamedLock: one recursive critical section per key ("environment/name"),
//   so that work on one table or connects to one database kind are
//   serialised across all sessions;
// - tRunningAlterTableList / tAlterStatus: the ALTER TABLE operations now
//   running and their progress texts;
// - tOracleCleanupList (lock/oraclecleanup.h, where the lock commands that
//   drive it live): environments whose orphan temporary tables are cleaned
//   by the Oracle clean-up job.
//
// Each registry has its own lock, taken only for the duration of one call;
// none waits for a named lock while holding it.
#pragma once

#include <atomic>

#include "lib_base/critsec.h"
#include "lib_base/tarray.h"
#include "lib_base/tstring.h"
#include "lib_velmorix/lock/oraclecleanup.h"

class tNamedLockNode : public tCriticalSection {
 public:
  explicit tNamedLockNode(const char* key) : name(key) {}
  velmorix::tString name;
  // Hand-outs not yet given back: CleanUp never frees such a node.
  std::atomic<int> handed{0};
};

class tNamedLock : public tCriticalSection {
 public:
  tNamedLock() = default;
  ~tNamedLock() override;

  // The node of environment + "/" + name, made on first use (never null).
  // Each call counts as a hand-out until ReleaseNamedLock.
  tNamedLockNode* GetNamedLock(const char* environment, const char* name);
  void ReleaseNamedLock(tNamedLockNode* node);
  // Frees every node that is neither held nor handed out.
  void CleanUp();
  void SetVerbose(bool on) { bVerbose = on; }
  void Reserve(int n) { nodes.Capacity(n); }
  int Count();
  // Key at an index (byte order), for reports and tests.
  velmorix::tString KeyAt(int index);

 private:
  // Index of the key, or -(insertion point) - 1.
  int Find(const char* key);

  tAutoArray<tNamedLockNode> nodes;
  bool bVerbose = false;
};

// Holds the named lock of a key for a scope and gives the hand-out back.
class tNamedLockGuard {
 public:
  tNamedLockGuard(tNamedLock* registry, const char* environment, const char* name);
  ~tNamedLockGuard();
  tNamedLockGuard(const tNamedLockGuard&) = delete;
  tNamedLockGuard& operator=(const tNamedLockGuard&) = delete;

 private:
  tNamedLock* reg;
  tNamedLockNode* node;
};

struct TableInAlter_st {
  velmorix::tString sTableName;
  velmorix::tString sDBEnvironment;
  velmorix::tString sStatus;
};

class tRunningAlterTableList : public tCriticalSection {
 public:
  ~tRunningAlterTableList() override;
  TableInAlter_st* AddTable(const char* table, const char* environment);
  void RemoveTable(TableInAlter_st* entry);
  velmorix::tString GetStatus(const char* table, const char* environment);
  // "table,status;" for every entry of the environment, in order.
  velmorix::tString GetEnvStatus(const char* environment);
  // Sets an entry's status under the registry's lock.
  void SetEntryStatus(TableInAlter_st* entry, const velmorix::tString& status);

 private:
  tAutoArray<TableInAlter_st> entries;
};

// Scope object of one ALTER TABLE: registered while it lives.
class tAlterStatus : public tStatusAbs {
 public:
  tAlterStatus(tRunningAlterTableList* registry, const char* table, const char* environment);
  ~tAlterStatus() override;
  void SetOperation(const char* step);
  void SetStatus(const char* text) override;

 private:
  tRunningAlterTableList* reg;
  TableInAlter_st* pTableInAlter;
  velmorix::tString sTableName;
  velmorix::tString sDbEnvironment;
  velmorix::tString sOperation;
};
