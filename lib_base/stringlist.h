// tStringList: a counted list of NUL-terminated texts guarded by its own
// recursive lock. Texts are copied in; null and empty texts are refused.
// Pointers handed out by GetString point into the list and are not protected:
// another thread's DeleteString or ClearList may free them. Every append and
// indexed access walks the chain from the first node: meant for short lists.
//
// Also pulls in the linked list and the tokenizers.
#pragma once

#include "lib_base/linkedlist.h"
#include "lib_base/mstypes.h"
#include "lib_base/tokenizer.h"

class tCriticalSection;

struct UT_StringList {
  char* lpszString;
  UT_StringList* pNext;
  UT_StringList* pPrev;
};

class tStringList {
 public:
  tStringList();
  tStringList(const tStringList& list);
  virtual ~tStringList();
  tStringList& operator=(tStringList list);

  bool AddString(const char* lpszString);
  bool ClearList();
  int GetCount();
  bool DeleteString(int lIndex);
  const char* GetString(int lIndex);
  // First text containing szSubString; *nPos gets the offset of the match.
  const char* GetString(const char* szSubString, int* nPos);
  bool Exists(const char* szfindString);
  const char* operator[](int lIndex) { return GetString(lIndex); }

  tCriticalSection* cs_strlist;
  UT_StringList* m_list;
  int m_count;

 private:
  UT_StringList* NodeAt(int lIndex) const;
  void AddAllFrom(tStringList& list);
};
