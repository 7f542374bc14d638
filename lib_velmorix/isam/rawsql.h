// Raw SQL pieces a client may send (an "@" filter, a join condition) keep
// their meaning but may not end the statement they are placed in.
#pragma once

#include "lib_base/mstypes.h"

// False when the text holds a statement separator or a comment start, or
// unbalanced quotes or parentheses, outside its literals.
msboolean RawSqlAllowed(const char* text);
