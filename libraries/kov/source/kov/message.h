// Messages: one posted accept, connect, read or write, and the pool that
// keeps every message of a context manager and hands free ones out again.
//
// A message's status (free, posted, handled) changes only under its status
// lock; the pool's lock guards the list. Lock order: pool lock, then a
// message's status lock, then the handle locks that freeing a message takes,
// then (a thread giving back the messages it kept) the table of live pools'
// lock. The free lists' locks are leaves.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "libraries/kov/source/kov/atomic_value.h"
#include "libraries/kov/source/kov/id_index.h"
#include "libraries/kov/source/kov/lock.h"

class Context_Manager_t;
class Handle_t;
class Message_Pool_t;

#define DEFAULT_BUFFER_SIZE 20480

enum Message_Type_e { M_NULL = 0, M_SOCKET_ACCEPT = 1, M_SOCKET_CONNECT = 2, M_READ = 3, M_WRITE = 4 };
enum Message_Status_e { MST_FREE = 0, MST_POSTED = 1, MST_HANDLED = 2 };

// Completion results of the library's own (beside errno values and engine numbers).
enum {
  KOV_RESULT_CANCELLED = 995,
  KOV_RESULT_RECV_TIMEOUT = 50000,
  KOV_RESULT_HANDLE_GONE = -4,
  KOV_RESULT_RESOLVER_BASE = 200000
};

class Message_t {
 public:
  Message_t();
  virtual ~Message_t();
  Message_t(const Message_t&) = delete;
  Message_t& operator=(const Message_t&) = delete;

  char* buffer() { return data; }
  int result() const { return IoResult; }
  int error() const { return IoResult; }
  uint64_t size() const { return NumberOfBytesTransferred; }
  Message_Status_e status() const { return m_status; }
  void setResult(int r) { IoResult = r; }
  bool verbose() const { return _verbose; }
  void verbose(bool v) { _verbose = v; }

  bool getForUse(unsigned long data_size, unsigned long newId);
  // getForUse that keeps the status lock held when it succeeds.
  bool getForUseLocked(unsigned long data_size, unsigned long newId);
  void allocData(unsigned long size);
  void freeDataBuffer();
  bool setHandled();
  // setHandled while the message still has id.
  bool setHandled(uint64_t id);
  bool setRollbackPosted();
  // known: a handle the caller holds, used when it is still the message's.
  void freeForUse(Handle_t* known = nullptr);
  bool tryFreeForUse();
  Handle_t* findHandle();

  static bool ReceiveAsyncEvent(Message_t* msg);

  bool _verbose;
  uint64_t m_id;
  uint64_t Handle_id;
  Context_Manager_t* Context_Manager;
  int32_t IoResult;
  uint64_t NumberOfBytesTransferred;
  char* data;
  uint64_t data_size;
  Message_Type_e type;
  uint32_t enviado;
  char cachedFixedBufferData[DEFAULT_BUFFER_SIZE + 1];
  std::atomic<Message_Status_e> m_status;
  // On its handle's message list (set and cleared under the handle's
  // m_poolLock): a free of a message no list holds takes no handle lock.
  std::atomic<bool> m_onHandle{false};
  Lock_t m_statusLock;
  // The pool that made the message: a freed message goes on its free list.
  Message_Pool_t* m_ownerPool = nullptr;
};

class Message_Pool_t {
 public:
  Message_Pool_t();
  virtual ~Message_Pool_t();
  Message_Pool_t(const Message_Pool_t&) = delete;
  Message_Pool_t& operator=(const Message_Pool_t&) = delete;

  bool start();
  void stop();
  // A posted message with a new id, its status lock held by the caller.
  Message_t* getMessageLocked(unsigned long data_size);
  Message_t* findMessage(unsigned long id);
  Message_t* findMessageHandled(unsigned long id);
  void tryClosingMessage(Message_t* m, int nTime, int nMaxTimes);
  void tryClosingAllMessages(int nMaxTimes);
  void info(std::string& out, bool json);
  size_t size();

  // The id step of getMessageLocked (1 .. 2^31-1, then 1 again).
  uint64_t nextId();

  // A freed message offers itself here (taken under the status lock; only
  // tried locks are taken while a free list's lock is held). The last few
  // a thread frees stay with that thread, which takes them back first
  // without a lock: a lane's worker frees two messages a round trip and
  // takes two (both free-list locks were taken twice a round trip).
  void offerFree(Message_t* m);

  // Every message made, for the walks (stop, info); only a new message
  // takes m_poolLock on the way out: a free one is taken without it.
  std::vector<Message_t*> m_pool;
  Lock_t m_poolLock;
  // Lookups by id and free messages, so that a completion costs no walk.
  // The index has locks of its own: a lookup does not take m_poolLock.
  struct IdOf {
    uint64_t operator()(const Message_t* m) const { return __atomic_load_n(&m->m_id, __ATOMIC_ACQUIRE); }
  };
  Pooled_Id_Index_t<Message_t, IdOf> m_byId;
  // Free messages split over lists, each thread freeing to and taking from
  // its own first: a lane's worker takes back what it freed, with no other
  // lane on that lock (one list under one lock was the engine's most
  // contended lock with 200 clients, twice a round trip).
  static constexpr unsigned kFreeLists = 16;
  struct alignas(64) FreeList {
    std::mutex lock;
    std::vector<Message_t*> list;
  };
  FreeList m_free[kFreeLists];
  // Free messages handed back to a free list (a thread's own handful
  // that it cannot keep).
  void returnFree(Message_t* const* ms, unsigned n);
  // Tells this pool from one made later at the same address, so that a
  // thread's kept messages never reach a pool that has ended.
  const uint64_t m_serial;
  struct {
    kov::__Atomic_Value_t<uint64_t> id;
  } last_message;
};
