// Mass changes of table data run in blocks of record numbers so that no
// statement locks a whole large table; a block that fails on a lock-wait
// time-out is tried again a bounded number of times, never after shutdown
// was asked for.
#pragma once

constexpr long long kRecnoBlock = 4096;
constexpr int kBlockRetryLimit = 10;

// Set by the server when it begins to shut down.
void SetDbShutdownRequested(bool on);
bool DbShutdownRequested();
