/*
 * Puts TLS from OpenSSL on top of a plain socket. A tSSLContext holds the settings, and its
 * Handshake attaches a session to a connected tSSLSocket; until then Send and Receive go straight
 * to tDBSocket. Afterwards they go through the session, and isFatalSSLError decides whether a
 * failed call may be repeated. The flag shutdownPending records whether a closing alert may still
 * be sent, and clean, which must run while the descriptor is open, acts on it.
 */
#include "lib_base/sslsocket.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib_base/console.h"
#include "lib_base/translate.h"

using velmorix::tString;

namespace {

// Blocks SIGPIPE on this thread for a scope and swallows one raised inside
// it, so that a TLS write to a vanished peer reports an error instead of
// ending the process.
class tNoSigPipe {
 public:
  tNoSigPipe() {
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was already pending belongs to someone else, so the destructor must not
    // swallow it.
    wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);
  }
  ~tNoSigPipe() {
    if (!wasPending) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        // The zero timeout takes the signal without waiting. It has to be consumed before the old
        // mask returns, since unblocking would deliver it.
        timespec zero{0, 0};
        sigtimedwait(&pipeSet, nullptr, &zero);
      }
    }
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  }

 private:
  sigset_t pipeSet;
  sigset_t oldMask;
  bool wasPending;
};

// Takes the oldest entry of OpenSSL's error queue and falls back to errno when the queue is empty.
// Callers clear the queue before they start, so that an older failure is not reported as theirs.
void SslErrorText(tString& error, const char* what) {
  char buf[256];
  const unsigned long e = ERR_get_error();
  if (e)
    ERR_error_string_n(e, buf, sizeof buf);
  else
    snprintf(buf, sizeof buf, "%s", strerror(errno));
  error.sprintf("%s: %s", what, buf);
}

// A pass-phrase that does not fit is refused, not cut: with size 8, seven characters are copied
// and eight give 0. Having a callback at all also keeps OpenSSL from prompting on the terminal for
// an encrypted key.
int PassPhraseCallback(char* buf, int size, int, void* userdata) {
  const char* pass = static_cast<const char*>(userdata);
  if (!pass || size <= 0) return 0;
  const int len = (int)strlen(pass);
  if (len >= size) return 0;
  memcpy(buf, pass, len);
  return len;
}

