// Small pure helpers of the request server: texts and numbers that the
// connect phase and the handlers compute the same way everywhere.
#pragma once

#include <ctime>

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"

using msrecno = msint64;

// A record number received as a double, truncated toward zero.
msrecno RecnoFromDouble(double d);

// Date, time and "%012u" thread id: 26 characters.
velmorix::tString FormatClientUID(const struct tm& local, msuint thread);

// Above 0 when the text is "<known kind>/<printable environment>[/...]";
// 0 without "/" or with an unknown kind; -1 for an unprintable character.
msint ValidateEnvironmentText(const char* environment);

// The parts of an environment text: kind (upper case, an alias as its name),
// environment (upper case) and the connection string after the second "/"
// (kept as sent). False with fewer than two non-empty parts.
struct tEnvironmentParts {
  velmorix::tString kind, environment, connstring;
  msboolean readOnly = false;  // the connection string asks for READONLY=1
};
msboolean SplitEnvironment(const char* text, tEnvironmentParts& parts);

// EnvironmentDisplayName: the server's log lines and the client log share it.
#include "lib_common/storedpwd.h"

// Whether a host is admitted by a comma-separated list of wildcard patterns
// (an empty list admits every host).
msboolean HostAllowed(const char* address, const char* patterns);

// RandomChallenge lives beside the challenge it serves.
#include "lib_common/servechallenge.h"
