// The database kinds as every program knows them, read from the one list
// (lib_common/dbkinds.def). The server adds the columns only it can name
// (maker, dialect) by expanding the list itself.
#pragma once

#include <span>

struct tDbKind {
  // The server's number for it (eDbDatabase); 0 for a section only the
  // tools offer, which the server has no kind for.
  int value;
  // As environment texts, configuration sections and the factory spell it.
  const char* name;
  // Another spelling accepted at connect, "" for none.
  const char* alias;
  // The tools' text for it; "" when velmorixcfg and the monitor do not offer it.
  const char* label;
  // The default of its ClientLibrary setting.
  const char* clientLibrary;
  // The client library's entry that frees a thread's state as the thread
  // ends; "" for none.
  const char* threadEnd;
  // Whether the client keeps whole results of its environments in the
  // environment's query cache even with its caches off.
  bool clientCache;
};

// Every row, in the order the tools' pickers show them.
std::span<const tDbKind> DbKinds();

// The row of a name or alias, blanks around it and case aside; null for
// none.
const tDbKind* FindDbKind(const char* name);
