// tSSLSocket: a tDBSocket that carries its traffic over TLS once a handshake
// has run on its descriptor. Until then it behaves exactly as a plain socket.
// The party that runs the handshake (server worker or client library) does
// so through a tSSLContext, which stores the TLS object in the socket and
// marks it started.
//
// Close, Reset and destruction release the TLS object and forget it; a
// socket used after that answers like a closed plain socket, so nothing
// touches a freed SSL*. Reads and writes never raise SIGPIPE in the process.
#pragma once

#include <openssl/ssl.h>

#include "lib_base/dbsocket.h"

class tSSLSocket : public tDBSocket {
 public:
  tSSLSocket() = default;
  tSSLSocket(int family, unsigned addr, PT_PORT port, int _iType, int _iProto = 0)
      : tDBSocket(family, addr, port, _iType, _iProto) {}
  tSSLSocket(int family, const char* srv, PT_PORT port, int _iType, int _iProto = 0)
      : tDBSocket(family, srv, port, _iType, _iProto) {}
  ~tSSLSocket() override;

  SOCKERR Reset() override;
  Bool Close() override;
  int Send(void* data, unsigned len, int flags) override;
  int Receive(void* data, unsigned len, int flags, int timeOut) override;
  int Receive(void* data, unsigned len) override { return Receive(data, len, 0, 0); }
  msboolean isConnectionSecure() override { return true; }
  bool TlsStarted() const override { return sslStarted; }

  int ReadFromSSL(void* buffer, unsigned bufferSize);
  // Classifies SSL_get_error of `result`, printing its text; true = fatal.
  bool isFatalSSLError(int result);
  // Sends the close notification when still pending, frees the TLS object.
  void clean();

  bool sslStarted = false;
  SSL* sslObject = nullptr;
  bool shutdownPending = false;

 protected:
  tDBSocket* NewAcceptObject() override { return new tSSLSocket(); }

 private:
  bool TlsActive() const { return sslStarted && sslObject; }
};

// A shared TLS context of one side, and the handshake on a socket.
// Safe to share between threads once made; not copyable.
class tSSLContext {
 public:
  ~tSSLContext();
  tSSLContext(const tSSLContext&) = delete;
  tSSLContext& operator=(const tSSLContext&) = delete;

  // Server side: certificate (chain) and private key from PEM files; the
  // pass-phrase (may be null) unlocks an encrypted key and is not kept.
  // Null with `error` filled on failure.
  static tSSLContext* NewServer(const char* certFile, const char* keyFile,
                                const char* passPhrase, velmorix::tString& error);
  // Client side. With verifyPeer the server's certificate must chain to the
  // authorities in caFile (null: the system's) and match the host name
  // given to StartClient; the handshake fails otherwise, and without a
  // host name.
  static tSSLContext* NewClient(bool verifyPeer, const char* caFile, velmorix::tString& error);

  // Where a server handshake failed: the TLS object could not be made or
  // bound to the socket, or the handshake ended (shut down by the protocol:
  // 0 from older libraries, a close alert read from newer ones) or broke (a
  // protocol or connection error).
  enum class eFailure { None, Object, Bind, Ended, Broken };
  // Run the handshake on the connected socket within timeoutSecs (0: no
  // limit) and mark the socket started. On failure the socket stays plain,
  // holds no TLS object, and `error` says why (`failure`, when given, where).
  bool StartServer(tSSLSocket& sock, int timeoutSecs, velmorix::tString& error,
                   eFailure* failure = nullptr);
  bool StartClient(tSSLSocket& sock, const char* hostName, int timeoutSecs,
                   velmorix::tString& error);

  SSL_CTX* Ctx() const { return ctx; }
  bool VerifiesPeer() const { return verifyPeer; }

 private:
  tSSLContext(SSL_CTX* c, bool verify) : ctx(c), verifyPeer(verify) {}
  bool Handshake(tSSLSocket& sock, bool server, const char* hostName, int timeoutSecs,
                 velmorix::tString& error, eFailure* failure = nullptr);

  SSL_CTX* ctx;
  bool verifyPeer;
};
