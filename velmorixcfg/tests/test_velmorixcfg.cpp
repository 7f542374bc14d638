// velmorixcfg run as a user runs it: in a fresh folder, arguments and
// standard input as given, then its output, exit status and ini file
// checked, and the ini read back by the server's configuration cache.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib_common/configcache.h"
#include "lib_common/storedpwd.h"
#include "velmorixcfg/cfgmain.h"
#include "velmorixcfg/testconnection.h"

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

namespace {

// Outcome of one finished run. A status of -1 means that the tool did not exit by itself, so a
// crash cannot pass for the tool's own failure status, 255.
struct Result {
  int status = -1;
  std::string out, err;
  // Splits err at its line ends. The last line end adds no empty entry, so the size of the result
  // is the number of error lines printed.
  std::vector<std::string> errLines() const {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
};

// Reads the bytes unchanged; a file that cannot be opened gives an empty text.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Blank lines are kept as empty entries, so an index here is the line's place in the file. A
// missing file gives an empty list.
std::vector<std::string> fileLines(const fs::path& p) {
  std::vector<std::string> lines;
  std::ifstream in(p);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Gives each test a fresh folder under /tmp, runs the tool there as a child process and reads the
// ini file back through tIniFile or tConfigCache. Run takes its folder and limit from dir and
// fileSizeLimit, so a test may change them between runs, but dir has to be the top folder again by
// TearDown, which deletes it with its contents.
class CfgRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder's final name over the X's, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/velmorixcfg-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  Result Run(const Args& args, const std::string& input = "") {
    // The redirected streams are files inside dir. They are removed again before Run returns, so a
    // test that lists the folder finds what the tool left there and nothing of the fixture's.
    fs::path in = dir / ".stdin", out = dir / ".stdout", err = dir / ".stderr";
    // The temporary stream is closed at the end of this statement, so the input is complete on
    // disk before the fork.
    std::ofstream(in, std::ios::binary) << input;
    pid_t pid = fork();
    if (pid == 0) {
      // The child leaves through _exit, which skips the exit handlers and stream buffers copied
      // from the test process. Statuses 120 and 121 mark a failed chdir or execv and differ from
      // the tool's own 0 and 255.
      if (chdir(dir.c_str()) != 0) _exit(120);
      int fi = open(in.c_str(), O_RDONLY), fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
          fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fi, 0);
      dup2(fo, 1);
      dup2(fe, 2);
      // Set in the child alone, so the test process can still write freely. The limit survives
      // execv and holds for each file the tool writes, .stdout and .stderr included, so it has to
      // leave room for the messages.
      if (fileSizeLimit > 0) {
        struct rlimit lim = {fileSizeLimit, fileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &lim);
      }
      // The first entry is the program itself, so the tool sees argc as args.size() + 1. The casts
      // are there because execv takes pointers to non-const char.
      std::vector<char*> argv{const_cast<char*>(VELMORIXCFG_BIN)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(VELMORIXCFG_BIN, argv.data());
      _exit(121);
    }
    Result r;
    int st = 0;
    waitpid(pid, &st, 0);
    // A tool ended by a signal has no exit status and is reported as -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    fs::remove(in);
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  fs::path ini() const { return dir / "velmorix.ini"; }

  // What the server reads: the configuration cache over the same file.
  std::string ReadDB(const char* db, const char* env, const char* key) {
    // A new cache for each call, so nothing remembered from an earlier run can answer.
    tConfigCache cache(ini().c_str());
    velmorix::tString v;
    cache.ReadDBIni(db, env, key, "", v);
    return v.Str();
  }
  // Reads one key straight from the ini file, without the cache. The default "<absent>" tells a
  // missing key from one whose value is empty.
  std::string ReadKey(const char* section, const char* key, const char* file = nullptr) {
    tIniFile f(file ? file : ini().c_str());
    velmorix::tString v;
    f.ReadString(section, key, "<absent>", v);
    return v.Str();
  }

  fs::path dir;
  rlim_t fileSizeLimit = 0;  // for the tool's run, when set
};

// The four mandatory pairs: with the program name argc is 9, the smallest count the tool accepts.
const Args kBase = {"-u", "sa", "-p", "s3cr3t", "-d", "mssql", "-a", "SQLCONN"};

// Puts the extra arguments after the mandatory ones. Each extra pair raises argc by two, so three
// pairs reach 15, the largest count accepted.
Args With(Args extra) {
  Args a = kBase;
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// Takes the value just as the ini file holds it, the two leading backslashes included.
std::string DecipherValue(const std::string& stored) {
  velmorix::tString clear;
  DecipherStoredPassword(velmorix::tString(stored.c_str()), clear);
  return clear.Str();
}

}  // namespace

TEST_F(CfgRun, WritesTheConnectionSectionTheServerReads) {
  Result r = Run(With({"-o", "TableSpace=TS1;IndexSpace=IX1", "-c", "/opt/odbc/libodbc.so", "-g", "ThreadMin=20"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // rfind with position 0 can match at the very start only, so this checks a prefix; the build
  // date and time that follow are left out of the comparison.
  EXPECT_EQ(r.out.rfind("\n***  VELMORIX  ***\n* VELMORIXCFG - Build 20240224 - ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("* Revision: "), std::string::npos);
  EXPECT_NE(r.out.find("* Build Version: 24.1.1.0\n\nIni file successfully generated\n"), std::string::npos);

  std::vector<std::string> lines = fileLines(ini());
  ASSERT_EQ(lines.size(), 13u) << slurp(ini());
  // The whole file in order, with a blank line closing each section. Entry 5, the password line,
  // is left empty here and checked on its own below.
  std::vector<std::string> expect = {"[GENERAL]", "ThreadMin=20", "", "[MSSQL/SQLCONN]", "user=sa", "",
                                     "TableSpace=TS1", "IndexSpace=IX1", "", "[MSSQL]", "environments=SQLCONN",
                                     "ClientLibrary=/opt/odbc/libodbc.so", ""};
  for (size_t i = 0; i < lines.size(); ++i)
    if (i != 5) { EXPECT_EQ(lines[i], expect[i]) << "line " << i + 1; }
  // The password is never in clear: the stored form behind two backslashes.
  EXPECT_EQ(lines[5].rfind("password=\\\\", 0), 0u) << lines[5];
  EXPECT_EQ(slurp(ini()).find("s3cr3t"), std::string::npos);

  struct stat st{};
  ASSERT_EQ(stat(ini().c_str(), &st), 0);
  // The file holds credentials, so nobody but its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(ReadDB("MSSQL", "SQLCONN", "password"), "s3cr3t");
  EXPECT_EQ(ReadDB("MSSQL", "SQLCONN", "user"), "sa");
  // ClientLibrary stands in [MSSQL] and ThreadMin in [GENERAL], yet both are asked for under
  // MSSQL/SQLCONN: this checks that the cache falls back to the wider sections.
  EXPECT_EQ(ReadDB("MSSQL", "SQLCONN", "ClientLibrary"), "/opt/odbc/libodbc.so");
  EXPECT_EQ(ReadDB("MSSQL", "SQLCONN", "ThreadMin"), "20");
}

TEST_F(CfgRun, MinimalCommandLineWritesEmptySpacesAndNoGeneralSection) {
  Result r = Run(kBase);
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> lines = fileLines(ini());
  // Nine lines: the connection section with its four keys and closing blank line, then [MSSQL]
  // with environments and its blank line. There is no ClientLibrary and no [GENERAL].
  ASSERT_EQ(lines.size(), 9u) << slurp(ini());
  EXPECT_EQ(lines[0], "[MSSQL/SQLCONN]");
  EXPECT_EQ(lines[3], "TableSpace=");
  EXPECT_EQ(lines[4], "IndexSpace=");
  EXPECT_EQ(lines[6], "[MSSQL]");
  EXPECT_EQ(lines[7], "environments=SQLCONN");
}

TEST_F(CfgRun, RefusedCommandLinesWriteNothing) {
  // 256 characters, one more than the tool accepts.
  std::string longPw(kMaxCfgPassword + 1, 'x');
  // The first four cases have an argc of 8, 10, 7 and 17, which CfgMain refuses with the usage
  // box. The others have 9 or 11 and fail inside parseArgs. In "-u -p x ..." the -u takes "-p" as
  // its value, so x is then read as an option name. " mssql" is refused because the kind is
  // checked before it is trimmed, while blank names and passwords are trimmed to nothing first.
  struct Case {
    Args args;
    std::vector<std::string> errors;  // messages in order
    bool usageShown;
  } cases[] = {
      {{"-u", "a", "-p", "b", "-d", "mssql", "-a"}, {"Invalid number of parameters!"}, true},
      {{"-u", "a", "-p", "b", "-d", "mssql", "-a", "c", "-o"}, {"Invalid number of parameters!"}, true},
      {{"-u", "a", "-p", "b", "-d", "mssql"}, {"Invalid number of parameters!"}, true},
      {With({"-o", "a", "-c", "b", "-g", "c", "-o", "d"}), {"Invalid number of parameters!"}, true},
      {{"-u", "a", "-p", "b", "-x", "mssql", "-a", "c"}, {"Mismatched option!", "Error parsing parameters!"}, false},
      {{"-u", "-p", "x", "-d", "mssql", "-a", "c", "d"}, {"Mismatched option!", "Error parsing parameters!"}, false},
      {{"-u", "a", "-p", "b", "-d", "sqlite", "-a", "c"}, {"Invalid database name!", "Error parsing parameters!"}, false},
      {{"-u", "a", "-p", "b", "-d", " mssql", "-a", "c"}, {"Invalid database name!", "Error parsing parameters!"}, false},
      {{"-u", "a", "-p", "b", "-d", "", "-a", "c"}, {"Invalid database name!", "Error parsing parameters!"}, false},
      {{"-u", "a", "-p", "b", "-a", "c", "-o", "x"}, {"Database is empty!", "Error parsing parameters!"}, false},
      {{"-u", "   ", "-p", "b", "-d", "odbc", "-a", "c"}, {"Username is empty!", "Error parsing parameters!"}, false},
      {{"-u", "a", "-p", "  ", "-d", "odbc", "-a", "c"}, {"Password is empty!", "Error parsing parameters!"}, false},
      {{"-u", "a", "-p", "b", "-d", "odbc", "-a", " "}, {"Alias is empty!", "Error parsing parameters!"}, false},
      {{"-u", "a", "-p", longPw, "-d", "odbc", "-a", "c"}, {"Password is too long!", "Error parsing parameters!"}, false},
      {With({"-o", "x=1;password=" + longPw}), {"Password is too long!", "Error parsing parameters!"}, false},
      {With({"-g", "guestpassword=" + longPw}), {"Password is too long!", "Error parsing parameters!"}, false},
  };
  for (const Case& c : cases) {
    // Cut to 120 characters because some cases carry the 256-character password.
    std::string label = ::testing::PrintToString(c.args).substr(0, 120);
    Result r = Run(c.args);
    // CfgMain's -1 masked with 0xff.
    EXPECT_EQ(r.status, 255) << label;
    std::vector<std::string> lines = r.errLines();
    // Must stop the test on a mismatch, since the loop below indexes c.errors by the lines found.
    ASSERT_EQ(lines.size(), c.errors.size()) << label << "\n" << r.err;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].rfind("velmorixcfg/main.cpp:", 0), 0u) << lines[i];
      EXPECT_NE(lines[i].find("\t ERROR( " + c.errors[i] + " )"), std::string::npos) << label << ": " << lines[i];
    }
    if (c.usageShown) {
      EXPECT_NE(r.out.find(" * Mandatory parameters:"), std::string::npos) << label;
      EXPECT_NE(r.out.find(" * Example: velmorixcfg -u user -p user -d MSSQL -a SQLCONN"), std::string::npos);
    } else {
      // The banner is printed after the arguments are parsed, so a parse failure leaves standard
      // output empty.
      EXPECT_EQ(r.out, "") << label;
    }
    EXPECT_FALSE(fs::exists(ini())) << label;
  }
}

TEST_F(CfgRun, OffersTheKindsOfTheToolsOnly) {
  // Sections the server has no driver or no kind for are still written; a
  // kind the tools do not offer, or an alias the server accepts, is not.
  struct Case {
    const char* kind;
    const char* section;  // null: refused
  } const cases[] = {{"sybase", "SYBASE/C"}, {"ctreesql", "CTREESQL/C"}, {"Oracle", "ORACLE/C"},
                     {"tibero", nullptr},    {"mssql7", nullptr}};
  for (const Case& c : cases) {
    Result r = Run({"-u", "a", "-p", "b", "-d", c.kind, "-a", "c"});
    if (!c.section) {
      EXPECT_EQ(r.status, 255) << c.kind;
      EXPECT_NE(r.err.find("Invalid database name!"), std::string::npos) << c.kind << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 0) << c.kind << r.err;
    // The alias is given as c and looked up as C: section names match in any letter case.
    EXPECT_EQ(ReadKey(c.section, "user"), "a") << c.kind;
  }
}

TEST_F(CfgRun, UsageBoxKeepsItsFrame) {
  // With argc at 2 the tool prints the usage box and stops.
  Result r = Run({"-u"});
  std::istringstream in(r.out);
  int box = 0;
  for (std::string l; std::getline(in, l);) {
    // Box lines start with a blank and a star. The banner's lines start with the star itself and
    // are passed over.
    if (l.rfind(" *", 0) != 0) continue;
    ++box;
    bool firstExample = l.find("Example:") != std::string::npos;
    EXPECT_EQ(l.size(), firstExample ? 78u : 77u) << l;
    EXPECT_EQ(l.back(), '*') << l;
  }
  // Two frame lines, three empty ones and seven with text.
  EXPECT_EQ(box, 12);
}

TEST_F(CfgRun, AcceptedSpellingsOfTheCommandLine) {
  // Names in any case, the kind upper-cased, the last of a repeated option.
  Result r = Run({"-U", "first", "-P", "pw", "-D", "postgres", "-A", "PG1", "-u", "second"});
  ASSERT_EQ(r.status, 0) << r.err;
  // parseArgs simply overwrites the field, so "second" wins over "first".
  EXPECT_EQ(ReadKey("POSTGRES/PG1", "user"), "second");
  EXPECT_EQ(ReadKey("POSTGRES", "environments"), "PG1");
  std::string maxPw(kMaxCfgPassword, 'p');
  // Exactly 255 characters, the longest password accepted. The alias is trimmed, so the section is
  // [DB2/E].
  r = Run({"-u", "a", "-p", maxPw, "-d", "Db2", "-a", "  E  "});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadDB("DB2", "E", "password"), maxPw);
}

TEST_F(CfgRun, OptionTextsBecomeKeys) {
  // Separators without text between them add nothing, and "==" holds no key. "b=2=3" keeps 2, and
  // "=x" makes x a key without a value. Password and TableSpace meet keys that are already
  // written, so they replace those values instead of adding lines.
  Result r = Run(With({"-o", ";;a=1;;b=2=3;key;k2=;=x;==;Password=pw1;TableSpace=T;TablesSpace=A",
                       "-g", "GuestPassword=gpw;ThreadMax=5"}));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = fileLines(ini());
  // The connection section, in file order.
  auto begin = std::find(lines.begin(), lines.end(), "[MSSQL/SQLCONN]");
  // Has to stop the test when the section is missing, because begin + 1 below would step past the
  // end.
  ASSERT_NE(begin, lines.end());
  std::vector<std::string> section(begin + 1, std::find(begin, lines.end(), ""));
  // The four fixed keys user, password, TableSpace and IndexSpace, then the six new ones a, b,
  // key, k2, x and TablesSpace.
  ASSERT_EQ(section.size(), 10u) << slurp(ini());
  EXPECT_EQ(section[0], "user=sa");
  EXPECT_EQ(section[2], "TableSpace=T");  // replaced in place
  EXPECT_EQ(section[3], "IndexSpace=");
  EXPECT_EQ(section[4], "a=1");
  EXPECT_EQ(section[5], "b=2");
  // A key without a value is written with a blank value (read back empty).
  EXPECT_EQ(section[6].rfind("key=", 0), 0u);
  EXPECT_EQ(section[7].rfind("k2=", 0), 0u);
  EXPECT_EQ(section[8].rfind("x=", 0), 0u);
  EXPECT_EQ(ReadKey("MSSQL/SQLCONN", "key"), "");
  EXPECT_EQ(section[9], "TablesSpace=A");
  // "Password" from -o replaced the -p value in its place, enciphered all the same.
  ASSERT_EQ(section[1].rfind("password=\\\\", 0), 0u);
  EXPECT_EQ(ReadDB("MSSQL", "SQLCONN", "password"), "pw1");
  // Written as GuestPassword and read as GUESTPASSWORD: key names match in any letter case too.
  std::string guest = ReadKey("GENERAL", "GUESTPASSWORD");
  EXPECT_EQ(guest.rfind("\\\\", 0), 0u) << guest;
  EXPECT_EQ(DecipherValue(guest), "gpw");
  EXPECT_EQ(ReadKey("GENERAL", "ThreadMax"), "5");
  // The guest password must not stand in clear anywhere in the file.
  EXPECT_EQ(slurp(ini()).find("gpw"), std::string::npos);
}

// Covers an alias already listed, a new one, and one that differs from a listed alias in letter
// case alone, which counts as new.
TEST_F(CfgRun, EnvironmentListGrowsOnlyByNewAliases) {
  struct Case {
    const char* alias;
    const char* expect;
  } cases[] = {{"SQLCONN", "SQLCONN,OTHER"}, {"NEW", "SQLCONN,OTHER,NEW"}, {"sqlconn", "SQLCONN,OTHER,sqlconn"}};
  for (const Case& c : cases) {
    // Written afresh for each case, so that an alias added by one case is not in the list of the
    // next.
    std::ofstream(ini()) << "[MSSQL]\nenvironments=SQLCONN,OTHER\n";
    Result r = Run({"-u", "a", "-p", "b", "-d", "mssql", "-a", c.alias});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadKey("MSSQL", "environments"), c.expect) << c.alias;
  }
}

TEST_F(CfgRun, KeepsWhatTheFileAlreadyHolds) {
  // Section and key names are spelled differently from the tool's own GENERAL, ThreadMin and user,
  // so the run has to match them whatever their case.
  std::ofstream(ini()) << "[General]\nPORT=7000\nthreadmin=3\n\n[ORACLE/ORA]\nuser=scott\n\n"
                       << "[MSSQL/SQLCONN]\nUSER=old\nTimeout=9\n";
  Result r = Run(With({"-g", "ThreadMin=20;LANG=pt"}));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = fileLines(ini());
  std::vector<std::string> head(lines.begin(), lines.begin() + 9);
  // ThreadMin=20 changes the value but keeps the file's spelling "threadmin", and the new LANG
  // goes to the end of its section. The ORACLE section stays as it was.
  EXPECT_EQ(head, (std::vector<std::string>{"[General]", "PORT=7000", "threadmin=20", "LANG=pt", "",
                                            "[ORACLE/ORA]", "user=scott", "", "[MSSQL/SQLCONN]"}));
  EXPECT_EQ(lines[9], "USER=sa");
  EXPECT_EQ(lines[10], "Timeout=9");
  // A second section under the tool's own spelling would mean that [General] had not been
  // recognised.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[GENERAL]"), 0);
}

TEST_F(CfgRun, PrefersTheInstallationNamedIniWhenPresent) {
  fs::path quvar = dir / "quvarvelmorix.ini";
  std::ofstream(quvar) << "[General]\nPORT=7000\n";
  Result r = Run(kBase);
  ASSERT_EQ(r.status, 0) << r.err;
  // Just one of the two names is used: with quvarvelmorix.ini present, velmorix.ini is not
  // created.
  EXPECT_FALSE(fs::exists(ini()));
  EXPECT_EQ(ReadKey("MSSQL/SQLCONN", "user", quvar.c_str()), "sa");
  EXPECT_EQ(ReadKey("General", "PORT", quvar.c_str()), "7000");
}

TEST_F(CfgRun, PasswordFromStandardInput) {
  // Standard input is a file here, so the prompt and the switching off of echo are not exercised.
  // One line is read: in the second case the carriage return is dropped and "second line" ignored.
  // Empty input and an empty line fail as an empty password, and 256 characters fail on length.
  struct Case {
    std::string input;
    int status;
    std::string password;  // empty: refused
  } cases[] = {
      {"from stdin\n", 0, "from stdin"},
      {"crlf\r\nsecond line\n", 0, "crlf"},
      {"no newline", 0, "no newline"},
      {"", 255, ""},
      {"\n", 255, ""},
      {std::string(kMaxCfgPassword + 1, 'z') + "\n", 255, ""},
  };
  for (const Case& c : cases) {
    // Without this the file of an earlier case would make the check for no file fail in the
    // refused ones.
    fs::remove(ini());
    Result r = Run({"-u", "a", "-p", "-", "-d", "mysql", "-a", "M"}, c.input);
    EXPECT_EQ(r.status, c.status) << c.input << r.err;
    if (c.status == 0)
      EXPECT_EQ(ReadDB("MYSQL", "M", "password"), c.password);
    else
      EXPECT_FALSE(fs::exists(ini()));
  }
}

// A current directory longer than any fixed buffer still names the file:
// the tool writes beside itself, never at the root.
TEST_F(CfgRun, LongCurrentDirectoryStillHoldsTheFile) {
  fs::path deep = dir;
  // Six folder names of 60 characters add 366 with their separators, more than the 256 bytes
  // currentDirectory starts with, so its buffer has to grow.
  for (int i = 0; i < 6; ++i) deep /= std::string(60, char('a' + i));
  ASSERT_TRUE(fs::create_directories(deep));
  ASSERT_GT(deep.string().size(), 300u);
  const fs::path top = dir;
  // Run works in whatever dir names. The top folder is put back right after the run, so TearDown
  // removes the whole tree.
  dir = deep;
  Result r = Run(kBase);
  dir = top;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadKey("MSSQL/SQLCONN", "user", (deep / "velmorix.ini").c_str()), "sa");
}

// Only the password keys are held to the password limit: a long value of
// another key is written, a password of exactly the limit is enciphered.
TEST_F(CfgRun, OnlyPasswordValuesAreHeldToTheirLimit) {
  // 295 characters for the ordinary keys, well past the password limit, and exactly 255 for the
  // password.
  const std::string longValue(kMaxCfgPassword + 40, 'v'), maxPw(kMaxCfgPassword, 'q');
  Result r = Run(With({"-o", "Comment=" + longValue + ";password=" + maxPw, "-g", "Banner=" + longValue}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadKey("MSSQL/SQLCONN", "Comment"), longValue);
  EXPECT_EQ(ReadKey("GENERAL", "Banner"), longValue);
  EXPECT_EQ(ReadDB("MSSQL", "SQLCONN", "password"), maxPw);
}

// Called on its own, the writer refuses what the command line would have:
// a password past the limit writes no section. A current directory that
// was removed leaves the names relative (not the root) and ends the run.
TEST_F(CfgRun, WriterRefusesLongPasswordsAndAGoneDirectory) {
  // The writer is called inside the test process, so the process itself has to move to the folder
  // where the ini file belongs.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  DatabaseSection s;
  s.databaseKind = "MSSQL";
  s.aliasName = "SQLCONN";
  s.userName = "u";
  // One character past the limit. parseArgs would refuse it, but it is not run here, so
  // writeSection's own check is tested.
  s.userPassword = std::string(kMaxCfgPassword + 1, 'p').c_str();
  {
    TestConnection tc;
    EXPECT_FALSE(tc.init(s));
  }
  // The password is checked ahead of the first write, so not even the user key is there.
  EXPECT_EQ(ReadKey("MSSQL/SQLCONN", "user"), "<absent>");

  const fs::path gone = dir / "gone";
  ASSERT_TRUE(fs::create_directory(gone));
  ASSERT_EQ(chdir(gone.c_str()), 0);
  // An empty folder can be removed while it is the current directory. After that getcwd fails and
  // the ini names stay relative.
  fs::remove(gone);
  s.userPassword = "p";
  // Remembers whether the root already held such a file, so that the check below neither fails
  // because of it nor deletes it.
  const bool rootHad = fs::exists("/velmorix.ini") || fs::exists("/quvarvelmorix.ini");
  {
    TestConnection tc;
    EXPECT_FALSE(tc.init(s)) << "nothing can be written in a removed directory";
  }
  // Leaves the removed folder, so that later tests start from a directory that exists.
  ASSERT_EQ(chdir("/"), 0);
  if (!rootHad) {
    EXPECT_FALSE(fs::exists("/velmorix.ini")) << "written at the root";
    fs::remove("/velmorix.ini");
  }
}

TEST_F(CfgRun, WriteFailureEndsNonZeroWithTheErrorChain) {
  // A directory under the ini file's name makes the first write fail.
  fs::create_directory(ini());  // nothing can be written in its place
  Result r = Run(With({"-g", "ThreadMin=1"}));
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("***  VELMORIX  ***"), std::string::npos);
  EXPECT_EQ(r.out.find("Ini file successfully generated"), std::string::npos);
  std::vector<std::string> lines = r.errLines();
  // One line for each level, innermost first: writeOptions for the -g pair, writeSection, then
  // test.
  ASSERT_EQ(lines.size(), 3u) << r.err;
  EXPECT_NE(lines[0].find("ERROR( Error writing options! )"), std::string::npos);
  EXPECT_NE(lines[1].find("ERROR( Error writing environment! )"), std::string::npos);
  EXPECT_NE(lines[2].find("ERROR( Error writing section! )"), std::string::npos);
  EXPECT_EQ(lines[2].rfind("velmorixcfg/testconnection.cpp:", 0), 0u);
}

// Each write of the section is its own step: when the file cannot grow past
// that step, the run fails with that step's message (and the inner one of
// the environment list), and the keys written before it stay.
TEST_F(CfgRun, EachFailedStepFailsTheRunWithItsMessage) {
  // A file large enough that the limit leaves room for the tool's output.
  std::string text = "[General]\n";
  // About 300 lines, so that a limit near the file's size is still far above what the tool prints.
  for (int i = 0; i < 300; ++i) text += "Key" + std::to_string(i) + "=some value\n";
  std::ofstream(ini()) << text;
  // One run without a limit gives the finished file, from which the limit for each step is
  // measured.
  ASSERT_EQ(Run(kBase).status, 0);
  const std::string whole = slurp(ini());
  const struct {
    const char* line;  // the step's key as the finished file holds it
    std::vector<std::string> errors;
    const char* keptKey;  // written before the failing step (null: none)
  } cases[] = {
      {"\nuser=", {"Error writing username!"}, nullptr},
      {"\npassword=", {"Error writing password!"}, "user"},
      {"\nTableSpace=", {"Error writing table_space!"}, "password"},
      {"\nIndexSpace=", {"Error writing index_space!"}, "TableSpace"},
      {"\nenvironments=", {"Error writing environment", "Error writing environment!"}, "IndexSpace"},
  };
  for (const auto& c : cases) {
    // The + 1 skips the leading line end, so the trace shows just the key.
    SCOPED_TRACE(c.line + 1);
    // The line end in the search text ties the match to the start of a line.
    const size_t at = whole.find(c.line);
    ASSERT_NE(at, std::string::npos);
    // Just short of the file with the step's line whole.
    fileSizeLimit = rlim_t(whole.find('\n', at + 1) - 2);
    // Puts the starting file back, since the case before has left some of its keys in it.
    std::ofstream(ini(), std::ios::trunc) << text;
    Result r = Run(kBase);
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_EQ(r.out.find("Ini file successfully generated"), std::string::npos);
    std::vector<std::string> lines = r.errLines();
    // The case's own messages and the closing "Error writing section!".
    ASSERT_EQ(lines.size(), c.errors.size() + 1) << r.err;
    for (size_t i = 0; i < c.errors.size(); ++i)
      EXPECT_NE(lines[i].find("ERROR( " + c.errors[i] + " )"), std::string::npos) << lines[i];
    EXPECT_NE(lines.back().find("ERROR( Error writing section! )"), std::string::npos) << lines.back();
    fileSizeLimit = 0;
    if (c.keptKey) EXPECT_NE(ReadKey("MSSQL/SQLCONN", c.keptKey), "<absent>");
    // The alias list is the last of the steps tested, so it is absent whichever of them fails.
    EXPECT_EQ(ReadKey("MSSQL", "environments"), "<absent>");
  }
}

// A file-size limit the rewritten file would pass (as a full disk would):
// the tool reports the failed write, the file stays as it was and no
// temporary file is left beside it.
TEST_F(CfgRun, FileSizeLimitKeepsTheFileAndSaysSo) {
  std::string text = "[General]\n";
  for (int i = 0; i < 300; ++i) text += "Key" + std::to_string(i) + "=some value\n";
  std::ofstream(ini()) << text;
  // The limit is the present size, so a rewrite with even one more key does not fit.
  fileSizeLimit = rlim_t(text.size());
  Result r = Run(kBase);
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_NE(r.err.find("ERROR( Error writing section! )"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(ini()), text);
  // Run has removed its own stream files by now, so another name here would be the tool's
  // temporary file.
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename(), "velmorix.ini") << "left behind";
}

TEST_F(CfgRun, RemovingASectionTakesTheAliasOutOfTheList) {
  std::ofstream(ini()) << "[MSSQL]\nenvironments=A,SQLCONN,B,C\n\n[MSSQL/SQLCONN]\nuser=u\n";
  ASSERT_EQ(chdir(dir.c_str()), 0);
  DatabaseSection s;
  s.databaseKind = "MSSQL";
  s.aliasName = "SQLCONN";
  TestConnection tc;
  s.userName = "u";
  s.userPassword = "p";
  // init has to run first because it opens the ini file. It also writes the section again, but
  // SQLCONN is already listed, so the list stays as it is.
  ASSERT_TRUE(tc.init(s));
  ASSERT_TRUE(tc.removeSection(s));
  EXPECT_EQ(ReadKey("MSSQL/SQLCONN", "user"), "<absent>");
  // Each removal rebuilds the list from its end: "A,SQLCONN,B,C" becomes "C,B,A", and taking out C
  // then gives "A,B".
  EXPECT_EQ(ReadKey("MSSQL", "environments"), "C,B,A");
  ASSERT_TRUE(tc.removeEnvironment("MSSQL", "C"));
  EXPECT_EQ(ReadKey("MSSQL", "environments"), "A,B");
  ASSERT_TRUE(tc.removeEnvironment("MSSQL", "B"));
  ASSERT_TRUE(tc.removeEnvironment("MSSQL", "A"));
  // Taking out the last alias deletes the key, so the default comes back and not an empty value.
  EXPECT_EQ(ReadKey("MSSQL", "environments"), "<absent>");
  // Moves the process out of the folder before TearDown deletes it.
  ASSERT_EQ(chdir("/"), 0);
}
