// What the drivers' online structure changes share: the objects a change
// makes beside the table (new table, log table, log triggers), removed on
// every way out but success, and the deadline of the synchronisation passes.
#pragma once

#include <string>
#include <vector>

#include "lib_base/critsec.h"
#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"

class tDBConnection;

// The drop statements of what an online change made. Unless kept, they run
// when the change ends (the last made first); the error record of the
// failure that ended it stays what the client is told.
class tOnlineObjects {
 public:
  tOnlineObjects(tDBConnection* conn, const char* routine) : conn(conn), routine(routine) {}
  ~tOnlineObjects() { Remove(); }
  tOnlineObjects(const tOnlineObjects&) = delete;
  tOnlineObjects& operator=(const tOnlineObjects&) = delete;
  // One object made, by the statement that drops it; the answer names it
  // for Forget.
  int Made(const velmorix::tString& drop);
  // An object that is no longer the change's to remove (it took the
  // table's place, or went with the old table).
  void Forget(int object);
  // Success: everything made stays.
  void Keep() { drops.clear(); }
  // Runs the drops now (once).
  void Remove();

 private:
  tDBConnection* conn;
  const char* routine;
  std::vector<std::string> drops;
};

// The passes may run AlterOnlineTimeout seconds (default 600) from here.
class tOnlineDeadline {
 public:
  explicit tOnlineDeadline(tDBConnection* conn);
  // True once the time is up, with the failure recorded (-19).
  bool Passed(const char* table, const char* routine);

 private:
  tDBConnection* conn;
  msint limit;
  tMSTimer clock;
};
