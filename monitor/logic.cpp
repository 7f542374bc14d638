/*
 * Turns raw text from the command line and the server into values and strings that the windows can
 * show. splitUserList cuts the user list into records, field and atoiField read them by index, and
 * userRow formats one record as a row of cells; splitLog and splitTrace do the same cutting for
 * log lines and trace entries. The state that lasts between calls is the one tCompany object and
 * the tIoRate that a caller keeps from refresh to refresh.
 */
#include "monitor/logic.h"

#include <QDate>
#include <QObject>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Created on the first call and never deleted. Until setCompany runs it holds eNone, which the
// main window's logo and icon code treats like eQuvar, since it tests for eTrelm alone.
tCompany* tCompany::instance() {
  static tCompany* one = new tCompany;
  return one;
}

// Looks only at what follows the last '/': "/opt/trelmmon" becomes "TRELMMON" and gives eTrelm.
tCompany::eCompany getCompany(const QString& path) {
  QString up = path.toUpper();
  const int slash = up.lastIndexOf('/');
  if (slash >= 0) up = up.mid(slash + 1);
  return up.startsWith(QLatin1String("TRELM")) ? tCompany::eTrelm : tCompany::eQuvar;
}

namespace monitor {

// A later argument overrides an earlier one. "-shost1" sets the server to "host1", and "-p7891"
// sets the port to 7891.
tStartArgs parseArgs(const std::vector<std::string>& args) {
  tStartArgs a;
  for (const std::string& s : args) {
    if (s.find("-s") != std::string::npos) a.server = s.size() > 2 ? s.substr(2) : "";
    const size_t p = s.find("-p");
    if (p != std::string::npos) a.port = std::atoi(s.c_str() + p + 2);
    if (s.find("-l") != std::string::npos) a.language = s.size() > 2 ? s.substr(2) : "";
  }
  return a;
}

// The language wins over the locale. With neither "ru" nor "en" in it, the locale "pt_br" gives
// "monitor_pt_br".
std::string translationName(const std::string& localeLower, const std::string& language) {
  if (language.find("ru") != std::string::npos) return "monitor_ru_ru";
  if (language.find("en") != std::string::npos) return "monitor_en_us";
  return "monitor_" + localeLower;
}

// These values are 1000 times those of divisorOf, which turns a difference between refreshes into
// a rate per second, so the two must change together.
int intervalOf(int speed) { return speed == 2 ? 1000 : speed == 1 ? 2000 : 3000; }
int divisorOf(int speed) { return speed == 2 ? 1 : speed == 1 ? 2 : 3; }

// The last record needs no closing 0x01. "a", 0x02, 0x02, "b", 0x01 gives the one record {"a", "
// ", "b"}; null gives no records.
std::vector<tRecord> splitUserList(const char* text) {
  std::vector<tRecord> out;
  if (!text) return out;
  const char* p = text;
  while (*p) {
    const char* end = std::strchr(p, '\x01');
    if (!end) end = p + std::strlen(p);
    if (end > p) {
      tRecord r;
      const char* f = p;
      while (f < end) {
        const char* e = static_cast<const char*>(std::memchr(f, '\x02', size_t(end - f)));
        if (!e) e = end;
        // The trailing text after the last 0x02 is a field only when not empty.
        if (e == end && f == end) break;
        r.push_back(e == f ? std::string(" ") : std::string(f, size_t(e - f)));
        f = e + 1;
      }
      if (!r.empty()) out.push_back(std::move(r));
    }
    p = *end ? end + 1 : end;
  }
  return out;
}

// A missing index yields a shared static string, so the reference stays valid; a present field
// lives only as long as its record.
const std::string& field(const tRecord& r, size_t i) {
  static const std::string empty;
  return i < r.size() ? r[i] : empty;
}

int atoiField(const tRecord& r, size_t i) { return std::atoi(field(r, i).c_str()); }

// With divisor 3, sums of 300 and then 900 become 100 and 300: the first call returns 0, the
// second 200. A falling sum gives 0 and becomes the new base.
int tIoRate::feed(long long ioSum, int divisor) {
  const int total = int(std::llabs(ioSum / (divisor ? divisor : 1)));
  if (lastTotal == 0) lastTotal = total;
  int rate = total - lastTotal;
  if (rate < 0) rate = 0;
  if (rate > maxRate) maxRate = rate;
  lastTotal = total;
  return rate;
}

// A load figure of 400 on 4 processors gives 400 / 8 = 50, while cpuShown turns the same 400 into
// 4.0.
int cpuSample(double figure, bool loadAverage, int processors) {
  if (processors <= 0) processors = 1;
  const int cpu = int(figure);
  return loadAverage ? cpu / (2 * processors) : cpu;
}

double cpuShown(double figure, bool loadAverage) { return loadAverage ? figure / 100.0 : figure; }

// Text as wide as the column or wider comes back whole. The buffer holds 63 characters, so width
// must not exceed that.
QString padLeft(const std::string& s, int width) {
  char b[64];
  if (s.size() >= size_t(width)) return QString::fromLatin1(s.c_str());
  std::snprintf(b, sizeof b, "%*s", width, s.c_str());
  return QString::fromLatin1(b);
}

// Cells do not follow the field order: field 5 fills cell 5, field 4 fills cell 6, and cell 3 is
// computed. A total of 900 after 300 with divisor 3 shows "000200".
std::vector<QString> userRow(const tRecord& r, long long prevTotal, int divisor) {
  std::vector<QString> c(19);
  auto txt = [&](size_t i) { return QString::fromLatin1(field(r, i).c_str()); };
  auto orBlank = [&](size_t i) { return i < r.size() ? txt(i) : QStringLiteral(" "); };
  c[0] = padLeft(field(r, 0), 13) + QStringLiteral("  ");
  c[1] = txt(1);
  c[2] = padLeft(field(r, 2), 16);
  if (prevTotal < 0) {
    c[3] = QStringLiteral("---");
  } else {
    char b[32];
    std::snprintf(b, sizeof b, "%06i", int((atoiField(r, 2) - prevTotal) / (divisor ? divisor : 1)));
    c[3] = QString::fromLatin1(b);
  }
  c[4] = padLeft(field(r, 3), 4);
  const std::string& proc = field(r, 5);
  c[5] = proc == "1" ? QObject::tr("Executando...") : proc == "0" ? QStringLiteral(" ") : txt(5);
  c[6] = txt(4);
  c[7] = orBlank(6);
  c[8] = orBlank(7);
  c[9] = orBlank(8);
  c[10] = orBlank(9);
  c[11] = r.size() > 10 ? padLeft(field(r, 10), 13) : QStringLiteral(" ");
  c[12] = r.size() > 11 ? padLeft(field(r, 11), 13) : QStringLiteral(" ");
  if (r.size() > 12) {
    char b[64];
    std::snprintf(b, sizeof b, "%.2f", std::atof(field(r, 12).c_str()) / 1024.0);
    c[13] = QString::fromLatin1(b);
  } else {
    c[13] = QStringLiteral(" ");
  }
  c[14] = orBlank(13);
  c[15] = txt(14);
  c[16] = txt(16);
  c[17] = txt(17);
  return c;
}

void splitTrace(const std::string& text, std::string& routine, std::string& query) {
  const size_t close = text.find(')');
  if (!text.empty() && text[0] == '(' && close != std::string::npos) {
    routine = text.substr(1, close - 1);
    // For "(MAIN) SELECT 1" the bracket is at 5 and the statement starts at 7. The size test
    // matters because substr throws when its start lies past the end, as with "(MAIN)" alone.
    query = close + 2 <= text.size() ? text.substr(close + 2) : std::string();
  } else {
    routine.clear();
    query = text;
  }
}

QString traceSeq(int n) { return QString::asprintf("%7d", n); }

QString traceTime(double t) {
  char b[64];
  std::snprintf(b, sizeof b, "%3.3f", t);
  return padLeft(b, 7);
}

std::vector<tLogLine> splitLog(const char* text) {
  std::vector<tLogLine> out;
  if (!text) return out;
  const char* p = text;
  while (*p) {
    const char* end = std::strchr(p, '\n');
    if (!end) end = p + std::strlen(p);
    const std::string line(p, size_t(end - p));
    if (!line.empty()) {
      tLogLine l;
      // The prefix is ten characters, a blank, eight characters, then " : ". That puts the second
      // blank at 19 and the message at 22, which is b2 + 3.
      if (line.size() > 22 && line[10] == ' ' && line[20] == ':') {
        const size_t b1 = line.find(' ');
        const size_t b2 = line.find(' ', b1 + 1);
        l.date = line.substr(0, b1);
        l.time = line.substr(b1 + 1, b2 - b1 - 1);
        l.message = b2 + 3 <= line.size() ? line.substr(b2 + 3) : std::string();
      } else {
        l.message = line;
      }
      out.push_back(std::move(l));
    }
    p = *end ? end + 1 : end;
  }
  return out;
}

QString safeFileName(const QString& name) {
  QString s = name;
  // Pairs of dots go first and a single dot stays, so "../a.txt" becomes "___a.txt".
  s.replace(QLatin1String(".."), QLatin1String("__"));
  for (QChar& ch : s)
    if (ch == '/' || ch == '\\' || ch.unicode() < 0x20 || ch.unicode() == 0x7f) ch = '_';
  return s;
}

QString todayStamp() {
  const QDate d = QDate::currentDate();
  return QString::asprintf("%02d%02d%04d", d.day(), d.month(), d.year());
}

}  // namespace monitor
