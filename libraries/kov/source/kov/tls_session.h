// TLS layer: the OpenSSL engine works on two memory BIOs; encrypted bytes
// from below are written into the receive BIO, the session's output is
// taken from the send BIO and written down the stack. The layer never
// touches the socket.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <string>

#include "libraries/kov/source/kov/lp_buffer.h"
#include "libraries/kov/source/kov/lp_stack.h"

class KOV_SSL_Context;

std::string sslErrorName(int sslError);

class KOV_SSL_Session : public Logical_Protocol {
 public:
  static constexpr uint64_t READ_STEP = 17408;

  KOV_SSL_Session(LP_Interface* lpi, KOV_SSL_Context* ctx);
  ~KOV_SSL_Session() override;

  Protocol_Type_e protocolType() override { return LPT_SSL; }
  Protocol_Type_e subProtocolType() override { return LPT_SSL; }
  void clearState() override {}
  bool haveLeftOverData() override;
  const char* name() override { return "SSL"; }
  uint64_t estimatedReadSize(uint64_t size) override {
    return size <= READ_STEP ? READ_STEP : size - size % READ_STEP + READ_STEP;
  }
  Pelum::Context_Evaluate_e evaluate(Message_t* m) override;
  int encode(const char* data, uint64_t size) override;
  const char* encodedData() override { return m_bioReadBuf.data; }
  uint64_t encodedDataLength() override { return m_bioReadBuf.length; }
  void close() override;

  static bool isFatalError(int error);
  void shutdownSSL();
  SSL* session() { return m_ssl; }
  int lastSslError() const { return m_sslError; }

 private:
  Pelum::Context_Evaluate_e onAccept(Message_t* m);
  Pelum::Context_Evaluate_e onConnect(Message_t* m);
  Pelum::Context_Evaluate_e onRecvHandshaking(Message_t* m);
  Pelum::Context_Evaluate_e onRecvConnected(Message_t* m);
  Pelum::Context_Evaluate_e onSend(Message_t* m);
  Pelum::Context_Evaluate_e handshakeDone(const char* where);
  // Sends what a kept write or the session itself left to send; 0 or the failure to report.
  int flushPending();
  bool bioWrite(const char* data, uint64_t size);
  bool bioRead();
  bool sslWrite(const char* data, uint64_t size);
  bool sslRead();
  int verifySSLError(const char* file, int line, int value, const char* command, ...)
      __attribute__((format(printf, 5, 6)));
  void logControls(const char* file, int line, const char* command);

  Message_t* m_Message = nullptr;
  int m_sslError = 0;
  KOV_SSL_Context* m_kov_ssl_ctx;
  SSL* m_ssl = nullptr;
  BIO* m_bioSend = nullptr;
  BIO* m_bioRecv = nullptr;
  KOV_SSL_BUFFER m_sslReadBuf;
  KOV_BIO_BUFFER m_bioReadBuf;
  // Application bytes the session could not take yet; written again after the next input.
  std::string m_pendingWrite;
};
