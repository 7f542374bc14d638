// Change lists of an alteration for driver tests: one entry per column with
// its new and old type, length and decimals and the ACT_* bits.
#pragma once

#include <initializer_list>

#include "lib_velmorix/db/tabledef.h"

struct tChange {
  const char* name;
  char type, fromtype;
  int len, fromlen, dec, fromdec;
  unsigned action;
};

inline void Changes(tAutoArray<tActionField>& list, std::initializer_list<tChange> changes) {
  for (const tChange& c : changes) {
    auto* a = new tActionField(c.name, c.type, msint16(c.len), msint16(c.dec));
    a->fromtype = c.fromtype;
    a->fromlen = msint16(c.fromlen);
    a->fromdec = msint16(c.fromdec);
    a->action = msuint16(c.action);
    list.Add(a);
  }
}
