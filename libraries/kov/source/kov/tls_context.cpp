/*
 * Builds OpenSSL contexts for either end of a connection and makes sessions from them. Each
 * constructor initialises the library, creates m_ctx and then loads what its role needs:
 * certificate and key, CA files for checking clients, or the system's trusted roots. Failures go
 * through setError or showError, which also empty OpenSSL's error queue, while serverCertError and
 * clientCertError record which half of the setup did not finish. A session copies its context's
 * settings when it is created, so setSSLOptionalConfigs and addTrustedLocations belong before
 * newSession.
 */
#include "libraries/kov/source/kov/tls_context.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "libraries/kov/source/common/log/log.h"

int KOV_SSL_Context::verifyDepth = -1;

namespace {
// Guards g_initialised and the state that KOV_SSL_MultiThreadSetup changes, as that runs only from
// initOpenSSL.
std::mutex g_initMutex;
bool g_initialised = false;
int KOV_SSL_INSTANCES = 0;
std::mutex* KOV_SSL_locks = nullptr;
const unsigned char kSessionIdContext[8] = {'v', 'e', 'l', 'm', 'o', 'k', 'o', 'v'};
const char* const kTls13Suites[] = {"TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256",
                                    "TLS_AES_128_CCM_SHA256", "TLS_AES_128_CCM_8_SHA256"};

void KOV_SSL_MultiThreadSetup() {
  ++KOV_SSL_INSTANCES;
  if (!KOV_SSL_locks) KOV_SSL_locks = new std::mutex[1];
}

bool nonEmpty(const char* s) { return s && *s; }
}  // namespace

// A failed attempt leaves g_initialised false, so the next context constructed tries again.
bool initOpenSSL() {
  std::lock_guard<std::mutex> g(g_initMutex);
  if (g_initialised) return true;
  if (OPENSSL_init_ssl(0, nullptr) != 1) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    KOV_LOG(LEVEL_ERROR, 'E', "KSC") << "Fail to init OpenSSL.";
    KOV_LOG(LEVEL_ERROR, 'E', "KSC") << text;
    return false;
  }
  KOV_SSL_MultiThreadSetup();
  g_initialised = true;
  return true;
}

// Ends with data and size both set, or with data null and size 0. An empty file counts as a
// failure, as does a short read. The bytes carry no terminator, so they must be used together with
// size.
KOV_SSL_FILE::KOV_SSL_FILE(const char* fileName) : name(fileName ? fileName : ""), size(0), data(nullptr) {
  FILE* f = fileName ? fopen(fileName, "rb") : nullptr;
  if (!f) {
    fprintf(stderr, "\nerror opening certificate file %s\n", name.c_str());
    return;
  }
  if (fseek(f, 0, SEEK_END) == 0) {
    long n = ftell(f);
    if (n > 0 && fseek(f, 0, SEEK_SET) == 0) {
      data = new unsigned char[n];
      if (fread(data, 1, static_cast<size_t>(n), f) == static_cast<size_t>(n)) {
        size = static_cast<uint64_t>(n);
      } else {
        delete[] data;
        data = nullptr;
      }
    }
  }
  fclose(f);
}

KOV_SSL_FILE::~KOV_SSL_FILE() { delete[] data; }

// Returns the number of bytes copied, which OpenSSL uses instead of a terminator; 0 means no
// password. A password longer than the buffer is cut to fit.
int password_callback(char* buf, int bufsiz, int, void* cb_tmp) {
  auto* cb = static_cast<pw_cb_data*>(cb_tmp);
  if (!cb || !cb->password || bufsiz <= 0) return 0;
  const char* pass = static_cast<const char*>(cb->password);
  int n = std::min(static_cast<int>(strlen(pass)), bufsiz);
  memcpy(buf, pass, static_cast<size_t>(n));
  return n;
}

// Same contract as password_callback, but userdata is a std::string instead of a pw_cb_data, so
// the two cannot be swapped without changing what is passed along.
int passwordCallback(char* buf, int bufsiz, int, void* userdata) {
  auto* s = static_cast<const std::string*>(userdata);
  if (!s || s->empty() || bufsiz <= 0) return 0;
  int n = std::min(static_cast<int>(s->size()), bufsiz);
  memcpy(buf, s->data(), static_cast<size_t>(n));
  return n;
}

