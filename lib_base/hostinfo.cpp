/*
 * Supplies facts about the host and the running server: system and build names, the server
 * directory, environment values, random numbers, file name styles, command-line switches and the
 * ini file name. The directory and the ini names live in statics of this file that are read and
 * written without a lock, while both random generators are guarded. SetServerPath has to run
 * before GetServerPath gives anything but an empty string, and setHVversion before setHVIniName,
 * because it rewrites the ini name.
 */
#include "lib_base/hostinfo.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "lib_base/critsec.h"
#include "lib_base/msformat.h"
#include "lib_base/stringlist.h"
#include "lib_base/translate.h"
#include "lib_base/zixassert.h"

namespace {

velmorix::tString& ServerPath() {
  static velmorix::tString path;
  return path;
}

tCriticalSection& RandomLock() {
  static tCriticalSection cs;
  return cs;
}

// 0 means no version chosen yet; until then the two names below hold their initial values.
char hvVersion = 0;
char hvIniName[16] = "hv7srv.ini";
char hvPrefix[4] = "HV7";

// On entry *aTempSize is the buffer's capacity including the terminator, on return the length
// without it. A missing variable gives size 0 and leaves the buffer untouched.
void CopyEnv(const char* name, char* aTemp, msuint* aTempSize) {
  const char* value = getenv(name);
  if (value == nullptr || aTempSize == nullptr) {
    if (aTempSize) *aTempSize = 0;
    return;
  }
  // A capacity of 0 must leave here, since the unsigned subtraction below would wrap to a huge
  // limit.
  if (*aTempSize == 0 || aTemp == nullptr) {
    *aTempSize = 0;
    return;
  }
  size_t n = std::strlen(value);
  // A longer value is cut: "server" with a capacity of 4 gives "ser" and size 3.
  if (n > *aTempSize - 1) n = *aTempSize - 1;
  std::memcpy(aTemp, value, n);
  aTemp[n] = 0;
  *aTempSize = static_cast<msuint>(n);
}

void ChangeCase(char* s, bool upper) {
  for (; *s; ++s) {
    // The ctype functions need an unsigned value; a plain char above 127 could be negative.
    const unsigned char c = static_cast<unsigned char>(*s);
    *s = static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
  }
}

void Replace(char* s, char from, char to) {
  for (; *s; ++s)
    if (*s == from) *s = to;
}

}  // namespace

msostype OsType() { return 5; }

void OsName(velmorix::tString& retType) { retType = msTr("Linux"); }

velmorix::tString ZIXServerType() {
  velmorix::tString s(msTr("Linux"));
  s += msTr(" (x64)");
  return s;
}

// Expects the fixed layout of __DATE__: month name at 0, day at 4, year at 7. The date is written
// as year, month, day, so texts with the same stamp sort by date.
void FormatZIXBuild(const char* compilerDate, velmorix::tString& result) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int month = 0;
  for (int i = 0; i < 12; ++i)
    if (strncasecmp(compilerDate, kMonths[i], 3) == 0) month = i + 1;
  char day[3] = {compilerDate[4], compilerDate[5], 0};
  // __DATE__ pads a one-digit day with a blank, so "Mar  7" gives month 3 and day "07", printed as
  // 0307 after the year.
  if (day[0] == ' ') day[0] = '0';
  if (day[1] == ' ') day[1] = '0';
  result.sprintf("%s-%.4s%.2d%s", ZIX_BUILD_STAMP, compilerDate + 7, month, day);
}

const char* GetZIXBuild() {
  static const velmorix::tString build = [] {
    // __DATE__ is the day this source file was compiled, so rebuilding other files alone does not
    // change the text.
    velmorix::tString s(64, '\0');
    FormatZIXBuild(__DATE__, s);
    return s;
  }();
  return build.Str();
}

const char* GetZIXVersion() { return ZIX_VERSION; }

