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
      {"mssql", 64, 64, QColor(160, 40, 40), "MSSQL"},  {"oracle", 64, 64, QColor(200, 30, 30), "ORA"},
      {"db2", 64, 64, QColor(30, 70, 150), "DB2"},      {"informix", 64, 64, QColor(40, 100, 60), "IFX"},
      {"sybase", 64, 64, QColor(20, 90, 140), "SYB"},   {"odbc", 64, 64, QColor(90, 90, 90), "ODBC"},
      {"postgres", 64, 64, QColor(50, 100, 150), "PG"}, {"mysql", 64, 64, QColor(0, 110, 140), "MY"},
      {"openedge", 64, 64, QColor(90, 150, 40), "OE"},  {"ctree", 64, 64, QColor(110, 60, 130), "CT"},
      {"side", 140, 280, QColor(0, 90, 160), "T"}, {"alert", 32, 32, QColor(220, 170, 0), "!"},
  };
  for (const tPic& p : pics) {
    if (std::strcmp(p.role, role) != 0) continue;
    QPixmap pm(p.w, p.h);
    pm.fill(Qt::transparent);
    QPainter g(&pm);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(p.back);
    g.setPen(Qt::NoPen);
    g.drawRoundedRect(QRectF(1, 1, p.w - 2, p.h - 2), 5, 5);
    g.setPen(Qt::white);
    QFont f = g.font();
    f.setBold(true);
    f.setPixelSize(qMax(9, p.h / 3));
    g.setFont(f);
    g.drawText(QRect(0, 0, p.w, p.h), Qt::AlignCenter, QString::fromLatin1(p.text));
    return pm;
  }
  return QPixmap();
}

}  // namespace monitor
