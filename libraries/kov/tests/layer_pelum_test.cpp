#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/source/kov/lp_pelum.h"
#include "libraries/kov/tests/engine_support.h"
#include "libraries/kov/tests/kov_test_support.h"
#include "libraries/kov/tests/layer_support.h"
#include "libraries/kov/tests/tls_support.h"

namespace {

std::string frame(const std::string& payload, int width = 0) {
  uint64_t n = payload.size();
  if (!width) width = n <= 0xFF ? 1 : n <= 0xFFFF ? 2 : n <= 0xFFFFFFFFull ? 4 : 8;
  std::string s(1, static_cast<char>(width));
  for (int i = width - 1; i >= 0; --i) s += static_cast<char>((n >> (8 * i)) & 0xFF);
  return s + payload;
}

// The context side of a stack without the engine: it records what reaches
// it and what the stack posts; every read it receives asks for the next.
class RecordingContext : public Super_Context {
 public:
  bool HandleClose(unsigned long, bool) override { return true; }
  int HandleExecuteRead(Handle_t*, unsigned long* id, unsigned long size) override {
    reads.push_back(size);
    if (id) *id = ++lastId;
    return 0;
  }
  int HandleExecuteWrite(Handle_t*, unsigned long* id, const char* data, unsigned long size) override {
    writes.emplace_back(data, size);
    if (id) *id = ++lastId;
    return 0;
  }
  Pelum::Context_Evaluate_e execMessage(Message_t* m) override {
    if (m->type == M_READ) {
      if (m->IoResult) errors.push_back(m->IoResult);
      else payloads.emplace_back(m->data ? m->data : "", m->NumberOfBytesTransferred);
    }
    if (m->type == M_SOCKET_ACCEPT) accepted = true;
    else if (m->type != M_READ) others.push_back(m->type);
    return Pelum::CONTEXT_CONTINUE;
  }
  char type() override { return 'r'; }
  std::vector<unsigned long> reads;
  std::vector<std::string> writes, payloads;
  std::vector<int> errors, others;
  bool accepted = false;
  unsigned long lastId = 0;
};

struct Stack {
  Stack() {
    parms.addPelum();
    lps = new Logical_Protocols(&parms, nullptr, &ctx);
    lps->setSide(true);
    Message_t a;
    a.type = M_SOCKET_ACCEPT;
    lps->execMessage(&a);
  }
  ~Stack() { delete lps; }
  // One socket read's bytes, then whatever the framing layer already holds,
  // as the left-over notification would feed it.
  Pelum::Context_Evaluate_e feed(const std::string& bytes) {
    lps->HandleRead(100, nullptr);
    Message_t m;
    m.type = M_READ;
    m.allocData(bytes.size() ? bytes.size() : 1);
    memcpy(m.data, bytes.data(), bytes.size());
    m.NumberOfBytesTransferred = bytes.size();
    Pelum::Context_Evaluate_e r = lps->execMessage(&m);
    drain();
    return r;
  }
  void drain() {
    Logical_Protocol* p = lps->layer(0);
    for (int guard = 0; guard < 1000 && p->haveLeftOverData(); ++guard) {
      lps->HandleRead(100, nullptr);
      lps->resetReading();
      lps->pointOnlogicalProtocol(p);
      p->processLeftOverData();
    }
  }
  Logical_Protocols_Parms parms;
  RecordingContext ctx;
  Logical_Protocols* lps;
};

}  // namespace

TEST(LayerPelum, WritesAreFramedWithTheSmallestWidth) {
  Stack s;
  EXPECT_TRUE(s.ctx.accepted);
  struct Case {
    size_t size;
    int width;
  } cases[] = {{0, 1}, {3, 1}, {255, 1}, {256, 2}, {300, 2}, {65535, 2}, {65536, 4}};
  for (auto& c : cases) {
    std::string payload(c.size, 'p');
    s.ctx.writes.clear();
    ASSERT_EQ(s.lps->HandleWrite(payload.data(), payload.size(), nullptr), 0);
    ASSERT_EQ(s.ctx.writes.size(), 1u);
    EXPECT_EQ(s.ctx.writes[0], frame(payload, c.width)) << c.size;
  }
  s.ctx.writes.clear();
  s.lps->HandleWrite("abc", 3, nullptr);
  EXPECT_EQ(s.ctx.writes[0], std::string("\x01\x03" "abc", 5));
}

