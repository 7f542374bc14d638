// The in-process library's console: every msprintf message goes to standard
// output as it is and, with [GENERAL] ConsoleLog (default 1), to the console
// file ([GENERAL] ConsoleFile, default the server directory + "dbconsole.log")
// behind a "dd/mm/yyyy hh:mm:ss : " stamp. Past [GENERAL] ConsoleMaxSize
// bytes the file moves to its ".bak" name and a fresh one starts.
#pragma once

// Installs the console sink and opens the console file.
void FatOpenConsoleLog();
// Prints the finishing line and closes the console file.
void FatCloseConsoleLog();
// Stops the services, ends every in-process session and deletes the server
// globals and the thread registry; nothing when no server runs.
void mainShutDown();
// "Linux (x64)", the server type the server program reports.
const char* FATServerType();

namespace velmorix {
class tString;
}
// The memory report line of the library: no pool of its own to report.
void InfoSmartHeap(velmorix::tString& text);
// Nothing to compact: the library's memory comes from the C library.
void CompactSmartHeap();