// The return value becomes OpenSSL's verdict: 1 lets verification go on and 0 ends it. A refusal
// is therefore never turned into an acceptance here.
int verify_callback(int ok, X509_STORE_CTX* ctx) {
  int depth = X509_STORE_CTX_get_error_depth(ctx);
  if (ok == 1) {
    KOV_LOG(LEVEL_ERROR, 'E', "KSC") << "#### ssl_verify_cb: " << "ok at depth " << depth;
    return 1;
  }
  // The library's verdict stands: a chain whose issuer is missing proves nothing about the peer.
  if (log_kov::debug())
    KOV_LOG(LEVEL_DEBUG, 'D', "KSC") << "#### ssl_verify_cb: refused at depth " << depth << " error "
                                     << X509_STORE_CTX_get_error(ctx);
  return 0;
}

// ------------------------------------------------------------ construction

KOV_SSL_Context::KOV_SSL_Context(const char* crtFileName, const char* keyFileName, const std::string& method,
                                 const char* passPhrase, bool forceloadCA, const char* crtCAFileName,
                                 bool _checkClientCert) {
  initOpenSSL();
  if (!createSSLContext(method)) return;
  checkClientCert = _checkClientCert;
  bool caGiven = nonEmpty(crtCAFileName);
  // Clients cannot be checked without a CA file, so this stops before any certificate is loaded
  // and leaves clientCertError set.
  if (checkClientCert && !caGiven) {
    clientCertError = true;
    checkClientCert = false;
    setError(ERR_KOV_SSL_018, "error on mTLS configuration");
    return;
  }
  std::string caName = caGiven ? crtCAFileName : (nonEmpty(crtFileName) ? crtFileName : "");
  // With forceloadCA the server's own certificate file serves as the CA file when none is given:
  // crtFileName a.pem and no CA gives a.pem. Without forceloadCA the name stays empty.
  if (!caName.empty() && (caGiven || forceloadCA)) clientCAFileName = caName;
  int mode = SSL_VERIFY_NONE;
  if (clientCAFileName.empty()) {
    clientCertError = false;
  } else if (prepareForClientCertification() && checkClientCert) {
    mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  }
  // prepareForClientCertification failed, so the server's certificate and key are not loaded
  // either.
  if (!clientCAFileName.empty() && clientCertError) return;
  SSL_CTX_set_verify(m_ctx, mode, verify_callback);
  if (crtFileName || keyFileName || passPhrase) setCertKey(crtFileName, keyFileName, passPhrase);
  if (!serverCertError && checkClientCert) {
    // Set again until the chain is built; only the last branch clears it. The chain step needs the
    // server certificate already in the context, which is why it follows setCertKey.
    clientCertError = true;
    X509_STORE* store = X509_STORE_new();
    // This store serves only to find the certificates that complete the server's chain; the ones
    // that judge clients were loaded by prepareForClientCertification.
    if (!store) {
      setError(ERR_KOV_SSL_019, "error on X509_STORE_new");
    } else if (X509_STORE_load_locations(store, crtFileName,
                                         clientCertChainPathName.empty() ? nullptr
                                                                         : clientCertChainPathName.c_str()) != 1) {
      setError(ERR_KOV_SSL_020, "error on X509_STORE_load_locations");
    } else if (SSL_CTX_set1_chain_cert_store(m_ctx, store) != 1) {
      setError(ERR_KOV_SSL_021, "error on SSL_CTX_set1_chain_cert_store");
    } else if (SSL_CTX_build_cert_chain(m_ctx, 0) != 1) {
      setError(ERR_KOV_SSL_022, "error on SSL_CTX_build_cert_chain");
    } else {
      clientCertError = false;
    }
    // SSL_CTX_set1_chain_cert_store takes a reference of its own, so this one is released on
    // success as well as on failure.
    if (store) X509_STORE_free(store);
  }
}

