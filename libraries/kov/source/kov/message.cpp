/*
 * Moves messages from free to posted to handled and back to free, and pools them so that a
 * finished message is reused instead of deleted. getMessageLocked takes a free message from the
 * calling thread's own handful, then from the shared free lists, and makes a new one when both
 * come up empty; freeForUse resets a message and offers it back by the same route. Status changes
 * happen under each message's status lock, while the id index and the free lists have locks of
 * their own, so reuse does not need the pool lock. ReceiveAsyncEvent carries a completion's result
 * and state change over to the handle.
 */
#include "libraries/kov/source/kov/message.h"

#include <atomic>
#include <cstdio>
#include <sstream>
#include <unordered_set>

#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/source/kov/context.h"
#include "libraries/kov/source/kov/context_manager.h"
#include "libraries/kov/source/kov/handle.h"
#include "libraries/kov/source/kov/linux/engine.h"
#include "libraries/kov/source/kov/linux/socket.h"
#include "libraries/kov/source/kov/os.h"

static const char* kMsgUnit = "libraries/kov/source/kov/message";

Message_t::Message_t()
    : _verbose(false),
      m_id(0),
      Handle_id(0),
      Context_Manager(nullptr),
      IoResult(0),
      NumberOfBytesTransferred(0),
      data(nullptr),
      data_size(0),
      type(M_NULL),
      enviado(0),
      m_status(MST_FREE),
      m_statusLock(true) {
  cachedFixedBufferData[0] = 0;
}

Message_t::~Message_t() {
  // Returns early when the message is already free, so the buffer is checked once more below.
  freeForUse();
  if (data && data != cachedFixedBufferData) delete[] data;
  data = nullptr;
}

bool Message_t::getForUse(unsigned long size, unsigned long newId) {
  if (!getForUseLocked(size, newId)) return false;
  m_statusLock.unlock();
  return true;
}

// Tries the status lock instead of waiting, so a message another thread is busy with is refused
// and the caller moves on. The lock is held on return only when the result is true.
bool Message_t::getForUseLocked(unsigned long size, unsigned long newId) {
  if (!m_statusLock.tryLock()) return false;
  if (m_status != MST_FREE) {
    m_statusLock.unlock();
    return false;
  }
  enviado = 0;
  __atomic_store_n(&m_id, newId, __ATOMIC_RELEASE);  // findMessage reads it without the pool's lock
  m_status = MST_POSTED;
  allocData(size);
  return true;
}

// A size of 0 leaves the buffer as it is. Up to 20480 bytes use the array inside the message;
// 20481 gets a heap block of 20482, one spare byte as in the array. data_size records the size
// asked for, without the spare byte.
void Message_t::allocData(unsigned long size) {
  if (size == 0) return;
  if (data && data != cachedFixedBufferData) delete[] data;
  data_size = size;
  data = size <= DEFAULT_BUFFER_SIZE ? cachedFixedBufferData : new char[size + 1];
}

void Message_t::freeDataBuffer() {
  if (data_size == 0) return;
  if (data && data != cachedFixedBufferData) delete[] data;
  data = nullptr;
  data_size = 0;
}

// Claims a posted message: of two threads that call this for the same completion, one gets true
// and the other false.
bool Message_t::setHandled() {
  Locker_t lk(&m_statusLock);
  if (m_status != MST_POSTED) return false;
  m_status = MST_HANDLED;
  return true;
}

bool Message_t::setHandled(uint64_t id) {
  // getForUseLocked writes the id under this same lock, so it cannot change between the comparison
  // and the status change.
  Locker_t lk(&m_statusLock);  // the id is checked again: the message may have been reused
  if (m_id != id || m_status != MST_POSTED) return false;
  m_status = MST_HANDLED;
  return true;
}

// Undoes a claim made by setHandled, so that the message can be claimed again.
bool Message_t::setRollbackPosted() {
  Locker_t lk(&m_statusLock);
  if (m_status != MST_HANDLED) return false;
  m_status = MST_POSTED;
  return true;
}

