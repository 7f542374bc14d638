// Data sources: a readable and writable run of bytes with a position, read
// line by line and searched. tFileDatasource keeps the bytes in a file opened
// through the file manager (it is itself a file manager); tMemDatasource
// keeps them in a TMemoryStream. Not thread-safe: one owner at a time.
#pragma once

#include "lib_base/diskman.h"
#include "lib_base/memstream.h"
#include "lib_base/mstypes.h"

enum OpenMsgType : msint {
  UTM_OM_CLOSED = 0,
  UTM_OM_READING = 1,
  UTM_OM_WRITING = 2,
  UTM_OM_APPEND = 3,
};

enum seek_offset : msint {
  soFromBeginning = 0,
  soFromCurrent = 1,
  soFromEnd = 2,
};

// The end of the first line of data[0..n) as ReadLine finds it: a line feed
// ends a line unless a carriage-return-line-feed pair comes first; else the
// first carriage return (with a line feed right after it) ends it. Returns the
// bytes the line takes, its end included, and sets textLen to the bytes before
// the end. Without a line end both are n. With stopAtNul the search ends at
// the first NUL byte.
msuint DatasourceLineEnd(const char* data, msuint n, msuint& textLen, bool stopAtNul);

class tDatasourceAbs {
 public:
  tDatasourceAbs() : eOpenMode(UTM_OM_CLOSED) {}
  virtual ~tDatasourceAbs() {}
  tDatasourceAbs(const tDatasourceAbs&) = delete;
  tDatasourceAbs& operator=(const tDatasourceAbs&) = delete;

  // A new source holding a copy of the bytes; the caller owns it.
  virtual tDatasourceAbs* clone(const char* _newFileName) = 0;
  virtual msint Open(OpenMsgType type) = 0;
  virtual msint Close() = 0;
  // Reads the next line into buffer (at most maxsize - 1 bytes); returns the
  // bytes it took from the data, its end included; 0 at the end, -1 for a
  // null buffer. A longer line comes back in pieces.
  virtual msint ReadLine(char* buffer, msuint maxsize, bool stripCrLf);
  // Writes the text and a CR LF unless it already ends with CR or LF.
  virtual msint WriteLine(const char* buffer);
  virtual msuint Size() = 0;
  virtual void Size(msuint n) = 0;
  virtual msuint Read(void* Data, msuint Count, msint offset = -1) = 0;
  virtual msuint Write(const void* Data, msuint Count, msint offset = -1) = 0;
  virtual msint ValidSeek(msint Offset, seek_offset Origin) = 0;
  virtual msuint Position() = 0;
  virtual msuint Position(msuint uiOffset) = 0;
  // Offset of the first occurrence at or after nStartOffset, or -1.
  virtual msint Find(const char* szStrToFind, msint nStartOffset = 0, bool bCaseSensitive = true,
                     msint nMaxSearchLength = 0);
  virtual msint SeekFromBeginning(msint Offset) = 0;
  virtual msint SeekFromEnd(msint Offset) = 0;
  virtual msint SeekFromCurrent(msint Offset) = 0;
  virtual void CopyData(tDatasourceAbs& Origem);
  virtual void CopyData(TMemoryStream& Origem);

  OpenMsgType eOpenMode;
};

class tFileDatasource : public tDatasourceAbs, public tDiskManLocal {
 public:
  tFileDatasource(const char* AFileName, const char* name = nullptr);
  ~tFileDatasource() override;

  tDatasourceAbs* clone(const char* _newFileName) override;
  // 0 when the file is open, 1 when not. Reading opens the file read-only
  // with a shared lock; writing creates or empties it under an exclusive
  // lock; append opens an existing file and moves to its end.
  msint Open(OpenMsgType type) override;
  msint Close() override;
  msuint Size() override;
  void Size(msuint) override {}
  msuint Read(void* Data, msuint Count, msint offset = -1) override;
  msuint Write(const void* Data, msuint Count, msint offset = -1) override;
  msint ValidSeek(msint Offset, seek_offset Origin) override;
  msuint Position() override;
  msuint Position(msuint uiOffset) override;
  // The seeks return the position before the move.
  msint SeekFromBeginning(msint Offset) override;
  msint SeekFromEnd(msint Offset) override;
  msint SeekFromCurrent(msint Offset) override;
  using tDatasourceAbs::CopyData;

  const char* FileNameOf() const { return fcFilename; }
  mshandleF FileHandle() const { return fhFile; }

 protected:
  char fcFilename[261];
  mshandleF fhFile;
};

// The bytes live in a memory stream owned by the source; stream and source
// share one position.
class tMemDatasource : public tDatasourceAbs {
 public:
  // An empty stream; a given buffer's size bytes are written into it, which
  // leaves the position after them. The name (up to 260 characters) is a label.
  tMemDatasource(const char* buffer, msuint size, const char* name);
  tMemDatasource(tMemDatasource& ADatasource);

  tDatasourceAbs* clone(const char* _newFileName) override;
  // Reading keeps the data at position 0, append keeps it at its end, any
  // other mode empties it.
  msint Open(OpenMsgType type) override;
  msint Close() override;
  msuint Size() override;
  // Makes room for n bytes without changing the data size.
  void Size(msuint n) override;
  msuint Read(void* Data, msuint Count, msint offset = -1) override;
  msuint Write(const void* Data, msuint Count, msint offset = -1) override;
  msint ValidSeek(msint Offset, seek_offset Origin) override;
  msuint Position() override;
  msuint Position(msuint uiOffset) override;
  // The seeks return the position after the move.
  msint SeekFromBeginning(msint Offset) override;
  msint SeekFromEnd(msint Offset) override;
  msint SeekFromCurrent(msint Offset) override;
  // Replaces the data by a copy of the stream's data and rewinds.
  void CopyData(TMemoryStream& Origem) override;
  using tDatasourceAbs::CopyData;

  TMemoryStream& Stream() { return fStream; }
  const char* Name() const { return fcName; }

 protected:
  class tBody : public TMemoryStream {
   public:
    using TMemoryStream::BufferSize;
  };
  tBody fStream;
  char fcName[261];
};