// Takes PEM text from memory and asks clients for no certificate, so clientCertError is cleared at
// once. Whether the certificate and key were accepted is left in serverCertError by setMemCertKey.
KOV_SSL_Context::KOV_SSL_Context(const char* crtBuffer, const char* keyBuffer, const std::string& _method,
                                 const char* passPhrase) {
  initOpenSSL();
  if (!createSSLContext(_method)) return;
  clientCertError = false;
  SSL_CTX_set_verify(m_ctx, SSL_VERIFY_NONE, verify_callback);
  setMemCertKey(crtBuffer, keyBuffer, passPhrase);
}

// Used by the Server_t and Client_t constructors. A vMin of 3 asks for TLS 1.3 and every other
// value gives TLS 1.2, so nothing older is negotiated. Quiet shutdown means no close notification
// is sent to the peer.
void KOV_SSL_Context::commonOptions(int vMin) {
  SSL_CTX_set_options(m_ctx, SSL_OP_ALL | SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_min_proto_version(m_ctx, vMin == 3 ? TLS1_3_VERSION : TLS1_2_VERSION);
  SSL_CTX_set_quiet_shutdown(m_ctx, 1);
}

KOV_SSL_Context::KOV_SSL_Context(Server_t, const std::string& _keyFilename, const std::string& _certFilename,
                                 const std::string& _passphrase, const std::string& _ca, int, int vMin)
    : serverKeyFilename(_keyFilename),
      serverCertFilename(_certFilename),
      serverPassphrase(_passphrase),
      serverCAFilename(_ca) {
  initOpenSSL();
  errorCode = 0;
  // Any failure below leaves the context unusable, not half configured.
  serverCertError = true;
  // The key is read before the context is made, so a missing or unreadable key ends here with no
  // context created. Later failures keep m_ctx allocated but leave serverCertError true, so the
  // flag, not the pointer, tells whether setup succeeded.
  FILE* f = fopen(serverKeyFilename.c_str(), "r");
  if (!f) {
    showError("error opening private key file");
    return;
  }
  // The const_cast only suits OpenSSL's untyped parameter; passwordCallback reads the string as
  // const.
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, serverPassphrase.empty() ? nullptr : passwordCallback,
                                      serverPassphrase.empty() ? nullptr : const_cast<std::string*>(&serverPassphrase));
  fclose(f);
  if (!key) {
    showError("error reading private key file");
    return;
  }
  m_ctx = SSL_CTX_new(TLS_server_method());
  if (!m_ctx) {
    showError("error in creation of server TLS context");
  } else {
    commonOptions(vMin);
    if (SSL_CTX_use_certificate_file(m_ctx, serverCertFilename.c_str(), SSL_FILETYPE_PEM) != 1) {
      showError("error, could not use TLS certificate");
    } else if (SSL_CTX_use_PrivateKey(m_ctx, key) != 1) {
      showError("error, could not use provate key");
    } else if (SSL_CTX_check_private_key(m_ctx) != 1) {
      showError("error, certificate does not match private key");
    } else if (!serverCAFilename.empty() &&
               SSL_CTX_load_verify_locations(m_ctx, serverCAFilename.c_str(), nullptr) != 1) {
      showError("error loading the CA file for client certificates");
    } else {
      if (!serverCAFilename.empty()) {
        // Naming a CA file is what turns client checking on: a client that sends no certificate,
        // or one that does not verify, is refused. With no callback given, OpenSSL's own verdict
        // applies.
        SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        checkClientCert = true;
      }
      serverCertError = false;
    }
  }
  // The context holds its own reference to the key, so this runs on every path that got past
  // reading it.
  EVP_PKEY_free(key);
}

// Verifies the server's chain against the system's default locations. The host name is checked
// only when serverHostName is set, which newSession applies to each session.
KOV_SSL_Context::KOV_SSL_Context(Client_t, int, int vMin) {
  initOpenSSL();
  errorCode = 0;
  m_ctx = SSL_CTX_new(TLS_client_method());
  if (!m_ctx) {
    setError(ERR_KOV_SSL_001, "error in creation of client TLS context");
    KOV_LOG(LEVEL_ERROR, 'E', "KSC") << "error in OpenSSL context creation, maybe check certificates ?";
    return;
  }
  commonOptions(vMin);
  SSL_CTX_set_default_verify_paths(m_ctx);
  SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, verify_callback);
}

