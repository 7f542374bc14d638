/*
 * Checks the log through its three ways in: the KOV_LOG macro, which obeys the level mask, the
 * buffered kov::log::_log lines, which do not, and the printf-like log_kov::write. Lines end up
 * either in files inside a temporary working directory or in the CapturedLog writer, and are then
 * matched against one fixed line shape. Mask, name, writer and limits belong to the whole process,
 * so each test runs in a fresh one. A test sets the name and calls init before it logs, because
 * the file is named and opened from those settings.
 */
#include <gtest/gtest.h>

#include <regex>

#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/tests/kov_test_support.h"
#include "tests/support/fresh_process.h"

using kovtest::CapturedLog;
using kovtest::TempCwd;

namespace {

// The groups are the three-letter tag, the four-digit source line, the level letter and the text.
// A dot does not match a newline here, so one match cannot run over two lines.
const std::regex kLine(R"(\d{6}_\d{6} [0-9A-F]{8} ([A-Z]{3})(\d{4}) ([A-Z]) (.*)\n)");

TEST(KovLog, DefaultFileGetsEveryLineInTheFixedShape) {
  IN_A_FRESH_PROCESS();
  TempCwd cwd;
  int n = 7;
  // Both statements share one source line so that __LINE__ gives where the same number the macro
  // records.
  int where = __LINE__; KOV_LOG(LEVEL_ERROR, 'E', "KCT") << "direct " << n;
  // The level streams as its number, 16, which is why the text expected below is "buffered 16 s".
  // A mask of 15 therefore leaves debug out.
  kov::log::_log('W', "KUT", 12) << "buffered " << log_kov::LEVEL_DEBUG << " " << std::string("s");
  KOV_LOG(LEVEL_DEBUG, 'D', "KCT") << "not in the default mask";
  { kov::log::_log('D', "KUT", 13) << "debug lines are made only when debug() says so"; }
  EXPECT_FALSE(log_kov::debug());
  log_kov::write("info %d", 3);
  log_kov::write(log_kov::LEVEL_MSG, "unlettered %s", "level");

  auto files = cwd.files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(log_\d{6}_\d{6}\.txt)"))) << files[0];
  EXPECT_EQ(std::string(log_kov::getName()), files[0]);
  std::string text = kovtest::readFile(files[0]);
  std::vector<std::string> got;
  // Searching skips whatever is not in the line shape, so got holds just the well-formed lines,
  // each reduced to tag, letter and text.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kLine); it != std::sregex_iterator(); ++it)
    got.push_back((*it)[1].str() + "|" + (*it)[3].str() + "|" + (*it)[4].str());
  std::smatch m;
  // The first match is the direct line, so its number must equal where, padded with zeros to four
  // digits.
  ASSERT_TRUE(std::regex_search(text, m, kLine));
  char want[8];
  snprintf(want, sizeof want, "%04d", where);
  EXPECT_EQ(m[2].str(), want);
  EXPECT_EQ(got, (std::vector<std::string>{"KCT|E|direct 7", "KUT|W|buffered 16 s", "KUT|D|debug lines are made only when debug() says so",
                                           "LOG|I|info 3", "LOG|I|unlettered level"}));
}

TEST(KovLog, ExternalWriterGetsEscapedLinesAndMaskIsHonoured) {
  IN_A_FRESH_PROCESS();
  // The arguments are the level mask, whether to write a file, the external writer, how many files
  // to keep and the size in bytes at which to rotate. Here the writer alone receives the lines.
  log_kov::init(log_kov::LEVEL_ERROR | log_kov::LEVEL_DEBUG, false, &CapturedLog::writer, 0, 0);
  KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "tab\there \x01 end";
  KOV_LOG(LEVEL_WARNING, 'W', "ENG") << "masked out";
  log_kov::write("info is masked out");
  kov::log::_log('N', "HND", 5) << "buffered lines ignore the mask";
  EXPECT_TRUE(log_kov::debug());
  EXPECT_TRUE(log_kov::is_open());
  auto lines = CapturedLog::lines();
  // Two of the four lines arrive: the error, whose bit is in the mask, and the buffered one. The
  // warning and the info line are dropped.
  ASSERT_EQ(lines.size(), 2u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, kLine)) << lines[0];
  // The control byte 1 becomes the four visible characters \x01, while a tab passes unchanged.
  EXPECT_EQ(m[4].str(), "tab\there \\x01 end");
  ASSERT_TRUE(std::regex_match(lines[1], m, kLine)) << lines[1];
  EXPECT_EQ(m[1].str() + m[2].str() + m[3].str(), "HND0005N");

