/*
 * Quotes a filter's text constant as an SQL literal: O'Hara becomes 'O''Hara'.
 */
#include "lib_velmorix/isam/filter/filterhost.h"

void tFilterHost::GetSQLStringConstant(velmorix::tString& out, const char* text) {
  out << '\'';
  for (const char* p = text; *p; ++p) {
    if (*p == '\'') out << '\'';
    out << *p;
  }
  out << '\'';
}
