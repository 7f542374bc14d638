/*
 * Writes composite records as runs of typed stream values and reads them back. The values carry no
 * field names, so each reader has to take them in the order and with the types its writer used; a
 * change on one side needs the same change on the other. String and monitor lists start with a
 * count, while a file listing runs until an empty name.
 */
#include "lib_comm/streamrecords.h"

#include "lib_base/msdate.h"
#include "lib_base/zixassert.h"

tMonitorUserInfo::tMonitorUserInfo()
    : ThreadID(0), nTotalInstrCount(0), nInstrCountPerSec(0), bMemUsed(false), nMemUsed(0) {}

void WriteMSStringList(TMemoryStream& stream, tStringList list, msint offset) {
  int count = list.GetCount();
  // Only the count goes to offset; the texts follow at the stream's position.
  stream.WriteMSInt(count, offset);
  for (int i = 0; i < count; ++i) stream.WriteMSString(list.GetString(i), -1);
}

void ReadMSStringList(TMemoryStream& stream, tStringList& list, msint offset) {
  // Four bytes are the size of the count. The check covers reads at the position only; with an
  // explicit offset the outcome is left to ReadMSInt.
  if (offset == -1 && stream.Remain() < 4) ZIXFAIL("Invalid ReadStringList");
  // A zero or negative count reads no texts. Refused empty texts are still consumed, so a count of
  // 3 with "a", "" and "b" adds two entries.
  for (msint count = stream.ReadMSInt(offset); count > 0; --count)
    list.AddString(stream.ReadMSString(-1).Str());
}

void WriteMSFileList(TMemoryStream& stream, tFileList& list, msint) {
  for (int i = 0; i < list.Count(); ++i) {
    tFileInfo& entry = list[i];
    velmorix::tString timeText;
    fileTimeToDurnic(&entry.Time(), timeText);
    stream.WriteMSString(entry.Name(), -1);
    stream.WriteMSInt(entry.Size(), -1);
    stream.WriteMSString(timeText, -1);
    stream.WriteMSInt(msint(entry.Attrib()), -1);
  }
  // An empty listing consists of this one string.
  stream.WriteMSString("", -1);
}

void ReadMSFileList(TMemoryStream& stream, tFileList& list, msint) {
  list.Destroy();
  // ReadMSString hands back the stream's own buffer: copy before reading on.
  velmorix::tString name = stream.ReadMSString(-1);
  while (name.Len() > 0) {
    msint size = stream.ReadMSInt(-1);
    velmorix::tString timeText = stream.ReadMSString(-1);
    msint attrib = stream.ReadMSInt(-1);
    // Preset so that the entry has a defined time even if the conversion stores nothing.
    MSFILETIME time = 0;
    durnicToFileTime(timeText.Str(), &time);
    list.Add(new tFileInfo(name, size, time, MSFileAttribute(attrib)));
    // Reading the next name last lets the loop test see the end mark before any other field is
    // read.
    name = stream.ReadMSString(-1);
  }
}

void WriteMSMonitorUserInfo(TMemoryStream& stream, tMonitorUserInfo& rec, msint) {
  stream.WriteMSString(rec.sUserName, -1);
  stream.WriteMSString(rec.sComputerName, -1);
  stream.WriteMSHandleT(rec.ThreadID, -1);
  stream.WriteMSString(rec.sServer, -1);
  stream.WriteMSString(rec.sMainName, -1);
  stream.WriteMSString(rec.sEnvironment, -1);
  stream.WriteMSString(rec.sLoginTime, -1);
  stream.WriteMSString(rec.sElapTime, -1);
  stream.WriteMSInt(rec.nTotalInstrCount, -1);
  stream.WriteMSInt(rec.nInstrCountPerSec, -1);
  stream.WriteMSString(rec.sRemark, -1);
  stream.WriteMSBoolean(rec.bMemUsed, -1);
  // The flag has to go out first, because the reader decides by it whether this number follows.
  if (rec.bMemUsed) stream.WriteMSInt(rec.nMemUsed, -1);
}

void ReadMSMonitorUserInfo(TMemoryStream& stream, tMonitorUserInfo& rec, msint) {
  rec.sUserName = stream.ReadMSString(-1);
  rec.sComputerName = stream.ReadMSString(-1);
  rec.ThreadID = stream.ReadMSHandleT(-1);
  rec.sServer = stream.ReadMSString(-1);
  rec.sMainName = stream.ReadMSString(-1);
  rec.sEnvironment = stream.ReadMSString(-1);
  rec.sLoginTime = stream.ReadMSString(-1);
  rec.sElapTime = stream.ReadMSString(-1);
  rec.nTotalInstrCount = stream.ReadMSInt(-1);
  rec.nInstrCountPerSec = stream.ReadMSInt(-1);
  rec.sRemark = stream.ReadMSString(-1);
  rec.bMemUsed = stream.ReadMSBoolean(-1);
  // Without the flag nothing is read, since in a list the next bytes belong to the following
  // record; the 0 clears any value left in a reused rec.
  rec.nMemUsed = rec.bMemUsed ? stream.ReadMSInt(-1) : 0;
}

void WriteMSMonitorUserInfoList(TMemoryStream& stream, tMonitorUserInfoList& list, msint) {
  stream.WriteMSInt(list.Count(), -1);
  for (int i = 0; i < list.Count(); ++i) WriteMSMonitorUserInfo(stream, list[i], -1);
}

void ReadMSMonitorUserInfoList(TMemoryStream& stream, tMonitorUserInfoList& list, msint offset) {
  if (offset == -1 && stream.Remain() < 4) ZIXFAIL("Invalid tMonitorUserInfoList");
  // Records are added to what the list already holds; unlike ReadMSFileList, this does not empty
  // it first.
  for (msint count = stream.ReadMSInt(offset); count > 0; --count) {
    auto* rec = new tMonitorUserInfo();
    try {
      ReadMSMonitorUserInfo(stream, *rec, -1);
    } catch (...) {
      delete rec;  // a record cut short is not kept
      throw;
    }
    list.Add(rec);
  }
}
