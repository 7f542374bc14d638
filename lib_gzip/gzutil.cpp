// Engine state, buffered input and output, CRC-32 and the fatal reporters.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cctype>
#include <cstring>

#include "lib_base/console.h"
#include "lib_gzip/gzengine.h"

namespace velmorix::gz {

// Holds the state the codecs share and the paths bytes take through it. fill_inbuf refills the
// input and unget_bytes hands bytes back; output leaves through flush_outbuf or flush_window, both
// ending in write_buf. The fatal reporters print a message and call abort_gzip, which removes a
// partial output and leaves by an int thrown through do_exit. Buffers, counters and CRC are plain
// globals, so two streams cannot be worked on at once, and clear_bufs resets the counts but not
// the CRC.
uch inbuf[INBUFSIZ + INBUF_EXTRA];
uch outbuf[OUTBUFSIZ + OUTBUF_EXTRA];
uch window[2L * WSIZE + WINDOW_PAD];
ush d_buf[DIST_BUFSIZE];
ush prev[1L << 16];
unsigned insize, inptr, outcnt;

int decompress = 0, to_stdout = 0, force = 0, list = 0, test = 0, verbose = 0,
    quiet = 0, ascii = 0, recursive = 0, no_name = -1, no_time = -1,
    save_orig_name = 0, level = 6, maxbits = 16, method = DEFLATED,
    exit_code = OK, last_member = 0, part_nb = 0, remove_ofname = 0, ifd = 0,
    ofd = 0, foreground = 0;
long time_stamp = 0, ifile_size = 0, bytes_in = 0, bytes_out = 0,
     total_in = 0, total_out = 0, header_bytes = 0;
char ifname[MAX_PATH_LEN];
char ofname[MAX_PATH_LEN];
char z_suffix[MAX_SUFFIX + 1] = ".gz";
int z_len = 3;
const char* progname = "";
struct stat istat;
char* gzenv = nullptr;
char** args = nullptr;
work_fn work = zip;
read_fn read_buf = nullptr;

namespace {

struct CrcTable {
  ulg t[256];
  CrcTable() {
    for (ulg n = 0; n < 256; n++) {
      ulg c = n;
      // One reflected CRC step per bit: for n = 128 seven shifts leave 1, and the eighth step
      // gives 0xedb88320.
      for (int k = 0; k < 8; k++) c = (c & 1) ? 0xedb88320UL ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
  }
};
const CrcTable crc_table;
ulg crc_reg = 0xffffffffUL;

}  // namespace

// crc_reg keeps the raw register between calls so that chunks chain; only the returned value is
// inverted. A null s restarts it.
ulg updcrc(const uch* s, unsigned n) {
  if (s == nullptr) {
    crc_reg = 0xffffffffUL;
  } else {
    ulg c = crc_reg;
    while (n--) c = crc_table.t[(c ^ *s++) & 0xff] ^ (c >> 8);
    crc_reg = c;
  }
  return crc_reg ^ 0xffffffffUL;
}

void crc_reset() { updcrc(nullptr, 0); }

void clear_bufs() {
  outcnt = 0;
  insize = inptr = 0;
  bytes_in = bytes_out = 0;
}

// Returns the first byte as already consumed, hence inptr 1. Short reads are joined until the
// buffer is full or the input ends; with eof_ok, finding no bytes gives -1 instead of an error.
int fill_inbuf(int eof_ok) {
  insize = 0;
  errno = 0;
  do {
    ssize_t len = read(ifd, inbuf + insize, INBUFSIZ - insize);
    if (len == 0) break;
    if (len < 0) {
      if (errno == EINTR) continue;
      read_error();
    }
    insize += static_cast<unsigned>(len);
  } while (insize < INBUFSIZ);
  if (insize == 0) {
    inptr = 0;  // nothing buffered: a give-back goes to the front
    if (eof_ok) return -1;
    errno = 0;
    read_error();
  }
  bytes_in += insize;
  inptr = 1;
  return inbuf[0];
}

void unget_bytes(const uch* bytes, unsigned n) {
  if (n <= inptr) {
    inptr -= n;  // the same bytes are still in the buffer
    return;
  }
  // Some of them came from before the last refill: make room at the front.
  unsigned shift = n - inptr;
  if (insize + shift > INBUFSIZ + INBUF_EXTRA) error("internal error, give-back overflow");
  // With insize 100, inptr 1 and n 2, the 99 unread bytes move up to index 2 and insize becomes
  // 101. The move comes first because the copy would overwrite them.
  memmove(inbuf + n, inbuf + inptr, insize - inptr);
  memcpy(inbuf, bytes, n);
  insize = insize - inptr + n;
  inptr = 0;
}

void write_buf(int fd, const void* buf, unsigned cnt) {
  const char* p = static_cast<const char*>(buf);
  while (cnt > 0) {
    ssize_t n = write(fd, p, cnt);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) write_error();
    cnt -= static_cast<unsigned>(n);
    p += n;
  }
}

void flush_outbuf() {
  if (outcnt == 0) return;
  write_buf(ofd, outbuf, outcnt);
  bytes_out += outcnt;
  outcnt = 0;
}

// The CRC and bytes_out advance in test mode too, where nothing is written. The bytes stay in
// window, so later matches can still reach them.
void flush_window() {
  if (outcnt == 0) return;
  updcrc(window, outcnt);
  if (!test) write_buf(ofd, window, outcnt);
  bytes_out += outcnt;
  outcnt = 0;
}

int file_read(char* buf, unsigned size) {
  ssize_t len;
  do {
    len = read(ifd, buf, size);
  } while (len < 0 && errno == EINTR);
  // A failed read must not pass for the end of the input: that would store
  // a truncated member with a valid trailer.
  if (len < 0) read_error();
  if (len == 0) return 0;
  updcrc(reinterpret_cast<uch*>(buf), static_cast<unsigned>(len));
  bytes_in += len;
  return static_cast<int>(len);
}

int copy(int in, int out) {
  errno = 0;
  while (insize > inptr) {
    if (!test) write_buf(out, inbuf + inptr, insize - inptr);
    bytes_out += insize - inptr;
    ssize_t n;
    do {
      n = read(in, inbuf, INBUFSIZ);
    } while (n < 0 && errno == EINTR);
    if (n < 0) read_error();
    insize = static_cast<unsigned>(n);
    inptr = 0;
    bytes_in += n;
  }
  bytes_in = bytes_out;
  return OK;
}

int lzw(int in, int out) {
  static int msg_done = 0;
  if (msg_done) return ERROR;
  msg_done = 1;
  fprintf(stderr, "output in compress .Z format not supported\n");
  return ERROR;
}

void gz_console(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vmsprintf(fmt, ap);
  va_end(ap);
}

void throwexit(int e) { throw e; }

// The pointers are nulled so that a second call frees nothing twice. Control leaves by the throw,
// not by a return.
void do_exit(int exitcode) {
  free(gzenv);
  gzenv = nullptr;
  free(args);
  args = nullptr;
  throwexit(exitcode);
}

void abort_gzip() {
  if (remove_ofname) {
    close(ofd);
    unlink(ofname);
    remove_ofname = 0;
  }
  do_exit(ERROR);
}

// Ends with _exit rather than do_exit, since an exception must not leave a signal handler.
void gz_signal_cleanup(int) {
  if (remove_ofname) {
    close(ofd);
    unlink(ofname);
  }
  _exit(ERROR);
}

void error(const char* m) {
  gz_console("\n%s: %s: %s\n", progname, ifname, m);
  abort_gzip();
}

void read_error() {
  // Saved first, as the console output may change errno; 0 means the input ended early.
  int e = errno;
  gz_console("\n%s: ", progname);
  if (e != 0)
    gz_console("%s: %s\n", ifname, strerror(e));
  else
    gz_console("%s: unexpected end of file\n", ifname);
  abort_gzip();
}

void write_error() {
  int e = errno;
  gz_console("\n%s: ", progname);
  gz_console("%s: %s\n", ofname, strerror(e != 0 ? e : EIO));
  abort_gzip();
}

void display_ratio(long num, long den, FILE* f) {
  long ratio;
  // The ratio is in tenths of a percent: 1 of 3 gives 333, printed as 33.3%. For a large den the
  // division by 1000 replaces the multiplication, which keeps the numbers small.
  if (den == 0)
    ratio = 0;
  else if (den <= 2147482L)
    ratio = 1000L * num / den;
  else
    ratio = num / (den / 1000L);
  if (ratio < 0) {
    putc('-', f);
    ratio = -ratio;
  } else {
    putc(' ', f);
  }
  fprintf(f, "%2ld.%1ld%%", ratio / 10L, ratio % 10L);
}

void* xmalloc(unsigned size) {
  // malloc(0) may return null, which would be taken for lack of memory.
  void* p = malloc(size ? size : 1);
  if (p == nullptr) error("out of memory");
  return p;
}

char* msstrlwr(char* s) {
  for (char* t = s; *t; t++)
    if (isupper(static_cast<unsigned char>(*t))) *t = static_cast<char>(*t + 32);
  return s;
}

// The result points into fname, and a trailing slash gives an empty string.
char* msbasename(char* fname) {
  char* p = strrchr(fname, '/');
  return p != nullptr ? p + 1 : fname;
}

}  // namespace velmorix::gz
