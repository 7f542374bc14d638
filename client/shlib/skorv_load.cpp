// The part of libskorv.so that only the shared library has: when a host
// loads it, console messages of the client code go to skorv.log and the echo
// switch. Programs that link the client code statically (the server, with
// its audit client) keep their own console.
#include "client/clientlog.h"

namespace {

struct tInstallAtLoad {
  tInstallAtLoad() { InstallClientSink(); }
} installAtLoad;

}  // namespace
