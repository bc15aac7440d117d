// The ids that wait for their copies: what each waits for, in which order
// they go, and the memory that holds them.
#include "shell/awaited_copies.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using shell::awaitedCopies;
using shell::route;
using Clock = shell::deliveryClock;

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

TEST(AwaitedCopies, AnIdAwaitedAgainStartsItsWaitAgain) {
  awaitedCopies ids;
  const Clock::time_point t0 = Clock::now();
  ASSERT_TRUE(ids.await(1, route::hostBridge, t0));
  ASSERT_TRUE(ids.await(2, route::hostBridge, t0 + 1s));
  ASSERT_TRUE(ids.await(1, route::queue, t0 + 2s));
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids.nextWaitEnd(), t0 + 1s + shell::kCopyWait);
  EXPECT_FALSE(ids.expire(t0 + 1s + shell::kCopyWait, 100));
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_TRUE(ids.takeCopy(1, route::hostBridge)) << "it waits for the other road than before";
}

TEST(AwaitedCopies, WhenFullTheNewestIsNotHeld) {
  awaitedCopies ids;
  const Clock::time_point t0 = Clock::now();
  for (int64_t id = 1; id <= static_cast<int64_t>(awaitedCopies::kMax); ++id) {
    ASSERT_TRUE(ids.await(id, route::hostBridge, t0));
  }
  EXPECT_FALSE(ids.await(0, route::hostBridge, t0));
  EXPECT_TRUE(ids.await(1, route::hostBridge, t0)) << "one already held starts again";
  EXPECT_EQ(ids.size(), awaitedCopies::kMax);
  EXPECT_TRUE(ids.takeCopy(2, route::queue));
  EXPECT_FALSE(ids.takeCopy(0, route::queue));
  EXPECT_TRUE(ids.await(0, route::hostBridge, t0)) << "room again once one went";
}

// Ids that came falling, one a millisecond, by both roads; all but every
// sixteenth get their copies, so that the few left move to fresh memory:
// each keeps its road, its time and its place in the order.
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

  // The oldest left came first: the highest id.
  EXPECT_EQ(ids.nextWaitEnd(), since(kIds) + shell::kCopyWait);
  // Those that came before id 4096 go; the rest wait on.
  EXPECT_FALSE(ids.expire(since(4096) - 1ms + shell::kCopyWait, kIds));
  EXPECT_EQ(ids.size(), static_cast<size_t>(4096 / 16));
  EXPECT_EQ(ids.nextWaitEnd(), since(4096) + shell::kCopyWait);
  EXPECT_FALSE(ids.takeCopy(4096 + 16, otherThan(roadOf(4096 + 16)))) << "let go of";
  for (int64_t id = 16; id <= 4096; id += 16) {
    EXPECT_FALSE(ids.takeCopy(id, roadOf(id))) << id << ": by the road it came by";
    EXPECT_TRUE(ids.takeCopy(id, otherThan(roadOf(id)))) << id;
  }
  EXPECT_EQ(ids.size(), 0u);
  EXPECT_EQ(ids.nextWaitEnd(), std::nullopt);
}

// A store whose ids go bit by bit keeps shrinking with them, and one that
// stays small is kept.
TEST(AwaitedCopies, TheMemoryKeptFollowsWhatWaits) {
  awaitedCopies ids;
  const Clock::time_point t0 = Clock::now();
  for (int64_t id = 1; id <= 100'000; ++id) ASSERT_TRUE(ids.await(id, route::queue, t0));
  for (int64_t id = 1; id <= 100'000; ++id) {
    ASSERT_TRUE(ids.takeCopy(id, route::hostBridge));
    // Never more than eight times what waits, once past a small size.
    ASSERT_LE(ids.room(), std::max(awaitedCopies::kKeptUpTo, ids.size() * 8)) << id;
  }
  EXPECT_LE(ids.room(), awaitedCopies::kKeptUpTo);

  for (int64_t id = 1; id <= 1000; ++id) ASSERT_TRUE(ids.await(id, route::queue, t0));
  for (int64_t id = 1; id <= 1000; ++id) ASSERT_TRUE(ids.takeCopy(id, route::hostBridge));
  EXPECT_EQ(ids.room(), 1000u) << "a small store is kept for the next ids";
}

}  // namespace
