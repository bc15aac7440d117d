// The ids that wait for their copies: what each waits for and how long, the
// runs that hold them, in which order they go, and the memory that holds
// them.
#include "shell/awaited_copies.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/shell/awaited_copies_model.h"

namespace {

using namespace std::chrono_literals;
using shell::awaitedCopies;
using shell::kCopyWait;
using shell::route;
using Clock = shell::deliveryClock;

constexpr Clock::duration kJoinFor = awaitedCopies::kJoinFor;
constexpr size_t kAll = std::numeric_limits<size_t>::max();

route roadOf(int64_t id) {
  return id % 2 ? route::hostBridge : route::queue;
}

route otherThan(route by) {
  return by == route::hostBridge ? route::queue : route::hostBridge;
}

TEST(AwaitedCopies, OnlyTheOtherRoadBringsACopy) {
  awaitedCopies ids;
  const Clock::time_point t0 = Clock::now();
  ASSERT_TRUE(ids.await(7, route::hostBridge, t0));
  EXPECT_FALSE(ids.takeCopy(7, route::hostBridge)) << "the same road brings a request of its own";
  EXPECT_FALSE(ids.takeCopy(8, route::queue)) << "an id that never waited";
  EXPECT_TRUE(ids.takeCopy(7, route::queue));
  EXPECT_FALSE(ids.takeCopy(7, route::queue)) << "a copy comes once";
  EXPECT_EQ(ids.size(), 0u);
}

// Ids that rise by one road, however fast, are a few runs: one for each
// stretch of kJoinFor, whatever the rate.
TEST(AwaitedCopies, RisingIdsAreHeldAsAFewRunsWhateverTheRate) {
  for (int64_t perSecond : {int64_t{10}, int64_t{1'000}, int64_t{100'000}}) {
    SCOPED_TRACE(perSecond);
    awaitedCopies ids;
    const Clock::time_point t0 = Clock::now();
    const Clock::duration every = Clock::duration(1s) / perSecond;
    const int64_t count = perSecond * 30;  // 30 s of them
    size_t mostRuns = 0;
    for (int64_t id = 1; id <= count; ++id) {
      const Clock::time_point now = t0 + (id - 1) * every;
      (void)ids.expire(now, kAll);
      ASSERT_TRUE(ids.await(id, route::queue, now));
      mostRuns = std::max(mostRuns, ids.runs());
    }
    EXPECT_LE(mostRuns, static_cast<size_t>((kCopyWait + kJoinFor) / kJoinFor) + 1);
    EXPECT_LE(ids.room(), mostRuns);
    // The last wait's ids are held, the earlier ones are not.
    EXPECT_GE(ids.size(), static_cast<size_t>(kCopyWait / every));
    EXPECT_TRUE(ids.takeCopy(count - (kCopyWait / every) + 1, route::hostBridge));
    EXPECT_FALSE(ids.takeCopy(count - (kCopyWait + kJoinFor) / every - 1, route::hostBridge));
  }
}

// Copies taken from inside a run split it; each part keeps the run's end,
// and what is left goes in order.
TEST(AwaitedCopies, ACopyFromInsideARunSplitsIt) {
  awaitedCopies ids;
  const Clock::time_point t0 = Clock::now();
  for (int64_t id = 1; id <= 10; ++id) ASSERT_TRUE(ids.await(id, route::hostBridge, t0));
  ASSERT_EQ(ids.runs(), 1u);
  ASSERT_TRUE(ids.await(20, route::hostBridge, t0 + 500ms));  // a run of its own, ending later
  EXPECT_TRUE(ids.takeCopy(5, route::queue));
  EXPECT_EQ(ids.runs(), 3u);
  EXPECT_TRUE(ids.takeCopy(1, route::queue));   // the first of a run
  EXPECT_TRUE(ids.takeCopy(10, route::queue));  // the last
  EXPECT_TRUE(ids.takeCopy(7, route::queue));
  EXPECT_EQ(ids.runs(), 4u);  // 2-4, 6, 8-9, 20
  EXPECT_EQ(ids.size(), 7u);
  for (int64_t gone : {1, 5, 7, 10}) EXPECT_FALSE(ids.takeCopy(gone, route::queue)) << gone;

  const Clock::time_point firstEnd = t0 + kCopyWait + kJoinFor;
  EXPECT_EQ(ids.nextWaitEnd(), firstEnd);
  EXPECT_FALSE(ids.expire(firstEnd - 1ns, kAll));
  EXPECT_EQ(ids.size(), 7u) << "nothing before its end";
  EXPECT_FALSE(ids.expire(firstEnd, kAll));
  EXPECT_EQ(ids.size(), 1u) << "every part of the split run at its one end";
  EXPECT_EQ(ids.nextWaitEnd(), t0 + 500ms + kCopyWait + kJoinFor);
  EXPECT_TRUE(ids.takeCopy(20, route::queue));
  EXPECT_EQ(ids.nextWaitEnd(), std::nullopt);
}

// An id between two runs that would take it makes them one, which ends
// with the earlier of the two; runs by another road, or past the time they
// take more, are left apart.
TEST(AwaitedCopies, RunsJoinWhileTheyTakeMore) {
  const Clock::time_point t0 = Clock::now();
  {
    awaitedCopies ids;
    ASSERT_TRUE(ids.await(1, route::queue, t0));
    ASSERT_TRUE(ids.await(3, route::queue, t0 + 300ms));
    ASSERT_TRUE(ids.await(2, route::queue, t0 + 900ms));
    EXPECT_EQ(ids.runs(), 1u);
    EXPECT_EQ(ids.nextWaitEnd(), t0 + kCopyWait + kJoinFor);
    // The latest of them, come at 900 ms, is still held for its whole wait.
    EXPECT_GE(*ids.nextWaitEnd(), t0 + 900ms + kCopyWait);
    EXPECT_FALSE(ids.expire(t0 + kCopyWait + kJoinFor, kAll));
    EXPECT_EQ(ids.size(), 0u);
  }
  {
    awaitedCopies ids;
    ASSERT_TRUE(ids.await(1, route::queue, t0 + 600ms));
    ASSERT_TRUE(ids.await(3, route::queue, t0));
    ASSERT_TRUE(ids.await(2, route::queue, t0 + 900ms));
    EXPECT_EQ(ids.runs(), 1u);
    EXPECT_EQ(ids.nextWaitEnd(), t0 + kCopyWait + kJoinFor) << "the right one ended first";
  }
  {
    awaitedCopies ids;
    ASSERT_TRUE(ids.await(1, route::queue, t0));
    ASSERT_TRUE(ids.await(3, route::hostBridge, t0));
    ASSERT_TRUE(ids.await(2, route::queue, t0));
    EXPECT_EQ(ids.runs(), 2u) << "another road";
    EXPECT_TRUE(ids.takeCopy(3, route::queue));
    EXPECT_FALSE(ids.takeCopy(2, route::queue));
  }
  {
    awaitedCopies ids;
    ASSERT_TRUE(ids.await(1, route::queue, t0));
    ASSERT_TRUE(ids.await(2, route::queue, t0 + kJoinFor));
    ASSERT_TRUE(ids.await(3, route::queue, t0 + kJoinFor + 1ns));
    EXPECT_EQ(ids.runs(), 2u) << "the first run no longer takes more";
    EXPECT_FALSE(ids.expire(t0 + kCopyWait + kJoinFor, kAll));
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_TRUE(ids.takeCopy(3, route::hostBridge));
  }
}

// An id that comes again by the road it came by waits its whole wait from
// then: within a run that still takes more it is held as it was; from an
// older one it is taken out into a run of its own. Its copy then leaves the
// order whole, and everything goes in turn.
TEST(AwaitedCopies, AnIdAwaitedAgainWaitsItsWholeWaitFromThen) {
  awaitedCopies ids;
  const Clock::time_point t0 = Clock::now();
  for (int64_t id = 1; id <= 10; ++id) ASSERT_TRUE(ids.await(id, route::hostBridge, t0));
  ASSERT_TRUE(ids.await(5, route::hostBridge, t0 + 500ms));
  EXPECT_EQ(ids.runs(), 1u) << "still held long enough";

  const Clock::time_point later = t0 + 5s;
  ASSERT_TRUE(ids.await(5, route::hostBridge, later));
  EXPECT_EQ(ids.runs(), 3u);
  EXPECT_EQ(ids.size(), 10u);
  ASSERT_TRUE(ids.await(6, route::hostBridge, later));
  EXPECT_EQ(ids.runs(), 3u) << "6 joins 5 and leaves 7-10";
  EXPECT_FALSE(ids.expire(t0 + kCopyWait + kJoinFor, kAll));
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_TRUE(ids.takeCopy(5, route::queue));
  EXPECT_EQ(ids.nextWaitEnd(), later + kCopyWait + kJoinFor);
  EXPECT_FALSE(ids.expire(later + kCopyWait + kJoinFor, kAll));
  EXPECT_EQ(ids.size(), 0u);
  EXPECT_EQ(ids.runs(), 0u);
  EXPECT_EQ(ids.nextWaitEnd(), std::nullopt);

  // By the other road, an id is held anew for that road's copy.
  ASSERT_TRUE(ids.await(1, route::hostBridge, later));
  ASSERT_TRUE(ids.await(1, route::queue, later + 1s));
  EXPECT_FALSE(ids.takeCopy(1, route::queue));
  EXPECT_TRUE(ids.takeCopy(1, route::hostBridge));
  EXPECT_EQ(ids.size(), 0u);
}

// Expiry lets go of the runs whose wait is over, earliest first, no more at
// a time than asked.
TEST(AwaitedCopies, ExpiryLetsGoOfAtMostTheRunsAsked) {
  awaitedCopies ids;
  const Clock::time_point t0 = Clock::now();
  for (int64_t n = 0; n < 5; ++n) ASSERT_TRUE(ids.await(n * 10, route::queue, t0 + n * 1ms));
  ASSERT_TRUE(ids.await(100, route::queue, t0 + 1s));
  const Clock::time_point over = t0 + 10ms + kCopyWait + kJoinFor;
  EXPECT_TRUE(ids.expire(over, 0));
  EXPECT_EQ(ids.runs(), 6u);
  EXPECT_TRUE(ids.expire(over, 2));
  EXPECT_EQ(ids.runs(), 4u);
  EXPECT_FALSE(ids.takeCopy(10, route::hostBridge)) << "the earliest went first";
  EXPECT_TRUE(ids.takeCopy(20, route::hostBridge));
  EXPECT_FALSE(ids.expire(over, 2)) << "the last two ended go, and nothing else is over";
  EXPECT_EQ(ids.runs(), 1u);
  EXPECT_EQ(ids.nextWaitEnd(), t0 + 1s + kCopyWait + kJoinFor);
}

// When no more runs may be held, an id that needs one of its own is not
// held, and nothing held is let go for it: one that joins a run still is,
// and a copy from inside a run is known all the same, its id left there
// until the run ends.
TEST(AwaitedCopies, WhenFullNothingHeldIsLetGo) {
  awaitedCopies ids;
  const Clock::time_point t0 = Clock::now();
  for (int64_t id = 1; id <= 3; ++id) ASSERT_TRUE(ids.await(id, route::hostBridge, t0));
  int64_t id = 4;
  while (ids.runs() < awaitedCopies::kMaxRuns) {
    id += 2;
    ASSERT_TRUE(ids.await(id, route::hostBridge, t0));
  }
  const size_t full = ids.size();
  EXPECT_FALSE(ids.await(id + 10, route::hostBridge, t0));
  EXPECT_TRUE(ids.await(id + 1, route::hostBridge, t0)) << "joins the last run";
  EXPECT_TRUE(ids.await(6, route::hostBridge, t0)) << "held already";
  EXPECT_TRUE(ids.await(2, route::hostBridge, t0)) << "held long enough within its run";
  EXPECT_EQ(ids.size(), full + 1);

  EXPECT_TRUE(ids.takeCopy(2, route::queue));
  EXPECT_EQ(ids.runs(), awaitedCopies::kMaxRuns);
  EXPECT_TRUE(ids.takeCopy(2, route::queue)) << "still waits, as known";
  EXPECT_FALSE(ids.takeCopy(2, route::hostBridge));

  EXPECT_TRUE(ids.takeCopy(8, route::queue));
  EXPECT_EQ(ids.runs(), awaitedCopies::kMaxRuns - 1);
  EXPECT_TRUE(ids.takeCopy(2, route::queue)) << "split now that there is room";
  EXPECT_EQ(ids.runs(), awaitedCopies::kMaxRuns);
  EXPECT_FALSE(ids.takeCopy(2, route::queue));
  EXPECT_TRUE(ids.takeCopy(1, route::queue));
  EXPECT_TRUE(ids.takeCopy(3, route::queue));
  EXPECT_TRUE(ids.await(id + 10, route::hostBridge, t0)) << "room again";
}

// Singly held ids that came falling, one a millisecond, by both roads; all
// but every sixteenth get their copies, so that the few left move to fresh
// memory: each keeps its road, its end and its place in the order.
TEST(AwaitedCopies, WhatWaitsKeepsItsRoadAndPlaceWhenTheMemoryGoes) {
  awaitedCopies ids;
  const Clock::time_point t0 = Clock::now();
  constexpr int64_t kIds = 8192;
  auto since = [&](int64_t id) { return t0 + (kIds - id) * 1ms; };
  for (int64_t id = kIds; id >= 1; --id) ASSERT_TRUE(ids.await(id, roadOf(id), since(id)));
  ASSERT_EQ(ids.room(), static_cast<size_t>(kIds));
  for (int64_t id = 1; id <= kIds; ++id) {
    if (id % 16 == 0) continue;
    ASSERT_TRUE(ids.takeCopy(id, otherThan(roadOf(id)))) << id;
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kIds / 16));
  EXPECT_LE(ids.room(), static_cast<size_t>(kIds / 8)) << "the burst's memory is kept";

