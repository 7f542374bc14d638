/*
 * Keeps record, table and virtual locks, the register of opens and the cache notices, and repeats
 * changes to a mirror engine when one is in use. Tables are spread over hash buckets. RLock,
 * RUnLock and GetNextRecno can run under one bucket word (tBucketGuard); the other lock state here
 * is reached under tAllLock, which closes the gates and waits until the bucket words are free.
 * Public methods lock, count and call the mirror, while Bucket and Table helpers do the work. Code
 * under a bucket guard must not take tAllLock: it would wait for its own word.
 */
#include "lib_velmorix/lock/lockserver.h"
#include "lib_velmorix/lock/lockarrays.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "lib_base/translate.h"
#include "lib_base/tokenizer.h"
#include "lib_common/errorlog.h"
#include "lib_velmorix/lock/lockfailure.h"

using velmorix::tString;

namespace {

bool Empty(const char* s) { return s == nullptr || *s == '\0'; }

msrecno TokenRecno(const tString& tok) { return RecnoOfText(tok.Str()); }

// Locks every listed number that has no lock yet, each at its sorted place.
void LockListed(tTableLocks& t, tTokList& numbers, mshandleT owner, msint location) {
  // A number that is listed twice is found on its second turn and adds nothing. With locks on 5
  // and 9, the list 7,5,7 inserts 7 at index 1, then finds 5 and 7 in place.
  tStrIterator it(numbers);
  for (it.GoFirst(); !it.EOL(); it.GoNext()) {
    msrecno r = TokenRecno(*it.Current());
    int at;
    if (!t.FindLockNode(r, at)) t.InsertLock(at, owner, r, location);
  }
}
}  // namespace

tLockState::tLockState() {
  // All buckets exist from the start, so a hash in range can index the array without a null test.
  buckets.Capacity(kLockBuckets);
  for (int i = 0; i < kLockBuckets; ++i) buckets.Add(new tLockServerNode);
}

tLockState::~tLockState() {
  // Each list is destroyed by name, so a new member that owns its nodes needs its own call here.
  buckets.Destroy();
  owner_list.Destroy();
  aVirtualLockList.Destroy();
}

tRecordLockServer::tRecordLockServer(tLockServerSettings settings)
    : settings_(std::move(settings)),
      verbose_(settings_.bVerbose),
      state_(new tLockState),
      location_timeout_([this](const char* module, const std::string& text) { Log(module, text); }) {
  // Callbacks left unset get a default, so that Log and the mirror checks can call them without a
  // test. They are filled in the body, so nothing may log through this object before this point.
  if (!settings_.modeText) settings_.modeText = [] { return std::string("STANDALONE"); };
  if (!settings_.isMirrorRole) settings_.isMirrorRole = [] { return false; };
  if (!settings_.console) settings_.console = LockConsoleDefault;
  if (!settings_.errorLog)
    settings_.errorLog = [](const std::string& text) { LogError(text.c_str(), false, eSysMsgInfo, true); };
}

tRecordLockServer::~tRecordLockServer() { delete state_; }

void tRecordLockServer::Log(const char* tag, const std::string& msg) const {
  // The tag is put between one pair of brackets, and a caller can close and reopen them to add a
  // level: "tRecordLockServer][FATAL" in the default mode gives
  // "[tRecordLockServer][FATAL][STANDALONE] " before the message.
  std::string line = "[";
  line += tag;
  line += "][";
  line += settings_.modeText();
  line += "] ";
  line += msg;
  settings_.console(line);
}

void tRecordLockServer::LogF(const char* tag, const char* fmt, ...) const {
  char buf[10240];  // longer messages are cut
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  Log(tag, buf);
}

tLockServerNode& tRecordLockServer::Bucket(msint hash) {
  // The range test stands before the index, so callers outside the fast path can pass a hash on as
  // it came.
  if (hash < 0 || hash >= kLockBuckets) LockConsistencyFailure(__FILE__, __LINE__, "Invalid lock bucket hash");
  return state_->buckets[hash];
}

// The pointer is only lent: pMirrorLockClient_ keeps the engine. The call can sleep for up to 15
// seconds while a synchronisation runs.
tRecordLockEngine* tRecordLockServer::MirrorIfOk() { return IsMirrorOk() ? pMirrorLockClient_.get() : nullptr; }

namespace {
// The servers whose whole state this thread holds (a test may run one
// server as another's mirror, so the mark is per server).
thread_local std::vector<const void*> tlsHeldServers;

// Callers may ignore the result: a wait that returns early, because the word changed or a signal
// came, is followed by a new look at the word in BucketLockWait.
long Futex(std::atomic<int>& w, int op, int val) {
  return syscall(SYS_futex, reinterpret_cast<int*>(&w), op, val, nullptr, nullptr, 0);
}

// The contended half of a bucket lock, as a plain futex mutex: mark the word
// "held with sleepers" and sleep until it was free when taken.
void BucketLockWait(std::atomic<int>& w, int seen) {
  // The word is 0 when free, 1 when held and 2 when held with possible sleepers. Say it is 1: the
  // exchange writes 2 and gives 1, so the thread sleeps; after the release it exchanges again,
  // gets 0 and owns the lock. The word then stays at 2, since others may still sleep, at the price
  // of one needless wake if none do.
  if (seen != 2) seen = w.exchange(2, std::memory_order_seq_cst);
  while (seen != 0) {
    // The kernel puts the thread to sleep only if the word is still 2, so a release between the
    // exchange and this call is not missed.
    Futex(w, FUTEX_WAIT_PRIVATE, 2);
    seen = w.exchange(2, std::memory_order_seq_cst);
  }
}

void BucketUnlock(std::atomic<int>& w) {
  // Release order shows the next holder what was changed under the lock. One sleeper is woken, and
  // as it writes 2 again, those behind it get their turn when it releases.
  if (w.exchange(0, std::memory_order_release) == 2) Futex(w, FUTEX_WAKE_PRIVATE, 1);
}
}  // namespace

