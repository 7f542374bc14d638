// tString against std::string: appending (bytes and chunks), replacing, and
// copying a shared text before changing it.
#include <benchmark/benchmark.h>

#include <string>

#include "lib_base/tstring.h"

using velmorix::tString;

namespace {

// Runs each text operation once with tString and once with std::string, over the same input and
// the same sizes, so that the paired times can be compared directly. Each pass starts from a new
// string, so allocation and growth are part of the time. DoNotOptimize on the resulting text keeps
// the compiler from dropping the work.
const char kChunk[] = "SELECT field FROM table WHERE id = ";

void BM_AppendChar_tString(benchmark::State& st) {
  for (auto _ : st) {
    tString s;
    for (int i = 0; i < st.range(0); ++i) s << char('a' + i % 26);
    benchmark::DoNotOptimize(s.Str());
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
void BM_AppendChar_std(benchmark::State& st) {
  for (auto _ : st) {
    std::string s;
    for (int i = 0; i < st.range(0); ++i) s.push_back(char('a' + i % 26));
    benchmark::DoNotOptimize(s.data());
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

void BM_AppendChunk_tString(benchmark::State& st) {
  for (auto _ : st) {
    tString s;
    for (int i = 0; i < st.range(0); ++i) s << kChunk;
    benchmark::DoNotOptimize(s.Str());
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
// The same with the room reserved up front, as large texts should be built.
void BM_AppendChunkReserved_tString(benchmark::State& st) {
  for (auto _ : st) {
    tString s;
    // sizeof counts the terminator, so 1 is taken off per chunk and added once for the whole text:
    // 16 chunks of 35 characters need 561 bytes.
    s.SetSize(int(st.range(0) * (sizeof kChunk - 1)) + 1);
    for (int i = 0; i < st.range(0); ++i) s << kChunk;
    benchmark::DoNotOptimize(s.Str());
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
void BM_AppendChunk_std(benchmark::State& st) {
  for (auto _ : st) {
    std::string s;
    for (int i = 0; i < st.range(0); ++i) s += kChunk;
    benchmark::DoNotOptimize(s.data());
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

// Every third word, beginning with the first, is "key": 100 words hold 34 of them and 66 times
// "word", 466 characters in all.
std::string Text(int words) {
  std::string t;
  for (int i = 0; i < words; ++i) t += i % 3 ? "word " : "key ";
  return t;
}

void BM_Replace_tString(benchmark::State& st) {
  const std::string base = Text(int(st.range(0)));
  for (auto _ : st) {
    tString s(base.c_str());
    s.Replace("key", "longerkey");
    benchmark::DoNotOptimize(s.Str());
  }
}
void BM_Replace_std(benchmark::State& st) {
  const std::string base = Text(int(st.range(0)));
  for (auto _ : st) {
    std::string s(base);
    // The search goes on 9 characters further, behind the inserted text. "longerkey" itself ends
    // in "key", so searching again from p would find it there and never finish.
    for (size_t p = s.find("key"); p != std::string::npos; p = s.find("key", p + 9))
      s.replace(p, 3, "longerkey");
    benchmark::DoNotOptimize(s.data());
  }
}

void BM_CopyThenChange_tString(benchmark::State& st) {
  // Built once outside the loop and never changed, so each pass copies the same text.
  tString base(Text(int(st.range(0))).c_str());
  for (auto _ : st) {
    tString copy(base);  // shares the body
    copy << '!';         // un-shares here
    benchmark::DoNotOptimize(copy.Str());
  }
}
void BM_CopyThenChange_std(benchmark::State& st) {
  std::string base = Text(int(st.range(0)));
  for (auto _ : st) {
    std::string copy(base);
    copy.push_back('!');
    benchmark::DoNotOptimize(copy.data());
  }
}

}  // namespace

BENCHMARK(BM_AppendChar_tString)->Arg(64)->Arg(4096);
BENCHMARK(BM_AppendChar_std)->Arg(64)->Arg(4096);
BENCHMARK(BM_AppendChunk_tString)->Arg(16)->Arg(1024);
BENCHMARK(BM_AppendChunkReserved_tString)->Arg(16)->Arg(1024);
BENCHMARK(BM_AppendChunk_std)->Arg(16)->Arg(1024);
BENCHMARK(BM_Replace_tString)->Arg(100)->Arg(2000);
BENCHMARK(BM_Replace_std)->Arg(100)->Arg(2000);
BENCHMARK(BM_CopyThenChange_tString)->Arg(200);
BENCHMARK(BM_CopyThenChange_std)->Arg(200);
