// Directory entries, searches, filtered listings and the recursive delete of
// the local file manager.

#include "lib_base/dirlist.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "lib_base/diskmanlocal.h"
#include "lib_base/zixassert.h"

using velmorix::tString;

// ---------------------------------------------------------------------------
// tFileInfo

tFileInfo::tFileInfo() : fSize(0), _fTime(0), fAttrib(0) {}

tFileInfo::tFileInfo(const tString& aName, msint aSize, MSFILETIME aTime, MSFileAttribute aAttrib)
    : fName(aName), fSize(aSize), _fTime(aTime), fAttrib(aAttrib) {}

tFileInfo::tFileInfo(const tFileInfo& other) : fSize(0), _fTime(0), fAttrib(0) { Assign(other); }

tFileInfo& tFileInfo::operator=(const tFileInfo& other) { return Assign(other); }

tFileInfo& tFileInfo::Assign(const tFileInfo& other) {
  if (this == &other) return *this;
  fName = other.fName;
  _fTime = other._fTime;
  fSize = other.fSize;
  fAttrib = other.fAttrib;
  return *this;
}

// The table order fixes the order of the letters, whatever the values of the bits: a read-only
// directory gives DR. DelTree searches this text for D to recognise directories.
void tFileInfo::GetAttribFile(tString& text) const {
  static const struct {
    MSFileAttribute bit;
    char letter;
  } kOrder[] = {{FA_NORMAL, 'N'},     {FA_HIDDEN, 'H'},     {FA_SYSTEM, 'S'},     {FA_ARCHIVE, 'A'},
                {FA_DIRECTORY, 'D'},  {FA_COMPRESSED, 'C'}, {FA_READONLY, 'R'},   {FA_ENCRYPTED, 'E'},
                {FA_NOTINDEXED, 'I'}, {FA_OFFLINE, 'O'},    {FA_REPARSE, 'P'},    {FA_SPARSE, 'Z'},
                {FA_TEMPORARY, 'T'},  {FA_OFFLINE, 'V'}};
  text = "";
  for (const auto& e : kOrder)
    if (fAttrib & e.bit) text << e.letter;
}

// Symbolic links, pipes and sockets give 0, which GetDeviceList accepts. Permissions are not
// looked at, so read-only is never reported here.
MSFileAttribute tFileInfo::hostToFA(unsigned int mode) {
  if (S_ISDIR(mode)) return FA_DIRECTORY;
  if (S_ISREG(mode)) return FA_ARCHIVE;
  if (S_ISCHR(mode)) return FA_CHARDEVICE;
  if (S_ISBLK(mode)) return FA_BLOCKDEVICE;
  return 0;
}

unsigned int tFileInfo::FAToHost(MSFileAttribute attributes) {
  unsigned int mode = 0;
  if (attributes & FA_SYMLINK) mode |= S_IFLNK;
  if (attributes & FA_DIRECTORY) mode |= S_IFDIR;
  if (attributes & FA_BLOCKDEVICE)
    mode |= S_IFBLK;
  else if (attributes & FA_CHARDEVICE)
    mode |= S_IFCHR;
  return mode;
}

// ---------------------------------------------------------------------------
// Searches

tmsDataFind* tDiskManLocalAbs::FindFirst(mscpchar filespec, tFileInfo* aFileInfo, msboolean bAdjustPath) {
  tmsDataFind* find = new tmsDataFind;
  // Split as SplitPath does, but without its fixed buffers: they cut a long
  // path (the search would read another directory), and they give a name
  // that begins with its only dot as both name and extension.
  tString spec(filespec ? filespec : "");
  if (bAdjustPath) NormalizeSeparators(spec, true);
  // Positions below rest belong to a drive prefix. For c:/tmp/a*.* rest is 2, the last slash is at
  // 6 and name is 7, giving the path c:/tmp/ with its slash and the mask a*.*.
  const int rest = spec.Len() >= 2 && spec[1] == ':' ? 2 : 0;
  const int slash = spec.RPos('/');
  const int name = slash >= rest ? slash + 1 : rest;
  find->fileSpec = spec.Copy(name);
  find->pathSpec = spec.Copy(0, name);
  if (name - rest == 2 && spec[rest] == '.') find->pathSpec.SetLen(rest);  // "./" is no directory
  if (find->pathSpec.Len() > 0) find->dirInfo = opendir(find->pathSpec.Str());
  // A directory that cannot be opened and a mask without a match both give null, with the search
  // already freed; a returned search must go to FindClose.
  if (!find->dirInfo || !FindNext(find, aFileInfo)) {
    FindClose(find);
    return nullptr;
  }
  return find;
}

