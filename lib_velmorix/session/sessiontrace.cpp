/*
 * Buffers trace entries in a queue until a reader takes them, and adds up request counts and times
 * per operation code. Both senders append at the back through Push, which holds the queue at its
 * limit, and both readers take from the front, so entries come out in the order they went in and
 * each is delivered once. GetTrace and GetSQLReplay draw on the same queue of a tTraceServer,
 * whichever sender filled it. The call statistics have a lock of their own, and reading them
 * changes nothing unless GetCallInfo is asked to reset.
 */
#include "lib_velmorix/session/sessiontrace.h"

#include <cstring>
#include <string>

#include "lib_base/msdate.h"
#include "lib_base/translate.h"
#include "lib_common/opcodes.h"

using velmorix::tString;

// Null texts become empty strings, so readers can use the fields without a test. The call time is
// the clock when the entry is made, not when the traced work began.
tTraceNode::tTraceNode(double elapsed, const char* text, const char* routine, const char* dbsid)
    : time(elapsed), query(text ? text : ""), origin(routine ? routine : ""), sDBSID(dbsid ? dbsid : "") {
  MSGetCurrentDateTimeStr(call);
}

// Both senders hold lock_ when they come here. The mutex is not recursive, so this method must not
// take it again.
void tTraceServer::Push(std::unique_ptr<tTraceNode> node) {
  nodes_.push_back(std::move(node));
  while (int(nodes_.size()) > kMaxEntries) {
    nodes_.pop_front();
    ++dropped_;
  }
}

void tTraceServer::SendTrace(const char* routine, double elapsed, const char* text) {
  std::lock_guard<std::mutex> g(lock_);
  const char* p = text ? text : "";
  bool first = true;
  for (;;) {
    const char* nl = strchr(p, '\n');
    const size_t n = nl ? size_t(nl - p) : strlen(p);
    // The text "a\nb\n" gives the entries "a" and "b", and the empty rest ends the loop. An empty
    // text still gives one empty entry, because first is true then.
    if (!nl && n == 0 && !first) break;  // the text ended with a line feed
    const tString line(std::string(p, n).c_str());
    Push(std::make_unique<tTraceNode>(first ? elapsed : 0, line.Str(), first ? routine : "...", ""));
    first = false;
    if (!nl) break;
    p = nl + 1;
  }
}

void tTraceServer::SendSQLReplay(const char* routine, double elapsed, const char* text, const char* dbconnid) {
  std::lock_guard<std::mutex> g(lock_);
  Push(std::make_unique<tTraceNode>(elapsed, text, routine, dbconnid));
}

bool tTraceServer::GetTrace(double& elapsed, tString& text) {
  std::lock_guard<std::mutex> g(lock_);
  if (nodes_.empty()) return false;
  // The entry is moved out before the pop, which would otherwise destroy it.
  std::unique_ptr<tTraceNode> n = std::move(nodes_.front());
  nodes_.pop_front();
  elapsed = n->Time();
  text += "(";
  text += n->Origin();
  text += ") ";
  text += n->Query();
  return true;
}

// Unlike GetTrace, this overwrites the texts instead of appending. On an empty queue the arguments
// stay as they were.
bool tTraceServer::GetSQLReplay(double& elapsed, tString& text, tString& routine, tString& call, tString& dbsid) {
  std::lock_guard<std::mutex> g(lock_);
  if (nodes_.empty()) return false;
  std::unique_ptr<tTraceNode> n = std::move(nodes_.front());
  nodes_.pop_front();
  elapsed = n->Time();
  text = n->Query();
  routine = n->Origin();
  call = n->Call();
  dbsid = n->DBSID();
  return true;
}

int tTraceServer::GetCount() {
  std::lock_guard<std::mutex> g(lock_);
  return int(nodes_.size());
}

void tTraceServer::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  // The count of dropped entries is kept; it covers the life of the object.
  nodes_.clear();
}

long tTraceServer::Dropped() {
  std::lock_guard<std::mutex> g(lock_);
  return dropped_;
}

// ---- call statistics ----------------------------------------------------------

tDBCallInfo::tDBCallInfo() {
  memset(op_calls, 0, sizeof op_calls);
  memset(op_spent, 0, sizeof op_spent);
}

void tDBCallInfo::AddCallCount(msint16 op, double spent) {
  // The code is used as an index into arrays of 256, so the range test must come first.
  if (op < 0 || op > 255) return;
  std::lock_guard<std::mutex> g(lock_);
  ++op_calls[op];
  op_spent[op] += spent;
}

msint tDBCallInfo::Calls(msint16 op) {
  if (op < 0 || op > 255) return 0;
  std::lock_guard<std::mutex> g(lock_);
  return op_calls[op];
}

namespace {

// A text already at the width or beyond it is left as it is, so a long name shifts the column
// instead of being cut.
void PadTo(tString& s, int width, char fill) {
  while (s.Len() < width) s += fill;
}

}  // namespace

void tDBCallInfo::GetCallInfo(tString& info, msboolean reset) {
  std::lock_guard<std::mutex> g(lock_);
  long total = 0;
  for (int op = 0; op < 256; ++op) {
    if (op_calls[op] <= 0) continue;
    tString line(GetOperationStr(msint16(op)));
    PadTo(line, 30, '.');
    line += ": ";
    char num[32];
    snprintf(num, sizeof num, "%d", op_calls[op]);
    line += num;
    PadTo(line, 50, ' ');
    snprintf(num, sizeof num, "%.3f", op_spent[op]);
    line += "( ";
    line += num;
    line += " s.)\n";
    info += line;
    total += op_calls[op];
    // The reset happens under the same lock as the report, so no call is lost between the two.
    if (reset) {
      op_calls[op] = 0;
      op_spent[op] = 0;
    }
  }
  if (total > 0) {
    tString line(msTr("TOTAL I/O COUNT"));
    PadTo(line, 30, '.');
    char num[32];
    snprintf(num, sizeof num, "%ld", total);
    line += ": ";
    line += num;
    line += "\n";
    info += line;
  }
}

void tDBCallInfo::GetCallInfoXml(tString& xml) {
  std::lock_guard<std::mutex> g(lock_);
  for (int op = 0; op < 256; ++op) {
    if (op_calls[op] <= 0) continue;
    char line[160];
    snprintf(line, sizeof line, "<op>%s</op><count>%d</count><timer>%.3f</timer>\n", GetOperationStr(msint16(op)),
             op_calls[op], op_spent[op]);
    xml += line;
  }
}
