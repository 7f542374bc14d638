// tMSZip: several files in one archive file.
//
// Layout (all integers 32-bit signed little-endian):
//   head     signature 0x40414244 (version 2; 0x40414243 version 1 is read),
//            reserved 0
//   members  one gzip member per file, back to back
//   trailer  password length, scrambled password + NUL (when length > 0),
//            member count, then per member: name length + name + NUL,
//            physical-name length + physical name + NUL (version 2 only),
//            offset of the member's first byte, archive length after the
//            member, uncompressed size
//   end      size of the trailer in bytes (without this field)
//
// The password only gates extraction through this class; member data is not
// enciphered. Every use of the gzip-format engine is serialised by the
// process-wide recursive lock waitZip, which ZipAdd, Init, DoCompress,
// Extract and ExtractFile hold for their whole run. One object is used by
// one thread at a time. Failures are a false result; a damaged member makes
// the engine throw its exit code (an int) through the operation.
#pragma once

#include <sys/types.h>

#include <vector>

#include "lib_base/critsec.h"
#include "lib_base/mstypes.h"
#include "lib_base/tarray.h"
#include "lib_base/tstring.h"

// Serialises every use of the gzip-format engine in the process.
extern tCriticalSection waitZip;

// Built-in key with which the archive password is scrambled; archives are
// exchangeable between builds with the same key (set with VELMORIX_ZIP_KEY).
extern const char cZipKey[7];

struct sZipFile {
  velmorix::tString NomeFile;    // name kept in the trailer: base name of the source
  velmorix::tString NomeFisico;  // path restored under the target directory; empty in version 1
  msint tamanho = 0;             // uncompressed size
  msint time_stamp = 0;          // source modification time (seconds since 1970)
  msint offset_ini = 0;          // archive offset of the member's first byte
  msint offset_fim = 0;          // archive length right after the member
  int hArq = -1;                 // source descriptor while the member waits
  msboolean ifMove = false;      // delete the source once the trailer listing it is written
  velmorix::tString SrcPath;     // the exact file that was opened (deleted with ifMove)
};

class tMSZip {
 public:
  tMSZip(velmorix::tString NomeZip, const char* pass, msboolean bChangeCase);
  virtual ~tMSZip();
  tMSZip(const tMSZip&) = delete;
  tMSZip& operator=(const tMSZip&) = delete;

  msboolean GetHeader();
  msboolean IsValid() const { return FValid; }
  msboolean List();
  msboolean GetNameFile(msint number, velmorix::tString& NomeFile);
  msboolean ZipAdd(velmorix::tString& cDir, velmorix::tString& name, msboolean ifMove, msboolean NoDir);
  msboolean Init();
  msboolean DoCompress();
  msboolean Extract(velmorix::tString dir);
  msboolean ExtractFile(velmorix::tString& dir, msint number);
  msboolean ZipArq(sZipFile* pInfo);

  msint CountFiles() const { return ListaArq.Count(); }
  msboolean GetError() const { return bError; }
  const velmorix::tString& GetErrorMsg() const { return sErrorMsg; }
  const sZipFile& Member(msint number) const { return ListaArq[number]; }

 private:
  void Refuse(const char* consoleText, const char* msgFormat);
  bool WriteAll(const void* data, size_t len);
  bool KeepOldEnds();
  void WritingFailed();
  // Undoes a failed append on every way out, the engine's thrown code included.
  struct UndoUnlessDone {
    tMSZip* zip;
    bool done = false;
    ~UndoUnlessDone() {
      if (!done) zip->WritingFailed();
    }
  };

  velmorix::tString NomeZip;
  velmorix::tString pass;
  int hZip;
  msint ultoffset;
  msboolean FValid;
  msboolean bInit;
  msboolean bError;
  velmorix::tString sErrorMsg;
  msboolean bChangeCase;
  tAutoArray<sZipFile> ListaArq;
  // What an append writes over (the head and everything from ultoffset),
  // put back when the append fails; fOldSize is -1 unless appending.
  std::vector<char> fOldHead, fOldTail;
  off_t fOldSize = -1;
  bool fWriteFailed = false;  // a failed append was undone: no more writing
};