msboolean tDiskManLocalAbs::FindNext(tmsDataFind* aDataFind, tFileInfo* aFileInfo) {
  if (!aDataFind || !aDataFind->dirInfo) DoAssert(__FILE__, __LINE__, msTr("FindNext on a closed search"), true);
  // "*.*" takes every entry; a longer mask ending in it ("a*.*") takes the
  // names its part before ".*" matches, with or without a dot.
  tString mask(aDataFind->fileSpec);
  // Only *.* bypasses fnmatch, so it also returns names that begin with a dot, including the
  // entries for the directory itself and its parent; FNM_PERIOD hides them from a mask such as a
  // single star.
  const bool all = strcmp(mask.Str(), "*.*") == 0;
  // For a*.* the length drops from 4 to 2 and leaves a*, which matches abc as well as a.txt. A
  // mask such as a.* does not end in *.* and still needs the dot.
  if (!all && mask.Len() > 3 && strcmp(mask.Str() + mask.Len() - 3, "*.*") == 0) mask.SetLen(mask.Len() - 2);
  for (;;) {
    struct dirent* entry = readdir(aDataFind->dirInfo);
    if (!entry) return false;
    if (!all && fnmatch(mask.Str(), entry->d_name, FNM_PERIOD) != 0) continue;
    tString full(aDataFind->pathSpec);
    full << entry->d_name;
    struct stat st;
    // lstat describes a link itself, not its target, so a link to a directory does not carry
    // FA_DIRECTORY and DelTree passes it to FileDelete instead of descending into it.
    if (lstat(full.Str(), &st) != 0) {
      // An entry removed since the directory was read is simply passed over.
      if (errno == ENOENT) continue;
      // Other errors end the search with the same false as the last entry; only the recorded host
      // error tells them apart.
      SetHostError(errno, __LINE__);
      return false;
    }
    if (aFileInfo) {
      aFileInfo->fName = entry->d_name;
      aFileInfo->fSize = msint(st.st_size);
      aFileInfo->_fTime = st.st_mtime;
      aFileInfo->fAttrib = tFileInfo::hostToFA(st.st_mode);
    }
    return true;
  }
}

msboolean tDiskManLocalAbs::FindClose(tmsDataFind* aDataFind) {
  if (!aDataFind) return true;
  if (aDataFind->dirInfo) closedir(aDataFind->dirInfo);
  delete aDataFind;
  return true;
}

// ---------------------------------------------------------------------------
// Listings

template <class Accept>
msint tDiskManLocalAbs::ListEntries(mscpchar aMask, Accept accept, tFileList& aResult) {
  // info is overwritten by each FindNext, so an accepted entry is stored as its own heap copy. The
  // result counts the entries added by this call, not those already in aResult.
  tFileInfo info;
  tmsDataFind* find = FindFirst(aMask, &info, true);
  if (!find) return 0;
  msint added = 0;
  do {
    if (accept(info, *find)) {
      aResult.Add(new tFileInfo(info));
      ++added;
    }
  } while (FindNext(find, &info));
  FindClose(find);
  return added;
}

