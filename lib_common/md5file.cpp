/*
 * Feeds a file through tMD5 in 1024-byte pieces, so its size does not affect memory use, and hands
 * back the hex digest.
 */
#include <cstring>

#include "lib_base/charbuf.h"
#include "lib_base/console.h"
#include "lib_base/diskmanlocal.h"
#include "lib_base/hostinfo.h"
#include "lib_base/translate.h"
#include "lib_common/md5.h"

unsigned char CalcFileMD5(const char* fileName, velmorix::tString& result) {
  tDiskManLocal dm;
  AUTOCHAR(block, 1025);
  velmorix::tString inServerDir = GetServerPath();
  inServerDir << fileName;
  mshandleF h = dm.FileOpen(inServerDir.Str(), MSOM_READONLY);
  if (h <= 0) h = dm.FileOpen(fileName, MSOM_READONLY);
  if (h <= 0) {
    msprintf(msTr("Warning MD5 - Failed to open %s\n"), fileName);
    return 0;
  }
  tMD5 md5;
  for (;;) {
    // A full piece means there may be more. A 2048-byte file takes three reads, the last bringing
    // 0 bytes and ending the loop.
    msint got = dm.FileRead(h, static_cast<char*>(block), 1024);
    if (got > 0)
      md5.update(reinterpret_cast<unsigned char*>(static_cast<char*>(block)), unsigned(got));
    // A short read, an error included, ends the file.
    if (got != 1024) break;
  }
  md5.finalize();
  char hex[33];
  md5.hex_digest(hex);
  result = hex;
  dm.FileClose(h);
  return 1;
}