void Message_t::freeForUse(Handle_t* known) {
  Locker_t lk(&m_statusLock);
  // Makes a second free harmless: the message is not offered to the pool twice.
  if (m_status == MST_FREE) return;
  // The handle the caller holds, when it is still the message's: no lookup.
  // A message no handle's list holds (a write its completion took out) needs none.
  if (m_onHandle.load()) {
    Handle_t* h = known && Context_Manager && Handle_id != 0 && known->id == Handle_id ? known : findHandle();
    // Must come before Context_Manager and Handle_id are cleared, because findHandle needs both.
    if (h) h->delMessage(this);
  }
  freeDataBuffer();
  Context_Manager = nullptr;
  Handle_id = 0;
  type = M_NULL;
  m_status = MST_FREE;
  // Comes last, after the status is MST_FREE, because getForUseLocked refuses other states.
  // Another thread may find the message on a list while this lock is still held; its tryLock then
  // fails and it puts the message back.
  if (m_ownerPool) m_ownerPool->offerFree(this);
}

bool Message_t::tryFreeForUse() {
  // freeForUse takes this lock again while it is held here, so m_statusLock has to be re-entrant
  // for its owner. A handled message is left to the thread working on it; one already free answers
  // true.
  TryLocker_t lk(&m_statusLock);
  if (!lk.isLocked() || m_status == MST_HANDLED) return false;
  freeForUse();
  return true;
}

Handle_t* Message_t::findHandle() {
  if (!Context_Manager || Handle_id == 0) return nullptr;
  return Context_Manager->findHandleId(Handle_id);
}

// True means the message is still the caller's to process. On false a non-null message has already
// been freed and must not be touched as if it were still posted.
bool Message_t::ReceiveAsyncEvent(Message_t* msg) {
  if (!msg) return false;
  Context_Manager_t* cm = msg->Context_Manager;
  if (!cm) {
    if (msg->_verbose) KOV_LOG(LEVEL_ERROR, 'E', "MSG") << "error, null context manager in ReceiveAsyncEvent";
    msg->freeForUse();
    return false;
  }
  if (cm->isStopped()) {
    if (cm->verbose())
      KOV_LOG(LEVEL_WARNING, 'W', "MSG") << "warning, context manager is stopped in ReceiveAsyncEvent";
    Handle_t* h = cm->findHandleId(msg->Handle_id);
    if (h && h->state == H_SOCKET_ACCEPTING) {
      // Copied before h->init runs, so the context lookup does not depend on what init leaves in
      // the handle.
      const uint64_t ctxId = h->Context_id;
      if (h->socket != -1) {
        SocketClose(h);
        h->init(H_CLOSED);
      }
      Context_t* ctx = cm->m_Context_Pool ? cm->m_Context_Pool->findContext(ctxId) : nullptr;
      if (ctx) {
        // Cleared before Close, so that Close finds no handle id in the context.
        ctx->contextHandleId = 0;
        ctx->Close();
        ctx->status = CS_FREE;
      }
    }
    msg->freeForUse();
    return false;
  }
  Handle_t* h = cm->findHandle(msg->Handle_id);
  if (!h) {
    if (cm->verbose())
      KOV_LOG(LEVEL_WARNING, 'W', "MSG") << "warning, null handle in ReceiveAsyncEvent" << " hnd id: "
                                         << msg->Handle_id << " msg: " << (void*)msg << " id: " << msg->m_id;
    msg->freeForUse();
    return false;
  }
  h->setAccess();
  h->IoResult = msg->IoResult;
  // Turns the pending state into its completed one. Only a working handle goes idle, and then just
  // the flag for the message's own direction is cleared: a finished read leaves sending alone.
  // Other states stay as they are.
  switch (h->state) {
    case H_SOCKET_ACCEPTING: h->state = H_SOCKET_ACCEPT; break;
    case H_SOCKET_CONNECTING: h->state = H_SOCKET_CONNECT; break;
    case H_WORKING:
      h->state = H_IDLE;
      if (msg->type == M_READ) h->receiving = false;
      if (msg->type == M_WRITE) h->sending = false;
      break;
    default: break;
  }
  return true;
}

