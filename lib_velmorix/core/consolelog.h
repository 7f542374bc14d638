// The server's console log: every msprintf message is echoed on standard
// output ("[Thread %05ld]" prefix) and written to the console log file
// ("[date time][Thread %05ld]" prefix), which is rotated by size. The log
// plugs into the console hook of lib_base (SetConsoleSink).
//
// Lock: crSecZIXLogFile (recursive) guards the echo, the file and its
// rotation; the rotation reopens the file while holding it.
#pragma once

#include <cstdio>

#include "lib_base/critsec.h"
#include "lib_base/tstring.h"

// Set by main when the process detached itself ("DAEMON").
extern bool bDaemon;
extern tCriticalSection crSecZIXLogFile;

// Installs the sink and opens (or reopens) the console log file from the
// configuration of the global object. Without a global object only the echo
// is set up.
void openConsoleLog();
// Closes the file and resets the set-up state; messages go on reaching
// standard output only.
void closeConsoleLog();
// [GENERAL] ConsoleFile, default the server directory + "dbconsole.log".
void getConsoleLogName(velmorix::tString& name);
// Backup name of a log file: its drive, directory and base name, lower-cased,
// with ".bak" in place of the extension.
void getBackupName(const char* fileName, velmorix::tString& backup);

// msvelmorixlog ("[module] text") is declared with msprintf.
#include "lib_base/console.h"

// One prefixed entry into a file the caller owns; both return errno after
// the flush.
int mslogprintf(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
int mslogappend(FILE* file, const char* text);

// Local time now as "%04d%02d%02d %02d:%02d:%02d.%03d".
void LogTimeText(char out[48]);

