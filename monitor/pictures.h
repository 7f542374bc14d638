// The program's built-in pictures (icon, brand logos, platform images,
// wizard buttons), drawn at start.
#pragma once

#include <QColor>
#include <QPixmap>

namespace monitor {
// role: "icon", "quvar", "trelm", "quvarSmall", "trelmSmall", "linux", "win",
// "sun", "ibm", "hp", "itanium", "as400", "connect", "photo", "index", "diag".
QPixmap picture(const char* role);
// A rounded badge of that colour with the text in white: what every built-in
// picture is, and what a database kind's form draws for its own picture.
QPixmap badge(int w, int h, QColor back, const char* text);
}  // namespace monitor

// Prints the warning of a form slot that its logic class does not override.
#define MONITOR_STUB(cls, sig) qWarning("%s::%s: Not implemented yet", cls, sig)
