#include "lib_velmorix/isam/filter/filterengine.h"

#include <cstring>

#include "lib_base/zixassert.h"
#include "lib_velmorix/isam/filter/filterlang.h"

void tFilterEngine::GenerateSQL(velmorix::tString& out) {
  if (!filter) return;
  char* first = strchr(filter, '\'');
  if (!first) return;
  char* last = strrchr(filter, '\'');
  // With one quote only, the expression is everything after it.
  if (last != first) *last = '\0';
  try {
    filterLexClass lexer(first + 1);
    filterYaccClass parser(lexer, theFile);
    parser.Parse();
    // Built aside, so that a failure part-way leaves nothing behind in out.
    velmorix::tString sql;
    parser.GenerateSQL(sql);
    out << sql;
    filterok = parser.isFilterOk();
  } catch (tAssertException* e) {
    delete e;
  } catch (...) {
  }
}
