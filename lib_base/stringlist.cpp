/*
 * Keeps the texts in a doubly linked chain, with each node owning a heap copy of its text. Public
 * operations hold the list's lock from start to end, and some call others while holding it, as
 * assignment does with ClearList and AddString, so the lock has to be recursive. Position lookups
 * share NodeAt, which turns an index into a node or null. The chain and m_count change together
 * under the lock.
 */
#include "lib_base/stringlist.h"

#include <cstring>

#include "lib_base/critsec.h"

tStringList::tStringList() : cs_strlist(new tCriticalSection), m_list(nullptr), m_count(0) {}

tStringList::tStringList(const tStringList& list)
    : cs_strlist(new tCriticalSection), m_list(nullptr), m_count(0) {
  AddAllFrom(const_cast<tStringList&>(list));
}

tStringList::~tStringList() {
  ClearList();
  delete cs_strlist;
}

// The by-value parameter is a private copy made before this list's lock is taken, so `a = a` still
// has its texts after ClearList empties the target.
tStringList& tStringList::operator=(tStringList list) {
  if (&list == this) return *this;
  tWaiting w(cs_strlist, __FILE__, __LINE__);
  ClearList();
  AddAllFrom(list);
  return *this;
}

void tStringList::AddAllFrom(tStringList& list) {
  int n = list.GetCount();
  for (int i = 0; i < n; ++i)
    if (const char* s = list.GetString(i)) AddString(s);
}

// Takes no lock itself: callers must hold it for as long as they use the returned node.
UT_StringList* tStringList::NodeAt(int lIndex) const {
  if (lIndex < 0 || lIndex >= m_count) return nullptr;
  UT_StringList* n = m_list;
  while (n && lIndex-- > 0) n = n->pNext;
  return n;
}

bool tStringList::AddString(const char* lpszString) {
  tWaiting w(cs_strlist, __FILE__, __LINE__);
  if (!lpszString || !*lpszString) return false;
  size_t len = strlen(lpszString) + 1;
  UT_StringList* node = new UT_StringList{nullptr, nullptr, nullptr};
  // The node is not linked yet, so if the text allocation throws, freeing the node leaves chain
  // and count as they were.
  try {
    node->lpszString = new char[len];
  } catch (...) {
    delete node;
    throw;
  }
  memcpy(node->lpszString, lpszString, len);
  if (!m_list) {
    m_list = node;
  } else {
    UT_StringList* tail = m_list;
    while (tail->pNext) tail = tail->pNext;
    tail->pNext = node;
    node->pPrev = tail;
  }
  ++m_count;
  return true;
}

bool tStringList::ClearList() {
  tWaiting w(cs_strlist, __FILE__, __LINE__);
  while (m_list) {
    UT_StringList* n = m_list;
    m_list = n->pNext;
    delete[] n->lpszString;
    delete n;
  }
  m_count = 0;
  return true;
}

int tStringList::GetCount() {
  tWaiting w(cs_strlist, __FILE__, __LINE__);
  return m_count;
}

bool tStringList::DeleteString(int lIndex) {
  tWaiting w(cs_strlist, __FILE__, __LINE__);
  UT_StringList* n = NodeAt(lIndex);
  if (!n) return false;
  // A node without a predecessor is the head, so m_list moves on instead.
  if (n->pPrev)
    n->pPrev->pNext = n->pNext;
  else
    m_list = n->pNext;
  if (n->pNext) n->pNext->pPrev = n->pPrev;
  delete[] n->lpszString;
  delete n;
  --m_count;
  return true;
}

const char* tStringList::GetString(int lIndex) {
  tWaiting w(cs_strlist, __FILE__, __LINE__);
  UT_StringList* n = NodeAt(lIndex);
  return n ? n->lpszString : nullptr;
}

const char* tStringList::GetString(const char* szSubString, int* nPos) {
  tWaiting w(cs_strlist, __FILE__, __LINE__);
  if (!szSubString) return nullptr;
  for (UT_StringList* n = m_list; n; n = n->pNext) {
    if (const char* hit = strstr(n->lpszString, szSubString)) {
      if (nPos) *nPos = int(hit - n->lpszString);
      return n->lpszString;
    }
  }
  return nullptr;
}

bool tStringList::Exists(const char* szfindString) {
  tWaiting w(cs_strlist, __FILE__, __LINE__);
  if (!szfindString) return false;
  for (UT_StringList* n = m_list; n; n = n->pNext)
    if (strcmp(n->lpszString, szfindString) == 0) return true;
  return false;
}