namespace {

// The pools that exist, by serial: a thread that keeps messages of a pool
// gives them back only while the pool exists. Never destroyed: threads may
// still end while the process exits.
std::mutex& livePoolsMutex() {
  static auto* m = new std::mutex();
  return *m;
}
// Read and changed only with livePoolsMutex held.
std::unordered_set<uint64_t>& livePools() {
  static auto* s = new std::unordered_set<uint64_t>();
  return *s;
}
uint64_t registerPool() {
  static std::atomic<uint64_t> last{0};
  // The first serial is 1, which leaves 0 to mean that a thread keeps messages of no pool.
  const uint64_t serial = ++last;
  std::lock_guard<std::mutex> g(livePoolsMutex());
  livePools().insert(serial);
  return serial;
}

// The free messages this thread keeps, all of one pool (the one it freed
// into last).
struct KeptMessages {
  static constexpr unsigned kMax = 4;
  Message_Pool_t* pool = nullptr;
  uint64_t serial = 0;
  unsigned n = 0;
  Message_t* items[kMax];
  // Hands what is kept back to its pool, when that still exists, and keeps
  // nothing (a pool that ended deleted them itself).
  void giveBack() {
    if (n) {
      // Held until returnFree is done: the pool's destructor needs this mutex to erase its serial,
      // so the pool cannot go away in the middle.
      std::lock_guard<std::mutex> g(livePoolsMutex());
      if (livePools().count(serial)) pool->returnFree(items, n);
    }
    n = 0;
    pool = nullptr;
    serial = 0;
  }
  bool of(const Message_Pool_t* p) const { return pool == p && serial == p->m_serial; }
  ~KeptMessages() { giveBack(); }
};
thread_local KeptMessages tlsKept;

}  // namespace

Message_Pool_t::Message_Pool_t() : m_poolLock(true), m_serial(registerPool()) {}

Message_Pool_t::~Message_Pool_t() {
  {
    // First: no thread gives messages back from now on.
    std::lock_guard<std::mutex> g(livePoolsMutex());
    livePools().erase(m_serial);
  }
  // Messages freed here may land in this thread's kept handful. The serial is already gone, so
  // giveBack later drops those pointers instead of using them.
  stop();
  Locker_t lk(&m_poolLock);
  for (Message_t* m : m_pool) {
    // Keeps the freeForUse in the message's destructor from offering it to the pool being torn
    // down.
    m->m_ownerPool = nullptr;
    delete m;
  }
  m_pool.clear();
  m_byId.clear();
  for (FreeList& f : m_free) f.list.clear();
}

bool Message_Pool_t::start() {
  tryClosingAllMessages(10);
  return true;
}

// After the patient rounds, whatever is still in use is freed outright, handled messages included,
// waiting for each status lock.
void Message_Pool_t::stop() {
  tryClosingAllMessages(10);
  Locker_t lk(&m_poolLock);
  for (Message_t* m : m_pool)
    if (m->m_status != MST_FREE) m->freeForUse();
}

uint64_t Message_Pool_t::nextId() {
  // The generator only counts up; the id is its place in the cycle 1 ..
  // 2^31-1. Storing 1 at the wrap let threads that counted past it meanwhile
  // hand out 1, 2, ... a second time.
  constexpr uint64_t kIds = 0x7fffffffu;
  const uint64_t n = ++last_message.id;
  // A count of 2147483647 gives id 2147483647 and the next count gives 1. Zero never comes out,
  // which lets findMessage treat it as no id.
  return (n - 1) % kIds + 1;
}

namespace {
// This thread's free list (the same in every pool): threads take turns.
unsigned ownFreeList() {
  static std::atomic<unsigned> next{0};
  // Threads 0 to 15 get a list each and thread 16 shares list 0. Relaxed order is enough, as only
  // the number's uniqueness matters.
  thread_local const unsigned mine = next.fetch_add(1, std::memory_order_relaxed);
  return mine % Message_Pool_t::kFreeLists;
}
}  // namespace