  // The registered log thread records no buffered lines; others still do.
  kov::log::setLogThread();
  EXPECT_FALSE(kov::log::isLogThread());
  kov::log::_log('E', "HND", 6) << "from the log thread";
  // The temporary hands over its text when it is destroyed at the end of the statement, and the
  // join makes sure that has happened before the capture is searched.
  std::thread([] { kov::log::_log('E', "HND", 7) << "from another thread"; }).join();
  kov::log::cleanLogThread();
  EXPECT_FALSE(CapturedLog::contains("from the log thread"));
  EXPECT_TRUE(CapturedLog::contains("from another thread"));

  // Manipulators shape the values after them, on their own line only.
  { LogLineKov("ENG", 7, 'N') << log_hex << 255 << log_dec << " " << 255 << " [" << log_width_kov(5) << log_fill_kov('*') << 7 << "] "
                                << log_hex << 16; }
  int next = __LINE__; KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "prefix in decimal";
  std::smatch fm;
  // The last captured line is the decimal prefix check, so the one before it carries the
  // manipulators.
  std::string manip = CapturedLog::lines()[CapturedLog::lines().size() - 2];
  ASSERT_TRUE(std::regex_match(manip, fm, kLine)) << manip;
  // The width of 5 pads only the 7 that follows it. The closing 16 prints as 10 because hex was
  // switched on again, and it is left on at the end of the line on purpose.
  EXPECT_EQ(fm[4].str(), "ff 255 [****7] 10");
  std::string after = CapturedLog::lines().back();
  ASSERT_TRUE(std::regex_match(after, fm, kLine)) << after;
  // If hex had leaked into the next line, its source line number would be printed in hex and would
  // not read back as next.
  EXPECT_EQ(std::stoi(fm[2].str()), next);

  kov::log::stop_log();
  kov::log::_log('E', "HND", 8) << "while stopped";
  KOV_LOG(LEVEL_ERROR, 'E', "HND") << "while stopped";
  kov::log::restore_log();
  KOV_LOG(LEVEL_ERROR, 'E', "HND") << "after restore";
  EXPECT_FALSE(CapturedLog::contains("while stopped"));
  EXPECT_TRUE(CapturedLog::contains("after restore"));
}

TEST(KovLog, BufferedLinesOfManyThreadsStayWhole) {
  IN_A_FRESH_PROCESS();
  log_kov::init(15, false, &CapturedLog::writer, 0, 0);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([t] {
      for (int i = 0; i < 200; ++i) kov::log::_log('N', "LTH", t) << "thread " << t << " line " << i << " end";
    });
  for (auto& t : ts) t.join();
  auto lines = CapturedLog::lines();
  // 4 threads times 200 lines: a lost line changes the count, and two mixed lines fail the pattern
  // below.
  ASSERT_EQ(lines.size(), 800u);
  for (auto& l : lines) ASSERT_TRUE(std::regex_match(l, std::regex(R"(.* thread \d line \d+ end\n)"))) << l;
}

TEST(KovLog, FixedNameMovesTheEarlierFileToBak) {
  IN_A_FRESH_PROCESS();
  TempCwd cwd;
  { std::ofstream("kov.log") << "earlier run\n"; std::ofstream("kov.log.bak") << "older run\n"; }
  // The leading star asks for a fixed name: it is not part of the file name, and no time stamp is
  // added.
  log_kov::setName("*kov.log");
  KOV_LOG(LEVEL_ERROR, 'E', "LOG") << "new run";
  EXPECT_EQ(std::string(log_kov::getName()), "kov.log");
  EXPECT_EQ(cwd.files(), (std::vector<std::string>{"kov.log", "kov.log.bak"}));
  // Only one backup is kept: the earlier file took the place of the older .bak, whose text is
  // gone.
  EXPECT_EQ(kovtest::readFile("kov.log.bak"), "earlier run\n");
  EXPECT_NE(kovtest::readFile("kov.log").find(" E new run\n"), std::string::npos);
}

TEST(KovLog, FileThatCannotBeOpenedSwitchesTheLogOff) {
  IN_A_FRESH_PROCESS();
  TempCwd cwd;
  log_kov::setName("no/such/dir/log_");
  KOV_LOG(LEVEL_ERROR, 'E', "LOG") << "lost";
  EXPECT_FALSE(log_kov::is_open());
  // Once opening has failed, even the error level reports itself disabled, so callers that ask
  // first skip their lines.
  EXPECT_FALSE(log_kov::enabled(log_kov::LEVEL_ERROR));
  kov::log::_log('E', "LOG", 1) << "not waited for";  // must not block or write
  EXPECT_TRUE(cwd.files().empty());
}

