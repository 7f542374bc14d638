#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "lib_base/console.h"
#include "lib_base/zixassert.h"
#include "lib_common/commbuffer.h"

namespace {

std::string Hex(const void* p, size_t n) {
  static const char d[] = "0123456789ABCDEF";
  std::string r;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<const unsigned char*>(p)[i];
    r += d[c >> 4];
    r += d[c & 15];
  }
  return r;
}

std::vector<unsigned char> Unhex(const std::string& h) {
  std::vector<unsigned char> v;
  for (size_t i = 0; i + 1 < h.size(); i += 2) v.push_back(static_cast<unsigned char>(std::stoul(h.substr(i, 2), nullptr, 16)));
  return v;
}

std::string Wire(tCommBuffer& f) { return Hex(f.GetBuffer(), static_cast<size_t>(f.Length())); }

void WriteSample(tCommBuffer& f) {
  f.WriteRet(0);
  f.WriteInt16(7);
  f.WriteInt(-2);
  f.WriteUInt(0xDEADBEEFu);
  f.WriteDouble(1.5);
  f.WriteByte(0xAB);
  f.WriteString("ab");
  f.WriteString(static_cast<const char*>(nullptr));
  f.WriteString(velmorix::tString("x"));
  f.WriteBuffer("\x01\x02", 2);
}

// The sample in the byte order of a little-endian and of a big-endian writer.
const char* const kLittle = "21000000" "0000" "0700" "FEFFFFFF" "EFBEADDE" "000000000000F83F" "AB"
                            "616200" "00" "7800" "0102";
const char* const kBig = "00000021" "0000" "0007" "FFFFFFFE" "DEADBEEF" "3FF8000000000000" "AB"
                         "616200" "00" "7800" "0102";

void ExpectSample(tCommBuffer& f) {
  msint16 ret = 1, i16 = 0;
  msint i = 0;
  msuint u = 0;
  msdouble d = 0;
  msbyte b = 0;
  velmorix::tString s1, s2, s3;
  char raw[2] = {};
  f.ReadInt16(ret);
  f.ReadInt16(i16);
  f.ReadInt(i);
  f.ReadUInt(u);
  f.ReadDouble(d);
  f.ReadByte(b);
  f.ReadString(s1);
  f.ReadString(s2);
  f.ReadString(s3);
  f.ReadBuffer(raw, 2);
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(i16, 7);
  EXPECT_EQ(i, -2);
  EXPECT_EQ(u, 0xDEADBEEFu);
  EXPECT_EQ(d, 1.5);
  EXPECT_EQ(b, 0xAB);
  EXPECT_STREQ(s1.Str(), "ab");
  EXPECT_STREQ(s2.Str(), "");
  EXPECT_STREQ(s3.Str(), "x");
  EXPECT_EQ(Hex(raw, 2), "0102");
  EXPECT_FALSE(f.Available());
  EXPECT_EQ(f.ReadStringLenght(), 0);
  EXPECT_FALSE(f.ReadFailed());
}

// Feeds wire bytes to a receiving frame in chunks, the way the connection loops do.
void Receive(tCommBuffer& f, const std::vector<unsigned char>& wire, size_t chunk) {
  f.Reset();
  size_t received = std::min(chunk, wire.size());
  std::memcpy(f.InternalBuffer(0), wire.data(), received);
  f.SetBufferSize(static_cast<msint>(received));
  while (received < f.BytesToRead() && received < wire.size()) {
    const size_t n = std::min(chunk, wire.size() - received);
    f.Prepare(static_cast<msuint>(n));
    std::memcpy(f.InternalBuffer(static_cast<msint>(received)), wire.data() + received, n);
    received += n;
    f.SetBufferSize(static_cast<msint>(received));
  }
}

struct CapturedConsole {
  static void Sink(void* ctx, const char* text, size_t len) {
    static_cast<std::string*>(ctx)->append(text, len);
  }
  std::string text;
  CapturedConsole() { SetConsoleSink(&Sink, &text); }
  ~CapturedConsole() { SetConsoleSink(nullptr, nullptr); }
};

}  // namespace

