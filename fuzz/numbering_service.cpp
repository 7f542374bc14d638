// The numbering service: the commands' argument texts (as a connection
// passes them, owner first where a command takes one), the state stream a
// mirror receives, the value file read at start-up, and a client's first
// packet (its owner then goes in front of the arguments, as the connection
// puts it there).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib_base/memstream.h"
#include "lib_common/commbuffer.h"
#include "lib_velmorix/numbering/numbering.h"
#include "lib_velmorix/numbering/socknumbering.h"
#include "lib_velmorix/numbering/valuefile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vfuzz::QuietConsole();
  const std::vector<std::string> pieces = vfuzz::Split(data, size, 40);
  if (pieces.empty()) return 0;
  tNumbering n;
  size_t i = 0;
  tNumberOwner owner;
  bool connected = false;
  if (pieces[0].size() >= 1 && (pieces[0][0] & 1)) {
    // A mirror's state first, then commands on what it loaded.
    TMemoryStream m;
    m.DataSize(msuint(pieces[0].size() - 1));
    if (pieces[0].size() > 1) memcpy(m.DataBuffer(), pieces[0].data() + 1, pieces[0].size() - 1);
    m.Position(0);
    n.LoadStream(m);
    i = 1;
  } else if (pieces[0].size() >= 1 && (pieces[0][0] & 2)) {
    std::vector<tLoadedKey> keys;
    std::string why;
    if (DecodeNumberingFile(pieces[0].substr(1), keys, why))
      for (const tLoadedKey& k : keys) n.AddLoadedKey(k.key, k.next, k.freeValues);
    i = 1;
  } else if (pieces[0].size() >= 1 && (pieces[0][0] & 4)) {
    tCommBuffer b;
    vfuzz::LoadFrame(b, pieces[0].substr(1));
    tNumberingHello hello;
    ReadNumberingHello(b, "127.0.0.1", hello);
    owner = hello.owner;
    connected = true;
    i = 1;
  }
  for (; i < pieces.size(); ++i) {
    const std::string& p = pieces[i];
    if (p.empty()) continue;
    const msint16 cmd = msint16(14 + uint8_t(p[0]) % 13);
    // The argument arrives as a string field: it ends at its first NUL.
    std::string reply;
    const std::string args(p.c_str() + 1);
    n.Command(cmd, connected ? NumberingArguments(cmd, owner, args) : args, reply);
  }
  TMemoryStream out;
  n.SaveStream(out);
  out.Position(0);
  tNumbering copy;
  if (!copy.LoadStream(out)) __builtin_trap();  // what was saved loads back
  return 0;
}
