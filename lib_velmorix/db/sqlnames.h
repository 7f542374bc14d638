// Names and texts that go into generated SQL or into logs.
//
// Every table, index, sequence, trigger and owner name the server pastes
// into a statement passes IsSqlIdentifier first; values go as bound
// parameters or through SqlQuote. MaskSecrets blanks passwords in texts
// bound for error logs and traces.
#pragma once

#include "lib_base/mstypes.h"
#include "lib_base/stringlist.h"
#include "lib_base/tstring.h"
#include "lib_common/masksecrets.h"

// Longest name accepted (owner prefix and dot included).
constexpr int kMaxSqlNameLen = 128;

// Letters, digits and "_", with at most one owner prefix ("OWNER.NAME");
// a temporary-table name may start with up to two "#", after its owner
// prefix too ("dbo.##T"). Refuses the empty name and names longer than
// kMaxSqlNameLen.
msboolean IsSqlIdentifier(const char* name);

// The text as a single-quoted SQL literal, each quote doubled (and each
// backslash, for databases that read backslash escapes inside literals).
velmorix::tString SqlQuote(const char* text, bool doubleBackslash = false);


// Replaces list by the items of a comma-separated text, each trimmed; empty
// items (and an empty text) give none.
void SplitCommaList(const char* text, tStringList& list);
