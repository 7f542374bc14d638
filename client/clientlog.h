// The client library's configuration and diagnostics: the optional
// skorv.ini in the current directory (read once through one configuration
// cache), the switches read from its [GENERAL] section, and the log line
// writer that sends each message to standard output, to skorv.log in the
// current directory, to both or nowhere.
//
// Every msprintf of the library (and of the foundation code it carries)
// lands here: the library installs its own console sink when it is loaded.
#pragma once

class tConfigCache;

// The cache over ./skorv.ini, made on first use when the file exists;
// null while it does not (the next call looks again).
tConfigCache* GetClientConfigCache();

// Each switch is fixed by its first query for the rest of the process.
bool ClientLogEnable();
bool ClientEchoEnable();
bool ZQApiTraceEnable();
bool CacheTraceEnable();
bool ZQApiMemProfilerEnable();

// msprintf of "[tag] message", formatted into at most 10,224 bytes.
int skorvlog(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Flushes and closes skorv.log; the next logged line opens it again.
void CloseClientLog();

// Makes the library's sink the console sink (idempotent; also done at load).
void InstallClientSink();
