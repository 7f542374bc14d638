/*
 * Keeps one critical section per key in an array sorted by byte order and hands out its nodes with
 * a count. The registry's own lock covers just the lookup and the count; the caller enters the
 * node afterwards, so a long wait on one key does not hold up callers of another. A hand-out is
 * given back after the node is left, because the count keeps the clean-up from freeing it.
 */
#include "lib_velmorix/core/namedlock.h"

#include <strings.h>

#include <cstring>

#include "lib_base/console.h"
#include "lib_base/translate.h"

using velmorix::tString;

// ---- named locks -------------------------------------------------------------

tNamedLock::~tNamedLock() { CleanUp(); }

// Needs the registry lock. With a/x and a/z stored, a/y ends at lo 1 and returns -2, which
// GetNamedLock turns back into position 1.
int tNamedLock::Find(const char* key) {
  int lo = 0, hi = nodes.Count() - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = strcmp(nodes.Get(mid)->name.Str(), key);
    if (c == 0) return mid;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -lo - 1;
}

tNamedLockNode* tNamedLock::GetNamedLock(const char* environment, const char* name) {
  tString key(environment ? environment : "");
  key += "/";
  key += name ? name : "";
  ZIXWAIT(this);
  int at = Find(key);
  tNamedLockNode* node;
  if (at >= 0) {
    node = nodes.Get(at);
    if (bVerbose) msprintf("[TNAMEDLOCK] GET AND USE node [%s]\n", key.Str());
  } else {
    node = new tNamedLockNode(key);
    int pos = -at - 1;
    if (pos >= nodes.Count())
      nodes.Add(node);
    else
      nodes.Insert(pos, node);
    if (bVerbose) msprintf("[TNAMEDLOCK] ADD AND USE node [%s]\n", key.Str());
  }
  // Counted under the registry lock, so CleanUp cannot free the node before the caller enters it.
  node->handed.fetch_add(1);
  return node;
}

void tNamedLock::ReleaseNamedLock(tNamedLockNode* node) {
  if (node) node->handed.fetch_sub(1);
}

void tNamedLock::CleanUp() {
  ZIXWAIT(this);
  for (int i = nodes.Count() - 1; i >= 0; --i) {
    tNamedLockNode* node = nodes.Get(i);
    if (node->handed.load() > 0) continue;
    // A holder that got the node before this call still owns its mutex.
    if (!node->TryEnter()) continue;
    // TryEnter also succeeds when this thread already holds the recursive section; a count above 1
    // reveals that.
    bool mine = node->cr_count == 1;
    node->Exit();
    if (!mine) continue;
    nodes.Delete(i);
    delete node;
  }
}

int tNamedLock::Count() {
  ZIXWAIT(this);
  return nodes.Count();
}

tString tNamedLock::KeyAt(int index) {
  ZIXWAIT(this);
  if (index < 0 || index >= nodes.Count()) return tString();
  return nodes.Get(index)->name;
}

tNamedLockGuard::tNamedLockGuard(tNamedLock* registry, const char* environment, const char* name)
    : reg(registry), node(registry->GetNamedLock(environment, name)) {
  node->Enter();
}

tNamedLockGuard::~tNamedLockGuard() {
  node->Exit();
  reg->ReleaseNamedLock(node);
}