TEST(LayerPelum, FramesArriveWholeHoweverTheReadsSplitThem) {
  std::string p1 = "abc", p2(300, 'x'), p3 = "ten bytes!";
  p2[299] = 'Z';
  // A width larger than needed is valid too.
  std::string stream = frame(p1) + frame(p2) + frame(p3, 8);
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    Stack s;
    s.feed(stream.substr(0, cut));
    s.feed(stream.substr(cut));
    ASSERT_EQ(s.ctx.payloads.size(), 3u) << cut;
    EXPECT_EQ(s.ctx.payloads[0], p1) << cut;
    EXPECT_EQ(s.ctx.payloads[1], p2) << cut;
    EXPECT_EQ(s.ctx.payloads[2], p3) << cut;
  }
  // A header alone in one read, its payload in the next.
  Stack s;
  std::string f = frame(p2);
  s.feed(f.substr(0, 3));
  s.feed(f.substr(3));
  ASSERT_EQ(s.ctx.payloads.size(), 1u);
  EXPECT_EQ(s.ctx.payloads[0], p2);
}

TEST(LayerPelum, ReadsAreAtLeastAFullBlockAndThenWhatThePayloadLacks) {
  Stack s;
  s.ctx.reads.clear();
  std::string big(50000, 'b');
  std::string f = frame(big);
  s.feed(f.substr(0, 20000));
  ASSERT_GE(s.ctx.reads.size(), 2u);
  EXPECT_EQ(s.ctx.reads[0], 20480u);   // the context asked for 100
  EXPECT_EQ(s.ctx.reads.back(), 50000u);  // what the payload lacked before that read
  s.feed(f.substr(20000));
  ASSERT_EQ(s.ctx.payloads.size(), 1u);
  EXPECT_EQ(s.ctx.payloads[0], big);
}

TEST(LayerPelum, InvalidOrOversizedLengthsEndTheConnection) {
  // The cap is the process's: later tests carry frames of 70000 bytes.
  struct CapRestored {
    uint64_t was = LP_PELUM::maxFrameSize();
    ~CapRestored() { LP_PELUM::setMaxFrameSize(was); }
  } restored;
  LP_PELUM::setMaxFrameSize(1000);
  struct Case {
    std::string bytes;
  } cases[] = {{std::string("\x03\x00\x00\x01xyz", 7)}, {std::string("\x00", 1)}, {std::string("\x02\x03\xe9", 3)}};
  for (auto& c : cases) {
    Stack s;
    EXPECT_EQ(s.feed(c.bytes), Pelum::CONTEXT_QUIT_OK);
    ASSERT_EQ(s.ctx.errors.size(), 1u);
    EXPECT_EQ(s.ctx.errors[0], LPIOS_PELUM_INVALID_DATA_LENGTH);
    EXPECT_TRUE(s.ctx.payloads.empty());
  }
  Stack ok;
  ok.feed(frame(std::string(1000, 'k')));
  EXPECT_EQ(ok.ctx.payloads.size(), 1u);
}

TEST(LayerPelum, FramesNobodyAskedForAreKeptInOrder) {
  Stack s;
  s.lps->HandleRead(100, nullptr);
  Message_t m;
  m.type = M_READ;
  std::string a = frame("first");
  m.allocData(64);
  memcpy(m.data, a.data(), a.size());
  m.NumberOfBytesTransferred = a.size();
  s.lps->execMessage(&m);
  EXPECT_EQ(s.ctx.payloads.size(), 1u);
  // No read outstanding now: two more frames are held for the next two reads, neither lost.
  for (const char* p : {"second", "third"}) {
    std::string f = frame(p);
    memcpy(m.data, f.data(), f.size());
    m.NumberOfBytesTransferred = f.size();
    s.lps->execMessage(&m);
  }
  EXPECT_EQ(s.ctx.payloads.size(), 1u);
  EXPECT_EQ(s.lps->savedReads(), 2u);
}

// A write completion, and a message of any other kind, passes up as it is;
// the frame last built is dropped then (its bytes went into the socket write).
TEST(LayerPelum, WriteCompletionsAndOtherMessagesPassUp) {
  for (Message_Type_e type : {M_WRITE, M_NULL}) {
    Stack s;
    ASSERT_EQ(s.lps->HandleWrite("abc", 3, nullptr), 0);
    EXPECT_EQ(s.lps->layer(0)->encodedDataLength(), 5u);
    Message_t m;
    m.type = type;
    EXPECT_EQ(s.lps->execMessage(&m), Pelum::CONTEXT_CONTINUE) << type;
    EXPECT_EQ(s.ctx.others, std::vector<int>{type});
    EXPECT_EQ(s.lps->layer(0)->encodedDataLength(), 0u) << type;
  }
}