void Message_Pool_t::offerFree(Message_t* m) {
  KeptMessages& kept = tlsKept;
  // A thread keeps messages of one pool at a time, so freeing into another pool first hands back
  // what it held.
  if (!kept.of(this)) {
    kept.giveBack();
    kept.pool = this;
    kept.serial = m_serial;
  }
  if (kept.n < KeptMessages::kMax) {
    kept.items[kept.n++] = m;
    return;
  }
  FreeList& f = m_free[ownFreeList()];
  std::lock_guard<std::mutex> g(f.lock);
  f.list.push_back(m);
}

void Message_Pool_t::returnFree(Message_t* const* ms, unsigned n) {
  FreeList& f = m_free[ownFreeList()];
  std::lock_guard<std::mutex> g(f.lock);
  f.list.insert(f.list.end(), ms, ms + n);
}

Message_t* Message_Pool_t::getMessageLocked(unsigned long size) {
  const uint64_t id = nextId();
  const unsigned own = ownFreeList();
  std::vector<Message_t*> busy;  // free but briefly locked by another thread: offered again below
  Message_t* taken = nullptr;
  // Taken with its status lock, which the caller releases after the post.
  auto take = [&](Message_t* m) {
    const uint64_t old = m->m_id;
    if (!m->getForUseLocked(size, id)) {
      // A message refused while in another state is dropped from the list without loss: freeForUse
      // offers it again when that use ends.
      if (m->m_status == MST_FREE) busy.push_back(m);
      return false;
    }
    // Moves the index entry from the old id to the new one, so that a completion carrying the new
    // id finds the message.
    m_byId.rekey(old, id, m);
    taken = m;
    return true;
  };
  // What this thread freed last first, without a lock.
  KeptMessages& kept = tlsKept;
  while (kept.of(this) && kept.n && !taken) take(kept.items[--kept.n]);
  // This thread's list first, then the others in turn.
  for (unsigned k = 0; k < kFreeLists && !taken; ++k) {
    // With own 14 the order is 14, 15, 0, 1 and so on up to 13.
    FreeList& f = m_free[(own + k) % kFreeLists];
    for (;;) {
      Message_t* m = nullptr;
      {
        // Covers just the pop; take then uses the status and index locks without holding this one.
        std::lock_guard<std::mutex> g(f.lock);
        if (f.list.empty()) break;
        m = f.list.back();
        f.list.pop_back();
      }
      if (take(m)) break;
    }
  }
  // Put back only after the search: returning them inside the loop would pop the same locked
  // message again and again.
  if (!busy.empty()) {
    FreeList& f = m_free[own];
    std::lock_guard<std::mutex> g(f.lock);
    f.list.insert(f.list.end(), busy.begin(), busy.end());
  }
  if (taken) return taken;
  Locker_t lk(&m_poolLock);
  Message_t* m = new Message_t();
  m->m_ownerPool = this;
  // Cannot fail: the message starts free, and no other thread knows it before it enters m_pool and
  // the index.
  m->getForUseLocked(size, id);
  m_pool.push_back(m);
  m_byId.put(id, m);
  return m;
}

Message_t* Message_Pool_t::findMessage(unsigned long id) {
  if (id == 0) return nullptr;
  Message_t* m = m_byId.find(id);
  // A message taken for another use meanwhile answers another id.
  return m && __atomic_load_n(&m->m_id, __ATOMIC_ACQUIRE) == id ? m : nullptr;
}

// Finds and claims in one step; null when the id is unknown, was reused or has already been
// claimed.
Message_t* Message_Pool_t::findMessageHandled(unsigned long id) {
  Message_t* m = findMessage(id);
  return m && m->setHandled(id) ? m : nullptr;
}

