// The log record queue: ends and counters, removal by position, and many
// producers against one consumer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lib_log/atomic_value.h"
#include "lib_log/logqueue.h"

namespace {

// The element is on the heap and ownership moves with the pointer: a queue takes it on push, and
// whoever gets it back from pop(false) deletes it.
Elem* Make(const std::string& s) { return new Elem(s.data(), s.size()); }

// Takes elements from the head until pop returns null, so the queue is empty afterwards. An
// element of size 0 has null bytes, hence the "" in its place.
std::vector<std::string> Drain(MyLogQueueElem& q) {
  std::vector<std::string> out;
  while (Elem* e = q.pop(false)) {
    out.emplace_back(e->getSVal() ? e->getSVal() : "", e->getSize());
    delete e;
  }
  return out;
}

TEST(LogQueue, ElementsOwnTheirBytes) {
  std::string text = "abc";
  Elem copy(text.data(), text.size());
  // Changing the source after construction shows that the element holds its own copy.
  text[0] = 'X';
  EXPECT_STREQ(copy.getSVal(), "abc");
  EXPECT_EQ(copy.getSize(), 3u);
  Elem empty("ignored", 0);
  EXPECT_EQ(empty.getSVal(), nullptr);
  EXPECT_EQ(empty.getSize(), 0u);
  // The constructor that takes a pointer to the pointer adopts the new[] buffer instead of copying
  // it: the same address comes back, and the test does not free it.
  char* owned = new char[3]{'h', 'i', '\0'};
  Elem taken(&owned, 2);
  EXPECT_EQ(taken.getSVal(), owned);
  // With null bytes the length given is ignored: 5 goes in, 0 is reported.
  char* none = nullptr;
  Elem nothing(&none, 5);
  EXPECT_EQ(nothing.getSVal(), nullptr);
  EXPECT_EQ(nothing.getSize(), 0u);
}

TEST(LogQueue, HeadAndTailOfOneElement) {
  MyLogQueueElem q;
  EXPECT_TRUE(q.Empty());
  q.push(nullptr);
  EXPECT_TRUE(q.Empty());
  q.clean();
  q.push(Make("one"));
  EXPECT_EQ(q.Length(), 1);
  // Size is the sum of the record bytes without terminators, so "one" counts 3.
  EXPECT_EQ(q.Size(), 3);
  ASSERT_NE(q.Front(), nullptr);
  EXPECT_STREQ(q.Front()->getSVal(), "one");
  EXPECT_EQ(q.pop(1, false), nullptr);  // no second element: nothing changes
  EXPECT_EQ(q.Length(), 1);
  // What pop(true) returns is only compared with null here, neither read nor deleted, unlike an
  // element from pop(false).
  EXPECT_NE(q.pop(true), nullptr);
  EXPECT_TRUE(q.Empty());
  EXPECT_EQ(q.Size(), 0);
  EXPECT_EQ(q.Front(), nullptr);
  EXPECT_EQ(q.pop(false), nullptr);
  // The emptied queue takes new elements at both ends again.
  q.push(Make("a"));
  q.push(Make("b"));
  EXPECT_EQ(Drain(q), (std::vector<std::string>{"a", "b"}));
}

TEST(LogQueue, RemovalByPositionRepairsTheEnds) {
  MyLogQueueElem q;
  q.push(Make("head"));
  q.push(Make("tail"));
  // Positions count from the head at 0, so this takes the tail. The queue's tail must move back to
  // "head", or the next push would link behind an element that has left.
  Elem* e = q.pop(1, false);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->getSVal(), "tail");
  delete e;
  EXPECT_EQ(q.Length(), 1);
  EXPECT_EQ(q.Size(), 4);
  q.push(Make("next"));  // must follow the head, which is the tail now
  q.push(Make("last"));
  // The queue holds head, next, last at positions 0 to 2, so -1 and 3 lie just outside and must
  // change nothing.
  EXPECT_EQ(q.pop(-1, false), nullptr);
  EXPECT_EQ(q.pop(3, false), nullptr);
  e = q.pop(1, true);
  EXPECT_NE(e, nullptr);
  e = q.pop(0, false);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->getSVal(), "head");
  delete e;
  EXPECT_EQ(Drain(q), (std::vector<std::string>{"last"}));
  EXPECT_EQ(q.Size(), 0);
}

TEST(LogQueue, EmptyRecordsAreCounted) {
  MyLogQueueElem q;
  // Such an element adds 1 to Length and 0 to Size, so a Size of 0 alone does not mean that the
  // queue is empty.
  q.push(new Elem("", 0));
  q.push(Make("xy"));
  EXPECT_EQ(q.Length(), 2);
  EXPECT_EQ(q.Size(), 2);
  EXPECT_EQ(Drain(q), (std::vector<std::string>{"", "xy"}));
}

