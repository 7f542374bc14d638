// Contexts: the application object of one connection. The engine, the
// notification threads and time-out processing claim a context (run lock,
// idle -> running), evaluate the completed message and give it back.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "libraries/kov/source/kov/handle.h"
#include "libraries/kov/source/kov/id_index.h"
#include "libraries/kov/source/kov/lock.h"
#include "libraries/kov/source/kov/message.h"

// Declares the object that stands for one connection and the pool that keeps many of them.
// Super_Context carries the id, the process-wide trace switches and the trace entry points;
// Context_t adds the run lock, the status and the I/O requests, which travel as messages posted to
// handles. Context_Pool_t holds contexts in a vector and also in an index by id. A run of a
// handle's protocol stack sits between enterStack and leaveStack, and the closes it has to put off
// collect in m_handlesToClose.
class Context_Manager_t;
class Message_Pool_t;
enum Protocol_Type_e : int;

namespace Pelum {
enum Context_Evaluate_e { CONTEXT_STALL = 0, CONTEXT_QUIT_OK = 1, CONTEXT_QUIT_WITH_ERROR = 2, CONTEXT_CONTINUE = 3 };
}

enum Context_Status_e { CS_FREE = 0, CS_IDLE = 1, CS_RUNNING = 2 };

class Super_Context {
 public:
  Super_Context() = default;
  virtual ~Super_Context() = default;
  virtual bool HandleClose(unsigned long handleId, bool onExit) = 0;
  // messageId may be null. Otherwise Context_t stores the id of the message there before posting
  // it, so the caller has the id even when the post fails; on an earlier error return the variable
  // is left as it was. The same holds for the write below.
  virtual int HandleExecuteRead(Handle_t* h, unsigned long* messageId, unsigned long size) = 0;
  virtual int HandleExecuteWrite(Handle_t* h, unsigned long* messageId, const char* data, unsigned long size) = 0;
  virtual Pelum::Context_Evaluate_e execMessage(Message_t* m) = 0;
  virtual char type() = 0;

  // A close on another thread may be clearing it meanwhile.
  uint64_t id() const { return __atomic_load_n(&m_id, __ATOMIC_ACQUIRE); }
  // Negates the id as a signed number and keeps the low 32 bits, so ids counted down from the top
  // of the 64-bit range read as small positive numbers: 2^64 - 5 is -5 when signed and gives 5,
  // while an id of 5 gives -5. The trace repeats this arithmetic for its ctx: tags, so change both
  // together.
  int smallId() const { return static_cast<int32_t>(-static_cast<int64_t>(id())); }
  static bool isLogContextMessageOn() { return s_logContextMessage; }
  static bool isLogLpMessageOn() { return s_logLpMessage; }
  // Either switch alone turns on the connect, read and write entries in the I/O code. The note
  // about a closed handle asks for the context switch only.
  static bool isLogMessageOn() { return s_logContextMessage || s_logLpMessage; }
  static bool isLpHttpForceKeepConnection() { return s_LpHttpForceKeepConnection; }
  static void setLogContextMessage(bool on) { s_logContextMessage = on; }
  static void setLogLpMessage(bool on) { s_logLpMessage = on; }
  static void setLogFilePath(const std::string& p);
  static void setLpHttpForceKeepConnection(bool lKeep);

