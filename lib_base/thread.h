// Threads of the system. Every thread is a tThread: a detached POSIX thread
// with a fixed stack that runs the object's Execute() and, when so asked,
// deletes its own object at the end. A started thread links itself into a
// thread registry (threadlist.h) for the whole of its run.
//
// tThreadBase carries the state flags and the hooks shared by threads and by
// per-connection objects that run on a worker thread (sockconn.h). The flags
// are written by one thread and polled by others, so they are atomics.
#pragma once

#include <atomic>
#include <cstddef>

#include "lib_base/critsec.h"
#include "lib_base/mstypes.h"
#include "lib_base/tarray.h"
#include "lib_base/tstring.h"
#include "lib_base/zixmem.h"

class tThread;
class tThreadList;
class tThreadNode;

// Kinds of thread; the value picks the display name and the shutdown class.
enum eThreadType : msuint {
  eThread = 0,
  eWThread = 1,
  eRmtSockThread = 2,
  eJobThread = 3,
  eIPCJobThread = 4,
  eWebJobThread = 5,
  eWebJobExThread = 6,
  eSockServer = 7,
  eSecureSockServer = 8,
  eDbgSockThread = 9,
  eMonitSockThread = 10,
  eSockClientMonitor = 11,
  eHttpThread = 12,
  eHttpServer = 13,
  eFtpThread = 14,
  eFtpServer = 15,
  eRPCThread = 16,
  eRpcSockThread = 17,
  eLBSockThread = 18,
  eHttpsThread = 19,
  eHttpsServer = 20,
  eFileRmt = 21,
  eGenThread = 22,
  eVtThread = 23,
  eGenServer = 24,
  eVtServer = 25,
  eSockClientListener = 26,
  eFileServerSockThread = 27,
  eHttpCfgRefreshThread = 28,
  eTCPServer = 29,
  eTCPThread = 30,
  eJobTCPThread = 31,
  eRmtWTThread = 32,
  eBrixoTelnetServerThread = 33,
  eBrixoTelnetWTThread = 34,
  eBrixoRmtSockThread = 35,
  eKVXServerThread = 36,
  eKVXWTThread = 37,
  eODBCServer = 38,
  eMonitorSockServer = 39
};

// How Resume() returns: at once, once the object runs, or once Execute ended.
enum eResumeType : msint { eResumeNoWait = 0, eResumeWait = 1, eResumeWaitTerminate = 2 };

// Shutdown classes: class 20 is stopped in the first phase of a registry's
// clear(), class 10 in the second.
enum { eThreadClassFirst = 20, eThreadClassSecond = 10 };
extern const unsigned char tPriority[36];
// Shutdown class of a kind (kinds without an entry in tPriority are class 10).
unsigned ThreadClass(eThreadType type);

// Display name of a kind; "*** UNKNOWN ***" for 39 and anything above 38.
const char* ThreadTypeStr(eThreadType type);

// Suspends the calling thread for `milliseconds`.
void Sleep(int milliseconds);

// Kernel thread id of the calling thread (the id printed in log lines).
msuint CurrentThreadID();

// Number of thread routines of the process that run or are created and
// about to run.
msint GlobalThreadCount();

// Whether the calling thread runs a tThread routine.
bool InThreadRoutine();

class tThreadBase {
 public:
  tThreadBase();
  virtual ~tThreadBase() = default;
  tThreadBase(const tThreadBase&) = delete;
  tThreadBase& operator=(const tThreadBase&) = delete;

  virtual eThreadType Type() = 0;
  virtual msuint Execute() = 0;
  virtual const char* clName() = 0;
  virtual bool DisableConn() { return false; }
  virtual bool EnableConn() { return false; }
  virtual bool GetConnStatus() { return false; }
  virtual bool isMonitorEnabled() = 0;
  virtual void SendUserMsg(velmorix::tString& message) = 0;
  virtual void DoAppKill() = 0;
  virtual void DoKill() = 0;
  virtual const char* ComputerName() = 0;
  virtual const char* UserName() = 0;
  virtual bool Terminated() { return fTerminated.load(); }
  // Flags only: the thread's own loop decides when it sees them. The force
  // flag, once raised, stays raised.
  virtual void Terminate(bool force);
  virtual void showException(const char*, double, double) {}
  virtual void DoShowException() {}
  virtual bool Done() { return false; }

  bool Started() const { return fStarted.load(); }
  void Started(bool v) { fStarted.store(v); }
  bool Active() const { return fStarted.load() && !fTerminated.load(); }
  bool ThreadRunning() const { return fRunning.load(); }
  void ThreadRunning(bool v) { fRunning.store(v); }
  bool ForceTerminate() const { return fForceTerminate.load(); }
  msuint ThreadID() const { return fThreadID.load(); }
  void ThreadID(msuint id) { fThreadID.store(id); }
  tThread* Thread() const { return fThread; }
  void Thread(tThread* t) { fThread = t; }

 protected:
  void Terminated(bool v) { fTerminated.store(v); }

  std::atomic<bool> fStarted{false};
  std::atomic<bool> fFinished{false};
  std::atomic<bool> fTerminated{false};
  std::atomic<bool> fForceTerminate{false};
  std::atomic<bool> fRunning{false};
  std::atomic<msuint> fThreadID{0};
  tThread* fThread = nullptr;
  std::atomic<bool> fLink{false};
  bool countonexit = false;

  friend class tThreadList;
};

class tThread : public tThreadBase {
 public:
  ZIX_CLASS_ALLOC(ZIX_Mem_tThread)

  // Not started. With a container the thread counts among its starting
  // threads until it runs.
  tThread(tThreadList* container, bool freeOnTerminate);
  virtual ~tThread();

  // Starts the thread; true when it runs or ran already. The wait modes do
  // not hold any registry-wide lock while they wait, so the started thread
  // may itself start and wait for other threads.
  bool Resume(eResumeType how);
  void Terminate(bool force) override;
  void WaitTerminate();
  tSemaphore& WaitForEvent() { return fWaitForEvent; }
  bool FreeOnTerminate() const { return fFreeOnTerminate.load(); }
  void FreeOnTerminate(bool v) { fFreeOnTerminate.store(v); }

  virtual void Notification(tThread*, bool) {}
  virtual void ErrorThread(tThread*) {}
  virtual void DoNotifications();

  tThreadList* Container() const { return fContainer; }
  tThreadNode* Node() const { return thrNode.load(); }
  // Address near the base of the thread's stack (0 before it ran).
  void* BeginStack() const { return beginstack; }

  static void* theThreadProc(void* thread);

 protected:
  // The run of the object on its own thread; called only by theThreadProc.
  void DoExecute();

  tSemaphore fWaitForEvent;
  tSemaphore fStartEvent;
  std::atomic<bool> fFreeOnTerminate;
  msuint fReturnValue = 0;
  tThreadList* fContainer;
  std::atomic<tThreadNode*> thrNode{nullptr};
  tCriticalSection fNotifCSection;
  void* beginstack = nullptr;
  size_t stacksize = 0;

 private:
  // Threads told by DoNotifications that this one ends.
  tArray<tThread> fNotifs;

  std::atomic<bool> fCreated{false};      // the system thread was created
  std::atomic<bool> fRoutineDone{false};  // the routine no longer touches the object
  int resumeWaiters = 0;                  // Resume calls waiting on this object
  unsigned long fPThread = 0;

  friend class tThreadList;
};
