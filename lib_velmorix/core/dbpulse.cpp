/*
 * Sends a small keep-alive frame to every registered session from one background thread.
 * tDBAutoPulse registers a session for a scope, Execute measures the interval, and Pass walks the
 * list under crInPulse, the lock that registration also takes.
 */
#include "lib_velmorix/core/dbpulse.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/errorlog.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/session/sockdbserver.h"

tDBPulseBack::tDBPulseBack(msint interval) : dbpulseint(interval) {
  // Started in the body, once all members exist, because Execute uses them at once.
  thread = std::thread([this] { Execute(); });
}

tDBPulseBack::~tDBPulseBack() {
  {
    std::lock_guard<std::mutex> g(stopLock);
    stop = true;
  }
  stopCv.notify_all();
  if (thread.joinable()) thread.join();
}

void tDBPulseBack::SetPulseConn(tSockDBServer* session) {
  ZIXWAIT(&crInPulse);
  aDBServerList.push_back(session);
}

void tDBPulseBack::UnsetPulseConn(tSockDBServer* session) {
  ZIXWAIT(&crInPulse);
  // Nested scopes put a session in the list once each, so removing one entry keeps the outer
  // registration alive.
  auto it = std::find(aDBServerList.begin(), aDBServerList.end(), session);
  if (it != aDBServerList.end()) aDBServerList.erase(it);
}

void tDBPulseBack::BuildFrame(char out[6], msboolean inverted) {
  // The length counts its own four bytes plus the two of the code. On a little-endian host the
  // length is 06 00 00 00, or 00 00 00 06 when inverted.
  uint32_t len = 6;
  uint16_t code = uint16_t(msint16(OP_STILL_RUNNING));
  if (inverted) {
    len = __builtin_bswap32(len);
    code = __builtin_bswap16(code);
  }
  memcpy(out, &len, 4);
  memcpy(out + 4, &code, 2);
}

void tDBPulseBack::Pass() {
  ZIXWAIT(&crInPulse);
  for (tSockDBServer* s : aDBServerList) {
    if (s->Active() && s->IsConnected()) {
      char frame[6];
      BuildFrame(frame, s->CommBuffer()->Inverted());
      // The qualified call goes straight to tSockConn's Send, past any override.
      const int sent = s->tSockConn::Send(frame, 6, 0);
      msprintf("[DBPULSE] Pulse DBServer %p Bytes %i Sent %i...\n", static_cast<void*>(s), 6, sent);
    } else {
      msprintf("[DBPULSE] DBServer %p is not active...\n", static_cast<void*>(s));
    }
  }
}

void tDBPulseBack::Execute() {
  tMSTimer timer;
  timer.Start();
  char line[128];
  snprintf(line, sizeof line, msTr("[INFO] Start Pulse Thread - Interval %s s."),
           std::to_string(dbpulseint).c_str());
  LogError(line, false, eSysMsgInfo, true);
  std::unique_lock<std::mutex> lk(stopLock);
  while (!stop) {
    lk.unlock();
    // Tested about once a second, so with an interval of 30 the pulse leaves at the first wake-up
    // after 30 s.
    if (timer.Elapsed() > dbpulseint) {
      Pass();
      timer.Start();
    }
    lk.lock();
    // stop is a plain bool, so it is read only while stopLock is held, as the wait does for its
    // test.
    stopCv.wait_for(lk, std::chrono::milliseconds(1000), [this] { return stop; });
  }
}

tDBAutoPulse::tDBAutoPulse(tSockDBServer* session) {
  if (!session) return;
  pulse = theZIXGlobals->GetPulseBackThread();
  if (!pulse) return;
  // Set only when a pulse thread exists, so the destructor unregisters just what was registered
  // here.
  pDbSrv = session;
  pulse->SetPulseConn(session);
}

tDBAutoPulse::~tDBAutoPulse() {
  if (pulse && pDbSrv) pulse->UnsetPulseConn(pDbSrv);
}
