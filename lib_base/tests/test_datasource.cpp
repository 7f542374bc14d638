#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "lib_base/datasource.h"
#include "test_diskman_support.h"

using filetest::ScratchDir;

namespace {

const msuint kFailedSize = msuint(-1);

struct Line {
  std::string text;
  int taken;
};

std::vector<Line> ReadLines(tDatasourceAbs& src, msuint maxsize, bool strip) {
  std::vector<Line> out;
  std::vector<char> buf(maxsize);
  for (int guard = 0; guard < 100; ++guard) {
    msint n = src.ReadLine(buf.data(), maxsize, strip);
    if (n <= 0) break;
    out.push_back({std::string(buf.data()), n});
  }
  return out;
}

TEST(Datasource, ReadLineSplitsLikeTheReader) {
  struct Case {
    std::string bytes;
    bool strip;
    std::vector<Line> lines;
  } cases[] = {
      {"ab\r\ncd", true, {{"ab", 4}, {"cd", 2}}},
      {"ab\r\ncd", false, {{"ab\r\n", 4}, {"cd", 2}}},
      {"a\rb", true, {{"a", 2}, {"b", 1}}},
      {"a\rb\nc", true, {{"a\rb", 4}, {"c", 1}}},
      {"x\n\ny\n", true, {{"x", 2}, {"", 1}, {"y", 2}}},
      {"a\rb\r\nc", true, {{"a", 2}, {"b", 3}, {"c", 1}}},
      {"a\nb\r\n", false, {{"a\n", 2}, {"b\r\n", 3}}},
      {std::string(2000, 'z'), true, {{std::string(1023, 'z'), 1023}, {std::string(977, 'z'), 977}}},
      // The search for a line end stops at a NUL: the whole read is the line.
      {std::string("a\0b\nc", 5), true, {{"a", 5}}},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    filetest::WriteFile(dir / "f", c.bytes);
    tFileDatasource file((dir / "f").c_str());
    ASSERT_EQ(0, file.Open(UTM_OM_READING));
    tMemDatasource mem(c.bytes.data(), msuint(c.bytes.size()), "m");
    mem.Open(UTM_OM_READING);
    for (tDatasourceAbs* src : {static_cast<tDatasourceAbs*>(&file), static_cast<tDatasourceAbs*>(&mem)}) {
      std::vector<Line> got = ReadLines(*src, 1024, c.strip);
      ASSERT_EQ(c.lines.size(), got.size()) << c.bytes.substr(0, 20);
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(c.lines[i].text, got[i].text) << c.bytes.substr(0, 20) << " line " << i;
        EXPECT_EQ(c.lines[i].taken, got[i].taken) << c.bytes.substr(0, 20) << " line " << i;
      }
    }
  }
  char buf[8];
  tMemDatasource empty(nullptr, 0, nullptr);
  EXPECT_EQ(-1, empty.ReadLine(nullptr, 8, true));
  EXPECT_EQ(0, empty.ReadLine(buf, 8, true));
}

// The line end as both line readers find it, at the edges of the bytes given.
TEST(Datasource, LineEndAtTheEdges) {
  struct Case {
    std::string bytes;  // the bytes before the first one given are outside
    msuint skip;        // bytes in front that are not given
    msuint n;           // bytes given
    msuint taken;
    msuint textLen;
  } cases[] = {
      {"\r\nab", 1, 3, 1, 0},  // a line feed first, after a CR that is not given
      {"a\r\n", 0, 2, 2, 1},   // a CR last, with a LF right after what is given
  };
  for (const Case& c : cases) {
    msuint textLen = 99;
    EXPECT_EQ(c.taken, DatasourceLineEnd(c.bytes.data() + c.skip, c.n, textLen, false)) << c.bytes;
    EXPECT_EQ(c.textLen, textLen) << c.bytes;
  }
}

