// Two ways of doing the same work, timed alternately in one run: the counter
// "ratio" is the first one's time over the plain one's, with the times per
// iteration in milliseconds.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

template <class L, class P>
void CompareWithPlain(benchmark::State& state, L cursor, P plain) {
  using Clock = std::chrono::steady_clock;
  double tc = 0, tp = 0;
  for (auto _ : state) {
    auto a = Clock::now();
    cursor();
    auto b = Clock::now();
    plain();
    auto c = Clock::now();
    tc += std::chrono::duration<double>(b - a).count();
    tp += std::chrono::duration<double>(c - b).count();
  }
  state.counters["ratio"] = tp > 0 ? tc / tp : 0;
  state.counters["cursor_ms"] = benchmark::Counter(tc * 1e3 / double(state.iterations()));
  state.counters["plain_ms"] = benchmark::Counter(tp * 1e3 / double(state.iterations()));
}