KOV_SSL_Context::~KOV_SSL_Context() {
  // Sessions hold a reference to the context, so those still open keep it alive after this.
  if (m_ctx) SSL_CTX_free(m_ctx);
}

// Adds to the locations already loaded and does not replace them. Empty strings become null
// because OpenSSL takes null as not given; with neither one given the call fails and the result is
// false.
bool KOV_SSL_Context::addTrustedLocations(const char* caFile, const char* caPath) {
  if (!m_ctx || SSL_CTX_load_verify_locations(m_ctx, nonEmpty(caFile) ? caFile : nullptr,
                                              nonEmpty(caPath) ? caPath : nullptr) != 1) {
    setError(ERR_KOV_SSL_004, "erro em SSL_CTX_load_verify_locations");
    return false;
  }
  return true;
}

// The caller owns the session and releases it with SSL_free. Null is returned when there is no
// context or a setup step fails, with the cause in errorCode.
SSL* KOV_SSL_Context::newSession() {
  SSL* s = m_ctx ? SSL_new(m_ctx) : nullptr;
  if (!s) {
    setError(ERR_KOV_SSL_010, "erro em SSL_New");
    return nullptr;
  }
  // A client names the server it wants (SNI) and accepts no certificate issued to another name.
  if (!serverHostName.empty() &&
      (SSL_set_tlsext_host_name(s, serverHostName.c_str()) != 1 || SSL_set1_host(s, serverHostName.c_str()) != 1)) {
    SSL_free(s);
    setError(ERR_KOV_SSL_010, "erro em SSL_New");
    return nullptr;
  }
  return s;
}

// Allows both server and client use. A null or unknown method name sets no minimum version and
// leaves OpenSSL's default in force.
bool KOV_SSL_Context::createSSLContext(const char* method) {
  m_ctx = SSL_CTX_new(TLS_method());
  nOffProtocol = 0;
  if (!m_ctx) {
    setError(ERR_KOV_SSL_001, "error in SSL_CTX_NEW");
    KOV_LOG(LEVEL_ERROR, 'E', "KSC") << "error in OpenSSL context creation, maybe check certificates ?";
    return false;
  }
  SSL_CTX_set_options(m_ctx, SSL_OP_ALL | SSL_OP_CIPHER_SERVER_PREFERENCE);
  int v = method ? getMinVersion(method) : 0;
  if (v) SSL_CTX_set_min_proto_version(m_ctx, v);
  SSL_CTX_set_quiet_shutdown(m_ctx, 1);
  return true;
}

int KOV_SSL_Context::getMinVersion(const std::string& version) {
  struct {
    const char* name;
    int v;
  } names[] = {{"TLSv1", TLS1_VERSION}, {"TLSv1.1", TLS1_1_VERSION}, {"TLSv1.2", TLS1_2_VERSION},
               {"TLSv1.3", TLS1_3_VERSION}};
  for (auto& n : names)
    if (strcasecmp(version.c_str(), n.name) == 0) return n.v;
  return 0;
}

// Returns the TLS 1.3 suites whose names do not occur in cipherList, joined with colons. A list
// that names only TLS_AES_128_GCM_SHA256 yields the other four; one with only older cipher names
// yields all five.
std::string KOV_SSL_Context::GetTLS1_3CiphersMissingInList(const std::string& cipherList) {
  std::string out;
  for (const char* s : kTls13Suites) {
    if (cipherList.find(s) != std::string::npos) continue;
    if (!out.empty()) out += ":";
    out += s;
  }
  return out;
}