TEST(Datasource, WriteLineEndsLinesOnce) {
  ScratchDir dir;
  tFileDatasource file((dir / "w").c_str());
  ASSERT_EQ(0, file.Open(UTM_OM_WRITING));
  // Only the text's last byte counts, not what lies after its NUL.
  const char one[] = "one\0\n";
  const char two[] = "two\n\0z";
  const char three[] = "3\r\0z";
  EXPECT_EQ(0, file.WriteLine(one));
  EXPECT_EQ(0, file.WriteLine(two));
  EXPECT_EQ(0, file.WriteLine(three));
  EXPECT_EQ(0, file.WriteLine(""));
  EXPECT_EQ(-1, file.WriteLine(nullptr));
  file.SeekFromBeginning(0);
  // Overwriting inside the data reports the bytes that lay ahead.
  EXPECT_EQ(2, file.WriteLine("ON"));
  EXPECT_EQ(1u, file.Write("o", 1, 0));
  file.Close();
  EXPECT_EQ("oN\r\n\ntwo\n3\r\r\n", filetest::ReadFile(dir / "w"));

  // Closing, and opening again in another mode, let go of the file's lock.
  tFileDatasource other((dir / "w").c_str());
  ASSERT_EQ(0, other.Open(UTM_OM_WRITING));
  EXPECT_EQ(1, file.Open(UTM_OM_READING));  // held by the writer
  other.Close();
  EXPECT_EQ(0, file.Open(UTM_OM_READING));
  EXPECT_EQ(0, file.Open(UTM_OM_WRITING));
  EXPECT_EQ(1, other.Open(UTM_OM_WRITING));
}

TEST(Datasource, FindAcrossBlocksAndCase) {
  std::string data(5000, '.');
  data.replace(4093, 5, "Hello");  // straddles the 4,095-byte block border
  data.replace(100, 3, "abc");
  data[50] = '\0';
  tMemDatasource mem(data.data(), msuint(data.size()), "m");
  EXPECT_EQ(4093, mem.Find("Hello"));
  EXPECT_EQ(4093, mem.Find("HELLO", 0, false));
  EXPECT_EQ(-1, mem.Find("HELLO", 0, true));
  EXPECT_EQ(100, mem.Find("abc", 10));
  EXPECT_EQ(-1, mem.Find("abc", 101));
  EXPECT_EQ(-1, mem.Find("Hello", 0, true, 3));
  EXPECT_EQ(-1, mem.Find("Hello", 0, true, 4000));
  // The next block may start as far from the start as the bound, not further.
  EXPECT_EQ(4093, mem.Find("Hello", 0, true, 4090));
  EXPECT_EQ(-1, mem.Find("Hello", 0, true, 4089));
  EXPECT_EQ(-1, mem.Find(""));
  EXPECT_EQ(-1, mem.Find("x", 6000));

  ScratchDir dir;
  filetest::WriteFile(dir / "f", data);
  tFileDatasource file((dir / "f").c_str());
  ASSERT_EQ(0, file.Open(UTM_OM_READING));
  EXPECT_EQ(4093, file.Find("hello", 0, false));
}