  // Context trace log (a process-wide file rotated at 100 MiB, ten kept).
  static char* getTimestamp(char* dthr);
  static char* getDateTime(char* dthr);
  static const char* extractFileName(const char* fileName);
  // Gives the part after the last slash, so "/app/page" yields "page". The result points into the
  // argument and lives no longer than it does.
  static const char* lastWordURL(const char* path) { return extractFileName(path); }
  static void openLog();
  static void makeBaseName();
  static void logMessage(const char* file, int line, Message_Type_e type, int IoResult, unsigned long size,
                         const char* data, unsigned long messageId, Handle_t* handle, unsigned long myId,
                         void* ctx);
  void logMessage(const char* file, int line, Message_t* m);
  // The printf attribute counts the hidden this pointer as argument 1, which makes the format
  // number 5 here. The static variants have no this, so their numbers match the written parameter
  // list. Adding a parameter before the format means moving both numbers.
  void logMessage(const char* file, int line, Message_t* m, const char* format, ...)
      __attribute__((format(printf, 5, 6)));
  static void logMessageStatic(const char* file, int line, Message_t* m, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  // IoResult is what posting the request returned, not the outcome of the transfer; the read and
  // write requests call this right after MessageSend.
  void logRequest(const char* file, int line, const char* cId, unsigned long handleId, unsigned long messageId,
                  int type, int IoResult, unsigned long size, const char* data);
  static void log(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
  static void logStr(const char* file, int line, unsigned long length, const char* data);
  static void closeLog();
  // Hands one formatted report to a temporary execution record, which logs it.
  static void printMessage(bool flush, const char* fileName, int line, int conCode, long retCode, void* rawData,
                           unsigned long rawDataLen, const char* format, ...) __attribute__((format(printf, 8, 9)));
  // Trace file state, for the trace's own checks.
  static std::string currentLogFileName();

  // Other threads should read this through id(), whose acquire load copes with a close that clears
  // it at the same time.
  uint64_t m_id = 0;

 protected:
  static bool s_logContextMessage;
  static bool s_logLpMessage;
  static bool s_LpHttpForceKeepConnection;
};

class Context_t : public Super_Context {
 public:
  enum THREAD_SIDE { PELUM_SIDE = 0, REST_SIDE = 1 };
  // Results of HandleSetReceiveTimeout. They are positive, unlike the negative codes that the
  // connect, read and write requests produce themselves.
  enum { KOV_ERR_INV_HANDLE = 1, KOV_ERR_INV_TIMEOUT = 2 };

  explicit Context_t(Context_Manager_t* cm);
  ~Context_t() override;
  // Pools refer to contexts by plain pointer, so a context has to stay one object at one address.
  Context_t(const Context_t&) = delete;
  Context_t& operator=(const Context_t&) = delete;

  bool HandleClose(unsigned long handleId, bool onExit) override;
  int HandleExecuteRead(Handle_t* h, unsigned long* messageId, unsigned long size) override;
  int HandleExecuteWrite(Handle_t* h, unsigned long* messageId, const char* data, unsigned long size) override;
  virtual void Init(bool reused) { (void)reused; }
  virtual void Close();
  // The qualified call is not virtual: it runs the Close() of this class even when a derived class
  // overrides that one. A derived class that needs its own clean-up on both paths has to override
  // both forms.
  virtual void Close(bool) { Context_t::Close(); }

  bool setInUse(unsigned long newId, Message_Pool_t* pool, Handle_t* h);
  void CallInit(bool reused);
  void lock();
  void unlock();
  bool tryLock();
  Pelum::Context_Evaluate_e evaluate(Message_t* m);
  void checkRecvTimeout(Handle_t* h, Message_t* m);
  Pelum::Context_Evaluate_e getLastEvaluate() const { return eLastEvaluate; }
  const char* getThreadSide() const;
  const char* strStatus() const;
  Context_Manager_t* getContext_Manager() { return m_Context_Manager; }
  void fireCloseNotification(unsigned long handleId);
  // Brackets a run of a handle's protocol stack on this context: closes
  // asked for meanwhile wait for the outermost run to return.
  void enterStack() { ++m_stackDepth; }
  void leaveStack();
  void closeDeferredHandles();

  // I/O requests.
  unsigned long SocketHandleCreate(Logical_Protocols_Parms* parms, Handle_Type_e type);
  int SocketHandleConnect(unsigned long handleId, const char* host, unsigned long portOrSize, bool useFile);
  int HandleRead(unsigned long handleId, unsigned long size);
  int HandleWrite(unsigned long handleId, const char* data, unsigned long size);
  // For callers with no use for the message id; it goes to a local variable and is dropped.
  int HandleExecuteRead(Handle_t* h, unsigned long size);
  int HandleExecuteWrite(Handle_t* h, const char* data, unsigned long size);
  int MessageSend(Message_t* m, Handle_t* h);
  // Returns null without a pool or a message. A message obtained here arrives with m_statusLock
  // held, and the caller has to unlock it after sending or giving up.
  Message_t* getMessageLocked(unsigned long size);
  int getLocalHostAddress(unsigned long handleId, char* host, unsigned long sizeHost, char* port,
                          unsigned long sizePort);
  int getRemoteHostAddress(unsigned long handleId, char* host, unsigned long sizeHost, char* port,
                           unsigned long sizePort);
  static int getHostAddress(const sockaddr* addr, char* host, unsigned long sizeHost, char* port,
                            unsigned long sizePort);
  int HandleSetReceiveTimeout(unsigned long handleId, int seconds);

  // Ids, not pointers, of handles whose close was put off because a protocol stack was running on
  // this context.
  std::vector<uint64_t> m_handlesToClose;
  // Nesting level of stack runs. While it is above zero, HandleClose puts off closing a handle
  // that has logical protocols, unless the context is exiting.
  int m_stackDepth = 0;
  // May be null, in which case reads and writes return -1. Connects take their message from the
  // manager instead.
  Message_Pool_t* m_MessagePool;
  Context_Manager_t* m_Context_Manager;
  Lock_t kovRunningContext;
  bool usingKovLock;
  std::atomic<Context_Status_e> status;
  Pelum::Context_Evaluate_e eLastEvaluate;
  std::atomic<int32_t> _isLocked;
  // The handle this context counts as its own, or 0 for none. The first SocketHandleConnect fills
  // it if it is still 0, and HandleClose resets it when that id is closed.
  std::atomic<uint64_t> contextHandleId;
  std::atomic<unsigned long> threadId;
  THREAD_SIDE threadSide;
  uint64_t indexedId = 0;  // the id the pool's index holds for this context
  // The manager's findHandle / findHandleToUse through the handle this
  // context met last (the pools outlive the contexts).
  Handle_t* lookHandle(unsigned long id, bool toUse);
  std::atomic<Handle_t*> m_knownHandle{nullptr};
};

enum Context_Error_Reason_e {
  CER_NO_ERROR = 0,
  CER_NOT_FOUND = 1,
  CER_ALREADY_LOCKED = 2,
  CER_FREE = 3,
  CER_RUNNING = 4,
  CER_ALREADY_LOCKED_TRYAGAIN = 5,
  CER_NO_CONTEXT_MANAGER = 6,
  CER_CONTEXT_MANAGER_STOPPED = 7
};

struct CLOSE_NOTIFICATION {
  uint64_t attempts;
  Context_t* context;
};

class Context_Pool_t {
 public:
  explicit Context_Pool_t(Context_Manager_t* cm) : m_Context_Manager(cm) {}
  virtual ~Context_Pool_t();
  Context_Pool_t(const Context_Pool_t&) = delete;
  Context_Pool_t& operator=(const Context_Pool_t&) = delete;

  Context_t* getContext(unsigned long newId, Message_Pool_t* pool, Handle_t* h, char type);
  Context_t* findContext(unsigned long id);
  Context_t* findRunningContext(unsigned long id);
  bool close(Context_t* ctx, unsigned long attempts);
  bool closeAll();
  bool start();
  // Whether everything could be closed is not passed on; call closeAll directly when that result
  // matters.
  void stop() { closeAll(); }
  void info(std::string& out, bool json);
  void nContexts(int* total, int* free, int* idle, int* running, int* stale, int* closing);
  size_t size();
  void fireClosePoolNotification(Context_t* ctx, uint64_t attempts);
  // Static with a single void pointer so that it can serve as a plain function pointer; all it
  // needs must come through that argument.
  static void closeCallBack(void* notification);

  std::vector<Context_t*> m_pool;
  // Lookups by id take a shard's lock, not m_poolLock: every completion
  // looks its context up, on every lane.
  Id_Index_t<Context_t> m_byId;
  Lock_t m_poolLock;
  Context_Manager_t* m_Context_Manager;
};

class FIND_LOCK_CONTEXT {
 public:
  FIND_LOCK_CONTEXT(Context_Manager_t* cm, unsigned long id, Context_t::THREAD_SIDE side, bool isNotification,
                    bool useTryLock, bool lAvoidDeadLockNotification);
  virtual ~FIND_LOCK_CONTEXT();
  FIND_LOCK_CONTEXT(const FIND_LOCK_CONTEXT&) = delete;
  FIND_LOCK_CONTEXT& operator=(const FIND_LOCK_CONTEXT&) = delete;
  void execute(Message_t* m);
  void verifyExecution(Pelum::Context_Evaluate_e r);

  bool isNotification;
  Context_Manager_t* cm = nullptr;
  // Starts out null, so test it before use; reason tells the cases apart.
  Context_t* Ctx = nullptr;
  Context_Error_Reason_e reason = CER_NO_ERROR;
};

// Adds no state or behaviour to its base; it inherits the constructors and exists as a distinct
// type.
class CONTEXT_TO_RUN : public FIND_LOCK_CONTEXT {
 public:
  using FIND_LOCK_CONTEXT::FIND_LOCK_CONTEXT;
  ~CONTEXT_TO_RUN() override = default;
};

// Three-digit, zero-filled small id for log texts.
std::string kovSmallId(int smallId);
