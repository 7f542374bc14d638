#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib_base/memstream.h"
#include "lib_base/zixassert.h"

namespace {

std::string Bytes(TMemoryStream& s) {
  return std::string(static_cast<const char*>(s.Buffer()), s.BufferSize());
}

std::string Hex(const std::string& b) {
  static const char d[] = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : b) {
    r += d[c >> 4];
    r += d[c & 15];
  }
  return r;
}

// Runs f and returns the assertion text it raised ("" when none).
template <class F>
std::string AssertText(F f) {
  try {
    f();
  } catch (tAssertException* e) {
    std::string t = e->extra ? e->extra : "(no text)";
    delete e;
    return t;
  }
  return "";
}

}  // namespace

TEST(MemoryStream, NewStreamAndBodyGrowth) {
  TMemoryStream s;
  EXPECT_EQ(s.DataSize(), 0u);
  EXPECT_EQ(s.Position(), 0u);
  EXPECT_EQ(s.TamBuffer(), 1u);
  s.WriteMSInt(1);
  EXPECT_EQ(s.TamBuffer(), 768u);
  struct Case {
    msuint need, capacity;
  } cases[] = {{512, 1536}, {1000, 1536}, {1024, 2304}, {5000, 7680}};
  for (const auto& c : cases) {
    TMemoryStream t;
    t.DataSize(c.need);
    EXPECT_EQ(t.TamBuffer(), c.capacity) << c.need;
    t.Clear();
    EXPECT_EQ(t.TamBuffer(), c.capacity);  // never shrinks
  }
  // The sized image is the host-order used length followed by the bytes.
  msint len;
  std::memcpy(&len, s.SizedBuffer(), 4);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(s.SizedBufferSz(), 8);
}

// Every typed value at its width in both byte orders, and back.
TEST(MemoryStream, TypedValuesBothByteOrders) {
  for (bool inverted : {false, true}) {
    TMemoryStream s;
    s.setInverted(inverted);
    s.WriteMSHandleC(0x0102);
    s.WriteMSHandleF(-2);
    s.WriteMSHandleT(0x01020304u);
    s.WriteMSHandleW(0xA1B2C3D4u);
    s.WriteMSMsg(0x0506);
    s.WriteMSInt(1);
    s.WriteMSInt64(0x0102030405060708LL);
    s.WriteMSUint(0xFFFFFFFEu);
    s.WriteMSUint16(0xBEEF);
    s.WriteMSColor(0x00FF00);
    s.WriteMSChar('c');
    s.WriteMSBoolean(true);
    s.WriteMSDatetime(45351.5);
    s.WriteMSDouble(-1.25);
    s.WriteMSDbgact('a');
    s.WriteMSDbgenv('e');
    s.WriteMSCoords(-3);
    s.WriteMSByte(0xFE);
    s.WriteMSKeyCode(27);
    s.WriteMSWord(0x1234);
    s.WriteMSFileTime(1709164800);
    EXPECT_EQ(s.DataSize(), 2u + 4 + 4 + 4 + 2 + 4 + 8 + 4 + 2 + 4 + 1 + 1 + 8 + 8 + 1 + 1 + 2 + 1 + 2 + 2 + 8);

    const std::string b = Bytes(s);
    const std::string expectedHead = inverted ? "0102" "FFFFFFFE" "01020304" "A1B2C3D4" "0506" "00000001"
                                              : "0201" "FEFFFFFF" "04030201" "D4C3B2A1" "0605" "01000000";
    EXPECT_EQ(Hex(b.substr(0, 20)), expectedHead) << inverted;
    // The double -1.25 is BFF4000000000000.
    EXPECT_EQ(Hex(b.substr(48, 8)), inverted ? "BFF4000000000000" : "000000000000F4BF");

    s.Rewind();
    EXPECT_EQ(s.ReadMSHandleC(), 0x0102);
    EXPECT_EQ(s.ReadMSHandleF(), -2);
    EXPECT_EQ(s.ReadMSHandleT(), 0x01020304u);
    EXPECT_EQ(s.ReadMSHandleW(), 0xA1B2C3D4u);
    EXPECT_EQ(s.ReadMSMsg(), 0x0506);
    EXPECT_EQ(s.ReadMSInt(), 1);
    EXPECT_EQ(s.ReadMSInt64(), 0x0102030405060708LL);
    EXPECT_EQ(s.ReadMSUint(), 0xFFFFFFFEu);
    EXPECT_EQ(s.ReadMSUint16(), 0xBEEF);
    EXPECT_EQ(s.ReadMSColor(), 0x00FF00);
    EXPECT_EQ(s.ReadMSChar(), 'c');
    EXPECT_TRUE(s.ReadMSBoolean());
    EXPECT_EQ(s.ReadMSDatetime(), 45351.5);
    EXPECT_EQ(s.ReadMSDouble(), -1.25);
    EXPECT_EQ(s.ReadMSDbgact(), 'a');
    EXPECT_EQ(s.ReadMSDbgenv(), 'e');
    EXPECT_EQ(s.ReadMSCoords(), -3);
    EXPECT_EQ(s.ReadMSByte(), 0xFE);
    EXPECT_EQ(s.ReadMSKeyCode(), 27);
    EXPECT_EQ(s.ReadMSWord(), 0x1234);
    EXPECT_EQ(s.ReadMSFileTime(), 1709164800);
    EXPECT_EQ(s.Remain(), 0u);
  }
}

