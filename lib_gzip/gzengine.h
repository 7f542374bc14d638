// The gzip-format engine: one process-wide set of buffers, counters, names
// and options shared by the compressor, the decoders and the command-line
// driver.
//
// Not thread-safe by construction: every variable below is process-wide, so
// at most one compression, restoration or command-line run may be active at
// a time. Every caller holds the recursive lock `waitZip` (mszip.h) around
// each use, main2 included.
//
// Failures never end the process: wherever a command-line tool would exit,
// the engine calls do_exit, which throws the exit code as an `int`. Callers
// catch it. The engine installs no signal handlers; a stand-alone program
// that wants its partial output removed on a signal installs
// gz_signal_cleanup itself.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>

namespace velmorix::gz {

typedef uint8_t uch;
typedef uint16_t ush;
typedef uint32_t ulg;

// Buffer sizes.
constexpr unsigned INBUFSIZ = 0x8000;
constexpr unsigned INBUF_EXTRA = 64;
constexpr unsigned OUTBUFSIZ = 16384;
constexpr unsigned OUTBUF_EXTRA = 2048;
constexpr unsigned WSIZE = 0x8000;
constexpr unsigned DIST_BUFSIZE = 0x8000;
// Spare bytes after the window so that match compares near the end stay in it.
constexpr unsigned WINDOW_PAD = 512;
constexpr unsigned MAX_PATH_LEN = 1024;
constexpr unsigned MAX_SUFFIX = 30;

// Methods.
constexpr int STORED = 0;
constexpr int COMPRESSED = 1;
constexpr int PACKED = 2;
constexpr int LZHED = 3;
constexpr int DEFLATED = 8;

// Exit codes.
constexpr int OK = 0;
constexpr int ERROR = 1;
constexpr int WARNING = 2;

// Shared buffers.
extern uch inbuf[INBUFSIZ + INBUF_EXTRA];
extern uch outbuf[OUTBUFSIZ + OUTBUF_EXTRA];
extern uch window[2L * WSIZE + WINDOW_PAD];
extern ush d_buf[DIST_BUFSIZE];
extern ush prev[1L << 16];
extern unsigned insize, inptr, outcnt;

// Options and run state.
extern int decompress, to_stdout, force, list, test, verbose, quiet, ascii,
    recursive, no_name, no_time, save_orig_name, level, maxbits, method,
    exit_code, last_member, part_nb, remove_ofname, ifd, ofd, foreground;
extern long time_stamp, ifile_size, bytes_in, bytes_out, total_in, total_out,
    header_bytes;
extern char ifname[MAX_PATH_LEN];
extern char ofname[MAX_PATH_LEN];
extern char z_suffix[MAX_SUFFIX + 1];
extern int z_len;
extern const char* progname;
extern struct stat istat;
extern char* gzenv;
extern char** args;

typedef int (*work_fn)(int in, int out);
typedef int (*read_fn)(char* buf, unsigned size);
extern work_fn work;
// Set while the current input is a zip file / its entry ends with a data
// descriptor; cleared whenever a header is read, so that a failed run
// leaves nothing behind for the next one.
extern int pkzip, ext_header;
extern read_fn read_buf;

// Codecs: int codec(int in, int out).
int zip(int in, int out);
int unzip(int in, int out);
int check_zipfile(int in);
int unlzw(int in, int out);
int unpack(int in, int out);
int unlzh(int in, int out);
int copy(int in, int out);
int lzw(int in, int out);

// Buffers and CRC.
ulg updcrc(const uch* s, unsigned n);  // s null resets; returns the current CRC
void crc_reset();
void clear_bufs();
int fill_inbuf(int eof_ok);
void flush_outbuf();
void flush_window();
void write_buf(int fd, const void* buf, unsigned cnt);
int file_read(char* buf, unsigned size);
// Gives back the `n` bytes `bytes` (in stream order) just before inptr, so the
// next get_byte returns bytes[0]. Used by decoders that read ahead.
void unget_bytes(const uch* bytes, unsigned n);

// The low `len` bits of `code` in reverse order (deflate sends codes most
// significant bit first inside a least-significant-first bit stream).
inline unsigned bit_reverse(unsigned code, int len) {
  unsigned r = 0;
  while (len-- > 0) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

inline ulg get_le32(const uch* p) {
  return static_cast<ulg>(p[0]) | static_cast<ulg>(p[1]) << 8 | static_cast<ulg>(p[2]) << 16 |
         static_cast<ulg>(p[3]) << 24;
}

inline int get_byte() { return inptr < insize ? inbuf[inptr++] : fill_inbuf(0); }
inline int try_byte() { return inptr < insize ? inbuf[inptr++] : fill_inbuf(1); }
inline void put_byte(uch c) {
  outbuf[outcnt++] = c;
  if (outcnt == OUTBUFSIZ) flush_outbuf();
}

// Driver (command line, names, headers).
[[noreturn]] void main2(int argc, char** argv);
[[noreturn]] void do_exit(int exitcode);
[[noreturn]] void throwexit(int e);
[[noreturn]] void abort_gzip();
void treat_stdin();
void treat_file(char* iname);
int get_method(int in);
// After get_method found the first member: restores it and every member that
// follows until the last one, the end of the input or trailing data. False
// when a codec failed.
bool run_members(int in, int out);
int get_istat(char* iname, struct stat* sbuf);
int make_ofname();
int create_outfile();
int check_ofname();
void shorten_name(char* name);
int name_too_long(char* name, struct stat* statb);
char* get_suffix(char* name);
void copy_stat(struct stat* ifstat);
void reset_times(char* name, struct stat* statb);
void do_list(int ifd, int method);
char* add_envopt(int* argcp, char*** argvp, const char* env);
[[noreturn]] void error(const char* m);
[[noreturn]] void read_error();
[[noreturn]] void write_error();
void display_ratio(long num, long den, FILE* f);
void* xmalloc(unsigned size);
char* msstrlwr(char* s);
char* msbasename(char* fname);

// Console messages of the engine (msprintf) and warnings that never replace
// an error.
void gz_console(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline void set_warning() {
  if (exit_code == OK) exit_code = WARNING;
}

// Async-signal-safe cleanup for stand-alone programs: removes the output
// being created and ends the process with exit code 1.
void gz_signal_cleanup(int sig);

}  // namespace velmorix::gz
