// The server's settings for the fuzz programs of the services: an ini file of
// the given text in a folder of its own, read by the process's one server
// object; both go when the program ends.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "lib_velmorix/core/zixglobals.h"

namespace vfuzz {

inline void ServerSettings(const std::string& iniText) {
  static std::string dir, ini;
  if (GlobalsInstalled()) return;
  char tmpl[] = "/tmp/vmxfuzz-XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  dir = tmpl;
  ini = dir + "/velmorix.ini";
  std::ofstream(ini) << iniText;
  InstallGlobals(new tZIXGlobals(ini.c_str()));
  atexit([] {
    unlink(ini.c_str());
    rmdir(dir.c_str());
  });
}

}  // namespace vfuzz