// Protocol options are added to those already set. OpenSSL configures TLS 1.3 suites apart from
// older ciphers, hence the two calls; if the older list is rejected, the 1.3 suites are left
// untouched.
void KOV_SSL_Context::setSSLOptionalConfigs() {
  if (!m_ctx) return;
  if (nOffProtocol) SSL_CTX_set_options(m_ctx, static_cast<uint64_t>(nOffProtocol));
  if (clientCipherList.empty()) return;
  if (SSL_CTX_set_cipher_list(m_ctx, clientCipherList.c_str()) != 1) {
    KOV_LOG(LEVEL_ERROR, 'E', "KSC") << "error in OpenSSL cipher list: " << clientCipherList;
    print_errors();
    return;
  }
  std::string suites = GetTLS1_3CiphersMissingInList(clientCipherList);
  if (SSL_CTX_set_ciphersuites(m_ctx, suites.c_str()) != 1) {
    KOV_LOG(LEVEL_ERROR, 'E', "KSC") << "error in OpenSSL cipher list to TLSv1.3: " << suites;
    print_errors();
  }
}

bool KOV_SSL_Context::prepareForClientCertification() {
  // Stays true through every early return and is cleared once both the CA names and the trusted
  // locations are in place.
  clientCertError = true;
  STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(clientCAFileName.c_str());
  if (!names) {
    setError(ERR_KOV_SSL_002, "erro em SSL_load_client_CA_file");
    return false;
  }
  // Takes ownership of names. The list only tells clients which issuers are acceptable; the check
  // itself relies on the locations loaded below.
  SSL_CTX_set_client_CA_list(m_ctx, names);
  if (!SSL_CTX_get_client_CA_list(m_ctx)) {
    setError(ERR_KOV_SSL_003, "erro em SSL_CTX_get_client_CA_list");
    KOV_LOG(LEVEL_ERROR, 'E', "KSC") << errorStringFromKov << " [" << clientCAFileName << "]";
    return false;
  }
  const char* file = clientCertChainFileName.empty() ? nullptr : clientCertChainFileName.c_str();
  const char* path = clientCertChainPathName.empty() ? nullptr : clientCertChainPathName.c_str();
  // With no separate chain file or directory, the CA file itself supplies the trusted
  // certificates.
  if (!file && !path) file = clientCAFileName.c_str();
  if (SSL_CTX_load_verify_locations(m_ctx, file, path) != 1) {
    setError(ERR_KOV_SSL_004, "erro em SSL_CTX_load_verify_locations");
    return false;
  }
  clientCertError = false;
  // When client certificates are verified, OpenSSL refuses to resume a session unless such a
  // context is set.
  SSL_CTX_set_session_id_context(m_ctx, kSessionIdContext, sizeof kSessionIdContext);
  return true;
}

// Shared by the file and memory paths; mem only selects which error code a failure gets. The
// caller keeps both BIOs and frees them.
bool KOV_SSL_Context::installCertKey(BIO* crtBio, BIO* keyBio, const char* keyName, const char* passPhrase,
                                     bool mem) {
  // Reads the first certificate in the data and no further ones.
  X509* cert = PEM_read_bio_X509(crtBio, nullptr, nullptr, nullptr);
  if (!cert) {
    setError(mem ? ERR_KOV_SSL_007 : ERR_KOV_SSL_015, "erro em PEM_read_bio_X509");
    return false;
  }
  // Borrows both pointers and lives on the stack, which is enough because the callback runs only
  // inside the read below.
  pw_cb_data pw{passPhrase, keyName};
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, passPhrase ? password_callback : nullptr,
                                          passPhrase ? &pw : nullptr);
  bool ok = false;
  // The certificate goes in before the key, so that OpenSSL can check the key against it and
  // reject one that does not match.
  if (SSL_CTX_use_certificate(m_ctx, cert) != 1)
    setError(mem ? ERR_KOV_SSL_008 : ERR_KOV_SSL_016, "erro em SSL_CTX_use_certificate");
  else if (!key || SSL_CTX_use_PrivateKey(m_ctx, key) != 1)
    setError(mem ? ERR_KOV_SSL_009 : ERR_KOV_SSL_017, "erro em SSL_CTX_use_PrivateKey");
  else
    ok = true;
  // The context keeps its own references, so both objects are released whether or not they were
  // installed.
  X509_free(cert);
  if (key) EVP_PKEY_free(key);
  return ok;
}