TEST(Datasource, OpenModesSeeksAndClone) {
  ScratchDir dir;
  tFileDatasource missing((dir / "none").c_str());
  EXPECT_EQ(1, missing.Open(UTM_OM_READING));
  EXPECT_EQ(UTM_OM_CLOSED, missing.eOpenMode);
  EXPECT_EQ(msuint(-1), missing.Read(nullptr, 1, -1));
  EXPECT_EQ(1, missing.Open(UTM_OM_CLOSED));

  std::string f = dir / "data";
  filetest::WriteFile(f, "0123456789abcdefghij");
  tFileDatasource file(f.c_str());
  ASSERT_EQ(0, file.Open(UTM_OM_READING));
  EXPECT_EQ(20u, file.Size());
  EXPECT_EQ(0, file.SeekFromCurrent(10));
  EXPECT_EQ(10u, file.Position());
  EXPECT_EQ(-1, file.ValidSeek(21, soFromBeginning));
  EXPECT_EQ(20, file.ValidSeek(0, soFromEnd));
  EXPECT_EQ(15, file.ValidSeek(-5, soFromEnd));
  EXPECT_EQ(15u, file.Position());
  char buf[4] = {};
  EXPECT_EQ(3u, file.Read(buf, 3, 2));
  EXPECT_STREQ("234", buf);

  // The copy comes back closed and the source rewound.
  tDatasourceAbs* copy = file.clone((dir / "copy").c_str());
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(UTM_OM_CLOSED, copy->eOpenMode);
  EXPECT_EQ(-1, static_cast<tFileDatasource*>(copy)->FileHandle());
  EXPECT_EQ(0u, file.Position());
  delete copy;
  EXPECT_EQ("0123456789abcdefghij", filetest::ReadFile(dir / "copy"));
  EXPECT_EQ(nullptr, file.clone((dir / "no/dir").c_str()));
  file.Close();

  tFileDatasource app(f.c_str());
  ASSERT_EQ(0, app.Open(UTM_OM_APPEND));
  EXPECT_EQ(20u, app.Position());
  app.Write("!", 1, -1);
  app.Close();
  EXPECT_EQ("0123456789abcdefghij!", filetest::ReadFile(f));

  // A read-only file is still readable.
  chmod(f.c_str(), 0444);
  EXPECT_EQ(0, filetest::RunAsNobody([&] {
              tFileDatasource ro(f.c_str());
              if (ro.Open(UTM_OM_READING) != 0) return 1;
              return ro.Size() == 21u ? 0 : 2;
            }));

  tMemDatasource mem("abcdef", 6, "name");
  EXPECT_EQ(6u, mem.Position());
  EXPECT_EQ(12, mem.SeekFromCurrent(6) + 6);
  mem.Open(UTM_OM_READING);
  EXPECT_EQ(0u, mem.Position());
  EXPECT_EQ(4, mem.SeekFromCurrent(4));
  tDatasourceAbs* mclone = mem.clone(nullptr);
  EXPECT_EQ(6u, mclone->Size());
  delete mclone;
  mem.Open(UTM_OM_WRITING);
  EXPECT_EQ(0u, mem.Size());
}

// A closed source, or one whose open failed, reports failure from every
// operation and holds no handle.
TEST(Datasource, ClosedFileSourceFailsEverything) {
  ScratchDir dir;
  const std::string longName(300, 'n');
  tFileDatasource named(longName.c_str());
  EXPECT_EQ(strlen(named.FileNameOf()), 260u);
  EXPECT_EQ(-1, named.FileHandle());

  tFileDatasource appendMissing((dir / "none").c_str());
  tFileDatasource writeNoDir((dir / "no/dir/f").c_str());
  struct Case {
    tFileDatasource* src;
    OpenMsgType mode;
  } opens[] = {{&appendMissing, UTM_OM_APPEND}, {&writeNoDir, UTM_OM_WRITING}};
  for (const Case& c : opens) {
    EXPECT_EQ(1, c.src->Open(c.mode)) << c.mode;
    EXPECT_EQ(-1, c.src->FileHandle()) << c.mode;
    EXPECT_EQ(UTM_OM_CLOSED, c.src->eOpenMode) << c.mode;
  }

  tFileDatasource& closed = appendMissing;
  char buf[16];
  strcpy(buf, "junk");
  EXPECT_EQ(kFailedSize, closed.Size());
  EXPECT_EQ(kFailedSize, closed.Position());
  EXPECT_EQ(kFailedSize, closed.Position(3));
  EXPECT_EQ(kFailedSize, closed.Read(buf, 4, -1));
  EXPECT_EQ(kFailedSize, closed.Write("ab", 2, -1));
  EXPECT_EQ(-1, closed.ValidSeek(0, soFromBeginning));
  EXPECT_EQ(-1, closed.SeekFromBeginning(0));
  EXPECT_EQ(-1, closed.SeekFromCurrent(0));
  EXPECT_EQ(-1, closed.SeekFromEnd(0));
  EXPECT_EQ(0, closed.ReadLine(buf, sizeof buf, true));
  EXPECT_EQ(-1, closed.Find("a"));
}

