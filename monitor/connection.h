// monitor::velmorix: the one administration connection of the process.
#pragma once

#include <string>

namespace monitor {

class velmorix {
 public:
  virtual ~velmorix() = default;
  static velmorix* instance();
  // A new administration client for the port, connected to host; the
  // client API's code. The earlier client is the caller's to release.
  int connect(const char* host, int port);
  void* hwnd() const { return fHandle; }
  // Back to the main window's client after an abandoned reconnection.
  void setHwnd(void* h) { fHandle = h; }

 private:
  void* fHandle = nullptr;
  std::string fHost;
  int fPort = 0;
};

}  // namespace monitor
