/*
 * Keeps log records in a linked list that frees what it still holds. Appending usually takes only
 * the tail lock and removing the head only the head lock; with at most one element both ends meet,
 * and both locks are needed. On top of this, trimLogQueue drops old records until the byte total
 * fits.
 */
#include "lib_log/logqueue.h"

#include <cstdio>
#include <cstring>

#include "lib_log/logdiag.h"

Elem::Elem(const char* sElem, size_t cElem) : sVal(nullptr), nVal(cElem), eProx(nullptr) {
  if (cElem == 0) return;
  sVal = new char[cElem + 1];
  if (sElem)
    std::memcpy(sVal, sElem, cElem);
  else
    std::memset(sVal, 0, cElem);
  sVal[cElem] = '\0';
}

// The destructor uses delete[], so the array taken over must come from new char[]. No zero byte is
// added to it here.
Elem::Elem(char** sElem, size_t cElem) : sVal(nullptr), nVal(0), eProx(nullptr) {
  if (cElem == 0 || !sElem || !*sElem) return;
  sVal = *sElem;
  nVal = cElem;
}

Elem::~Elem() { delete[] sVal; }

MyLogQueueElem::MyLogQueueElem() : pIni(nullptr), pFim(nullptr), nTamFila(0), nSize(0) {}

MyLogQueueElem::~MyLogQueueElem() { clean(); }

void MyLogQueueElem::push(Elem* e) {
  if (!e) return;
  nTamFila++;
  nSize += (long long)e->getSize();
  csFim.Enter();
  Elem* tail = pFim.load();
  if (tail && pIni.load() != tail) {
    // Two or more elements: the head is not touched, csFim is enough.
    tail->setProx(e);
    pFim.store(e);
    csFim.Exit();
    return;
  }
  // The head may have to change too, so csFim is released and both locks are taken in the fixed
  // order. The tail is read again because the queue may have changed in between.
  csFim.Exit();
  csIni.Enter();
  csFim.Enter();
  tail = pFim.load();
  if (tail) {
    tail->setProx(e);
  } else {
    pIni.store(e);
  }
  pFim.store(e);
  csFim.Exit();
  csIni.Exit();
}

Elem* MyLogQueueElem::pop(bool lDelete) {
  csIni.Enter();
  Elem* head = pIni.load();
  if (!head) {
    csIni.Exit();
    return nullptr;
  }
  // The link is read only once the tail is known to lie past the head: an
  // append links before it moves the tail, so a link read earlier could be
  // the null of a head that was the tail, and the queue would lose its rest.
  Elem* next;
  if (head == pFim.load()) {
    csFim.Enter();
    // Checked again under csFim: a push that saw two elements may still have been linking behind
    // this one.
    if (head == pFim.load()) {
      pFim.store(nullptr);
      next = nullptr;
    } else {
      next = head->getProx();
    }
    csFim.Exit();
  } else {
    next = head->getProx();
  }
  pIni.store(next);
  nSize -= (long long)head->getSize();
  nTamFila--;
  csIni.Exit();
  if (lDelete) delete head;
  return head;
}

Elem* MyLogQueueElem::pop(long long idx, bool lDelete) {
  csIni.Enter();
  csFim.Enter();
  Elem* found = nullptr;
  if (idx >= 0 && idx < Length() && pIni.load()) {
    Elem* prev = nullptr;
    found = pIni.load();
    for (long long i = 0; i < idx && found; ++i) {
      prev = found;
      found = found->getProx();
    }
    if (found) {
      Elem* next = found->getProx();
      if (prev)
        prev->setProx(next);
      else
        pIni.store(next);
      if (found == pFim.load()) pFim.store(prev);
      nSize -= (long long)found->getSize();
      nTamFila--;
    }
  }
  csFim.Exit();
  csIni.Exit();
  if (found && lDelete) delete found;
  return found;
}

void MyLogQueueElem::clean() {
  while (pop(true)) {
  }
}

int trimLogQueue(MyLogQueueElem& queue, long long maxBytes, int nSending) {
  int dropped = 0;
  while (queue.Size() > maxBytes) {
    char text[160];
    snprintf(text, sizeof text,
             "### Warn Descartando logs antigos. Tam: %lld maior que o maximo permitido %lld (enviando: %d)",
             queue.Size(), maxBytes, nSending);
    logDiagnostic(__FILE__, __LINE__, queue.Size(), text);
    // With a bound of 100 and records of 60, 50 and 30 bytes during a write, the 50 goes and 90
    // remain.
    Elem* e = nSending > 0 ? queue.pop(1, false) : queue.pop(false);
    // Null means only the record in flight is left, or a counted one is not linked yet; going on
    // would spin.
    if (!e) {
      snprintf(text, sizeof text, "REM LEN: %lld SND (empty)", queue.Length());
      logDiagnostic(__FILE__, __LINE__, queue.Size(), text);
      break;
    }
    delete e;
    ++dropped;
  }
  return dropped;
}
