// tFilterEngine: translates one filter text into an SQL condition for a
// cursor's WHERE clause. Only the text between the first and the last single
// quote is the expression; the engine ends the caller's text at that last
// quote (the buffer is changed). The translation never fails outright: what
// the database cannot express becomes "1=1" and the filter is reported as not
// fully translated (isFilterOk false), so the SQL selects a superset and the
// client checks each record itself. A text without a quote, or one that does
// not lex or parse, appends nothing and reports false.
//
// One engine serves one translation on one thread: construct, GenerateSQL
// once, read isFilterOk, destroy. The engine does not own the host or the text.
#pragma once

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"
#include "lib_velmorix/isam/filter/filterhost.h"

class tFilterEngine {
 public:
  tFilterEngine(tFilterHost* cursor, char* filterText) : theFile(cursor), filter(filterText) {}
  virtual ~tFilterEngine() = default;
  tFilterEngine(const tFilterEngine&) = delete;
  tFilterEngine& operator=(const tFilterEngine&) = delete;

  // Appends the SQL condition to out.
  void GenerateSQL(velmorix::tString& out);
  msboolean isFilterOk() const { return filterok; }

 private:
  tFilterHost* theFile;
  char* filter;
  msboolean filterok = false;
};
