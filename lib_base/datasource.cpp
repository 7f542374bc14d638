/*
 * Provides the line, search and copy operations common to data sources, and the source that keeps
 * its bytes in a disk file. The common operations are built only on the virtual read, write, seek
 * and size calls, so they work for a file and for memory alike. They share the source's single
 * position: reading a line, searching or copying moves it. A file source has to be opened before
 * use; until then its reads, writes and seeks report failure. An offset of -1 means the current
 * position throughout.
 */
#include "lib_base/datasource.h"

#include <cctype>
#include <cstring>

#include "lib_base/diskmanlocal.h"

namespace {

// The unsigned form of -1. It has to be tested before a result is used as a length, since it would
// otherwise pass for a huge count.
const msuint kFailed = msuint(-1);
const int kFindBlock = 4095;
const int kCopyBlock = 1024;

// First occurrence of needle (nlen bytes) in hay (hlen bytes), or -1.
int FindIn(const char* hay, int hlen, const char* needle, int nlen) {
  // A needle longer than the hay never enters the loop and gives -1.
  for (int i = 0; i + nlen <= hlen; ++i)
    if (memcmp(hay + i, needle, size_t(nlen)) == 0) return i;
  return -1;
}

}  // namespace

// In "ab\r\ncd" the line feed follows a CR, so the CR search decides: textLen is 2 and 4 bytes are
// taken. In "a\rb\n" the line feed stands alone and wins: textLen is 3, 4 bytes are taken, and the
// lone CR stays inside the line.
msuint DatasourceLineEnd(const char* data, msuint n, msuint& textLen, bool stopAtNul) {
  msuint limit = stopAtNul ? msuint(strnlen(data, n)) : n;
  const char* lf = static_cast<const char*>(memchr(data, '\n', limit));
  // A CR-LF pair before the first LF can only be the CR right before it.
  if (lf && !(lf > data && lf[-1] == '\r')) {
    textLen = msuint(lf - data);
    return textLen + 1;
  }
  const char* cr = static_cast<const char*>(memchr(data, '\r', lf ? size_t(lf - data) : limit));
  if (cr) {
    textLen = msuint(cr - data);
    msuint taken = textLen + 1;
    // The limit is checked first so that a CR in the last searched byte does not cause a read past
    // the data.
    if (taken < limit && data[taken] == '\n') ++taken;
    return taken;
  }
  textLen = n;
  return n;
}

// ---------------------------------------------------------------------------
// Shared operations

msint tDatasourceAbs::ReadLine(char* buffer, msuint maxsize, bool stripCrLf) {
  if (!buffer) return -1;
  // There must be room for at least one byte and the terminator.
  if (maxsize < 2) return 0;
  memset(buffer, 0, maxsize - 1);
  msuint got = Read(buffer, maxsize - 1, -1);
  if (got == kFailed || got < 1) return 0;
  msuint textLen;
  msuint taken = DatasourceLineEnd(buffer, got, textLen, true);
  // The return value counts the line end even when it is stripped, so an empty "\r\n" line returns
  // 2 and is not mistaken for the 0 at the end of the data.
  if (stripCrLf && taken != textLen) {
    buffer[textLen] = '\0';
  } else {
    // Within bounds, since taken is at most got and got at most maxsize - 1.
    buffer[taken] = '\0';
  }
  // Gives back what was read beyond the line: with 8 bytes read and a line of 4, the position
  // moves back by 4 and the next call starts at the next line.
  if (got > taken) SeekFromCurrent(-msint(got - taken));
  return msint(taken);
}

msint tDatasourceAbs::WriteLine(const char* buffer) {
  if (!buffer) return -1;
  msuint len = msuint(strlen(buffer));
  // Measured before the write, which moves the position and may enlarge the data.
  msuint pos = Position(), size = Size();
  msuint ahead = pos < size ? size - pos : 0;
  if (len > 0 && Write(buffer, len, -1) == kFailed) return -1;
  bool hasEnd = len > 0 && (buffer[len - 1] == '\n' || buffer[len - 1] == '\r');
  if (!hasEnd && Write("\r\n", 2, -1) == kFailed) return -1;
  // The result is how many bytes of the text fell on existing data, not how many were written: 5
  // characters written at position 7 of 10 give 3, and at the end of the data 0. An added CR LF is
  // not counted.
  return msint(len < ahead ? len : ahead);
}