TEST(CommBuffer, WireFormInBothByteOrders) {
  tCommBuffer plain;
  WriteSample(plain);
  EXPECT_EQ(Wire(plain), kLittle);
  ExpectSample(plain);  // reading after writing reads back from the first field

  tCommBuffer inverted;
  inverted.InvertEndian();
  WriteSample(inverted);
  EXPECT_EQ(Wire(inverted), kBig);
  ExpectSample(inverted);

  tCommBuffer empty;
  EXPECT_EQ(Wire(empty), "04000000");

  tCommBuffer one, oneInv;
  oneInv.InvertEndian();
  one.WriteInt16(1);
  oneInv.WriteInt16(1);
  EXPECT_EQ(Wire(one), "060000000100");
  EXPECT_EQ(Wire(oneInv), "000000060001");

  // A count stored once what follows it is written keeps the frame's order.
  tCommBuffer counted, countedInv;
  countedInv.InvertEndian();
  for (tCommBuffer* f : {&counted, &countedInv}) {
    f->WriteInt(0);
    f->WriteInt16(1);
    f->PutIntAt(0, 2);
  }
  EXPECT_EQ(Wire(counted), "0A000000020000000100");
  EXPECT_EQ(Wire(countedInv), "0000000A000000020001");
}

// A server whose frame is inverted reads a peer of the other byte order, in
// any chunking, and its reply travels in the peer's order.
TEST(CommBuffer, ReceivesPeerFramesInChunks) {
  for (size_t chunk : {size_t(1), size_t(5), size_t(8192)}) {
    tCommBuffer server;
    server.InvertEndian();
    Receive(server, Unhex(kBig), chunk);
    EXPECT_EQ(server.BytesToRead(), 33u) << chunk;
    ExpectSample(server);
    server.WriteRet(-31);  // the first write after reading starts the reply
    EXPECT_EQ(Wire(server), "00000006FFE1");

    tCommBuffer client;
    Receive(client, Unhex(kLittle), chunk);
    ExpectSample(client);
  }

  // A frame larger than the initial buffer grows while it arrives.
  tCommBuffer big;
  std::string text(200000, 'q');
  big.WriteInt(5);
  big.WriteString(text.c_str());
  big.WriteInt(6);
  const std::vector<unsigned char> wire(static_cast<unsigned char*>(big.GetBuffer()),
                                        static_cast<unsigned char*>(big.GetBuffer()) + big.Length());
  tCommBuffer rx;
  Receive(rx, wire, 8192);
  msint a = 0, b = 0;
  velmorix::tString s;
  rx.ReadInt(a);
  rx.ReadString(s);
  rx.ReadInt(b);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(s.Len(), 200000);
  EXPECT_EQ(b, 6);
  EXPECT_FALSE(rx.ReadFailed());
}

TEST(CommBuffer, ReturnCodesThatNeverTravel) {
  struct Case {
    msint16 code, sent;
    const char* warning;
  } cases[] = {{-2, -86, "[WARNING] INVALID RETURN ERROR CODE -2 CHANGED TO -86\n"},
               {-88, -86, "[WARNING] INVALID RETURN ERROR CODE -88 CHANGED TO -86\n"},
               {-86, -86, ""},
               {0, 0, ""},
               {-31, -31, ""}};
  for (const auto& c : cases) {
    CapturedConsole console;
    tCommBuffer f;
    f.WriteRet(c.code);
    msint16 v = 1;
    f.ReadInt16(v);
    EXPECT_EQ(v, c.sent) << c.code;
    EXPECT_EQ(console.text, c.warning) << c.code;
  }
}

TEST(CommBuffer, FrameStatesAndCounters) {
  tCommBuffer f;
  f.WriteInt(1);
  f.WriteInt(2);  // writing after writing appends
  EXPECT_EQ(f.Length(), 12);
  msint v = 0;
  f.ReadInt(v);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(f.Remaining(), 4);
  f.WriteInt16(3);  // writing after reading discards the frame
  EXPECT_EQ(f.Remaining(), 2);  // and the new one reads back at once
  EXPECT_EQ(Wire(f), "060000000300");
  f.Rewind();
  msint16 s = 0;
  f.ReadInt16(s);
  EXPECT_EQ(s, 3);
  EXPECT_EQ(f.BytesSend(), 10u);
  EXPECT_EQ(f.BytesRecv(), 6u);
  f.Reset();
  EXPECT_EQ(f.Length(), 4);
  EXPECT_EQ(f.BytesSend(), 10u);  // counters survive Reset

  f.Reset();
  f.WriteString("abc");
  EXPECT_EQ(f.ReadStringLenght(), 3);
  EXPECT_EQ(f.Remaining(), 4);  // the length query does not move
}

