/*
 * Keeps the running threads in a chain of nodes that are vacated and reused, answers queries about
 * them and carries out the shutdown. Link() claims a vacant node or appends one and Unlink()
 * vacates it; counting, searching and stopping go through Walk(), which reads each node's thread
 * under that node's lock. clear() sets the flag once, runs StopPhase() for the first class and
 * then for all threads, and finally waits on the global thread count. The destructor runs clear()
 * before it frees the nodes.
 */
#include "lib_base/threadlist.h"

#include <cstdio>

#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_base/zixassert.h"

tThreadList* zixThreadList = nullptr;

bool RegistryClearing() {
  tThreadList* reg = zixThreadList;
  return reg && reg->Clearing();
}

tThreadList::tThreadList() {
  // One vacant node exists from the start, so last is never null and Link() can append through
  // last->next without an empty-list case.
  first = last = new tThreadNode;
}

tThreadList::~tThreadList() {
  clear();
  tWaiting w(fLastCSection, __FILE__, __LINE__);
  for (tThreadNode* n = last; n;) {
    tThreadNode* prev = n->prev;
    delete n;
    n = prev;
  }
  first = last = nullptr;
}

void tThreadList::Link(tThread* thread) {
  for (tThreadNode* n = first; n; n = n->next.load()) {
    tTryWaiting tw;
    // The vacancy test runs under the node's lock, so two threads linking at once cannot claim the
    // same node. A node that is locked right now is passed over like an occupied one.
    if (tw.TryEnter(n) && n->thr == nullptr) {
      n->thr = thread;
      thread->thrNode.store(n);
      thread->fLink.store(true);
      return;
    }
  }
  tThreadNode* n = new tThreadNode;
  n->thr = thread;
  thread->thrNode.store(n);
  {
    tWaiting w(fLastCSection, __FILE__, __LINE__);
    n->prev = last;
    // This store makes the node visible to walks, which take no list lock, so thr and prev must be
    // set before it.
    last->next.store(n);
    last = n;
  }
  thread->fLink.store(true);
}

void tThreadList::Unlink(tThread* thread) {
  tThreadNode* n = thread->thrNode.load();
  if (!n || !thread->fLink.load()) return;
  {
    // Taking the node's lock waits until a walk that is inside a callback for this thread has
    // finished with it.
    tWaiting w(n, __FILE__, __LINE__);
    thread->thrNode.store(nullptr);
    n->thr = nullptr;
  }
  thread->fLink.store(false);
  fUnlinkEvent.Set();
}

bool tThreadList::Clearing() { return clearing.load(); }

// Calls onThread(thread) for every occupied node, holding that node's lock.
// With tryOnly a node locked by another thread is passed over. A failure in
// one thread's operations does not stop the walk.
template <class F>
void tThreadList::Walk(F&& onThread, bool tryOnly) {
  for (tThreadNode* n = first; n; n = n->next.load()) {
    tTryWaiting tw;
    if (tryOnly) {
      if (!tw.TryEnter(n)) continue;
    } else {
      n->Enter();
    }
    try {
      if (n->thr) onThread(n->thr);
    } catch (tAssertException* e) {
      // The exception is thrown as a pointer, so the handler that swallows it must delete it.
      delete e;
    } catch (...) {
    }
    // Reached after a failure too, because both handlers swallow the exception; otherwise the node
    // would stay locked.
    if (!tryOnly) n->Exit();
  }
}

msint tThreadList::ThreadCount() {
  msint count = 0;
  Walk([&](tThread* t) { count += t->Active() ? 1 : 0; }, false);
  return count;
}

msint tThreadList::ThreadCount(eThreadType type) {
  msint count = 0;
  Walk([&](tThread* t) { count += (t->Active() && t->Type() == type) ? 1 : 0; }, false);
  return count;
}

