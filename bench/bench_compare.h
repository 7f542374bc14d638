// Two or three ways of doing the same work, timed alternately in one run.
// CompareWithPlain: the counter "ratio" is the first one's time over the
// plain one's and, when a replay of the first one's own statements is given,
// "ratio_replay" its time over the replay's, with the times per iteration in
// milliseconds. tTurnedSteps: the sides timed step by step, for medians.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <numeric>
#include <vector>

// The middle value (0 for none).
inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  const size_t m = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + long(m), v.end());
  return v[m];
}

// The N sides of one step (an operation, a window of records) timed one
// after the other in microseconds, the order turned at every step so that
// no side always meets the database's pages or a quieter moment first. A
// side's median keeps a scheduling spike in one step out of it.
template <size_t N>
class tTurnedSteps {
 public:
  template <class... F>
  void Run(F&&... sides) {
    static_assert(sizeof...(F) == N, "one callable a side");
    const std::array<std::function<void()>, N> f{std::ref(sides)...};
    const bool turned = steps_++ % 2 != 0;
    for (size_t i = 0; i < N; ++i) {
      const size_t k = turned ? N - 1 - i : i;
      const auto t0 = std::chrono::steady_clock::now();
      f[k]();
      us_[k].push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  double MedianUs(size_t k) const { return Median(us_[k]); }
  double SumUs(size_t k) const { return std::accumulate(us_[k].begin(), us_[k].end(), 0.0); }
  // Steps timed so far.
  size_t Steps() const { return steps_; }

 private:
  std::array<std::vector<double>, N> us_;
  size_t steps_ = 0;
};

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