TEST(KovLog, InitKeepsOnlyTheNewestTimeStampedFiles) {
  IN_A_FRESH_PROCESS();
  TempCwd cwd;
  for (const char* n : {"log_240101_000000.txt", "log_240102_000000.txt", "log_240103_000000.txt",
                        "log_240104_000000.txt", "log_1.txt"})
    std::ofstream(n) << "x";
  log_kov::init(15, true, nullptr, 3, 0);
  // A limit of 3 leaves two stamped files, which makes room for the one the next line will open.
  // log_1.txt does not have the stamp's shape, so it is neither counted nor removed.
  EXPECT_EQ(cwd.files(), (std::vector<std::string>{"log_1.txt", "log_240103_000000.txt", "log_240104_000000.txt"}));
  log_kov::init(15, true, nullptr, 0, 0);  // 0 keeps everything
  EXPECT_EQ(cwd.files().size(), 3u);
}

TEST(KovLog, SizeRotationKeepsMaxFilesAndChainsThem) {
  IN_A_FRESH_PROCESS();
  TempCwd cwd;
  log_kov::init(15, true, nullptr, 3, 1000);
  std::string pad(100, 'p');
  // Until a fourth file is made: three rotations, each at least 2 seconds
  // after the previous name.
  std::vector<std::string> names;
  // Each line is some 140 bytes, so about eight of them fill a file. The cap of 200 ends the loop
  // if rotation never happens.
  for (int i = 0; i < 200 && names.size() < 4; ++i) {
    KOV_LOG(LEVEL_NORMAL, 'N', "LOG") << "line " << i << " " << pad;
    // The name changes within the call that crosses the limit, so comparing it after each line
    // records every file once, in order of creation.
    if (names.empty() || names.back() != log_kov::getName()) names.push_back(log_kov::getName());
  }
  ASSERT_EQ(names.size(), 4u);
  KOV_LOG(LEVEL_NORMAL, 'N', "LOG") << "last line";
  auto files = cwd.files();
  ASSERT_EQ(files.size(), 3u);
  std::string newest = kovtest::readFile(files[2]);
  std::string middle = kovtest::readFile(files[1]);
  // Searching backwards from position 0 can match only at the start, so this demands that the new
  // file opens with the name of the one before it.
  EXPECT_EQ(newest.rfind("*** continuando log do arquivo " + files[1] + "\n", 0), 0u) << newest.substr(0, 200);
  EXPECT_NE(newest.find("*** removeu log_"), std::string::npos);
  EXPECT_NE(middle.find("{END LOG}\n"), std::string::npos);
  // Making the fourth file removed the first, which keeps the total at three; the newest file
  // records that removal.
  EXPECT_EQ(files, (std::vector<std::string>{names[1], names[2], names[3]}));
  EXPECT_NE(newest.find("*** removeu " + names[0] + "\n"), std::string::npos);
  EXPECT_NE(newest.find(" N last line\n"), std::string::npos);
  // Each full file stopped right after the line that crossed 1000 bytes.
  EXPECT_GE(middle.size(), 1000u);
  // The allowance is two lines of 160 bytes, or 1320 in all: one for the line that crossed the
  // limit and one for the closing marks.
  EXPECT_LT(middle.size(), 1000u + 2 * (pad.size() + 60));
}

TEST(KovLog, RotationWithoutAFileLimitKeepsTheCurrentFile) {
  IN_A_FRESH_PROCESS();
  TempCwd cwd;
  log_kov::init(15, true, nullptr, 0, 200);
  KOV_LOG(LEVEL_NORMAL, 'N', "LOG") << std::string(250, 'p');  // crosses 200 bytes: rotate
  KOV_LOG(LEVEL_NORMAL, 'N', "LOG") << "after rotation";
  auto files = cwd.files();
  ASSERT_EQ(files.size(), 1u);
  // With no limit on files, rotation must still leave a single file, and getName must point to it.
  EXPECT_EQ(files[0], log_kov::getName());
  EXPECT_NE(kovtest::readFile(files[0]).find(" N after rotation\n"), std::string::npos);
}

