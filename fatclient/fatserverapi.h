#pragma once

#include "lib_base/mstypes.h"

class tCommBuffer;
class tFATDBServer;

// The processor seen from the client, whose headers cannot meet the
// server's (both name their own record-number type).
tFATDBServer* NewFatServer(tCommBuffer* buffer);
msint16 FatLocalConnect(tFATDBServer* srv, const char* environment, const char* user, const char* osUser,
                        const char* computer);
void FatExecute(tFATDBServer* srv);
void FatConnected(tFATDBServer* srv, const char* apiBuild);
// The end line (when `connected`), Done and the deletion, frame included
// unless `keepFrame` (the client then still owns its buffer).
void FatEnd(tFATDBServer* srv, msboolean connected, msboolean keepFrame = false);
