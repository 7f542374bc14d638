// TLS contexts: one OpenSSL context per listener or kind of outgoing
// connection, configured once and then only read by the TLS layers that
// take their sessions from it (newSession). The unit also initialises the
// TLS library once per process.
//
// Certificates are always verified by the library's own verdict: a chain
// whose issuer is missing is refused.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>

enum {
  NO_ERR_KOV_SSL = 0,
  ERR_KOV_SSL_001 = 1, ERR_KOV_SSL_002, ERR_KOV_SSL_003, ERR_KOV_SSL_004, ERR_KOV_SSL_005, ERR_KOV_SSL_006,
  ERR_KOV_SSL_007, ERR_KOV_SSL_008, ERR_KOV_SSL_009, ERR_KOV_SSL_010, ERR_KOV_SSL_011, ERR_KOV_SSL_012,
  ERR_KOV_SSL_013, ERR_KOV_SSL_014, ERR_KOV_SSL_015, ERR_KOV_SSL_016, ERR_KOV_SSL_017, ERR_KOV_SSL_018,
  ERR_KOV_SSL_019, ERR_KOV_SSL_020, ERR_KOV_SSL_021, ERR_KOV_SSL_022, ERR_KOV_SSL_023
};

// A whole file in memory; data is null and size 0 when it cannot be read.
class KOV_SSL_FILE {
 public:
  explicit KOV_SSL_FILE(const char* fileName);
  virtual ~KOV_SSL_FILE();
  KOV_SSL_FILE(const KOV_SSL_FILE&) = delete;
  KOV_SSL_FILE& operator=(const KOV_SSL_FILE&) = delete;
  std::string name;
  uint64_t size;
  unsigned char* data;
};

struct pw_cb_data {
  const void* password;
  const char* prompt_info;
};

int password_callback(char* buf, int bufsiz, int rwflag, void* cb_tmp);
int passwordCallback(char* buf, int bufsiz, int rwflag, void* userdata);
int verify_callback(int ok, X509_STORE_CTX* ctx);
bool initOpenSSL();

class KOV_SSL_Context {
 public:
  struct Server_t {};
  struct Client_t {};
  static constexpr Server_t Server{};
  static constexpr Client_t Client{};

  KOV_SSL_Context(const char* crtFileName, const char* keyFileName, const std::string& method, const char* passPhrase,
                  bool forceloadCA, const char* crtCAFileName, bool _checkClientCert);
  KOV_SSL_Context(const char* crtBuffer, const char* keyBuffer, const std::string& _method, const char* passPhrase);
  KOV_SSL_Context(Server_t, const std::string& _keyFilename, const std::string& _certFilename,
                  const std::string& _passphrase, const std::string& _ca, int, int vMin);
  KOV_SSL_Context(Client_t, int, int vMin);
  virtual ~KOV_SSL_Context();
  KOV_SSL_Context(const KOV_SSL_Context&) = delete;
  KOV_SSL_Context& operator=(const KOV_SSL_Context&) = delete;

  bool isInitializedOK() const { return m_ctx && !serverCertError && !clientCertError; }
  SSL_CTX* getContext() { return m_ctx; }
  SSL* newSession();
  bool clientCertificationError() const { return clientCertError; }
  bool serverCertificationError() const { return serverCertError; }
  bool getCheckClientCert() const { return checkClientCert; }
  int getErrorCode() const { return errorCode; }
  const std::string& getErrorStringFromKov() const { return errorStringFromKov; }
  const std::string& getErrorStringFromSSL() const { return errorStringFromSSL; }

  void setClientCAFileName(const std::string& s) { clientCAFileName = s; }
  void setClientCertChainFileName(const std::string& s) { clientCertChainFileName = s; }
  void setClientCertChainPathName(const std::string& s) { clientCertChainPathName = s; }
  void setClientCipherList(const std::string& s) { clientCipherList = s; }
  void setClientOffProtocol(int n) { nOffProtocol = n; }
  void setCheckClientCert(bool f) { checkClientCert = f; }
  void setVerifyDepth(int n) { verifyDepth = n; }
  static int getVerifyDepth() { return verifyDepth; }
  // The name a client session checks the server's certificate against and sends as SNI.
  void setServerHostName(const std::string& s) { serverHostName = s; }
  const std::string& getServerHostName() const { return serverHostName; }
  // Extra authorities a client trusts beside the system's (file and/or directory).
  bool addTrustedLocations(const char* caFile, const char* caPath);

  void setSSLOptionalConfigs();
  bool prepareForClientCertification();
  bool createSSLContext(const std::string& method) { return createSSLContext(method.c_str()); }
  bool createSSLContext(const char* method);
  static int getMinVersion(const std::string& version);
  static std::string GetTLS1_3CiphersMissingInList(const std::string& cipherList);
  static void printX509(X509* cert);
  void print_errors();

 private:
  bool setCertKey(const char* crtFileName, const char* keyFileName, const char* passPhrase);
  bool setMemCertKey(const char* crtBuffer, const char* keyBuffer, const char* passPhrase);
  bool installCertKey(BIO* crtBio, BIO* keyBio, const char* keyName, const char* passPhrase, bool fromMemory);
  void showError(const std::string& errorString);
  void setError(int code, const std::string& text);
  static std::string getIssuerInfo(X509_NAME* issuer, int id);
  void commonOptions(int vMin);

  std::string errorStringFromKov;
  std::string errorStringFromSSL;
  int errorCode = NO_ERR_KOV_SSL;
  SSL_CTX* m_ctx = nullptr;
  std::string clientCAFileName;
  bool checkClientCert = false;
  std::string clientCertChainFileName;
  std::string clientCertChainPathName;
  std::string clientCipherList;
  int nOffProtocol = 0;
  static int verifyDepth;
  bool clientCertError = false;
  bool serverCertError = false;
  std::string serverHostName;
  const std::string serverKeyFilename;
  const std::string serverCertFilename;
  const std::string serverPassphrase;
  const std::string serverCAFilename;
};