TEST(KovLog, FormattedLinesTakeTheLetterAndBitOfTheirLevel) {
  IN_A_FRESH_PROCESS();
  using L = log_kov;
  // Each case sets one mask and writes one level. LEVEL_MSG and LEVEL_UV pass under the info bit
  // and take its letter; the MSG bit in the mask does not let a MSG line through.
  struct {
    unsigned mask;
    L::LogLevel level;
    const char* want;  // the level letter, or null when the line is dropped
  } cases[] = {
      {L::LEVEL_ERROR | L::LEVEL_INFO, L::LEVEL_ERROR, "E"}, {L::LEVEL_ERROR | L::LEVEL_INFO, L::LEVEL_WARNING, nullptr},
      {L::LEVEL_WARNING, L::LEVEL_WARNING, "W"},              {L::LEVEL_NORMAL, L::LEVEL_NORMAL, "N"},
      {L::LEVEL_DEBUG, L::LEVEL_DEBUG, "D"},                  {15, L::LEVEL_DEBUG, nullptr},
      {L::LEVEL_HTTP_HEADERS, L::LEVEL_HTTP_HEADERS, "H"},    {L::LEVEL_HTTP_PARSE, L::LEVEL_HTTP_PARSE, "P"},
      {L::LEVEL_INFO, L::LEVEL_MSG, "I"},                     {L::LEVEL_MSG | L::LEVEL_ERROR, L::LEVEL_MSG, nullptr},
      {L::LEVEL_INFO, L::LEVEL_UV, "I"},
  };
  int i = 0;
  for (auto& c : cases) {
    log_kov::init(c.mask, false, &CapturedLog::writer, 0, 0);
    // Numbered texts keep a line captured for one case from being taken for another's. An empty
    // found means the line was dropped.
    std::string text = "case " + std::to_string(i++) + " end";
    log_kov::write(c.level, "%s", text.c_str());
    std::string found;
    for (auto& l : CapturedLog::lines()) {
      std::smatch m;
      if (std::regex_match(l, m, kLine) && m[4].str() == text) found = m[1].str() + m[3].str();
    }
    EXPECT_EQ(found, c.want ? std::string("LOG") + c.want : std::string()) << text;
  }
}

TEST(KovLog, DirectLinesOfManyThreadsStayWhole) {
  IN_A_FRESH_PROCESS();
  log_kov::init(15, false, &CapturedLog::writer, 0, 0);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([t] {
      for (int i = 0; i < 300; ++i) KOV_LOG(LEVEL_NORMAL, 'N', "LTH") << "thread " << t << " line " << i << " end";
    });
  for (auto& t : ts) t.join();
  auto lines = CapturedLog::lines();
  // 4 threads times 300 lines, this time through the direct macro, which must keep lines whole
  // without the buffered path.
  ASSERT_EQ(lines.size(), 1200u);
  const std::regex whole(R"(\d{6}_\d{6} [0-9A-F]{8} LTH\d{4} N thread \d line \d+ end\n)");
  for (auto& l : lines) ASSERT_TRUE(std::regex_match(l, whole)) << l;
}

// A prefix with a folder: the old files are looked for and removed there,
// and the new name carries the local date and time.
TEST(KovLog, APrefixWithAFolderKeepsItsFilesThere) {
  IN_A_FRESH_PROCESS();
  TempCwd cwd;
  std::filesystem::create_directory("sub");
  for (const char* n : {"sub/log_240101_000000.txt", "sub/log_240102_000000.txt", "sub/log_240103_000000.txt",
                        "log_240101_000000.txt"})
    std::ofstream(n) << "x";
  // The prefix must be set before init, because init looks for old files under the prefix in
  // force.
  log_kov::setName("sub/log_");
  log_kov::init(15, true, nullptr, 2, 0);
  EXPECT_EQ(cwd.files(), (std::vector<std::string>{"log_240101_000000.txt", "sub"})) << "a file outside the folder went";
  EXPECT_FALSE(std::filesystem::exists("sub/log_240101_000000.txt"));
  EXPECT_FALSE(std::filesystem::exists("sub/log_240102_000000.txt"));
  // A limit of 2 leaves one old file, again making room for the next.
  EXPECT_TRUE(std::filesystem::exists("sub/log_240103_000000.txt"));

  auto now = [] {
    char b[16];
    time_t t = time(nullptr);
    struct tm tm;
    localtime_r(&t, &tm);
    strftime(b, sizeof b, "%y%m%d_%H%M%S", &tm);
    return std::string(b);
  };
  std::string before = now();
  KOV_LOG(LEVEL_ERROR, 'E', "LOG") << "in the folder";
  std::string after = now();
  std::string name = log_kov::getName();
  ASSERT_EQ(name.size(), std::string("sub/log_YYMMDD_HHMMSS.txt").size()) << name;
  EXPECT_EQ(name.substr(0, 8), "sub/log_");
  std::string stamp = name.substr(8, 13);
  // The stamp is fixed in width and runs from year to second, so comparing the strings compares
  // the times. It is taken when the first line opens the file, which before and after enclose.
  EXPECT_TRUE(before <= stamp && stamp <= after) << stamp << " not between " << before << " and " << after;
  EXPECT_NE(kovtest::readFile(name).find(" E in the folder\n"), std::string::npos);
}

}  // namespace
