// The file manager interface every file of the base library goes through,
// and the proxy that callers construct.
//
// Operations never throw for a system failure: they return -1, 0 or false and
// leave an MSFileError as the manager's last error (read FileError() right
// after the failed call; successful calls do not all reset it). A manager and
// its proxy are used by one thread at a time; only the exclusive-file
// registry (filehandles.h) is shared by the process.
#pragma once

#include "lib_base/dirlist.h"
#include "lib_base/fileerror.h"
#include "lib_base/filehandles.h"
#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"

// A declaration is enough here, as the interface takes string lists by reference.
class tStringList;

// Contract shared by the proxy and the real manager. Because the proxy implements it too, code
// that holds a tDiskManAbs pointer works with either of them. A new operation must be added here,
// in the proxy and in each real manager, or those classes stay abstract and cannot be constructed.
class tDiskManAbs {
 public:
  tDiskManAbs() {}
  // Has to be virtual: tDiskManLocal deletes its manager through a pointer to this type.
  virtual ~tDiskManAbs() {}
  // Copying is ruled out for derived classes as well. A copied proxy would hold the same FHandler
  // pointer, and both destructors would delete it.
  tDiskManAbs(const tDiskManAbs&) = delete;
  tDiskManAbs& operator=(const tDiskManAbs&) = delete;

  virtual mshandle SystemHandle(mshandleF aFile) = 0;
  virtual MSFileError FileError() = 0;
  virtual velmorix::tString FileErrorStr(MSFileError ACodeError) = 0;
  virtual mscpchar GetCurDir() = 0;
  virtual mscpchar GetRootDir() = 0;
  // tDiskManLocalAbs returns 0 on success and a positive code on failure: 3 if part of the path is
  // missing, otherwise 5. Test for nonzero, not for a negative value.
  virtual msint MakeDir(mscpchar aDirName) = 0;
  virtual msint RemoveDir(mscpchar aDirName) = 0;
  // Changes the manager's own current directory, which is used to expand names; the working
  // directory of the process stays as it is. ChangeDir does the reverse.
  virtual msint SetCurDir(mscpchar aNewDir) = 0;
  // Closing a handle that is out of range or already closed counts as success in tDiskManLocalAbs.
  virtual msboolean FileClose(mshandleF aFile) = 0;
  // Opens exclusively and empties an existing file. tDiskManLocalAbs does not use FileAttib.
  virtual mshandleF FileCreate(mscpchar aFileName, MSFileAttribute FileAttib,
                               MSLocalDir aWhere = MSDIR_DEFAULT) = 0;
  virtual msint FileDelete(mscpchar aFileName) = 0;
  // Returns a handle or -1. tDiskManLocalAbs does not wait for a file that is locked elsewhere but
  // fails at once, and it ignores aWhere and Settings.
  virtual mshandleF FileOpen(mscpchar aFileName, MSOpenMode aMode,
                             MSLocalDir aWhere = MSDIR_DEFAULT, mscpchar Settings = nullptr) = 0;
  virtual msint FileRead(mshandleF aFile, void* aBuffer, msint aSize) = 0;
  virtual msint FileReadString(mshandleF aFile, velmorix::tString& ret, msint aNBytes) = 0;
  // aSize counts the terminating zero, so at most aSize - 1 bytes are read. The result counts the
  // line end as well: an empty line ending in LF gives 1, which sets it apart from the 0 at the
  // end of the file.
  virtual msint FileReadLine(mshandleF aFile, mspchar aBuffer, msint aSize) = 0;
  virtual msint FileRename(mscpchar aOldName, mscpchar aNewName) = 0;
  virtual msint FileRenameEx(mscpchar aOldNameLowerCase, mscpchar aNewNameAnyCase) = 0;
  virtual msint FileSeek(mshandleF aFile, msint aOffSet, MSSeek aOrigin) = 0;
  virtual msint FilePos(mshandleF aFile) = 0;
  // In tDiskManLocalAbs a failed write gives 0 and a handle without a descriptor gives -1. The
  // count can also be smaller than aSize, so compare it with the size asked for.
  virtual msint FileWrite(mshandleF aFile, const void* aBuffer, msint aSize) = 0;
  virtual msint FileWriteString(mshandleF aFile, mscpchar aBuffer) = 0;
  // True for an entry of any kind, directories included.
  virtual msboolean FileExists(mscpchar aFileName, MSLocalDir aWhere = MSDIR_DEFAULT) = 0;
  virtual msint FileSize(mshandleF aFile) = 0;
  // tDiskManLocalAbs ignores both flags and makes a plain copy.
  virtual msboolean FileCopy(mscpchar aSourceFile, mscpchar aTargetFile,
                             msboolean Compactar = false, msboolean Rename = false) = 0;
  // Drive numbers have no meaning in tDiskManLocalAbs, which answers -100.0; the overload below
  // takes a path and answers -1.0 on failure.
  virtual msdouble GetFreeDiskSpace(msint aDrive) = 0;
  virtual msdouble GetFreeDiskSpace(mscpchar aDrive) = 0;
  virtual msint GetDirList(mscpchar aMask, mscpchar aAttrib, tFileList& aResult) = 0;
  virtual msint GetDeviceList(mscpchar aMask, tFileList& aResult) = 0;
  virtual msint GetDirListEx(mscpchar aMask, mscpchar aAttrib, tFileList& aResult) = 0;
  virtual msboolean FileSetTime(mscpchar aFileName, const MSFILETIME* aTime) = 0;
  // If aFileName is given, aHFile is ignored and the file is opened just for this call.
  virtual msboolean FileGetTime(mshandleF aHFile, MSFILETIME* aTime, mscpchar aFileName = nullptr) = 0;
  virtual MSLocalDir ExpandPath(mscpchar aFileName, velmorix::tString& aResult,
                                MSLocalDir aWhere = MSDIR_DEFAULT, msboolean bChangeCase = true) = 0;
  // A path starting with '/' is not full in this sense: ExpandPath still places it below the root
  // directory.
  virtual msboolean IsFullPath(mscpchar aPath) = 0;
  virtual msboolean SetRootDir(mscpchar aNewRootDir) = 0;
  virtual tmsDataFind* FindFirst(mscpchar filespec, tFileInfo* aFileInfo, msboolean bAdjustPath = true) = 0;
  virtual msboolean FindNext(tmsDataFind* aDataFind, tFileInfo* aFileInfo) = 0;
  virtual msboolean FindClose(tmsDataFind* aDataFind) = 0;
  virtual msboolean ExistDir(mscpchar aDirName) = 0;
  virtual MSFileError hostToFE(msint ACodeError, const char* aSrcFile, unsigned int aSrcLine) = 0;
  virtual msboolean MakePath(velmorix::tString& path, mscpchar filename) = 0;
  virtual msboolean ChangeDir(velmorix::tString path) = 0;
  // oldPath is filled before the change is tried, so it holds the old directory even when the
  // change fails.
  virtual msboolean ChangeDir(velmorix::tString path, velmorix::tString& oldPath) = 0;
  virtual msboolean GetDir(velmorix::tString& path) = 0;
  virtual msboolean CorrectPath(velmorix::tString& APath) = 0;
  virtual msint getTempPath(velmorix::tString& tempPath) = 0;
  // Returns 1 and leaves an empty file of that name behind, or returns 0 and leaves cTempFileName
  // untouched.
  virtual msint getTempFileName(mscpchar cPathName, mscpchar cPrefixString, msboolean lUnique,
                                velmorix::tString& cTempFileName) = 0;
  virtual msboolean DelTree(mscpchar APath, MSLocalDir aWhere = MSDIR_DEFAULT) = 0;
  virtual velmorix::tString GetFileName(mshandleF aFile) = 0;
  virtual msboolean chmod(mscpchar cFileName, msint nMode, MSLocalDir aWhere = MSDIR_DEFAULT) = 0;
  virtual msboolean ZipServerFiles(mscpchar aFileName, mscpchar aPassword, tStringList& fileList) = 0;
  virtual msboolean UnzipServerFile(mscpchar aFileName, mscpchar aPassword, mscpchar aFullPathOut) = 0;
};

