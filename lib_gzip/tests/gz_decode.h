// Restores an input the way "-dc" does, inside this process: the engine's
// state set for one decompression to `out`, then every member of `in`. The
// decoder tests and the fuzz program both drive the engine through it.
#pragma once

#include <cstdio>

#include "lib_base/critsec.h"
#include "lib_gzip/gzengine.h"
#include "lib_gzip/mszip.h"  // waitZip

namespace gztest {

// 0, the engine's exit code (2 a warning), or the code it ended with. With
// `force`, data in no known format passes through (-f).
inline int DecodeInProcess(int in, int out, bool force = false) {
  namespace gz = velmorix::gz;
  tWaiting hold(waitZip, __FILE__, __LINE__);
  snprintf(gz::ifname, sizeof gz::ifname, "fuzz");
  snprintf(gz::ofname, sizeof gz::ofname, "stdout");
  gz::clear_bufs();
  gz::decompress = gz::to_stdout = 1;
  gz::test = gz::list = gz::quiet = gz::verbose = 0;
  gz::force = force ? 1 : 0;
  gz::no_name = gz::no_time = 1;
  gz::part_nb = gz::exit_code = gz::remove_ofname = 0;
  gz::ifd = in;
  gz::ofd = out;
  try {
    if (gz::get_method(in) < 0 || !gz::run_members(in, out)) return gz::ERROR;
    return gz::exit_code;
  } catch (int e) {
    return e;
  }
}

}  // namespace gztest
