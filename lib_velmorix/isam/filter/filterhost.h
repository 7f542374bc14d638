// tFilterHost: what the filter translator needs of the cursor it translates
// for. The ISAM cursor implements it; its database subclasses override the
// three dialect hooks. The translator never owns the host, never keeps it past
// one translation and calls it only on the thread that translates.
#pragma once

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"

class tField;
class tTableDefinition;
class tFilterElement;

class tFilterHost {
 public:
  virtual ~tFilterHost() = default;

  // The table whose field names a filter may use; owned by the host.
  virtual tTableDefinition* FilterTableDef() = 0;

  // Connection pieces: whether nullable columns are compared through the
  // coalesce function, that function's name, and the expression that turns a
  // date-time column into its 8-character date text (appended to out).
  virtual msboolean isAcceptNullFields() = 0;
  virtual const char* GetCoalesceFn() = 0;
  virtual void ConvertDTOC(velmorix::tString& out, const char* column) = 0;

  // Dialect hooks. Each appends one complete SQL piece to its output and
  // answers true, or answers false (appending nothing) when the database
  // cannot express the construct; the translator then writes "1=1" in its
  // place and marks the filter untrusted. The base forms decline.
  //
  // A condition true when the value of right occurs within the value of left.
  virtual msboolean GetSQLContains(velmorix::tString& out, tFilterElement* left,
                                   tFilterElement* right) {
    return false;
  }
  // A substring of field from start; length may be null.
  virtual msboolean GetSQLSubStr(velmorix::tString& out, tFilterElement* field,
                                 tFilterElement* start, tFilterElement* length) {
    return false;
  }
  // Whether a call is supported. The hook may rewrite name (the SQL function
  // name), put a complete replacement of the whole call into sql, or put a
  // text to follow the closing parenthesis into suffix. param is the argument
  // list (a tFLTParam chain) or null for a call without arguments.
  virtual msboolean GetSQLFunctionCall(velmorix::tString& name, tFilterElement* param,
                                       velmorix::tString& sql, velmorix::tString& suffix) {
    return false;
  }

  // Writes a character constant of a filter as a complete SQL literal. The
  // base form quotes it and doubles every single quote, which is a safe
  // literal wherever backslashes are ordinary characters; a dialect in which
  // a backslash escapes overrides it.
  virtual void GetSQLStringConstant(velmorix::tString& out, const char* text);
};