  const Clock::duration held = kCopyWait + kJoinFor;
  // The earliest left came first: the highest id.
  EXPECT_EQ(ids.nextWaitEnd(), since(kIds) + held);
  // Those that came before id 4096 go; the rest wait on.
  EXPECT_FALSE(ids.expire(since(4096) - 1ms + held, kAll));
  EXPECT_EQ(ids.size(), static_cast<size_t>(4096 / 16));
  EXPECT_EQ(ids.nextWaitEnd(), since(4096) + held);
  EXPECT_FALSE(ids.takeCopy(4096 + 16, otherThan(roadOf(4096 + 16)))) << "let go of";
  for (int64_t id = 16; id <= 4096; id += 16) {
    EXPECT_FALSE(ids.takeCopy(id, roadOf(id))) << id << ": by the road it came by";
    EXPECT_TRUE(ids.takeCopy(id, otherThan(roadOf(id)))) << id;
  }
  EXPECT_EQ(ids.size(), 0u);
  EXPECT_EQ(ids.nextWaitEnd(), std::nullopt);
}

// A store whose runs go bit by bit keeps shrinking with them, never below
// what it holds, and one that stays small is kept.
TEST(AwaitedCopies, TheMemoryKeptFollowsWhatIsHeld) {
  awaitedCopies ids;
  const Clock::time_point t0 = Clock::now();
  // Every other id: a run each.
  constexpr int64_t kRuns = 100'000;
  for (int64_t n = 1; n <= kRuns; ++n) ASSERT_TRUE(ids.await(2 * n, route::queue, t0));
  ASSERT_EQ(ids.room(), static_cast<size_t>(kRuns));
  for (int64_t n = 1; n <= kRuns; ++n) {
    ASSERT_TRUE(ids.takeCopy(2 * n, route::hostBridge));
    // Never more than eight times what is held, once past a small size.
    ASSERT_LE(ids.room(), std::max(awaitedCopies::kKeptUpTo, ids.runs() * 8)) << n;
    ASSERT_GE(ids.room(), ids.runs()) << n;
  }
  EXPECT_LE(ids.room(), awaitedCopies::kKeptUpTo);

  for (int64_t n = 1; n <= 1000; ++n) ASSERT_TRUE(ids.await(2 * n, route::queue, t0));
  for (int64_t n = 1; n <= 1000; ++n) ASSERT_TRUE(ids.takeCopy(2 * n, route::hostBridge));
  EXPECT_EQ(ids.room(), 1000u) << "a small store is kept for the next runs";
}

