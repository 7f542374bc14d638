#include "lib_base/thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "lib_base/console.h"
#include "lib_base/threadlist.h"
#include "lib_base/translate.h"
#include "lib_base/zixassert.h"

namespace {

// Serialises Resume and the self-deletion of threads. Made on first use and
// never destroyed: detached threads may still end while the process exits.
tCriticalSection& ResumeLock() {
  static tCriticalSection* cs = new tCriticalSection;
  return *cs;
}

// Counted from pthread_create on, not from the routine's first line: a
// thread created but not yet scheduled must hold up a stop as a running one.
std::atomic<msint> gThreadRoutines{0};

// Set on the threads that run a thread routine, so that a registry cleared
// from such a thread does not wait for itself.
thread_local bool tlsInThreadRoutine = false;

const size_t kThreadStack = 0x60000;  // 393,216 bytes
const int kCreateRetries = 10;

const char* const kTypeNames[] = {
    "Thread",          "WThread",          "RmtSockThread",        "JobThread",
    "IPCJobThread",    "WebJobThread",     "WebJobExThread",       "SockServer",
    "SecureSockServer", "DbgSockThread",   "MonitSockThread",      "SockClientMonitor",
    "HttpThread",      "HttpServer",       "FtpThread",            "FtpServer",
    "RPCThread",       "RpcSockThread",    "LBSockThread",         "HttpsThread",
    "HttpsServer",     "FileRmt",          "GenThread",            "VtThread",
    "GenServer",       "VtServer",         "SockClientListener",   "FileServerSockThread",
    "HttpCfgRefreshThread", "TCPServer",   "TCPThread",            "JobTCPThread",
    "RmtWTThread",     "BrixoTelnetServerThread", "BrixoTelnetWTThread", "BrixoRmtSockThread",
    "KVXServerThread", "KVXWTThread",      "tODBCServer"};

// Blocks until no Resume call waits on `t`; returns holding nothing.
void WaitForResumeCallers(int& waiters) {
  for (;;) {
    {
      tWaiting w(ResumeLock(), __FILE__, __LINE__);
      if (waiters == 0) return;
    }
    Sleep(1);
  }
}

}  // namespace

const unsigned char tPriority[36] = {10, 20, 20, 20, 20, 20, 20, 10, 10, 20, 20, 20,
                                     20, 10, 20, 10, 20, 20, 20, 20, 10, 20, 20, 20,
                                     10, 10, 20, 20, 20, 10, 20, 20, 20, 10, 20, 20};

unsigned ThreadClass(eThreadType type) {
  return type < sizeof(tPriority) ? unsigned(tPriority[type]) : unsigned(eThreadClassSecond);
}

const char* ThreadTypeStr(eThreadType type) {
  if (type < sizeof(kTypeNames) / sizeof(kTypeNames[0])) return kTypeNames[type];
  return "*** UNKNOWN ***";
}

