// Process-wide registries owned by the global object:
// - tNamedLock: one recursive critical section per key ("environment/name"),
//   so that work on one table or connects to one database kind are
//   serialised across all sessions;
// - tRunningAlterTableList / tAlterStatus (db/alterstatus.h): the ALTER
//   TABLE operations now running and their progress texts;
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
#include "lib_velmorix/db/alterstatus.h"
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

