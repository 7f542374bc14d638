// The server's error log.
//
// LogError appends one entry, "DD/MM/YYYY HH:MM:SS : " followed by the text
// and a newline, to the file named by fLogFileName. Before writing into a
// file of 1,000,000 bytes or more it moves the file to the same path with
// the extension replaced by ".bak" (replacing an older backup) and starts a
// new one; a file that cannot be moved aside keeps growing, never emptied.
// Each entry is also passed to the system log (syslog.h), even when
// the file cannot be written. New log files are created with mode 0640.
//
// The file is opened and closed for every entry through the file manager, so
// other processes may read, move or delete it between entries. Entries are
// serialised process-wide by one recursive lock; LogError never throws.
#pragma once

#include "lib_base/mstypes.h"
#include "lib_common/syslog.h"

constexpr msint kErrorLogMaxSize = 1000000;

// Path of the error log; the server core sets it at start.
extern char fLogFileName[256];
// Stores a path in fLogFileName; refuses (false, unchanged) one that does
// not fit.
bool SetLogFileName(const char* path);

// Returns 1 when the entry was written. bOverwrite starts a new, empty log
// first; bShowMsg also prints the entry on the console between
// "[BEGINLOG]" and "[ENDLOG]" lines.
msboolean LogError(const char* aMsg, msboolean bOverwrite = false,
                   eSysMsgType aMsgType = eSysMsgError, msboolean bShowMsg = true);