namespace {

MSFileAttribute FilterLetterBit(char c) {
  // The cast matters because toupper is undefined for negative char values other than EOF. Unknown
  // letters give 0 and so add nothing; X selects FA_SPARSE here, where GetAttribFile writes Z.
  switch (toupper(static_cast<unsigned char>(c))) {
    case 'R': return FA_READONLY;
    case 'H': return FA_HIDDEN;
    case 'S': return FA_SYSTEM;
    case 'D': return FA_DIRECTORY;
    case 'A': return FA_ARCHIVE;
    case 'E': return FA_ENCRYPTED;
    case 'N': return FA_NORMAL;
    case 'T': return FA_TEMPORARY;
    case 'X': return FA_SPARSE;
    case 'P': return FA_REPARSE;
    case 'C': return FA_COMPRESSED;
    case 'O': return FA_OFFLINE;
    case 'I': return FA_NOTINDEXED;
    default: return 0;
  }
}

}  // namespace

msint tDiskManLocalAbs::GetDirList(mscpchar aMask, mscpchar aAttrib, tFileList& aResult) {
  MSFileAttribute filter = FA_ANY;
  if (aAttrib && *aAttrib) {
    filter = 0;
    for (const char* p = aAttrib; *p; ++p) filter += FilterLetterBit(*p);
  }
  // An entry passes when all its attributes are in the filter: D takes directories but also
  // entries with no attributes at all, such as links, while regular files fail on FA_ARCHIVE.
  return ListEntries(
      aMask,
      [filter](tFileInfo& info, tmsDataFind&) { return filter == FA_ANY || (info.fAttrib & ~filter) == 0; },
      aResult);
}

msint tDiskManLocalAbs::GetDirListEx(mscpchar aMask, mscpchar aAttrib, tFileList& aResult) {
  const MSFileAttribute kBits = FA_DIRECTORY | FA_SYSTEM | FA_HIDDEN;
  // Only D, S and H matter here; entries with none of these bits always pass. With D alone,
  // refused shrinks to system and hidden, so a directory passes and a hidden directory does not.
  MSFileAttribute wanted = 0, refused = kBits;
  for (const char* p = aAttrib ? aAttrib : ""; *p; ++p) {
    MSFileAttribute bit = FilterLetterBit(*p) & kBits;
    wanted |= bit;
    refused &= ~bit;
  }
  return ListEntries(
      aMask,
      [=](tFileInfo& info, tmsDataFind&) {
        MSFileAttribute bits = info.fAttrib & kBits;
        return bits == 0 || ((bits & wanted) != 0 && (bits & refused) == 0);
      },
      aResult);
}

msint tDiskManLocalAbs::GetDeviceList(mscpchar aMask, tFileList& aResult) {
  return ListEntries(
      aMask,
      [](tFileInfo& info, tmsDataFind& find) {
        // FindNext lets every name through for *.*; this second match takes the mask literally, so
        // tty0, which has no dot, is left out.
        MSFileAttribute a = info.fAttrib;
        return (a == 0 || a == FA_CHARDEVICE || a == FA_BLOCKDEVICE) &&
               fnmatch(find.fileSpec.Str(), info.fName.Str(), FNM_PATHNAME) == 0;
      },
      aResult);
}

// ---------------------------------------------------------------------------
// Recursive delete

msboolean tDiskManLocalAbs::DelTree(mscpchar APath, MSLocalDir) {
  // The walk reads the very directory it deletes from: a lower-case
  // spelling of it may be another directory, reached through another link.
  tString path(APath);
  NormalizeSeparators(path, false);
  if (!ExistDir(path.Str())) return false;
  tString mask(path);
  mask << "/*.*";
  tFileInfo info;
  bool ok = true;
  tmsDataFind* find = FindFirst(mask.Str(), &info, false);
  if (find) {
    do {
      const char* name = info.fName.Str();
      // Only the entries for the directory itself and its parent are skipped;
      // names beginning with a dot are deleted like any other.
      if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
      tString child(path);
      child << "/" << info.fName;
      tString attrib;
      info.GetAttribFile(attrib);
      if (attrib.Pos('D') < 0)
        ok = FileDelete(child.Str()) == 0;
      else
        ok = DelTree(child.Str(), MSDIR_DEFAULT);
    } while (ok && FindNext(find, &info));
    FindClose(find);
  }
  // After the first failure the walk stops and the directory stays, though entries already deleted
  // are gone. The search is closed before the directory itself is removed.
  return ok && RemoveDir(path.Str()) == 0;
}
