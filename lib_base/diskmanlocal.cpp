/*
 * Implements the file manager with POSIX calls. FileOpen gets a descriptor, a flock lock and an
 * entry in the process-wide registry, then stores descriptor and name in fHandleList; the handle
 * is the slot index plus one, and Fd() turns it back into a descriptor. FileClose undoes these
 * steps. System failures pass through SetHostError into fFileError. The root and current directory
 * are kept as text, and ExpandPath joins them to a name. The file operations do not call
 * ExpandPath, so the system resolves a relative name against the working directory of the process.
 */
#include "lib_base/diskmanlocal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utime.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib_base/zixassert.h"

using velmorix::tString;

// Works in place. With lower set the whole path is lower-cased, not just its separators, which
// matters on a file system that tells case apart.
void NormalizeSeparators(tString& path, bool lower) {
  if (path.Len() == 0) return;
  path.Replace('\\', '/');
  if (lower) path.Lower();
}

namespace {

// Trimmed and normalised copy of a caller's name.
tString TrimmedName(mscpchar name) {
  tString s(name);
  s.Trim();
  NormalizeSeparators(s);
  return s;
}

tString NormalizedName(mscpchar name) {
  tString s(name);
  NormalizeSeparators(s);
  return s;
}

// Copies at most size - 1 bytes of n bytes of src into dst and ends it.
void CopyPart(mspchar dst, size_t size, const char* src, size_t n) {
  // A null dst means the caller does not want this part. size must be at least 1, because size - 1
  // is unsigned and would wrap at 0.
  if (!dst) return;
  if (n > size - 1) n = size - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// A system call repeated while a signal interrupts it.
template <class Call>
ssize_t Uninterrupted(Call call) {
  // The call must return a negative value and set errno on failure. A short count is returned as
  // it is; the loop repeats interrupted calls, not partial transfers.
  ssize_t n;
  do n = call();
  while (n < 0 && errno == EINTR);
  return n;
}

bool StartsWithDeviceName(const char* upper, const char* prefix) {
  // The caller must pass upper-case text. Reading upper[n] stays inside the string, because a
  // match of n characters proves that at least the terminator follows. "LPT1" to "LPT4" match,
  // "LPT5" does not, and text after the digit is not looked at.
  size_t n = strlen(prefix);
  return strncmp(upper, prefix, n) == 0 && upper[n] >= '1' && upper[n] <= '4';
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

tDiskManLocalAbs::tDiskManLocalAbs(mscpchar aCurDir, mscpchar aRootDir)
    : fFileError(FE_SUCESS), fHandleList(new tHandleList) {
  // The root comes first: setting a new root resets the current directory to "/", and SetCurDir
  // checks its argument below the root.
  SetRootDir(aRootDir ? aRootDir : "");
  if (aCurDir && *aCurDir) SetCurDir(aCurDir);
}

tDiskManLocalAbs::~tDiskManLocalAbs() {
  // Slot i belongs to handle i + 1, and an empty slot means the file was closed already. Going
  // through FileClose also frees the registry entries, which outlive this manager.
  for (int i = 0; i < fHandleList->Count(); ++i)
    if (fHandleList->_GetItem(i)) FileClose(i + 1);
  delete fHandleList;
}

// err must be errno as the failed call left it, so call this before anything else that can change
// errno. The line recorded is that of the failed call.
void tDiskManLocalAbs::SetHostError(int err, unsigned int line) {
  fFileError = MSFileError(tDiskManLocalAbs_hostToFE(err, __FILE__, line));
}

MSFileError tDiskManLocalAbs::hostToFE(msint ACodeError, const char* aSrcFile, unsigned int aSrcLine) {
  return MSFileError(tDiskManLocalAbs_hostToFE(ACodeError, aSrcFile, aSrcLine));
}

velmorix::tString tDiskManLocalAbs::FileErrorStr(MSFileError ACodeError) { return FileErrorText(ACodeError); }

mshandle tDiskManLocalAbs::SystemHandle(mshandleF aFile) { return fHandleList->GetHandle(aFile); }

// The file methods take a negative result to mean that there is no open file behind the handle.
int tDiskManLocalAbs::Fd(mshandleF aFile) { return int(fHandleList->GetHandle(aFile)); }

velmorix::tString tDiskManLocalAbs::GetFileName(mshandleF aFile) {
  fHandleList->GetHandle(aFile);  // range check
  const char* name = fHandleList->GetFilename(aFile);
  return tString(name);
}

// ---------------------------------------------------------------------------
// Files

mshandleF tDiskManLocalAbs::FileOpen(mscpchar aFileName, MSOpenMode aMode, MSLocalDir, mscpchar) {
  tString path = NormalizedName(aFileName);
  fFileError = FE_SUCESS;
  const bool create = (aMode & MSOM_CREATE) != 0;
  // Creating implies exclusive use and write access, even if the read-only bit is set as well,
  // because the file is going to be emptied.
  const bool exclusive = create || (aMode & MSOM_EXCLUSIVE) != 0;
  const bool readOnly = !create && (aMode & MSOM_READONLY) != 0;
  int flags = (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | (create ? O_CREAT : 0);
  // The umask of the process cuts down the mode 0666. O_CLOEXEC keeps the descriptor from being
  // inherited by programs started with exec.
  int fd = ::open(path.Str(), flags, 0666);
  if (fd < 0) {
    SetHostError(errno, __LINE__);
    return -1;
  }
  // LOCK_NB makes a conflict fail at once instead of blocking. The lock is advisory: it holds back
  // other users of flock, not plain reads and writes.
  if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    fFileError = FE_FAILED;
  } else if (!glbFileExcl.AddFile(aFileName ? aFileName : "",
                                  exclusive ? FILE_OPEN_EXCLUSIVE : FILE_OPEN_SHARED)) {
    fFileError = FE_FAILED;
  } else if (create && ftruncate(fd, 0) != 0) {
    // Emptied only once both the lock and the registry said yes.
    SetHostError(errno, __LINE__);
    // The registry entry was already made at this point, so it is taken back; otherwise the name
    // would stay marked as open. The flock lock goes away with the close below.
    glbFileExcl.RemoveFile(aFileName ? aFileName : "");
  }
  if (fFileError != FE_SUCESS) {
    ::close(fd);
    return -1;
  }
  // Keeps the caller's spelling and not the normalised path, because FileClose passes this name to
  // RemoveFile and it has to match the one given to AddFile.
  return fHandleList->AddHandle(mshandle(fd), tString(aFileName));
}

mshandleF tDiskManLocalAbs::FileCreate(mscpchar aFileName, MSFileAttribute, MSLocalDir aWhere) {
  return FileOpen(aFileName, MSOM_CREATE, aWhere, nullptr);
}

msboolean tDiskManLocalAbs::FileClose(mshandleF aFile) {
  fFileError = FE_SUCESS;
  // Handles start at 1. An unknown or already closed handle is not an error, so closing twice is
  // harmless.
  if (aFile <= 0 || aFile > fHandleList->Count()) return true;
  tDMHandle* entry = fHandleList->_GetItem(aFile - 1);
  if (!entry) return true;
  // entry is read here and for the close below, so ReleaseHandle has to come last.
  glbFileExcl.RemoveFile(entry->Filename.Str());
  if (::close(int(entry->Handle)) != 0) SetHostError(errno, __LINE__);
  fHandleList->ReleaseHandle(aFile);
  return fFileError == FE_SUCESS;
}

msint tDiskManLocalAbs::FileRead(mshandleF aFile, void* aBuffer, msint aSize) {
  int fd = Fd(aFile);
  if (fd < 0) return -1;
  // A size of zero or less reads nothing. At the end of the file the result is 0, which is not an
  // error.
  ssize_t n = Uninterrupted([&] { return ::read(fd, aBuffer, aSize > 0 ? size_t(aSize) : 0); });
  if (n < 0) {
    SetHostError(errno, __LINE__);
    return -1;
  }
  fFileError = FE_SUCESS;
  return msint(n);
}

msint tDiskManLocalAbs::FileReadString(mshandleF aFile, tString& ret, msint aNBytes) {
  if (Fd(aFile) < 0) return -1;
  if (aNBytes <= 0) {
    ret.SetLen(0);
    fFileError = FE_SUCESS;
    return 0;
  }
  // One byte more than is read leaves room for the terminating zero; SetLen then sets the length
  // to what really arrived.
  ret.SetSize(aNBytes + 1);
  msint n = FileRead(aFile, ret.Str(), aNBytes);
  // A failed read gives an empty string and 0, just like the end of the file. The last error tells
  // the two apart.
  if (n < 0) {
    ret.SetLen(0);
    return 0;
  }
  ret.SetLen(n);
  return n;
}

msint tDiskManLocalAbs::FileReadLine(mshandleF aFile, mspchar aBuffer, msint aSize) {
  if (!aBuffer || aSize < 1) return -1;
  // Set in advance because FilePos and FileRead return -1 without recording an error when the
  // handle has no descriptor.
  fFileError = FE_FAILED;
  msint start = FilePos(aFile);
  msint n = start < 0 ? -1 : FileRead(aFile, aBuffer, aSize - 1);
  if (n < 0) return 0;
  fFileError = FE_SUCESS;
  aBuffer[n] = '\0';
  // Reads a whole block and then moves back to just after the line. For "ab", CR, LF, "cd" read at
  // position 10, lf is at index 3: the buffer ends up as "ab", taken is 4 and the position becomes
  // 14. The file must therefore be seekable. Without a line end the block is returned as it is,
  // and the next call goes on behind it.
  char* lf = strchr(aBuffer, '\n');
  if (!lf) return n;
  *lf = '\0';
  if (lf > aBuffer && lf[-1] == '\r') lf[-1] = '\0';
  msint taken = msint(lf - aBuffer) + 1;
  FileSeek(aFile, start + taken, MSSEEK_BEGIN);
  return taken;
}

msint tDiskManLocalAbs::FileWrite(mshandleF aFile, const void* aBuffer, msint aSize) {
  int fd = Fd(aFile);
  if (fd < 0) return -1;
  ssize_t n = Uninterrupted([&] { return ::write(fd, aBuffer, aSize > 0 ? size_t(aSize) : 0); });
  if (n < 0) {
    SetHostError(errno, __LINE__);
    return 0;
  }
  fFileError = FE_SUCESS;
  return msint(n);
}

msint tDiskManLocalAbs::FileWriteString(mshandleF aFile, mscpchar aBuffer) {
  return FileWrite(aFile, aBuffer ? aBuffer : "", aBuffer ? msint(strlen(aBuffer)) : 0);
}

msint tDiskManLocalAbs::FileSeek(mshandleF aFile, msint aOffSet, MSSeek aOrigin) {
  int fd = Fd(aFile);
  if (fd < 0) return -1;
  // Any origin other than the two named here counts from the beginning.
  int whence = aOrigin == MSSEEK_CURRENT ? SEEK_CUR : aOrigin == MSSEEK_END ? SEEK_END : SEEK_SET;
  off_t r = lseek(fd, off_t(aOffSet), whence);
  if (r < 0) {
    SetHostError(errno, __LINE__);
    return -1;
  }
  fFileError = FE_SUCESS;
  return msint(r);
}

msint tDiskManLocalAbs::FilePos(mshandleF aFile) { return FileSeek(aFile, 0, MSSEEK_CURRENT); }

msint tDiskManLocalAbs::FileSize(mshandleF aFile) {
  // The size is found by moving to the end, so the present position is saved first and restored
  // afterwards. Without that, the next read or write would start at the end of the file.
  msint here = FileSeek(aFile, 0, MSSEEK_CURRENT);
  if (here < 0) return -1;
  msint size = FileSeek(aFile, 0, MSSEEK_END);
  FileSeek(aFile, here, MSSEEK_BEGIN);
  return size;
}

msboolean tDiskManLocalAbs::FileExists(mscpchar aFileName, MSLocalDir) {
  tString name = TrimmedName(aFileName);
  struct stat st;
  // lstat looks at the entry itself, so a symbolic link counts as existing even if its target is
  // gone.
  if (lstat(name.Str(), &st) == 0) return true;
  SetHostError(errno, __LINE__);
  return false;
}

msint tDiskManLocalAbs::FileDelete(mscpchar aFileName) {
  tString name = NormalizedName(aFileName);
  if (unlink(name.Str()) != 0) {
    SetHostError(errno, __LINE__);
    return -1;
  }
  fFileError = FE_SUCESS;
  return 0;
}

msint tDiskManLocalAbs::FileRename(mscpchar aOldName, mscpchar aNewName) {
  fFileError = FE_SUCESS;
  tString from = NormalizedName(aOldName), to = NormalizedName(aNewName);
  // An existing target file is replaced, as rename does on POSIX systems.
  if (rename(from.Str(), to.Str()) != 0) {
    SetHostError(errno, __LINE__);
    return -1;
  }
  return 0;
}

msint tDiskManLocalAbs::FileRenameEx(mscpchar aOldNameLowerCase, mscpchar aNewNameAnyCase) {
  return FileRename(aOldNameLowerCase, aNewNameAnyCase);
}

msboolean tDiskManLocalAbs::FileCopy(mscpchar aSourceFile, mscpchar aTargetFile, msboolean, msboolean) {
  fFileError = FE_SUCESS;
  struct stat srcSt, dstSt;
  // Both names are checked before stat runs. With a null name no system call has failed and errno
  // means nothing, hence EINVAL in its place.
  if (!aSourceFile || !aTargetFile || stat(aSourceFile, &srcSt) != 0) {
    SetHostError(aSourceFile && aTargetFile ? errno : EINVAL, __LINE__);
    return false;
  }
  // Opening the target for writing would empty a source that is the same file.
  if (stat(aTargetFile, &dstSt) == 0 && dstSt.st_dev == srcSt.st_dev && dstSt.st_ino == srcSt.st_ino) {
    fFileError = FE_FAILED;
    return false;
  }
  FILE* src = fopen(aSourceFile, "rb");
  if (!src) {
    SetHostError(errno, __LINE__);
    return false;
  }
  FILE* dst = fopen(aTargetFile, "wb");
  if (!dst) {
    SetHostError(errno, __LINE__);
    fclose(src);
    return false;
  }
  char block[1024];
  for (;;) {
    // A count of 0 means either the end or a read error, and ferror tells which. A short but
    // nonzero block is still written.
    size_t n = fread(block, 1, sizeof block, src);
    if (n == 0) {
      if (ferror(src)) SetHostError(errno, __LINE__);
      break;
    }
    if (fwrite(block, 1, n, dst) != n) {
      SetHostError(errno, __LINE__);
      break;
    }
  }
  // A failed flush means the copy is incomplete.
  if (fclose(dst) != 0 && fFileError == FE_SUCESS) SetHostError(errno, __LINE__);
  fclose(src);
  if (fFileError != FE_SUCESS) return false;
  // Times are set after the target is closed, since the last flush would give it a new
  // modification time. The mask 07777 drops the file type bits of st_mode: 0100644 becomes 0644.
  struct utimbuf times;
  times.actime = srcSt.st_atime;
  times.modtime = srcSt.st_mtime;
  if (utime(aTargetFile, &times) != 0)
    SetHostError(errno, __LINE__);
  else if (::chmod(aTargetFile, srcSt.st_mode & 07777) != 0)
    SetHostError(errno, __LINE__);
  return fFileError == FE_SUCESS;
}

msboolean tDiskManLocalAbs::FileSetTime(mscpchar aFileName, const MSFILETIME* aTime) {
  fFileError = FE_SUCESS;
  if (!aFileName || !aTime) return false;
  struct utimbuf times;
  times.actime = *aTime;
  times.modtime = *aTime;
  if (utime(aFileName, &times) != 0) {
    SetHostError(errno, __LINE__);
    return false;
  }
  return true;
}

msboolean tDiskManLocalAbs::FileGetTime(mshandleF aHFile, MSFILETIME* aTime, mscpchar aFileName) {
  fFileError = FE_SUCESS;
  mshandleF h = aHFile;
  // The name wins over the handle. The temporary handle must be closed before returning, which
  // happens below.
  if (aFileName) {
    // Reading a time needs no write access: read-only files have times too.
    h = FileOpen(aFileName, MSOM_READONLY, MSDIR_DEFAULT, nullptr);
    if (h < 0) return false;
  }
  int fd = Fd(h);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (ok) {
    if (aTime) *aTime = st.st_mtime;
  } else {
    SetHostError(errno, __LINE__);
  }
  if (aFileName) {
    // FileClose resets the last error, so a failure of fstat is saved across it.
    MSFileError keep = fFileError;
    FileClose(h);
    fFileError = keep;
  }
  return ok;
}

msboolean tDiskManLocalAbs::chmod(mscpchar cFileName, msint nMode, MSLocalDir) {
  if (::chmod(cFileName ? cFileName : "", mode_t(nMode)) == 0) return true;
  SetHostError(errno, __LINE__);
  return false;
}

// ---------------------------------------------------------------------------
// Directories and disk

msint tDiskManLocalAbs::MakeDir(mscpchar aDirName) {
  tString name = TrimmedName(aDirName);
  fFileError = FE_SUCESS;
  if (mkdir(name.Str(), 0777) == 0) return 0;
  // Saved because errno is needed again after SetHostError, which may change it.
  int err = errno;
  SetHostError(err, __LINE__);
  return err == ENOENT ? 3 : 5;
}

msint tDiskManLocalAbs::RemoveDir(mscpchar aDirName) {
  fFileError = FE_SUCESS;
  if (rmdir(aDirName ? aDirName : "") == 0) return 0;
  SetHostError(errno, __LINE__);
  return -1;
}

msboolean tDiskManLocalAbs::ExistDir(mscpchar aDirName) {
  fFileError = FE_SUCESS;
  tString name(aDirName);
  // With a trailing slash lstat would follow a symbolic link; without it the link itself is
  // examined and does not count as a directory. A lone "/" is kept, as it would become empty.
  if (name.Len() > 1 && name[name.Len() - 1] == '/') name.SetLen(name.Len() - 1);
  struct stat st;
  if (lstat(name.Str(), &st) != 0) {
    SetHostError(errno, __LINE__);
    return false;
  }
  return S_ISDIR(st.st_mode);
}

msboolean tDiskManLocalAbs::ChangeDir(tString path) {
  fFileError = FE_SUCESS;
  // Moves the working directory of the whole process, which affects relative names in other
  // managers and threads too. fCurDir is not touched.
  if (chdir(path.Str()) == 0) return true;
  SetHostError(errno, __LINE__);
  return false;
}

msboolean tDiskManLocalAbs::ChangeDir(tString path, tString& oldPath) {
  return GetDir(oldPath) && ChangeDir(path);
}

msboolean tDiskManLocalAbs::GetDir(tString& path) {
  fFileError = FE_SUCESS;
  // A working directory that does not fit, terminator included, makes getcwd fail and the method
  // return false.
  char buf[260];
  if (!getcwd(buf, sizeof buf)) {
    SetHostError(errno, __LINE__);
    return false;
  }
  path = buf;
  return true;
}

msdouble tDiskManLocalAbs::GetFreeDiskSpace(msint) { return -100.0; }

msdouble tDiskManLocalAbs::GetFreeDiskSpace(mscpchar aDrive) {
  fFileError = FE_SUCESS;
  struct statvfs vfs;
  if (statvfs(aDrive ? aDrive : "", &vfs) != 0) {
    SetHostError(errno, __LINE__);
    return -1.0;
  }
  // Converted before multiplying, so the product cannot overflow an integer type: 2000000 blocks
  // of 4096 bytes are 8192000000 bytes.
  return double(vfs.f_bfree) * double(vfs.f_frsize);
}

// ---------------------------------------------------------------------------
// Paths

msboolean tDiskManLocalAbs::PathEqual(mscpchar aPath1, mscpchar aPath2) {
  // Compares up to the shorter length, so this is a prefix test: "/srv" equals "/srv/a.txt".
  // ExpandPath uses it to recognise a name that already contains its base.
  size_t n1 = strlen(aPath1 ? aPath1 : ""), n2 = strlen(aPath2 ? aPath2 : "");
  return velmorix::snicmp(aPath1 ? aPath1 : "", aPath2 ? aPath2 : "", int(n1 < n2 ? n1 : n2)) == 0;
}

msboolean tDiskManLocalAbs::SetRootDir(mscpchar aNewRootDir) {
  if (!aNewRootDir) aNewRootDir = "";
  // A root that differs at most in case is taken as unchanged: there is no check on disk, and the
  // current directory stays.
  if (velmorix::_stricmp(fRootDir.Str(), aNewRootDir) != 0) {
    tString root = NormalizedName(aNewRootDir);
    if (root.Len() > 0 && root[root.Len() - 1] == '/') root.SetLen(root.Len() - 1);
    if (!ExistDir(root.Str())) return false;
    // Stored without a trailing slash, since names starting with '/' are appended directly. It
    // must be set before SetCurDir, which expands "/" against it. A root that failed the check
    // above leaves the old one in force.
    fRootDir = root;
    SetCurDir("/");
  }
  NormalizeSeparators(fRootDir);
  return true;
}

msint tDiskManLocalAbs::SetCurDir(mscpchar aNewDir) {
  tString dir = NormalizedName(aNewDir);
  CorrectPath(dir);
  if (dir == "..") {
    int cut = fCurDir.RPos('/');
    if (cut >= 0) fCurDir.SetLen(cut);
    if (fCurDir.Len() <= fRootDir.Len()) fCurDir = "/";
    return 0;
  }
  // A relative directory is added to the current one: "/a" and "b" give "/a/b". The inner test
  // avoids a double slash when the current directory is "/".
  if (dir.Len() > 0 && dir[0] != '/' && fCurDir.Len() > 0) {
    tString joined(fCurDir);
    if (joined[joined.Len() - 1] != '/') joined << '/';
    joined << dir;
    dir = joined;
    NormalizeSeparators(dir);
  }
  tString full;
  // The expanded name serves just for the check on disk. fCurDir keeps the unexpanded form,
  // because ExpandPath puts the root in front of it again.
  ExpandPath(dir.Str(), full, MSDIR_DEFAULT, true);
  if (!ExistDir(full.Str())) return -1;
  fCurDir = dir;
  return 0;
}

MSLocalDir tDiskManLocalAbs::ExpandPath(mscpchar aFileName, tString& aResult, MSLocalDir, msboolean bChangeCase) {
  tString text(aFileName);
  text.Trim();
  NormalizeSeparators(text, bChangeCase);
  const char* t = text.Str();
  bool device = (strncmp(t, "serverlpt", 9) == 0 || strncmp(t, "servercom", 9) == 0) && t[9] >= '1' &&
                t[9] <= '4';
  // Device names, drive paths and names starting with "//" are returned without root or current
  // directory.
  if (device || IsFullPath(t) || (text.Len() >= 2 && t[0] == '/' && t[1] == '/')) {
    aResult = text;
    return MSDIR_SERVER;
  }
  char dirPart[256];
  // The directory part decides the base. With root "/srv" and current directory "/data", "a.txt"
  // becomes "/srv/data/a.txt", while "sub/a.txt" becomes "/srv/sub/a.txt": a name with a directory
  // counts from the root.
  SplitPath(t, nullptr, dirPart, nullptr, nullptr, false, false);
  tString base(fRootDir);
  if (!dirPart[0]) base << fCurDir;
  NormalizeSeparators(base, bChangeCase);
  if (text.Len() > 0 && t[0] != '/' && base.Len() > 0 && base[base.Len() - 1] != '/') base << '/';
  // A name that already starts with the base is kept, so "/srv/x/a.txt" does not get "/srv" a
  // second time.
  if (PathEqual(base.Str(), t)) {
    aResult = text;
  } else {
    aResult = base;
    aResult << text;
  }
  NormalizeSeparators(aResult, bChangeCase);
  return MSDIR_SERVER;
}

msboolean tDiskManLocalAbs::IsFullPath(mscpchar aPath) {
  if (!aPath) return false;
  // The first test keeps the second from reading past the end of an empty string.
  if (aPath[0] && aPath[1] == ':') return true;
  tString upper(aPath);
  upper.Upper();
  const char* u = upper.Str();
  if (StartsWithDeviceName(u, "SERVERLPT") || StartsWithDeviceName(u, "SERVERCOM")) return false;
  return StartsWithDeviceName(u, "LPT") || StartsWithDeviceName(u, "COM");
}

msboolean tDiskManLocalAbs::MakePath(tString& path, mscpchar filename) {
  // A name starting with '/' is put behind the current directory, whose trailing slash is dropped
  // first: "/data/" and "/a.txt" give "/data/a.txt". Other names are copied as they are.
  if (filename && filename[0] == '/') {
    tString cur(fCurDir);
    if (cur.Len() > 0 && cur[cur.Len() - 1] == '/') cur.SetLen(cur.Len() - 1);
    cur << filename;
    path = cur;
  } else {
    path = filename;
  }
  return true;
}

msboolean tDiskManLocalAbs::CorrectPath(tString& APath) {
  APath.StrTran("/\\/", "");
  return true;
}

msint tDiskManLocalAbs::getTempPath(tString& tempPath) {
  tempPath = "";
  return tempPath.Len();
}

msint tDiskManLocalAbs::getTempFileName(mscpchar, mscpchar cPrefixString, msboolean, tString& cTempFileName) {
  tString name;
  // A prefix longer than three characters is left out, not shortened. "abc" gives the pattern
  // "abcXXXXXX".
  if (cPrefixString && strlen(cPrefixString) <= 3) name << cPrefixString;
  name << "XXXXXX";
  // mkstemp fills in the X characters inside name and creates the file in the working directory.
  // Closing the descriptor leaves the file there, which keeps the name taken.
  int fd = mkstemp(name.Str());
  if (fd < 0) return 0;
  ::close(fd);
  cTempFileName = name;
  return 1;
}

msboolean tDiskManLocalAbs::ZipServerFiles(mscpchar, mscpchar, tStringList&) {
  DoAssert(__FILE__, __LINE__, msTr("ZipServerFiles not supported on tDiskManLocalAbs"), true);
}

msboolean tDiskManLocalAbs::UnzipServerFile(mscpchar, mscpchar, mscpchar) {
  DoAssert(__FILE__, __LINE__, msTr("UnzipServerFile not supported on tDiskManLocalAbs"), true);
}

// ---------------------------------------------------------------------------
// Free path helpers

void SplitPath(mscpchar path, mspchar drive, mspchar dir, mspchar fname, mspchar ext, msboolean bAdjustPath,
               msboolean bChangeCase) {
  // Any output may be null. Otherwise drive needs 3 bytes, dir and ext 256, and fname 260.
  // "C:/dir/a.tar.gz" splits into "C:", "/dir/", "a.tar" and ".gz". bChangeCase has an effect only
  // together with bAdjustPath.
  char buf[260];
  CopyPart(buf, sizeof buf, path ? path : "", strlen(path ? path : ""));
  if (bAdjustPath) {
    for (char* p = buf; *p; ++p) {
      if (*p == '\\') *p = '/';
      if (bChangeCase) *p = char(tolower(static_cast<unsigned char>(*p)));
    }
  }
  const char* rest = buf;
  // If the caller passes no drive buffer, a drive prefix is not split off and remains in the
  // directory part.
  if (buf[0] && buf[1] == ':' && drive) {
    CopyPart(drive, 3, buf, 2);
    rest = buf + 2;
  } else if (drive) {
    drive[0] = '\0';
  }
  const char* slash = strrchr(rest, '/');
  const char* namePart = slash ? slash + 1 : rest;
  if (dir) {
    dir[0] = '\0';
    if (slash) {
      size_t n = size_t(slash - rest);
      // "./a.txt" yields an empty directory, as if it had none; ExpandPath then uses the current
      // directory for it.
      if (!(n == 1 && rest[0] == '.')) {
        CopyPart(dir, 255, rest, n);  // room left for the '/'
        size_t len = strlen(dir);
        // n leaves out the final slash, so it is added back here. For "/a.txt" nothing was copied
        // and dir becomes "/", which still differs from having no directory.
        if (len == 0 || dir[len - 1] != '/') {
          dir[len] = '/';
          dir[len + 1] = '\0';
        }
      }
    }
  }
  const char* dot = strrchr(namePart, '.');
  size_t nameLen = strlen(namePart);
  if (ext) CopyPart(ext, 256, dot ? dot : "", dot ? strlen(dot) : 0);
  if (fname) CopyPart(fname, 260, namePart, dot && dot != namePart ? size_t(dot - namePart) : nameLen);
}

void MakePath(mspchar path, mscpchar drive, mscpchar dir, mscpchar fname, mscpchar ext) {
  if (!path) return;
  // Joins with more slashes than needed and collapses them afterwards, so dir may come with or
  // without its own: "C:", "/x/", "a" and ".b" give "C:/x/a.b". A null part is left out, ext must
  // bring its dot, and path needs room for 260 bytes.
  tString s;
  if (drive) s << drive << "/";
  if (dir) s << dir << "/";
  if (fname) s << fname;
  if (ext) s << ext;
  while (s.Pos("//") >= 0) s.Replace("//", "/");
  NormalizeSeparators(s);
  CopyPart(path, 260, s.Str(), size_t(s.Len()));
}

namespace velmorix {

// The first differing byte decides the order. A count of zero returns 0, which is why PathEqual
// finds an empty path equal to any other.
int snicmp(const char* a, const char* b, int n) {
  for (int i = 0; i < n; ++i) {
    // Clearing this bit folds letters to upper case: 'a' (0x61) becomes 'A' (0x41).
    int ca = static_cast<unsigned char>(a[i]) & ~0x20;
    int cb = static_cast<unsigned char>(b[i]) & ~0x20;
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}

}  // namespace velmorix