void Sleep(int milliseconds) {
  if (milliseconds <= 0) return;
  timespec ts{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

msuint CurrentThreadID() { return static_cast<msuint>(syscall(SYS_gettid)); }

msint GlobalThreadCount() { return gThreadRoutines.load(); }

bool InThreadRoutine() { return tlsInThreadRoutine; }

// ---------------------------------------------------------------------------

tThreadBase::tThreadBase() {}

void tThreadBase::Terminate(bool force) {
  fTerminated.store(true);
  if (force) fForceTerminate.store(true);
}

// ---------------------------------------------------------------------------

tThread::tThread(tThreadList* container, bool freeOnTerminate)
    : fFreeOnTerminate(freeOnTerminate), fContainer(container) {
  countonexit = container != nullptr;
  if (container) container->OnStartAdd();
}

tThread::~tThread() {
  const bool own = fCreated.load() && pthread_equal(pthread_self(), (pthread_t)fPThread);
  if (!own) {
    if (Active()) {
      Terminate(true);
      WaitTerminate();
    }
    // The routine may still be about to post its end event; the object must
    // outlive that last touch.
    if (fCreated.load())
      while (!fRoutineDone.load()) Sleep(1);
    WaitForResumeCallers(resumeWaiters);
  }
  if (zixThreadList)
    zixThreadList->Unlink(this);
  else if (fContainer)
    fContainer->Unlink(this);
  if (countonexit && fContainer) {
    fContainer->OnStartDec();
    countonexit = false;
  }
  fWaitForEvent.Set();
}

bool tThread::Resume(eResumeType how) {
  {
    tWaiting w(ResumeLock(), __FILE__, __LINE__);
    if (fCreated.load() || ThreadID() != 0) return true;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, kThreadStack);
    int retries = kCreateRetries;
    gThreadRoutines.fetch_add(1);
    for (;;) {
      pthread_t t;
      const int rc = pthread_create(&t, &attr, theThreadProc, this);
      if (rc == 0) {
        // The new thread cannot delete itself before this lock is released.
        fPThread = (unsigned long)t;
        fCreated.store(true);
        break;
      }
      if (rc == EAGAIN && retries > 0) {
        --retries;
        Sleep(100);
        continue;
      }
      pthread_attr_destroy(&attr);
      gThreadRoutines.fetch_sub(1);
      msprintf(msTr("[SYSTEM] Error pthread_create : %i\n"), rc);
      return false;
    }
    pthread_attr_destroy(&attr);
    if (how == eResumeNoWait) return true;
    ++resumeWaiters;
  }
  // Waiting outside the lock: the started thread may start (and wait for)
  // threads of its own, and other threads may end meanwhile.
  if (how == eResumeWait) {
    fStartEvent.Wait(0);
    fStartEvent.Set();
  } else {
    WaitTerminate();
  }
  tWaiting w(ResumeLock(), __FILE__, __LINE__);
  --resumeWaiters;
  return true;
}

void tThread::Terminate(bool force) { tThreadBase::Terminate(force); }

// The end event works as a latch: every waiter passes it on, so any number
// of waits (Resume, WaitTerminate, the destructor) return once it ended.
void tThread::WaitTerminate() {
  fWaitForEvent.Wait(0);
  fWaitForEvent.Set();
}

void tThread::DoNotifications() {
  tWaiting w(fNotifCSection, __FILE__, __LINE__);
  for (int i = 0; i < fNotifs.Count(); ++i) fNotifs.Get(i)->Notification(this, ForceTerminate());
}

void tThread::DoExecute() {
  Started(true);
  if (fContainer) {
    fContainer->Link(this);
    if (countonexit) {
      fContainer->OnStartDec();
      countonexit = false;
    }
  }
  fStartEvent.Set();
  bool failed = false;
  try {
    Execute();
  } catch (tAssertException* e) {
    delete e;
    failed = true;
  } catch (...) {
    failed = true;
  }
  if (failed) {
    msprintf("%s", "\n**********************************\n");
    msprintf("%s", msTr("*** Unexpected exception found ***\n"));
    msprintf("%s", "*** tThread::DoExecute()       ***\n");
    msprintf("%s", "**********************************\n");
    msprintf("%s", msTr("Please, contact Technology Department.\n"));
  }
  Terminated(true);
}

void* tThread::theThreadProc(void* arg) {
  tThread* t = static_cast<tThread*>(arg);
  tlsInThreadRoutine = true;
  t->ThreadRunning(true);
  t->ThreadID(CurrentThreadID());
  int stackMarker = 0;
  t->beginstack = &stackMarker;
  const bool freeIt = t->FreeOnTerminate();

  t->DoExecute();

  tThreadList* reg = zixThreadList ? zixThreadList : t->fContainer;
  if (!freeIt) {
    if (reg) reg->Unlink(t);
    t->ThreadRunning(false);
    t->fWaitForEvent.Set();
    t->fRoutineDone.store(true);  // last touch: the owner may delete it now
  } else {
    t->fWaitForEvent.Set();
    WaitForResumeCallers(t->resumeWaiters);
    if (reg) reg->Unlink(t);
    t->DoNotifications();
    t->Done();
    delete t;
  }
  gThreadRoutines.fetch_sub(1);
  return nullptr;
}
