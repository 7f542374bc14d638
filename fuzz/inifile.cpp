// The ini reader on any file image: every section and entry read back, and
// the image it writes reads back as the same image.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib_base/inifile.h"

namespace {
class tFuzzIni : public tIniFile {
 public:
  tFuzzIni() : tIniFile("", nullptr) {}
  void Parse(const char* text, size_t n) { ParseText(text, msuint(n)); }
  void Build(velmorix::tString& out) { BuildText(out); }
  // Names come from the parsed arrays, but each value is looked up again by section and key, so
  // the search runs on whatever names the parser let through. Integer and boolean reads get the
  // same entries, whatever their text.
  void ReadAll() {
    velmorix::tString v;
    for (int i = 0; i < secArr.Count(); ++i) {
      const char* sec = secArr[i].Section.Str();
      ReadString(sec, nullptr, "", v);
      for (int k = 0; k < secArr[i].keyArr.Count(); ++k) {
        const char* key = secArr[i].keyArr[k].Key.Str();
        ReadString(sec, key, "", v);
        ReadInteger(sec, key, 0);
        ReadBool(sec, key, false);
      }
    }
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tFuzzIni ini;
  ini.Parse(reinterpret_cast<const char*>(data), size);
  ini.ReadAll();
  velmorix::tString first, second;
  ini.Build(first);
  // A fresh object, so that nothing left from the first parse can stand in for what the written
  // image lacks.
  tFuzzIni again;
  again.Parse(first.Str(), size_t(first.Len()));
  again.Build(second);
  // The input is not compared, since it need not be in the writer's form; lengths go first, which
  // keeps memcmp inside both images.
  if (first.Len() != second.Len() || memcmp(first.Str(), second.Str(), size_t(first.Len())) != 0) {
    fputs("written:\n", stderr);
    fwrite(first.Str(), 1, size_t(first.Len()), stderr);
    fputs("\nread back and written again:\n", stderr);
    fwrite(second.Str(), 1, size_t(second.Len()), stderr);
    abort();
  }
  return 0;
}
