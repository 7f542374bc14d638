// SQL pieces of the filter hooks that several dialects write alike.
#pragma once

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"

class tFilterElement;

// The substring piece of a filter: open (function name and parenthesis),
// the field, start and length operands, then close. Without a length
// operand the rest of the field from start (start 3 of a 10-wide field
// takes 7). False, sql untouched, when an operand is not usable.
msboolean FilterSubStrExpr(velmorix::tString& sql, tFilterElement* field, tFilterElement* start,
                           tFilterElement* length, const char* open, const char* close);
