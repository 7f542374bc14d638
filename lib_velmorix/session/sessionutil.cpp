/*
 * Converts and checks values that reach a session as plain numbers or text: record numbers,
 * environment texts and host addresses. The functions keep no state between calls.
 * ValidateEnvironmentText judges the form of an environment text and SplitEnvironment takes one
 * apart; neither calls the other, so a caller that needs both must ask both.
 */
#include "lib_velmorix/session/sessionutil.h"


#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lib_base/msformat.h"
#include "lib_common/dbkinds.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/dbfactory.h"

using velmorix::tString;

msrecno RecnoFromDouble(double d) {
  if (!(d == d)) return 0;  // NaN
  // The limits lie just inside the 64-bit range of about 9.223e18, because converting a double
  // outside it is undefined in C++.
  if (d >= 9.2e18) return INT64_MAX;
  if (d <= -9.2e18) return INT64_MIN;
  return static_cast<msrecno>(std::trunc(d));
}

tString FormatClientUID(const struct tm& lt, msuint thread) {
  char text[64];
  // struct tm counts years from 1900 and months from 0, hence the additions.
  snprintf(text, sizeof text, "%04i%02i%02i%02i%02i%02i%012u", lt.tm_year + 1900, lt.tm_mon + 1,
           lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, thread);
  return tString(text);
}

msint ValidateEnvironmentText(const char* env) {
  if (!env) return 0;
  const char* slash = strchr(env, '/');
  if (!slash) return 0;
  for (const char* p = env; p < slash; ++p)
    if (!isprint(static_cast<unsigned char>(*p))) return -1;
  tString kind(env, int(slash - env) + 1);
  if (!IsDatabaseKindName(kind.Str())) return 0;
  // The test stops before the second slash, so the connection string is not examined.
  for (const char* p = slash; *p && (p == slash || *p != '/'); ++p)
    if (!isprint(static_cast<unsigned char>(*p))) return -1;
  return 1;
}

msboolean SplitEnvironment(const char* text, tEnvironmentParts& parts) {
  parts = tEnvironmentParts();
  if (!text) return false;
  // Pieces separated by "/", empty ones skipped; everything after the
  // second piece is the connection string, slashes included.
  const char* p = text;
  tString pieces[2];
  int found = 0;
  while (*p && found < 2) {
    while (*p == '/') ++p;
    if (!*p) break;
    const char* end = strchr(p, '/');
    if (!end) end = p + strlen(p);
    pieces[found++] = tString(p, int(end - p) + 1);
    p = end;
  }
  if (found < 2) return false;
  // One slash is removed and no more: "a/b//c" leaves "/c" as the connection string.
  if (*p == '/') ++p;
  parts.connstring = p;
  parts.kind = pieces[0];
  parts.kind.Upper();
  const tDbKind* kind = FindDbKind(parts.kind.Str());
  if (kind && *kind->alias && parts.kind == kind->alias) parts.kind = kind->name;
  parts.environment = pieces[1];
  parts.environment.Upper();
  // The search uses an upper-case copy, so "readonly=1" counts too and connstring keeps its case.
  tString upper(parts.connstring);
  upper.Upper();
  // Read-only also when the string begins with the key.
  parts.readOnly = upper.Pos("READONLY=1") >= 0;
  return true;
}

msboolean HostAllowed(const char* address, const char* patterns) {
  if (!patterns || !*patterns) return true;
  tString list(patterns);
  char* save = nullptr;
  for (char* piece = msstrtok(list.Str(), ",", &save); piece; piece = msstrtok(nullptr, ",", &save)) {
    tString pattern(piece);
    pattern.Trim();
    // Empty pieces match nobody: the list "," refuses every host, while an empty list admits all.
    if (pattern.Len() == 0) continue;
    if (Match(address ? address : "", pattern.Str())) return true;
  }
  return false;
}

