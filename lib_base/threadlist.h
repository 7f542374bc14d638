// The thread registry. Every started tThread links itself into a node of a
// registry for its whole run; the process has one, zixThreadList, made by the
// program's start-up before any thread. clear() is the process-wide stop:
// it marks the registry as clearing (which every long loop polls), asks the
// threads to end in two shutdown classes with bounded waits, and finally
// waits until no thread routine of the process runs any more (or is created
// and about to run).
//
// Locking: each node has its own lock guarding its `thr`; walks take one node
// lock at a time and never hold a list-level lock, so walks, links and
// unlinks run in parallel. Link takes node locks only without waiting.
// fLastCSection guards appending at the tail; fCrFlag guards setting
// `clearing` (an atomic, so its poll takes no lock) and the starting count.
// Nodes are never freed while the registry lives.
#pragma once

#include <atomic>

#include "lib_base/critsec.h"
#include "lib_base/mstypes.h"
#include "lib_base/thread.h"

class tThreadNode : public tCriticalSection {
 public:
  tThread* thr = nullptr;
  tThreadNode* prev = nullptr;
  std::atomic<tThreadNode*> next{nullptr};
};

class tThreadList : public tSemaphore {
 public:
  // Called for every active thread by ForAll; `count` starts at 0 and may be
  // changed by the callback; the result of the callback is ignored.
  typedef bool (*tForAllProc)(tThread* thread, void* data, msint& count);

  tThreadList();
  virtual ~tThreadList();
  tThreadList(const tThreadList&) = delete;
  tThreadList& operator=(const tThreadList&) = delete;

  void Link(tThread* thread);
  // Frees the node the thread holds, whichever registry it belongs to.
  void Unlink(tThread* thread);

  bool Clearing();
  void clear();

  msint ThreadCount();
  msint ThreadCount(eThreadType type);
  tThread* FindThread(msuint id);
  tThread* FindThread(eThreadType type);
  msint ForAll(tForAllProc proc, void* data);

  void OnStartAdd();
  void OnStartDec();
  msint OnStartCount();
  void SetShutdownEcho(bool on) { bShutdowEcho.store(on); }

  // Number of nodes (free and occupied); grows only when all are occupied.
  msint NodeCount();
  tSemaphore& UnlinkEvent() { return fUnlinkEvent; }

 private:
  template <class F>
  void Walk(F&& onThread, bool tryOnly);
  template <class P>
  tThread* FindFirst(P&& match);
  // Phase of clear(): asks the threads of a class (0 = all) to end, waits.
  void StopPhase(unsigned onlyClass, int passes, const char* progressText,
                 const char* timeoutText);

  tCriticalSection fLastCSection;
  tCriticalSection fCrFlag;
  tSemaphore fUnlinkEvent;
  msint cnt_starting = 0;
  tThreadNode* first;
  tThreadNode* last;
  std::atomic<bool> clearing{false};
  std::atomic<bool> clearDone{false};
  tThread* FSrvMonitor = nullptr;
  char iniName[260] = {0};
  msint CurrCPU = 0;
  std::atomic<bool> bShutdowEcho{false};
};

// The process's registry (made by the program's start-up, may be null in
// programs and tests that have none).
extern tThreadList* zixThreadList;

// Whether the process registry exists and is clearing: the poll of every
// long-running loop.
bool RegistryClearing();
