// The data service's request frames through the request processor without a
// socket: the first piece of an input names the client's build (it switches
// record-number and cipher forms), every further piece is one request frame
// served in turn, and the handlers run on whatever the frame holds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib_common/commbuffer.h"
#include "lib_velmorix/session/dummydbserver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vfuzz::QuietConsole();
  const std::vector<std::string> pieces = vfuzz::Split(data, size, 32);
  if (pieces.empty()) return 0;
  tDummyDBServer srv(nullptr);
  tCommBuffer* b = srv.CommBuffer();
  srv.sClientAPIBuild = pieces[0].c_str();
  const bool large = srv.ClientBuild() > 20180221;
  srv.SetCommLargeRecno(large);
  b->SetCommLargeRecno(large);
  for (size_t i = 1; i < pieces.size(); ++i) {
    vfuzz::LoadFrame(*b, pieces[i]);
    srv.ServeRequest();
  }
  srv.Done();
  return 0;
}