TEST(MemoryStream, ShortReadsAssertAndLeaveStreamAlone) {
  TMemoryStream s;
  s.WriteMSByte(1);
  s.WriteMSByte(2);
  s.WriteMSByte(3);
  s.Rewind();
  EXPECT_EQ(AssertText([&] { s.ReadMSInt(); }), "Invalid ReadMSInt");
  EXPECT_EQ(s.Position(), 0u);
  EXPECT_EQ(AssertText([&] { s.ReadMSInt64(); }), "Invalid ReadMSInt64");
  EXPECT_EQ(AssertText([&] { s.ReadMSKeyCode(); }), "");
  EXPECT_EQ(AssertText([&] { s.ReadMSWord(); }), "Invalid ReadMsWord");
  s.SeekFromEnd(0);
  EXPECT_EQ(AssertText([&] { s.ReadMSByte(); }), "Invalid ReadMSByte");
  EXPECT_EQ(AssertText([&] { s.ReadMSString(); }), "Invalid TMemoryStream::ReadMSString");
  EXPECT_EQ(AssertText([&] { s.ReadMSFileTime(); }), "Invalid ReadMsFileTime");
  EXPECT_EQ(s.DataSize(), 3u);
  // At an absolute offset no check is made: bytes past the end read as zero.
  EXPECT_EQ(s.ReadMSInt(1), 0x0302);
}

TEST(MemoryStream, AbsoluteOffsetsAndSeeking) {
  TMemoryStream s;
  s.WriteMSInt(1);
  s.WriteMSInt(2);
  s.WriteMSInt(7, 0);
  EXPECT_EQ(s.Position(), 8u);
  EXPECT_EQ(s.ReadMSInt(0), 7);
  EXPECT_EQ(s.ReadMSInt(4), 2);
  s.WriteMSUint16(9);  // 10 bytes now
  s.WriteMSInt(7, 100);
  EXPECT_EQ(s.DataSize(), 104u);
  EXPECT_EQ(s.Position(), 10u);

  EXPECT_EQ(s.SeekFromBeginning(-1), 104u);
  EXPECT_EQ(s.SeekFromBeginning(3), 3u);
  EXPECT_EQ(s.SeekFromEnd(1), 104u);
  EXPECT_EQ(s.SeekFromEnd(-4), 100u);
  EXPECT_EQ(s.SeekFromCurrent(-200), 104u);
  EXPECT_EQ(s.SeekFromCurrent(-4), 100u);
  EXPECT_EQ(s.Remain(), 4u);
  s.DataSize(2);
  EXPECT_EQ(s.Position(), 2u);  // pulled back to the end of the data

  // With a header, positions count within the data, offsets within the body.
  TMemoryStream h(4);
  EXPECT_EQ(h.BufferSize(), 4u);
  EXPECT_EQ(h.DataSize(), 0u);
  h.WriteMSInt(5);
  EXPECT_EQ(h.ReadMSInt(4), 5);
  EXPECT_EQ(h.ReadMSInt(0), 0);
  EXPECT_EQ(Hex(std::string(static_cast<char*>(h.DataBuffer()), 4)), "05000000");
}

