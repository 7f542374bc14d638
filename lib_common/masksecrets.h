// MaskSecrets: blanks passwords in texts bound for logs, traces and the
// SQL-replay captures of the server and of the client library.
#pragma once

#include "lib_base/tstring.h"

// Replaces the values of "PWD=" and "PASSWORD=" (any case, up to ";", a
// braced value to its closing brace) and the literal after PASSWORD, OLD_PASSWORD /
// IDENTIFIED BY in SQL (any white space between the two words; after
// PASSWORD, past an optional "FOR account" and "=") by "****"; in a login
// statement's bound parameter list every value, line breaks and all.
void MaskSecrets(velmorix::tString& text);
