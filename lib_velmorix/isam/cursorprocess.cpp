/*
 * Holds one process-wide set of values, replaced as a whole, and answers null without a
 * configuration hook.
 */
#include "lib_velmorix/isam/cursorprocess.h"

namespace {
tCursorProcess gProcess;
}  // namespace

const tCursorProcess& CursorProcess() { return gProcess; }

tConfigCache* ProcessConfiguration() { return gProcess.configuration ? gProcess.configuration() : nullptr; }

void SetCursorProcess(const tCursorProcess& values) { gProcess = values; }
