// Runs one gzip-like command line through the engine, under waitZip, and
// returns its exit code (0 success, 1 error, 2 warning). Installs no signal
// handlers: that is the business of a stand-alone program.
#pragma once

int gzipCommandLine(int argc, char** argv);
