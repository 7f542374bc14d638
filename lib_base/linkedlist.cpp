/*
 * Relinks nodes by pointer changes alone, keeping both ends and the count in step; Destroy is the
 * only routine here that frees nodes.
 */
#include "lib_base/linkedlist.h"

void tBaseList::Link(tRefNode* node, tRefNode* aprev, tRefNode* anext) {
  node->prev = aprev;
  node->next = anext;
  if (aprev) aprev->next = node;
  if (anext) anext->prev = node;
  // On an empty list both neighbours are null, so node becomes both ends.
  if (anext == first) first = node;
  if (aprev == last) last = node;
  ++cntNodes;
}

void tBaseList::Unlink(tRefNode* node) {
  if (node->prev)
    node->prev->next = node->next;
  else
    first = node->next;
  if (node->next)
    node->next->prev = node->prev;
  else
    last = node->prev;
  node->next = nullptr;
  node->prev = nullptr;
  --cntNodes;
}

void tBaseList::Destroy() {
  while (last) {
    tRefNode* n = last;
    Unlink(n);
    delete n;
  }
}

void tBaseIterator::setList(tBaseList* alist) {
  if (!alist) DoAssert(__FILE__, __LINE__, nullptr, false);
  list = alist;
  GoFirst();
}
