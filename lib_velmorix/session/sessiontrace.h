// Trace buffers and call statistics of a session. tTraceServer keeps trace
// entries (the monitor's trace, the SQL-replay capture) until someone drains
// them; tDBCallInfo counts requests and their time per operation code.
// Every operation takes the object's own lock: the session thread writes,
// the monitor's threads read.
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"

class tTraceNode {
 public:
  tTraceNode(double elapsed, const char* text, const char* routine, const char* dbsid);
  virtual ~tTraceNode() = default;

  double Time() const { return time; }
  const velmorix::tString& Query() const { return query; }
  const velmorix::tString& Origin() const { return origin; }
  const velmorix::tString& Call() const { return call; }
  const velmorix::tString& DBSID() const { return sDBSID; }

 private:
  velmorix::tString call;  // "YYYYMMDD HH:MM:SS.mmm" when made
  double time;
  velmorix::tString query, origin, sDBSID;
};

class tTraceServer {
 public:
  // A session nobody drains must not grow without end: past the limit the
  // oldest entries go.
  static constexpr int kMaxEntries = 100000;

  // One entry per line of the text; continuation lines get time 0 and the
  // origin "...". A line feed at the very end adds no entry.
  void SendTrace(const char* routine, double elapsed, const char* text);
  // One entry with the whole text and the database session id.
  void SendSQLReplay(const char* routine, double elapsed, const char* text, const char* dbconnid);
  // Takes the oldest entry: its time, and "(" origin ") " text appended.
  bool GetTrace(double& elapsed, velmorix::tString& text);
  bool GetSQLReplay(double& elapsed, velmorix::tString& text, velmorix::tString& routine,
                    velmorix::tString& call, velmorix::tString& dbsid);
  int GetCount();
  void Clear();
  // Entries dropped because the limit was reached.
  long Dropped();

 private:
  void Push(std::unique_ptr<tTraceNode> node);

  std::mutex lock_;
  std::deque<std::unique_ptr<tTraceNode>> nodes_;
  long dropped_ = 0;
};

class tDBCallInfo {
 public:
  tDBCallInfo();
  // Codes outside 0..255 are not counted.
  void AddCallCount(msint16 op, double spent);
  // One line per code with calls, then the total; with reset the reported
  // counters return to 0. Nothing at all without calls.
  void GetCallInfo(velmorix::tString& info, msboolean reset);
  void GetCallInfoXml(velmorix::tString& xml);
  msint Calls(msint16 op);

 private:
  std::mutex lock_;
  msint op_calls[256];
  double op_spent[256];
};