msint tDatasourceAbs::Find(const char* szStrToFind, msint nStartOffset, bool bCaseSensitive,
                           msint nMaxSearchLength) {
  if (!szStrToFind || !*szStrToFind) return -1;
  int tlen = int(strlen(szStrToFind));
  if ((nMaxSearchLength > 0 && nMaxSearchLength < tlen) || tlen > kFindBlock) return -1;
  char text[kFindBlock + 1];
  // Works on a copy because the search without regard to case turns the text into capitals, as it
  // does each block read.
  memcpy(text, szStrToFind, size_t(tlen) + 1);
  if (!bCaseSensitive)
    for (int i = 0; i < tlen; ++i) text[i] = char(toupper(static_cast<unsigned char>(text[i])));
  if (ValidSeek(nStartOffset, soFromBeginning) < 0) return -1;
  msint at = nStartOffset;
  char block[kFindBlock + 1];
  for (;;) {
    msuint got = Read(block, kFindBlock, at);
    // Fewer bytes than the text is long cannot hold a hit, so this also ends the search at the end
    // of the data.
    if (got == kFailed || int(got) < tlen) return -1;
    int blen = int(got);
    block[blen] = '\0';
    if (!bCaseSensitive)
      for (int i = 0; i < blen; ++i) block[i] = char(toupper(static_cast<unsigned char>(block[i])));
    // Each NUL-separated piece is searched on its own.
    for (int start = 0; start < blen;) {
      int plen = int(strnlen(block + start, size_t(blen - start)));
      int hit = FindIn(block + start, plen, text, tlen);
      if (hit >= 0) return at + start + hit;
      start += plen + 1;
    }
    // The next offset would equal this one and the loop would never end.
    if (blen == tlen) return -1;
    // Blocks overlap by the text's length so a hit across a border is found.
    msint next = at + blen - tlen;
    if (ValidSeek(next, soFromBeginning) < 0) return -1;
    if (nMaxSearchLength > 0 && next - nStartOffset > nMaxSearchLength) return -1;
    at = next;
  }
}

// Copies all of Origem to this source's current position without emptying it first, then rewinds
// both.
void tDatasourceAbs::CopyData(tDatasourceAbs& Origem) {
  Origem.SeekFromBeginning(0);
  char block[kCopyBlock];
  for (;;) {
    msuint got = Origem.Read(block, kCopyBlock, -1);
    if (got == kFailed || got == 0) break;
    Write(block, got, -1);
  }
  Origem.SeekFromBeginning(0);
  SeekFromBeginning(0);
}

// ---------------------------------------------------------------------------
// tFileDatasource

tFileDatasource::tFileDatasource(const char* AFileName, const char*) : tDiskManLocal("", ""), fhFile(-1) {
  fcFilename[0] = '\0';
  if (AFileName) {
    strncpy(fcFilename, AFileName, sizeof fcFilename - 1);
    // strncpy adds no terminator when the name fills the space; names are cut to 260 characters.
    fcFilename[sizeof fcFilename - 1] = '\0';
  }
}

tFileDatasource::~tFileDatasource() { Close(); }

msint tFileDatasource::Open(OpenMsgType type) {
  // Reopening first releases the handle of an earlier open.
  Close();
  switch (type) {
    case UTM_OM_READING:
      if (!FileExists(fcFilename)) return 1;
      fhFile = FileOpen(fcFilename, MSOM_READONLY);
      break;
    case UTM_OM_WRITING:
      fhFile = FileCreate(fcFilename, 0);
      break;
    case UTM_OM_APPEND:
      fhFile = FileOpen(fcFilename, 4);
      // Runs before the handle is checked; with a failed open it just returns -1.
      SeekFromEnd(0);
      break;
    default:
      return 1;
  }
  if (fhFile < 0) {
    fhFile = -1;
    eOpenMode = UTM_OM_CLOSED;
    return 1;
  }
  eOpenMode = type;
  return 0;
}