bool KOV_SSL_Context::setCertKey(const char* crtFileName, const char* keyFileName, const char* passPhrase) {
  serverCertError = true;
  if (!crtFileName) {
    setError(ERR_KOV_SSL_011, "erro, falta nome do arquivo de certificado do server");
    return false;
  }
  if (!*crtFileName) {
    setError(ERR_KOV_SSL_012, "erro, nome nulo do arquivo de certificado do server");
    return false;
  }
  // A single PEM file may hold both the certificate and the key.
  if (!nonEmpty(keyFileName)) keyFileName = crtFileName;
  KOV_SSL_FILE crt(crtFileName);
  if (!crt.data) {
    setError(ERR_KOV_SSL_013, "erro na abertura do arquivo de certificado do server");
    return false;
  }
  // The BIO reads crt.data in place without copying it, so crt has to outlive the BIO; the same
  // holds for keyFile.
  BIO* crtBio = BIO_new_mem_buf(crt.data, static_cast<int>(crt.size));
  if (!crtBio) {
    setError(ERR_KOV_SSL_014, "erro em BIO_new_mem_buf");
    return false;
  }
  KOV_SSL_FILE keyFile(keyFileName);
  if (!keyFile.data) {
    BIO_free(crtBio);
    setError(ERR_KOV_SSL_023, std::string("erro na abertura do arquivo de chave do server ") + keyFileName);
    return false;
  }
  BIO* keyBio = BIO_new_mem_buf(keyFile.data, static_cast<int>(keyFile.size));
  bool ok = keyBio && installCertKey(crtBio, keyBio, keyFileName, passPhrase, false);
  // Reported only when the BIO itself failed; installCertKey sets the error for its own failures.
  if (!keyBio) setError(ERR_KOV_SSL_014, "erro em BIO_new_mem_buf");
  BIO_free(crtBio);
  if (keyBio) BIO_free(keyBio);
  if (ok) serverCertError = false;
  return ok;
}

bool KOV_SSL_Context::setMemCertKey(const char* crtBuffer, const char* keyBuffer, const char* passPhrase) {
  serverCertError = true;
  if (!crtBuffer) {
    setError(ERR_KOV_SSL_005, "erro, falta nome do arquivo de certificado do server");
    return false;
  }
  if (!keyBuffer) keyBuffer = crtBuffer;
  // A length of -1 makes OpenSSL measure the text itself, so both buffers must be null-terminated.
  BIO* crtBio = BIO_new_mem_buf(crtBuffer, -1);
  BIO* keyBio = BIO_new_mem_buf(keyBuffer, -1);
  bool ok = false;
  if (!crtBio || !keyBio)
    setError(ERR_KOV_SSL_006, "erro em BIO_new_mem_buf");
  else
    ok = installCertKey(crtBio, keyBio, "memory", passPhrase, true);
  if (crtBio) BIO_free(crtBio);
  if (keyBio) BIO_free(keyBio);
  if (ok) serverCertError = false;
  return ok;
}

// Call this right after the failing OpenSSL call: print_errors takes the cause from the thread's
// error queue and then empties it.
void KOV_SSL_Context::setError(int code, const std::string& text) {
  errorCode = code;
  errorStringFromKov = text;
  print_errors();
}

// Gives every failure the same code, so the text is what tells them apart.
void KOV_SSL_Context::showError(const std::string& errorString) {
  errorCode = ERR_KOV_SSL_001;
  errorStringFromKov = errorString;
  KOV_LOG(LEVEL_ERROR, 'E', "KSC") << errorString;
  print_errors();
}

void KOV_SSL_Context::print_errors() {
  // The queue hands out the oldest error first. That one is kept in errorStringFromSSL, while the
  // rest are drained and logged in debug mode only. With an empty queue errorStringFromSSL keeps
  // its earlier value.
  unsigned long e = ERR_get_error();
  if (errorCode != 0 || !errorStringFromKov.empty())
    KOV_LOG(LEVEL_ERROR, 'E', "KSC") << "error (" << errorCode << ", " << e << ") from SSL config ["
                                     << errorStringFromKov << "]";
  if (e) {
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    errorStringFromSSL = text;
    KOV_LOG(LEVEL_ERROR, 'E', "KSC") << "fatal error from SSL [" << text << "]";
  }
  while ((e = ERR_get_error()) != 0) {
    if (log_kov::debug()) {
      char text[256];
      ERR_error_string_n(e, text, sizeof text);
      KOV_LOG(LEVEL_DEBUG, 'D', "KSC") << "previous error in queue from SSL [" << text << "]";
    }
  }
  ERR_clear_error();
}

