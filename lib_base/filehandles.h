// Handle numbers of a file manager and the process-wide registry of open
// file names.
//
// tHandleList turns descriptors into small 1-based handle numbers (the lowest
// free slot is reused) and remembers the name each file was opened with.
// tGlbFileExclusive counts the opens of the whole process by exact name and
// refuses an open that would share a file open exclusively, or open
// exclusively a file already open. Its lock is the innermost lock of the file
// layer: while holding it the registry calls nothing but the allocator.
#pragma once

#include "lib_base/critsec.h"
#include "lib_base/mstypes.h"
#include "lib_base/tarray.h"
#include "lib_base/tstring.h"

// Handle number of an open file as a file manager hands it out; -1 = none.
typedef msint mshandleF;
// Operating-system descriptor behind a handle number.
typedef msuint mshandle;
// Open options of FileOpen (see diskmanlocal.h).
typedef msint MSOpenMode;
// Attribute bits of a directory entry (see dirlist.h).
typedef msuint MSFileAttribute;

// Kinds of an open in the registry.
enum : msint { FILE_OPEN_SHARED = 1, FILE_OPEN_EXCLUSIVE = 2 };

struct tDMHandle {
  msint Index;   // handle number: slot + 1
  mshandle Handle;
  velmorix::tString Filename;  // exactly as the caller passed it
  ZIX_CLASS_ALLOC(ZIX_Mem_Object)
};

// One manager's open files. Slots are never removed: a close empties its
// slot. Not locked: a list belongs to one manager, used by one thread.
class tHandleList : public tArray<tDMHandle> {
 public:
  tHandleList() = default;
  ~tHandleList() override;

  // Stores the descriptor in the lowest empty slot (or a new one); returns
  // the handle number.
  mshandleF AddHandle(mshandle AHandle, const velmorix::tString& AFilename);
  // Descriptor of a handle number 1..Count(), or (mshandle)-1 for an empty
  // slot; any other number is an assertion "invalid handle used".
  mshandle GetHandle(mshandleF AHandle);
  // As GetHandle, with -1 instead of the assertion for a number out of range.
  mshandle GetAnyHandle(mshandleF AHandle);
  mshandle GetHandleC(mshandleF AHandle);
  // Stored name of the slot, or null for an empty slot.
  const char* GetFilename(mshandleF AHandle);
  // Entry of the zero-based slot, or null when empty.
  tDMHandle* _GetItem(int AInd);
  void ReleaseHandle(mshandleF AHandle);
};

struct sExcFile {
  sExcFile(const char* aFile, msint aKind);
  virtual ~sExcFile();
  sExcFile(const sExcFile&) = delete;
  sExcFile& operator=(const sExcFile&) = delete;

  char* file;       // private copy (strdup), freed by the destructor
  msint tipoOpen;   // FILE_OPEN_SHARED or FILE_OPEN_EXCLUSIVE
  msint qtdOpen;    // registered opens of this name, 1 or more
};

// Entries sorted ascending by name, compared bytewise as unsigned (exact).
class tGlbFileExclusive : public tAutoArray<sExcFile>, public tCriticalSection {
 public:
  // Found: Index is its position. Not found: the insertion position. Used
  // only under the registry's lock.
  bool Find(const char* file, int& Index);
  // Null gives null; an existing entry of the same name is returned and
  // nothing inserted; else pExcFile is inserted in order and returned.
  sExcFile* Add(sExcFile* pExcFile);
  // Registers one open of kind 1 (shared) or 2 (exclusive); false when the
  // open must be refused (nothing changes then).
  msboolean AddFile(const char* File, msint kind);
  // Unregisters one open; an unknown name is ignored.
  void RemoveFile(const char* File);
  // Registered opens of a name, 0 when not registered.
  msint OpenCount(const char* File);
};

// The registry of the process. It is made on first use and never destroyed,
// so files closed by static destructors late at exit still find it.
tGlbFileExclusive& GlbFileExclusive();
#define glbFileExcl (GlbFileExclusive())