// A stored reply adopted as the frame reads like the received one, whatever
// was there before: a half-read frame, a larger payload, or nothing.
TEST(CommBuffer, AdoptedPayloadsReadAsReceived) {
  tCommBuffer f;
  f.WriteInt(7);
  f.WriteInt(8);
  msint v = 0;
  f.ReadInt(v);
  std::string big(200000, 'x');
  const msint16 code = -24;
  std::memcpy(big.data(), &code, 2);
  f.AdoptPayload(big.data(), msint(big.size()));
  EXPECT_EQ(f.Length(), msint(big.size()) + 4);
  EXPECT_EQ(f.Remaining(), msint(big.size()));
  msint16 got = 0;
  f.ReadInt16(got);
  EXPECT_EQ(got, -24);
  char tail[3] = {};
  f.SetIndexPos(4 + msuint(big.size()) - 2);
  f.ReadBuffer(tail, 2);
  EXPECT_STREQ(tail, "xx");
  EXPECT_FALSE(f.ReadFailed());
  f.AdoptPayload("zz", -1);  // a negative size adopts nothing
  EXPECT_EQ(f.Remaining(), 0);
  EXPECT_EQ(f.Length(), 4);
  f.AdoptPayload(nullptr, 0);
  EXPECT_EQ(f.Remaining(), 0);
  EXPECT_LE(f.InternalSize(), tCommBuffer::kInitialSize) << "a small frame after a large one shrinks the buffer";
  f.ReadInt(v);
  EXPECT_TRUE(f.ReadFailed());
  EXPECT_EQ(v, 0);
}

TEST(CommBuffer, BufferGrowsAndShrinksBack) {
  tCommBuffer f;
  EXPECT_EQ(f.InternalSize(), 65536u);
  std::vector<char> fill(65529, 'x');
  f.WriteBuffer(fill.data(), static_cast<msint>(fill.size()));
  EXPECT_EQ(f.Length(), 65533);
  f.WriteInt(0x01020304);
  EXPECT_EQ(f.InternalSize(), 131076u);
  f.Rewind();
  std::vector<char> back(fill.size());
  f.ReadBuffer(back.data(), static_cast<msint>(back.size()));
  msint v = 0;
  f.ReadInt(v);
  EXPECT_EQ(v, 0x01020304);  // contents survive the growth
  f.Reset();
  f.WriteInt16(1);
  EXPECT_EQ(f.InternalSize(), 65536u);
  EXPECT_EQ(Wire(f), "060000000100");

  // A frame that exactly fills 65,536 bytes keeps the larger buffer.
  tCommBuffer g;
  std::vector<char> large(65533, 'z');
  g.WriteBuffer(large.data(), static_cast<msint>(large.size()));
  g.Reset();
  std::vector<char> exact(65532, 'y');
  g.WriteBuffer(exact.data(), static_cast<msint>(exact.size()));
  EXPECT_EQ(g.InternalSize(), 196605u);
}

// Nothing a peer sends makes a read leave the received bytes.
TEST(CommBuffer, ReadsStayInsideTheReceivedPayload) {
  tCommBuffer f;
  Receive(f, Unhex("0A000000" "0100" "6162"), 64);  // announces 10, 8 arrived
  msint16 a = 0;
  msint b = 77;
  f.ReadInt16(a);
  EXPECT_EQ(a, 1);
  EXPECT_FALSE(f.ReadFailed());
  f.ReadInt(b);  // only 2 bytes left
  EXPECT_EQ(b, 0);
  EXPECT_TRUE(f.ReadFailed());
  EXPECT_FALSE(f.Available());
  msdouble d = 9;
  f.ReadDouble(d);
  EXPECT_EQ(d, 0);
  char raw[4] = {1, 1, 1, 1};
  f.ReadBuffer(raw, 4);
  EXPECT_EQ(Hex(raw, 4), "00000000");

  // A string without its NUL reads as empty and fails.
  tCommBuffer g;
  Receive(g, Unhex("07000000" "616263"), 64);
  velmorix::tString s("old");
  g.ReadString(s);
  EXPECT_STREQ(s.Str(), "");
  EXPECT_TRUE(g.ReadFailed());
  EXPECT_FALSE(g.Available());

  // ReadString into a caller buffer honours its size and keeps later fields in place.
  tCommBuffer h;
  h.WriteString("abcdefgh");
  h.WriteInt16(42);
  char small[4];
  h.ReadString(small, sizeof(small));
  EXPECT_STREQ(small, "abc");
  EXPECT_TRUE(h.ReadFailed());
  msint16 after = 0;
  h.ReadInt16(after);
  EXPECT_EQ(after, 42);
  h.Rewind();
  char big[16];
  h.ReadString(big, sizeof(big));
  EXPECT_STREQ(big, "abcdefgh");
  EXPECT_FALSE(h.ReadFailed());

  // A character buffer too small for the block receives nothing.
  tCommBuffer k;
  k.WriteBuffer("12345678", 8);
  k.WriteByte(9);
  tAutoChar dest(4, __FILE__, __LINE__);
  k.ReadBuffer(dest, 8);
  EXPECT_TRUE(k.ReadFailed());
  EXPECT_EQ(dest[0], 0);
  msbyte nine = 0;
  k.ReadByte(nine);
  EXPECT_EQ(nine, 9);
  tAutoChar fits(8, __FILE__, __LINE__);
  k.Rewind();
  k.ReadBuffer(fits, 8);
  EXPECT_EQ(std::string(static_cast<char*>(fits), 8), "12345678");

  // Cursor placed past the payload.
  tCommBuffer m;
  m.WriteInt(1);
  m.SetIndexPos(100000);
  msint x = 5;
  m.ReadInt(x);
  EXPECT_EQ(x, 0);
  EXPECT_TRUE(m.ReadFailed());
}

