#include "lib_gzip/mszip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "lib_base/console.h"
#include "lib_base/diskman.h"
#include "lib_base/hostinfo.h"
#include "lib_base/memstream.h"
#include "lib_base/translate.h"
#include "lib_gzip/gzengine.h"

using velmorix::tString;
namespace gz = velmorix::gz;

#ifndef VELMORIX_ZIP_KEY
#define VELMORIX_ZIP_KEY "\x5a\x1c\x93\x27\xe4\x6b\xb8"
#endif

tCriticalSection waitZip;
const char cZipKey[7] = {VELMORIX_ZIP_KEY[0], VELMORIX_ZIP_KEY[1], VELMORIX_ZIP_KEY[2], VELMORIX_ZIP_KEY[3],
                         VELMORIX_ZIP_KEY[4], VELMORIX_ZIP_KEY[5], VELMORIX_ZIP_KEY[6]};

namespace {

constexpr msint SIG_V1 = 0x40414243;
constexpr msint SIG_V2 = 0x40414244;
constexpr int MAX_NAME = 1024;  // a name field with its NUL
constexpr mode_t FILE_MODE = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

const char* lastComponent(const char* path) {
  const char* p = strrchr(path, '/');
  return p ? p + 1 : path;
}

// A stored name must stay below the target directory.
bool safeRelative(const char* name) {
  if (*name == '\0' || *name == '/') return false;
  for (const char* p = name; *p;) {
    size_t n = strcspn(p, "/");
    if (n == 2 && p[0] == '.' && p[1] == '.') return false;
    p += n;
    if (*p == '/') p++;
  }
  return true;
}

void put32(std::vector<char>& out, msint v) {
  msuint u = static_cast<msuint>(v);
  for (int i = 0; i < 4; i++) out.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
}

// Text of at most n bytes, up to the first NUL.
tString fromBytes(const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  return tString(std::string(c, strnlen(c, n)).c_str());
}

msint get32(const unsigned char* p) {
  return static_cast<msint>(static_cast<msuint>(p[0]) | static_cast<msuint>(p[1]) << 8 |
                            static_cast<msuint>(p[2]) << 16 | static_cast<msuint>(p[3]) << 24);
}

// The whole of `len` bytes through read or write; false on failure or end.
template <class Buf, class Io>
bool transferAll(int fd, Buf* buf, size_t len, Io io) {
  auto* p = reinterpret_cast<std::conditional_t<std::is_const_v<Buf>, const char, char>*>(buf);
  while (len > 0) {
    ssize_t n = io(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool readAll(int fd, void* buf, size_t len) { return transferAll(fd, buf, len, ::read); }

// Reads fields of the trailer held in memory, never past its end.
struct TrailerReader {
  const unsigned char* p;
  size_t left;
  bool ok = true;
  msint Int() {
    if (left < 4) {
      ok = false;
      return 0;
    }
    msint v = get32(p);
    p += 4;
    left -= 4;
    return v;
  }
  const unsigned char* Bytes(size_t n) {
    if (n > left) {
      ok = false;
      return nullptr;
    }
    const unsigned char* r = p;
    p += n;
    left -= n;
    return r;
  }
  // A NUL-ended name field of at most MAX_NAME bytes.
  tString Name() {
    msint n = Int();
    if (!ok || n < 1 || n > MAX_NAME) {
      ok = false;
      return tString();
    }
    const unsigned char* b = Bytes(static_cast<size_t>(n));
    if (!ok) return tString();
    return fromBytes(b, static_cast<size_t>(n));
  }
};

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

off_t position(int fd) { return lseek(fd, 0, SEEK_CUR); }

// Sets the engine up for one run on descriptors this class owns. Options
// left over from an earlier command-line run must not change what is
// written or restored.
void prepareEngine(const char* name, bool restore) {
  snprintf(gz::ifname, sizeof gz::ifname, "%s", name);
  gz::clear_bufs();
  gz::decompress = restore ? 1 : 0;
  gz::no_name = 0;
  gz::no_time = 0;
  gz::test = 0;
  gz::list = 0;
  gz::to_stdout = 0;
  gz::force = 0;
  gz::remove_ofname = 0;
  gz::part_nb = 0;
}

}  // namespace

tMSZip::tMSZip(tString aNomeZip, const char* apass, msboolean abChangeCase)
    : NomeZip(aNomeZip),
      pass(apass ? apass : ""),
      hZip(-1),
      ultoffset(-1),
      FValid(false),
      bInit(false),
      bError(false),
      bChangeCase(abChangeCase) {
  adjFileName(NomeZip, bChangeCase);
  GetHeader();
}

tMSZip::~tMSZip() {
  // An append given up before its trailer would leave the archive without one.
  if (bInit) WritingFailed();
  if (hZip != -1) close(hZip);
  for (int i = 0; i < ListaArq.Count(); i++) {
    sZipFile& f = ListaArq[i];
    if (f.hArq != -1) close(f.hArq);
  }
}

void tMSZip::Refuse(const char* consoleText, const char* msgFormat) {
  msprintf("\n%s%s\n", msTr(consoleText), NomeZip.Str());
  close(hZip);
  hZip = -1;
  bError = true;
  sErrorMsg.sprintf(msgFormat, NomeZip.Str());
}

msboolean tMSZip::GetHeader() {
  if (hZip == -1) {
    hZip = open(NomeZip, O_RDONLY);
    if (hZip == -1) return false;
  }
  unsigned char w[4];
  if (lseek(hZip, 0, SEEK_SET) != 0 || !readAll(hZip, w, 4)) {
    close(hZip);
    hZip = -1;
    return false;
  }
  msint sig = get32(w);
  if (sig != SIG_V1 && sig != SIG_V2) {
    Refuse("Invalid file signature - ", "Signature invalid(1) on file %s.");
    return false;
  }
  if (!readAll(hZip, w, 4) || get32(w) != 0) {
    Refuse("Invalid file signature - ", "Signature invalid(2) on file %s.");
    return false;
  }
  // The trailer is read whole and checked against the file before use.
  off_t fileSize = lseek(hZip, 0, SEEK_END);
  if (fileSize == 8) {
    // Only a head (written by a DoCompress without members): nothing to read.
    close(hZip);
    hZip = -1;
    return false;
  }
  msint tsize = -1;
  if (fileSize >= 8 + 8 + 4 && fileSize <= INT_MAX && lseek(hZip, fileSize - 4, SEEK_SET) == fileSize - 4 &&
      readAll(hZip, w, 4))
    tsize = get32(w);
  const off_t trailerAt = fileSize - 4 - tsize;
  std::vector<unsigned char> trailer;
  if (tsize >= 8 && trailerAt >= 8) {
    trailer.resize(static_cast<size_t>(tsize));
    if (lseek(hZip, trailerAt, SEEK_SET) != trailerAt || !readAll(hZip, trailer.data(), trailer.size()))
      trailer.clear();
  }
  if (trailer.empty()) {
    Refuse("Invalid file trailer - ", "Trailer invalid on file %s.");
    return false;
  }
  TrailerReader rd{trailer.data(), trailer.size()};
  tString stored;
  msint plen = rd.Int();
  if (rd.ok && plen > 0) {
    // The length is the file's word: its NUL is counted without overflow.
    const unsigned char* b = rd.Bytes(static_cast<size_t>(plen) + 1);
    if (rd.ok) {
      std::vector<char> pw(b, b + plen);
      TMemoryStream::doCrp(cZipKey, 7, pw.data(), plen);
      stored = fromBytes(pw.data(), pw.size());
    }
  }
  if (!rd.ok || plen < 0) {
    Refuse("Invalid file trailer - ", "Trailer invalid on file %s.");
    return false;
  }
  if (stored.Len() != pass.Len() || memcmp(stored.Str(), pass.Str(), pass.Len()) != 0) {
    sErrorMsg.sprintf("Invalid password on file %s.", NomeZip.Str());
    msprintf("%s%s\n", "\n", sErrorMsg.Str());
    bError = true;
    return false;
  }
  msint count = rd.Int();
  ListaArq.Destroy();
  ultoffset = -1;
  for (msint i = 0; rd.ok && i < count; i++) {
    sZipFile* f = new sZipFile;
    f->NomeFile = rd.Name();
    if (sig == SIG_V2) f->NomeFisico = rd.Name();
    f->offset_ini = rd.Int();
    f->offset_fim = rd.Int();
    f->tamanho = rd.Int();
    if (!rd.ok || f->offset_ini < 8 || f->offset_fim < f->offset_ini || f->offset_fim > trailerAt) {
      delete f;
      rd.ok = false;
      break;
    }
    ListaArq.Add(f);
    ultoffset = f->offset_fim + 1;
  }
  if (!rd.ok || count < 0) {
    ListaArq.Destroy();
    ultoffset = -1;
    Refuse("Invalid file trailer - ", "Trailer invalid on file %s.");
    return false;
  }
  close(hZip);
  hZip = -1;
  FValid = true;
  return true;
}

msboolean tMSZip::List() {
  if (!FValid) return false;
  msprintf("\n%s%ld\n", msTr("Number of files inside MSZip file "), static_cast<long>(ListaArq.Count()));
  for (int i = 0; i < ListaArq.Count(); i++) {
    const sZipFile& f = ListaArq[i];
    msprintf("%s%s%s%ld%s%ld%s", msTr("File name "), f.NomeFile.Str(), msTr(" - original size "),
             static_cast<long>(f.tamanho), msTr(" - compressed "), static_cast<long>(f.offset_fim - f.offset_ini),
             " \n");
  }
  return true;
}

msboolean tMSZip::GetNameFile(msint number, tString& aNomeFile) {
  if (number < 0 || number >= ListaArq.Count()) return false;
  aNomeFile = ListaArq[number].NomeFile;
  return true;
}

msboolean tMSZip::ZipAdd(tString& cDir, tString& name, msboolean ifMove, msboolean NoDir) {
  tWaiting hold(waitZip, __FILE__, __LINE__);
  tString path = cDir + name.Str();
  adjFileName(path, bChangeCase);
  tString base(lastComponent(path));
  for (int i = 0; i < ListaArq.Count(); i++)
    if (ListaArq[i].NomeFisico == name) return false;
  // Names longer than a reader takes would make the archive unreadable.
  if (base.Len() == 0 || base.Len() >= MAX_NAME || name.Len() >= MAX_NAME) return false;

  int fd = open(path, O_RDONLY);
  if (fd == -1) return false;
  struct stat st;
  gz::decompress = 0;
  if (gz::get_istat(path.Str(), &st) != 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > INT_MAX) {
    close(fd);
    return false;
  }
  sZipFile* f = new sZipFile;
  f->NomeFile = base;
  f->NomeFisico = NoDir ? base : name;
  f->tamanho = static_cast<msint>(st.st_size);
  f->time_stamp = static_cast<msint>(st.st_mtime);
  f->hArq = fd;
  f->ifMove = ifMove;
  f->SrcPath = path;
  ListaArq.Add(f);
  if (!bInit) return true;
  UndoUnlessDone undo{this};
  off_t at = position(hZip);
  if (at < 0 || at > INT_MAX) return false;
  f->offset_ini = static_cast<msint>(at);
  if (!ZipArq(f)) return false;
  off_t end = lseek(hZip, 0, SEEK_END);
  if (end < 0 || end > INT_MAX) return false;
  f->offset_fim = static_cast<msint>(end);
  undo.done = true;
  return true;
}

msboolean tMSZip::ZipArq(sZipFile* pInfo) {
  if (hZip == -1) {
    hZip = open(NomeZip, O_WRONLY | O_CREAT, FILE_MODE);
    if (hZip == -1) return false;
  }
  prepareEngine(pInfo->NomeFile, false);
  gz::save_orig_name = 1;
  gz::level = 6;
  gz::ifile_size = pInfo->tamanho;
  gz::time_stamp = pInfo->time_stamp;
  gz::read_buf = gz::file_read;
  gz::zip(pInfo->hArq, hZip);
  close(pInfo->hArq);
  pInfo->hArq = -1;
  // A moved source goes in DoCompress, once the trailer listing it is written.
  return true;
}

bool tMSZip::WriteAll(const void* data, size_t len) { return transferAll(hZip, data, len, ::write); }

// An append writes over the old trailer: what it covers is kept to undo it.
bool tMSZip::KeepOldEnds() {
  FdCloser in{open(NomeZip, O_RDONLY)};
  struct stat st;
  if (in.fd == -1 || fstat(in.fd, &st) != 0 || st.st_size < 8 || st.st_size < ultoffset) return false;
  fOldHead.assign(8, '\0');
  fOldTail.assign(static_cast<size_t>(st.st_size - ultoffset), '\0');
  if (!readAll(in.fd, fOldHead.data(), fOldHead.size()) || lseek(in.fd, ultoffset, SEEK_SET) != ultoffset ||
      !readAll(in.fd, fOldTail.data(), fOldTail.size()))
    return false;
  fOldSize = st.st_size;
  return true;
}

// A failed append puts the old head and trailer back, so that the archive
// reads as it did; the object then writes no more. A new archive is left
// as the failure found it.
void tMSZip::WritingFailed() {
  if (fOldSize < 0 || hZip == -1) return;
  // Cutting first hands the new members' space back for the old trailer.
  // Rewriting the old tail after the cut gives the file its old size again.
  (void)(ftruncate(hZip, ultoffset) == 0 && lseek(hZip, 0, SEEK_SET) == 0 &&
         WriteAll(fOldHead.data(), fOldHead.size()) && lseek(hZip, ultoffset, SEEK_SET) == ultoffset &&
         WriteAll(fOldTail.data(), fOldTail.size()));
  close(hZip);
  hZip = -1;
  bInit = false;
  fOldSize = -1;
  fWriteFailed = true;
}

msboolean tMSZip::Init() {
  tWaiting hold(waitZip, __FILE__, __LINE__);
  if (bInit) return true;
  // An archive that could not be read (bad signature, password or trailer)
  // is never written over.
  if (bError || fWriteFailed) return false;
  if (ultoffset != -1 && fOldSize < 0 && !KeepOldEnds()) return false;
  if (hZip == -1) {
    int flags = ultoffset == -1 ? (O_WRONLY | O_CREAT | O_TRUNC) : O_WRONLY;
    hZip = open(NomeZip, flags, FILE_MODE);
    if (hZip == -1) return false;
  }
  UndoUnlessDone undo{this};
  std::vector<char> head;
  put32(head, SIG_V2);
  put32(head, 0);
  if (lseek(hZip, 0, SEEK_SET) != 0 || !WriteAll(head.data(), head.size())) return false;
  if (ultoffset != -1 && lseek(hZip, ultoffset, SEEK_SET) != ultoffset) return false;
  bInit = true;
  undo.done = true;
  return true;
}

msboolean tMSZip::DoCompress() {
  tWaiting hold(waitZip, __FILE__, __LINE__);
  if (!Init()) return false;
  UndoUnlessDone undo{this};
  if (ListaArq.Count() == 0 || hZip == -1) return false;
  bool moves = false;
  for (int i = 0; i < ListaArq.Count(); i++) moves = moves || ListaArq[i].ifMove;
  for (int i = 0; i < ListaArq.Count(); i++) {
    sZipFile& f = ListaArq[i];
    if (f.hArq == -1) continue;
    off_t at = position(hZip);
    if (at < 0 || at > INT_MAX) return false;
    f.offset_ini = static_cast<msint>(at);
    if (!ZipArq(&f)) return false;
    off_t end = lseek(hZip, 0, SEEK_END);
    if (end < 0 || end > INT_MAX) return false;
    f.offset_fim = static_cast<msint>(end);
  }
  std::vector<char> t;
  put32(t, pass.Len());
  if (pass.Len() > 0) {
    std::vector<char> pw(pass.Str(), pass.Str() + pass.Len());
    TMemoryStream::doCrp(cZipKey, 7, pw.data(), pass.Len());
    t.insert(t.end(), pw.begin(), pw.end());
    t.push_back('\0');
  }
  put32(t, ListaArq.Count());
  for (int i = 0; i < ListaArq.Count(); i++) {
    const sZipFile& f = ListaArq[i];
    put32(t, f.NomeFile.Len() + 1);
    t.insert(t.end(), f.NomeFile.Str(), f.NomeFile.Str() + f.NomeFile.Len() + 1);
    put32(t, f.NomeFisico.Len() + 1);
    t.insert(t.end(), f.NomeFisico.Str(), f.NomeFisico.Str() + f.NomeFisico.Len() + 1);
    put32(t, f.offset_ini);
    put32(t, f.offset_fim);
    put32(t, f.tamanho);
  }
  put32(t, static_cast<msint>(t.size()));
  bool ok = WriteAll(t.data(), t.size());
  // Appending may end before the old trailer did: nothing may follow ours.
  off_t end = position(hZip);
  if (ok) ok = end >= 0 && ftruncate(hZip, end) == 0;
  // Moved sources are deleted below: their only copy must be on disk first.
  if (ok && moves) ok = fsync(hZip) == 0;
  if (!ok) WritingFailed();
  undo.done = true;
  fOldSize = -1;  // written whole, or already undone
  if (hZip != -1 && close(hZip) != 0) ok = false;
  hZip = -1;
  if (!ok) return false;
  tDiskManLocal dm("", "");
  for (int i = 0; i < ListaArq.Count(); i++) {
    sZipFile& f = ListaArq[i];
    if (!f.ifMove) continue;
    dm.FileDelete(f.SrcPath);
    f.ifMove = false;
  }
  return true;
}

msboolean tMSZip::ExtractFile(tString& dir, msint number) {
  tWaiting hold(waitZip, __FILE__, __LINE__);
  if (bError || ListaArq.Count() == 0 || number < 0 || number >= ListaArq.Count()) return false;
  if (hZip == -1) {
    hZip = open(NomeZip, O_RDONLY);
    if (hZip == -1) return false;
  }
  const sZipFile& f = ListaArq[number];
  if (lseek(hZip, f.offset_ini, SEEK_SET) != f.offset_ini) return false;

  prepareEngine(NomeZip, true);
  gz::ifile_size = f.offset_fim - f.offset_ini;
  gz::time_stamp = 0;
  gz::ifd = hZip;
  if (gz::get_method(hZip) < 0) return false;

  tString stored(f.NomeFisico.Len() > 0 ? f.NomeFisico : f.NomeFile);
  adjFileName(stored, bChangeCase);
  if (!safeRelative(stored)) return false;
  adjFileName(dir, bChangeCase);
  tString out(dir);
  if (out.Len() == 0 || out[out.Len() - 1] != '/') out += '/';
  out += stored;
  adjFileName(out, bChangeCase);

  tDiskManLocal dm("", "");
  for (int i = 1; i < out.Len(); i++)
    if (out[i] == '/') dm.MakeDir(out.Copy(0, i));

  struct stat st;
  if (lstat(out, &st) == 0 && unlink(out) != 0) return false;
  // O_EXCL with O_NOFOLLOW: a link planted at the path cannot redirect us.
  FdCloser ofd{open(out, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, FILE_MODE)};
  if (ofd.fd == -1) return false;
  gz::ofd = ofd.fd;
  int rc = (*gz::work)(hZip, ofd.fd);
  int fd = ofd.fd;
  ofd.fd = -1;
  if (close(fd) != 0) return false;
  return rc == 0;
}

msboolean tMSZip::Extract(tString dir) {
  tWaiting hold(waitZip, __FILE__, __LINE__);
  if (bError || ListaArq.Count() == 0) return false;
  if (hZip == -1) {
    hZip = open(NomeZip, O_RDONLY);
    if (hZip == -1) return false;
  }
  for (int i = 0; i < ListaArq.Count(); i++)
    if (!ExtractFile(dir, i)) return false;
  close(hZip);
  hZip = -1;
  return true;
}