// A zero-byte read with nothing held ends the connection: the stack's own
// zero-byte socket reads never get here, so it is only ever a stray one.
TEST(LayerPelum, AZeroByteReadWithNothingHeldEnds) {
  Stack s;
  Message_t m;
  m.type = M_READ;
  EXPECT_EQ(s.lps->layer(0)->execMessage(&m), Pelum::CONTEXT_QUIT_OK);
  EXPECT_TRUE(s.ctx.payloads.empty());
  EXPECT_TRUE(s.ctx.reads.empty());
}

// A refused header is traced (its width, what was held and what came) and
// nothing of it is kept: the next left-over pass would refuse it again.
TEST(LayerPelum, ARefusedHeaderIsTracedAndNothingOfItKept) {
  char d[] = "/tmp/kov_pelum_XXXXXX";
  ASSERT_NE(mkdtemp(d), nullptr);
  Super_Context::closeLog();
  Super_Context::setLogFilePath(std::string(d) + "/");
  std::string trace;
  {
    Stack s;
    s.feed("\x03" "ab");  // the width and two bytes of three: held
    EXPECT_TRUE(s.lps->layer(0)->haveLeftOverData());
    Super_Context::setLogLpMessage(true);
    EXPECT_EQ(s.feed("cdef"), Pelum::CONTEXT_QUIT_OK);
    EXPECT_EQ(s.ctx.errors, std::vector<int>{LPIOS_PELUM_INVALID_DATA_LENGTH});
    EXPECT_FALSE(s.lps->layer(0)->haveLeftOverData());
    Super_Context::setLogLpMessage(false);
    std::ifstream in(Super_Context::currentLogFileName());
    trace.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  Super_Context::closeLog();
  std::filesystem::remove_all(d);
  EXPECT_NE(trace.find("pelum evaluate"), std::string::npos);
  for (const char* entry : {"invalid data length: 3, leftover length: 7, message length: 4\n",
                            "leftover data:\n\x03" "abcdef\n", "Message data:\ncdef\n"})
    EXPECT_NE(trace.find(entry), std::string::npos) << entry;
}

TEST(LayerPelum, StackShapeAndPhaseNames) {
  Logical_Protocols_Parms parms;
  parms.addPelum();
  parms.addSSL(nullptr);
  EXPECT_TRUE(parms.isSSL());
  EXPECT_EQ(parms.findProtocol(LPT_SSL), parms.getParms().back());
  RecordingContext ctx;
  Logical_Protocols lps(&parms, nullptr, &ctx);
  ASSERT_EQ(lps.layers(), 2u);
  EXPECT_STREQ(lps.layer(0)->name(), "pelum");
  EXPECT_EQ(lps.findProtocol(LPT_PELUM, LPT_UNDEFINED), lps.layer(0));
  EXPECT_EQ(lps.findProtocol(LPT_SSL, LPT_SSL), lps.layer(1));
  EXPECT_EQ(lps.findProtocol(LPT_HTTP, LPT_WEBSOCKETS), nullptr);
  EXPECT_EQ(lps.layer(0)->phaseName(), "[@@]");
  Message_t a;
  a.type = M_SOCKET_ACCEPT;
  lps.layer(0)->execMessage(&a);
  EXPECT_EQ(lps.layer(0)->phaseName(), "[@CONNECTED,APP_READY@]");
  EXPECT_EQ(lps.layer(0)->side(), KOV_LP_SERVER_SIDE);
  Message_t c;
  c.type = M_SOCKET_CONNECT;
  lps.layer(0)->execMessage(&c);
  EXPECT_EQ(lps.layer(0)->side(), KOV_LP_CLIENT_SIDE) << "a connect makes the client side";
  EXPECT_EQ(lps.findProtocol(LPT_HTTP, LPT_UNDEFINED), nullptr);
  EXPECT_EQ(lps.findProtocol(LPT_SSL, LPT_PELUM), nullptr);
  EXPECT_TRUE(lps.lpInterface()->isSsl);
  EXPECT_FALSE(lps.lpInterface()->lisFromSsl);
  // The shared position follows the layer pointed at; one not in the stack puts it past the end.
  lps.pointOnlogicalProtocol(lps.layer(1));
  EXPECT_EQ(*lps.lpInterface()->lpsi.it, 1u);
  lps.pointOnlogicalProtocol(nullptr);
  EXPECT_EQ(*lps.lpInterface()->lpsi.it, 2u);

  // Local time, lower-case weekday.
  char when[64];
  const time_t before = time(nullptr);
  const std::string text = Logical_Protocol::getDateTime(when);
  const time_t after = time(nullptr);
  auto dayOf = [](time_t t) {
    tm local{};
    localtime_r(&t, &local);
    char day[16];
    strftime(day, sizeof day, "%Y-%m-%d ", &local);
    return std::string(day);
  };
  EXPECT_TRUE(text.substr(0, 11) == dayOf(before) || text.substr(0, 11) == dayOf(after)) << text;
  EXPECT_TRUE(std::regex_match(text, std::regex(R"([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} (sun|mon|tue|wed|thu|fri|sat))")))
      << text;

  Logical_Protocols_Parms plain;
  plain.addPelum();
  plain.lfromSsl = true;
  Logical_Protocols fromTls(&plain, nullptr, &ctx);
  EXPECT_FALSE(fromTls.lpInterface()->isSsl);
  EXPECT_TRUE(fromTls.lpInterface()->lisFromSsl);
}

// The parameters own their entries.
TEST(LayerPelum, ParametersDeleteTheirEntries) {
  static int alive = 0;
  struct Counted : Logical_Protocol_Parm {
    Counted() : Logical_Protocol_Parm(LPT_PELUM) { ++alive; }
    ~Counted() override { --alive; }
  };
  {
    Logical_Protocols_Parms parms;
    parms.m_protocols.push_back(new Counted);
    parms.m_protocols.push_back(new Counted);
    ASSERT_EQ(alive, 2);
  }
  EXPECT_EQ(alive, 0);
}

// Two context reads without a completion between them post one socket read
// and both are counted; each later read takes the oldest saved frame.
TEST(LayerPelum, ContextReadsShareOneSocketReadAndTakeSavedFramesInOrder) {
  Stack s;
  s.ctx.reads.clear();
  s.lps->HandleRead(100, nullptr);
  s.lps->HandleRead(100, nullptr);
  EXPECT_EQ(s.ctx.reads.size(), 1u);
  EXPECT_EQ(s.lps->ctxReadRequests(), 2u);
  EXPECT_TRUE(s.lps->isReading());

  Message_t m;
  m.type = M_READ;
  m.allocData(64);
  for (const char* p : {"one", "two", "three", "four"}) {
    std::string f = frame(p);
    memcpy(m.data, f.data(), f.size());
    m.NumberOfBytesTransferred = f.size();
    s.lps->execMessage(&m);
  }
  EXPECT_EQ(s.ctx.payloads, (std::vector<std::string>{"one", "two"}));
  ASSERT_EQ(s.lps->savedReads(), 2u);
  // A saved frame answers the read at once: no socket read is posted.
  s.ctx.reads.clear();
  s.lps->HandleRead(100, nullptr);
  EXPECT_EQ(s.lps->savedReads(), 1u);
  s.lps->HandleRead(100, nullptr);
  EXPECT_EQ(s.lps->savedReads(), 0u);
  EXPECT_TRUE(s.ctx.reads.empty());
  s.lps->HandleRead(100, nullptr);
  EXPECT_EQ(s.ctx.reads.size(), 1u);
}

// The peer's end or a socket error before the top layer is ready: a server
// connection ends without the context hearing of it, a client one is told.
TEST(LayerPelum, AnEndBeforeTheTopLayerIsReadyReachesOnlyAClient) {
  struct Case {
    bool server;
    int ioResult;
    Pelum::Context_Evaluate_e want;
  } cases[] = {{true, 0, Pelum::CONTEXT_QUIT_OK},
               {true, ECONNRESET, Pelum::CONTEXT_QUIT_WITH_ERROR},
               {false, 0, Pelum::CONTEXT_CONTINUE},
               {false, ECONNRESET, Pelum::CONTEXT_CONTINUE}};
  for (auto& c : cases) {
    Logical_Protocols_Parms parms;
    parms.addPelum();
    RecordingContext ctx;
    Logical_Protocols lps(&parms, nullptr, &ctx);
    lps.setSide(c.server);  // no accept or connect yet: not ready
    Message_t m;
    m.type = M_READ;
    m.IoResult = c.ioResult;
    EXPECT_EQ(lps.execMessage(&m), c.want) << c.server << " " << c.ioResult;
    const bool told = !ctx.payloads.empty() || !ctx.errors.empty();
    EXPECT_EQ(told, !c.server) << c.server << " " << c.ioResult;
  }
}

// A layer's error before the top layer is ready: a server connection ends
// with an error line in the library log and the context hears nothing; a
// client one learns that its connect failed.
TEST(LayerPelum, AnErrorBeforeTheTopLayerIsReadyEndsAServerAndFailsAClientsConnect) {
  log_kov::init(log_kov::LEVEL_ERROR, false, &kovtest::CapturedLog::writer, 0, 0);
  for (bool server : {true, false}) {
    SCOPED_TRACE(server ? "server" : "client");
    Logical_Protocols_Parms parms;
    parms.addPelum();
    RecordingContext ctx;
    Logical_Protocols lps(&parms, nullptr, &ctx);
    lps.setSide(server);
    Message_t m;
    m.type = M_READ;
    m.allocData(4);
    memcpy(m.data, "\x03xyz", 4);  // no valid length width
    m.NumberOfBytesTransferred = 4;
    lps.execMessage(&m);
    EXPECT_TRUE(ctx.errors.empty());
    EXPECT_TRUE(lps.layer(0)->hasError());
    if (server) {
      EXPECT_TRUE(ctx.others.empty());
      EXPECT_TRUE(kovtest::CapturedLog::contains("ctx:000 [@@] [KOV_LP] error 12 in server handshake"));
    } else {
      EXPECT_EQ(ctx.others, std::vector<int>{M_SOCKET_CONNECT});
    }
  }
}

// A stack without layers passes every completion to the context; only a
// read answers a context read.
TEST(LayerPelum, AStackWithoutLayersPassesEverythingUp) {
  for (bool withParms : {false, true}) {
    Logical_Protocols_Parms empty;
    RecordingContext ctx;
    Logical_Protocols lps(withParms ? &empty : nullptr, nullptr, &ctx);
    EXPECT_EQ(lps.layers(), 0u);
    EXPECT_EQ(lps.HandleRead(7, nullptr), 0);
    EXPECT_EQ(ctx.reads, std::vector<unsigned long>{7});
    ASSERT_EQ(lps.HandleWrite("abc", 3, nullptr), 0);
    EXPECT_EQ(ctx.writes, std::vector<std::string>{"abc"});
    Message_t w;
    w.type = M_WRITE;
    w.NumberOfBytesTransferred = 3;
    lps.execMessage(&w);
    EXPECT_EQ(ctx.others, std::vector<int>{M_WRITE});
    EXPECT_EQ(lps.ctxReadRequests(), 1u) << "a write completion answered a read";
    Message_t r;
    r.type = M_READ;
    r.allocData(4);
    memcpy(r.data, "xy", 2);
    r.NumberOfBytesTransferred = 2;
    lps.execMessage(&r);
    EXPECT_EQ(ctx.payloads, std::vector<std::string>{"xy"});
    EXPECT_EQ(lps.ctxReadRequests(), 0u);
  }
}

// A handle builds its stack from its parameters and sets every layer's side.
TEST(LayerPelum, AHandleBuildsItsStackAndSetsTheSideOfEveryLayer) {
  Logical_Protocols_Parms parms;
  parms.addPelum();
  parms.addPelum();
  RecordingContext ctx;
  Handle_t h;
  h.allocateLogicalProtocols(&ctx);
  EXPECT_EQ(h.logical_protocols, nullptr) << "a handle without parameters has no stack";
  h.logicalProtocolsParms(&parms);
  h.allocateLogicalProtocols(&ctx);
  ASSERT_NE(h.logical_protocols, nullptr);
  ASSERT_EQ(h.logical_protocols->layers(), 2u);
  for (bool server : {true, false}) {
    h.setSideForLogicalProtocols(server);
    for (size_t i = 0; i < 2; ++i)
      EXPECT_EQ(h.logical_protocols->layer(i)->side(), server ? KOV_LP_SERVER_SIDE : KOV_LP_CLIENT_SIDE) << i;
  }
  h.deallocateLogicalProtocols();
  EXPECT_EQ(h.logical_protocols, nullptr);
}

// Reads a layer posted during its handshake that come back once it is
// connected are stale and dropped; other reads pass.
TEST(LayerPelum, ReadsPostedDuringTheHandshakeThatCompleteLaterAreDropped) {
  Logical_Protocols_Parms parms;
  parms.addPelum();
  RecordingContext ctx;
  Logical_Protocols lps(&parms, nullptr, &ctx);
  lps.setSide(true);
  Logical_Protocol* layer = lps.layer(0);
  ASSERT_EQ(lps.HandleRead(100, layer), 0);
  lps.resetReading();
  ASSERT_EQ(lps.HandleRead(100, layer), 0);
  ASSERT_EQ(ctx.lastId, 2u);
  Message_t a;
  a.type = M_SOCKET_ACCEPT;
  lps.execMessage(&a);
  ASSERT_TRUE(layer->currentPhase(KOV_LPP_CONNECTED));
  lps.HandleRead(100, nullptr);
  Message_t m;
  m.type = M_READ;
  m.allocData(16);
  const std::string f = frame("late");
  memcpy(m.data, f.data(), f.size());
  m.NumberOfBytesTransferred = f.size();
  for (uint64_t id : {2u, 1u}) {
    m.m_id = id;
    EXPECT_EQ(lps.execMessage(&m), Pelum::CONTEXT_CONTINUE) << id;
    EXPECT_TRUE(ctx.payloads.empty()) << id;
  }
  m.m_id = 3;
  lps.execMessage(&m);
  EXPECT_EQ(ctx.payloads, std::vector<std::string>{"late"});
  // Each id is dropped once only.
  m.m_id = 1;
  lps.HandleRead(100, nullptr);
  lps.execMessage(&m);
  EXPECT_EQ(ctx.payloads.size(), 2u);
}

// With the traces on, a write is traced with its bytes as asked and as each
// layer coded it, a frame as it goes to the context or is saved.
TEST(LayerPelum, TracesOfWritesFramesAndSavedReads) {
  char d[] = "/tmp/kov_stack_XXXXXX";
  ASSERT_NE(mkdtemp(d), nullptr);
  Super_Context::closeLog();
  Super_Context::setLogFilePath(std::string(d) + "/");
  std::string trace;
  {
    Logical_Protocols_Parms parms;
    parms.addPelum();
    RecordingContext ctx;
    Handle_t h;
    h.id = 9;
    Logical_Protocols lps(&parms, &h, &ctx);
    lps.setSide(true);
    Message_t a;
    a.type = M_SOCKET_ACCEPT;
    lps.execMessage(&a);
    Super_Context::setLogLpMessage(true);
    Super_Context::setLogContextMessage(true);
    lps.HandleWrite("payload-w", 9, nullptr);
    lps.HandleRead(100, nullptr);
    Message_t m;
    m.type = M_READ;
    m.allocData(32);
    for (const char* p : {"payload-r", "payload-s"}) {
      const std::string f = frame(p);
      memcpy(m.data, f.data(), f.size());
      m.NumberOfBytesTransferred = f.size();
      lps.execMessage(&m);
    }
    Super_Context::setLogLpMessage(false);
    Super_Context::setLogContextMessage(false);
    EXPECT_EQ(lps.savedReads(), 1u);
    std::ifstream in(Super_Context::currentLogFileName());
    trace.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  Super_Context::closeLog();
  std::filesystem::remove_all(d);
  for (const char* entry : {"from context, handle(9)", "was coded to pelum, handle(9)", "payload-w", "\nto context\n",
                            "\nsaveMessage\n"})
    EXPECT_NE(trace.find(entry), std::string::npos) << entry << "\n" << trace;
}

// A layer's own reads and writes pass only the layers below it.
TEST(LayerPelum, ALayersRequestsPassOnlyTheLayersBelowIt) {
  Logical_Protocols_Parms parms;
  parms.addPelum();
  parms.addPelum();
  RecordingContext ctx;
  Logical_Protocols lps(&parms, nullptr, &ctx);
  ASSERT_EQ(lps.HandleWrite("abc", 3, lps.layer(1)), 0);
  ASSERT_EQ(lps.HandleWrite("abc", 3, nullptr), 0);
  EXPECT_EQ(ctx.writes, (std::vector<std::string>{frame("abc"), frame(frame("abc"))}));
  EXPECT_EQ(lps.msgSize(), frame(frame("abc")).size());
  EXPECT_EQ(lps.writesInFlight(), 2u);
  ASSERT_EQ(lps.HandleRead(100, lps.layer(1)), 0);
  EXPECT_EQ(ctx.reads, std::vector<unsigned long>{20480});
  EXPECT_EQ(lps.ctxReadRequests(), 0u) << "a layer's read is no read of the context";
  // Once connected, a frame in a frame passes both layers on its way up.
  Message_t a;
  a.type = M_SOCKET_ACCEPT;
  lps.execMessage(&a);
  lps.HandleRead(100, nullptr);
  const std::string inner = frame(frame("abc"));
  Message_t m;
  m.type = M_READ;
  m.allocData(16);
  memcpy(m.data, inner.data(), inner.size());
  m.NumberOfBytesTransferred = inner.size();
  lps.execMessage(&m);
  EXPECT_EQ(ctx.payloads, std::vector<std::string>{"abc"});
  // Without a handle and a context of the engine no left-over pass can be asked for.
  lps.resetReading();
  EXPECT_EQ(lps.HandleReadLeftOver(lps.layer(0)), -1);
  EXPECT_FALSE(lps.isReading());
}

// ------------------------------------------------ over TCP with the engine

namespace {

// Echoes every frame it receives as a frame.
class FrameEcho : public Context_t {
 public:
  FrameEcho(Context_Manager_t* cm, std::atomic<int>* error) : Context_t(cm), error(error) {}
  char type() override { return 'f'; }
  Pelum::Context_Evaluate_e execMessage(Message_t* m) override {
    if (m->type == M_SOCKET_ACCEPT) return HandleRead(contextHandleId, 100) == 0 ? Pelum::CONTEXT_CONTINUE
                                                                                 : Pelum::CONTEXT_QUIT_WITH_ERROR;
    if (m->type == M_READ) {
      if (m->IoResult) {
        *error = m->IoResult;
        return Pelum::CONTEXT_QUIT_WITH_ERROR;
      }
      if (m->NumberOfBytesTransferred == 0) return Pelum::CONTEXT_QUIT_OK;
      if (HandleWrite(contextHandleId, m->data, m->NumberOfBytesTransferred) != 0)
        return Pelum::CONTEXT_QUIT_WITH_ERROR;
      return HandleRead(contextHandleId, 100) == 0 ? Pelum::CONTEXT_CONTINUE : Pelum::CONTEXT_QUIT_WITH_ERROR;
    }
    return Pelum::CONTEXT_CONTINUE;
  }
  std::atomic<int>* error;
};

using FrameManager = kovtest::SingleKindManager<FrameEcho, std::atomic<int>>;

struct FrameService {
  FrameService() : manager(&messages, &handles) { parms.addPelum(); }
  int start() { return manager.start("127.0.0.1", -1, 'f', &parms, nullptr, false); }
  Logical_Protocols_Parms parms;
  Message_Pool_t messages;
  Handle_Pool_t handles;
  FrameManager manager;
};

}  // namespace

TEST(LayerPelumTcp, SocatPeerGetsEveryFrameBack) {
  FrameService svc;
  ASSERT_EQ(svc.start(), 0);
  tlstest::Certs dir;  // a scratch folder (its certificates are not used)
  std::string big(70000, 'q');
  big[69999] = 'E';
  std::string stream = frame("abc") + frame(std::string(300, 'x')) + frame(big);
  std::ofstream(dir / "in.bin", std::ios::binary) << stream;
  {
    // The peer keeps its side open after the input (ignoreeof) and ends after two quiet seconds.
    tlstest::Child socat({"socat", "-T", "2", "STDIO,ignoreeof", "TCP:127.0.0.1:" + std::to_string(svc.manager.getPort())},
                         dir / "out.bin", dir / "in.bin");
    for (int i = 0; i < 200 && waitpid(socat.pid, nullptr, WNOHANG) == 0; ++i) usleep(50000);
  }
  std::string out = tlstest::readAll(dir / "out.bin");
  EXPECT_EQ(out.size(), stream.size());
  EXPECT_TRUE(out == stream);
}

TEST(LayerPelumTcp, SplitHeaderAndInvalidLengthFromABlockingPeer) {
  FrameService svc;
  ASSERT_EQ(svc.start(), 0);
  int fd = kov_test::connectTo(svc.manager.getPort());
  ASSERT_GE(fd, 0);
  std::string f = frame("hello", 4);
  ASSERT_TRUE(kov_test::sendAll(fd, f.data(), 3));  // the width and two length bytes
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(kov_test::sendAll(fd, f.data() + 3, f.size() - 3));
  char back[32];
  std::string expect = frame("hello");
  ASSERT_TRUE(kov_test::recvAll(fd, back, expect.size(), 5000));
  EXPECT_EQ(std::string(back, expect.size()), expect);
  ASSERT_TRUE(kov_test::sendAll(fd, "\x03\x00\x00\x01z", 5));
  EXPECT_TRUE(kov_test::waitForClose(fd, 5000));
  close(fd);
  EXPECT_TRUE(kovtest::eventually([&] { return svc.manager.shared != 0; }, std::chrono::seconds(5)));
  EXPECT_EQ(svc.manager.shared.load(), LPIOS_PELUM_INVALID_DATA_LENGTH);
}

TEST(LayerPelumTcp, LargeFrameFromABlockingPeer) {
  FrameService svc;
  ASSERT_EQ(svc.start(), 0);
  int fd = kov_test::connectTo(svc.manager.getPort());
  ASSERT_GE(fd, 0);
  for (size_t n : {20000u, 20480u, 30000u, 70000u}) {
    std::string f = frame(std::string(n, 'w'));
    ASSERT_TRUE(kov_test::sendAll(fd, f.data(), f.size()));
    std::string back(f.size(), 0);
    ASSERT_TRUE(kov_test::recvAll(fd, back.data(), back.size(), 5000)) << n;
    EXPECT_TRUE(back == f) << n;
  }
  close(fd);
}

// ------------------------------ a close from another thread while a stack runs

namespace {

// What the held connection shows the test, and the test's release.
struct HeldStack {
  std::atomic<Context_t*> ctx{nullptr};
  std::atomic<Handle_t*> handle{nullptr};
  std::atomic<bool> inside{false}, release{false}, answered{false};
};

// Holds its first frame inside its stack (whose lock the completion holds)
// until the test releases it, then answers it, which takes the handle's lock.
class HeldFrame : public Context_t {
 public:
  HeldFrame(Context_Manager_t* cm, HeldStack* s) : Context_t(cm), held(s) {}
  char type() override { return 'h'; }
  Pelum::Context_Evaluate_e execMessage(Message_t* m) override {
    if (m->type == M_SOCKET_ACCEPT)
      return HandleRead(contextHandleId, 100) == 0 ? Pelum::CONTEXT_CONTINUE : Pelum::CONTEXT_QUIT_WITH_ERROR;
    if (m->type == M_WRITE) return Pelum::CONTEXT_CONTINUE;  // the close is the test's
    if (m->type != M_READ || m->IoResult || m->NumberOfBytesTransferred == 0) return Pelum::CONTEXT_QUIT_OK;
    held->handle = getContext_Manager()->findHandleId(contextHandleId);
    held->ctx = this;
    held->inside = true;
    kov_test::waitFor([&] { return held->release.load(); }, 20000);
    held->answered = HandleWrite(contextHandleId, m->data, m->NumberOfBytesTransferred) == 0;
    return Pelum::CONTEXT_CONTINUE;
  }
  HeldStack* held;
};

// True while the thread sleeps in the kernel on a futex (a lock it waits for).
bool waitsOnAFutex(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long nr = -1;
  return f >> nr && nr == SYS_futex;
}

}  // namespace

// The completion holds the stack's lock and then takes the handle's; the
// close takes the handle's and then the stack's, to delete it. A close from
// another thread first waits for the context's run lock, which the completion
// holds, and so holds neither of the two while it waits: they never meet.
TEST(LayerPelumTcp, ACloseFromAnotherThreadWaitsForTheStackThatRuns) {
  Logical_Protocols_Parms parms;
  parms.addPelum();
  Message_Pool_t messages;
  Handle_Pool_t handles;
  kovtest::SingleKindManager<HeldFrame, HeldStack> manager(&messages, &handles);
  ASSERT_EQ(manager.start("127.0.0.1", -1, 'h', &parms, nullptr, false), 0);
  HeldStack& held = manager.shared;
  int fd = kov_test::connectTo(manager.getPort());
  ASSERT_GE(fd, 0);
  std::string f = frame("held");
  ASSERT_TRUE(kov_test::sendAll(fd, f.data(), f.size()));
  ASSERT_TRUE(kov_test::waitFor([&] { return held.inside.load(); }, 5000));
  Handle_t* h = held.handle;
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->logicalProtocols(), nullptr);

  std::atomic<pid_t> closerTid{0};
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    closerTid = gettid();
    held.ctx.load()->Close();
    closed = true;
  });
  ASSERT_TRUE(kov_test::waitFor([&] { return closerTid && waitsOnAFutex(closerTid); }, 5000));
  EXPECT_FALSE(closed.load());
  {
    TryLocker_t t(&h->m_lock);
    EXPECT_TRUE(t.isLocked()) << "the close waits for the stack holding the handle's lock";
  }
  EXPECT_NE(h->logicalProtocols(), nullptr);
  held.release = true;
  // A deadlock would hang the manager's end too: fail the process instead.
  if (!kov_test::waitFor([&] { return closed.load(); }, 10000)) {
    fprintf(stderr, "deadlock: the close and the running stack wait for each other\n");
    _exit(1);
  }
  closer.join();
  EXPECT_TRUE(held.answered.load());
  EXPECT_EQ(h->logicalProtocols(), nullptr);
  close(fd);
}