TEST(MemoryStream, StringsAndBlocks) {
  TMemoryStream s;
  s.WriteMSString("abc");
  s.WriteMSString(velmorix::tString(""));
  s.WriteMSString(static_cast<const char*>(nullptr));
  const char blob[] = {1, 0, 2};
  s.WriteMSBin(blob, 3);
  s.WriteMSBin(blob, 0);
  EXPECT_EQ(Hex(Bytes(s)), "61626300" "00" "00" "03000000010002" "00000000");

  s.Rewind();
  EXPECT_STREQ(s.ReadMSString().Str(), "abc");
  EXPECT_EQ(s.Position(), 4u);
  EXPECT_EQ(s.ReadMSString().Len(), 0);
  EXPECT_EQ(s.Position(), 5u);
  EXPECT_EQ(s.ReadMSString().Len(), 0);
  EXPECT_EQ(s.ReadMSBinSize(), 3);
  EXPECT_EQ(s.ReadMSBinSize(), 3);
  char out[8] = {};
  EXPECT_EQ(s.ReadMSBin(out), 3);
  EXPECT_EQ(std::memcmp(out, blob, 3), 0);
  EXPECT_EQ(s.ReadMSBin(out), 0);
  EXPECT_EQ(s.Remain(), 0u);
  // The "nothing remains" test uses the position even for an absolute offset.
  EXPECT_EQ(AssertText([&] { s.ReadMSString(0); }), "Invalid TMemoryStream::ReadMSString");
  s.SeekFromBeginning(2);
  EXPECT_STREQ(s.ReadMSString(0).Str(), "abc");
  EXPECT_EQ(s.Position(), 2u);
  s.SeekFromEnd(-3);  // three bytes remain: enough for "abc" by the same rule
  EXPECT_STREQ(s.ReadMSString(0).Str(), "abc");

  // The bounded read refuses a block larger than the destination and skips it.
  s.Rewind();
  s.SeekFromBeginning(6);
  char small[2];
  EXPECT_EQ(s.ReadMSBin(small, 2, -1), -1);
  EXPECT_EQ(s.Position(), 13u);

  // A string without its NUL reads as empty and the position stays.
  TMemoryStream t;
  t.WriteMSChar('a');
  t.WriteMSChar('b');
  t.Rewind();
  EXPECT_EQ(t.ReadMSString().Len(), 0);
  EXPECT_EQ(t.Position(), 0u);
}

TEST(MemoryStream, EmbeddedStreamsCopiesAndHex) {
  TMemoryStream inner;
  inner.WriteMSInt(0x11223344);
  inner.WriteMSString("x");
  TMemoryStream outer;
  outer.WriteMSByte(9);
  outer.WriteStream(&inner);
  outer.WriteStream(nullptr);
  EXPECT_EQ(outer.DataSize(), 1u + 4 + 6 + 4);

  TMemoryStream target;
  target.DataSize(50);  // held more bytes before
  outer.Rewind();
  EXPECT_EQ(outer.ReadMSByte(), 9);
  outer.ReadStream(&target);
  EXPECT_EQ(target.DataSize(), 6u);
  EXPECT_EQ(Bytes(target), Bytes(inner));
  outer.ReadStream(nullptr);
  EXPECT_EQ(outer.Remain(), 0u);

  // An embedded length larger than what is there takes only the bytes present.
  TMemoryStream cut;
  cut.WriteMSUint(1000);
  cut.WriteMSByte(1);
  cut.Rewind();
  cut.ReadStream(&target);
  EXPECT_EQ(target.DataSize(), 1u);

  TMemoryStream copy;
  copy.CopyData(inner);
  EXPECT_EQ(Bytes(copy), Bytes(inner));
  EXPECT_EQ(copy.Position(), 0u);

  TMemoryStream h;
  const unsigned char raw[] = {0x00, 0x0F, 0xA0};
  h.Write(raw, 3);
  EXPECT_STREQ(h.toHexString().Str(), "000FA0");
  velmorix::tString text("  0fa0 ");
  h.fromHexString(text);
  EXPECT_STREQ(text.Str(), "0FA0");
  EXPECT_EQ(Hex(Bytes(h)), "0FA0");
  velmorix::tString image = inner.toHexString();
  h.fromHexString(image);
  EXPECT_EQ(Bytes(h), Bytes(inner));

  velmorix::tString odd("ABC"), bad("0G");
  EXPECT_EQ(AssertText([&] { h.fromHexString(odd); }), "string index out of bounds");
  EXPECT_EQ(AssertText([&] { h.fromHexString(bad); }), "(no text)");
  EXPECT_EQ(h.DataSize(), 0u);
}

TEST(MemoryStream, ScramblingAndByteReversal) {
  char data[8];
  std::memset(data, 0, sizeof(data));
  TMemoryStream::doCrp("\x01\x02\x03", 3, data, 8);
  EXPECT_EQ(Hex(std::string(data, 8)), "0102030001020300");
  TMemoryStream::doCrp("\x01\x02\x03", 3, data, 8);
  EXPECT_EQ(Hex(std::string(data, 8)), "0000000000000000");
  TMemoryStream::doCrp("\x01", 0, data, 8);
  EXPECT_EQ(Hex(std::string(data, 8)), "0000000000000000");
  TMemoryStream::doCrp(nullptr, 3, data, 8);  // no key: nothing changes
  EXPECT_EQ(Hex(std::string(data, 8)), "0000000000000000");
  TMemoryStream::doCrp("\x01\x02\x03", 3, nullptr, 8);
  TMemoryStream::doCrp("\x01\x02\x03", 3, data, 6);  // never past the length
  EXPECT_EQ(Hex(std::string(data, 8)), "0102030001020000");
  mixbytes(nullptr, 5, 0);

  char text[] = "abcdefg";
  mixbytes(text, 7, 0);
  EXPECT_STRNE(text, "abcdefg");
  mixbytes(text, 7, 1);
  EXPECT_STREQ(text, "abcdefg");
  mixbytes(text, 7, 2);
  EXPECT_STREQ(text, "abcdefg");
  char even[] = "abcdef";
  mixbytes(even, 6, 0);
  EXPECT_STRNE(even, "abcdef");
  mixbytes(even, 6, 1);
  EXPECT_STREQ(even, "abcdef");

  unsigned char v[] = {1, 2, 3, 4, 5};
  _ZQInvertBytes(v, 5);
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(v), 5)), "0504030201");
  __Hv5InvertBytes(4, v);
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(v), 5)), "0203040501");
}