// All sequentially consistent, a fast path: takes its word, reads an even
// gen, makes sure `used` is set, reads the same gen again. The closer: makes
// gen odd, a sequentially consistent fence, reads `used`, and when set waits
// for the words, then clears it before it opens. A fast path that reads the
// same even gen twice came in before the closer's fence: then the closer sees
// `used` (it was set between the two reads, and no closer cleared it since)
// and sees the word held. Every write of a word is a read-modify-write, so a
// load that sees it free, with the acquire fence after it, synchronizes with
// the last release.
inline tRecordLockServer::tBucketGuard::tBucketGuard(const tRecordLockServer& s, msint hash)
    : g_(s.gates_[unsigned(hash) % kGates]), w_(g_.word[unsigned(hash) / kGates]) {
  // The gate is hash % kGates and the word in it hash / kGates. If kGates were 8, hash 19 would
  // use gate 3 and word 2, and hash 20 would fall into the next gate. An attempt that meets a
  // closed or changing gate starts over from the top.
  for (;;) {
    int seen = 0;
    if (!w_.compare_exchange_strong(seen, 1, std::memory_order_seq_cst, std::memory_order_relaxed))
      BucketLockWait(w_, seen);
    const unsigned long long gen = g_.gen.load(std::memory_order_seq_cst);
    if ((gen & 1) == 0) {
      // Read before it is written, so that entries after the first only load the flag and the
      // threads using this gate do not fight over its cache line.
      if (!g_.used.load(std::memory_order_seq_cst)) g_.used.store(true, std::memory_order_seq_cst);
      if (g_.gen.load(std::memory_order_seq_cst) == gen) return;
    }
    // The word has to be free before the wait. The closer holds the gate's mutex and spins until
    // the words are 0, so neither thread would get on otherwise. The mutex is dropped again at
    // once, as only the waiting matters.
    BucketUnlock(w_);
    std::lock_guard<std::mutex> wait(g_.m);  // until the closer opens it
  }
}

inline tRecordLockServer::tBucketGuard::~tBucketGuard() { BucketUnlock(w_); }

bool tRecordLockServer::tGate::Empty() const {
  // Four words a step into four sums, no branch per word: a gate marked
  // used is read whole, and its words are nearly always free. Acquire loads
  // are plain loads on x86-64; ThreadSanitizer, which ignores fences, sees
  // by them that a free word follows its holder's release.
  static_assert(kGateBuckets % 4 == 0);
  int a = 0, b = 0, c = 0, d = 0;
  for (int i = 0; i < kGateBuckets; i += 4) {
    a |= word[i].load(std::memory_order_acquire);
    b |= word[i + 1].load(std::memory_order_acquire);
    c |= word[i + 2].load(std::memory_order_acquire);
    d |= word[i + 3].load(std::memory_order_acquire);
  }
  return (a | b | c | d) == 0;
}

