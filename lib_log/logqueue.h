// The log record queue: a first-in-first-out list of owned byte strings,
// counted in elements and bytes.
//
// Producers append at the tail under csFim, the consumer removes the head
// under csIni; with two or more elements they never wait for each other.
// Lock order: csIni before csFim, everywhere. The counters are atomic and may
// be read without a lock; they change before an append links its element and
// after a removal unlinks it. The queue owns its elements; one returned by
// pop belongs to the caller.
#pragma once

#include <atomic>
#include <cstddef>

#include "lib_base/critsec.h"
#include "lib_log/atomic_value.h"

class Elem {
 public:
  // Copies cElem bytes and a zero byte; 0 bytes make an empty element.
  Elem(const char* sElem, size_t cElem);
  // Takes over *sElem (then the caller must not free it) when cElem is not 0
  // and the array exists; else the element is empty.
  Elem(char** sElem, size_t cElem);
  virtual ~Elem();
  Elem(const Elem&) = delete;
  Elem& operator=(const Elem&) = delete;

  void setProx(Elem* e) { eProx.store(e); }
  Elem* getProx() const { return eProx.load(); }
  const char* getSVal() const { return sVal; }
  size_t getSize() const { return nVal; }

 private:
  char* sVal;                // the bytes and a zero byte; null when empty
  size_t nVal;               // bytes without the zero byte
  std::atomic<Elem*> eProx;  // towards the tail
};

class alignas(64) MyLogQueueElem {
 public:
  MyLogQueueElem();
  virtual ~MyLogQueueElem();
  MyLogQueueElem(const MyLogQueueElem&) = delete;
  MyLogQueueElem& operator=(const MyLogQueueElem&) = delete;

  // Appends at the tail; null is ignored.
  void push(Elem* e);
  // Removes the head; null when empty. With lDelete the element is destroyed
  // and the result only tells that something was removed.
  Elem* pop(bool lDelete);
  // Removes the element at idx (0 = head); null when there is none.
  Elem* pop(long long idx, bool lDelete);
  // The head, without a lock: valid while nobody else removes the head.
  Elem* Front() const { return pIni.load(); }

  bool Empty() const { return (long long)nTamFila == 0; }
  long long Length() const { return nTamFila; }
  long long Size() const { return nSize; }
  void clean();

 private:
  std::atomic<Elem*> pIni;  // head, oldest; guarded by csIni
  std::atomic<Elem*> pFim;  // tail, newest; guarded by csFim
  quvar_atomic::__Atomic_Value_t<long long> nTamFila;
  quvar_atomic::__Atomic_Value_t<long long> nSize;
  tCriticalSection csIni;
  tCriticalSection csFim;
};

// The byte bound the log client keeps after every append: while the queue
// holds more than maxBytes, one warning line and one record dropped, the
// oldest, or the second oldest while a write is in flight (nSending > 0) so
// that the record being written stays. Returns the number dropped.
int trimLogQueue(MyLogQueueElem& queue, long long maxBytes, int nSending);
