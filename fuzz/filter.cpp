// The filter language on any text: lexer, parser and translation to SQL,
// with and without the dialect's hooks (the substring hook either the test
// host's or the one the database cursors share). Whatever SQL comes out (an exact
// translation or a superset) must pass the raw-SQL check, so that no filter
// can end the statement it is placed in.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "lib_velmorix/isam/filter/filterengine.h"
#include "lib_velmorix/isam/rawsql.h"
#include "lib_velmorix/isam/tests/filter_test_host.h"

namespace {
tTestFilterHost* Host() {
  static tTestFilterHost* h = [] {
    auto* t = new tTestFilterHost();
    t->def.AddField("A", 'C', 10, 0, true, true);
    t->def.AddField("B", 'C', 10, 0, true, true)->SetAcceptNull(true);
    t->def.AddField("N", 'N', 10, 2, true, true);
    t->def.AddField("K", 'N', 10, 2, true, true)->SetAcceptNull(true);
    t->def.AddField("D", 'D', 8, 0, true, true);
    t->def.AddField("J", 'J', 8, 0, true, true);
    t->def.AddField("L", 'L', 1, 0, true, true);
    t->def.AddField("M", 'M', 10, 0, true, true);
    return t;
  }();
  return h;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  tTestFilterHost* host = Host();
  host->withHooks = data[0] & 1;
  host->acceptNull = data[0] & 2;
  host->cursorSubStr = data[0] & 4;
  std::vector<char> text(data + 1, data + size);
  text.push_back('\0');
  tFilterEngine engine(host, text.data());
  velmorix::tString sql;
  engine.GenerateSQL(sql);
  if (sql.Len() > 0 && !RawSqlAllowed(sql.Str())) {
    fprintf(stderr, "translated filter fails the raw-SQL check: %s\n", sql.Str());
    abort();
  }
  return 0;
}