TEST(CommBuffer, LengthPrefixIsChecked) {
  struct Case {
    const char* prefix;
    bool inverted;
    msuint expected;
  } cases[] = {{"04000000", false, 4},        {"03000000", false, 0},  {"00000000", false, 0},
               {"FFFFFFFF", false, 0},        {"00000010", false, 268435456},  // the default maximum
               {"01000010", false, 0},        {"00001000", false, 1048576},
               {"00100000", true, 1048576},   {"00000003", true, 0}};
  for (const auto& c : cases) {
    tCommBuffer f;
    if (c.inverted) f.InvertEndian();
    const auto bytes = Unhex(c.prefix);
    std::memcpy(f.InternalBuffer(0), bytes.data(), 4);
    f.SetBufferSize(4);
    EXPECT_EQ(f.BytesToRead(), c.expected) << c.prefix;
    EXPECT_EQ(f.ReadFailed(), c.expected == 0) << c.prefix;
  }
  tCommBuffer f;
  f.SetMaxFrameSize(1000);
  const auto bytes = Unhex("E9030000");  // 1001
  std::memcpy(f.InternalBuffer(0), bytes.data(), 4);
  f.SetBufferSize(4);
  EXPECT_EQ(f.BytesToRead(), 0u);

  // Received sizes outside the buffer are clamped, never trusted.
  tCommBuffer g;
  g.SetBufferSize(2);
  EXPECT_EQ(g.Remaining(), 0);
  EXPECT_EQ(g.BytesToRead(), 4u);  // prefix incomplete: ask for the rest of it
  msint16 none = 3;
  g.ReadInt16(none);
  EXPECT_EQ(none, 0);
  g.SetBufferSize(1 << 30);
  EXPECT_EQ(g.Remaining(), 65532);
  EXPECT_TRUE(g.ReadFailed());
}

