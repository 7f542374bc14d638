// tNumberClient: the client of a server's numbering service (kind '6'):
// named number sequences of one environment, reached through one request
// (158) that carries a command number and its parameter text.
#pragma once

#include "client/clientbase.h"

class tNumberClient : public tBasicClient {
 public:
  explicit tNumberClient(msint16 port) : tBasicClient(port, false) {}
  ~tNumberClient() override;

  // user is not used; the last argument is the caller's thread number.
  msint16 Connect(const char* server, const char* environment, const char* user, msint16 originPort,
                  msint originThread) override;

  // -2 when not connected, -88 when the exchange failed; else the reply's
  // code with the answer text (empty when the reply carries none).
  msint16 NumberCommand(msint16 command, const char* parameter, velmorix::tString& answer);

  const velmorix::tString& Environment() const { return sEnvironment; }
  const velmorix::tString& ServerMode() const { return sSrvMode; }
  const velmorix::tString& ServerBuild() const { return sSrvBuild; }
  const velmorix::tString& ServerVersion() const { return sSrvVersion; }
  msint ServerThread() const { return iSrvThread; }
  const velmorix::tString& LastError() const { return sLastError; }

  ZIX_CLASS_ALLOC(ZIX_Mem_tLockClient)

 private:
  velmorix::tString sEnvironment;
  velmorix::tString sSrvType;
  velmorix::tString sSrvBuild;
  velmorix::tString sSrvVersion;
  velmorix::tString sSrvMode;
  msint iSrvThread = 0;
  velmorix::tString sLastError;
};