TEST(LogQueue, ProducersAndOneConsumerLoseNothing) {
  constexpr int kProducers = 4, kEach = 20000;
  MyLogQueueElem q;
  std::atomic<int> running{kProducers};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) q.push(Make(std::to_string(p) + ":" + std::to_string(i)));
      // Counted down only after the producer's last push, so a value of 0 means that no more
      // records can come.
      running--;
    });
  }
  std::vector<int> next(kProducers, 0);
  int received = 0;
  bool inOrder = true;
  int idleAfterProducers = 0;  // a lost link leaves the queue counted but unreachable
  while (received < kProducers * kEach) {
    Elem* e = q.pop(false);
    if (!e) {
      // A null pop may only mean that the producers are behind. The loop gives up once they are
      // done and the queue is empty, or after 100000 failed pops, so a lost record fails the test
      // instead of hanging it.
      if (running == 0 && (q.Empty() || ++idleAfterProducers > 100000)) break;
      std::this_thread::yield();
      continue;
    }
    std::string s(e->getSVal(), e->getSize());
    delete e;
    int p = std::stoi(s.substr(0, s.find(':')));
    int i = std::stoi(s.substr(s.find(':') + 1));
    // Order is promised per producer only; records of different producers may interleave freely.
    if (i != next[p]) inOrder = false;
    next[p] = i + 1;
    ++received;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(received, kProducers * kEach);
  EXPECT_TRUE(inOrder);
  EXPECT_TRUE(q.Empty());
  EXPECT_EQ(q.Size(), 0);
  EXPECT_EQ(q.Front(), nullptr);
}

TEST(AtomicValue, OneCacheLinePerCounter) {
  EXPECT_EQ(sizeof(quvar_atomic::__Atomic_Value_t<long long>), 64u);
  EXPECT_EQ(alignof(quvar_atomic::__Atomic_Value_t<int>), 64u);
  quvar_atomic::__Atomic_Value_t<int> small(-5);
  EXPECT_EQ(++small, -4);
  EXPECT_EQ(--small, -5);
  quvar_atomic::__Atomic_Value_t<long long> v(10);
  EXPECT_EQ(v++, 10);
  EXPECT_EQ(v--, 11);
  // The first argument is the expected value and the second the new one; the old value is returned
  // either way, so a result equal to the first argument means the swap was made.
  EXPECT_EQ(v.exchange(3, 7), 10);  // not 3: unchanged
  EXPECT_EQ((long long)v, 10);
  EXPECT_EQ(v.exchange(10, 7), 10);
  EXPECT_EQ((long long)v, 7);
  std::vector<std::thread> ts;
  // Each round adds 3 - 1 = 2, so four threads of 10000 rounds add 80000 to the 7. One lost update
  // would change the sum.
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        v += 3;
        v -= 1;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ((long long)v, 7 + 4 * 10000 * 2);
}

}  // namespace

namespace {

TEST(LogQueueBound, OldestRecordsGoPastTheLimit) {
  struct Case {
    std::vector<int> sizes;  // records in the queue, oldest first
    long long max;
    int sending;
    std::vector<int> kept;  // indexes left, oldest first
    // One for each dropped record, and one when the bound is passed but nothing may go. In the
    // last case below 150 bytes shrink to 140, 120 and 90, which makes three drops and three
    // warnings.
    int warnings;
  } cases[] = {
      {{60, 60}, 100, 0, {1}, 1},             // the oldest goes
      {{60, 60}, 100, 1, {0}, 1},             // the one being written stays
      {{60}, 100, 0, {0}, 0},                 // within the bound
      {{50, 50}, 100, 0, {0, 1}, 0},          // exactly at the bound
      {{150}, 100, 0, {}, 1},                 // too large alone: dropped at once
      {{60, 150}, 100, 1, {0}, 1},            // too large while writing: the second goes
      {{150}, 100, 1, {0}, 1},                // only the one being written: nothing to drop
      {{10, 20, 30, 40, 50}, 100, 0, {3, 4}, 3},
  };
  for (const Case& c : cases) {
    MyLogQueueElem q;
    // Record i is filled with the letter 'a' + i, so its first byte later tells which records were
    // kept.
    for (size_t i = 0; i < c.sizes.size(); ++i) q.push(Make(std::string(size_t(c.sizes[i]), char('a' + i))));
    ::testing::internal::CaptureStderr();
    trimLogQueue(q, c.max, c.sending);
    std::string err = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> left = Drain(q);
    ASSERT_EQ(left.size(), c.kept.size()) << err;
    for (size_t i = 0; i < left.size(); ++i) EXPECT_EQ(left[i][0], char('a' + c.kept[i]));
    size_t warnings = 0;
    for (size_t p = 0; (p = err.find("(### Warn Descartando logs antigos. Tam: ", p)) != std::string::npos; ++p)
      ++warnings;
    EXPECT_EQ(int(warnings), c.warnings) << err;
    // Only the lone 150-byte record under writing gets here: the warning must appear although the
    // record stays in the queue.
    if (c.sending > 0 && c.sizes.size() == 1 && c.sizes[0] > c.max) {
      EXPECT_NE(err.find("(REM LEN: 1 SND (empty))"), std::string::npos) << err;
    }
  }
}

}  // namespace
