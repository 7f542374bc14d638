// A kov protocol stack without the engine, for the fuzz programs of its
// layers: the context side records nothing and grants every read and write;
// Feed hands one socket read to the stack, then what the first layer still
// holds, as the left-over notification would.
#pragma once

#include <cstring>
#include <string>

#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/source/kov/lp_stack.h"

namespace vfuzz {

// kov's log off: it would write a file of every refused input into the
// working folder.
inline void QuietKovLog() {
  static bool done = [] {
    log_kov::init(0, false, [](const char*, unsigned int) {}, 0, 0);
    return true;
  }();
  (void)done;
}

class tKovSink : public Super_Context {
 public:
  bool HandleClose(unsigned long, bool) override { return true; }
  int HandleExecuteRead(Handle_t*, unsigned long* id, unsigned long) override {
    if (id) *id = ++lastId;
    return 0;
  }
  int HandleExecuteWrite(Handle_t*, unsigned long* id, const char*, unsigned long) override {
    if (id) *id = ++lastId;
    return 0;
  }
  Pelum::Context_Evaluate_e execMessage(Message_t* m) override {
    if (m->type == M_READ && !m->IoResult && m->data && m->NumberOfBytesTransferred) {
      // Touch both ends of what arrived: ASan sees a payload shorter than announced.
      volatile char x = m->data[0];
      x = m->data[m->NumberOfBytesTransferred - 1];
      (void)x;
    }
    return Pelum::CONTEXT_CONTINUE;
  }
  char type() override { return 'f'; }
  unsigned long lastId = 0;
};

// Server side of a stack made of parms; accepted at once.
class tKovStack {
 public:
  explicit tKovStack(Logical_Protocols_Parms* parms) : lps(parms, nullptr, &sink) {
    QuietKovLog();
    lps.setSide(true);
    Message_t a;
    a.type = M_SOCKET_ACCEPT;
    lps.execMessage(&a);
  }
  // False once the stack ends the connection.
  bool Feed(const std::string& bytes) {
    lps.HandleRead(100, nullptr);
    Message_t m;
    m.type = M_READ;
    m.allocData(bytes.size() ? bytes.size() : 1);
    if (!bytes.empty()) memcpy(m.data, bytes.data(), bytes.size());
    m.NumberOfBytesTransferred = bytes.size();
    if (lps.execMessage(&m) != Pelum::CONTEXT_CONTINUE) return false;
    Logical_Protocol* p = lps.layer(0);
    for (int guard = 0; guard < 1000 && p->haveLeftOverData(); ++guard) {
      lps.HandleRead(100, nullptr);
      lps.resetReading();
      lps.pointOnlogicalProtocol(p);
      if (p->processLeftOverData() != Pelum::CONTEXT_CONTINUE) return false;
    }
    return true;
  }
  tKovSink sink;
  Logical_Protocols lps;
};

}  // namespace vfuzz