void Message_Pool_t::tryClosingMessage(Message_t* m, int nTime, int nMaxTimes) {
  m->tryFreeForUse();
  // The first round reports nothing, since messages still in flight are normal then.
  if (nTime == 0) return;
  char text[160];
  snprintf(text, sizeof text, "attempt#:%04d msg:%10p msgstate:%d hndid:%zu", nTime, (void*)m, (int)m->m_status,
           (size_t)m->Handle_id);
  OS_PrintError(0, kMsgUnit, __LINE__, text);
  if (nTime >= nMaxTimes) {
    Handle_t* h = m->findHandle();
    snprintf(text, sizeof text, "attempt#:%04d msg:%10p msgstate:%d hndid:%zu hndstate:%d", nTime, (void*)m,
             (int)m->m_status, (size_t)m->Handle_id, h ? (int)h->state : -1);
    OS_PrintError(0, kMsgUnit, __LINE__, text);
  }
}

// A message freed in a round still counts in that round. One posted message is counted and freed
// in round 0, a warning and a one-second sleep follow, and round 1 finds nothing and returns.
void Message_Pool_t::tryClosingAllMessages(int nMaxTimes) {
  Locker_t lk(&m_poolLock);
  for (int n = 0; n < nMaxTimes; ++n) {
    int inUse = 0;
    for (Message_t* m : m_pool) {
      // A pending accept is normal at this point, so one that can be freed is neither counted nor
      // reported.
      if (m->type == M_SOCKET_ACCEPT) {
        m->tryFreeForUse();
        if (m->m_status == MST_FREE) continue;
      }
      if (m->m_status != MST_FREE) {
        ++inUse;
        tryClosingMessage(m, n, nMaxTimes);
      }
    }
    if (inUse == 0) return;
    char text[96];
    snprintf(text, sizeof text, "### warning, not all messages have been closed (%d/%d)", n + 1, nMaxTimes);
    OS_PrintError(0, kMsgUnit, __LINE__, text);
    OS_Sleep(1000);
  }
}

void Message_Pool_t::info(std::string& out, bool json) {
  Locker_t lk(&m_poolLock);
  long long nFree = 0, nAccept = 0, nPosted = 0, nHandled = 0, mem = 0;
  std::ostringstream os, msgs;
  bool first = true;
  for (Message_t* m : m_pool) {
    if (m->m_status == MST_FREE)
      ++nFree;
    else if (m->m_status == MST_POSTED)
      (m->type == M_SOCKET_ACCEPT ? nAccept : nPosted)++;
    else if (m->m_status == MST_HANDLED)
      ++nHandled;
    // Each message carries its 20480-byte array whether used or not, so that is the least it
    // counts for; one with 30000 bytes counts as 30000.
    mem += m->data_size > 20479 ? (long long)m->data_size : 20480;
    if (json) {
      msgs << (first ? "" : ",") << "{\"Id\":\"" << m->m_id << "\",\"HandleId\":\"" << m->Handle_id
           << "\",\"IoResult\":" << m->IoResult << ",\"Type\":" << (int)m->type << ",\"Size\":\""
           << m->NumberOfBytesTransferred << "\",\"DataSize\":\"" << m->data_size << "\",\"Status\":"
           << (int)m->m_status << "}";
      first = false;
    }
  }
  // The JSON form is a bare member without enclosing braces, for the caller to place inside an
  // object.
  if (json)
    os << "\"MessagePool\":{\"Messages\":[" << msgs.str() << "],\"Free\":" << nFree << ",\"PostedInAccept\":"
       << nAccept << ",\"Posted\":" << nPosted << ",\"Handled\":" << nHandled << ",\"Total\":" << m_pool.size()
       << ",\"BufferMemory\":" << mem << "}";
  else
    os << "\n*** Message Pool Info ***" << "\nFree             :" << nFree << "\nPosted In Accept :" << nAccept
       << "\nPosted           :" << nPosted << "\nHandled          :" << nHandled
       << "\nTotal            :" << m_pool.size() << "\nBuffer Memory    :" << mem << "bytes\n";
  out += os.str();
}

size_t Message_Pool_t::size() {
  Locker_t lk(&m_poolLock);
  return m_pool.size();
}
