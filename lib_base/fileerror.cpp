// Mapping of Linux error numbers onto file error codes, and the texts shown
// for a code.

#include <cerrno>

#include "lib_base/console.h"
#include "lib_base/fileerror.h"
#include "lib_base/translate.h"

namespace {

// -2 stands for "no code for this number".
int MapErrno(int e) {
  // Only exact positive errno numbers match, so a negated value such as -5 falls through to the
  // default. Linux gives some names the same number (EWOULDBLOCK is EAGAIN, ENOTSUP is
  // EOPNOTSUPP); adding a case for such a twin would be a duplicate label and would not compile.
  switch (e) {
    case EBADF: return FE_EBADF;
    case ELOOP: return FE_ELOOP;
    case EFAULT: return FE_EFAULT;
    case ENOMEM: return FE_ENOMEM;
    case ENXIO: return FE_ENXIO;
    case EPERM: return FE_EPERM;
    // The code does not always follow the errno name: several file errors get an FE_ERROR_ code,
    // as here, so a test for a missing file must compare with FE_ERROR_FILE_NOT_FOUND.
    case ENOENT: return FE_ERROR_FILE_NOT_FOUND;
    case ESRCH: return FE_ESRCH;
    case EINTR: return FE_EINTR;
    case EIO: return FE_EIO;
    case E2BIG: return FE_E2BIG;
    case ENOEXEC: return FE_ENOEXEC;
    case ECHILD: return FE_ECHILD;
    // A flock call with LOCK_NB that meets a held lock fails with EWOULDBLOCK, which is this
    // number, so a lock conflict passed in here comes out as FE_EAGAIN.
    case EAGAIN: return FE_EAGAIN;
    // EACCES and EPERM keep separate codes, so a caller that treats both as a refusal has to test
    // for two values.
    case EACCES: return FE_ERROR_ACCESS_DENIED;
    case ENOTBLK: return FE_ENOTBLK;
    case EBUSY: return FE_EBUSY;
    case EEXIST: return FE_ERROR_FILE_EXISTS;
    case EXDEV: return FE_EXDEV;
    case ENODEV: return FE_ENODEV;
    // ENOTDIR and EISDIR are easy to swap: a path component that is not a directory gives
    // FE_ERROR_DIRECTORY, while a directory found where a file was needed gives
    // FE_ERROR_BAD_PATHNAME.
    case ENOTDIR: return FE_ERROR_DIRECTORY;
    case EISDIR: return FE_ERROR_BAD_PATHNAME;
    case EINVAL: return FE_ERROR_FILE_INVALID;
    case ENFILE: return FE_ENFILE;
    case EMFILE: return FE_EMFILE;
    case ENOTTY: return FE_ENOTTY;
    case ETXTBSY: return FE_ETXTBSY;
    case EFBIG: return FE_EFBIG;
    case ENOSPC: return FE_ENOSPC;
    case ESPIPE: return FE_ESPIPE;
    // A write refused by a read-only file system has its own code, distinct from the access-denied
    // one.
    case EROFS: return FE_ERROR_CANTWRITE;
    case EMLINK: return FE_EMLINK;
    case EPIPE: return FE_EPIPE;
    case EDOM: return FE_EDOM;
    case ERANGE: return FE_ERANGE;
    case EDEADLK: return FE_EDEADLK;
    case ENAMETOOLONG: return FE_ERROR_FILENAME_EXCED_RANGE;
    case ENOLCK: return FE_ENOLCK;
    case ENOSYS: return FE_ENOSYS;
    case ENOTEMPTY: return FE_ERROR_DIR_NOT_EMPTY;
    case ENOMSG: return FE_ENOMSG;
    case EIDRM: return FE_EIDRM;
    case ECHRNG: return FE_ECHRNG;
    case EL2NSYNC: return FE_EL2NSYNC;
    case EL3HLT: return FE_EL3HLT;
    case EL3RST: return FE_EL3RST;
    case ELNRNG: return FE_ELNRNG;
    case EUNATCH: return FE_EUNATCH;
    case ENOCSI: return FE_ENOCSI;
    case EL2HLT: return FE_EL2HLT;
    case EBADE: return FE_EBADE;
    case EBADR: return FE_EBADR;
    case EXFULL: return FE_EXFULL;
    case ENOANO: return FE_ENOANO;
    case EBADRQC: return FE_EBADRQC;
    case EBADSLT: return FE_EBADSLT;
    case EBFONT: return FE_EBFONT;
    case ENOSTR: return FE_ENOSTR;
    case ENODATA: return FE_ENODATA;
    case ETIME: return FE_ETIME;
    case ENOSR: return FE_ENOSR;
    case ENONET: return FE_ENONET;
    case ENOPKG: return FE_ENOPKG;
    case EREMOTE: return FE_EREMOTE;
    case ENOLINK: return FE_ENOLINK;
    case EADV: return FE_EADV;
    case ESRMNT: return FE_ESRMNT;
    case ECOMM: return FE_ECOMM;
    case EPROTO: return FE_EPROTO;
    case EMULTIHOP: return FE_EMULTIHOP;
    case EDOTDOT: return FE_EDOTDOT;
    case EBADMSG: return FE_EBADMSG;
    case EOVERFLOW: return FE_EOVERFLOW;
    case ENOTUNIQ: return FE_ENOTUNIQ;
    case EBADFD: return FE_EBADFD;
    case EREMCHG: return FE_EREMCHG;
    case ELIBACC: return FE_ELIBACC;
    case ELIBBAD: return FE_ELIBBAD;
    case ELIBSCN: return FE_ELIBSCN;
    case ELIBMAX: return FE_ELIBMAX;
    case ELIBEXEC: return FE_ELIBEXEC;
    case EILSEQ: return FE_EILSEQ;
    case ERESTART: return FE_ERESTART;
    case ESTRPIPE: return FE_ESTRPIPE;
    case EUSERS: return FE_EUSERS;
    case ENOTSOCK: return FE_ENOTSOCK;
    case EDESTADDRREQ: return FE_EDESTADDRREQ;
    case EMSGSIZE: return FE_EMSGSIZE;
    case EPROTOTYPE: return FE_EPROTOTYPE;
    case ENOPROTOOPT: return FE_ENOPROTOOPT;
    case EPROTONOSUPPORT: return FE_EPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return FE_ESOCKTNOSUPPORT;
    case EOPNOTSUPP: return FE_EOPNOTSUPP;
    case EPFNOSUPPORT: return FE_EPFNOSUPPORT;
    case EAFNOSUPPORT: return FE_EAFNOSUPPORT;
    case EADDRINUSE: return FE_EADDRINUSE;
    case EADDRNOTAVAIL: return FE_EADDRNOTAVAIL;
    case ENETDOWN: return FE_ENETDOWN;
    case ENETUNREACH: return FE_ENETUNREACH;
    case ENETRESET: return FE_ENETRESET;
    case ECONNABORTED: return FE_ECONNABORTED;
    case ECONNRESET: return FE_ECONNRESET;
    case ENOBUFS: return FE_ENOBUFS;
    case EISCONN: return FE_EISCONN;
    case ENOTCONN: return FE_ENOTCONN;
    case ESHUTDOWN: return FE_ESHUTDOWN;
    case ETOOMANYREFS: return FE_ETOOMANYREFS;
    case ETIMEDOUT: return FE_ETIMEDOUT;
    case ECONNREFUSED: return FE_ECONNREFUSED;
    case EHOSTDOWN: return FE_EHOSTDOWN;
    case EHOSTUNREACH: return FE_EHOSTUNREACH;
    case EALREADY: return FE_EALREADY;
    case EINPROGRESS: return FE_EINPROGRESS;
    case ESTALE: return FE_ESTALE;
    case EUCLEAN: return FE_EUCLEAN;
    case ENOTNAM: return FE_ENOTNAM;
    case ENAVAIL: return FE_ENAVAIL;
    case EISNAM: return FE_EISNAM;
    case EREMOTEIO: return FE_EREMOTEIO;
    case EDQUOT: return FE_EDQUOT;
    case ENOMEDIUM: return FE_ENOMEDIUM;
    case EMEDIUMTYPE: return FE_EMEDIUMTYPE;
    case EOWNERDEAD: return FE_EOWNERDEAD;
    case ENOTRECOVERABLE: return FE_ENOTRECOVERABLE;
    // ECANCELED, for example, has no case and ends here. No FE_ constant used above may equal -2,
    // or its errno would be reported as unknown.
    default: return -2;
  }
}

}  // namespace

