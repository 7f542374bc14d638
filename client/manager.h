// tManagerClient: the client of a server's monitor service (kind '1'). Here
// it connects, answers the challenge and records the server's build; the
// data client uses it to learn a server's build before its first connect.
#pragma once

#include "client/clientbase.h"

class tManagerClient : public tBasicClient {
 public:
  explicit tManagerClient(msint16 port) : tBasicClient(port, false) {}
  ~tManagerClient() override;

  msint16 Connect(const char* server, const char* environment, const char* user, msint16 originPort,
                  msint lockType) override;

  void SetTargetBuild(const char* text) { sTargetBuild = text; }
  msboolean GetTargetBuild(velmorix::tString& out) const {
    out = sTargetBuild;
    return sTargetBuild.Len() > 0;
  }

  ZIX_CLASS_ALLOC(ZIX_Mem_tManagerClient)

 private:
  velmorix::tString sTargetBuild;
};

// Seconds the administration client waits for a reply to begin.
constexpr msint kManagerWait = 15;
