// The monitor's logic that needs no window: the command line, the branding,
// the server's user list, rates, trace entries, log lines and file names.
#pragma once

#include <QString>

#include <string>
#include <vector>

class tCompany {
 public:
  enum eCompany { eNone = 0, eQuvar = 1, eTrelm = 2 };
  static tCompany* instance();
  void setCompany(eCompany c) { fCompany = c; }
  eCompany& getCompany() { return fCompany; }

 private:
  eCompany fCompany = eNone;
};
// 2 when the program's file name (upper-cased) begins with "TRELM", else 1.
tCompany::eCompany getCompany(const QString& path);

namespace monitor {

// What the command line and the locale decide at start.
struct tStartArgs {
  std::string server = "localhost";
  int port = 7890;
  std::string language;
};
// argv from index 1 on; each of "-s", "-p", "-l" may stand anywhere in an argument.
tStartArgs parseArgs(const std::vector<std::string>& args);
// Translation file name (without ".qm") for the lower-cased locale and the language.
std::string translationName(const std::string& localeLower, const std::string& language);

// Refresh speed: 2 fast, 1 normal, 0 (or anything else) slow.
int intervalOf(int speed);
int divisorOf(int speed);

// The user list text: records ended by 0x01, fields ended by 0x02. Empty
// records are skipped; an empty field reads as one blank.
using tRecord = std::vector<std::string>;
std::vector<tRecord> splitUserList(const char* text);
const std::string& field(const tRecord& r, size_t i);  // "" when missing
int atoiField(const tRecord& r, size_t i);

// Information page sums and the per-second rate.
struct tIoRate {
  int lastTotal = 0;
  int maxRate = 0;
  // Feeds one refresh's IO sum; returns the rate shown (never negative).
  int feed(long long ioSum, int divisor);
  void reset() { lastTotal = maxRate = 0; }
};
// The graph's processor sample and the LCD's figure.
int cpuSample(double figure, bool loadAverage, int processors);
double cpuShown(double figure, bool loadAverage);

// One row of the Users page from a record; prevTotal < 0 when the
// connection has no earlier total (shows "---").
std::vector<QString> userRow(const tRecord& r, long long prevTotal, int divisor);
QString padLeft(const std::string& s, int width);

// A trace entry: "(" routine ") " statement, or the statement alone.
void splitTrace(const std::string& text, std::string& routine, std::string& query);
QString traceSeq(int n);
QString traceTime(double t);

// An error log line: date, time and message when it has the server's prefix.
struct tLogLine {
  std::string date, time, message;
};
std::vector<tLogLine> splitLog(const char* text);

// A file name proposed from server texts: path separators, ".." and control
// characters become '_'.
QString safeFileName(const QString& name);
// Today's date as ddmmyyyy.
QString todayStamp();

}  // namespace monitor
