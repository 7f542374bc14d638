// The pulse thread: while a session waits on a long database call (a query
// or a procedure), every DBPulse seconds its client gets an extra 6-byte
// frame with -45 (still running), so that nothing on the way drops the
// quiet connection. Sessions register for the length of the call only.
//
// crInPulse is held for a whole pass, sends included: a session that
// unregisters waits for the pass, so its reply never overlaps a pulse.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "lib_base/critsec.h"
#include "lib_base/mstypes.h"

class tSockDBServer;

class tDBPulseBack {
 public:
  explicit tDBPulseBack(msint interval);  // starts the thread
  ~tDBPulseBack();                        // stops it
  tDBPulseBack(const tDBPulseBack&) = delete;
  tDBPulseBack& operator=(const tDBPulseBack&) = delete;

  void SetPulseConn(tSockDBServer* session);
  // Removes the first occurrence; nothing when absent.
  void UnsetPulseConn(tSockDBServer* session);
  msint Interval() const { return dbpulseint; }

  // The 6-byte pulse frame in the byte order of a session.
  static void BuildFrame(char out[6], msboolean inverted);

 private:
  void Execute();
  void Pass();

  tCriticalSection crInPulse;
  std::vector<tSockDBServer*> aDBServerList;
  msint dbpulseint;
  std::mutex stopLock;
  std::condition_variable stopCv;
  bool stop = false;
  std::thread thread;
};

// Registers a session with the pulse thread for one scope (nothing when the
// session is null or no pulse thread runs).
class tDBAutoPulse {
 public:
  explicit tDBAutoPulse(tSockDBServer* session);
  ~tDBAutoPulse();
  tDBAutoPulse(const tDBAutoPulse&) = delete;
  tDBAutoPulse& operator=(const tDBAutoPulse&) = delete;

 private:
  tSockDBServer* pDbSrv = nullptr;
  tDBPulseBack* pulse = nullptr;
};
