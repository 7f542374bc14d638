// SQL pieces of the filter hooks that several dialects write alike.
#pragma once

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"

class tFilterElement;
class tISAMFile;

// The substring piece of a filter: open (function name and parenthesis),
// the field, start and length operands, then close. Without a length
// operand the rest of the field from start (start 3 of a 10-wide field
// takes 7; a start at or past the end takes 0). False, sql untouched, when
// an operand is not usable.
msboolean FilterSubStrExpr(velmorix::tString& sql, tFilterElement* field, tFilterElement* start,
                           tFilterElement* length, const char* open, const char* close);

// How a dialect writes containment: the function (with its parenthesis),
// whether the searched text (left) is its first argument, and the test
// around an operand that is not empty.
struct tFilterLocateForm {
  const char* open;
  bool searchedFirst;
  const char* nonEmptyOpen;
  const char* nonEmptyClose;
};

// The containment piece "<open><right>,<left>)>0" (searched first:
// "<open><left>,<right>)>0"), each operand that is a function call also
// required to be non-empty, in argument order (an empty result would be found
// everywhere). False, sql untouched, when an operand is not usable.
msboolean FilterLocateExpr(velmorix::tString& sql, tFilterElement* left, tFilterElement* right,
                           const tFilterLocateForm& form);
// The LOCATE form: open names the function, non-empty is LENGTH(x)>0.
msboolean FilterLocateExpr(velmorix::tString& sql, tFilterElement* left, tFilterElement* right,
                           const char* open);

// The function names of the dialects that spell LOWER and UPPER as LCASE and
// UCASE, TRIM as RTRIM(LTRIM(...)), ASC as ASCII, STRTRAN as REPLACE and LEN
// as LENGTH, and take SPACE, LEFT and RIGHT as they are: true with name (and
// closing) rewritten for those, false for any other name.
msboolean FilterRenamedFunction(velmorix::tString& name, velmorix::tString& closing);

// The function calls of the dialects that rename as FilterRenamedFunction
// does and write EMPTY(<field>) as the cursor's empty test over the field's
// whole width (into replacement): false for any other call.
msboolean FilterRenamedOrEmptyCall(tISAMFile& file, velmorix::tString& name, tFilterElement* param,
                                   velmorix::tString& replacement, velmorix::tString& closing);