// Factory of the real manager: (current directory, root directory).
typedef tDiskManAbs* (*getNewDMFunc)(mscpchar aCurDir, mscpchar aRootDir);
// Process-wide factory; initialised to __getNewDMLocal.
extern getNewDMFunc getNewDM;
// Declared ahead of the proxy so that it can serve as the initial value of getNewDM.
tDiskManAbs* __getNewDMLocal(mscpchar aCurDir, mscpchar aRootDir);

// The manager callers construct: makes the real manager on its first
// operation and forwards every operation to it. Destroying the proxy destroys
// the manager, which closes every file still open through it.
class tDiskManLocal : public tDiskManAbs {
 public:
  // Stores the directories and nothing more, so constructing a proxy that may stay unused costs no
  // system call.
  tDiskManLocal(mscpchar aCurDir = "", mscpchar aRootDir = "");
  ~tDiskManLocal() override;

  // Makes the manager if there is none yet. The pointer stays owned by the proxy and is valid
  // until the proxy is destroyed.
  tDiskManAbs* handler();
  // Whether the real manager has been made yet.
  bool HasHandler() const { return FHandler != nullptr; }

  mshandle SystemHandle(mshandleF aFile) override;
  MSFileError FileError() override;
  velmorix::tString FileErrorStr(MSFileError ACodeError) override;
  mscpchar GetCurDir() override;
  mscpchar GetRootDir() override;
  msint MakeDir(mscpchar aDirName) override;
  msint RemoveDir(mscpchar aDirName) override;
  msint SetCurDir(mscpchar aNewDir) override;
  msboolean FileClose(mshandleF aFile) override;
  // Default arguments are chosen by the static type of the object, not by the override that runs.
  // The defaults in this class must therefore equal those of tDiskManAbs, or the same call would
  // behave differently through the two types.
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
  // Owned; null until handler() is first called.
  tDiskManAbs* FHandler;
  // Start values for the factory. They are not kept up to date, so ask GetCurDir() and
  // GetRootDir() for the present directories.
  velmorix::tString curDir;
  velmorix::tString rootDir;
};