// Strings read into a caller's buffer: an exact fit is no cut, a buffer of
// no room or no address receives nothing and the text is still skipped; an
// empty text reads as empty.
TEST(CommBuffer, StringsIntoCallerBuffersAtTheirEdges) {
  struct Case {
    const char* written;
    bool null;
    msint size;
    const char* text;  // what the buffer holds after the read
    bool failed;
  } cases[] = {{"abc", false, 4, "abc", false}, {"abc", false, 3, "ab", true},
               {"abc", false, 1, "", true},     {"abc", false, 0, "?", true},
               {"abc", true, 5, nullptr, true}, {"", false, 4, "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.written) + " into " + std::to_string(c.size));
    tCommBuffer f;
    f.WriteString(c.written);
    f.WriteInt16(42);
    EXPECT_EQ(f.ReadStringLenght(), msint(std::strlen(c.written)));
    char buf[8] = "?";
    f.ReadString(c.null ? nullptr : buf, c.size);
    if (c.text) {
      EXPECT_STREQ(buf, c.text);
    }
    EXPECT_EQ(f.ReadFailed(), c.failed);
    msint16 after = 0;
    f.ReadInt16(after);
    EXPECT_EQ(after, 42);
  }

  // Nothing unread: both string reads give an empty text without a failure.
  tCommBuffer e;
  e.WriteInt16(7);
  msint16 seven = 0;
  e.ReadInt16(seven);
  velmorix::tString s("old");
  e.ReadString(s);
  char buf[4] = "xx";
  e.ReadString(buf, sizeof(buf));
  EXPECT_STREQ(s.Str(), "");
  EXPECT_STREQ(buf, "");
  EXPECT_FALSE(e.ReadFailed());

  // A cursor moved past the payload finds no text there.
  tCommBuffer m;
  m.WriteInt(1);
  m.SetIndexPos(100000);
  EXPECT_EQ(m.ReadStringLenght(), 0);
}

// The limits of the internal buffer, each on both sides.
TEST(CommBuffer, InternalBufferLimits) {
  CapturedConsole quiet;
  auto asserts = [](const std::function<void()>& fn) {
    try {
      fn();
    } catch (tAssertException* e) {
      delete e;
      return true;
    }
    return false;
  };
  tCommBuffer f;
  EXPECT_FALSE(f.IsCommLargeRecno());  // record numbers travel in 4 bytes until asked
  const msint size = static_cast<msint>(f.InternalSize());
  EXPECT_FALSE(asserts([&] { f.InternalBuffer(size); }));
  EXPECT_TRUE(asserts([&] { f.InternalBuffer(size + 1); }));
  EXPECT_TRUE(asserts([&] { f.InternalBuffer(-1); }));

  // A frame that fills the buffer exactly is whole, and its last text reads.
  std::vector<char> wire(static_cast<size_t>(size), 'q');
  std::memcpy(wire.data(), &size, 4);
  std::memcpy(wire.data() + size - 3, "ab", 3);
  std::memcpy(f.InternalBuffer(0), wire.data(), wire.size());
  f.SetBufferSize(size);
  EXPECT_FALSE(f.ReadFailed());
  EXPECT_EQ(f.BytesToRead(), static_cast<msuint>(size));
  f.SetIndexPos(static_cast<msuint>(size - 3));
  velmorix::tString last;
  f.ReadString(last);
  EXPECT_STREQ(last.Str(), "ab");
  EXPECT_FALSE(f.ReadFailed());
  f.SetBufferSize(size + 1);
  EXPECT_TRUE(f.ReadFailed());

  // Nothing adopted yet: ask for the prefix, whatever the buffer still holds.
  f.SetBufferSize(0);
  EXPECT_EQ(f.BytesToRead(), 4u);
  EXPECT_FALSE(f.ReadFailed());

  // A payload that exactly fits stays in the first buffer; after a large one
  // a frame of 65,535 bytes shrinks it back, one of 65,536 does not.
  std::vector<char> payload(65536, 'p');
  tCommBuffer g;
  g.AdoptPayload(payload.data(), 65532);
  EXPECT_EQ(g.InternalSize(), 65536u);
  g.AdoptPayload(payload.data(), 65536);
  const msuint large = g.InternalSize();
  EXPECT_GT(large, 65536u);
  g.AdoptPayload(payload.data(), 65532);
  EXPECT_EQ(g.InternalSize(), large);
  g.AdoptPayload(payload.data(), 65531);
  EXPECT_EQ(g.InternalSize(), 65536u);

  // A value placed over written payload: the first and the last four bytes.
  tCommBuffer h;
  h.WriteInt(0);
  h.WriteInt(0);
  h.PutIntAt(0, 0x11223344);
  h.PutIntAt(4, 0x55667788);
  EXPECT_EQ(Wire(h), "0C000000" "44332211" "88776655");
  EXPECT_TRUE(asserts([&] { h.PutIntAt(5, 1); }));
  EXPECT_TRUE(asserts([&] { h.PutIntAt(-1, 1); }));
  EXPECT_EQ(Wire(h), "0C000000" "44332211" "88776655");
}

// Random scripts of reads over random received bytes stay inside the frame.
TEST(CommBuffer, RandomReadScriptsStayInBounds) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 300; ++round) {
    std::vector<unsigned char> wire(4 + rng() % 40);
    for (auto& b : wire) b = static_cast<unsigned char>(rng() % 4 == 0 ? 0 : rng());
    tCommBuffer f;
    if (rng() % 2) f.InvertEndian();
    Receive(f, wire, 1 + rng() % 16);
    for (int op = 0; op < 12; ++op) {
      switch (rng() % 6) {
        case 0: { msint16 v; f.ReadInt16(v); break; }
        case 1: { msint v; f.ReadInt(v); break; }
        case 2: { msdouble v; f.ReadDouble(v); break; }
        case 3: { velmorix::tString s; f.ReadString(s); ASSERT_LE(s.Len(), 40); break; }
        case 4: { char b[3]; f.ReadString(b, 3); ASSERT_LE(std::strlen(b), 2u); break; }
        case 5: { char b[8]; f.ReadBuffer(b, static_cast<msint>(rng() % 8)); break; }
      }
      ASSERT_LE(f.bIndex, static_cast<msuint>(f.Length()));
    }
  }
}