TEST(Datasource, EndsOfDataAndTinyBuffers) {
  ScratchDir dir;
  filetest::WriteFile(dir / "f", "abcHello");
  tFileDatasource file((dir / "f").c_str());
  ASSERT_EQ(0, file.Open(UTM_OM_READING));
  tMemDatasource mem("abcHello", 8, "m");
  for (tDatasourceAbs* src : {static_cast<tDatasourceAbs*>(&file), static_cast<tDatasourceAbs*>(&mem)}) {
    // A start too near the end finds nothing, even with the text just before it.
    EXPECT_EQ(3, src->Find("Hello", 3));
    EXPECT_EQ(-1, src->Find("Hello", 5));
    // A bound below the text's length refuses at once; one of its length searches.
    EXPECT_EQ(-1, src->Find("Hello", 0, true, 4));
    EXPECT_EQ(3, src->Find("Hello", 0, true, 5));
    // Reading at the end is no failure, and neither is writing nothing.
    char buf[4] = {'x', 'x', 'x', 'x'};
    src->SeekFromEnd(0);
    EXPECT_EQ(0u, src->Read(buf, 3, -1));
    EXPECT_EQ(0u, src->Write(buf, 0, -1));
    // A buffer without room for a byte and its NUL reads nothing.
    src->SeekFromBeginning(0);
    EXPECT_EQ(0, src->ReadLine(buf, 1, true));
    EXPECT_EQ(0, src->ReadLine(buf, 0, true));
    EXPECT_EQ(buf[0], 'x');
    // Two bytes hold one byte of the line and its NUL.
    EXPECT_EQ(1, src->ReadLine(buf, 2, true));
    EXPECT_EQ(std::string(buf, 2), std::string("a\0", 2));
    // The first maxsize - 1 bytes are cleared before the read, no more.
    char wide[12];
    memset(wide, 'x', sizeof wide);
    src->SeekFromBeginning(0);
    EXPECT_EQ(8, src->ReadLine(wide, sizeof wide, true));
    EXPECT_EQ(std::string(wide, sizeof wide), std::string("abcHello\0\0\0x", 12));
    // A negative start finds nothing, wherever the position stands.
    src->SeekFromBeginning(0);
    EXPECT_EQ(-1, src->Find("Hello", -1));
  }
  // The longest text searched for, and one longer.
  std::string data(5000, '.');
  const std::string longest(4095, 'q');
  data.replace(20, longest.size(), longest);
  tMemDatasource big(data.data(), msuint(data.size()), "b");
  EXPECT_EQ(20, big.Find(longest.c_str(), 20));
  EXPECT_EQ(-1, big.Find((longest + "q").c_str()));
}

TEST(Datasource, CopiesRewindBothAndRoomKeepsData) {
  ScratchDir dir;
  filetest::WriteFile(dir / "f", "0123456789");
  tFileDatasource file((dir / "f").c_str());
  ASSERT_EQ(0, file.Open(UTM_OM_READING));
  file.SeekFromBeginning(5);
  tMemDatasource mem("xy", 2, "m");  // stands at its end
  mem.CopyData(static_cast<tDatasourceAbs&>(file));
  EXPECT_EQ("xy0123456789", std::string(static_cast<char*>(mem.Stream().Buffer()), mem.Size()));
  EXPECT_EQ(0u, mem.Position());
  EXPECT_EQ(0u, file.Position());

  tFileDatasource out((dir / "out").c_str());
  ASSERT_EQ(0, out.Open(UTM_OM_WRITING));
  mem.SeekFromBeginning(4);
  out.CopyData(static_cast<tDatasourceAbs&>(mem));
  EXPECT_EQ(0u, out.Position());
  EXPECT_EQ(0u, mem.Position());
  out.Close();
  EXPECT_EQ("xy0123456789", filetest::ReadFile(dir / "out"));

  // Without a name the copy goes to a new temporary file, every block of it.
  const std::string blocks(1025, 'b');
  filetest::WriteFile(dir / "blocks", blocks);
  tFileDatasource whole((dir / "blocks").c_str());
  ASSERT_EQ(0, whole.Open(UTM_OM_READING));
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  ASSERT_EQ(0, chdir(dir.path().c_str()));
  tDatasourceAbs* temp = whole.clone(nullptr);
  const std::string tempName = temp ? static_cast<tFileDatasource*>(temp)->FileNameOf() : "";
  const std::string tempData = temp ? filetest::ReadFile(tempName) : "";
  delete temp;
  ASSERT_EQ(0, chdir(cwd));
  EXPECT_EQ(0u, tempName.rfind("HV_", 0)) << tempName;
  EXPECT_EQ(blocks, tempData);

  // Making room changes the capacity only.
  tMemDatasource room("abc", 3, "r");
  room.Size(5000);
  EXPECT_EQ(3u, room.Size());
  EXPECT_GE(room.Stream().TamBuffer(), 5000u);
  room.Open(UTM_OM_READING);
  const std::vector<Line> lines = ReadLines(room, 64, true);
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("abc", lines[0].text);
}

