/*
 * Exercises the kov_util helpers through literal results and through real files, child processes,
 * threads and loopback sockets. The text tests compare return values, while the file tests work
 * below a TempDir that deletes its tree when the test leaves. Process tests judge a child by its
 * wait status, so waitpid comes before a look at what the child left behind. Socket tests pin down
 * a number scheme: zero for a timeout, small positive values for readiness, and a negative base
 * minus errno for failures. Some results live as long as the process, such as a held instance name
 * or the TZ setting.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "libraries/kov/source/common/util/util.h"

namespace fs = std::filesystem;
using namespace kov_util;

namespace {

struct TempDir {
  TempDir() {
    // The template is a writable array because mkdtemp replaces the six X characters in place and
    // returns the same pointer; the name is copied into path before the array goes out of scope.
    char tmpl[] = "/tmp/kov-util-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string path;
};

// Fixes the rules of padding, splitting and trimming. An extension replaces what follows the last
// dot, so "/tmp/a.b.c" becomes "/tmp/a.b.txt". A name without a dot gets one added, and a null
// extension leaves the name as it was.
TEST(KovUtilText, PathsNumbersAndSplitting) {
  struct {
    const char* file;
    const char* ext;
    // Null means that makepath must return null, as it does for an empty name and for a bare "/".
    const char* want;
  } paths[] = {{"/tmp/a.b.c", "txt", "/tmp/a.b.txt"}, {"a.", "txt", "a.txt"},
               {"name", "log", "name.log"},            {"dir/x.y", nullptr, "dir/x.y"},
               {"", "txt", nullptr},                    {"/", nullptr, nullptr}};
  for (auto& c : paths) {
    char* got = makepath(c.file, c.ext);
    if (!c.want)
      EXPECT_EQ(got, nullptr) << c.file;
    else
      EXPECT_STREQ(got, c.want) << c.file;
    // The caller owns the array that makepath returns and frees it with delete[]; the null results
    // pass through here too, which delete[] allows.
    delete[] got;
  }
  // The fill goes in front of the sign: "-5" has two characters, so width 4 adds two zeros before
  // the minus and gives "00-5".
  EXPECT_EQ(toString(-5, 4, '0'), "00-5");
  EXPECT_EQ(toString(7, 3, '0'), "007");
  // The smallest int is written as a subtraction because 2147483648 does not fit an int, so
  // negating that literal would give a wider type.
  EXPECT_EQ(toString(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(toString(size_t(18446744073709551615ULL), 0, ' '), "18446744073709551615");
  EXPECT_EQ(toHexString(255, true, 4, '0'), "00ff");
  EXPECT_EQ(toHexString(0, false, 0, '0'), "0");
  EXPECT_EQ(toHexString(0xABCu), "ABC");

  // With the last argument false the empty word between the two commas is kept, yet the one after
  // the final comma is dropped in both modes.
  EXPECT_EQ(split("a,,b,", ',', false), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(split("a,,b,", ',', true), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(split("", ',', false).empty());
  std::string s = " \t x  y \r\n";
  EXPECT_EQ(trim(s), "x  y");
  EXPECT_EQ(compress_spaces(s), "x y");
  std::string e = "ab";
  EXPECT_EQ(expandRight(e, 4, '.'), "ab..");
  // expandRight changed e itself, which now has four characters. Width 3 is therefore already
  // exceeded, and expandLeft neither pads nor cuts; a fresh "ab" would have become ".ab".
  EXPECT_EQ(expandLeft(e, 3, '.'), "ab..");
}

TEST(KovUtilText, HexUuidAndReadableBytes) {
  unsigned char bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(uuidFormatted(bytes), "[00010203-04050607-08090A0B-0C0D0E0F]");
  // The length 16 is passed because the first byte is zero: a string built from the pointer alone
  // would be empty.
  EXPECT_EQ(uuidFormatted(std::string(reinterpret_cast<char*>(bytes), 16), true),
            "[00010203-04050607-08090A0B-0C0D0E0F]");
  std::string dst = "x";
  // The hex digits are appended, so the "x" already in dst stays in front. Four bytes give eight
  // upper-case digits.
  c4_to_hex(dst, "\xde\xad\xbe\xef");
  EXPECT_EQ(dst, "xDEADBEEF");
  std::string a = uuidCreateAscii(), b = uuidCreateAscii();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  const char raw[] = {'a', '\\', 1, '\n', '\t', char(0xff), '~', char(0x7f)};
  // A backslash is doubled, and unprintable bytes become a backslash with three decimal digits,
  // not octal: 0xff gives \255 and 0x7f gives \127. Newline and tab pass unchanged.
  EXPECT_EQ(printMessageToRead(raw, sizeof raw), "a\\\\\\001\n\t\\255~\\127");
}

TEST(KovUtilText, BufferFormsAndCaseFreeComparisons) {
  char buf[16];
  EXPECT_STREQ(toString(42, buf, 5, '0'), "00042");
  EXPECT_STREQ(toHexString(0xBEEFu, buf, true, 6, ' '), "  beef");
  EXPECT_EQ(convToString(size_t(1) << 40), "1099511627776");
  // Size 4 leaves room for three digits and the terminator, so the buffer holds "123" while the
  // return value still counts all six. A caller detects a cut by comparing the result with the
  // size.
  EXPECT_EQ(kov_util::snprintf(buf, 4, "%d", 123456), 6) << "the length the whole text needs";
  EXPECT_STREQ(buf, "123");
  EXPECT_EQ(strCmpNoCase("Abc", "aBC"), 0);
  EXPECT_LT(strCmpNoCase(std::string("Abc"), "aBd"), 0);
  EXPECT_GT(strCmpNoCase("b", std::string("A")), 0);
  EXPECT_EQ(strCmpNoCase(std::string("X"), std::string("x")), 0);
  // The first four letters match without regard to case; at the fifth, 'e' meets 'l', so a limit
  // of 5 makes the same strings differ.
  EXPECT_EQ(strnCmpNoCase("HEADer", "headline", 4), 0);
  EXPECT_NE(strnCmpNoCase("HEADer", "headline", 5), 0);
}

// The other thread splits a whole string of its own while this one is halfway through "a b c".
// Were the saved position shared between threads, the last call would not find "b". The join fixes
// the order, so the second thread has finished by then.
TEST(KovUtilText, StrtokContinuesPerThread) {
  char mine[] = "a b c";
  EXPECT_STREQ(kov_util::strtok(mine, " "), "a");
  std::thread([] {
    char other[] = "x,y";
    EXPECT_STREQ(kov_util::strtok(other, ","), "x");
    EXPECT_STREQ(kov_util::strtok(nullptr, ","), "y");
  }).join();
  EXPECT_STREQ(kov_util::strtok(nullptr, " "), "b");
}

TEST(KovUtilTime, DateAndTimeHaveFixedWidths) {
  // Sets the zone for the whole process, and tzset makes the C library take it up. Without it the
  // expected hour, and near midnight the date, would depend on the machine.
  setenv("TZ", "UTC", 1);
  tzset();
  // The buffers fit exactly: ten characters for the date and eight for the time, each with a
  // terminator.
  char d[11], t[9];
  // The sum is 273665 seconds, three full days after 1 January plus 4 h 1 min 5 s. That is 4
  // January, so "04/01" shows the day before the month.
  EXPECT_STREQ(formatDate(3 * 86400 + 3600 * 4 + 65, d), "04/01/1970");
  EXPECT_STREQ(formatTime(3 * 86400 + 3600 * 4 + 65, t), "04:01:05");
}

TEST(KovUtilFiles, FindFilesMatchesLengthAndFixedCharacters) {
  TempDir dir;
  // The last three names each break one part of the pattern: one is too short, one differs in its
  // final letter and one in its first.
  for (const char* n : {"log_250101_120000.txt", "log_991231_235959.txt", "log_1.txt",
                        "log_250101_120000.txx", "xog_250101_120000.txt"})
    std::ofstream(dir.path + "/" + n) << "x";
  // The vector starts with an entry so that the comparison also shows that findFiles replaces old
  // content instead of adding to it. The names come back without their directory.
  std::vector<std::string> found{"stale"};
  findFiles(dir.path + "/log_??????_??????.txt", found);
  EXPECT_EQ(std::set<std::string>(found.begin(), found.end()),
            (std::set<std::string>{"log_250101_120000.txt", "log_991231_235959.txt"}));
  // A directory that does not exist must empty the vector as well; otherwise the two names from
  // the search before would look like matches.
  findFiles(dir.path + "/missing/*", found);
  EXPECT_TRUE(found.empty());

  std::string deep = dir.path + "/a/b/c/";
  // Three missing levels are made in one call, and the path ends in a slash, which must not
  // disturb the last level.
  recursive_mkdir(deep.c_str());
  struct stat st;
  ASSERT_EQ(stat((dir.path + "/a/b/c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(getProgramDirectory(), fs::path(get_selfpath()).parent_path().string());
  EXPECT_GT(getProcMemSize(), 0);
}

TEST(KovUtilProcess, UniqueInstanceIsRefusedToASecondProcess) {
  // The name stays held until the process ends: each run takes its own.
  static int run = 0;
  std::string name = "kov-test-unique-" + std::to_string(getpid()) + "-" + std::to_string(++run);
  int err = 0;
  std::string text;
  ASSERT_EQ(setUniqueInstance(name.c_str(), &err, &text), 1);
  // The child runs while the parent still holds the name, so its own request has to fail with
  // EADDRINUSE. Its verdict travels in the exit status, as a failed expectation inside the child
  // would not reach the parent's test run.
  pid_t child = fork();
  if (child == 0) {
    int e = 0;
    std::string t;
    int r = setUniqueInstance(name.c_str(), &e, &t);
    // _exit ends the child at once, without the exit handlers and buffered output it inherited
    // from the parent test program.
    _exit(r == 0 && e == EADDRINUSE && t == strerror(EADDRINUSE) ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Neither is cut to a fixed size: a cut path makes some other directory, a
// cut instance name makes two programs one.
TEST(KovUtilFiles, APathLongerThanAnyFixedBufferIsMadeWhole) {
  TempDir dir;
  // Each part is 100 characters, which file systems commonly accept as one name, while the whole
  // path passes 300. That puts the strain on the length of the path, not on a single name.
  const std::string parent = dir.path + "/" + std::string(100, 'a') + "/" + std::string(100, 'b');
  const std::string deep = parent + "/" + std::string(100, 'c');
  recursive_mkdir(deep.c_str());
  EXPECT_TRUE(fs::is_directory(deep));
  // The parent must hold exactly one entry. A shortened name made beside the full one would raise
  // the count to 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(parent), fs::directory_iterator()), 1) << "a cut name was made";
}

TEST(KovUtilProcess, AnInstanceNameTooLongIsRefusedNotCut) {
  // Held until the process ends: each run takes a name of its own.
  static int run = 0;
  const std::string pid = std::to_string(getpid()) + "-" + std::to_string(++run);
  // "kov-long-" has 9 characters, so the filling brings the name to 107 in total. For a number
  // part such as "1234-1", with 6 characters, that is 92 times 'x'.
  const std::string longest = "kov-long-" + pid + std::string(107 - 9 - pid.size(), 'x');
  int err = 0;
  std::string text;
  // The name of 108 characters is tried first. If it were cut to 107 it would equal longest and be
  // taken, and this call would return 1 in place of 0.
  EXPECT_EQ(setUniqueInstance((longest + "y").c_str(), &err, &text), 0);
  EXPECT_EQ(err, ENAMETOOLONG);
  EXPECT_EQ(text, strerror(ENAMETOOLONG));
  EXPECT_EQ(setUniqueInstance(longest.c_str(), &err, &text), 1) << "the longest name that fits is refused";
}

// Follows one process record through start, kill and a second kill, then checks what the started
// program sees of its command line. The test collects the children itself with waitpid.
TEST(KovUtilProcess, StartAndKillAProgramWithoutAShell) {
  uint64_t code = 7;
  PROCESS_INFORMATION pi;
  // Null as the third argument makes the start fail, and the code is overwritten with all bits
  // set; its starting value of 7 shows that it was written.
  EXPECT_FALSE(logExecuteCommand("/bin/sleep 30", false, nullptr, &code, &pi));
  EXPECT_EQ(code, ~0ULL);
  ASSERT_TRUE(logExecuteCommand("/bin/sleep 30", false, "/", &code, &pi));
  EXPECT_EQ(code, 0u);
  EXPECT_GT(pi.hProcess, 0);
  std::string resp = "untouched";
  EXPECT_TRUE(logKillCommand(&pi, &resp));
  EXPECT_EQ(resp, "untouched");
  int status = 0;
  // That waitpid still finds the child shows that logKillCommand does not collect it. Without this
  // call the killed process would remain as a zombie.
  ASSERT_EQ(waitpid(static_cast<pid_t>(pi.dwProcessId), &status, 0), static_cast<pid_t>(pi.dwProcessId));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // The kill sets hProcess to -1 but keeps dwProcessId, which the wait above and the message below
  // still need. The second kill then succeeds and merely reports that the process is already
  // finished.
  EXPECT_EQ(pi.hProcess, -1);
  EXPECT_TRUE(logKillCommand(&pi, &resp));
  EXPECT_EQ(resp, "Ja finalizado PID: " + std::to_string(pi.dwProcessId));
  EXPECT_FALSE(logKillCommand(nullptr, &resp));
  EXPECT_EQ(resp, "Erro ao desativar PID NULO: ");

  // A shell metacharacter is a plain argument: no shell runs it.
  TempDir dir;
  std::string marker = dir.path + "/made";
  std::string cmd = "/bin/echo x;touch " + marker;
  ASSERT_TRUE(logExecuteCommand(cmd.c_str(), false, "/", &code, &pi));
  // Waiting first makes the negative check meaningful: a marker looked for too early could be
  // absent just because the program had not run yet.
  waitpid(static_cast<pid_t>(pi.dwProcessId), &status, 0);
  EXPECT_FALSE(fs::exists(marker));

  // The start reports success even though there is no such program. The failure comes later, as an
  // exit status equal to ENOENT, so a caller has to look at the status to learn of it.
  ASSERT_TRUE(logExecuteCommand("/no/such/program", false, "/", &code, &pi));
  waitpid(static_cast<pid_t>(pi.dwProcessId), &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), ENOENT);
}

TEST(KovUtilProcess, CommandRecordAndWordLimit) {
  PROCESS_INFORMATION pi;
  EXPECT_FALSE(logExecuteCommand("/bin/true", false, "/", nullptr, &pi)) << "no place for the exit code";

  // The record is cleared before it is filled.
  pi.hThread = 5;
  pi.dwThreadId = 9;
  uint64_t code = 7;
  ASSERT_TRUE(logExecuteCommand("/bin/true", false, "/", &code, &pi));
  EXPECT_EQ(pi.hThread, 0);
  EXPECT_EQ(pi.dwThreadId, 0u);
  int status = 0;
  waitpid(static_cast<pid_t>(pi.dwProcessId), &status, 0);

  // At most 50 words reach the program: the program and 49 arguments.
  TempDir dir;
  std::string cmd = "/usr/bin/touch";
  // The program is word 1 and w1 is word 2, so w49 is word 50 and the last to arrive; w50 and
  // those after it are dropped without an error.
  for (int i = 1; i < 60; ++i) cmd += " " + dir.path + "/w" + std::to_string(i);
  ASSERT_TRUE(logExecuteCommand(cmd.c_str(), false, "/", &code, &pi));
  ASSERT_EQ(waitpid(static_cast<pid_t>(pi.dwProcessId), &status, 0), static_cast<pid_t>(pi.dwProcessId));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(fs::exists(dir.path + "/w49"));
  EXPECT_FALSE(fs::exists(dir.path + "/w50"));
}

TEST(KovUtilThreads, ThreadNumbersAreStable) {
  int first = getThisThreadId();
  EXPECT_EQ(getThisThreadId(), first);
  int other = 0, otherAgain = 0;
  std::thread([&] {
    other = getThisThreadId();
    otherAgain = getThisThreadId();
  }).join();
  EXPECT_NE(other, first);
  EXPECT_EQ(other, otherAgain);
  UniqueCounter c;
  EXPECT_EQ(c.getNext(), 0);
  // getCurrent uses up a number as well: after 0 it gives 1, and the next getNext gives 2, not 1.
  EXPECT_EQ(c.getCurrent(), 1);
  EXPECT_EQ(c.getNext(), 2);
}

TEST(KovUtilSockets, ReadinessWaits) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  SOCKET a = sv[0], b = sv[1];
  // A timeout of 0 asks for the state now. The fresh pair has nothing to read, yet its send buffer
  // is free, so the combined wait returns 2; with a byte waiting it returns 3, that is 1 for
  // reading plus 2 for writing.
  EXPECT_EQ(waitSocketReadyForReading(&a, 0), 0);
  EXPECT_EQ(waitSocketReadyForRW(&a, 0), 2);
  ASSERT_EQ(write(b, "z", 1), 1);
  EXPECT_EQ(waitSocketReadyForReading(&a, 0), 1);
  EXPECT_EQ(waitSocketReadyForRW(&a, 0), 3);
  SOCKET bad = 9999;
  // Errors of this wait are -1000 minus errno, so they cannot be confused with a timeout, which is
  // 0, or with readiness, which is positive.
  EXPECT_EQ(waitSocketReadyForReading(&bad, 0), -1000 - EBADF);
  close(a);
  close(b);
}

TEST(KovUtilSockets, ConcurrentWaitersDoNotTakeEachOthersEvents) {
  int p1[2], p2[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p1), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p2), 0);
  SOCKET quiet = p1[0], busy = p2[0];
  // Neither starting value is a result the waits are expected to give, so a thread that never
  // stored its result would show. The two variables are read after the joins, so they need no
  // lock.
  int quietResult = -99, busyResult = -99;
  std::thread q([&] { quietResult = waitSocketReadyForReading(&quiet, 1500); });
  std::thread w([&] { busyResult = waitSocketReadyForReading(&busy, 5000); });
  // A tenth of a second gives both threads time to enter their waits before the byte arrives. The
  // quiet wait then has to run to its limit of 1500 ms and return 0, though the other one was
  // woken.
  usleep(100000);
  ASSERT_EQ(write(p2[1], "z", 1), 1);
  q.join();
  w.join();
  EXPECT_EQ(busyResult, 1);
  EXPECT_EQ(quietResult, 0);
  for (int fd : {p1[0], p1[1], p2[0], p2[1]}) close(fd);
}

TEST(KovUtilSockets, AddressEndpointAndRefusedConnect) {
  sockaddr_in sin;
  ASSERT_TRUE(createSocketAddress("127.0.0.1", 80, &sin, true));
  EXPECT_EQ(formatTCPEndpoint(&sin), "127.0.0.1:80");
  // The .invalid domain is reserved and has no hosts, so the lookup fails on any correctly set up
  // network.
  EXPECT_FALSE(createSocketAddress("no-such-host.invalid", 80, &sin, true));

  // A port that was free a moment ago: nothing listens there.
  int err = -1;
  std::string msg;
  SOCKET probe = createSocket(SOCK_STREAM, false, &err, &msg);
  ASSERT_GE(probe, 0);
  EXPECT_EQ(err, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the address is zero, so the kernel picks a free one. getLocalEndpoint reads it
  // back into bound, which the connect below uses after the probe has been closed.
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  sockaddr_in bound;
  getLocalEndpoint(&probe, &bound);
  std::string local;
  formatLocalEndpoint(local, &probe);
  EXPECT_EQ(local, "127.0.0.1:" + std::to_string(ntohs(bound.sin_port)));
  close(probe);

  SOCKET s = createSocket(SOCK_STREAM, true, &err, &msg);
  ASSERT_GE(s, 0);
  EXPECT_TRUE(fcntl(s, F_GETFL) & O_NONBLOCK);
  int rc = connect(s, reinterpret_cast<sockaddr*>(&bound), sizeof bound);
  ASSERT_EQ(rc, -1);
  ASSERT_EQ(errno, EINPROGRESS);
  // The non-blocking connect has merely begun, so the refusal is delivered by this wait. Its base
  // is -6000, which keeps it apart from the -1000 of the readiness wait.
  EXPECT_EQ(waitSocketConnectToServer(&s, 2000), -6000 - ECONNREFUSED);
  close(s);

  err = 0;
  EXPECT_EQ(createSocket(9999, false, &err, &msg), -1) << "no such socket type";
  EXPECT_EQ(err, EINVAL);
  EXPECT_EQ(msg, "error creating socket");

  // Without a peer the address is all zeros, not what the buffer held.
  SOCKET alone = createSocket(SOCK_STREAM, false, nullptr, nullptr);
  memset(&any, 0xff, sizeof any);
  getRemoteEndpoint(&alone, &any);
  EXPECT_EQ(formatTCPEndpoint(&any), "0.0.0.0:0");
  EXPECT_EQ(any.sin_family, 0);
  close(alone);
}

TEST(KovUtilSockets, HalfCloseAndAbortiveClose) {
  initSocketAPI();
  SOCKET listener = createSocket(SOCK_STREAM, false, nullptr, nullptr);
  ASSERT_GE(listener, 0);
  sockaddr_in addr;
  ASSERT_TRUE(createSocketAddress("127.0.0.1", 0, &addr, true));
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  // The listener was bound to port 0, so addr is overwritten here with the port the kernel chose.
  // connectPair captures addr by reference and depends on this having happened.
  getLocalEndpoint(&listener, &addr);
  auto connectPair = [&](SOCKET& client, SOCKET& served) {
    client = createSocket(SOCK_STREAM, false, nullptr, nullptr);
    // One thread can do both ends: the kernel completes the connection into the listen queue, so
    // this blocking connect returns before accept is called.
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    served = accept(listener, nullptr, nullptr);
    ASSERT_GE(served, 0);
  };
  SOCKET client, served;
  connectPair(client, served);
  std::string remote, local;
  formatRemoteEndpoint(remote, &served);
  formatLocalEndpoint(local, &client);
  EXPECT_EQ(remote, local);
  shutdownSocketForSend(&client);
  char byte;
  EXPECT_EQ(recv(served, &byte, 1, 0), 0) << "end of stream after the half close";
  EXPECT_EQ(send(served, "k", 1, 0), 1) << "the other direction stays open";
  EXPECT_EQ(recv(client, &byte, 1, 0), 1);
  close(client);
  close(served);

  connectPair(client, served);
  // The option must be set before close. The peer then gets a reset and recv fails with
  // ECONNRESET, where an ordinary close would give the 0 of an end of stream.
  setSocketForAbortiveClose(&client);
  close(client);
  EXPECT_EQ(recv(served, &byte, 1, 0), -1);
  EXPECT_EQ(errno, ECONNRESET);
  close(served);
  close(listener);
}

TEST(KovUtilHost, NamesOfThisHost) {
  // The zeroed array and the size reduced by one guarantee a terminator even if gethostname fills
  // all it is given.
  char plain[256] = {0};
  ASSERT_EQ(gethostname(plain, sizeof plain - 1), 0);
  std::string name, err;
  EXPECT_EQ(getHostName(name, err), 0);
  EXPECT_EQ(name.rfind(plain, 0), 0u) << name;
  // Both outcomes of the address lookup are accepted, since the test machine may not resolve its
  // own name. The call returns 0 either way, and err tells which form the name has.
  if (err.empty()) {
    EXPECT_EQ(name.back(), ')') << name;
  } else {
    EXPECT_EQ(err.rfind("gethostbyname error: ", 0), 0u) << err;
  }
  char small[4];
  memset(small, 'x', sizeof small);
  // The call is told of 3 of the 4 bytes: the terminator has to land in the third, and the fourth
  // must keep its 'x'.
  getThisHostName(small, 3);
  EXPECT_EQ(small[2], '\0');
  EXPECT_EQ(small[3], 'x');
  char full[128];
  getThisHostName(full, sizeof full);
  EXPECT_GT(strlen(full), 0u);
}

}  // namespace
