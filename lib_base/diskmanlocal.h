// The local POSIX file manager and the path helpers of the system.
//
// Names are used relative to the process's working directory; backslashes
// become '/' before every system call. Every open takes a non-blocking
// advisory lock (flock: shared, or exclusive with MSOM_EXCLUSIVE or
// MSOM_CREATE) and is registered by its exact name in the process-wide
// registry, so two managers of one process conflict as two processes would.
#pragma once

#include "lib_base/diskman.h"

// Open options of FileOpen. Other bits have no effect.
enum : MSOpenMode {
  MSOM_CREATE = 0x08,     // create when missing; emptied once the exclusive lock is held
  MSOM_EXCLUSIVE = 0x10,  // exclusive lock instead of a shared one
  MSOM_READONLY = 0x20,   // open for reading only (shared reads of read-only files)
};

class tDiskManLocalAbs : public tDiskManAbs {
 public:
  tDiskManLocalAbs(mscpchar aCurDir, mscpchar aRootDir);
  // Closes every file still open through this manager.
  ~tDiskManLocalAbs() override;

  tHandleList* HandleList() { return fHandleList; }
  // True when snicmp finds no difference over the shorter length.
  static msboolean PathEqual(mscpchar aPath1, mscpchar aPath2);

  mshandle SystemHandle(mshandleF aFile) override;
  MSFileError FileError() override { return fFileError; }
  velmorix::tString FileErrorStr(MSFileError ACodeError) override;
  mscpchar GetCurDir() override { return fCurDir.Str(); }
  mscpchar GetRootDir() override { return fRootDir.Str(); }
  msint MakeDir(mscpchar aDirName) override;
  msint RemoveDir(mscpchar aDirName) override;
  msint SetCurDir(mscpchar aNewDir) override;
  msboolean FileClose(mshandleF aFile) override;
  mshandleF FileCreate(mscpchar aFileName, MSFileAttribute FileAttib, MSLocalDir aWhere = MSDIR_DEFAULT) override;
  msint FileDelete(mscpchar aFileName) override;
  mshandleF FileOpen(mscpchar aFileName, MSOpenMode aMode, MSLocalDir aWhere = MSDIR_DEFAULT,
                     mscpchar Settings = nullptr) override;
  msint FileRead(mshandleF aFile, void* aBuffer, msint aSize) override;
  msint FileReadString(mshandleF aFile, velmorix::tString& ret, msint aNBytes) override;
  msint FileReadLine(mshandleF aFile, mspchar aBuffer, msint aSize) override;
  msint FileRename(mscpchar aOldName, mscpchar aNewName) override;
  msint FileRenameEx(mscpchar aOldNameLowerCase, mscpchar aNewNameAnyCase) override;
  msint FileSeek(mshandleF aFile, msint aOffSet, MSSeek aOrigin) override;
  msint FilePos(mshandleF aFile) override;
  msint FileWrite(mshandleF aFile, const void* aBuffer, msint aSize) override;
  msint FileWriteString(mshandleF aFile, mscpchar aBuffer) override;
  msboolean FileExists(mscpchar aFileName, MSLocalDir aWhere = MSDIR_DEFAULT) override;
  msint FileSize(mshandleF aFile) override;
  msboolean FileCopy(mscpchar aSourceFile, mscpchar aTargetFile, msboolean Compactar = false,
                     msboolean Rename = false) override;
  msdouble GetFreeDiskSpace(msint aDrive) override;
  msdouble GetFreeDiskSpace(mscpchar aDrive) override;
  msint GetDirList(mscpchar aMask, mscpchar aAttrib, tFileList& aResult) override;
  msint GetDeviceList(mscpchar aMask, tFileList& aResult) override;
  msint GetDirListEx(mscpchar aMask, mscpchar aAttrib, tFileList& aResult) override;
  msboolean FileSetTime(mscpchar aFileName, const MSFILETIME* aTime) override;
  msboolean FileGetTime(mshandleF aHFile, MSFILETIME* aTime, mscpchar aFileName = nullptr) override;
  MSLocalDir ExpandPath(mscpchar aFileName, velmorix::tString& aResult, MSLocalDir aWhere = MSDIR_DEFAULT,
                        msboolean bChangeCase = true) override;
  msboolean IsFullPath(mscpchar aPath) override;
  msboolean SetRootDir(mscpchar aNewRootDir) override;
  tmsDataFind* FindFirst(mscpchar filespec, tFileInfo* aFileInfo, msboolean bAdjustPath = true) override;
  msboolean FindNext(tmsDataFind* aDataFind, tFileInfo* aFileInfo) override;
  msboolean FindClose(tmsDataFind* aDataFind) override;
  msboolean ExistDir(mscpchar aDirName) override;
  MSFileError hostToFE(msint ACodeError, const char* aSrcFile, unsigned int aSrcLine) override;
  msboolean MakePath(velmorix::tString& path, mscpchar filename) override;
  msboolean ChangeDir(velmorix::tString path) override;
  msboolean ChangeDir(velmorix::tString path, velmorix::tString& oldPath) override;
  msboolean GetDir(velmorix::tString& path) override;
  msboolean CorrectPath(velmorix::tString& APath) override;
  msint getTempPath(velmorix::tString& tempPath) override;
  msint getTempFileName(mscpchar cPathName, mscpchar cPrefixString, msboolean lUnique,
                        velmorix::tString& cTempFileName) override;
  msboolean DelTree(mscpchar APath, MSLocalDir aWhere = MSDIR_DEFAULT) override;
  velmorix::tString GetFileName(mshandleF aFile) override;
  msboolean chmod(mscpchar cFileName, msint nMode, MSLocalDir aWhere = MSDIR_DEFAULT) override;
  msboolean ZipServerFiles(mscpchar aFileName, mscpchar aPassword, tStringList& fileList) override;
  msboolean UnzipServerFile(mscpchar aFileName, mscpchar aPassword, mscpchar aFullPathOut) override;

 protected:
  // Sets the last error from an errno value, naming the caller's line.
  void SetHostError(int err, unsigned int line);
  // Descriptor of a handle as an int, -1 for a free slot.
  int Fd(mshandleF aFile);
  // Runs a search and appends every entry `accept` takes.
  template <class Accept>
  msint ListEntries(mscpchar aMask, Accept accept, tFileList& aResult);

  MSFileError fFileError;
  velmorix::tString fCurDir;
  velmorix::tString fRootDir;
  tHandleList* fHandleList;
};

// Every backslash becomes '/'; with `lower` letters are lower-cased too.
void NormalizeSeparators(velmorix::tString& path, bool lower = false);

// Splits a path of at most 259 characters. Outputs may be null; their sizes
// are drive 3, dir 256, fname 260, ext 256 bytes, and a part longer than its
// buffer is cut to fit. The dir keeps a trailing '/'; "./x" has no dir.
void SplitPath(mscpchar path, mspchar drive, mspchar dir, mspchar fname, mspchar ext,
               msboolean bAdjustPath = true, msboolean bChangeCase = false);
// Joins drive, dir, fname and ext (null parts left out) into the caller's
// 260-byte buffer, collapsing "//" and normalising separators.
void MakePath(mspchar path, mscpchar drive, mscpchar dir, mscpchar fname, mscpchar ext);

namespace velmorix {
// Compares up to n bytes with bit 5 cleared (ASCII case ignored); stops at a
// byte that masks to 0 (end of text or a blank). Returns -1, 0 or 1.
int snicmp(const char* a, const char* b, int n);
}  // namespace velmorix
