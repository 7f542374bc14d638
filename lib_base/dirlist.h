// Directory entries, lists of them and the state of a directory search.
#pragma once

#include <dirent.h>

#include "lib_base/filehandles.h"
#include "lib_base/mstypes.h"
#include "lib_base/tarray.h"
#include "lib_base/tstring.h"

// Attribute bits of a directory entry. On this platform only the file type
// sets them: directory, regular file, character and block device.
enum : MSFileAttribute {
  FA_READONLY = 0x01,
  FA_HIDDEN = 0x02,
  FA_SYSTEM = 0x04,
  FA_DIRECTORY = 0x10,
  FA_ARCHIVE = 0x20,
  FA_ENCRYPTED = 0x40,
  FA_NORMAL = 0x80,
  FA_TEMPORARY = 0x100,
  FA_SPARSE = 0x200,
  FA_REPARSE = 0x400,
  FA_COMPRESSED = 0x800,
  FA_OFFLINE = 0x1000,
  FA_NOTINDEXED = 0x2000,
  FA_SYMLINK = 0x4000,
  FA_CHARDEVICE = 0x8000,
  FA_BLOCKDEVICE = 0x10000,
};

// Filter value of GetDirList meaning "every entry".
inline constexpr MSFileAttribute FA_ANY = 0xFFFFFF;

class tFileInfo {
 public:
  tFileInfo();
  tFileInfo(const velmorix::tString& aName, msint aSize, MSFILETIME aTime, MSFileAttribute aAttrib);
  tFileInfo(const tFileInfo& other);
  tFileInfo& operator=(const tFileInfo& other);
  tFileInfo& Assign(const tFileInfo& other);

  velmorix::tString& Name() { return fName; }
  msint& Size() { return fSize; }
  MSFILETIME& Time() { return _fTime; }
  MSFileAttribute& Attrib() { return fAttrib; }

  // Letters of the set bits in the order N H S A D C R E I O P Z T V; "A"
  // for a regular file, "D" for a directory, "OV" for FA_OFFLINE alone.
  void GetAttribFile(velmorix::tString& text) const;

  static MSFileAttribute hostToFA(unsigned int mode);
  static unsigned int FAToHost(MSFileAttribute attributes);

  velmorix::tString fName;  // entry name without its directory
  msint fSize;              // bytes, cut to 32 bits
  MSFILETIME _fTime;        // modification time, seconds since 1970
  MSFileAttribute fAttrib;

  ZIX_CLASS_ALLOC(ZIX_Mem_Object)
};

// Owns its entries. Listings append; they never clear it first.
class tFileList : public tAutoArray<tFileInfo> {
 public:
  tFileList& operator+(tFileInfo* entry) {
    Add(entry);
    return *this;
  }
};

// One search between FindFirst and FindClose, owned by the caller.
struct tmsDataFind {
  DIR* dirInfo = nullptr;
  velmorix::tString fileSpec;  // name mask: file name and extension
  velmorix::tString pathSpec;  // drive and directory, ending in '/' or empty
  ZIX_CLASS_ALLOC(ZIX_Mem_Object)
};
