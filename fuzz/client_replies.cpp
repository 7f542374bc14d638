// The data client's reply readers on replies from a peer: an input is the
// sequence of reply frames a server sends, one per exchange, to an open,
// navigation (first, last, skip, go-to, seek), field reads and a query
// with its rows; the client reads them where they land in the frame.
#include <cstdint>
#include <string>
#include <vector>

#include "client/zixclient.h"
#include "fuzz/fuzz_support.h"
#include "lib_common/commbuffer.h"

namespace {
using tScriptedClient = vfuzz::tScripted<tZIXClient>;

void ReadRecord(tScriptedClient& c, msint16 h) {
  const msint16 cols = c.GetColCount(h);
  for (msint16 i = 1; i <= cols && i < 512; ++i) {
    char name[256], type[16];
    msint16 len = 0, prc = 0, dec = 0;
    c.GetFieldDesc(h, i, name, type, &len, &prc, &dec, false);
    c.GetFieldN(h, i);
  }
  c.GetInternalRec(h);
  c.RecNo(h);
  c.Eof(h);
  c.Bof(h);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vfuzz::QuietConsole();
  tScriptedClient c(vfuzz::Split(data, size, 24), msint16(7890), false);
  const msint16 h = c.OpenFile("t", false, false);
  if (h > 0) {
    char keys[4096];
    c.GetKeyNames(h, keys, sizeof keys);
    c.GetKeys(h, keys, sizeof keys, 1);
    if (c.More()) c.GoTop(h);
    ReadRecord(c, h);
    if (c.More()) c.Skip(h, 1);
    ReadRecord(c, h);
    if (c.More()) c.GoTo(h, 3, true);
    if (c.More()) c.GoBottom(h);
    if (c.More()) c.Seek2(h, "C00001", 6, 1);
    ReadRecord(c, h);
    if (c.More()) c.RecCount(h);
    if (c.More()) c.Close(h);
  }
  if (c.More()) {
    const msint16 q = c.Query("SELECT code FROM t", nullptr);
    if (q > 0) {
      ReadRecord(c, q);
      for (int i = 0; i < 4 && c.More(); ++i) {
        c.Skip(q, 1);
        ReadRecord(c, q);
      }
      if (c.More()) c.Close(q);
    }
  }
  return 0;
}
