// The program's built-in pictures (icon, brand logos, platform images,
// wizard buttons), drawn at start.
#pragma once

#include <QPixmap>

namespace monitor {
// role: "icon", "quvar", "trelm", "quvarSmall", "trelmSmall", "linux", "win",
// "sun", "ibm", "hp", "itanium", "as400", "connect", "photo", "index", "diag".
QPixmap picture(const char* role);
}  // namespace monitor

// Prints the warning of a form slot that its logic class does not override.
#define MONITOR_STUB(cls, sig) qWarning("%s::%s: Not implemented yet", cls, sig)
