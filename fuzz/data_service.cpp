// The data service's request frames through the request processor without a
// socket: the first piece of an input is the client's connect request (its
// build switches record-number and cipher forms), every further piece is one
// request frame served in turn, and the handlers run on whatever the frame
// holds.
//
// Behind the session is a real database engine or a stand-in library with a
// catalogue script of its own (standin/); a process loads one ODBC and one
// OCI library, so each is a program of its own (VMX_FUZZ_DB):
//   fuzz_data_service         SQL Server on the scripted ODBC library
//   fuzz_data_service_oci     Oracle on the scripted OCI library
//   fuzz_data_service_sqlite  the generic ODBC kind on SQLite in memory through
//                             the driver manager: SQL statements on a real
//                             engine, a new empty database for every input; no
//                             table opens there
// The scripts describe tables of every field letter and answer their record
// windows, records and writes, so that the requests after an open run the
// cursor, write, lock, blob, information and internal-function code. A script
// keeps no rows between statements: no input sees what another wrote.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/server_settings.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/session/dummydbserver.h"
#include "lib_velmorix/session/sockdbserver.h"

namespace {

#if VMX_FUZZ_DB == 2
const char kSettings[] =
    "[General]\nCheckSharedTempInterval=0\n"
    "[ORACLE/VMXFUZZ]\nuser=scott\npassword=tiger\n";
const char kEnvironment[] = "ORACLE/VMXFUZZ";

// The driver loads the client library by its file name; the stand-in loaded
// first by its path answers for that name (its soname).
void LoadDatabase() {
  setenv("OCISTANDIN_SCRIPT", VMX_FUZZ_STANDIN_DIR "/oci.script", 1);
  if (!dlopen(VMX_FUZZ_OCI_DIR "/libclntsh.so", RTLD_NOW | RTLD_GLOBAL)) abort();
}
#elif VMX_FUZZ_DB == 3
const char kSettings[] =
    "[General]\nODBC30=1\n[ODBC]\nClientLibrary=libodbc.so.2\n[ODBC/VMXFUZZ]\n"
    "ConnectionMode=2\nConnectionString=DRIVER=SQLite3;Database=:memory:\n";
const char kEnvironment[] = "ODBC/VMXFUZZ";
void LoadDatabase() {}
#else
const char kSettings[] =
    "[General]\nODBC30=1\nCheckSharedTempInterval=0\n"
    "[MSSQL]\nClientLibrary=" VMX_FUZZ_ODBC_STANDIN "\n"
    "[MSSQL/VMXFUZZ]\nuser=sa\npassword=secret\n";
const char kEnvironment[] = "MSSQL/VMXFUZZ";
void LoadDatabase() { setenv("VELMORIX_ODBC_SCRIPT", VMX_FUZZ_STANDIN_DIR "/mssql.script", 1); }
#endif

// A ping runs the client's count of statements (the client library sends
// 16 bits, the request holds 32): the count is cut here, since millions of
// round trips only time the database.
void CapPingCount(std::string& frame) {
  constexpr uint32_t kMaxPings = 16;
  uint32_t count = 0;
  if (frame.size() < 6 || uint8_t(frame[0]) != OP_PING || frame[1] != 0) return;
  memcpy(&count, &frame[2], 4);
  if (count > kMaxPings) memcpy(&frame[2], &kMaxPings, 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    vfuzz::QuietConsole();
    vfuzz::ServerSettings(kSettings);
    LoadDatabase();
    return true;
  }();
  (void)ready;
  const std::vector<std::string> pieces = vfuzz::Split(data, size, 32);
  if (pieces.empty()) return 0;
  tDummyDBServer srv(nullptr);
  tCommBuffer* b = srv.CommBuffer();
  vfuzz::LoadFrame(*b, pieces[0]);
  tConnectRequest request;
  ReadConnectRequest(*b, request);
  srv.SetClientBuild(request.clientBuild);
  srv.SetCommLargeRecno(request.largeRecno);
  b->SetCommLargeRecno(request.largeRecno);
  srv.SetEnvironment(kEnvironment);
  if (srv.ConnectToDB(false) != 0) {  // the database must be there
    b->Rewind();
    msint16 rc = 0;
    velmorix::tString why;
    b->ReadInt16(rc);
    b->ReadString(why);
    fprintf(stderr, "connect to %s: %d %s\n", srv.Environment().Str(), int(rc), why.Str());
    abort();
  }
  for (size_t i = 1; i < pieces.size(); ++i) {
    std::string frame = pieces[i];
    // A refused login waits a second before its answer: left out, as the
    // monitor service's fuzzer leaves its logins out.
    if (frame.size() >= 2 && uint8_t(frame[0]) == 250 && frame[1] == 0) continue;
    CapPingCount(frame);
    vfuzz::LoadFrame(*b, frame);
    srv.ServeRequest();
  }
  srv.Done();
  return 0;
}
