// Memory data source, and the copy from a memory stream shared by all
// sources.

#include <cstring>

#include "lib_base/datasource.h"

// Writes through the virtual Write at the current position and keeps the data already there; the
// memory source overrides this to replace its data instead.
void tDatasourceAbs::CopyData(TMemoryStream& Origem) {
  Origem.SeekFromBeginning(0);
  char block[1024];
  for (;;) {
    msuint got = Origem.Read(block, sizeof block, -1);
    if (got == msuint(-1) || got == 0) break;
    Write(block, got, -1);
  }
  Origem.SeekFromBeginning(0);
  SeekFromBeginning(0);
}

tMemDatasource::tMemDatasource(const char* buffer, msuint size, const char* name) {
  fcName[0] = '\0';
  if (name) {
    strncpy(fcName, name, sizeof fcName - 1);
    // Needed for labels of 261 characters or more, where strncpy leaves no terminator.
    fcName[sizeof fcName - 1] = '\0';
  }
  if (buffer && size > 0) fStream.Write(buffer, size, -1);
}

// The base is built fresh because it cannot be copied, so the new source starts as closed,
// whatever mode the other one is in.
tMemDatasource::tMemDatasource(tMemDatasource& ADatasource) : tDatasourceAbs() {
  memcpy(fcName, ADatasource.fcName, sizeof fcName);
  fStream.CopyData(ADatasource.fStream);
  fStream.Position(0);
}

// The file name is ignored and the label is carried over. Bytes are read from offset 0, wherever
// the source stands. Unlike the copy constructor, this does not rewind the copy, so seek before
// reading it.
tDatasourceAbs* tMemDatasource::clone(const char*) {
  tMemDatasource* copy = new tMemDatasource(nullptr, 0, fcName);
  msuint n = fStream.DataSize();
  if (n > 0) {
    char* bytes = new char[n];
    msuint got = fStream.Read(bytes, n, 0);
    copy->fStream.Write(bytes, got, -1);
    delete[] bytes;
  }
  return copy;
}

msint tMemDatasource::Open(OpenMsgType type) {
  eOpenMode = type;
  // Emptying comes before positioning. Only reading and append keep the bytes, so even opening as
  // UTM_OM_CLOSED discards them.
  if (type != UTM_OM_READING && type != UTM_OM_APPEND) fStream.Clear();
  fStream.Position(type == UTM_OM_APPEND ? fStream.DataSize() : 0);
  return 0;
}

msint tMemDatasource::Close() {
  // The bytes stay, so a later open for reading finds them again.
  eOpenMode = UTM_OM_CLOSED;
  return 0;
}

msuint tMemDatasource::Size() { return fStream.DataSize(); }

// Grows the body through the used length and puts the length back: the
// capacity stays, the data size does not change.
void tMemDatasource::Size(msuint n) {
  const msuint used = fStream.BufferSize();
  if (n <= fStream.TamBuffer()) return;
  // With 100 bytes used and n = 5000, the length goes to 5000 and then back to 100.
  fStream.BufferSize(n);
  fStream.BufferSize(used);
}

msuint tMemDatasource::Read(void* Data, msuint Count, msint offset) { return fStream.Read(Data, Count, offset); }

msuint tMemDatasource::Write(const void* Data, msuint Count, msint offset) {
  return fStream.Write(Data, Count, offset);
}

msint tMemDatasource::ValidSeek(msint Offset, seek_offset Origin) {
  msint size = msint(fStream.DataSize());
  msint target;
  switch (Origin) {
    case soFromBeginning: target = Offset; break;
    case soFromCurrent: target = msint(fStream.Position()) + Offset; break;
    case soFromEnd: target = size + Offset; break;
    // An unknown origin is refused here, whereas the file source treats it as the beginning.
    default: return -1;
  }
  if (target < 0 || target > size) return -1;
  fStream.Position(msuint(target));
  return target;
}

msuint tMemDatasource::Position() { return fStream.Position(); }

msuint tMemDatasource::Position(msuint uiOffset) {
  fStream.Position(uiOffset);
  // Reads the position back, so the caller learns where the stream really stands.
  return fStream.Position();
}

msint tMemDatasource::SeekFromBeginning(msint Offset) { return msint(fStream.SeekFromBeginning(Offset)); }
msint tMemDatasource::SeekFromEnd(msint Offset) { return msint(fStream.SeekFromEnd(Offset)); }
msint tMemDatasource::SeekFromCurrent(msint Offset) { return msint(fStream.SeekFromCurrent(Offset)); }

void tMemDatasource::CopyData(TMemoryStream& Origem) {
  fStream.CopyData(Origem);
  fStream.Position(0);
}