// Starting at -1 searches from the beginning, so the first entry with this id is returned,
// converted to UTF-8. A null name or a missing entry gives an empty string.
std::string KOV_SSL_Context::getIssuerInfo(X509_NAME* issuer, int id) {
  int i = issuer ? X509_NAME_get_index_by_NID(issuer, id, -1) : -1;
  if (i < 0) return "";
  ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(issuer, i));
  unsigned char* utf8 = nullptr;
  int n = ASN1_STRING_to_UTF8(&utf8, s);
  std::string out = n > 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n)) : "";
  // ASN1_STRING_to_UTF8 allocates the text, so it is freed once copied; freeing null after a
  // failed conversion does nothing.
  OPENSSL_free(utf8);
  return out;
}

void KOV_SSL_Context::printX509(X509* cert) {
  if (!cert) return;
  printf("\nCertificate data:\n--------------------------------------------");
  BIO* b = BIO_new(BIO_s_mem());
  X509_NAME_print_ex(b, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253);
  char* p = nullptr;
  // p points into the BIO and has no terminator, so it is printed with its length and before
  // BIO_free.
  long n = BIO_get_mem_data(b, &p);
  printf("CERT subject: %.*s\n", static_cast<int>(n), p ? p : "");
  BIO_free(b);
  X509_NAME* issuer = X509_get_issuer_name(cert);
  printf("CERT cn: %s\n", getIssuerInfo(issuer, NID_commonName).c_str());
  printf("CERT  c: %s\n", getIssuerInfo(issuer, NID_countryName).c_str());
  printf("CERT  o: %s\n", getIssuerInfo(issuer, NID_organizationName).c_str());
  // Ordered by the bit numbers of the key usage extension, as the loop index serves for both: bit
  // 5 prints keyCertSign.
  static const char* const kUsage[] = {"digitalSignature", "nonRepudiation", "keyEncipherment",
                                       "dataEncipherment", "keyAgreement",   "keyCertSign",
                                       "cRLSign",          "encipherOnly",   "decipherOnly"};
  if (auto* ku = static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(cert, NID_key_usage, nullptr, nullptr))) {
    printf("CERT key_usage:");
    for (int i = 0; i < 9; ++i)
      if (ASN1_BIT_STRING_get_bit(ku, i)) printf(" %s;", kUsage[i]);
    printf("\n");
    ASN1_BIT_STRING_free(ku);
  }
  if (auto* eku = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr))) {
    printf("CERT ext_key_usage:");
    // Walks from the last entry to the first, so the usages print in reverse of their order in the
    // certificate.
    for (int i = sk_ASN1_OBJECT_num(eku) - 1; i >= 0; --i) {
      int nid = OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, i));
      printf(" %d:%s;", nid, OBJ_nid2sn(nid));
    }
    printf("\n");
    EXTENDED_KEY_USAGE_free(eku);
  }
  if (auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr))) {
    for (int i = sk_GENERAL_NAME_num(names) - 1; i >= 0; --i) {
      GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
      // These three kinds are stored as IA5 strings, which makes g->d.ia5 the right union member.
      // Others, such as IP addresses, use different members and are skipped.
      const char* kind = g->type == GEN_EMAIL ? "GEN_EMAIL" : g->type == GEN_DNS ? "GEN_DNS" : g->type == GEN_URI ? "GEN_URI" : nullptr;
      if (!kind) continue;
      printf("CERT %s: %s\n", kind, reinterpret_cast<const char*>(ASN1_STRING_get0_data(g->d.ia5)));
    }
    GENERAL_NAMES_free(names);
  }
  printf("--------------------------------------------");
}
