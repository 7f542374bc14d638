/*
 * Puts a proxy between callers and the real file manager so that the manager is built on first
 * use. The constructor stores the two start directories; handler() passes them to the factory in
 * getNewDM when an operation first needs a manager, and keeps the result in FHandler. From then on
 * open files, directories and the last error live in that one manager, and the proxy merely relays
 * arguments and results. A different factory has to be in place before the proxy's first
 * operation.
 */
#include "lib_base/diskman.h"

#include "lib_base/diskmanlocal.h"

// The address of a function is a constant initialiser, so this pointer is set before the
// constructors of global objects run, and a global proxy can already use it. A proxy reads it
// once, when it builds its manager; a later change leaves existing managers in place.
getNewDMFunc getNewDM = __getNewDMLocal;

// The caller owns the returned object; tDiskManLocal deletes it in its destructor.
tDiskManAbs* __getNewDMLocal(mscpchar aCurDir, mscpchar aRootDir) {
  return new tDiskManLocalAbs(aCurDir, aRootDir);
}

// Touches no directory: with the default factory, a start directory that does not exist is first
// noticed when handler() builds the manager.
tDiskManLocal::tDiskManLocal(mscpchar aCurDir, mscpchar aRootDir)
    : FHandler(nullptr), curDir(aCurDir), rootDir(aRootDir) {}

tDiskManLocal::~tDiskManLocal() {
  // The virtual base destructor makes this reach the manager's own destructor. On a proxy that was
  // never used the pointer is null, and delete then does nothing.
  delete FHandler;
  FHandler = nullptr;
}

// Builds the manager on the first call and returns the same object afterwards. The test and the
// assignment take no lock, so this relies on one thread using the proxy at a time.
tDiskManAbs* tDiskManLocal::handler() {
  if (!FHandler) FHandler = getNewDM(curDir.Str(), rootDir.Str());
  return FHandler;
}

// Every operation forwards unchanged to the real manager.

mshandle tDiskManLocal::SystemHandle(mshandleF aFile) {
  // Handles are positions in the manager's own list, so a handle from one proxy must not be passed
  // to another: the same number there may name a different file.
  return handler()->SystemHandle(aFile);
}

MSFileError tDiskManLocal::FileError() {
  // The last error is kept in the manager, so it has to be asked through the same proxy as the
  // failed call. Asked before any other operation, this builds the manager and reports what its
  // construction left behind.
  return handler()->FileError();
}

velmorix::tString tDiskManLocal::FileErrorStr(MSFileError ACodeError) {
  return handler()->FileErrorStr(ACodeError);
}

mscpchar tDiskManLocal::GetCurDir() {
  // Asks the manager, because curDir still holds the constructor's value after a SetCurDir.
  return handler()->GetCurDir();
}

mscpchar tDiskManLocal::GetRootDir() {
  return handler()->GetRootDir();
}

msint tDiskManLocal::MakeDir(mscpchar aDirName) {
  return handler()->MakeDir(aDirName);
}

msint tDiskManLocal::RemoveDir(mscpchar aDirName) {
  return handler()->RemoveDir(aDirName);
}

msint tDiskManLocal::SetCurDir(mscpchar aNewDir) {
  return handler()->SetCurDir(aNewDir);
}

msboolean tDiskManLocal::FileClose(mshandleF aFile) {
  return handler()->FileClose(aFile);
}

mshandleF tDiskManLocal::FileCreate(mscpchar aFileName, MSFileAttribute FileAttib, MSLocalDir aWhere) {
  // The default of aWhere was already filled in at the call to the proxy, so the manager receives
  // an explicit value.
  return handler()->FileCreate(aFileName, FileAttib, aWhere);
}

msint tDiskManLocal::FileDelete(mscpchar aFileName) {
  return handler()->FileDelete(aFileName);
}

mshandleF tDiskManLocal::FileOpen(mscpchar aFileName, MSOpenMode aMode, MSLocalDir aWhere, mscpchar Settings) {
  return handler()->FileOpen(aFileName, aMode, aWhere, Settings);
}

msint tDiskManLocal::FileRead(mshandleF aFile, void* aBuffer, msint aSize) {
  return handler()->FileRead(aFile, aBuffer, aSize);
}

msint tDiskManLocal::FileReadString(mshandleF aFile, velmorix::tString& ret, msint aNBytes) {
  return handler()->FileReadString(aFile, ret, aNBytes);
}

msint tDiskManLocal::FileReadLine(mshandleF aFile, mspchar aBuffer, msint aSize) {
  return handler()->FileReadLine(aFile, aBuffer, aSize);
}

msint tDiskManLocal::FileRename(mscpchar aOldName, mscpchar aNewName) {
  return handler()->FileRename(aOldName, aNewName);
}

msint tDiskManLocal::FileRenameEx(mscpchar aOldNameLowerCase, mscpchar aNewNameAnyCase) {
  return handler()->FileRenameEx(aOldNameLowerCase, aNewNameAnyCase);
}

msint tDiskManLocal::FileSeek(mshandleF aFile, msint aOffSet, MSSeek aOrigin) {
  return handler()->FileSeek(aFile, aOffSet, aOrigin);
}

msint tDiskManLocal::FilePos(mshandleF aFile) {
  return handler()->FilePos(aFile);
}

msint tDiskManLocal::FileWrite(mshandleF aFile, const void* aBuffer, msint aSize) {
  return handler()->FileWrite(aFile, aBuffer, aSize);
}

msint tDiskManLocal::FileWriteString(mshandleF aFile, mscpchar aBuffer) {
  return handler()->FileWriteString(aFile, aBuffer);
}

