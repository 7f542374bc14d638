// Command-line driver of the engine: options, one file or standard input at
// a time, output names and suffixes, member headers, listing.
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lib_gzip/gzengine.h"

namespace velmorix::gz {

namespace {

// Turns command-line options into engine globals, then runs the engine over each named file, or
// over standard input when no name is given. main2 drives it: each input gets its status read, an
// output name built, its header parsed when decompressing, and its output file created before
// run_members lets the engine do the work. get_method picks that work by setting the shared work
// pointer and method. Names, descriptors, counters and flags are globals, so the order of these
// steps matters. An input file is deleted only at the very end, in copy_stat, after its output has
// been closed.
const char* const VERSION = "1.2.4";
const char* const REVDATE = "18 Aug 93";

// Bits of the flags byte in a member header. get_method refuses an encrypted member outright, and
// refuses continuation and reserved bits unless -f was given twice. The other bits announce
// optional fields that must be read past to reach the compressed data.
constexpr int GZ_CONTINUATION = 0x02;
constexpr int GZ_EXTRA_FIELD = 0x04;
constexpr int GZ_ORIG_NAME = 0x08;
constexpr int GZ_COMMENT = 0x10;
constexpr int GZ_ENCRYPTED = 0x20;
constexpr int GZ_RESERVED = 0xC0;

// progname is pointed at this buffer by main2, so it has to outlive that call.
char progbuf[MAX_PATH_LEN];
int list_heading_done = 0;

// The third field is null, so getopt_long returns the letter in the last field and long options
// land in the same switch as short ones. A 1 in the second field means the option takes an
// argument; the all-null entry ends the table.
const struct option longopts[] = {
    {"ascii", 0, nullptr, 'a'},      {"to-stdout", 0, nullptr, 'c'}, {"stdout", 0, nullptr, 'c'},
    {"decompress", 0, nullptr, 'd'}, {"uncompress", 0, nullptr, 'd'}, {"force", 0, nullptr, 'f'},
    {"help", 0, nullptr, 'h'},       {"list", 0, nullptr, 'l'},      {"license", 0, nullptr, 'L'},
    {"no-name", 0, nullptr, 'n'},    {"name", 0, nullptr, 'N'},      {"no-time", 0, nullptr, 'T'},
    {"quiet", 0, nullptr, 'q'},      {"silent", 0, nullptr, 'q'},    {"recursive", 0, nullptr, 'r'},
    {"suffix", 1, nullptr, 'S'},     {"test", 0, nullptr, 't'},      {"verbose", 0, nullptr, 'v'},
    {"version", 0, nullptr, 'V'},    {"fast", 0, nullptr, '1'},      {"best", 0, nullptr, '9'},
    {"lzw", 0, nullptr, 'Z'},        {"bits", 1, nullptr, 'b'},      {nullptr, 0, nullptr, 0}};

const char* const help_msg[] = {
    " -c --stdout      write on standard output, keep original files unchanged",
    " -d --decompress  decompress",
    " -f --force       force overwrite of output file and compress links",
    " -h --help        give this help",
    " -l --list        list compressed file contents",
    " -L --license     display software license",
    " -n --no-name     do not save or restore the original name and time stamp",
    " -N --name        save or restore the original name and time stamp",
    " -q --quiet       suppress all warnings",
    " -S .suf  --suffix .suf     use suffix .suf on compressed files",
    " -t --test        test compressed file integrity",
    " -v --verbose     verbose mode",
    " -V --version     display version number",
    " -1 --fast        compress faster",
    " -9 --best        compress better",
    " file...          files to (de)compress. If none given, use standard input.",
    nullptr};

const char* const license_msg[] = {
    "This program is part of the velmorix middleware and is distributed with it",
    "under the terms of the velmorix licence. It comes with NO WARRANTY, to the",
    "extent permitted by law.", nullptr};

void version_line() { fprintf(stderr, "%s %s (%s)\n", progname, VERSION, REVDATE); }
void usage() { fprintf(stderr, "usage: %s [-%scdfhlLnN%stvV19] [-S suffix] [file ...]\n", progname, "", ""); }
void help() {
  version_line();
  usage();
  for (const char* const* p = help_msg; *p; p++) fprintf(stderr, "%s\n", *p);
}
void license() {
  version_line();
  for (const char* const* p = license_msg; *p; p++) fprintf(stderr, "%s\n", *p);
}
void version() {
  version_line();
  fprintf(stderr, "Compilation options:\n%s %s ", "NO_DIR", "UTIME");
  fprintf(stderr, "HAVE_UNISTD_H ");
  fprintf(stderr, "\n");
}

void report_errno(const char* name) {
  // Taken before the first fprintf, which may itself change errno.
  int e = errno;
  fprintf(stderr, "%s: ", progname);
  fprintf(stderr, "%s: %s\n", name, strerror(e));
}

// Inode numbers are unique only within one device, so both fields have to match.
bool same_file(const struct stat* a, const struct stat* b) {
  return a->st_ino == b->st_ino && a->st_dev == b->st_dev;
}

// Uses lstat unless output goes to stdout or -f is given, so by default a symbolic link is seen as
// a link and treat_file rejects it as not a regular file.
int do_stat(const char* name, struct stat* sbuf) {
  errno = 0;
  return (to_stdout || force) ? stat(name, sbuf) : lstat(name, sbuf);
}

// Copies `a` and `b` into `dst` of MAX_PATH_LEN bytes; false when too long.
bool join_name(char* dst, const char* a, const char* b) {
  size_t la = strlen(a), lb = strlen(b);
  // Being strictly below the limit leaves room for the terminator, which the lb + 1 below copies.
  // On failure dst is untouched.
  if (la + lb >= MAX_PATH_LEN) return false;
  // memmove lets dst and a be the same buffer, which make_ofname and shorten_name use to append a
  // suffix in place.
  memmove(dst, a, la);
  memcpy(dst + la, b, lb + 1);
  return true;
}

}  // namespace

// Runs the engine on one member after another until the input ends or last_member is set;
// compression takes a single pass. False means the engine failed. True can also come with a
// negative method, which treat_file examines to decide whether the output is kept.
bool run_members(int in, int out) {
  for (;;) {
    if ((*work)(in, out) != OK) return false;
    if (!decompress || last_member) break;
    if (inptr == insize) {
      // A member may end exactly at the end of the buffer: look for more.
      if (fill_inbuf(1) < 0) break;
      // The refill must not cost a byte: reading restarts at the first one, so that get_method
      // sees the whole magic number.
      inptr = 0;
    }
    method = get_method(in);
    // What came before was decoded. method holds -2 for trailing garbage and -1 for a bad header
    // in a later member.
    if (method < 0) return true;
    bytes_out = 0;
  }
  return true;
}

// Splices the words of an environment variable in between argv[0] and the user's arguments, so
// that the command line comes later and wins. With "-9 -v" in the variable, "gzip -1 f" becomes
// "gzip -9 -v -1 f" and the level ends as 1. Returns null and leaves argc and argv alone when the
// variable is unset, empty or blank.
char* add_envopt(int* argcp, char*** argvp, const char* env) {
  const char* val = getenv(env);
  if (val == nullptr || *val == '\0') return nullptr;
  size_t vlen = strlen(val);
  char* copyv = static_cast<char*>(xmalloc(static_cast<unsigned>(vlen + 1)));
  memcpy(copyv, val, vlen + 1);
  int nargs = 0;
  // Words are counted before the split, because strtok_r overwrites the separators and the array
  // size must be known first.
  for (char* p = copyv; *p;) {
    p += strspn(p, " \t");
    if (*p == '\0') break;
    nargs++;
    p += strcspn(p, " \t");
  }
  if (nargs == 0) {
    free(copyv);
    return nullptr;
  }
  int oargc = *argcp;
  char** oargv = *argvp;
  char** nargv = static_cast<char**>(xmalloc(static_cast<unsigned>((oargc + nargs + 1) * sizeof(char*))));
  int k = 0;
  nargv[k++] = oargc > 0 ? oargv[0] : const_cast<char*>("");
  char* save = nullptr;
  for (char* w = strtok_r(copyv, " \t", &save); w; w = strtok_r(nullptr, " \t", &save)) nargv[k++] = w;
  for (int i = 1; i < oargc; i++) nargv[k++] = oargv[i];
  nargv[k] = nullptr;
  *argcp = k;
  *argvp = nargv;
  // The new argv points into copyv, so both blocks stay allocated in globals until a later call
  // replaces them.
  free(gzenv);
  free(args);
  gzenv = copyv;
  args = nargv;
  return copyv;
}

// Sets up one run: program name, environment options, defaults, command line, then the inputs in
// order. It leaves through do_exit with the exit code collected on the way.
void main2(int argc, char** argv) {
  const char* arg0 = argc > 0 && argv[0] ? argv[0] : "";
  const char* base = strrchr(arg0, '/');
  base = base ? base + 1 : arg0;
  snprintf(progbuf, sizeof progbuf, "%s", base);
  size_t plen = strlen(progbuf);
  // The length test keeps a name that consists of nothing but ".exe" from becoming empty.
  if (plen > 4 && strcmp(progbuf + plen - 4, ".exe") == 0) progbuf[plen - 4] = '\0';
  progname = progbuf;

  add_envopt(&argc, &argv, "GZIP");

  // Only looked at: the handlers of the process stay as they are.
  struct sigaction sa;
  foreground = sigaction(SIGINT, nullptr, &sa) == 0 && sa.sa_handler != SIG_IGN;

  // The name the program is called by picks the default mode: a leading "un" or "gun"
  // decompresses, while "zcat" or "gzcat" also writes to stdout. The "cat" test accepts one
  // arbitrary character in front.
  if (strncmp(progname, "un", 2) == 0 || strncmp(progname, "gun", 3) == 0) {
    decompress = 1;
  } else if ((progname[0] && strcmp(progname + 1, "cat") == 0) || strcmp(progname, "gzcat") == 0) {
    decompress = to_stdout = 1;
  }

  strcpy(z_suffix, ".gz");
  z_len = 3;
  const char* suffix_arg = nullptr;

  optind = 0;  // restart option scanning for every run
  int optc;
  while ((optc = getopt_long(argc, argv, "ab:cdfhH?lLmMnNqrS:tvVZ123456789", longopts, nullptr)) != -1) {
    switch (optc) {
      case 'a': ascii = 1; break;
      case 'b': maxbits = atoi(optarg); break;
      case 'c': to_stdout = 1; break;
      case 'd': decompress = 1; break;
      // Counted rather than set, since get_method asks for a second -f before it goes on past
      // continuation or reserved flags.
      case 'f': force++; break;
      case 'h':
      case 'H':
      case '?':
        help();
        // There is no break after this or the other do_exit calls in the switch, so they depend on
        // do_exit not returning.
        do_exit(OK);
      case 'l': list = decompress = to_stdout = 1; break;
      case 'L':
        license();
        do_exit(OK);
      case 'm': no_time = 1; break;
      case 'M': no_time = 0; break;
      case 'n': no_name = no_time = 1; break;
      case 'N': no_name = no_time = 0; break;
      case 'q':
        // -q and -v cancel each other, so the one given last decides.
        quiet = 1;
        verbose = 0;
        break;
      case 'r':
        fprintf(stderr, "%s: -r not supported on this system\n", progname);
        usage();
        do_exit(ERROR);
      case 'S':
        // Only remembered here. The copy into z_suffix waits until the length has been checked
        // below, once the final mode is known as well.
        suffix_arg = optarg;
        z_len = static_cast<int>(strlen(optarg));
        break;
      case 't': test = decompress = to_stdout = 1; break;
      case 'v':
        verbose++;
        quiet = 0;
        break;
      case 'V':
        version();
        do_exit(OK);
      case 'Z':
        fprintf(stderr, "%s: -Z not supported in this version\n", progname);
        usage();
        do_exit(ERROR);
      case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        level = optc - '0';
        break;
      default:
        usage();
        do_exit(ERROR);
    }
  }
  // A negative value means no option chose. Compression then keeps name and time (0) and
  // decompression ignores the stored ones (1), so this must follow option parsing, which settles
  // decompress.
  if (no_time < 0) no_time = decompress;
  if (no_name < 0) no_name = decompress;
  if (ascii && !quiet) fprintf(stderr, "%s: option --ascii ignored on this system\n", progname);
  if (suffix_arg != nullptr) {
    // An empty suffix would give the output the name of its input, so compression refuses it.
    if ((z_len == 0 && !decompress) || z_len > static_cast<int>(MAX_SUFFIX)) {
      fprintf(stderr, "%s: incorrect suffix '%s'\n", progname, suffix_arg);
      do_exit(ERROR);
    }
    strcpy(z_suffix, suffix_arg);
  }

  int file_count = argc - optind;
  if (file_count == 0) {
    treat_stdin();
  } else {
    while (optind < argc) treat_file(argv[optind++]);
  }
  // The negative method asks do_list for the totals line, which is wanted only when several files
  // were listed.
  if (list && !quiet && file_count > 1) do_list(-1, -1);
  do_exit(exit_code);
}

// Handles standard input, writing to standard output. It sets the to_stdout global and leaves it
// set, which is why treat_file saves and restores that flag around the call.
void treat_stdin() {
  // The compressed side is the one tested: stdin when decompressing, stdout when compressing. -f
  // and -l skip the check.
  if (!force && !list && isatty(decompress ? fileno(stdin) : fileno(stdout))) {
    fprintf(stderr, "%s: compressed data not %s a terminal. Use -f to force %scompression.\n", progname,
            decompress ? "read from" : "written to", decompress ? "de" : "");
    fprintf(stderr, "For help, type: %s -h\n", progname);
    do_exit(ERROR);
  }
  strcpy(ifname, "stdin");
  strcpy(ofname, "stdout");
  time_stamp = 0;
  if (list || !no_time) {
    if (fstat(fileno(stdin), &istat) != 0) error("fstat(stdin)");
    time_stamp = istat.st_mtime;
  }
  // The size of a stream is taken as unknown; do_list prints -1 and drops the totals unless it can
  // seek to the end.
  ifile_size = -1L;
  clear_bufs();
  to_stdout = 1;
  // get_method treats a nonzero part_nb as a later member, so it has to be cleared before the
  // first header is read.
  part_nb = 0;
  ifd = fileno(stdin);
  if (decompress) {
    method = get_method(ifd);
    if (method < 0) do_exit(exit_code);
  }
  if (list) {
    do_list(ifd, method);
    return;
  }
  if (!run_members(fileno(stdin), fileno(stdout))) return;
  if (verbose) {
    if (test) {
      fprintf(stderr, " OK\n");
    } else if (!decompress) {
      display_ratio(bytes_in - (bytes_out - header_bytes), bytes_in, stderr);
      fprintf(stderr, "\n");
    }
  }
}

// Processes one named file from status check to replacement. Problems with a file set exit_code or
// a warning and return, so main2 goes on to the next name; fatal engine errors are thrown and pass
// through after the input is closed.
void treat_file(char* iname) {
  if (strcmp(iname, "-") == 0) {
    int cflag = to_stdout;
    treat_stdin();
    to_stdout = cflag;
    return;
  }
  if (get_istat(iname, &istat) != OK) return;
  if (S_ISDIR(istat.st_mode)) {
    if (!quiet) gz_console("%s: %s is a directory -- ignored\n", progname, ifname);
    set_warning();
    return;
  }
  if (!S_ISREG(istat.st_mode)) {
    if (!quiet) gz_console("%s: %s is not a directory or a regular file - ignored\n", progname, ifname);
    set_warning();
    return;
  }
  // Replacing a file that has other hard links would leave those links on the old data, so it
  // needs -c or -f. The message counts the others: a link count of 3 gives "2 other links", and 2
  // gives "1 other link".
  if (istat.st_nlink > 1 && !to_stdout && !force) {
    if (!quiet)
      gz_console("%s: %s has %d other link%c -- unchanged\n", progname, ifname, static_cast<int>(istat.st_nlink) - 1,
                 istat.st_nlink > 2 ? 's' : ' ');
    set_warning();
    return;
  }
  ifile_size = istat.st_size;
  // Zero stands for no time stamp, and copy_stat tests for it. Listing keeps the file's time even
  // under -n, because do_list may print it.
  time_stamp = no_time && !list ? 0 : istat.st_mtime;

  // Listing and testing also set to_stdout but still need a derived name: do_list prints ofname as
  // the uncompressed name.
  if (to_stdout && !list && !test) {
    strcpy(ofname, "stdout");
  } else if (make_ofname() != OK) {
    return;
  }
  ifd = open(ifname, O_RDONLY);
  if (ifd == -1) {
    report_errno(ifname);
    exit_code = ERROR;
    return;
  }
  // The engine throws its exit code on fatal errors; the input opened here
  // is closed on that way out too.
  const int my_ifd = ifd;
  try {
    clear_bufs();
    part_nb = 0;
    if (decompress) {
      // The header is read before the output is created, because it can change ofname and because
      // a bad header then leaves nothing to remove.
      method = get_method(ifd);
      if (method < 0) {
        close(ifd);
        return;
      }
    }
    if (list) {
      do_list(ifd, method);
      close(ifd);
      return;
    }
    if (to_stdout) {
      ofd = fileno(stdout);
    } else {
      // create_outfile has already closed ifd when it fails, so it is not closed again here.
      if (create_outfile() != OK) return;
      if (!decompress && save_orig_name && !verbose && !quiet)
        fprintf(stderr, "%s: %s compressed to %s\n", progname, ifname, ofname);
    }
    // shorten_name may already have set this, so that the full name is stored even under -n.
    // Otherwise the -n or -N choice decides.
    if (!save_orig_name) save_orig_name = !no_name;
    if (verbose) {
      size_t l = strlen(ifname);
      // Pads so that the ratio starts at column 24. A 5-character name plus colon reaches 8 with
      // the first tab and 24 with two more; 7 to 14 characters need one more and 15 need none.
      fprintf(stderr, "%s:\t%s", ifname, l >= 15 ? "" : (l >= 7 ? "\t" : "\t\t"));
    }
    if (!run_members(ifd, ofd)) method = -1;
  } catch (int) {
    close(my_ifd);
    throw;
  }
  close(ifd);
  // A delayed write failure can show up only at close, and the input is deleted further down, so
  // the result is checked first. stdout stays open for the next file.
  if (!to_stdout && close(ofd) != 0) write_error();
  // Only -1 discards the output. With -2 the members before the trailing garbage were decoded, so
  // the file is kept and the input is replaced as usual.
  if (method == -1) {
    if (!to_stdout) unlink(ofname);
    remove_ofname = 0;
    return;
  }
  if (verbose) {
    if (test)
      fprintf(stderr, " OK");
    else if (decompress)
      display_ratio(bytes_out - (bytes_in - header_bytes), bytes_out, stderr);
    else
      display_ratio(bytes_in - (bytes_out - header_bytes), bytes_in, stderr);
    if (!test && !to_stdout) fprintf(stderr, " -- replaced with %s", ofname);
    fprintf(stderr, "\n");
  }
  if (!to_stdout) copy_stat(&istat);
}

// Fills ifname and sbuf for the name given. When decompressing a name that doesn't exist and has
// no known suffix, it tries the suffixes in turn, so "foo" may open "foo.gz". ifname then holds
// the name that was found.
int get_istat(char* iname, struct stat* sbuf) {
  if (strlen(iname) >= MAX_PATH_LEN) {
    errno = ENAMETOOLONG;
    report_errno(iname);
    exit_code = ERROR;
    return ERROR;
  }
  strcpy(ifname, iname);
  if (do_stat(ifname, sbuf) == 0) return OK;
  if (!decompress || errno != ENOENT) {
    report_errno(ifname);
    exit_code = ERROR;
    return ERROR;
  }
  if (get_suffix(ifname) != nullptr) {
    report_errno(ifname);
    exit_code = ERROR;
    return ERROR;
  }
  const char* suffixes[] = {z_suffix, ".gz", ".z", "-z", ".Z", nullptr};
  const char* const* suf = suffixes;
  // The list already contains ".gz", so the default suffix would be tried twice.
  if (strcmp(z_suffix, ".gz") == 0) suf++;
  for (; *suf; suf++) {
    if (!join_name(ifname, iname, *suf)) continue;
    if (do_stat(ifname, sbuf) == 0) return OK;
  }
  // The error names the file under the current suffix, the most likely intended name, or the bare
  // name if that is too long. errno is set again because the attempts above changed it.
  if (!join_name(ifname, iname, z_suffix)) strcpy(ifname, iname);
  errno = ENOENT;
  report_errno(ifname);
  exit_code = ERROR;
  return ERROR;
}

// Finds a known suffix, ignoring the case of the name, and returns a pointer into name itself so
// that callers can cut or rewrite it there. Null means no match.
char* get_suffix(char* name) {
  const char* known[] = {z_suffix, ".gz", ".z", ".taz", ".tgz", "-gz", "-z", "_z", nullptr};
  const char* const* suf = known;
  if (strcmp(z_suffix, "z") == 0) suf++;
  size_t nlen = strlen(name);
  char suffix[33];
  // Only the last 32 characters are lowered and compared, in a copy, so the name keeps its case.
  snprintf(suffix, sizeof suffix, "%s", nlen <= 32 ? name : name + nlen - 32);
  msstrlwr(suffix);
  size_t slen = strlen(suffix);
  for (; *suf; suf++) {
    size_t s_len = strlen(*suf);
    // At least one character other than a slash must precede the suffix, so "dir/.gz" doesn't
    // count as a compressed file with an empty name.
    if (slen > s_len && suffix[slen - s_len - 1] != '/' && strcmp(suffix + slen - s_len, *suf) == 0)
      return name + nlen - s_len;
  }
  return nullptr;
}

// Derives ofname from ifname. Decompressing cuts the suffix, and compressing appends one; a result
// other than OK tells treat_file to leave the file alone.
int make_ofname() {
  strcpy(ofname, ifname);
  char* suff = get_suffix(ofname);
  if (decompress) {
    if (suff == nullptr) {
      if (list || test) return OK;
      if (!verbose && quiet) return WARNING;
      if (!quiet) gz_console("%s: %s: unknown suffix -- ignored\n", progname, ifname);
      set_warning();
      return WARNING;
    }
    msstrlwr(suff);
    // "x.tgz" becomes "x.tar". Both suffixes have four characters, so the copy fits in place.
    if (strcmp(suff, ".tgz") == 0 || strcmp(suff, ".taz") == 0)
      strcpy(suff, ".tar");
    else
      *suff = '\0';
    return OK;
  }
  if (suff != nullptr) {
    if (verbose || !quiet) fprintf(stderr, "%s: %s already has %s suffix -- unchanged\n", progname, ifname, suff);
    set_warning();
    return WARNING;
  }
  // Cleared for each compressed file, since shorten_name may have set it for the one before.
  save_orig_name = 0;
  if (!join_name(ofname, ofname, z_suffix)) {
    errno = ENAMETOOLONG;
    report_errno(ifname);
    exit_code = ERROR;
    return ERROR;
  }
  return OK;
}

// Detects a file system that silently cuts long names: if the name without its last character
// reaches the same file, that character was never stored. The name is altered for the test and
// restored before returning.
int name_too_long(char* name, struct stat* statb) {
  size_t s = strlen(name);
  if (s == 0) return 0;
  char c = name[s - 1];
  struct stat tstat;
  name[s - 1] = '\0';
  int res = stat(name, &tstat) == 0 && same_file(statb, &tstat);
  name[s - 1] = c;
  return res;
}

// Makes ofname shorter, and callers repeat it until the name fits. Decompression drops the last
// character. Compression takes the suffix off, shortens what remains and puts the suffix back.
void shorten_name(char* name) {
  size_t len = strlen(name);
  if (decompress) {
    if (len <= 1) error("name too short");
    name[len - 1] = '\0';
    return;
  }
  char* p = get_suffix(name);
  if (p == nullptr) error("can't recover suffix\n");
  *p = '\0';
  // The output name no longer shows the full original, so the original name is to be stored in the
  // header.
  save_orig_name = 1;
  len = strlen(name);
  if (len > 4 && strcmp(name + len - 4, ".tar") == 0) {
    strcpy(name + len - 4, ".tgz");
    return;
  }
  char* start = msbasename(name);
  char* trunc = nullptr;
  // Looks for the last dot-separated part longer than 3 characters, then 2, then 1, and drops its
  // final character. In "longname.data.c" the parts have 8, 4 and 1, so "data" loses one and the
  // result is "longname.dat.c" plus suffix.
  for (size_t min_part = 3; trunc == nullptr && min_part > 0; min_part--) {
    for (char* q = start; *q;) {
      size_t plen = strcspn(q, ".");
      q += plen;
      if (plen > min_part) trunc = q - 1;
      if (*q) q++;
    }
  }
  if (trunc == nullptr) {
    char* dot = strrchr(start, '.');
    if (dot == nullptr) error("internal error in shorten_name");
    // Reached when no part is longer than one character. The character before the last dot goes,
    // or the dot itself when it starts or ends the name.
    trunc = (dot[1] == '\0' || dot == start) ? dot : dot - 1;
  }
  memmove(trunc, trunc + 1, strlen(trunc + 1) + 1);
  if (!join_name(name, name, z_suffix)) error("name too long");
}

// Makes sure ofname is free to be created. OK means that nothing was found there or that the old
// file has been removed; otherwise the input must be left untouched.
int check_ofname() {
  struct stat ostat;
  while (stat(ofname, &ostat) != 0) {
    // Other failures, chiefly a missing file, count as free; a real problem will surface when
    // create_outfile opens the name.
    if (errno != ENAMETOOLONG) return OK;
    shorten_name(ofname);
  }
  if (!decompress && name_too_long(ofname, &ostat)) {
    shorten_name(ofname);
    if (stat(ofname, &ostat) != 0) return OK;
  }
  // Must come before the unlink below, which would otherwise delete the input.
  if (same_file(&istat, &ostat)) {
    if (strcmp(ifname, ofname) == 0)
      fprintf(stderr, "%s: %s: cannot %scompress onto itself\n", progname, ifname, decompress ? "de" : "");
    else
      fprintf(stderr, "%s: %s and %s are the same file\n", progname, ifname, ofname);
    exit_code = ERROR;
    return ERROR;
  }
  if (!force) {
    // The preset "n" is the answer when nobody can be asked, so background runs never overwrite
    // without -f.
    char response[80] = "n";
    fprintf(stderr, "%s: %s already exists;", progname, ofname);
    if (foreground && isatty(fileno(stdin))) {
      fprintf(stderr, " do you wish to overwrite (y or n)? ");
      fflush(stderr);
      int c, n = 0;
      // The whole line is consumed even past 79 characters, so that its tail isn't taken as the
      // answer to a later question. An empty line counts as no.
      while ((c = getchar()) != EOF && c != '\n')
        if (n < 79) response[n++] = static_cast<char>(c);
      response[n] = '\0';
    }
    if (tolower(static_cast<unsigned char>(*response)) != 'y') {
      fprintf(stderr, "\tnot overwritten\n");
      set_warning();
      return ERROR;
    }
  }
  // create_outfile opens with O_EXCL, which fails if the old file is still there.
  if (unlink(ofname) != 0) {
    report_errno(ofname);
    exit_code = ERROR;
    return ERROR;
  }
  return OK;
}

// Opens ofd on a newly created file, and closes ifd itself on failure. When compressing, a name
// the file system has truncated is removed, shortened and tried again; when decompressing, it is
// accepted with a warning.
int create_outfile() {
  for (;;) {
    if (check_ofname() != OK) {
      close(ifd);
      return ERROR;
    }
    // O_EXCL refuses a name that has appeared since check_ofname, links included. Only the owner
    // has access until copy_stat applies the input's mode.
    ofd = open(ofname, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (ofd == -1) {
      report_errno(ofname);
      close(ifd);
      exit_code = ERROR;
      return ERROR;
    }
    remove_ofname = 1;  // only once the file is ours
    struct stat ostat;
    if (fstat(ofd, &ostat) != 0) {
      // Reported before the closes and the unlink, which may change errno.
      report_errno(ofname);
      close(ifd);
      close(ofd);
      unlink(ofname);
      remove_ofname = 0;
      exit_code = ERROR;
      return ERROR;
    }
    if (!name_too_long(ofname, &ostat)) return OK;
    if (decompress) {
      if (!quiet) gz_console("%s: %s: warning, name truncated\n", progname, ofname);
      set_warning();
      return OK;
    }
    close(ofd);
    unlink(ofname);
    remove_ofname = 0;
    shorten_name(ofname);
  }
}

void reset_times(char* name, struct stat* statb) {
  struct timespec ts[2];
  ts[0].tv_sec = statb->st_atime;
  ts[0].tv_nsec = 0;
  ts[1].tv_sec = statb->st_mtime;
  ts[1].tv_nsec = 0;
  // utimensat takes the access time first and the modification time second. A link at this name
  // would have its own times changed, not those of its target.
  if (utimensat(AT_FDCWD, name, ts, AT_SYMLINK_NOFOLLOW) != 0) {
    int e = errno;
    gz_console("%s: ", progname);
    set_warning();
    if (!quiet) fprintf(stderr, "%s: %s\n", name, strerror(e));
  }
}

// Gives the finished output the input's times, mode and owner, then deletes the input. Failures
// along the way only warn, so this must be called only after the output has been written and
// closed.
void copy_stat(struct stat* ifstat) {
  // The time stored in the header replaces the compressed file's own; zero means there is none to
  // restore.
  if (decompress && time_stamp != 0 && ifstat->st_mtime != time_stamp) {
    ifstat->st_mtime = time_stamp;
    if (verbose > 1) fprintf(stderr, "%s: time stamp restored\n", ofname);
  }
  reset_times(ofname, ifstat);
  if (chmod(ofname, ifstat->st_mode & 07777) != 0) {
    int e = errno;
    gz_console("%s: ", progname);
    set_warning();
    if (!quiet) fprintf(stderr, "%s: %s\n", ofname, strerror(e));
  }
  if (chown(ofname, ifstat->st_uid, ifstat->st_gid) != 0) {
    // Only the owner's own groups are allowed; the rest is not an error.
  }
  // Cleared before the input goes, because from then on the output may be the only copy and no
  // cleanup may remove it.
  remove_ofname = 0;
  if (unlink(ifname) != 0) {
    int e = errno;
    gz_console("%s: ", progname);
    set_warning();
    if (!quiet) fprintf(stderr, "%s: %s\n", ifname, strerror(e));
  }
}

// Reads a member's header, leaves the input at its data and sets work, method and last_member.
// Returns the method, -1 for an error already reported, or -2 when what follows an earlier member
// isn't recognised.
int get_method(int in) {
  int magic[2];
  unsigned nread = 0;
  // Taken before part_nb is raised below.
  const bool later_member = part_nb > 0;
  // Ending early is acceptable here: there may be no further member, and -c with -f may copy an
  // input shorter than two bytes. try_byte then gives a negative value.
  if ((force && to_stdout) || later_member) {
    magic[0] = try_byte();
    magic[1] = magic[0] < 0 ? -1 : try_byte();
  } else {
    magic[0] = get_byte();
    magic[1] = get_byte();
  }
  nread = magic[0] < 0 ? 0 : magic[1] < 0 ? 1 : 2;
  method = -1;
  part_nb++;
  header_bytes = 0;
  last_member = 0;
  pkzip = ext_header = 0;

  if (magic[0] == 0x1f && (magic[1] == 0x8b || magic[1] == 0x9e)) {
    method = get_byte();
    if (method != DEFLATED) {
      fprintf(stderr, "%s: %s: unknown method %d -- get newer version of gzip\n", progname, ifname, method);
      exit_code = ERROR;
      return -1;
    }
    work = unzip;
    int flags = get_byte();
    if (flags & GZ_ENCRYPTED) {
      fprintf(stderr, "%s: %s is encrypted -- get newer version of gzip\n", progname, ifname);
      exit_code = ERROR;
      return -1;
    }
    if (flags & GZ_CONTINUATION) {
      fprintf(stderr, "%s: %s is a a multi-part gzip file -- get newer version of gzip\n", progname, ifname);
      exit_code = ERROR;
      // With -f the member is refused; with -ff reading goes on, but exit_code already records the
      // error.
      if (force <= 1) return -1;
    }
    if (flags & GZ_RESERVED) {
      fprintf(stderr, "%s: %s has flags 0x%x -- get newer version of gzip\n", progname, ifname, flags);
      exit_code = ERROR;
      if (force <= 1) return -1;
    }
    // Stored lowest byte first: 01 02 00 00 gives 0x0201, or 513. Zero means no time, and
    // time_stamp then keeps the input file's own.
    ulg stamp = static_cast<ulg>(get_byte());
    stamp |= static_cast<ulg>(get_byte()) << 8;
    stamp |= static_cast<ulg>(get_byte()) << 16;
    stamp |= static_cast<ulg>(get_byte()) << 24;
    if (stamp != 0 && !no_time) time_stamp = static_cast<long>(stamp);
    (void)get_byte();  // extra flags
    (void)get_byte();  // operating system
    if (flags & GZ_CONTINUATION) {
      unsigned part = static_cast<unsigned>(get_byte());
      part |= static_cast<unsigned>(get_byte()) << 8;
      if (verbose) fprintf(stderr, "%s: %s: part number %u\n", progname, ifname, part);
    }
    if (flags & GZ_EXTRA_FIELD) {
      unsigned len = static_cast<unsigned>(get_byte());
      len |= static_cast<unsigned>(get_byte()) << 8;
      if (verbose) fprintf(stderr, "%s: %s: extra field of %u bytes ignored\n", progname, ifname, len);
      while (len--) (void)get_byte();
    }
    if (flags & GZ_ORIG_NAME) {
      // The name is still read up to its zero byte, since the data comes after it. Only the first
      // member may rename the output.
      if (no_name || (to_stdout && !list) || part_nb > 1) {
        while (get_byte() != 0) {
        }
      } else {
        // The stored name only ever names a file beside the input: its base
        // name is taken, and an empty one, "." or ".." is ignored.
        char name[MAX_PATH_LEN];
        size_t n = 0;
        int c;
        while ((c = get_byte()) != 0) {
          if (n >= MAX_PATH_LEN - 1) error("corrupted input -- file name too large");
          name[n++] = static_cast<char>(c);
        }
        name[n] = '\0';
        const char* stored = msbasename(name);
        if (*stored && strcmp(stored, ".") != 0 && strcmp(stored, "..") != 0) {
          char* p = msbasename(ofname);
          if (static_cast<size_t>(p - ofname) + strlen(stored) >= MAX_PATH_LEN)
            error("corrupted input -- file name too large");
          // Only the last component changes, so the directory stays that of the input. The output
          // hasn't been created yet and will get this name.
          strcpy(p, stored);
        }
      }
    }
    if (flags & GZ_COMMENT) {
      while (get_byte() != 0) {
      }
    }
    if (part_nb == 1) header_bytes = static_cast<long>(inptr) + 16;
  } else if (!later_member && nread == 2 && magic[0] == 'P' && magic[1] == 'K' && inptr == 2 && insize >= 4 &&
             inbuf[2] == 3 && inbuf[3] == 4) {
    // Steps back over the two magic bytes so that check_zipfile sees its header from the start.
    // method is still -1 here, so that call has to set it for the test below to pass.
    inptr = 0;
    work = unzip;
    if (check_zipfile(in) != OK) return -1;
    last_member = 1;
  } else if (magic[0] == 0x1f && magic[1] == 0x1e) {
    work = unpack;
    method = PACKED;
  } else if (magic[0] == 0x1f && magic[1] == 0x9d) {
    work = unlzw;
    method = COMPRESSED;
    last_member = 1;
  } else if (magic[0] == 0x1f && magic[1] == 0xa0) {
    work = unlzh;
    method = LZHED;
    last_member = 1;
  } else if (force && to_stdout && !list) {
    method = STORED;
    work = copy;
    uch back[2] = {static_cast<uch>(magic[0]), static_cast<uch>(magic[1])};
    if (nread) unget_bytes(back, nread);
    last_member = 1;
  }
  if (method >= 0) return method;
  // An unrecognised start is an error for the first member. After a good one it is only a warning,
  // and -2 lets the caller keep the output.
  if (part_nb == 1) {
    fprintf(stderr, "\n%s: %s: not in gzip format\n", progname, ifname);
    exit_code = ERROR;
    return -1;
  }
  if (!quiet) gz_console("\n%s: %s: decompression OK, trailing garbage ignored\n", progname, ifname);
  set_warning();
  return -2;
}

// Prints one line for a file, or the totals when meth is negative. Sizes of -1 are unknown; one of
// them makes its total -1 for good, and then no totals line appears.
void do_list(int fd, int meth) {
  static const char* const methods[9] = {"store", "compr", "pack ", "lzh  ", "", "", "", "", "defla"};
  if (meth < 0) {
    if (total_in <= 0 || total_out <= 0) return;
    if (verbose)
      printf("                            %9lu %9lu ", static_cast<unsigned long>(total_in),
             static_cast<unsigned long>(total_out));
    else if (!quiet)
      printf("%9ld %9ld ", total_in, total_out);
    display_ratio(total_out - (total_in - header_bytes), total_out, stdout);
    printf(" (totals)\n");
    fflush(stdout);
    return;
  }
  if (!list_heading_done) {
    list_heading_done = 1;
    if (verbose) printf("method  crc     date  time  ");
    if (!quiet) printf("compressed  uncompr. ratio uncompressed_name\n");
  }
  ulg crc = 0xffffffffUL;
  bytes_out = -1L;
  bytes_in = ifile_size;
  // A gzip member ends with its CRC and uncompressed length, four bytes each, lowest byte first.
  // For a 1000-byte file the seek returns 992, and adding 8 gives the full size; input that can't
  // seek yields -1.
  if (meth == DEFLATED && !last_member) {
    bytes_in = static_cast<long>(lseek(fd, -8, SEEK_END));
    if (bytes_in != -1L) {
      uch buf[8];
      bytes_in += 8L;
      if (read(fd, buf, sizeof buf) != static_cast<ssize_t>(sizeof buf)) read_error();
      crc = get_le32(buf);
      bytes_out = static_cast<long>(get_le32(buf + 4));
    }
  }
  if (verbose) {
    time_t t = static_cast<time_t>(time_stamp);
    char datebuf[64] = "";
    char date[16] = "";
    // ctime_r gives text such as "Wed Jun 30 21:49:08 1993". Skipping 4 characters and taking 12
    // leaves "Jun 30 21:49".
    if (ctime_r(&t, datebuf) != nullptr && strlen(datebuf) >= 16) {
      memcpy(date, datebuf + 4, 12);
      date[12] = '\0';
    }
    printf("%5s %08lx %11s ", methods[meth >= 0 && meth <= 8 ? meth : 0], static_cast<unsigned long>(crc), date);
  }
  printf("%9ld %9ld ", bytes_in, bytes_out);
  // Checked after the sizes are printed, so -1 is shown to the user while the ratio below is
  // worked out from zeros.
  if (bytes_in == -1L) {
    total_in = -1L;
    bytes_in = bytes_out = header_bytes = 0;
  } else if (total_in >= 0) {
    total_in += bytes_in;
  }
  if (bytes_out == -1L) {
    total_out = -1L;
    bytes_in = bytes_out = header_bytes = 0;
  } else if (total_out >= 0) {
    total_out += bytes_out;
  }
  display_ratio(bytes_out - (bytes_in - header_bytes), bytes_out, stdout);
  printf(" %s\n", ofname);
  fflush(stdout);
}

}  // namespace velmorix::gz
