// Doubly linked list with owning nodes and iterators. tList<T> owns the
// objects appended to it (each node deletes its object); Destroy() removes
// the nodes from the last to the first. No locks: a list belongs to one
// thread at a time.
#pragma once

#include "lib_base/mstypes.h"
#include "lib_base/zixassert.h"

class tRefNode {
 public:
  tRefNode(void* aobj, bool delObj) : obj(aobj), next(nullptr), prev(nullptr), DelObj(delObj) {}
  virtual ~tRefNode() {}
  tRefNode(const tRefNode&) = delete;
  tRefNode& operator=(const tRefNode&) = delete;

  void* Obj() const { return obj; }
  tRefNode* Next() const { return next; }
  tRefNode* Prev() const { return prev; }

  void* obj;
  tRefNode* next;
  tRefNode* prev;
  bool DelObj;  // the node owns obj
};

template <class T>
class tNode : public tRefNode {
 public:
  explicit tNode(T* aobj) : tRefNode(aobj, true) {}
  ~tNode() override {
    if (DelObj) delete static_cast<T*>(obj);
  }
  T* Obj() const { return static_cast<T*>(obj); }
};

class tBaseList {
 public:
  tBaseList() : first(nullptr), last(nullptr), cntNodes(0) {}
  virtual ~tBaseList() { Destroy(); }
  tBaseList(const tBaseList&) = delete;
  tBaseList& operator=(const tBaseList&) = delete;

  virtual int Compare(void* /*a*/, void* /*b*/) { return 0; }

  // Puts node between prev and next (either may be null).
  void Link(tRefNode* node, tRefNode* aprev, tRefNode* anext);
  void Unlink(tRefNode* node);
  void Append(tRefNode* node) { Link(node, last, nullptr); }
  // Unlinks and deletes the nodes from the last to the first.
  void Destroy();
  msuint NumNodes() const { return cntNodes; }
  tRefNode* FirstNode() const { return first; }
  tRefNode* LastNode() const { return last; }

  tRefNode* first;
  tRefNode* last;
  msuint cntNodes;
};

template <class T>
class tList : public tBaseList {
 public:
  // Appends a node that owns obj.
  tList& operator+(T* aobj) {
    Append(new tNode<T>(aobj));
    return *this;
  }
};

class tBaseIterator {
 public:
  // Binding to a null list is an assertion.
  explicit tBaseIterator(tBaseList* alist) : list(nullptr), current(nullptr) { setList(alist); }
  virtual ~tBaseIterator() {}

  void setList(tBaseList* alist);
  void GoFirst() { current = list ? list->FirstNode() : nullptr; }
  void GoNext() {
    if (current) current = current->Next();
  }
  void GoNext(unsigned n) {
    while (n-- > 0 && current) current = current->Next();
  }
  void GoIndex(unsigned i) {
    GoFirst();
    GoNext(i);
  }
  bool EOL() const { return current == nullptr; }
  void* Current() const { return current ? current->Obj() : nullptr; }
  // Returns the current object (or null) and moves to the next node.
  void* operator++(int) {
    void* o = Current();
    GoNext();
    return o;
  }
  msuint NumNodes() const { return list ? list->NumNodes() : 0; }

  tBaseList* list;
  tRefNode* current;
};

template <class T>
class tIterator : public tBaseIterator {
 public:
  explicit tIterator(tList<T>* alist) : tBaseIterator(alist) {}
  explicit tIterator(tList<T>& alist) : tBaseIterator(&alist) {}

  T* Current() const { return static_cast<T*>(tBaseIterator::Current()); }
  T* operator++(int) { return static_cast<T*>(tBaseIterator::operator++(0)); }
  T* operator[](int i) {
    GoIndex(unsigned(i));
    return Current();
  }
};
