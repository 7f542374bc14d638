// The monitor's readers of server texts: the lock information (parsed, sorted
// both ways, each row looked up again), the user list and the Users page's
// rows made from it, a trace entry and the error log. An input is these four
// texts as pieces, each read up to its first zero as the client library
// hands it over.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "monitor/lockinfo.h"
#include "monitor/logic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> pieces = vfuzz::Split(data, size, 4);
  pieces.resize(4);
  tLockInfo locks(pieces[0].c_str(), tLockInfo::eSortByID);
  for (size_t i = 0; i < locks.Count(); ++i) {
    size_t pos = 0;
    locks.Find(locks[i], pos);
  }
  locks.setSortOrder(tLockInfo::eSortByEnvTable);
  std::string cut = pieces[0];
  cutToWholeLines(cut);
  long long prev = -1;
  for (const monitor::tRecord& r : monitor::splitUserList(pieces[1].c_str())) {
    monitor::userRow(r, prev, 3);
    prev = monitor::atoiField(r, 2);
  }
  std::string routine, query;
  monitor::splitTrace(pieces[2], routine, query);
  monitor::splitLog(pieces[3].c_str());
  return 0;
}
