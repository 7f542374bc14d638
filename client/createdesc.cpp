// The create-table descriptor: an 80-byte record and its 42-byte field
// entries, filled by the caller and sent by v40ZQ_CreateFile.
#include "client/createdesc.h"

#include <cstddef>
#include <cstring>

#include "client/apiutil.h"
#include "lib_common/opcodes.h"

using namespace skorvapi;

// Callers written against the interface fill these records directly.
static_assert(sizeof(CreateFile_Str) == 16);
// These offsets are a binary contract: moving a field would make callers that are already compiled
// write to the wrong place without any error.
static_assert(offsetof(CreateFile_Str, wDeleted) == 4 && offsetof(CreateFile_Str, Commitable) == 8);
static_assert(offsetof(CreateFile_Str, Descr) == 14);
static_assert(sizeof(Field_Desc) == 42);
static_assert(offsetof(Field_Desc, Len) == 2 && offsetof(Field_Desc, Prc) == 4 && offsetof(Field_Desc, Dec) == 6);
static_assert(offsetof(Field_Desc, Name) == 8);
static_assert(sizeof(CreateFStruct) == 80);
static_assert(offsetof(CreateFStruct, Descr) == 16 && offsetof(CreateFStruct, nFields) == 66);
static_assert(offsetof(CreateFStruct, theFields) == 72);

// Frees the entries first, because theFields cannot be read once the record is gone.
void FreeCreateStruct(CreateFStruct* d) {
  if (!d) return;
  ZQ_Free(d->theFields);
  ZQ_Free(d);
}

// Returns a zeroed descriptor with nFields zeroed entries, or null for a negative count or a
// failed allocation. Three fields take 3 * 42 = 126 bytes; with 0 fields theFields stays null.
SKORV_EXPORT H_CrtStr v40ZQ_GetCreateStruct(short nFields, bool wDeleted, bool wCommit) {
  if (nFields < 0) return nullptr;
  return Guard("ZQ_GetCreateStruct", static_cast<H_CrtStr>(nullptr), [&] {
    auto* d = static_cast<CreateFStruct*>(ZQ_Malloc(sizeof(CreateFStruct)));
    if (!d) return static_cast<H_CrtStr>(nullptr);
    memset(d, 0, sizeof *d);
    d->theStr.wDeleted = wDeleted ? 1 : 0;
    d->theStr.Commitable = wCommit ? 1 : 0;
    d->nFields = nFields;
    if (nFields > 0) {
      d->theFields = static_cast<Field_Desc*>(ZQ_Malloc(sizeof(Field_Desc) * size_t(nFields)));
      if (!d->theFields) {
        // The caller gets null and could not free the record itself.
        ZQ_Free(d);
        return static_cast<H_CrtStr>(nullptr);
      }
      memset(d->theFields, 0, sizeof(Field_Desc) * size_t(nFields));
    }
    return d;
  });
}

SKORV_EXPORT void v40ZQ_SetCreateField(H_CrtStr d, short i, char* name, char type, short len, short prc, short dec) {
  if (!d || !d->theFields || i < 0 || i >= d->nFields) return;
  Field_Desc& f = d->theFields[i];
  // Clearing the whole name and then copying at most one byte less than its size keeps it
  // NUL-terminated and removes the tail of a longer name set earlier; a null name leaves it empty.
  memset(f.Name, 0, sizeof f.Name);
  if (name) strncpy(f.Name, name, sizeof f.Name - 1);
  f.Type = type;
  f.Len = len;
  f.Prc = prc;
  f.Dec = dec;
}

SKORV_EXPORT short v40ZQ_CreateFile(H_Zix h, char* table, H_CrtStr d) {
  if (!h) return NO_CONNECTION;
  const short rc = Guard("ZQ_CreateFile", kFail, [&] {
    // A null descriptor becomes a create call with zero fields. Otherwise d is passed along with
    // its fields so that the request can release it, and the caller must not use it afterwards.
    if (!d) return short(Zix(h)->CreateFile(table, 0, nullptr, nullptr));
    return short(Zix(h)->CreateFile(table, d->nFields, d->theFields, d));
  });
  if (Trace()) msprintf("[ZIXAPI] ZQ_CreateFile  File %s RET %i\n", table ? table : "NULL", int(rc));
  return rc;
}