template <class P>
tThread* tThreadList::FindFirst(P&& match) {
  tThread* found = nullptr;
  Walk([&](tThread* t) {
    if (!found && t->Active() && match(t)) found = t;
  }, false);
  return found;
}

tThread* tThreadList::FindThread(msuint id) {
  return FindFirst([&](tThread* t) { return t->ThreadID() == id; });
}

tThread* tThreadList::FindThread(eThreadType type) {
  return FindFirst([&](tThread* t) { return t->Type() == type; });
}

msint tThreadList::ForAll(tForAllProc proc, void* data) {
  if (Clearing()) return 0;
  msint count = 0;
  Walk([&](tThread* t) {
    if (t->Active()) proc(t, data, count);
  }, true);
  return count;
}

void tThreadList::OnStartAdd() {
  tWaiting w(fCrFlag, __FILE__, __LINE__);
  ++cnt_starting;
}

void tThreadList::OnStartDec() {
  tWaiting w(fCrFlag, __FILE__, __LINE__);
  --cnt_starting;
}

msint tThreadList::OnStartCount() {
  tWaiting w(fCrFlag, __FILE__, __LINE__);
  return cnt_starting;
}

msint tThreadList::NodeCount() {
  msint count = 0;
  for (tThreadNode* n = first; n; n = n->next.load()) ++count;
  return count;
}

void tThreadList::StopPhase(unsigned onlyClass, int passes, const char* progressText,
                            const char* timeoutText) {
  // The thread that clears (when it is a registered thread) does not wait
  // for itself.
  const msuint self = CurrentThreadID();
  msint count = 0;
  // Each pass asks again, counts the threads still linked and sleeps 500 ms: 60 passes give about
  // 30 seconds, 30 passes about 15.
  for (int pass = 0; pass < passes; ++pass) {
    count = 0;
    Walk([&](tThread* t) {
      if (onlyClass && ThreadClass(t->Type()) != onlyClass) return;
      if (t->ThreadID() == self && t->ThreadRunning()) return;
      ++count;
      // A thread already told to end is still counted but not asked twice. The class phase skips
      // inactive threads; the phase for all threads asks them too.
      const bool ask = onlyClass ? (!t->Terminated() && t->Active()) : !t->Terminated();
      if (ask) t->Terminate(true);
    }, false);
    if (count == 0) return;
    if (bShutdowEcho.load()) {
      char line[256];
      snprintf(line, sizeof line, msTr(progressText), count);
      msprintf("[INFO] %s", line);
    }
    Sleep(500);
  }
  if (count > 0 && bShutdowEcho.load()) {
    char line[256];
    snprintf(line, sizeof line, msTr(timeoutText), count);
    msprintf("[INFO] %s", line);
  }
}

void tThreadList::clear() {
  {
    tWaiting w(fCrFlag, __FILE__, __LINE__);
    // Tested and set under the lock, so one caller does the shutdown; a second returns at once
    // without waiting for it to finish.
    if (clearing) return;
    clearing = true;
  }
  StopPhase(eThreadClassFirst, 60, "[SHUTDOWN] Notifying shutdown to %i thread(s)...\n",
            "[SHUTDOWN] Shutdown TIME-OUT *** CONTINUE ANYWAY ***\n");
  StopPhase(0, 30, "[SHUTDOWN] Waiting end of %i thread(s)...\n",
            "[SHUTDOWN] End of %i thread(s) TIME-OUT ** EXIT ANYWAY **\n");
  Set();
  // A caller that is itself a thread routine is part of the global count and would otherwise wait
  // for itself forever. Unlike the two phases, this wait has no time limit.
  const msint own = InThreadRoutine() ? 1 : 0;
  if (GlobalThreadCount() > own) {
    msprintf(msTr("[Thread %u] Wait for effective destruction of %i threads ...\n"),
             CurrentThreadID(), GlobalThreadCount() - own);
    while (GlobalThreadCount() > own) {
      fputs("_", stdout);
      fflush(stdout);
      Sleep(500);
    }
  }
}
