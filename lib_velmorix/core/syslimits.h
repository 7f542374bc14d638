// Reports on the machine and the process limits, printed at start-up and
// returned to the monitor: limits (raising the core-file and stack limits
// where needed), operating system and C library, memory figures.
#pragma once

#include "lib_base/tstring.h"

// Appends the limits report and returns true; or appends only the
// invalid-directory message and returns false.
bool ZixCheckInit(velmorix::tString& info);
void ZixCheckOS(velmorix::tString& info);
void ZIXCheckMemory(velmorix::tString& info);

// Display name of the distribution from the text of /etc/os-release.
velmorix::tString OsDisplayName(const char* osRelease);

// Outcome of the start-up limit check of the program.
enum eLimitsOutcome { eLimitsOK = 0, eLimitsInsufficient = 1, eLimitsRefused = 2 };

// Prints the refusal line and returns true when the kernel release (given,
// or uname's when null) contains "uek".
bool RefuseUekKernel(const char* kernelRelease = nullptr);

// Raises the open-files soft limit to 32768 and the core size to unlimited,
// refuses a "uek" kernel (release text given, or uname's when null). Every
// problem is printed; INSUFFICIENT also prints the closing line.
eLimitsOutcome CheckProcessLimits(const char* kernelRelease = nullptr);
