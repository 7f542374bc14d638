#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib_base/console.h"
#include "lib_base/zixassert.h"
#include "lib_comm/streamrecords.h"

namespace {

std::string bytesOf(TMemoryStream& s) {
  return std::string(static_cast<const char*>(s.Buffer()), s.BufferSize());
}

// Runs fn and returns the text of the assertion it raised ("" when none).
template <class Fn>
std::string assertionOf(Fn fn) {
  tConsoleSink prev = nullptr;
  void* prevCtx = nullptr;
  SetConsoleSink([](void*, const char*, size_t) {}, nullptr, &prev, &prevCtx);
  std::string text;
  try {
    fn();
  } catch (tAssertException* e) {
    text = e->extra ? e->extra : "<no text>";
    delete e;
  }
  SetConsoleSink(prev, prevCtx);
  return text;
}

tMonitorUserInfo* user(const char* name, bool memUsed, msint mem) {
  auto* u = new tMonitorUserInfo();
  u->sUserName = name;
  u->sComputerName = "host-1";
  u->ThreadID = 0xDEADBEEF;
  u->sServer = "srv";
  u->sMainName = "main.exe";
  u->sEnvironment = "PROD";
  u->sLoginTime = "10:00:00";
  u->sElapTime = "00:05:00";
  u->nTotalInstrCount = 123456;
  u->nInstrCountPerSec = -7;
  u->sRemark = "";
  u->bMemUsed = memUsed;
  u->nMemUsed = mem;
  return u;
}

}  // namespace

TEST(StreamRecords, StringListWireFormAndRoundTrip) {
  for (bool inverted : {false, true}) {
    tStringList list;
    list.AddString("alpha");
    list.AddString("b");
    TMemoryStream s;
    s.setInverted(inverted);
    WriteMSStringList(s, list, -1);
    std::string count = inverted ? std::string("\0\0\0\2", 4) : std::string("\2\0\0\0", 4);
    EXPECT_EQ(bytesOf(s), count + std::string("alpha\0b\0", 8));

    s.Rewind();
    tStringList back;
    back.AddString("kept");
    ReadMSStringList(s, back, -1);
    ASSERT_EQ(back.GetCount(), 3);
    EXPECT_STREQ(back.GetString(1), "alpha");
    EXPECT_STREQ(back.GetString(2), "b");
    EXPECT_EQ(s.Remain(), 0u);
  }
}

TEST(StreamRecords, StringListCountAtCallersOffsetAndBadCounts) {
  TMemoryStream s;
  s.WriteMSInt(0, -1);  // room for the count, filled in by offset
  s.WriteMSString("x", -1);
  s.WriteMSInt(1, 0);
  s.Rewind();
  s.SeekFromBeginning(4);
  tStringList list;
  ReadMSStringList(s, list, 0);  // count from offset 0, text at the position
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_STREQ(list.GetString(0), "x");

  TMemoryStream neg;
  neg.WriteMSInt(-3, -1);
  neg.Rewind();
  tStringList none;
  ReadMSStringList(neg, none, -1);
  EXPECT_EQ(none.GetCount(), 0);

  TMemoryStream shortStream;
  shortStream.WriteMSChar('a', -1);
  shortStream.WriteMSChar('b', -1);
  shortStream.Rewind();
  EXPECT_EQ(assertionOf([&] { ReadMSStringList(shortStream, none, -1); }),
            "Invalid ReadStringList");
  EXPECT_EQ(shortStream.Position(), 0u);
}

TEST(StreamRecords, FileListRoundTripAndEmptyList) {
  tFileList list;
  list.Add(new tFileInfo("a.txt", 1024, 1700000000, 0x20));
  list.Add(new tFileInfo("neg", -5, 86400 * 365, 0x10));
  TMemoryStream s;
  WriteMSFileList(s, list, 1234);  // offset has no effect
  std::string wire = bytesOf(s);
  EXPECT_EQ(wire.substr(0, 6), std::string("a.txt\0", 6));
  EXPECT_EQ(wire.back(), '\0');

  s.Rewind();
  tFileList back;
  back.Add(new tFileInfo("stale", 1, 1, 1));
  ReadMSFileList(s, back, -1);
  ASSERT_EQ(back.Count(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(std::string(back[i].Name().Str()), std::string(list[i].Name().Str()));
    EXPECT_EQ(back[i].Size(), list[i].Size());
    EXPECT_EQ(back[i].Time(), list[i].Time());
    EXPECT_EQ(back[i].Attrib(), list[i].Attrib());
  }

  tFileList empty;
  TMemoryStream e;
  WriteMSFileList(e, empty, -1);
  EXPECT_EQ(bytesOf(e), std::string("\0", 1));
  e.Rewind();
  ReadMSFileList(e, back, -1);
  EXPECT_EQ(back.Count(), 0);
}

TEST(StreamRecords, MonitorRecordsAndTheirList) {
  tMonitorUserInfoList list;
  list.Add(user("ann", true, 4096));
  list.Add(user("bob", false, 777));
  TMemoryStream s;
  WriteMSMonitorUserInfoList(s, list, -1);

  // Without the flag the record ends after the flag byte.
  TMemoryStream one;
  WriteMSMonitorUserInfo(one, list[1], -1);
  EXPECT_EQ(bytesOf(one).back(), '\0');
  TMemoryStream withMem;
  WriteMSMonitorUserInfo(withMem, list[0], -1);
  EXPECT_EQ(withMem.BufferSize(), one.BufferSize() + 4);

  s.Rewind();
  tMonitorUserInfoList back;
  ReadMSMonitorUserInfoList(s, back, -1);
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(std::string(back[0].sUserName.Str()), "ann");
  EXPECT_EQ(std::string(back[0].sEnvironment.Str()), "PROD");
  EXPECT_EQ(back[0].ThreadID, 0xDEADBEEFu);
  EXPECT_EQ(back[0].nInstrCountPerSec, -7);
  EXPECT_EQ(back[0].nMemUsed, 4096);
  EXPECT_FALSE(back[1].bMemUsed);
  EXPECT_EQ(back[1].nMemUsed, 0);
  EXPECT_EQ(s.Remain(), 0u);

  // An empty list is its count alone: four bytes, read as no record.
  tMonitorUserInfoList none;
  TMemoryStream e;
  WriteMSMonitorUserInfoList(e, none, -1);
  ASSERT_EQ(e.BufferSize(), 4u);
  e.Rewind();
  EXPECT_EQ(assertionOf([&] { ReadMSMonitorUserInfoList(e, back, -1); }), "");
  EXPECT_EQ(back.Count(), 2);
}

TEST(StreamRecords, MonitorListCutShortKeepsWholeRecords) {
  tMonitorUserInfoList list;
  list.Add(user("ann", true, 1));
  list.Add(user("bob", true, 2));
  TMemoryStream s;
  WriteMSMonitorUserInfoList(s, list, -1);
  s.DataSize(s.DataSize() - 2);  // the last record loses its tail
  s.Rewind();
  tMonitorUserInfoList back;
  EXPECT_EQ(assertionOf([&] { ReadMSMonitorUserInfoList(s, back, -1); }), "Invalid ReadMSInt");
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(std::string(back[0].sUserName.Str()), "ann");

  TMemoryStream tiny;
  tiny.WriteMSChar('z', -1);
  tiny.Rewind();
  EXPECT_EQ(assertionOf([&] { ReadMSMonitorUserInfoList(tiny, back, -1); }),
            "Invalid tMonitorUserInfoList");
}
