// The data service's request frames through the request processor without a
// socket: the first piece of an input is the client's connect request (its
// build switches record-number and cipher forms), every further piece is one
// request frame served in turn, and the handlers run on whatever the frame
// holds. Behind the session is a real database: SQLite in memory through the
// ODBC driver manager (kind "ODBC"), a new empty one for every input, so that
// statements and queries reach it and no input sees what another left.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/server_settings.h"
#include "lib_common/commbuffer.h"
#include "lib_velmorix/session/dummydbserver.h"
#include "lib_velmorix/session/sockdbserver.h"

namespace {
const char kEnvironment[] = "ODBC/VMXFUZZ";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vfuzz::QuietConsole();
  vfuzz::ServerSettings(
      "[General]\nODBC30=1\n[ODBC]\nClientLibrary=libodbc.so.2\n[ODBC/VMXFUZZ]\n"
      "ConnectionMode=2\nConnectionString=DRIVER=SQLite3;Database=:memory:\n");
  const std::vector<std::string> pieces = vfuzz::Split(data, size, 32);
  if (pieces.empty()) return 0;
  tDummyDBServer srv(nullptr);
  tCommBuffer* b = srv.CommBuffer();
  vfuzz::LoadFrame(*b, pieces[0]);
  tConnectRequest request;
  ReadConnectRequest(*b, request);
  srv.sClientAPIBuild = request.clientBuild;
  srv.SetCommLargeRecno(request.largeRecno);
  b->SetCommLargeRecno(request.largeRecno);
  srv.sDbEnvironment = kEnvironment;
  if (srv.ConnectToDB(false) != 0) abort();  // the database must be there
  for (size_t i = 1; i < pieces.size(); ++i) {
    vfuzz::LoadFrame(*b, pieces[i]);
    srv.ServeRequest();
  }
  srv.Done();
  return 0;
}
