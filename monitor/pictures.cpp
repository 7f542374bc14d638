/*
 * Draws small labelled badges in code, so the program needs no image files for them. picture looks
 * a role up in a fixed table of size, colour and text and hands that row to badge, which paints
 * it. Nothing is cached: each call paints a new pixmap.
 */
#include "monitor/pictures.h"

#include <QPainter>

#include <cstring>

namespace monitor {

QPixmap picture(const char* role) {
  struct tPic {
    const char* role;
    int w, h;
    QColor back;
    const char* text;
  };
  static const tPic pics[] = {
      {"icon", 32, 32, QColor(0, 90, 160), "T"},        {"quvar", 110, 45, QColor(0, 90, 160), "Quvar"},
      {"trelm", 110, 45, QColor(130, 30, 30), "Trelm"}, {"quvarSmall", 24, 24, QColor(0, 90, 160), "Q"},
      {"trelmSmall", 24, 24, QColor(130, 30, 30), "T"}, {"linux", 70, 70, QColor(240, 200, 0), "Linux"},
      {"win", 70, 70, QColor(0, 120, 215), "WinNT"},    {"sun", 70, 70, QColor(90, 60, 160), "SUN"},
      {"ibm", 70, 70, QColor(30, 60, 150), "AIX"},      {"hp", 70, 70, QColor(0, 150, 210), "HP-UX"},
      {"itanium", 70, 70, QColor(0, 110, 180), "IA64"}, {"as400", 70, 70, QColor(60, 60, 60), "AS/400"},
      {"connect", 48, 48, QColor(0, 140, 70), "DB"},    {"photo", 48, 48, QColor(120, 80, 20), "IDX"},
      {"index", 48, 48, QColor(70, 70, 140), "VIX"},    {"diag", 48, 48, QColor(160, 90, 0), "DIAG"},
      {"side", 140, 280, QColor(0, 90, 160), "T"}, {"alert", 32, 32, QColor(220, 170, 0), "!"},
  };
  // The first row whose role matches exactly, case included, wins; an unknown role falls through
  // to a null pixmap.
  for (const tPic& p : pics)
    if (std::strcmp(p.role, role) == 0) return badge(p.w, p.h, p.back, p.text);
  return QPixmap();
}

QPixmap badge(int w, int h, QColor back, const char* text) {
  QPixmap pm(w, h);
  // A new QPixmap holds undefined pixels, so the corners outside the rounded shape must be cleared
  // first.
  pm.fill(Qt::transparent);
  QPainter g(&pm);
  g.setRenderHint(QPainter::Antialiasing);
  g.setBrush(back);
  g.setPen(Qt::NoPen);
  g.drawRoundedRect(QRectF(1, 1, w - 2, h - 2), 5, 5);
  g.setPen(Qt::white);
  QFont f = g.font();
  f.setBold(true);
  // A third of the height, but at least 9 pixels: 45 gives 15, while 24 would give 8 and is raised
  // to 9.
  f.setPixelSize(qMax(9, h / 3));
  g.setFont(f);
  g.drawText(QRect(0, 0, w, h), Qt::AlignCenter, QString::fromLatin1(text));
  return pm;
}

}  // namespace monitor
