#include "lib_velmorix/isam/cursorprocess.h"

namespace {
tCursorProcess gProcess;
}  // namespace

const tCursorProcess& CursorProcess() { return gProcess; }

void SetCursorProcess(const tCursorProcess& values) { gProcess = values; }
