/*
 * Checks what was typed on the General and Advanced sub-pages, and reads or writes a section's
 * Disable flag on the server. The refusal functions take the raw box texts, clean names with
 * trimSpaces and turn counts into numbers with countOf, then return the first message that
 * applies, so the order of the tests decides which one is shown. They keep no state and write
 * nothing: an empty result is the caller's leave to save.
 */
#include "monitor/settings.h"

#include <cstdint>

#include "monitor/connection.h"

namespace monitor {

QString trimSpaces(const QString& s) {
  int b = 0, e = s.size();
  while (b < e && s[b] == QLatin1Char(' ')) ++b;
  while (e > b && s[e - 1] == QLatin1Char(' ')) --e;
  return s.mid(b, e - b);
}

short countOf(const QString& typed) {
  const QByteArray t = typed.toLatin1();
  int i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r' || t[i] == '\v' || t[i] == '\f'))
    ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  // Unsigned arithmetic wraps instead of overflowing, and only the low 16 bits are kept at the
  // end: 70000 gives 4464 and 40000 gives -25536.
  uint32_t v = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) v = v * 10 + uint32_t(t[i] - '0');
  if (negative) v = 0u - v;
  return short(int16_t(uint16_t(v & 0xffffu)));
}

QString generalRefusal(const QString& admin, const QString& password, const QString& retype, const QString& guest,
                       const QString& guestPassword, const QString& guestRetype) {
  const QString a = trimSpaces(admin), g = trimSpaces(guest);
  if (password != retype)
    return QString::fromUtf8("A senha e sua confirmação para usuário Administrador devem ser idênticas.");
  if (guestPassword != guestRetype)
    return QString::fromUtf8("A senha e sua confirmação para usuário de Monitoramento devem ser idênticas.");
  // Two blank names also compare equal and are refused here, so the tests below meet at most one
  // blank name.
  if (a.compare(g, Qt::CaseInsensitive) == 0)
    return QString::fromUtf8(
        "Usuário Administrador e Monitoramento não podem ser iguais. Altere o nome de um dos usuários.");
  if (!password.isEmpty() && a.isEmpty())
    return QString::fromUtf8(
        "Não é possível gravar a senha. Nome do usuário Administrador está em branco. Preencha o nome do usuário "
        "Administrador.");
  if (!guestPassword.isEmpty() && g.isEmpty())
    return QString::fromUtf8(
        "Não é possível gravar a senha. Nome do usuário de monitoramento está em branco. Preencha o nome do usuário "
        "de monitoramento.");
  return QString();
}

QString advancedRefusal(const QString& min, const QString& max, const QString& inc) {
  const short lo = countOf(min), hi = countOf(max), step = countOf(inc);
  if (lo <= 0) return QString::fromUtf8("Número de processos inicial inválido.");
  // A maximum of 0 skips the comparison with the initial count; a negative one is refused, since
  // lo is at least 1 here.
  if (hi != 0 && hi < lo) return QString::fromUtf8("Número de processos máximo inválido.");
  if (step <= 0) return QString::fromUtf8("Número de processos em espera inválido.");
  return QString();
}

QString passwordMask() { return QString(10, QLatin1Char(' ')); }

namespace {
// Thrown as a const char*, so a handler must catch that type; one for std::exception does not see
// it.
const char* const kLost = "Falha de comunicação";
}

void ini::disable(const char* section, bool on) {
  if (tAdmin(velmorix::instance()->hwnd()).writeInteger(section, "Disable", on ? 1 : 0) < 0)
    throw kLost;
}

bool ini::is_disabled(const char* section) {
  int value = 0;
  if (tAdmin(velmorix::instance()->hwnd()).readInteger(section, "Disable", 0, value) < 0)
    throw kLost;
  return value != 0;
}

}  // namespace monitor