// The directory of the program path; a relative one is taken from the working
// directory. A dot in the path does not matter: "/opt/srv-24.1/velmorix" keeps
// its own directory instead of reading its configuration from wherever the
// process happened to be started.
void SetServerPath(velmorix::tString argv0) {
  velmorix::tString dir;
  const int slash = argv0.RPos('/');
  if (slash >= 0) {
    // A program directly under the root has its only slash at 0, where the copy would be empty, so
    // "/" is set by hand.
    velmorix::tString part = slash == 0 ? velmorix::tString("/") : argv0.Copy(0, slash);
    if (part[0] != '/') {
      char cwd[1024];
      dir = getcwd(cwd, sizeof(cwd)) ? cwd : ".";
      while (part.Len() >= 2 && part[0] == '.' && part[1] == '/') part.Remove(0, 2);
      // With working directory /opt, "./velmorix" leaves "." and gives /opt/, while
      // "./bin/velmorix" leaves "bin" and gives /opt/bin/. The result depends on the working
      // directory at the time of the call.
      if (!(part.Len() == 1 && part[0] == '.')) {
        if (dir.Len() > 0 && dir[dir.Len() - 1] != '/') dir += '/';
        dir += part;
      }
    } else {
      dir = part;
    }
  } else {
    // A name without a slash was probably found through PATH, so the kernel's link to the
    // executable tells the directory.
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n > 0) {
      // readlink writes no terminator; the size passed above keeps one byte free for it.
      exe[n] = 0;
      char* last = std::strrchr(exe, '/');
      if (last) last[1] = 0;
      dir = exe;
    } else {
      dir = "./";
    }
  }
  // Callers can append a file name directly, as the stored directory ends in '/'.
  if (dir.Len() > 0 && dir[dir.Len() - 1] != '/') dir += '/';
  ServerPath() = dir;
}

velmorix::tString GetServerPath() { return velmorix::tString(ServerPath().Str()); }

msboolean ValidServerPath(const velmorix::tString& sPath) {
  for (int i = 0; i < sPath.Len(); ++i) {
    const unsigned char c = static_cast<unsigned char>(sPath[i]);
    // Upper-case letters and blanks are rejected, and an empty path passes. Zero is tested
    // separately because strchr would find it as the terminator of the list.
    if (c == 0 || (!std::islower(c) && !std::isdigit(c) && !std::strchr("-./\\_", c))) return false;
  }
  return true;
}

void MSGetComputerName(char* aTemp, msuint* aTempSize) { CopyEnv("HOSTNAME", aTemp, aTempSize); }
void MSGetUserName(char* aTemp, msuint* aTempSize) { CopyEnv("USER", aTemp, aTempSize); }

// Appends to the buffer without clearing it, then adds a newline even for an empty file. Reading
// until read returns 0 or less also suits /proc files, whose reported size is 0; a read error ends
// the text and still returns true.
msboolean GetLinuxInfo(const char* file_info, velmorix::tString& sInfoBuffer) {
  if (file_info == nullptr) return false;
  const int fd = open(file_info, O_RDONLY);
  if (fd < 0) return false;
  char piece[1025];
  for (;;) {
    const ssize_t n = read(fd, piece, 1024);
    if (n <= 0) break;
    piece[n] = 0;
    sInfoBuffer += piece;  // a piece ends at its first zero byte
  }
  close(fd);
  sInfoBuffer += "\n";
  return true;
}

const char* GetMasterModeStr(eMasterMode nMode) {
  // Translated once; later language changes do not show.
  static const char* const names[4] = {msTr("Master"), msTr("Mirror"), msTr("Start"),
                                       msTr("Recovery")};
  return (nMode >= 0 && nMode < 4) ? names[nMode] : "";
}

const char* GetLockConnTypeStr(eLockEngineConnType nType) {
  static const char* const names[4] = {"SKORV", "VELMORIX", "SYNC", nullptr};
  // Value 3 gives null just as an out-of-range one does, so callers must test the result, unlike
  // that of GetMasterModeStr.
  return (nType >= 0 && nType < 4) ? names[nType] : nullptr;
}