// Zero seconds means no limit to the kernel, which is how Handshake removes its timeout again. The
// limit applies to each single wait on the socket, not to their sum.
void SetIoTimeout(int fd, int secs) {
  timeval tv{secs, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

tSSLSocket::~tSSLSocket() { clean(); }

void tSSLSocket::clean() {
  if (!sslObject) return;
  {
    tNoSigPipe guard;
    // One call sends our closing alert and does not wait for the peer's. SSL_free afterwards
    // leaves the descriptor open, because SSL_set_fd does not pass on its ownership.
    if (shutdownPending) SSL_shutdown(sslObject);
  }
  SSL_free(sslObject);
  sslObject = nullptr;
  shutdownPending = false;
}

SOCKERR tSSLSocket::Reset() {
  // The session goes first, as its closing alert still needs the open descriptor.
  clean();
  return tDBSocket::Reset();
}

Bool tSSLSocket::Close() {
  clean();
  return tDBSocket::Close();
}

// Must follow the failed call directly, on the same thread and with its result, because
// SSL_get_error also looks at the thread's error queue. True means the session cannot go on; false
// means the call may be tried again.
bool tSSLSocket::isFatalSSLError(int result) {
  const int kind = SSL_get_error(sslObject, result);
  switch (kind) {
    case SSL_ERROR_NONE:
      msprintf("%s", msTr("ssl: SSL_ERROR_NONE unexpected!\n"));
      return false;
    case SSL_ERROR_SSL: {
      char buf[256];
      ERR_error_string_n(ERR_peek_error(), buf, sizeof buf);
      msprintf(msTr("ssl: SSL_ERROR_SSL error in OpenSSL connection [%s]\n"), buf);
      // OpenSSL forbids SSL_shutdown after a protocol or system error, so clean must skip the
      // alert.
      shutdownPending = false;
      return true;
    }
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      return false;
    case SSL_ERROR_WANT_X509_LOOKUP:
      msprintf("%s", msTr("ssl: SSL_ERROR_WANT_X509_LOOKUP certificate callback pending\n"));
      return false;
    case SSL_ERROR_SYSCALL:
      msprintf(msTr("ssl: SSL_ERROR_SYSCALL system error %d in OpenSSL connection\n"), errno);
      shutdownPending = false;
      return true;
    case SSL_ERROR_ZERO_RETURN:
      msprintf("%s", msTr("ssl: SSL_ERROR_ZERO_RETURN OpenSSL connection finalized\n"));
      // The peer closed in an orderly way, so shutdownPending stays set and clean still sends our
      // own alert.
      return true;
    default:
      msprintf(msTr("ssl: unexpected error %d in OpenSSL connection\n"), kind);
      return true;
  }
}

// Returns the bytes read, 0 when there is no data yet, and -1 when the session is over. Unlike
// with recv(), 0 is not the end of the stream: an orderly close by the peer gives -1.
int tSSLSocket::ReadFromSSL(void* buffer, unsigned bufferSize) {
  int n, err;
  {
    // A read writes too (alerts, session tickets): to a peer that is gone.
    tNoSigPipe guard;
    // A stale entry in the queue would make SSL_get_error report a harmless retry as a protocol
    // error.
    ERR_clear_error();
    n = SSL_read(sslObject, buffer, (int)bufferSize);
    // Saved before the guard's destructor, whose signal calls may change errno, and put back below
    // for isFatalSSLError to print.
    err = errno;
  }
  if (n > 0) return n;
  errno = err;
  if (isFatalSSLError(n)) {
    msprintf("%s", msTr("ssl: error in reception from OpenSSL connection in SSL_read\n"));
    fLastError = err;
    return -1;
  }
  msprintf("%s", msTr("ssl: non fatal error in SSL_read\n"));
  return 0;
}

int tSSLSocket::Receive(void* data, unsigned len, int flags, int timeOut) {
  if (!sslStarted) return tDBSocket::Receive(data, len, flags, timeOut);
  // Started but released (closed or reset): a closed plain socket.
  if (!sslObject) return tDBSocket::Receive(data, len, flags, timeOut);
  // Decrypted bytes may be left in the session while the socket itself has nothing to read, so
  // waiting then could hang. If a 100-byte record is read with a 40-byte buffer, the other 60
  // bytes are pending and the next call takes them without a wait.
  if (SSL_pending(sslObject) == 0) {
    // A read that must not wait finds nothing decrypted yet: the caller
    // waits for the socket and reads again.
    if (flags & MSG_DONTWAIT) {
      fLastError = EAGAIN;
      return -1;
    }
    bool fatal = false;
    // Seconds become milliseconds, so 3 is passed as 3000; zero or less is passed as -1.
    const int r = WaitReadable(timeOut > 0 ? timeOut * 1000 : -1, &fatal);
    if (r != 1) {
      if (fatal) {
        msprintf("%s", msTr("ssl: error in WaitForReceive in blocking tSSLSocket::Receive\n"));
        return -1;
      }
      return 0;
    }
  }
  return ReadFromSSL(data, len);
}

int tSSLSocket::Send(void* data, unsigned len, int flags) {
  if (!TlsActive()) return tDBSocket::Send(data, len, flags);
  // OpenSSL leaves SSL_write with zero bytes undefined, so it is not called.
  if (len == 0) return 0;
  // Each retry passes the same data and length, as OpenSSL demands after an unfinished write. Five
  // tries with waits of at most one second give up after about five seconds.
  for (int attempt = 0; attempt < 5; ++attempt) {
    int n;
    {
      tNoSigPipe guard;
      ERR_clear_error();
      n = SSL_write(sslObject, data, (int)len);
    }
    if (n > 0) return n;
    if (isFatalSSLError(n)) {
      msprintf("%s", msTr("ssl: error in transmission through the OpenSSL connection\n"));
      return n;
    }
    WaitForReceive(1, 0, nullptr);
  }
  msprintf("%s", msTr("ssl: timeout in transmission through the OpenSSL connection\n"));
  return -1;
}

// ---------------------------------------------------------------------------

tSSLContext::~tSSLContext() { SSL_CTX_free(ctx); }

// Returns a new context that the caller owns, or null with the reason in error. The steps form one
// chain, so the first failure is the one reported, and the pass-phrase callback is removed on both
// outcomes.
tSSLContext* tSSLContext::NewServer(const char* certFile, const char* keyFile,
                                    const char* passPhrase, tString& error) {
  ERR_clear_error();
  SSL_CTX* c = SSL_CTX_new(TLS_server_method());
  if (!c) {
    SslErrorText(error, "SSL_CTX_new");
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
  // The pass-phrase is only lent for the key load and not kept afterwards.
  SSL_CTX_set_default_passwd_cb(c, PassPhraseCallback);
  SSL_CTX_set_default_passwd_cb_userdata(c, const_cast<char*>(passPhrase));
  bool ok = true;
  if (!certFile || SSL_CTX_use_certificate_chain_file(c, certFile) != 1) {
    SslErrorText(error, "certificate");
    ok = false;
  } else if (!keyFile || SSL_CTX_use_PrivateKey_file(c, keyFile, SSL_FILETYPE_PEM) != 1) {
    SslErrorText(error, "private key");
    ok = false;
  } else if (SSL_CTX_check_private_key(c) != 1) {
    SslErrorText(error, "private key does not match the certificate");
    ok = false;
  }
  SSL_CTX_set_default_passwd_cb(c, nullptr);
  SSL_CTX_set_default_passwd_cb_userdata(c, nullptr);
  if (!ok) {
    SSL_CTX_free(c);
    return nullptr;
  }
  return new tSSLContext(c, false);
}

tSSLContext* tSSLContext::NewClient(bool verifyPeer, const char* caFile, tString& error) {
  ERR_clear_error();
  SSL_CTX* c = SSL_CTX_new(TLS_client_method());
  if (!c) {
    SslErrorText(error, "SSL_CTX_new");
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
  if (verifyPeer) {
    // A given caFile is used instead of the system's default authorities, not in addition to them.
    const int loaded = caFile ? SSL_CTX_load_verify_locations(c, caFile, nullptr)
                              : SSL_CTX_set_default_verify_paths(c);
    if (loaded != 1) {
      SslErrorText(error, "certificate authorities");
      SSL_CTX_free(c);
      return nullptr;
    }
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
  }
  return new tSSLContext(c, verifyPeer);
}

bool tSSLContext::StartServer(tSSLSocket& sock, int timeoutSecs, tString& error, eFailure* failure) {
  return Handshake(sock, true, nullptr, timeoutSecs, error, failure);
}

bool tSSLContext::StartClient(tSSLSocket& sock, const char* hostName, int timeoutSecs,
                              tString& error) {
  return Handshake(sock, false, hostName, timeoutSecs, error);
}

bool tSSLContext::Handshake(tSSLSocket& sock, bool server, const char* hostName, int timeoutSecs,
                            tString& error, eFailure* failure) {
  // Without a failure pointer the reason goes into a local, so the steps below need no null test.
  eFailure unused;
  eFailure& why = failure ? *failure : unused;
  why = eFailure::None;
  const int fd = sock.Handle();
  if (fd == -1) {
    error = "no connection";
    why = eFailure::Bind;
    return false;
  }
  if (sock.sslObject) sock.clean();
  // A verified chain proves nothing without a name to match it against.
  if (!server && verifyPeer && !(hostName && *hostName)) {
    error = "certificate verification failed: no host name to verify";
    return false;
  }
  ERR_clear_error();
  SSL* ssl = SSL_new(ctx);
  if (!ssl) {
    SslErrorText(error, "SSL_new");
    why = eFailure::Object;
    return false;
  }
  if (SSL_set_fd(ssl, fd) != 1) {
    SslErrorText(error, "SSL_set_fd");
    why = eFailure::Bind;
    SSL_free(ssl);
    return false;
  }
  // Name and expected identity must be set before the handshake, which sends the one and checks
  // the other.
  if (!server && hostName && *hostName) {
    SSL_set_tlsext_host_name(ssl, hostName);
    if (verifyPeer) {
      // An address text is checked against the certificate's addresses.
      in_addr a{};
      if (inet_aton(hostName, &a))
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), hostName);
      else
        SSL_set1_host(ssl, hostName);
    }
  }
  // Bounds each wait for the peer; one that runs out makes the handshake fail as Broken.
  if (timeoutSecs > 0) SetIoTimeout(fd, timeoutSecs);
  int r;
  {
    tNoSigPipe guard;
    r = server ? SSL_accept(ssl) : SSL_connect(ssl);
  }
  if (timeoutSecs > 0) SetIoTimeout(fd, 0);
  if (r != 1) {
    // OpenSSL 3 answers a peer's close alert inside the handshake with -1
    // and SSL_ERROR_ZERO_RETURN, where older versions answered 0.
    why = r == 0 || SSL_get_error(ssl, r) == SSL_ERROR_ZERO_RETURN ? eFailure::Ended : eFailure::Broken;
    // For a verifying client the certificate's own verdict says more than the general handshake
    // error, so it takes precedence.
    const long vr = SSL_get_verify_result(ssl);
    if (!server && verifyPeer && vr != X509_V_OK)
      error.sprintf("certificate verification failed: %s", X509_verify_cert_error_string(vr));
    else
      SslErrorText(error, "handshake");
    SSL_free(ssl);
    return false;
  }
  // The socket receives the session only after a complete handshake. A failure frees it above, and
  // shutdownPending is set here because a closing alert may not be sent during a handshake.
  sock.sslObject = ssl;
  sock.shutdownPending = true;
  sock.sslStarted = true;
  return true;
}
