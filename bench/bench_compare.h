// Two or three ways of doing the same work, timed alternately in one run:
// the counter "ratio" is the first one's time over the plain one's and, when
// a replay of the first one's own statements is given, "ratio_replay" its
// time over the replay's, with the times per iteration in milliseconds.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

template <class L, class P, class... R>
void CompareWithPlain(benchmark::State& state, L cursor, P plain, R... replay) {
  static_assert(sizeof...(R) <= 1, "one replay at most");
  using Clock = std::chrono::steady_clock;
  double tc = 0, tp = 0, tr = 0;
  for (auto _ : state) {
    auto a = Clock::now();
    cursor();
    auto b = Clock::now();
    plain();
    auto c = Clock::now();
    (replay(), ...);
    auto d = Clock::now();
    tc += std::chrono::duration<double>(b - a).count();
    tp += std::chrono::duration<double>(c - b).count();
    tr += std::chrono::duration<double>(d - c).count();
  }
  const double n = double(state.iterations());
  state.counters["ratio"] = tp > 0 ? tc / tp : 0;
  state.counters["cursor_ms"] = benchmark::Counter(tc * 1e3 / n);
  state.counters["plain_ms"] = benchmark::Counter(tp * 1e3 / n);
  if constexpr (sizeof...(R) == 1) {
    state.counters["ratio_replay"] = tr > 0 ? tc / tr : 0;
    state.counters["replay_ms"] = benchmark::Counter(tr * 1e3 / n);
  }
}
