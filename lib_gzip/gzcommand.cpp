/*
 * Holds waitZip for the whole run; main2 never returns, so the int it throws becomes the result.
 */
#include "lib_gzip/gzcommand.h"

#include <cstdio>

#include "lib_base/critsec.h"
#include "lib_gzip/gzengine.h"
#include "lib_gzip/mszip.h"

int gzipCommandLine(int argc, char** argv) {
  tWaiting hold(waitZip, __FILE__, __LINE__);
  int code = velmorix::gz::ERROR;
  try {
    velmorix::gz::main2(argc, argv);
  } catch (int e) {
    code = e;
  }
  fflush(stdout);
  return code;
}
