/*
 * Keeps two records of open files: numbered slots with descriptor and name for one manager, and a
 * sorted table that counts opens by name for the process. The two do not call each other, and
 * neither closes a descriptor. Find supplies the position that Add, RemoveFile and OpenCount work
 * from; AddFile, RemoveFile and OpenCount take the table's lock before using it.
 */
#include "lib_base/filehandles.h"

#include <cstdlib>
#include <cstring>

#include "lib_base/zixassert.h"

tHandleList::~tHandleList() {
  // The manager closes every file first; whatever is left is only freed.
  for (int i = 0; i < Count(); ++i) delete FList[i];
}

mshandleF tHandleList::AddHandle(mshandle AHandle, const velmorix::tString& AFilename) {
  tDMHandle* entry = new tDMHandle;
  entry->Handle = AHandle;
  entry->Filename = AFilename;
  int slot = -1;
  // With handles 1 and 3 open and 2 released, the next file gets 2. A number kept after its
  // release can therefore come to mean another file.
  for (int i = 0; i < Count(); ++i) {
    if (!FList[i]) {
      slot = i;
      break;
    }
  }
  if (slot < 0)
    slot = Add(entry);
  else
    Put(slot, entry);
  entry->Index = slot + 1;
  return entry->Index;
}

mshandle tHandleList::GetHandle(mshandleF AHandle) {
  if (AHandle < 1 || AHandle > Count()) DoAssert(__FILE__, __LINE__, msTr("invalid handle used"), true);
  tDMHandle* e = FList[AHandle - 1];
  return e ? e->Handle : mshandle(-1);
}

mshandle tHandleList::GetAnyHandle(mshandleF AHandle) {
  if (AHandle < 1 || AHandle > Count()) return mshandle(-1);
  return GetHandle(AHandle);
}

mshandle tHandleList::GetHandleC(mshandleF) { return mshandle(-1); }

const char* tHandleList::GetFilename(mshandleF AHandle) {
  tDMHandle* e = Get(AHandle - 1);
  return e ? e->Filename.Str() : nullptr;
}

tDMHandle* tHandleList::_GetItem(int AInd) { return Get(AInd); }

void tHandleList::ReleaseHandle(mshandleF AHandle) {
  tDMHandle* e = Get(AHandle - 1);
  if (!e) return;
  delete e;
  // Removing the slot instead would shift the later entries and change the handle numbers already
  // given out.
  Put(AHandle - 1, nullptr);
}

sExcFile::sExcFile(const char* aFile, msint aKind)
    : file(strdup(aFile ? aFile : "")), tipoOpen(aKind), qtdOpen(1) {
  if (!file) DoAssert(__FILE__, __LINE__, msTr("out of memory"), true);
}

sExcFile::~sExcFile() { free(file); }

namespace {

// strcmp orders by unsigned bytes: exact, case-sensitive names.
int CompareExcFile(void* elem, void* key, void*) {
  return strcmp(static_cast<sExcFile*>(elem)->file, static_cast<const char*>(key));
}

}  // namespace

bool tGlbFileExclusive::Find(const char* file, int& Index) {
  Index = 0;
  return tArray<sExcFile>::Find(const_cast<char*>(file), Index, CompareExcFile);
}

sExcFile* tGlbFileExclusive::Add(sExcFile* pExcFile) {
  if (!pExcFile) return nullptr;
  int idx;
  if (Find(pExcFile->file, idx)) return Get(idx);
  // Find left the sorted position in idx; inserting anywhere else would break later searches.
  if (idx >= Count())
    tArray<sExcFile>::Add(pExcFile);
  else
    Insert(idx, pExcFile);
  return pExcFile;
}

msboolean tGlbFileExclusive::AddFile(const char* File, msint kind) {
  ZIXWAIT(this);
  sExcFile* fresh = new sExcFile(File, kind);
  sExcFile* reg = Add(fresh);
  if (reg == fresh) return true;
  delete fresh;
  // Only shared with shared may coexist: a second shared open raises qtdOpen from 1 to 2, while
  // any pairing with an exclusive one is refused.
  if (reg->tipoOpen == FILE_OPEN_EXCLUSIVE || kind == FILE_OPEN_EXCLUSIVE) return false;
  ++reg->qtdOpen;
  return true;
}

void tGlbFileExclusive::RemoveFile(const char* File) {
  ZIXWAIT(this);
  int idx;
  if (!Find(File ? File : "", idx)) return;
  sExcFile* e = Get(idx);
  // The last open takes the entry with it, so the name can next be registered with either kind.
  if (e->qtdOpen <= 1) {
    Delete(idx);
    delete e;
  } else {
    --e->qtdOpen;
  }
}

msint tGlbFileExclusive::OpenCount(const char* File) {
  ZIXWAIT(this);
  int idx;
  return Find(File ? File : "", idx) ? Get(idx)->qtdOpen : 0;
}

tGlbFileExclusive& GlbFileExclusive() {
  static tGlbFileExclusive* registry = new tGlbFileExclusive;
  return *registry;
}