void tRecordLockServer::CloseGates() const {
  // gen changes only here and in Open, under the server lock.
  for (tGate& g : gates_) {
    // The mutexes are taken in array order and stay locked until Open, so a fast path that finds
    // its gate closed can sleep on one. An even gen means open and an odd one closed: 6 becomes 7
    // here and 8 in Open.
    g.m.lock();
    g.gen.store(g.gen.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  // One fence serves all the gates, which is why marking them and waiting for them are two
  // separate loops.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  for (tGate& g : gates_) {
    // A gate without the mark let nobody in since it was last closed, so its words need not be
    // read. A thread may hold one of them for a moment, but it will see the changed gen and back
    // off.
    if (!g.used.load(std::memory_order_relaxed)) continue;
    while (!g.Empty()) std::this_thread::yield();
    g.used.store(false, std::memory_order_relaxed);
  }
  std::atomic_thread_fence(std::memory_order_acquire);
}

void tRecordLockServer::tGate::Open() {
  // gen turns even before the mutex is freed, so that a thread woken by the unlock finds the gate
  // open and need not go round again.
  gen.store(gen.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  m.unlock();
}

void tRecordLockServer::EnterAll() const {
  srvLock_.Enter();
  // One thread may enter several times, so srvLock_ has to admit its holder again. Just the
  // outermost entry closes the gates; a second closing would block on mutexes this thread already
  // holds.
  if (allDepth_.fetch_add(1, std::memory_order_relaxed) == 0) {
    CloseGates();
    tlsHeldServers.push_back(this);
  }
}

void tRecordLockServer::ExitAll() const {
  if (allDepth_.fetch_sub(1, std::memory_order_relaxed) == 1) {
    tlsHeldServers.erase(std::find(tlsHeldServers.begin(), tlsHeldServers.end(), this));
    // The gates open while srvLock_ is still held. In the other order the next thread could start
    // closing gates that this one is still opening.
    for (int i = kGates - 1; i >= 0; --i) gates_[i].Open();
  }
  srvLock_.Exit();
}

// Speaks for the calling thread only, and only for the whole state: holding a bucket guard does
// not count.
bool tRecordLockServer::HoldsAllListed() const {
  return std::find(tlsHeldServers.begin(), tlsHeldServers.end(), this) != tlsHeldServers.end();
}

void tRecordLockServer::FoldFastCounters() {
  for (tBucketCounters& b : bucketCnt_) {
    // The gates have to be closed, since these are plain numbers changed under a bucket guard.
    // exchange leaves 0 behind, so nothing is added twice: a total of 10 with buckets at 3 and 4
    // becomes 17 and stays 17 on a second fold.
    counters_.cntRLockOK += std::exchange(b.rlockOK, 0);
    counters_.cntRLockFAILED += std::exchange(b.rlockFAILED, 0);
    counters_.cntRUnLock += std::exchange(b.runlock, 0);
    counters_.cntGetNextRecno += std::exchange(b.nextrecno, 0);
  }
}

// A master that yielded keeps the engine of its former mirror, now its
// master: repeated there, its master's own changes would come back to it.
msboolean tRecordLockServer::HasMirror() { return pMirrorLockClient_ != nullptr && !settings_.isMirrorRole(); }

msboolean tRecordLockServer::IsMirrorOk() {
  if (!pMirrorLockClient_) return false;
  if (pMirrorLockClient_->IsConnected()) return true;
  // A running synchronisation brings the mirror's connection up: wait for it
  // (bounded as the release of the hold is).
  for (int n = 1; n <= 15 && bOnMirrorSync_.load() && !pMirrorLockClient_->IsConnected(); ++n) {
    LogF("tRecordLockServer", msTr("Waiting for Mirror Sync (%d)...\n"), n);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // Asked once more, because the loop also ends when the synchronisation is over or the 15 tries
  // are used up.
  return pMirrorLockClient_->IsConnected();
}

// Gives the engine whatever the state of its connection, or null when none is set; MirrorIfOk is
// the one that checks.
tRecordLockEngine* tRecordLockServer::GetMirrorClient() { return pMirrorLockClient_.get(); }

void tRecordLockServer::SetMirrorClient(std::unique_ptr<tRecordLockEngine> mirror) {
  tAllLock all_(*this);
  // The assignment destroys the former engine. Under the all-lock no other thread can be inside a
  // repeat to it, as repeats are made under a bucket guard or the all-lock.
  pMirrorLockClient_ = std::move(mirror);
}

void tRecordLockServer::SetLockContextID(const char* id) {
  tAllLock all_(*this);
  state_->sLockContextId = id ? id : "";
}

void tRecordLockServer::GetLockContextID(tString& id) {
  tAllLock all_(*this);
  // Passes the characters and not the string object, so the caller's string shares no body with
  // the one kept here.
  id = state_->sLockContextId.Str();
}

tString tRecordLockServer::OwnerText(mshandleT owner, msint location) const {
  tString info;
  state_->owner_list.GetOnwerInfo(owner, location, CheckDeadLock(), info);
  return info;
}

// ---- record and table locks ----------------------------------------------

inline void tRecordLockServer::LeaveWait(mshandleT owner, msint location) {
  if (!CheckDeadLock()) return;
  // An owner that got its lock waits for nobody. If the note stayed, DeadLockCheck would still
  // follow it and could report a loop that no longer exists.
  if (tOwnerNode* n = state_->owner_list.Find(owner, location)) n->SetLockHeld(0, 0, nullptr, 0);
}

[[gnu::always_inline]] inline bool tRecordLockServer::TableRLock(tTableLocks& t, mshandleT owner, msrecno recno,
                                                                 msint location) {
  // An exclusive open keeps everyone else out already.
  if (t.Exclusive()) return true;
  int at;
  // On success at is the index of the lock; otherwise it is the place the record belongs in the
  // sorted list, which InsertLock below relies on.
  if (t.FindLockNode(recno, at)) {
    tRecordLockNode& n = t.locks[at];
    // A lock that the same owner and location already hold is granted again without a second node,
    // so repeated locks are not counted.
    if (!n.HeldBy(owner, location)) {
      ++n.cnt_lock_failed;
      if (CheckDeadLock()) DeadLockStep(owner, location, n, t.TableName(), false);
      return false;
    }
  } else {
    t.InsertLock(at, owner, recno, location);
  }
  LeaveWait(owner, location);
  return true;
}

[[gnu::always_inline]] inline bool tRecordLockServer::BucketRLock(tLockServerNode& b, mshandleT owner,
                                                                  const char* table, msrecno recno,
                                                                  msint location) {
  tTableLocks* t = b.Find(table);
  if (!t) {
    // A table just made has no locks, so nobody can refuse and index 0 is the right place.
    t = b.FindOrCreate(table);
    t->InsertLock(0, owner, recno, location);
    return true;
  }
  return TableRLock(*t, owner, recno, location);
}

msboolean tRecordLockServer::RLock(mshandleT owner, msint hash, mscpchar table, msrecno recno, msint location) {
  // Both halves do the same work. They differ in what they hold, one bucket word or the whole
  // server, and in where they count.
  if (FastPath(hash)) {
    tBucketGuard bucket(*this, hash);
    tBucketCounters& bl = bucketCnt_[hash];
    const bool ok = BucketRLock(state_->buckets[hash], owner, table ? table : "", recno, location);
    if (ok) {
      ++bl.rlockOK;
      // Repeated only after a grant and before the bucket is let go, so the mirror gets the grants
      // and releases of one bucket in the order they were made here. Its answer is dropped.
      if (tRecordLockEngine* m = Mirror()) m->RLock(owner, hash, table, recno, location);
    } else {
      ++bl.rlockFAILED;
    }
    return ok;
  }
  tAllLock all_(*this);
  bool ok = BucketRLock(Bucket(hash), owner, table ? table : "", recno, location);
  if (ok) {
    ++counters_.cntRLockOK;
    if (tRecordLockEngine* m = Mirror()) m->RLock(owner, hash, table, recno, location);
  } else {
    ++counters_.cntRLockFAILED;
  }
  return ok;
}

bool tRecordLockServer::BucketRMultLock(tLockServerNode& b, mshandleT owner, const char* table,
                                        const char* recnos, tString& sLockOwner, msint location) {
  // Commas part the numbers; empty tokens are skipped.
  tTokList numbers(recnos, ",");
  tTableLocks* t = b.Find(table);
  if (!t) {
    t = b.FindOrCreate(table);
    LockListed(*t, numbers, owner, location);
    return true;
  }
  // The list is checked to its end before anything is locked, so the call gets all the records or
  // none. If 4,8,15 is asked for and another owner holds 8, the loop returns at 8 and 4 has not
  // been locked.
  bool anyFree = false;
  tStrIterator it(numbers);
  for (it.GoFirst(); !it.EOL(); it.GoNext()) {
    tRecordLockNode* n = t->Lock(TokenRecno(*it.Current()));
    if (!n) {
      anyFree = true;
    } else if (!n->HeldBy(owner, location)) {
      tString info = OwnerText(n->owner, n->location);
      // Written only on a refusal; after a grant the caller's string is as it was.
      sLockOwner = info.Len() == 0 ? "NULL|NULL" : info.Str();
      ++n->cnt_lock_failed;
      if (CheckDeadLock()) DeadLockStep(owner, location, *n, t->TableName(), true);
      return false;
    }
  }
  // Without a free number there is nothing to insert: the caller already holds each record on the
  // list, or the list is empty.
  if (anyFree) LockListed(*t, numbers, owner, location);
  LeaveWait(owner, location);
  return true;
}

msboolean tRecordLockServer::RMultLock(mshandleT owner, msint hash, mscpchar table, mscpchar recnos,
                                       tString& sLockOwner, msint location) {
  tAllLock all_(*this);
  bool ok = BucketRMultLock(Bucket(hash), owner, table ? table : "", recnos, sLockOwner, location);
  if (ok) {
    ++counters_.cntRLockOK;
    if (tRecordLockEngine* m = Mirror()) {
      // The mirror gets a string of its own, so that its answer cannot overwrite the caller's
      // sLockOwner.
      tString ignored;
      m->RMultLock(owner, hash, table, recnos, ignored, location);
    }
  } else {
    ++counters_.cntRLockFAILED;
  }
  return ok;
}

void tRecordLockServer::NotifyCache(tTableLocks& t, const char* cWho, const tString& op) {
  // A server in the mirror role stays silent, since the master runs the same release and sends the
  // notices itself.
  if (settings_.isMirrorRole()) return;
  for (int i = 0; i < t.cache_location_list.Count(); ++i) {
    const tLocationOwner& reg = t.cache_location_list[i];
    // A failed send is logged and the loop goes on, so one location that cannot be told does not
    // keep the notice from the rest.
    if (!SendGLBCacheNotify(reg.iCacheLocation, op.Str()))
      LogF("tTableLocks][ERROR", msTr("[%s] FAILED TO SEND Location [%i] Notify [%s]\n"), cWho, reg.iCacheLocation,
           op.Str());
    else if (IsVerbose())
      LogF("tTableLocks", msTr("[%s] Sent Location [%i] Notify [%s]\n"), cWho, reg.iCacheLocation, op.Str());
  }
}

[[gnu::always_inline]] inline void tRecordLockServer::TableRUnLock(tTableLocks& t, mshandleT owner, msint location,
                                                                   msrecno recno) {
  // Callers that release by table and not by record pass 0 as recno: FUnLock, SetClose and an
  // unlock without a table name.
  int released = t.ReleaseLocks(owner, location, recno);
  // If no lock was freed, other locations have nothing new to learn, and no notice goes out.
  if (released == 0) return;
  if (released > 50000)
    LogF("tTableLocks::RUnLock", "Table %s Owner %ld Location %d Released %d LOCKS\n", t.TableName().Str(),
         static_cast<long>(owner), location, released);
  if (t.cache_location_list.Count() == 0) return;  // nobody to tell
  tString op("FREETABLE|");
  // For a table named orders the notice reads "FREETABLE|orders".
  op << t.TableName();
  NotifyCache(t, "tLockList::RUnLock", op);
}

[[gnu::always_inline]] inline void tRecordLockServer::BucketRUnLock(tLockServerNode& b, mshandleT owner,
                                                                    const char* table, msrecno recno,
                                                                    msint location) {
  if (Empty(table)) {
    // Without a name each table of this bucket is released for the owner and the recno asked for
    // is not used. Other buckets are not touched; FUnLock loops over them itself.
    for (int i = 0; i < b.tables.Count(); ++i) TableRUnLock(b.tables[i], owner, location, 0);
    return;
  }
  if (tTableLocks* t = b.Find(table)) TableRUnLock(*t, owner, location, recno);
}

// Answers 1 even if nothing was held, so an unlock can be repeated without harm to the caller.
msboolean tRecordLockServer::RUnLock(mshandleT owner, msint hash, mscpchar table, msrecno recno,
                                     msint location) {
  if (FastPath(hash)) {
    tBucketGuard bucket(*this, hash);
    tBucketCounters& bl = bucketCnt_[hash];
    BucketRUnLock(state_->buckets[hash], owner, table, recno, location);
    ++bl.runlock;
    if (tRecordLockEngine* m = Mirror()) m->RUnLock(owner, hash, table, recno, location);
    return 1;
  }
  tAllLock all_(*this);
  BucketRUnLock(Bucket(hash), owner, table, recno, location);
  ++counters_.cntRUnLock;
  if (tRecordLockEngine* m = Mirror()) m->RUnLock(owner, hash, table, recno, location);
  return 1;
}

msboolean tRecordLockServer::FLock(mshandleT owner, msint hash, mscpchar table, msint location) {
  tAllLock all_(*this);
  ++counters_.cntFLock;
  tLockServerNode& b = Bucket(hash);
  const char* name = table ? table : "";
  bool ok = true;
  tTableLocks* t = b.Find(name);
  if (!t) {
    b.FindOrCreate(name)->InsertLock(0, owner, 0, location);
  } else {
    bool haveTableLock = false;
    // Record 0 stands for the whole table and sorts before the record numbers. With own locks on 3
    // and 7 the scan runs to the end and 0 is inserted at index 0; a foreign lock on 9 would
    // refuse the call. An own lock on 0 ends the scan at once, as there is nothing to add.
    for (int i = 0; i < t->locks.Count(); ++i) {
      const tRecordLockNode& n = t->locks[i];
      if (!n.HeldBy(owner, location)) {
        ok = false;
        break;
      }
      if (n.recno == 0) {
        haveTableLock = true;
        break;
      }
    }
    if (ok && !haveTableLock) t->InsertLock(0, owner, 0, location);
  }
  if (tRecordLockEngine* m = Mirror()) m->FLock(owner, hash, table, location);
  return ok;
}

msboolean tRecordLockServer::FUnLock(mshandleT owner, msint hash, mscpchar table, msint location) {
  tAllLock all_(*this);
  if (!Empty(table)) {
    BucketRUnLock(Bucket(hash), owner, table, 0, location);
  } else {
    // Without a table name the hash is not used: the owner's locks at this location are released
    // in all buckets, and then its entry in the owner list. Virtual locks are not part of this.
    for (tLockServerNode& b : Each(state_->buckets)) BucketRUnLock(b, owner, nullptr, 0, location);
    state_->owner_list.ReleaseOwner(owner, location);
  }
  ++counters_.cntFUnLock;
  if (tRecordLockEngine* m = Mirror()) m->FUnLock(owner, hash, table, location);
  return 1;
}

// ---- dead-lock detection ---------------------------------------------------

void tRecordLockServer::DeadLockStep(mshandleT owner, msint location, const tRecordLockNode& held,
                                     const tString& table, bool fromMult) {
  // Called after a refusal, to note whom the refused owner waits for and to follow the waits from
  // there. An owner without an entry cannot be noted and takes no part in the search.
  tOwnerNode* me = state_->owner_list.Find(owner, location);
  if (!me) return;
  me->SetLockHeld(held.owner, held.location, table.Str(), held.recno);
  tArray<tOwnerNode> stack;
  stack.Add(me);
  tString text("#DEADLOCK|");
  text << (fromMult ? "DEADLOCK FOUND BETWEEN PROCESSES " : "DEADLOCK FOUND BETWEEN PROCESSES");
  text << " (" << LockDecimal(owner) << ") [" << me->owner_info << "] ";
  text << (fromMult ? "[TABLE" : "[TABLE ") << table << " RECORD " << LockDecimal(held.recno) << "]";
  if (!DeadLockCheck(me, text, stack)) return;
  settings_.errorLog(text.Str());
  // Index 0 is the refused owner and index 1 the holder it ran into, so the report is left with
  // that holder. If the stack never grew, the refused owner keeps it.
  tOwnerNode* keeper = stack.Count() >= 2 ? stack.Get(1) : me;
  keeper->sDeadLockInfo = text.Str();
}

bool tRecordLockServer::DeadLockCheck(tOwnerNode* current, tString& text, tArray<tOwnerNode>& stack) {
  // Follows the waits from owner to owner until one waits for nobody or a loop closes. If A waits
  // for B and B for A, the stack starts with A, B is added, and then B's holder A is found in the
  // stack, which gives true.
  if (current->lock_held == 0) return false;
  tOwnerNode* holder = state_->owner_list.Find(current->lock_held, current->location_held);
  // A lock can be held by an owner that has no entry in the list. The chain cannot be followed
  // past it, so it counts as no dead lock.
  if (!holder) {
    char buf[160];
    snprintf(buf, sizeof buf, "[WARN] [tLockServerNode::DeadLockCheck] Owner Node [%u] Location [%u] NOT FOUND.\n",
             current->lock_held, static_cast<unsigned>(current->location_held));
    settings_.console(buf);
    return false;
  }
  // Follow only owners that keep retrying a lock refused for a while.
  if (holder->lock_held == 0 || holder->TimerHeld() < settings_.dDeadLockMinWait || holder->TimerRequest() > 1.0)
    return false;
  // The time tests above come first, so the owner that closes the loop has to pass them too.
  // Clearing its wait cuts the loop at that owner.
  if (stack.IndexOf(holder) >= 0) {
    holder->SetLockHeld(0, 0, nullptr, 0);
    return true;
  }
  stack.Add(holder);
  text << " AND (" << LockDecimal(holder->owner) << ") [" << holder->owner_info << "] [TABLE "
       << holder->table_held << " RECORD " << LockDecimal(holder->recno_held) << "]";
  // The recursion ends, because each step adds an owner that was not yet in the stack.
  return DeadLockCheck(holder, text, stack);
}

// ---- owners, locations, record numbering -----------------------------------

void tRecordLockServer::SetOwnerInfo(mshandleT owner, mscpchar lockinfo, msint location) {
  tAllLock all_(*this);
  ++counters_.cntSetOwnerInfo;
  state_->owner_list.SetOwnerInfo(owner, lockinfo, location);
  if (tRecordLockEngine* m = Mirror()) m->SetOwnerInfo(owner, lockinfo, location);
}

void tRecordLockServer::ClearLocation(msint location) {
  tAllLock all_(*this);
  // Table state, virtual locks, owner entries and waiting notices of the location go under one
  // hold of the all-lock, so no other lock call finds it half removed.
  for (tLockServerNode& b : Each(state_->buckets))
    for (int i = 0; i < b.tables.Count(); ++i) b.tables[i].ClearLocation(location);
  DeleteWhere(state_->aVirtualLockList, [&](const tVirtualLockNode& n) { return n.location == location; });
  state_->owner_list.ClearLocation(location);
  ClearGLBCacheNotify(location);
  if (tRecordLockEngine* m = Mirror()) m->ClearLocation(location);
}

// A table's counter and its locks live in the table's bucket, so an append
// needs only that bucket, as a record lock does.
msrecno tRecordLockServer::BucketNextRecno(tLockServerNode& b, mshandleT owner, msint hash, mscpchar table,
                                           msint chunk, msint location) {
  // The number the mirror answers is dropped; the caller gets the one drawn below. The repeat goes
  // out before the checks, so it is made even when this call ends in a refusal.
  if (tRecordLockEngine* m = Mirror()) m->GetNextRecno(owner, hash, table, chunk, location);
  const char* name = table ? table : "";
  tTableLocks* t = b.Find(name);
  if (!t) {
    LogF("tLockServerNode][WARN", "[WARNING] tLockServerNode::GetNextRecno build new tLockList on table [%s].\n",
         name);
    t = b.FindOrCreate(name);
  }
  const tRecordLockNode* tableLock = t->TableLock();
  // An owner that has locked the whole table may still append to it; anyone else is turned away
  // before a number is drawn.
  if (tableLock && !tableLock->HeldBy(owner, location)) return LOCK_FILE_IN_USE;
  msrecno first = t->NextRecno(chunk);
  // Record numbers are positive. Zero or less is a failure of NextRecno, which is handed on
  // without locking anything.
  if (first <= 0) return first;
  // The table is the one just found: it is not looked up again.
  if (!TableRLock(*t, owner, first, location)) return LOCK_RECORD_LOCKED;
  return first;
}

msrecno tRecordLockServer::GetNextRecno(mshandleT owner, msint hash, mscpchar table, msint chunk,
                                        msint location) {
  if (FastPath(hash)) {
    tBucketGuard bucket(*this, hash);
    // Counted in the bucket, because counters_ is shared by all buckets and a bucket guard does
    // not protect it.
    ++bucketCnt_[hash].nextrecno;
    return BucketNextRecno(state_->buckets[hash], owner, hash, table, chunk, location);
  }
  tAllLock all_(*this);
  ++counters_.cntGetNextRecno;
  return BucketNextRecno(Bucket(hash), owner, hash, table, chunk, location);
}

msrecno tRecordLockServer::RecCount(msint hash, mscpchar table) {
  tAllLock all_(*this);
  ++counters_.cntRecCount;
  // FindOrCreate adds an unknown table, so even this question can leave an entry in the bucket.
  return Bucket(hash).FindOrCreate(table ? table : "")->RecCount();
}

void tRecordLockServer::SetRecCount(msint hash, mscpchar table, msrecno rec_count) {
  tAllLock all_(*this);
  ++counters_.cntSetRecCount;
  // The hash is checked here, before the mirror gets the call.
  tLockServerNode& b = Bucket(hash);
  if (tRecordLockEngine* m = Mirror()) m->SetRecCount(hash, table, rec_count);
  b.FindOrCreate(table ? table : "")->SetRecCount(rec_count);
}


// ---- open registry and cache notifications ---------------------------------

msboolean tRecordLockServer::SetOpen(mshandleT owner, msint hash, mscpchar table, msboolean bExclusive,
                                     msint location) {
  tAllLock all_(*this);
  tLockServerNode& b = Bucket(hash);
  ++counters_.cntSetOpen;
  if (tRecordLockEngine* m = Mirror()) m->SetOpen(owner, hash, table, bExclusive, location);
  // The result is that of the local table; what the mirror answers to the same open is dropped.
  return b.FindOrCreate(table ? table : "")->SetOpen(owner, bExclusive != 0, location);
}

msboolean tRecordLockServer::GetOpen(msint hash, mscpchar table, tString& sReturn) {
  tAllLock all_(*this);
  tLockServerNode& b = Bucket(hash);
  ++counters_.cntGetOpen;
  tTableLocks* t = b.Find(table ? table : "");
  // A table that is unknown or open nowhere gives 0 and leaves sReturn as it was.
  if (!t || t->openclose_list.Count() == 0) return 0;
  tString out;
  for (const tOpenCloseNode& oc : Each(t->openclose_list)) {
    // Room for the longest item: 20 digits, two numbers of 11 characters and three commas make 45,
    // and the closing zero 46. The owner text has no fixed length and is added outside this
    // buffer.
    char item[64];
    snprintf(item, sizeof item, "%lu,%d,%d,", static_cast<unsigned long>(oc.owner), oc.location, oc.nOpenCnt);
    out << item << OwnerText(oc.owner, oc.location) << ";";
  }
  // Appended and not assigned, so text already in the caller's string stays in front. One entry
  // reads like 12,3,1,text; for owner 12 at location 3 with one open.
  sReturn << out;
  return 1;
}

msboolean tRecordLockServer::SetCacheNotify(mshandleT owner, msint hash, mscpchar table, msint iCacheLocation,
                                            msint location) {
  tAllLock all_(*this);
  tLockServerNode& b = Bucket(hash);
  ++counters_.cntSetCacheNotify;
  if (tRecordLockEngine* m = Mirror()) m->SetCacheNotify(owner, hash, table, iCacheLocation, location);
  // From now on NotifyCache tells iCacheLocation about locks released in this table.
  b.FindOrCreate(table ? table : "")->SetCacheNotify(owner, iCacheLocation, location);
  return 1;
}

msboolean tRecordLockServer::SetClose(mshandleT owner, msint hash, mscpchar table, msint location) {
  tAllLock all_(*this);
  tLockServerNode& b = Bucket(hash);
  ++counters_.cntSetClose;
  if (tRecordLockEngine* m = Mirror()) m->SetClose(owner, hash, table, location);
  const char* name = table ? table : "";
  tTableLocks* t = b.Find(name);
  if (!t) {
    LogF("tLockServerNode][WARN", "[LOCKSERVERNODE] SetClose List NOT FOUND on table %s Owner %u Location %i\n",
         name, owner, location);
    return 0;
  }
  // The owner's locks go before its open entry, and they go even if no such entry is found below
  // and the call answers 0.
  TableRUnLock(*t, owner, location, 0);
  if (!t->SetClose(owner, location)) {
    LogF("tTableLocks][WARN", "OCNode not found for Owner %u Location %i (tLockList::SetClose)\n", owner,
         location);
    return 0;
  }
  return 1;
}

msboolean tRecordLockServer::SendGLBCacheNotify(msint iCacheLocation, mscpchar cCacheOp) {
  // Takes no server lock. NotifyCache gets here from an unlock that may hold only a bucket guard,
  // where tAllLock would wait for ever.
  return notify_.Send(iCacheLocation, cCacheOp ? cCacheOp : "");
}

msboolean tRecordLockServer::GetGLBCacheNotify(msint iCacheLocation, tString& sCacheOp) {
  // No server lock is held here, since Fetch is given a time to wait and would hold up the lock
  // calls meanwhile. That is why this counter is an atomic.
  ++counters_.cntGetGLBCacheNotify;
  // The text is taken into a string of this thread's own before it reaches
  // the caller's, whose body may be shared.
  tString text;
  bool got = notify_.Fetch(iCacheLocation, text, settings_.iNotifyWaitMs,
                           [this](const char* tag, const std::string& msg) { Log(tag, msg); });
  if (got) sCacheOp = text.Str();
  return got;
}

msint16 tRecordLockServer::GetCacheNotifyCmd(tString& sNotify, msint location) {
  // The result is dropped and the method answers 0 in either case. When no command was waiting,
  // sNotify keeps what the caller had in it.
  GetGLBCacheNotify(location, sNotify);
  ++counters_.cntGetCacheNotify;
  return 0;
}

void tRecordLockServer::ClearGLBCacheNotify(msint iCacheLocation) {
  notify_.Clear(iCacheLocation, [this](const char* tag, const std::string& msg) { Log(tag, msg); });
}

// ---- virtual locks ---------------------------------------------------------

msboolean tRecordLockServer::VirtualLock(mshandleT owner, mscpchar lck_name, msint location, mscpchar lck_env,
                                         tString& lck_info) {
  tAllLock all_(*this);
  tString full = VirtualLockFullName(lck_env, lck_name);
  tVirtualLockList& list = state_->aVirtualLockList;
  int at;
  // If the name is missing, at is the place for it in the list. It is still right at the Insert
  // below, because the all-lock keeps the list unchanged in between.
  if (list.FindName(full.Str(), at)) {
    const tVirtualLockNode& n = list[at];
    lck_info = n.lock_info.Str();
    // Taking one's own virtual lock again succeeds without a second node, so one unlock frees it.
    // Nothing changed, so the mirror is not told.
    if (n.owner == owner && n.location == location) {
      ++counters_.cntVirtualLockOK;
      return 1;
    }
    ++counters_.cntVirtualLockFAILED;
    return 0;
  }
  tVirtualLockNode* n = new tVirtualLockNode;
  n->owner = owner;
  n->location = location;
  n->lock_name = full.Str();
  // On the way in lck_info is the text to keep with a new lock; if the name is already locked, it
  // comes back with the text stored there.
  n->lock_info = lck_info.Str();
  n->lock_timer.Start();
  list.Insert(at, n);
  ++counters_.cntVirtualLockOK;
  if (tRecordLockEngine* m = Mirror()) {
    tString none;
    m->VirtualLock(owner, lck_name, location, lck_env, none);
  }
  return 1;
}

msboolean tRecordLockServer::IsVirtualLock(mscpchar full_name, msint, tString& lck_info) {
  tAllLock all_(*this);
  // Expects the name already joined with its environment; the overload below builds it from the
  // two parts. The location is not compared, so a lock from any location is found.
  const tVirtualLockNode* n = state_->aVirtualLockList.GetName(full_name ? full_name : "");
  if (!n) return 0;
  lck_info = n->lock_info.Str();
  return 1;
}

msboolean tRecordLockServer::IsVirtualLock(mscpchar lck_name, msint location, mscpchar lck_env,
                                           tString& lck_info) {
  return IsVirtualLock(VirtualLockFullName(lck_env, lck_name).Str(), location, lck_info);
}

msboolean tRecordLockServer::VirtualUnLock(mshandleT owner, mscpchar lck_name, msint location, mscpchar lck_env) {
  tAllLock all_(*this);
  ++counters_.cntVirtualUnLock;
  tVirtualLockList& list = state_->aVirtualLockList;
  // An empty list ends the call after it was counted but before the mirror is asked.
  if (list.Count() == 0) return 0;
  if (tRecordLockEngine* m = Mirror()) m->VirtualUnLock(owner, lck_name, location, lck_env);
  auto mine = [&](const tVirtualLockNode& n) { return n.owner == owner && n.location == location; };
  if (!Empty(lck_name)) {
    int at;
    // A lock of another owner or location is treated like a missing one: it stays, and the answer
    // is 0.
    if (!list.FindName(VirtualLockFullName(lck_env, lck_name).Str(), at) || !mine(list[at])) return 0;
    DeleteAt(list, at);
    return 1;
  }
  // Without a name all virtual locks of this owner at this location go, and the answer tells
  // whether there was at least one.
  return DeleteWhere(list, mine) > 0;
}

// ---- table-structure strings -----------------------------------------------

msboolean tRecordLockServer::SetTableStruct(msint hash, mscpchar tablename, mspchar table_def_str) {
  tAllLock all_(*this);
  ++counters_.cntSetTableStruct;
  const char* name = tablename ? tablename : "";
  // ALTER TABLE holds "#ALTERTABLE_<table>" inside its environment, so the
  // full name to look for is "<env>|#ALTERTABLE_<table>".
  tString full(name);
  // For "env1|orders" bar is 4, which gives "env1" and "orders", and the name looked for is
  // "env1|#ALTERTABLE_orders". A name without a bar is taken as a table with an empty environment.
  int bar = full.Pos('|');
  tString env = bar < 0 ? tString() : full.Copy(0, bar);
  tString tbl = bar < 0 ? full : full.Copy(bar + 1);
  tString alterLock = VirtualLockFullName(env.Str(), GetAlterLockName(tbl.Str()).Str());
  if (state_->aVirtualLockList.GetName(alterLock.Str())) {
    LogF("SetTableStruct][WARN", "Unable to Set Table %s Definition Cache due currently running Alter Table.",
         name);
    return 0;
  }
  tLockServerNode& b = Bucket(hash);
  if (tRecordLockEngine* m = Mirror()) m->SetTableStruct(hash, tablename, table_def_str);
  tTableLocks* t = b.FindOrCreate(name);
  // An empty or null definition is a request to forget the stored one, and it succeeds.
  if (Empty(table_def_str)) {
    t->lck_table_def_str = "";
    return 1;
  }
  // The 1 counts the closing zero. A longer text is refused and the former one stays, because
  // GetTableStruct copies the stored text whole into a buffer the caller provides.
  if (std::strlen(table_def_str) + 1 > static_cast<size_t>(kTableStructBufferSize)) {
    Log("tTableLocks][FATAL", "*** TABLE STRUCTURE STRING OVERFLOW ***\n");
    return 0;
  }
  t->lck_table_def_str = table_def_str;
  return 1;
}

msboolean tRecordLockServer::GetTableStruct(msint hash, mscpchar tablename, mspchar table_def_str) {
  tAllLock all_(*this);
  ++counters_.cntGetTableStruct;
  tTableLocks* t = Bucket(hash).FindOrCreate(tablename ? tablename : "");
  // A table without a stored definition and a null buffer both answer 0, and the buffer is not
  // written.
  if (t->lck_table_def_str.Len() == 0 || !table_def_str) return 0;
  // Copies the closing zero too. The caller's buffer needs kTableStructBufferSize bytes, the limit
  // SetTableStruct enforces.
  std::memcpy(table_def_str, t->lck_table_def_str.Str(), static_cast<size_t>(t->lck_table_def_str.Len()) + 1);
  return 1;
}

msboolean tRecordLockServer::FreeTableStruct() {
  tAllLock all_(*this);
  ++counters_.cntFreeTableStruct;
  // Only the definitions are emptied; the tables stay with their locks, opens and record counts.
  for (tLockServerNode& b : Each(state_->buckets))
    for (int i = 0; i < b.tables.Count(); ++i) b.tables[i].lck_table_def_str = "";
  if (tRecordLockEngine* m = Mirror()) m->FreeTableStruct();
  return 1;
}