TEST(AwaitedCopies, TheEndsOfTheRangeJoinNothingBeyondThem) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  awaitedCopies ids;
  const Clock::time_point t0 = Clock::now();
  for (int64_t id : {kMax, kMin, kMax - 1, kMin + 1, kMax - 2}) {
    ASSERT_TRUE(ids.await(id, route::queue, t0)) << id;
  }
  EXPECT_EQ(ids.runs(), 2u);
  EXPECT_EQ(ids.size(), 5u);
  EXPECT_TRUE(ids.takeCopy(kMax - 1, route::hostBridge));
  EXPECT_TRUE(ids.takeCopy(kMin, route::hostBridge));
  EXPECT_FALSE(ids.expire(t0 + kCopyWait + kJoinFor, kAll));
  EXPECT_EQ(ids.size(), 0u);
}

// Histories of arrivals in many shapes, checked at each step against the
// plainest account of what must wait: rising ids that come a little out of
// order, random ones, falling ones; one road, both, either at random; ids
// that come again.
TEST(AwaitedCopies, EveryIdWaitsItsWholeWaitAndAtMostARunsLonger) {
  struct Shape {
    const char* name;
    int64_t (*next)(std::mt19937_64&, int64_t n);
  };
  const std::vector<Shape> shapes = {
      {"rising, shuffled within 32",
       [](std::mt19937_64& r, int64_t n) { return n + static_cast<int64_t>(r() % 32); }},
      {"random among 300",
       [](std::mt19937_64& r, int64_t) { return static_cast<int64_t>(r() % 300); }},
      {"falling", [](std::mt19937_64& r, int64_t n) { return -n - static_cast<int64_t>(r() % 4); }},
  };
  for (const Shape& shape : shapes) {
    for (uint64_t seed = 1; seed <= 8; ++seed) {
      SCOPED_TRACE(std::string(shape.name) + ", seed " + std::to_string(seed));
      std::mt19937_64 random(seed);
      awaitedCopies ids;
      testing_support::awaitedModel model;
      Clock::time_point now = Clock::now();
      const int64_t kArrivals = 6000;
      for (int64_t n = 0; n < kArrivals; ++n) {
        // A few hundred a second, in clumps, so that waits end meanwhile.
        now += std::chrono::microseconds(random() % 8 ? random() % 2000 : random() % 400'000);
        const int64_t id = shape.next(random, n);
        const route by = seed % 3 == 0  ? route::queue
                         : random() % 2 ? route::hostBridge
                                        : route::queue;
        const std::string fault = model.arrive(ids, id, by, now);
        ASSERT_EQ(fault, "") << "arrival " << n;
      }
      ASSERT_EQ(model.expireAll(ids, now + kCopyWait + kJoinFor), "");
      EXPECT_EQ(ids.size(), 0u);
      EXPECT_EQ(ids.runs(), 0u);
    }
  }
}

}  // namespace
