// Handles: one socket end point a context works on, with its message queues,
// receive timer and pending notifications, and the pool that keeps them.
//
// Lock order: a context's run lock, the pool's lock, a handle's m_lock, its
// m_poolLock; message status locks are only tried under m_poolLock.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "libraries/kov/source/common/util/notification.h"
#include "libraries/kov/source/kov/atomic_value.h"
#include "libraries/kov/source/kov/id_index.h"
#include "libraries/kov/source/kov/lock.h"

class Context_t;
class Context_Manager_t;
class Handle_t;
class Message_t;
class Super_Context;
struct ThreadPool;
typedef ThreadPool* PTP_IO;

// Protocol-layer stacks are built by the protocol stack; a null setting means none.
class Logical_Protocols_Parms;
class Logical_Protocols;
class IpcAsyncSocket;
struct LP_Interface;

enum Handle_State_e {
  H_SOCKET_LISTEN = 0,
  H_SOCKET_ACCEPTING = 1,
  H_SOCKET_ACCEPT = 2,
  H_SOCKET_CONNECTING = 3,
  H_SOCKET_CONNECT = 4,
  H_WORKING = 5,
  H_IDLE = 6,
  H_CLOSED = 7
};

enum Handle_Type_e { H_IS_NOTHING = 0, H_IS_SOCKET = 1, H_IS_FILE = 2, H_IS_IPC = 3 };

#define KOV_TIMEOUT_MASK 0x8000000000000000ULL

namespace kov::timeout {

class RecvTimer;

class TimerEvent {
 public:
  explicit TimerEvent(RecvTimer* owner);
  ~TimerEvent();
  TimerEvent(const TimerEvent&) = delete;
  TimerEvent& operator=(const TimerEvent&) = delete;
  void configure(int seconds);
  // Arms the timer and registers it in the read slave with messageId | KOV_TIMEOUT_MASK.
  void start(unsigned long messageId);
  // Out of its lane's read instance (true when it was not there either);
  // still armed, until the next start arms it again.
  bool unwatch();
  // Out of its lane's read instance and disarmed.
  void stop();
  void cancel() {}
  int getTimerFD() const { return timer_fd; }

  int timer_fd;
  int epoll_fd_r;
  int seconds;
  RecvTimer* pRecvTimer;
};

class RecvTimer {
 public:
  explicit RecvTimer(Handle_t* h) : pHandle(h) {}
  ~RecvTimer();
  RecvTimer(const RecvTimer&) = delete;
  RecvTimer& operator=(const RecvTimer&) = delete;
  void configure(Context_t* ctx, int seconds);
  void unconfigure() { configured = false; }
  void start(Message_t* m);
  // At a read's completion: false when the timer could not be taken out.
  bool unwatch() { return !pTimerEvent || pTimerEvent->unwatch(); }
  // At the handle's close: a later time-out would name a read the close frees.
  void stop() {
    if (pTimerEvent) pTimerEvent->stop();
  }
  void cancel() { cancelled = true; }
  int getTimerFD() const { return pTimerEvent ? pTimerEvent->getTimerFD() : -1; }

  std::atomic<bool> expired{false};
  std::atomic<bool> cancelled{false};
  std::atomic<bool> configured{false};
  Handle_t* pHandle;
  Context_t* pContext = nullptr;
  Message_t* pMessage = nullptr;
  TimerEvent* pTimerEvent = nullptr;
};

}  // namespace kov::timeout

class Handle_t {
 public:
  // One pending handle notification (token 1 left-over data, 2 read, 3 close).
  class NOTIFICATION : public Notification {
   public:
    enum STATUS { ON_THE_FLY = 0, EXECUTING = 1, EXECUTED = 2, RELEASED = 3 };
    NOTIFICATION(NotificationCallback cb, int tok) : Notification(cb, tok) {}
    void release();
    Lock_t lock;
    Lock_t lockStatus;
    std::atomic<int32_t> status{ON_THE_FLY};
    // Every notification is counted as a job of this manager until its
    // callback ends or it is removed unrun.
    Context_Manager_t* jobOf = nullptr;
  };
  class NOTIFICATIONS {
   public:
    NOTIFICATIONS() = default;
    virtual ~NOTIFICATIONS();
    NOTIFICATION* get(NotificationCallback cb, int token);
    bool remove(NOTIFICATION* n);
    size_t qtd();
    std::vector<NOTIFICATION*> list;
    Lock_t lock;
  };

  Handle_t();
  virtual ~Handle_t();
  Handle_t(const Handle_t&) = delete;
  Handle_t& operator=(const Handle_t&) = delete;

  void init(Handle_State_e st);
  bool getForUse(unsigned long newId, Handle_State_e st, Handle_Type_e t);
  bool Close(bool isLocked, bool ignoreRunning);
  bool closeAllMessages(bool ignoreRunning);
  int Post_Message(Message_t* m) { return addMessage(m); }
  int addMessage(Message_t* m);
  bool delMessage(Message_t* m);
  // m, the write in flight, completed: it leaves the lists and the next
  // queued write starts (what addMessage(null) and m's delMessage did).
  int writeDone(Message_t* m);
  bool delMessageW(Message_t* m);
  int Send_Message(Message_t* m);

  void allocateLogicalProtocols(Super_Context* ctx);
  void deallocateLogicalProtocols();
  void setSideForLogicalProtocols(bool isServer);
  Logical_Protocols* logicalProtocols() { return logical_protocols; }
  Logical_Protocols_Parms* logicalProtocolsParms() { return logical_protocols_parms; }
  void logicalProtocolsParms(Logical_Protocols_Parms* p) { logical_protocols_parms = p; }

