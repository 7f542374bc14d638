/*
 * Reads the soft resource limits of the process, tries to change some of them, and turns the
 * findings into report text or a start-up verdict. The report functions append to the caller's
 * string, while CheckProcessLimits prints its problems to the console and returns an outcome. No
 * variables are shared, but the limits belong to the whole process, so a change made by one
 * function is what the next one reads. A limit that cannot be changed is only a report line in
 * ZixCheckInit, whereas in CheckProcessLimits it ends the check as insufficient.
 */
#include "lib_velmorix/core/syslimits.h"

#include <gnu/libc-version.h>
#include <sys/resource.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstring>

#include <cstdio>

#include "lib_base/console.h"
#include "lib_base/hostinfo.h"
#include "lib_base/msformat.h"
#include "lib_base/translate.h"
#include "lib_common/errorlog.h"

using velmorix::tString;

namespace {

const rlim_t kMinOpenFiles = 32768;
const char* kSupportedOsPage = "https://docs.velmorix.org/install/supported-systems";

// Divides by 1048576, so 8388608 bytes become "8.00 Mb.".
tString Mb(rlim_t bytes) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.2f Mb.", double(bytes) / 1048576.0);
  return tString(buf);
}

// Looks at the soft limit only; a finite hard limit above an unlimited soft one cannot occur.
bool Limited(const rlimit& r) { return r.rlim_cur != RLIM_INFINITY; }

// Appends one report line and optionally hands the limit back. After a failed getrlimit, seen
// holds zeros, which would pass for a limit of 0, so callers must test ok before they judge the
// value.
void Row(tString& out, const char* label, int resource, bool asMb, rlimit* seen = nullptr,
         bool* ok = nullptr, bool translateUnlimited = true) {
  rlimit r{};
  bool got = getrlimit(resource, &r) == 0;
  if (seen) *seen = r;
  if (ok) *ok = got;
  out += msTr(label);
  if (!got)
    out += msTr("ERROR");
  else if (r.rlim_cur == RLIM_INFINITY)
    out += translateUnlimited ? msTr("UNLIMITED") : "UNLIMITED";
  else if (asMb)
    out += Mb(r.rlim_cur);
  else {
    char buf[32];
    snprintf(buf, sizeof buf, "%llu", (unsigned long long)r.rlim_cur);
    out += buf;
  }
  out += "\n";
}

// Accepts a soft stack limit from 128 KB to 1 MB as it is and otherwise tries to set 256 KB. A
// common 8 MB limit (8388608) is above 1048576, so it is lowered and the row reads as adjusted.
void StackRow(tString& out) {
  out += msTr("Maximum stack size .....................:  ");
  rlimit r{};
  if (getrlimit(RLIMIT_STACK, &r) != 0) {
    out += msTr("ERROR\n");
    return;
  }
  if (r.rlim_cur == RLIM_INFINITY) {
    out += msTr("UNLIMITED\n");
    return;
  }
  const long long v = (long long)(int)r.rlim_cur;
  if (v >= 131072 && v <= 1048576) {
    out += Mb(r.rlim_cur);
    out += "\n";
    return;
  }
  // Copying r keeps the hard limit, so lowering the soft one needs no privilege. Raising it fails
  // when the hard limit is below 262144, and the old value is then shown with a warning.
  rlimit adj = r;
  adj.rlim_cur = 262144;
  if (setrlimit(RLIMIT_STACK, &adj) == 0) {
    out += msTr("Adjusted to 256 KB.\n");
    return;
  }
  out += Mb(r.rlim_cur);
  out += "\n";
  out += v > 1048576 ? msTr("*** WARNING : Maximum stack size TOO HIGH. Adjust ulimit -s to 256 KB.\n")
                     : msTr("*** WARNING : Maximum stack size TOO LOW. Adjust ulimit -s to 256 KB.\n");
}

// The error number arrives as an argument, so translating and printing cannot overwrite it. A
// translation of format must keep its single integer placeholder.
void PrintLimitError(const char* format, int err) {
  char line[512];
  snprintf(line, sizeof line, msTr(format), err);
  msprintf("[ERROR] %s\n", line);
}

}  // namespace