// The memory source: names, copies, bounded seeks and room that keeps the data.
TEST(Datasource, MemorySourceCopiesAndSeeks) {
  const std::string longName(300, 'n');
  tMemDatasource named("abcdef", 6, longName.c_str());
  EXPECT_EQ(std::string(260, 'n'), named.Name());
  tMemDatasource copied(named);
  EXPECT_EQ(std::string(260, 'n'), copied.Name());
  EXPECT_EQ(0u, copied.Position());
  EXPECT_EQ("abcdef", std::string(static_cast<char*>(copied.Stream().Buffer()), copied.Size()));
  tMemDatasource none(nullptr, 5, nullptr);
  EXPECT_EQ(0u, none.Size());
  EXPECT_STREQ("", none.Name());

  // Seeks inside the data move and answer the target; others answer -1 and stay.
  struct Seek {
    msint offset;
    seek_offset origin;
    msint result;
    msuint position;
  } seeks[] = {
      {2, soFromBeginning, 2, 2},  {3, soFromCurrent, 5, 5}, {-6, soFromCurrent, -1, 5},
      {0, soFromEnd, 6, 6},        {-6, soFromEnd, 0, 0},    {7, soFromBeginning, -1, 0},
      {-1, soFromBeginning, -1, 0}, {1, seek_offset(7), -1, 0},
  };
  for (const Seek& k : seeks) {
    EXPECT_EQ(k.result, named.ValidSeek(k.offset, k.origin)) << k.offset << " " << k.origin;
    EXPECT_EQ(k.position, named.Position()) << k.offset << " " << k.origin;
  }
  EXPECT_EQ(4u, named.Position(4));
  EXPECT_EQ(4u, named.Position());

  // Room smaller than the data leaves data and position alone.
  named.Size(1);
  EXPECT_EQ("abcdef", std::string(static_cast<char*>(named.Stream().Buffer()), named.Size()));
  EXPECT_EQ(4u, named.Position());

  // From a stream: the memory source takes its data in place of its own, a
  // file source writes it at its position; both sides end rewound.
  TMemoryStream stream;
  stream.Write("xyz", 3);
  named.CopyData(stream);
  EXPECT_EQ("xyz", std::string(static_cast<char*>(named.Stream().Buffer()), named.Size()));
  EXPECT_EQ(0u, named.Position());
  ScratchDir dir;
  filetest::WriteFile(dir / "f", "01");
  tFileDatasource file((dir / "f").c_str());
  ASSERT_EQ(0, file.Open(UTM_OM_APPEND));
  stream.Position(2);
  file.CopyData(stream);
  EXPECT_EQ(0u, file.Position());
  EXPECT_EQ(0u, stream.Position());
  file.Close();
  EXPECT_EQ("01xyz", filetest::ReadFile(dir / "f"));
}

}  // namespace