  void setInUse(bool u);
  bool isInUse() const { return bInUse; }
  void setAccess() { tLastAccess = time(nullptr); }
  void setSocketInv() {
    socket = -1;
    socketFamily = 0;
  }
  void setHandleInv() { setSocketInv(); }
  void setSocket(int skt, int family) {
    socket = skt;
    socketFamily = family;
  }
  int getSocketFamily() const { return socketFamily; }
  int* getNativeHandle() { return &socket; }
  std::string localName() const { return std::string(); }
  std::string peerName() const { return std::string(); }

  void setReceiveTimeout(Context_t* ctx, int seconds) { pRecvTimer->configure(ctx, seconds); }
  void clearReceiveTimeout() { pRecvTimer->unconfigure(); }
  void cancelRecvTimeout() { pRecvTimer->cancel(); }
  bool recvTimeoutConfigured() const { return pRecvTimer->configured; }
  bool recvTimeoutExpired() const { return pRecvTimer->expired; }

  void fireReadLeftOverNotification(Context_t* ctx, LP_Interface* lpi);
  void fireReadNotification(Context_t* ctx, Message_t** message);
  void fireCloseNotification(Context_t* ctx);
  void waitNotifications();
  size_t notificationsSize() { return m_notifications.qtd(); }

  Logical_Protocols_Parms* logical_protocols_parms;
  Logical_Protocols* logical_protocols;
  // The local connection of an IPC handle (owned; deleted by IpcAsyncSocket::close).
  IpcAsyncSocket* ipcAsyncSocket = nullptr;
  IpcAsyncSocket* getAndResetIpcAsyncSocket() {
    IpcAsyncSocket* s = ipcAsyncSocket;
    ipcAsyncSocket = nullptr;
    return s;
  }
  std::atomic<time_t> tLastAccess;
  NOTIFICATIONS m_notifications;
  std::atomic<uint64_t> id;
  std::atomic<uint64_t> Context_id;
  Lock_t m_lock;
  Lock_t m_poolLock;
  int socket;
  int socketFamily;
  // An acceptor waits on the listener's descriptor; it never closes it or
  // removes it from the engine: only the listener does.
  bool sharesListenSocket;
  NOTIFICATION* closeNotification;
  PTP_IO tp_io;
  int acceptSemaphore;
  int32_t IoResult;
  std::atomic<Handle_State_e> state;
  std::atomic<Handle_Type_e> type;
  bool bInUse;
  std::atomic<bool> receiving, sending;
  bool isConnecting;
  bool isClient;
  uint16_t lingerTimeout;
  union {
    sockaddr sa;
    sockaddr_in sin;
    sockaddr_in6 sin6;
  } local_addr, remote_addr;
  std::vector<Message_t*> m_Message_Array;
  std::vector<Message_t*> m_Message_ArrayW;
  kov::timeout::RecvTimer* pRecvTimer;
  uint64_t indexedId = 0;  // the id the pool's index holds for this handle
  // The socket stays in its lane's read instance, edge-triggered, for its
  // whole life, so a read costs no re-arm: readPosted is the id of the read
  // waiting for its bytes (0: none), readReady says that bytes may wait
  // which no further edge will report (they came while no read waited, or
  // the last read stopped short of draining them). Whoever takes the
  // posted id out runs the read; see the engine's claim. readHangUp: the
  // peer ended or the socket failed, so every read is followed by another.
  std::atomic<uint64_t> readPosted{0};
  std::atomic<bool> readReady{false};
  std::atomic<bool> readHangUp{false};
};

class Handle_Pool_t {
 public:
  Handle_Pool_t() = default;
  virtual ~Handle_Pool_t();
  Handle_Pool_t(const Handle_Pool_t&) = delete;
  Handle_Pool_t& operator=(const Handle_Pool_t&) = delete;

  bool start();
  void stop();
  Handle_t* findHandle(unsigned long id);
  Handle_t* findHandleToUse(unsigned long id);
  // The same lookups through a handle the caller met before (null: none):
  // it answers while it still carries id, since ids are never given twice
  // and a pool's handles live as long as the pool; else the index does.
  Handle_t* findHandleAgain(unsigned long id, Handle_t* known);
  Handle_t* findHandleToUseAgain(unsigned long id, Handle_t* known);
  Handle_t* getHandleToUse(Handle_State_e st, Handle_Type_e t);
  bool closeAll(unsigned long nTry);
  std::multimap<time_t, uint64_t> findLastUse(int items[10]);
  void info(std::string& out, bool json);
  size_t size();

  std::vector<Handle_t*> m_pool;
  // Lookups by id have locks of their own: findHandle does not take m_poolLock.
  struct IdOf {
    uint64_t operator()(const Handle_t* h) const { return h->id.load(); }
  };
  Pooled_Id_Index_t<Handle_t, IdOf> m_byId;
  Lock_t m_poolLock;
};

long long get_nHandle_t();
long long get_nSocket();
long long get_nSocketAll();
long long get_nSocketAllLastPrint();
void addSocket(const char* ID, int line, Handle_Pool_t* pool);
void subSocket();
void printUsageSocket(const char* ID, int line, Handle_Pool_t* pool, int numMax);

bool kovHandleClose(const char* ID, const char* desc, Handle_t* h, Context_Manager_t* cm, char& ctxType);
int kovRestartTCPServer(Handle_t* listener, Context_Manager_t* cm, char ctxType, bool lOnlyPrint);