bool ZixCheckInit(tString& info) {
  tString w;
  w.SetSize(4096);
  w += msTr("\n---------------- OS Environment / APP Current Limits Info ---------------------\n");
  rlimit files{}, core{}, data{}, rss{}, as{};
  bool filesOk = false, coreOk = false, dataOk = false, rssOk = false, asOk = false;
  Row(w, "Maximum number of processes ............:  ", RLIMIT_NPROC, false);
  Row(w, "Maximum number of open files ...........:  ", RLIMIT_NOFILE, false, &files, &filesOk);
  Row(w, "CPU time in seconds ....................:  ", RLIMIT_CPU, false);
  // Done before the core row is written, so that the row shows the limit after the change. The
  // hard limit is set too, which needs privilege unless it is already unlimited; a failure is
  // noted and the report goes on.
  rlimit unl{RLIM_INFINITY, RLIM_INFINITY};
  if (setrlimit(RLIMIT_CORE, &unl) != 0) {
    char line[128];
    snprintf(line, sizeof line, msTr("*** SETRLIMIT(RLIMIT_CORE) - ERRNO %s ***\n"), _msxtoa(msint(errno)));
    w += line;
    w += msTr("*** FAILED TO SET CORE SIZE LIMIT TO UNLIMITED ***\n");
  }
  Row(w, "Maximum core file size .................:  ", RLIMIT_CORE, true, &core, &coreOk);
  Row(w, "Maximum filesize .......................:  ", RLIMIT_FSIZE, true);
  Row(w, "Maximum data size ......................:  ", RLIMIT_DATA, true, &data, &dataOk);
  Row(w, "Maximum resident set size ..............:  ", RLIMIT_RSS, true, &rss, &rssOk);
  Row(w, "Maximum locked-in-memory address space .:  ", RLIMIT_MEMLOCK, true, nullptr, nullptr, false);
  Row(w, "Address space (virtual memory) limit ...:  ", RLIMIT_AS, true, &as, &asOk);
  StackRow(w);
  if (filesOk && files.rlim_cur != RLIM_INFINITY && files.rlim_cur <= 32767)
    w += msTr("*** WARNING : Maximum open files TOO LOW. Increase ulimit -n up to 32768.\n");
  // The ok flags keep a limit that could not be read, and is therefore zero, from being reported
  // as a restriction.
  const bool asLim = asOk && Limited(as), dataLim = dataOk && Limited(data), rssLim = rssOk && Limited(rss);
  if (asLim) w += msTr("*** WARNING : Application memory address space LIMITED. Adjust ulimit -v to unlimited.\n");
  if (dataLim) w += msTr("*** Application memory data size LIMITED.\n");
  if (rssLim) w += msTr("*** Application memory resident size LIMITED.\n");
  if (coreOk && Limited(core)) {
    w += msTr("*** WARNING : DEBUG BUILD running with core size LIMITED.\n");
    w += msTr("*** INCREASE CORE SIZE TO UNLIMITED WHEN USING DEBUG BUILD\n");
  }
  // An empty path skips this check. On an invalid one the report gathered in w is dropped and info
  // gets only the message, but the core and stack limits changed above stay changed.
  tString dir = GetServerPath();
  if (!dir.IsEmptyString() && !ValidServerPath(dir)) {
    char line[1400];
    snprintf(line, sizeof line,
             msTr("[ZixCheckInit] - Invalid path [%s]! The path must use lower case directory and file "
                  "names, in addition to not using special characters.\n"),
             dir.Str());
    info += line;
    return false;
  }
  if (asLim || dataLim || rssLim) {
    w += "************************************************************\n";
    w += msTr("*** THE APPLICATION IS RUNNING UNDER MEMORY USAGE LIMITS ***\n");
    w += msTr("***    BE SURE THAT CURRENT MEMORY LIMITS IS ENOUGH TO   ***\n");
    w += msTr("***  EXECUTE THIS PROGRAM WITH EXPECTED USER CONNECTIONS ***\n");
    w += "************************************************************\n";
  }
  w += "\n\n";
  info += w;
  return true;
}

// Cuts the quoted value out of the PRETTY_NAME line: the 13 characters of PRETTY_NAME=" go
// together with all text before them, then the next quote ends the name. PRETTY_NAME="Debian
// GNU/Linux 12" gives Debian GNU/Linux 12. Without that entry the text from the start up to its
// first quote remains, on one line because newlines became tabs; null gives an empty name.
tString OsDisplayName(const char* osRelease) {
  tString t(osRelease ? osRelease : "");
  t.Replace('\n', '\t');
  int p = t.Pos("PRETTY");
  if (p >= 0) t.Remove(0, p + 13);
  int q = t.Pos('"');
  if (q >= 0) t.SetLen(q);
  return t;
}

void ZixCheckOS(tString& info) {
  info += msTr("\n---------------- OS System Info -----------------------------------------------\n");
  tString os;
  if (!GetLinuxInfo("/etc/os-release", os) || os.IsEmptyString()) {
    info += msTr("Unable to obtain LINUX version information.\n");
    LogError(msTr("ZIXCheckOS : Unable to obtain LINUX version information."), false, eSysMsgWarning, true);
    return;
  }
  info += OsDisplayName(os);
  info += "\n";
  info += msTr("GLIBC - Current Version: ");
  info += gnu_get_libc_version();
  info += "\n";
}