msboolean tDiskManLocal::FileExists(mscpchar aFileName, MSLocalDir aWhere) {
  return handler()->FileExists(aFileName, aWhere);
}

msint tDiskManLocal::FileSize(mshandleF aFile) {
  return handler()->FileSize(aFile);
}

msboolean tDiskManLocal::FileCopy(mscpchar aSourceFile, mscpchar aTargetFile, msboolean Compactar, msboolean Rename) {
  return handler()->FileCopy(aSourceFile, aTargetFile, Compactar, Rename);
}

msdouble tDiskManLocal::GetFreeDiskSpace(msint aDrive) {
  return handler()->GetFreeDiskSpace(aDrive);
}

msdouble tDiskManLocal::GetFreeDiskSpace(mscpchar aDrive) {
  return handler()->GetFreeDiskSpace(aDrive);
}

msint tDiskManLocal::GetDirList(mscpchar aMask, mscpchar aAttrib, tFileList& aResult) {
  return handler()->GetDirList(aMask, aAttrib, aResult);
}

msint tDiskManLocal::GetDeviceList(mscpchar aMask, tFileList& aResult) {
  return handler()->GetDeviceList(aMask, aResult);
}

msint tDiskManLocal::GetDirListEx(mscpchar aMask, mscpchar aAttrib, tFileList& aResult) {
  return handler()->GetDirListEx(aMask, aAttrib, aResult);
}

msboolean tDiskManLocal::FileSetTime(mscpchar aFileName, const MSFILETIME* aTime) {
  return handler()->FileSetTime(aFileName, aTime);
}

msboolean tDiskManLocal::FileGetTime(mshandleF aHFile, MSFILETIME* aTime, mscpchar aFileName) {
  return handler()->FileGetTime(aHFile, aTime, aFileName);
}

MSLocalDir tDiskManLocal::ExpandPath(mscpchar aFileName, velmorix::tString& aResult, MSLocalDir aWhere, msboolean bChangeCase) {
  return handler()->ExpandPath(aFileName, aResult, aWhere, bChangeCase);
}

msboolean tDiskManLocal::IsFullPath(mscpchar aPath) {
  return handler()->IsFullPath(aPath);
}

msboolean tDiskManLocal::SetRootDir(mscpchar aNewRootDir) {
  // The member rootDir is not updated; it is just the start value for the factory. In
  // tDiskManLocalAbs a changed root also resets the current directory to "/".
  return handler()->SetRootDir(aNewRootDir);
}

tmsDataFind* tDiskManLocal::FindFirst(mscpchar filespec, tFileInfo* aFileInfo, msboolean bAdjustPath) {
  return handler()->FindFirst(filespec, aFileInfo, bAdjustPath);
}

msboolean tDiskManLocal::FindNext(tmsDataFind* aDataFind, tFileInfo* aFileInfo) {
  return handler()->FindNext(aDataFind, aFileInfo);
}

msboolean tDiskManLocal::FindClose(tmsDataFind* aDataFind) {
  return handler()->FindClose(aDataFind);
}

msboolean tDiskManLocal::ExistDir(mscpchar aDirName) {
  return handler()->ExistDir(aDirName);
}

MSFileError tDiskManLocal::hostToFE(msint ACodeError, const char* aSrcFile, unsigned int aSrcLine) {
  // Passes on the caller's source position; using __FILE__ and __LINE__ here would make errors
  // point at the proxy.
  return handler()->hostToFE(ACodeError, aSrcFile, aSrcLine);
}

msboolean tDiskManLocal::MakePath(velmorix::tString& path, mscpchar filename) {
  return handler()->MakePath(path, filename);
}

msboolean tDiskManLocal::ChangeDir(velmorix::tString path) {
  return handler()->ChangeDir(path);
}

msboolean tDiskManLocal::ChangeDir(velmorix::tString path, velmorix::tString& oldPath) {
  return handler()->ChangeDir(path, oldPath);
}

msboolean tDiskManLocal::GetDir(velmorix::tString& path) {
  return handler()->GetDir(path);
}

msboolean tDiskManLocal::CorrectPath(velmorix::tString& APath) {
  return handler()->CorrectPath(APath);
}

msint tDiskManLocal::getTempPath(velmorix::tString& tempPath) {
  return handler()->getTempPath(tempPath);
}

msint tDiskManLocal::getTempFileName(mscpchar cPathName, mscpchar cPrefixString, msboolean lUnique, velmorix::tString& cTempFileName) {
  return handler()->getTempFileName(cPathName, cPrefixString, lUnique, cTempFileName);
}

msboolean tDiskManLocal::DelTree(mscpchar APath, MSLocalDir aWhere) {
  return handler()->DelTree(APath, aWhere);
}

velmorix::tString tDiskManLocal::GetFileName(mshandleF aFile) {
  return handler()->GetFileName(aFile);
}

msboolean tDiskManLocal::chmod(mscpchar cFileName, msint nMode, MSLocalDir aWhere) {
  // Going through the manager object selects its method and not the system function of the same
  // name.
  return handler()->chmod(cFileName, nMode, aWhere);
}

msboolean tDiskManLocal::ZipServerFiles(mscpchar aFileName, mscpchar aPassword, tStringList& fileList) {
  return handler()->ZipServerFiles(aFileName, aPassword, fileList);
}

msboolean tDiskManLocal::UnzipServerFile(mscpchar aFileName, mscpchar aPassword, mscpchar aFullPathOut) {
  return handler()->UnzipServerFile(aFileName, aPassword, aFullPathOut);
}
