// Host, process and build information: platform code and name, build text
// and version, the server directory, computer and user names, host
// information files, display names of two lock-service enumerations, a
// bounded random number, file-name normalisation, command-line switches and
// the version and ini name of the hosting application server.
#pragma once

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"

class tStringList;

typedef uint8_t msostype;

// Release stamp compared by peers, and the version text.
inline constexpr const char* ZIX_BUILD_STAMP = "20240224";
inline constexpr const char* ZIX_VERSION = "24.1.1.0";

enum eMasterMode { eModeMaster = 0, eModeMirror = 1, eModeStart = 2, eModeRecovery = 3 };
enum eLockEngineConnType {
  eConnTypeSkorv = 0,
  eConnTypeVelmorix = 1,
  eConnTypeSync = 2,
  eConnTypeUnknow = 3
};

// This platform's code: 5.
msostype OsType();
// Translated "Linux".
void OsName(velmorix::tString& retType);
// Translated "Linux" followed by translated " (x64)".
velmorix::tString ZIXServerType();

// "20240224-YYYYMMDD", the second date being the day the library was built.
const char* GetZIXBuild();
// "24.1.1.0".
const char* GetZIXVersion();
// Build text from a compiler date such as "Sep  9 2025".
void FormatZIXBuild(const char* compilerDate, velmorix::tString& result);

// Sets the server directory from the program path: the working directory
// when the path contains a ".", else the path's directory, else (a bare
// program name found through the search path) the directory of the running
// executable. The result always ends in "/".
void SetServerPath(velmorix::tString argv0);
velmorix::tString GetServerPath();
// True when every character is a lower-case letter, a digit or one of "-./\_".
msboolean ValidServerPath(const velmorix::tString& sPath);

// Value of HOSTNAME / USER into aTemp, cut to *aTempSize - 1 bytes and
// terminated; *aTempSize becomes the bytes copied (0 when the variable is not
// set, the buffer then untouched).
void MSGetComputerName(char* aTemp, msuint* aTempSize);
void MSGetUserName(char* aTemp, msuint* aTempSize);

// Appends the text content of a host information file and a newline; false
// (buffer unchanged) when the file cannot be opened.
msboolean GetLinuxInfo(const char* file_info, velmorix::tString& sInfoBuffer);

// Translated "Master", "Mirror", "Start", "Recovery"; "" for other values.
const char* GetMasterModeStr(eMasterMode nMode);
// "SKORV", "VELMORIX", "SYNC"; null for eConnTypeUnknow and other values.
const char* GetLockConnTypeStr(eLockEngineConnType nType);

// A value from rndMin up to rndMax - 1; a non-zero seed reseeds first.
// rndMin not below rndMax is an assertion ("invalid random range").
msint Random(msint rndMin, msint rndMax, msuint RandomSeed);
// A value from a generator of its own, seeded once per process from the
// system's random source: names that other processes draw too (lock
// locations, lock-context ids) must not follow another process's sequence,
// as two generators seeded with the same second would.
msuint ProcessRandom();

// Forward slashes, and with bChangeCase lower case (accented capitals too).
void adjFileName(velmorix::tString& fName, msboolean bChangeCase);
void adjFileName(char* fName, msboolean bChangeCase);
// Backslashes, and with bChangeCase upper case (plain letters only).
void adjFileName2Win(velmorix::tString& fName, msboolean bChangeCase);
void adjFileName2Win(char* fName, msboolean bChangeCase);

// Appends every argument after the program name that starts with "-" or "/",
// without that character and lower-cased.
void GetMainArgumentList(int argc, char** argv, tStringList& aRet);

// Version character of the hosting application server (kept from the first
// set), and the ini name and prefix derived from it ("hv7srv.ini", "HV7").
char getHVversion();
void setHVversion(char version);
char* getHVIniName();
char* getHVPrefix();
// At most 15 characters survive; the prefix is not changed.
void setHVIniName(const char* _apIniName);
