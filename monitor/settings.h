// The Configuration page's logic that needs no window: the checks of the
// General and Advanced sub-pages, the count conversion, the changed flags,
// and monitor::ini, the per-section Disable flag on the server.
#pragma once

#include <QString>

namespace monitor {

// The texts with only the space character removed at both ends.
QString trimSpaces(const QString& s);
// A count as typed: leading blanks, an optional sign and the leading digits
// (none give 0), taken as a 16-bit signed value.
short countOf(const QString& typed);

// The first refusal of a General save, or an empty text when it may be written.
QString generalRefusal(const QString& admin, const QString& password, const QString& retype, const QString& guest,
                       const QString& guestPassword, const QString& guestRetype);
// The first refusal of an Advanced save, or an empty text.
QString advancedRefusal(const QString& min, const QString& max, const QString& inc);

// What the password boxes show: never the stored password, a mask of the
// length a short one was padded to. A box still holding it is not written.
QString passwordMask();

// The changed flags of the sub-pages: General, one per kind the one list
// of kinds gives a page, Audit Trail and Advanced.
enum eConfigPage {
  eGeneral,
#ifndef Q_MOC_RUN  // moc need not follow the list
#define MONITOR_KIND_PAGE(name, label, page) e##page,
#include "monitor/kindpages.def"
#undef MONITOR_KIND_PAGE
#endif
  eAuditTrail,
  eAdvanced,
  eConfigPages
};

// The server's Disable flag of a section ("General", a kind, an
// environment), through the process's administration connection. Both
// throw "Falha de comunicação" on a failed exchange.
class ini {
 public:
  virtual ~ini() = default;
  void disable(const char* section, bool on);
  bool is_disabled(const char* section);
};

}  // namespace monitor