// The upper bound is excluded: Random(5, 8) has a range of 3 and gives 5, 6 or 7. A nonzero seed
// restarts the shared rand sequence, and 0 continues it.
msint Random(msint rndMin, msint rndMax, msuint RandomSeed) {
  ZIXWAIT(RandomLock());
  if (RandomSeed != 0) srand(RandomSeed);
  if (!(rndMin < rndMax)) ZIXFAIL("invalid random range");
  // Widened before subtracting, because the distance between two distant msint bounds can overflow
  // msint.
  const long long range = static_cast<long long>(rndMax) - rndMin;
  return static_cast<msint>(rand() % range + rndMin);
}

// Has its own generator, so seeding through Random does not make these values repeat.
msuint ProcessRandom() {
  static tCriticalSection lock;
  static std::mt19937 generator{std::random_device{}()};
  ZIXWAIT(lock);
  return msuint(generator());
}

void adjFileName(char* fName, msboolean bChangeCase) {
  if (fName == nullptr) return;
  if (bChangeCase) ChangeCase(fName, false);
  Replace(fName, '\\', '/');
  if (bChangeCase) toloweresp(fName);
}

void adjFileName(velmorix::tString& fName, msboolean bChangeCase) {
  if (fName.Len() == 0) return;
  fName.Unlink(fName.Len() + 1);
  adjFileName(fName.Str(), bChangeCase);
}

void adjFileName2Win(char* fName, msboolean bChangeCase) {
  if (fName == nullptr) return;
  if (bChangeCase) ChangeCase(fName, true);
  Replace(fName, '/', '\\');
}

void adjFileName2Win(velmorix::tString& fName, msboolean bChangeCase) {
  if (fName.Len() == 0) return;
  // The text is edited in place through Str(), so Unlink comes first; the edit swaps byte for byte
  // and keeps the length.
  fName.Unlink(fName.Len() + 1);
  adjFileName2Win(fName.Str(), bChangeCase);
}

void GetMainArgumentList(int argc, char** argv, tStringList& aRet) {
  for (int i = 1; i < argc; ++i) {
    // Only words starting with '-' or '/' count as switches, and one leading character is dropped:
    // "-Debug" gives "debug", "--x" gives "-x". An absolute path argument is taken as a switch
    // too.
    if (argv[i] == nullptr || (argv[i][0] != '-' && argv[i][0] != '/')) continue;
    velmorix::tString arg(argv[i] + 1);
    arg.Lower();
    aRet.AddString(arg.Str());
  }
}

char getHVversion() { return hvVersion; }

void setHVversion(char version) {
  // The first nonzero version stays for the life of the process; later calls only rebuild the
  // names from it.
  if (hvVersion == 0) hvVersion = version;
  if (hvVersion == 0) return;
  // '7' gives "hv7srv.ini" and prefix "HV7", '8' gives "nv8srv.ini" and "NV8". This replaces a
  // name set through setHVIniName.
  std::snprintf(hvIniName, sizeof(hvIniName), "%s%csrv.ini", hvVersion < '8' ? "hv" : "nv", hvVersion);
  for (int i = 0; i < 3; ++i) hvPrefix[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(hvIniName[i])));
  hvPrefix[3] = 0;
}

char* getHVIniName() { return hvIniName; }
char* getHVPrefix() { return hvPrefix; }

void setHVIniName(const char* _apIniName) {
  if (_apIniName == nullptr) return;
  // Only the ini name changes, not the prefix. strncpy writes no terminator when the source fills
  // the buffer, so the last byte is set afterwards and names are cut to 15 characters.
  std::strncpy(hvIniName, _apIniName, sizeof(hvIniName));
  hvIniName[sizeof(hvIniName) - 1] = 0;
}
