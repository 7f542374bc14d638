// A small concrete connection over ODBC for the tests of the ODBC layer: the
// driver classes build on tODBCConnection the same way.
#pragma once

#include <string>
#include <vector>

#include "lib_base/console.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/nofeatures.h"
#include "lib_velmorix/odbc/odbcconnection.h"
#include "lib_velmorix/odbc/odbcstatement.h"

// Supplies the few overrides that make the ODBC connection concrete, and a capture that gathers
// console text and error-log entries for tests. The capture redirects global hooks, so it must be
// built before the call whose output is wanted.
class tTestODBCConnection : public tNoFeatures<tODBCConnection> {
 public:
  tTestODBCConnection(const char* db, const char* env, const char* user, const char* psw)
      : tNoFeatures(db, env, user, psw, nullptr) {}
  // Disconnects here, while the object is still of this class.
  ~tTestODBCConnection() override { Disconnect(); }
  // Init comes first, and if it fails no connect is tried.
  msboolean Connect() override { return Init() && tODBCConnection::Connect(); }
  tStatement* GetNewStatement() override { return new tODBCStatement(this); }
  const char* DefaultCharType() override { return "CHAR"; }
  const char* DefaultStringType() override { return "CHAR"; }
  msboolean CanOpen(const char*) override { return false; }
  msboolean SPExist(const char*) override { return false; }
  msboolean CreateZIXParam() override { return false; }
  msint64 GetRecCount(const char*) override { return -1; }
  msint Ping() override { return 0; }
};

// Collects console lines and error-log entries while it lives.
class tCapture {
 public:
  tCapture() {
    // Set before the log hook goes in, because that hook gets no context and finds its target only
    // through this pointer.
    Current() = this;
    SetConsoleSink(&tCapture::Console, this, &prevSink, &prevCtx);
    prevLog = SetDbErrorLog(&tCapture::Log);
  }
  ~tCapture() {
    // The old hooks go back before the pointer is cleared.
    SetConsoleSink(prevSink, prevCtx);
    SetDbErrorLog(prevLog);
    Current() = nullptr;
  }
  std::string console;
  std::vector<std::pair<eDbLogType, std::string>> log;
  bool LogHas(const std::string& s) const {
    for (auto& e : log)
      if (e.second.find(s) != std::string::npos) return true;
    return false;
  }
  std::string AllLog() const {
    std::string all;
    for (auto& e : log) all += e.second + "\n";
    return all;
  }

 private:
  // A static inside a function needs no separate definition in a source file.
  static tCapture*& Current() {
    static tCapture* c = nullptr;
    return c;
  }
  static void Console(void* ctx, const char* text, size_t len) {
    // Appends by length, so the text need not end in a zero.
    static_cast<tCapture*>(ctx)->console.append(text, len);
  }
  static void Log(eDbLogType type, const char* text) {
    if (Current()) Current()->log.emplace_back(type, text);
  }
  tConsoleSink prevSink = nullptr;
  void* prevCtx = nullptr;
  tDbErrorLogFn prevLog = nullptr;
};