// Both sections are independent: when one source cannot be read, its heading stays without text,
// the failure is logged and the other is still reported.
void ZIXCheckMemory(tString& info) {
  tString out;
  out += msTr("\n---------------- Global Memory Status -----------------------------------------\n");
  tString text;
  if (GetLinuxInfo("/proc/meminfo", text))
    out += text;
  else
    LogError(msTr("ZixCheckMemory : Unable to obtain global memory info."), false, eSysMsgInfo, true);
  out += msTr("\n---------------- Proccess Memory Status ---------------------------------------\n");
  // Emptied so that no memory figures from the first section remain in it.
  text = "";
  if (GetLinuxInfo("/proc/self/status", text))
    out += text;
  else
    LogError(msTr("ZixCheckMemory : Unable to obtain proccess memory info."), false, eSysMsgInfo, true);
  info += out;
}

bool RefuseUekKernel(const char* kernelRelease) {
  // Declared outside the condition because release may point into it until the message is printed.
  utsname u{};
  const char* release = kernelRelease;
  if (!release && uname(&u) == 0) release = u.release;
  // The match is case-sensitive and finds "uek" anywhere, as in "5.15.0-8.el8uek.x86_64". If uname
  // fails there is no release text and the kernel is not refused.
  if (!release || !strstr(release, "uek")) return false;
  msprintf("[ERROR] [DEBUG] *** %s (%s) %s %s\n\n", msTr("THE KERNEL VERSION"), release,
           msTr("IS UEK AND IT IS NOT SUPPORTED, PLEASE REFER TO THE DOCUMENTATION OF SUPPORTED OPERATING "
                "SYSTEMS"),
           kSupportedOsPage);
  return true;
}

// Checks open files, then the kernel, then core size, and stops at the first problem. Limits
// raised before that point stay raised.
eLimitsOutcome CheckProcessLimits(const char* kernelRelease) {
  auto insufficient = [] {
    msprintf("[ERROR] %s\n", msTr("OPERATIONAL LIMITS ARE INSUFFICIENT, CHECK THE INSTALATION PROCEDURES AS "
                                  "WELL AS 'ULIMIT' CONFIGURATION"));
    return eLimitsInsufficient;
  };
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) {
    PrintLimitError("[DEBUG] *** COULD NOT RECOVER THE LIMIT SIZE OF OPEN FILES - ERRNO: %i ***", errno);
    return insufficient();
  }
  // RLIM_INFINITY is the largest rlim_t value, so an unlimited setting passes here without a test
  // of its own.
  if (r.rlim_cur < kMinOpenFiles) {
    // Only the soft limit is raised, which works without privilege as long as the hard limit is at
    // least 32768; with a hard limit of 4096 the call fails and the start is insufficient.
    rlimit n = r;
    n.rlim_cur = kMinOpenFiles;
    if (setrlimit(RLIMIT_NOFILE, &n) != 0) {
      PrintLimitError("[DEBUG] *** FAILED TO SET OPEN FILES LIMIT TO 32768 - ERRNO %i ***", errno);
      msprintf("[ERROR] %s\n", msTr("[DEBUG] *** ULIMIT -N MUST BE AT LEAST 32768 ***"));
      return insufficient();
    }
  }
  // Returns directly, so the closing line about insufficient limits is not printed for a refused
  // kernel.
  if (RefuseUekKernel(kernelRelease)) return eLimitsRefused;
  if (getrlimit(RLIMIT_CORE, &r) != 0) {
    PrintLimitError("[DEBUG] *** COULD NOT RECOVER THE LIMIT SIZE OF CORE DUMP FILES - ERRNO: %i ***", errno);
    return insufficient();
  }
  if (r.rlim_cur == RLIM_INFINITY) return eLimitsOK;
  // Reached only with a finite soft limit. Asking for an unlimited hard limit as well fails for an
  // unprivileged process whose hard limit is finite.
  rlimit unl{RLIM_INFINITY, RLIM_INFINITY};
  if (setrlimit(RLIMIT_CORE, &unl) != 0) {
    PrintLimitError("[DEBUG] *** FAILED TO SET CORE SIZE LIMIT TO UNLIMITED - ERRNO %i ***", errno);
    msprintf("[ERROR] %s\n", msTr("[DEBUG] *** ULIMIT -C UNLIMITED IS REQUIRED TO USE A DEBUG VERSION ***"));
    return insufficient();
  }
  return eLimitsOK;
}