// A source inside the stream's own body must survive the body being replaced
// by the growth that the same write causes.
TEST(MemoryStream, WritesFromItsOwnBodyWhileGrowing) {
  std::string text(1000, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  for (msuint from : {0u, 10u}) {
    TMemoryStream s;
    s.Write(text.data(), 1000);
    ASSERT_LT(s.TamBuffer(), 2000u);
    EXPECT_EQ(s.Write(static_cast<char*>(s.Buffer()) + from, 990), 990u);
    EXPECT_EQ(Bytes(s), text + text.substr(from, 990)) << from;
  }
  for (msint size : {1, 1000}) {
    TMemoryStream s;
    s.Write(text.data(), 1000);
    s.DataSize(1534);  // the block's length alone now outgrows the body
    s.SeekFromEnd(0);
    const std::string source = Bytes(s).substr(1, size_t(size));
    s.WriteMSBin(static_cast<char*>(s.DataBuffer()) + 1, size);
    EXPECT_EQ(s.ReadMSBinSize(1534), size);
    EXPECT_EQ(Bytes(s).substr(1538), source) << size;
  }
}

TEST(MemoryStream, OffsetsSizesAndCopiesOverOldContents) {
  // A header counts in every absolute offset and in the used length only.
  TMemoryStream h(4);
  h.DataSize(10);
  EXPECT_EQ(h.BufferSize(), 14u);
  EXPECT_EQ(h.DataSize(), 10u);

  TMemoryStream s;
  s.WriteMSString("abc");
  s.WriteMSBin("xyz", 3);
  s.SeekFromBeginning(0);
  // Offsets other than -1 below 0 find nothing.
  EXPECT_EQ(s.ReadMSString(-5).Len(), 0);
  char out[4] = {};
  EXPECT_EQ(s.ReadMSBin(out, 4, -5), 0);
  EXPECT_EQ(s.Read(out, 4, 1000), 0u);  // past the used bytes
  EXPECT_EQ(s.ReadMSString(1000).Len(), 0);
  EXPECT_EQ(s.ReadMSString(0).Len(), 3);
  // A block length below 0 (a damaged stream) reads nothing into the target.
  TMemoryStream bad;
  bad.WriteMSInt(-1);
  bad.Write("payload", 7);
  char into[4];
  memset(into, '#', sizeof into);
  EXPECT_EQ(bad.ReadMSBin(into, 0), 0);
  EXPECT_EQ(bad.ReadMSBin(into, 4, 0), 0);
  EXPECT_EQ(std::string(into, 4), "####");
  EXPECT_EQ(AssertText([&] { bad.WriteMSBin("a", -1); }), "Invalid WriteMSBin");
  // Shrinking keeps a NUL right after the used bytes.
  bad.DataSize(6);
  EXPECT_STREQ(static_cast<char*>(bad.Buffer()) + 4, "pa");
  const std::string before = Bytes(s);
  EXPECT_EQ(s.Write("zz", 2, -5), 0u);
  EXPECT_EQ(Bytes(s), before);
  // The bounded read at an absolute offset leaves the position alone.
  EXPECT_EQ(s.ReadMSBin(out, 4, 4), 3);
  EXPECT_STREQ(out, "xyz");
  EXPECT_EQ(s.ReadMSBin(out, 2, 4), -1);
  EXPECT_EQ(s.ReadMSBin(out, 3, 4), 3);  // a block that just fits
  EXPECT_EQ(s.Position(), 0u);

  // A copy replaces what the target held and rewinds it.
  TMemoryStream target;
  target.WriteMSString("old contents, longer");
  target.CopyData(s);
  EXPECT_EQ(Bytes(target), Bytes(s));
  EXPECT_EQ(target.Position(), 0u);

  // The hex image is written at the position, which ends after it.
  velmorix::tString hex("0102");
  target.fromHexString(hex);
  EXPECT_EQ(target.DataSize(), 2u);
  EXPECT_EQ(target.Position(), 2u);
}