msint tFileDatasource::Close() {
  eOpenMode = UTM_OM_CLOSED;
  if (fhFile >= 0) FileClose(fhFile);
  fhFile = -1;
  return 0;
}

msuint tFileDatasource::Size() {
  if (fhFile < 0) return kFailed;
  return msuint(FileSize(fhFile));
}

msuint tFileDatasource::Read(void* Data, msuint Count, msint offset) {
  if (fhFile < 0) return kFailed;
  // An explicit offset moves the shared position, which then stays behind the bytes read.
  if (offset != -1 && FileSeek(fhFile, offset, MSSEEK_BEGIN) < 0) return kFailed;
  msint n = FileRead(fhFile, Data, msint(Count));
  return n < 0 ? kFailed : msuint(n);
}

msuint tFileDatasource::Write(const void* Data, msuint Count, msint offset) {
  if (fhFile < 0) return kFailed;
  if (offset != -1 && FileSeek(fhFile, offset, MSSEEK_BEGIN) < 0) return kFailed;
  msint n = FileWrite(fhFile, Data, msint(Count));
  return n < 0 ? kFailed : msuint(n);
}

msint tFileDatasource::ValidSeek(msint Offset, seek_offset Origin) {
  if (fhFile < 0) return -1;
  msint size = FileSize(fhFile);
  msint target = Offset;
  if (Origin == soFromCurrent)
    target = FilePos(fhFile) + Offset;
  else if (Origin == soFromEnd)
    target = size + Offset;
  // The end itself is a valid target. With 100 bytes, -10 from the end gives 90, while +1 from the
  // end is refused and the position stays.
  if (target < 0 || target > size) return -1;
  FileSeek(fhFile, target, MSSEEK_BEGIN);
  return target;
}

msuint tFileDatasource::Position() {
  if (fhFile < 0) return kFailed;
  return msuint(FilePos(fhFile));
}

msuint tFileDatasource::Position(msuint uiOffset) {
  if (fhFile < 0) return kFailed;
  return msuint(FileSeek(fhFile, msint(uiOffset), MSSEEK_BEGIN));
}

msint tFileDatasource::SeekFromBeginning(msint Offset) {
  if (fhFile < 0) return -1;
  msint before = FilePos(fhFile);
  FileSeek(fhFile, Offset, MSSEEK_BEGIN);
  return before;
}

msint tFileDatasource::SeekFromEnd(msint Offset) {
  if (fhFile < 0) return -1;
  msint before = FilePos(fhFile);
  FileSeek(fhFile, Offset, MSSEEK_END);
  return before;
}

msint tFileDatasource::SeekFromCurrent(msint Offset) {
  if (fhFile < 0) return -1;
  msint before = FilePos(fhFile);
  FileSeek(fhFile, Offset, MSSEEK_CURRENT);
  return before;
}

tDatasourceAbs* tFileDatasource::clone(const char* _newFileName) {
  velmorix::tString target(_newFileName);
  // Without a name the copy goes to a new file in the temporary directory.
  if (!_newFileName) {
    velmorix::tString dir;
    getTempPath(dir);
    if (!getTempFileName(dir.Str(), "HV_", true, target)) return nullptr;
  }
  tFileDatasource* copy = new tFileDatasource(target.Str(), nullptr);
  // A copy that cannot be created is no copy: the caller gets null.
  if (copy->Open(UTM_OM_WRITING) != 0) {
    delete copy;
    return nullptr;
  }
  SeekFromBeginning(0);
  char block[kCopyBlock];
  for (;;) {
    msuint got = Read(block, kCopyBlock, -1);
    if (got == kFailed || got < 1) break;
    copy->Write(block, got, -1);
  }
  SeekFromBeginning(0);
  // The copy is handed over closed, so the caller opens it in the mode needed; this source is left
  // at its beginning.
  copy->Close();
  return copy;
}