// Turns an errno value into a file error code in three stages: 0 is success, -1 is a plain
// failure, and anything else goes through MapErrno. ENOENT (2) becomes FE_ERROR_FILE_NOT_FOUND
// this way. The file and line serve only the message for an unmapped number.
int tDiskManLocalAbs_hostToFE(msint ACodeError, const char* _file, unsigned int _line) {
  if (ACodeError == 0) return FE_SUCESS;
  // Callers hand a system call's own -1 result over as well: no message.
  if (ACodeError == -1) return FE_FAILED;
  // The tests for 0 and -1 have to come first, since MapErrno knows neither and both would end in
  // the message below.
  int code = MapErrno(ACodeError);
  if (code != -2) return code;
  // The number is printed because the returned FE_FAILED no longer carries it. The casts match the
  // %d conversions, and a null file name becomes an empty text because %s needs a valid pointer.
  msprintf(msTr("*** hostToFE() cod [%d] em [%s:%d] inesperado\n"), int(ACodeError),
           _file ? _file : "", int(_line));
  return FE_FAILED;
}

// Always gives back a string object, so callers need no null check; an unknown code yields a
// general text. The null test must stay ahead of the one that reads the first character.
velmorix::tString FileErrorText(int ACodeError) {
  const char* text = FileErrorRawText(ACodeError);
  if (!text) return velmorix::tString(msTr("Unexpected error code"));
  // Two codes carry an empty text that is neither looked up nor translated.
  if (!*text) return velmorix::tString();
  return velmorix::tString(msTr(text));
}
