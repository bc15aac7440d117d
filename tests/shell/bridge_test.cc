// The host bridge: the preload's configuration, what counts as a request,
// which requests are heard, and how replies and events reach the page.
#include "shell/bridge.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "tests/shell/shell_fixture.h"

namespace {

using nlohmann::json;
using testing_support::kTestOrigin;
using testing_support::kTestToken;

const std::string kLiteral = shell::preloadConfigLiteral(kTestOrigin, kTestToken);

TEST(PreloadConfig, IsTheConfigurationAsAStringLiteral) {
  EXPECT_EQ(kLiteral,
            "\"{\\\"origin\\\":\\\"http://127.0.0.1:5180\\\",\\\"platform\\\":\\\"macos\\\","
            "\\\"screenSource\\\":\\\"\\\",\\\"token\\\":\\\"" +
                std::string(kTestToken) + "\\\"}\"");
  // Read back as JavaScript would: one string, holding the JSON object.
  json once = json::parse(kLiteral);
  ASSERT_TRUE(once.is_string());
  EXPECT_EQ(json::parse(once.get<std::string>()), json({{"origin", kTestOrigin},
                                                        {"platform", "macos"},
                                                        {"screenSource", ""},
                                                        {"token", kTestToken}}));
}

TEST(PreloadConfig, ReplacesBothQuotedFormsInOnePass) {
  struct Case {
    std::string script;
    std::optional<std::string> want;
  };
  const std::string L = "<L>";
  const std::vector<Case> cases = {
      {R"(a("__BK_DESKTOP_CONFIG__"))", R"(a()" + L + ")"},
      {R"(a('__BK_DESKTOP_CONFIG__'))", R"(a()" + L + ")"},
      {R"(x="__BK_DESKTOP_CONFIG__";y='__BK_DESKTOP_CONFIG__')", "x=" + L + ";y=" + L},
      {R"(x=__BK_DESKTOP_CONFIG__)", std::nullopt},
      {R"(x="__BK_DESKTOP_CONFIG__')", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::injectPreloadConfig(c.script, L), c.want) << c.script;
  }
  // What is put in is not scanned again.
  EXPECT_EQ(shell::injectPreloadConfig(R"("__BK_DESKTOP_CONFIG__")", R"("__BK_DESKTOP_CONFIG__")"),
            R"("__BK_DESKTOP_CONFIG__")");
}

TEST(Requests, DecodeByTheCodecsRules) {
  struct Case {
    std::string text;
    bool ok;
    std::string token = "";
    int64_t id = 0;
    std::string cmd = "";
    std::string args = "";
  };
  const std::vector<Case> cases = {
      {R"({"bk":"t","id":7,"cmd":"zoom","args":{"step":"in"}})", true, "t", 7, "zoom",
       R"({"step":"in"})"},
      {R"({"cmd":"x"})", true, "", 0, "x", ""},
      {R"({"bk":null,"id":null,"cmd":"x","args":null})", true, "", 0, "x", "null"},
      {R"({"BK":"t","ID":3,"Cmd":"c"})", true, "t", 3, "c", ""},
      {R"({"bk":"t","id":"7"})", false},
      {R"({"bk":"t","id":1.5})", false},
      {R"({"bk":5})", false},
      {R"({"bk":"t"} {})", false},
      {R"([1,2])", false},
      {R"({"bk":"t")", false},
      {"", false},
  };
  for (const Case& c : cases) {
    std::optional<shell::request> r = shell::decodeRequest(c.text);
    ASSERT_EQ(r.has_value(), c.ok) << c.text;
    if (!r) continue;
    EXPECT_EQ(r->Token, c.token) << c.text;
    EXPECT_EQ(r->ID, c.id) << c.text;
    EXPECT_EQ(r->Cmd, c.cmd) << c.text;
    EXPECT_EQ(r->Args.text, c.args) << c.text;
  }
}

TEST(DeliveredIds, AreTrimmedToTheNewestOnceThereAreMany) {
  shell::appWindow w(true, kTestOrigin, true);
  for (int64_t id = 1; id <= 512; ++id) ASSERT_TRUE(w.firstDelivery(id));
  EXPECT_FALSE(w.firstDelivery(512));
  EXPECT_FALSE(w.firstDelivery(1));
  // 513 forgets 1 to 257 and keeps 258 to 513.
  EXPECT_TRUE(w.firstDelivery(513));
  EXPECT_FALSE(w.firstDelivery(258));
  EXPECT_TRUE(w.firstDelivery(257));
  EXPECT_TRUE(w.firstDelivery(1));
}

TEST(DeliveredIds, ANewIdFarBelowTrimsNothing) {
  shell::appWindow w(true, kTestOrigin, true);
  for (int64_t id = 1000; id <= 1511; ++id) ASSERT_TRUE(w.firstDelivery(id));
  EXPECT_TRUE(w.firstDelivery(1));
  for (int64_t id = 1000; id <= 1511; ++id) EXPECT_FALSE(w.firstDelivery(id)) << id;
}

TEST(DeliveredIds, NearTheBottomOfTheRangeNothingWrapsRound) {
  // id - 256 would wrap to the top of the range and forget every id.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  shell::appWindow w(true, kTestOrigin, true);
  for (int64_t id = 1; id <= 512; ++id) ASSERT_TRUE(w.firstDelivery(id));
  EXPECT_TRUE(w.firstDelivery(kMin + 5));
  EXPECT_FALSE(w.firstDelivery(100));
  EXPECT_FALSE(w.firstDelivery(512));
}

TEST(DeliveredIds, ANavigationForgetsThem) {
  shell::appWindow w(true, kTestOrigin, true);
  EXPECT_TRUE(w.firstDelivery(0));
  EXPECT_FALSE(w.firstDelivery(0));
  w.navigated();
  EXPECT_TRUE(w.firstDelivery(0));
}

// The same requests by both roads, the second road running `lag` requests
// behind the first: each runs once, however far behind it is.
TEST(DeliveredIds, EveryRequestByBothRoadsRunsOnceHoweverLate) {
  for (int64_t lag : {int64_t{0}, int64_t{255}, int64_t{300}, int64_t{1000}, int64_t{20000}}) {
    SCOPED_TRACE(lag);
    shell::deliveredIds ids;
    constexpr int64_t kRequests = 20000;
    int64_t runs = 0;
    for (int64_t n = 1; n <= kRequests + lag; ++n) {
      if (n <= kRequests) runs += ids.first(n, shell::route::hostBridge);
      if (n > lag) runs += ids.first(n - lag, shell::route::queue);
    }
    EXPECT_EQ(runs, kRequests);
    // Once both copies are in, only the newest few hundred are kept.
    EXPECT_EQ(ids.awaited(), 0u);
    EXPECT_LE(ids.held(), 512u);
  }
}

TEST(DeliveredIds, AnIdUsedTwiceOnOnePageRunsOnceByEitherRoad) {
  shell::deliveredIds ids;
  EXPECT_TRUE(ids.first(0, shell::route::hostBridge));
  EXPECT_FALSE(ids.first(0, shell::route::hostBridge));  // a second request, id 0 again
  EXPECT_FALSE(ids.first(0, shell::route::queue));       // the first's copy
  EXPECT_FALSE(ids.first(0, shell::route::queue));       // the second's copy
}

// ---- What is held for copies, in time ----------------------------------------------

using shell::route;
using Clock = shell::deliveryClock;
using namespace std::chrono_literals;

// The longest an id waits for its copy: the ids of a run share its end.
constexpr Clock::duration kLongestWait = shell::kCopyWait + shell::awaitedCopies::kJoinFor;

// One page's posts as they reach the window: id, road and when.
struct Arrival {
  int64_t id;
  route by;
  Clock::duration at;
};

// How many of `arrivals` the window ran.
int64_t runsOf(shell::appWindow& w, Clock::time_point t0, const std::vector<Arrival>& arrivals) {
  int64_t runs = 0;
  for (const Arrival& a : arrivals) runs += w.firstDelivery(a.id, a.by, t0 + a.at);
  return runs;
}

// Requests `from` to `to`, one every `every` from `start`, by `by`.
std::vector<Arrival> paced(int64_t from, int64_t to, route by, Clock::duration start,
                           Clock::duration every) {
  std::vector<Arrival> out;
  for (int64_t id = from; id <= to; ++id) out.push_back({id, by, start + (id - from) * every});
  return out;
}

std::vector<Arrival> operator+(std::vector<Arrival> a, const std::vector<Arrival>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void byTime(std::vector<Arrival>& arrivals) {
  std::stable_sort(arrivals.begin(), arrivals.end(),
                   [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
}

TEST(DeliveredIds, ACopyByALateSecondRoadIsKnown) {
  // The queue brings its first copies six seconds after the callback brought
  // the first requests.
  shell::appWindow w(true, kTestOrigin, true);
  const Clock::time_point t0 = Clock::now();
  const auto first = paced(1, 1000, route::hostBridge, 0s, 6ms);
  const auto copies = paced(1, 1000, route::queue, 6s, 100us);
  EXPECT_EQ(runsOf(w, t0, first + copies), 1000);
}

// Both roads, then the queue loses part of a burst: what was held for the
// lost copies goes once their wait is over.
TEST(DeliveredIds, CopiesThatNeverComeAreWaitedForTheirTimeOnly) {
  shell::appWindow w(true, kTestOrigin, true);
  const Clock::time_point t0 = Clock::now();
  const auto both =
      paced(1, 1000, route::hostBridge, 0s, 1ms) + paced(1, 1000, route::queue, 0s, 1ms);
  const auto lost = paced(1001, 3000, route::hostBridge, 1s, 1ms);
  EXPECT_EQ(runsOf(w, t0, both + lost), 3000);
  // A copy that comes late, but within its wait, is still known.
  EXPECT_FALSE(w.firstDelivery(1500, route::queue, t0 + 5s));
  EXPECT_FALSE(w.firstDelivery(2999, route::queue, t0 + 5s));
  // The requests after the wait let go of them, a few hundred at each,
  // until only the newest few hundred are held.
  for (int64_t id = 3001; id <= 3010; ++id) {
    EXPECT_TRUE(w.firstDelivery(id, route::hostBridge, t0 + 3s + kLongestWait));
  }
  EXPECT_LE(w.deliveredIdsHeld(), 513u + 10u);
}

// However the roads behaved before, a request's copy by the other road is
// known for its whole wait: a road that starts late, one lost for a while
// and then back, one the page seemed to have stopped using, a long quiet
// page: nothing is held for less.
TEST(DeliveredIds, EveryRequestRunsOnceWhateverTheRoadsDidBefore) {
  const route hb = route::hostBridge;
  const route q = route::queue;
  struct Case {
    std::string name;
    std::vector<Arrival> before;  // ids 1 to the last one's
    Clock::duration quietFor;     // after the last of them
    // Then the next 1,000 ids, one every `every` by `burstFirst`, their
    // copies `copiesLag` later by the other road.
    route burstFirst;
    Clock::duration every;
    Clock::duration copiesLag;
  };
  const Clock::duration justWithinTheWait = shell::kCopyWait - 1ms;
  std::vector<Case> cases = {
      {"nothing came before, the copies just within their wait", {}, 0s, q, 1ms, justWithinTheWait},
      {"both roads, then a page quiet for many waits",
       paced(1, 10, hb, 0s, 1ms) + paced(1, 10, q, 0s, 1ms), shell::kCopyWait * 50, hb, 1ms,
       justWithinTheWait},
  };
  for (route early : {hb, q}) {
    const route late = early == hb ? q : hb;
    const std::string by = early == hb ? "the callback" : "the queue";
    for (Clock::duration quiet : {Clock::duration(9s), Clock::duration(11s)}) {
      // The page's first requests by one road alone; the other starts late.
      const std::string then = " for a second, " + std::to_string(quiet / 1s) + " s later both";
      const auto before = paced(1, 100, early, 0s, 10ms);
      cases.push_back({"only " + by + then, before, quiet, early, 1ms, 1s});
      cases.push_back(
          {"only " + by + then + ", the late road first", before, quiet, late, 1ms, 1s});
    }
    // Both roads, then one alone for a long time: the page goes on using it
    // alone, or the other comes back.
    const auto alone =
        paced(1, 10, hb, 0s, 1ms) + paced(1, 10, q, 0s, 1ms) + paced(11, 130, early, 250ms, 250ms);
    cases.push_back({"only " + by + " for 30 s, then its copies just within their wait", alone,
                     250ms, early, 1ms, justWithinTheWait});
    cases.push_back(
        {"only " + by + " for 30 s, then the other road first", alone, 250ms, late, 1ms, 1s});
  }
  for (Clock::duration lost : {Clock::duration(12s), Clock::duration(20s)}) {
    // Both roads, then the queue brings nothing while the page asks five
    // times a second by the callback.
    const std::string name = "the queue lost for " + std::to_string(lost / 1s) + " s, then ";
    const auto before = paced(1, 20, hb, 0s, 1ms) + paced(1, 20, q, 0s, 1ms) +
                        paced(21, 20 + lost / 200ms, hb, 100ms, 200ms);
    cases.push_back({name + "copies a second late", before, 200ms, hb, 1ms, 1s});
    cases.push_back({name + "a burst by both at once", before, 200ms, hb, 0s, 0s});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t from = c.before.empty() ? 1 : c.before.back().id + 1;
    const int64_t to = from + 999;
    const Clock::duration at = (c.before.empty() ? 0s : c.before.back().at) + c.quietFor;
    const route second = c.burstFirst == hb ? q : hb;
    std::vector<Arrival> arrivals = c.before + paced(from, to, c.burstFirst, at, c.every) +
                                    paced(from, to, second, at + c.copiesLag, c.every);
    byTime(arrivals);
    shell::appWindow w(true, kTestOrigin, true);
    EXPECT_EQ(runsOf(w, Clock::now(), arrivals), to);
  }
}

// `arrivals` with the ids of each stretch of `width` put in another order,
// their times kept: the callback road hands each post to a task of its own,
// and those reach the window a little out of order.
std::vector<Arrival> shuffledWithin(std::vector<Arrival> arrivals, size_t width, uint64_t seed) {
  std::mt19937_64 random(seed);
  for (size_t at = 0; at < arrivals.size(); at += width) {
    const size_t end = std::min(arrivals.size(), at + width);
    for (size_t i = end - 1; i > at; --i) {
      std::swap(arrivals[i].id, arrivals[at + random() % (i - at + 1)].id);
    }
  }
  return arrivals;
}

int64_t requestsIn(const std::vector<Arrival>& arrivals) {
  std::unordered_set<int64_t> ids;
  for (const Arrival& a : arrivals) ids.insert(a.id);
  return static_cast<int64_t>(ids.size());
}

// Requests `from` to `to` from `start`, one every `every`, by both roads at
// once: the queue's in order, the callback's a little out of order, each
// road first for about half of them.
std::vector<Arrival> byBothAtOnce(int64_t from, int64_t to, Clock::duration start,
                                  Clock::duration every) {
  auto both = paced(from, to, route::queue, start, every) +
              shuffledWithin(paced(from, to, route::hostBridge, start, every), 64, uint64_t(from));
  byTime(both);
  return both;
}

// Many ids waiting at once, as pages whose ids rise bring them: the earlier
// ones wait for copies that never come (the callback alone for a while; late
// copies of a past burst run again, as new requests, and wait in turn), and
// then every request by both roads runs once, however many wait, with the
// memory that holds them the same whatever the rate.
TEST(DeliveredIds, HoweverManyIdsWaitEveryRequestRunsOnce) {
  const route hb = route::hostBridge;
  const route q = route::queue;
  struct Case {
    std::string name;
    std::vector<Arrival> before;
    std::vector<Arrival> then;  // each of its requests must run once
  };
  std::vector<Case> cases;
  cases.push_back({"270,000 by the callback alone, then 100,000 by both at once",
                   shuffledWithin(paced(1, 270'000, hb, 0s, 0s), 64, 1),
                   byBothAtOnce(270'001, 370'000, 1s, 0s)});
  cases.push_back({"270,000 by the callback alone, then 500 a second, copies a second late",
                   shuffledWithin(paced(1, 270'000, hb, 0s, 0s), 64, 2),
                   paced(270'001, 276'000, hb, 1s, 2ms) + paced(270'001, 276'000, q, 2s, 2ms)});
  {
    // The queue's copies of a burst by both, posted again 11 s late, run as
    // new requests and wait for copies that never come.
    auto burst = byBothAtOnce(1, 300'000, 0s, 0s);
    burst = burst + paced(1, 300'000, q, 11s, 0s);
    cases.push_back({"300,000 by both, their late copies, then 300,000 more by both", burst,
                     byBothAtOnce(300'001, 600'000, 12s, 0s)});
  }
  {
    const Clock::duration every = Clock::duration(1s) / 35'000;
    auto alone = shuffledWithin(paced(1, 630'000, hb, 0s, every), 64, 3);
    const Clock::duration resumed = 630'000 * every;
    cases.push_back(
        {"the callback alone at 35,000 a second for 18 s, then both, copies a second late", alone,
         paced(630'001, 700'000, hb, resumed, every) +
             paced(630'001, 700'000, q, resumed + 1s, every)});
  }
  cases.push_back({"270,000 at once by one road, their copies 4 s later",
                   {},
                   paced(1, 270'000, q, 0s, 0s) + paced(1, 270'000, hb, 4s, 0s)});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    byTime(c.then);
    shell::appWindow w(true, kTestOrigin, true);
    const Clock::time_point t0 = Clock::now();
    (void)runsOf(w, t0, c.before);
    EXPECT_EQ(runsOf(w, t0, c.then), requestsIn(c.then));
    EXPECT_LE(w.awaitedIdsRoom(), 4096u) << "memory that grows with the rate";
  }
}

// Ids that rise, fast, by one road, and their copies: the memory that holds
// them does not grow with the rate.
TEST(DeliveredIds, TheMemoryForRisingIdsDoesNotGrowWithTheirRate) {
  std::vector<size_t> rooms;
  for (int64_t perSecond : {int64_t{1'000}, int64_t{50'000}}) {
    shell::appWindow w(true, kTestOrigin, true);
    const Clock::duration every = Clock::duration(1s) / perSecond;
    const int64_t count = perSecond * 12;
    auto arrivals =
        paced(1, count, route::queue, 0s, every) + paced(1, count, route::hostBridge, 1s, every);
    byTime(arrivals);
    EXPECT_EQ(runsOf(w, Clock::now(), arrivals), count);
    rooms.push_back(w.awaitedIdsRoom());
  }
  EXPECT_EQ(rooms[0], rooms[1]);
  EXPECT_LE(rooms[1], 64u);
}

// Ids that rise never fill the store, however many come at once; ids that
// fall never do either. Ids at random do: beyond the bound a new one is not
// held, so at most those that come while it is full may run twice.
TEST(DeliveredIds, OnlyIdsThatNeitherRiseNorFallMeetTheBound) {
  const int64_t kBeyond = static_cast<int64_t>(shell::deliveredIds::kMaxAwaitedRuns) + 100'000;
  std::mt19937_64 random(7);
  std::vector<int64_t> scattered(static_cast<size_t>(kBeyond));
  std::unordered_set<int64_t> seen;
  for (int64_t& id : scattered) {
    do id = static_cast<int64_t>(random() >> 8);
    while (!seen.insert(id).second);
  }
  std::vector<int64_t> falling(static_cast<size_t>(kBeyond));
  for (int64_t n = 0; n < kBeyond; ++n) falling[static_cast<size_t>(n)] = kBeyond - n;
  struct Case {
    const char* name;
    const std::vector<int64_t>& ids;
    int64_t mostRunTwice;
  };
  for (const Case& c : {Case{"falling", falling, 0}, Case{"scattered", scattered, 100'000}}) {
    SCOPED_TRACE(c.name);
    shell::appWindow w(true, kTestOrigin, true);
    const Clock::time_point t0 = Clock::now();
    int64_t runs = 0;
    for (int64_t id : c.ids) runs += w.firstDelivery(id, route::hostBridge, t0);
    ASSERT_EQ(runs, kBeyond);
    EXPECT_LE(w.awaitedIdsRoom(), shell::deliveredIds::kMaxAwaitedRuns);
    for (int64_t id : c.ids) runs += w.firstDelivery(id, route::queue, t0 + 4s);
    EXPECT_LE(runs - kBeyond, c.mostRunTwice);
  }
}

// A window tells how much its memory for waiting ids has room for, which for
// a page whose ids rise is far less than the ids that wait.
TEST(DeliveredIds, TheWindowReportsTheRoomKeptNotTheIdsThatWait) {
  shell::appWindow w(true, kTestOrigin, true);
  const Clock::time_point t0 = Clock::now();
  for (int64_t id = 1; id <= 5000; ++id) ASSERT_TRUE(w.firstDelivery(id, route::hostBridge, t0));
  EXPECT_GE(w.deliveredIdsHeld(), 5000u);
  EXPECT_EQ(w.awaitedIdsRoom(), 1u);
}

// Bursts whose copies never come, each on a page that then goes quiet: what
// waited for them goes once the wait is over, with no request to let go of
// it, and so does the memory that held it.
TEST(DeliveredIds, WhatWaitedGoesOnAQuietPageToo) {
  support::TimerTestClock clock;
  auto w = std::make_shared<shell::appWindow>(true, kTestOrigin, true);
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(shell::kCopyWait);
  int64_t id = 0;
  for (int burst = 1; burst <= 3; ++burst) {
    SCOPED_TRACE(burst);
    for (int n = 0; n < 5000; ++n) ASSERT_TRUE(w->firstDelivery(++id, route::hostBridge));
    ASSERT_GE(w->deliveredIdsHeld(), 5000u);
    clock.advance(wait / 2);
    EXPECT_GE(w->deliveredIdsHeld(), 5000u) << "still within the wait";
    clock.advance(wait);
    EXPECT_LE(w->deliveredIdsHeld(), 512u);
    EXPECT_LE(w->awaitedIdsRoom(), shell::awaitedCopies::kKeptUpTo)
        << "the memory of what waited is kept";
  }
}

// A burst by one road whose copies never come, then a page that asks five
// times a second by the same road, so that some id always waits: the
// memory that held the burst goes all the same, and what is kept is sized
// for the trickle.
TEST(DeliveredIds, ATrickleAfterABurstKeepsNoneOfTheBurstsMemory) {
  support::TimerTestClock clock;
  auto w = std::make_shared<shell::appWindow>(true, kTestOrigin, true);
  const Clock::time_point t0 = Clock::now();
  // Every other id, so that each waits in a run of its own.
  constexpr int64_t kBurst = 100'000;
  for (int64_t n = 1; n <= kBurst; ++n) ASSERT_TRUE(w->firstDelivery(2 * n, route::hostBridge, t0));
  ASSERT_GE(w->awaitedIdsRoom(), static_cast<size_t>(kBurst));
  constexpr auto kEvery = 200ms;
  for (int64_t n = 1; n <= 30s / kEvery; ++n) {
    clock.advance(kEvery);
    ASSERT_TRUE(w->firstDelivery(2 * kBurst + n, route::hostBridge, t0 + n * kEvery));
  }
  EXPECT_LE(w->deliveredIdsHeld(), 512u + 60u);
  EXPECT_LE(w->awaitedIdsRoom(), shell::awaitedCopies::kKeptUpTo);
}

// A core that moves from both roads to one: every request still runs once,
// and once the old road has been silent for a copy's wait, what is held is
// the last wait's requests, which then go too.
TEST(DeliveredIds, AfterASwitchOfRoadsEveryRequestRunsOnce) {
  shell::appWindow w(true, kTestOrigin, true);
  const Clock::time_point t0 = Clock::now();
  const auto both =
      paced(1, 100, route::hostBridge, 0s, 1ms) + paced(1, 100, route::queue, 0s, 1ms);
  const auto queueOnly = paced(101, 100'000, route::queue, 1s, 200us);  // 20 s of them
  EXPECT_EQ(runsOf(w, t0, both + queueOnly), 100'000);
  const Clock::duration last = queueOnly.back().at;
  EXPECT_LE(w.deliveredIdsHeld(), static_cast<size_t>(kLongestWait / 200us) + 1 + 512);
  // The silent road that comes back within a copy's wait brings a copy.
  EXPECT_FALSE(w.firstDelivery(60'000, route::hostBridge, t0 + last + 1s));
  // Later requests by either road let go of what waited, a few hundred at
  // each, and are awaited in turn.
  for (int64_t id = 100'001; id <= 100'200; ++id) {
    EXPECT_TRUE(
        w.firstDelivery(id, id % 2 ? route::hostBridge : route::queue, t0 + last + kLongestWait));
  }
  EXPECT_LE(w.deliveredIdsHeld(), 512u + 200u);
  EXPECT_FALSE(w.firstDelivery(100'001, route::queue, t0 + last + kLongestWait));
  EXPECT_FALSE(w.firstDelivery(100'002, route::hostBridge, t0 + last + kLongestWait));
}

// Both roads in use, then a quiet page, then requests by the callback whose
// copies the queue brings `lag` later: the pause changes nothing, and each
// runs once.
TEST(DeliveredIds, AQuietPageKeepsBothRoadsInUse) {
  struct Case {
    const char* name;
    Clock::duration quiet;
    int64_t requests;
    Clock::duration every;
    Clock::duration lag;
    bool lastCopyLost;  // the queue lost the copy of the last request before the pause
  };
  const std::vector<Case> cases = {
      {"1,000 paced over a second after 11 s", 11s, 1000, 1ms, 600ms, false},
      {"5,000 whose copies lag 5 s, after 6 s", 6s, 5000, 1ms, 5s, false},
      {"a burst of 100,000 after 11 s", 11s, 100'000, 0s, 1s, false},
      {"1,000 after 11 s, the copy before the pause lost", 11s, 1000, 1ms, 600ms, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell::appWindow w(true, kTestOrigin, true);
    const Clock::time_point t0 = Clock::now();
    std::vector<Arrival> arrivals = paced(1, 100, route::hostBridge, 0s, 1ms) +
                                    paced(1, c.lastCopyLost ? 99 : 100, route::queue, 1ms, 1ms);
    const Clock::duration resumed = 100ms + c.quiet;
    arrivals = arrivals + paced(101, 100 + c.requests, route::hostBridge, resumed, c.every) +
               paced(101, 100 + c.requests, route::queue, resumed + c.lag, c.every);
    byTime(arrivals);
    EXPECT_EQ(runsOf(w, t0, arrivals), 100 + c.requests);
    EXPECT_LE(w.deliveredIdsHeld(), 513u);
  }
}

// Pages whose cores use one road or both: each request runs once on each
// page, and a one-road page holds each id for its copy's wait, and its
// run's, only.
TEST(DeliveredIds, OneRoadHoldsEachIdForItsWaitOnly) {
  shell::appWindow both(true, kTestOrigin, true);
  shell::appWindow single(false, kTestOrigin, true);
  const Clock::time_point t0 = Clock::now();
  constexpr int64_t kRequests = 30'000;
  const auto toSingle = paced(1, kRequests, route::queue, 0s, 1ms);  // 30 s of them
  auto toBoth = toSingle + paced(1, kRequests, route::hostBridge, 0s, 1ms);
  byTime(toBoth);
  EXPECT_EQ(runsOf(both, t0, toBoth), kRequests);
  EXPECT_EQ(runsOf(single, t0, toSingle), kRequests);
  EXPECT_LE(both.deliveredIdsHeld(), 512u);
  // The last wait's ids, and the newest few hundred that every page keeps.
  const Clock::duration last = toSingle.back().at;
  EXPECT_LE(single.deliveredIdsHeld(), static_cast<size_t>(kLongestWait / 1ms) + 1 + 512);
  EXPECT_FALSE(single.firstDelivery(kRequests - 9'990, route::hostBridge, t0 + last))
      << "a copy within its wait";
  EXPECT_TRUE(single.firstDelivery(kRequests - 11'010, route::hostBridge, t0 + last))
      << "a copy past its wait and its run's";
}

// With ids 1 to 512 in by both roads and 513 by one, the trimming forgets 1
// to 257 as it does on one road, and id 1 runs again, once.
TEST(DeliveredIds, TheTrimmedIdsRunAgainWithMixedRoads) {
  shell::appWindow w(true, kTestOrigin, true);
  const Clock::time_point t0 = Clock::now();
  const auto both = paced(1, 512, route::hostBridge, 0s, 0s) + paced(1, 512, route::queue, 0s, 0s);
  ASSERT_EQ(runsOf(w, t0, both), 512);
  EXPECT_TRUE(w.firstDelivery(513, route::hostBridge, t0));
  EXPECT_FALSE(w.firstDelivery(258, route::queue, t0));
  EXPECT_TRUE(w.firstDelivery(1, route::queue, t0));
  EXPECT_FALSE(w.firstDelivery(1, route::hostBridge, t0));
  EXPECT_FALSE(w.firstDelivery(1, route::queue, t0));
}

// Ids that fall instead of rising, or rise and then fall far below, escape
// the trimming rule; they are held to their bounds all the same, and the
// newest are known.
TEST(DeliveredIds, IdsThatDoNotRiseAreBoundedToo) {
  struct Case {
    const char* name;
    int64_t risingTo;  // 1 to this first, then
    int64_t fallingFrom;
    int64_t fallingTo;
  };
  const std::vector<Case> cases = {
      {"falling", 0, 300'000, 1},
      {"rising, then falling far below", 100'000, 0, -200'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell::deliveredIds ids;
    const Clock::time_point t0 = Clock::now();
    for (int64_t id = 1; id <= c.risingTo; ++id) ASSERT_TRUE(ids.first(id, route::queue, t0));
    for (int64_t id = c.fallingFrom; id >= c.fallingTo; --id) {
      ASSERT_TRUE(ids.first(id, route::queue, t0));
    }
    EXPECT_LE(ids.accepted(), shell::deliveredIds::kMaxAccepted);
    EXPECT_LE(ids.awaitedRoom(), 2u) << "a run each way";
    EXPECT_FALSE(ids.first(c.fallingTo, route::queue, t0));
    EXPECT_FALSE(ids.first(c.fallingTo + 1000, route::hostBridge, t0));
  }
}

// Beyond the bound on ids that do not rise, those that came first go: the
// newest are still known.
TEST(DeliveredIds, BeyondTheBoundTheOldestIdsGoFirst) {
  shell::deliveredIds ids;
  const Clock::time_point t0 = Clock::now();
  constexpr int64_t kFalling = 70'000;
  for (int64_t id = kFalling; id > 0; --id) ASSERT_TRUE(ids.first(id, route::queue, t0));
  EXPECT_FALSE(ids.first(2, route::queue, t0));
  EXPECT_FALSE(ids.first(100, route::queue, t0));
  EXPECT_TRUE(ids.first(kFalling, route::queue, t0)) << "the first to come went";
  EXPECT_LE(ids.accepted(), shell::deliveredIds::kMaxAccepted);
}

// Requests through the core, on both of its roads, into a real window.
class BridgeTest : public testing_support::ShellTest {
 protected:
  void SetUp() override {
    auto opened = s->openWindow(std::string(kTestOrigin) + "/inbox", true, true);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    window = *opened;
    makeMain(window);
  }

  static std::string request(int64_t id, const std::string& cmd, const json& args = nullptr,
                             const std::string& token = kTestToken) {
    json r = {{"bk", token}, {"id", id}, {"cmd", cmd}};
    if (!args.is_null()) r["args"] = args;
    return r.dump();
  }

  void post(const std::string& message, const std::string& via) {
    command(
        {{"cmd", "post"}, {"webview", window->view.load()}, {"message", message}, {"via", via}});
  }

  std::vector<json> repliesTo(int64_t id) const {
    std::vector<json> out;
    for (const json& value : received(window)) {
      if (value.contains("id") && value["id"] == id) out.push_back(value);
    }
    return out;
  }

  // Waits for the reply to `id`; the replies of one page come in any order.
  json replyTo(int64_t id) const {
    std::vector<json> replies;
    EXPECT_TRUE(eventually([&] { return !(replies = repliesTo(id)).empty(); }))
        << "no reply to " << id;
    return replies.empty() ? json() : replies.front();
  }

  shell::windowPtr window;
};

TEST_F(BridgeTest, ARequestOnBothRoadsIsAnsweredOnce) {
  // The callback's copy first, then the queued one as the drain would take it.
  post(request(1, "notification_permission"), "both");
  EXPECT_EQ(replyTo(1), json::parse(R"({"id":1,"ok":true,"result":"granted"})"));
  auto queued = s->core->PopNextQueuedHostMessageString();
  ASSERT_TRUE(queued.has_value());
  ASSERT_EQ(s->windowForView(queued->WebviewID), window);
  s->onHostMessage(window, queued->Message);

  // The queued copy first, then the callback's.
  post(request(2, "notification_permission"), "queue");
  queued = s->core->PopNextQueuedHostMessageString();
  ASSERT_TRUE(queued.has_value());
  s->onHostMessage(window, queued->Message);
  replyTo(2);
  s->hostBridge(window->view, queued->Message);

  // A later request's reply shows that neither was answered twice.
  post(request(3, "notification_permission"), "host-bridge");
  replyTo(3);
  EXPECT_EQ(repliesTo(1).size(), 1u);
  EXPECT_EQ(repliesTo(2).size(), 1u);
}

TEST_F(BridgeTest, UnheardRequestsGetNoReply) {
  // Acceptance is decided before onHostMessage returns, so a request refused
  // here can have no reply on its way.
  s->onHostMessage(window, request(1, "notification_permission", nullptr, "wrong"));
  s->onHostMessage(window,
                   R"({"bk":")" + std::string(kTestToken) + R"(","id":2,"cmd":"x"} trailing)");
  s->onHostMessage(window, request(3, "notification_permission"));
  replyTo(3);
  s->onHostMessage(window, request(3, "set_title", {{"title", "again"}}));
  window->setURL("https://elsewhere.example/inbox");
  s->onHostMessage(window, request(4, "notification_permission"));
  window->setURL(std::string(kTestOrigin) + "/back");
  s->onHostMessage(window, request(5, "notification_permission"));
  replyTo(5);
  EXPECT_TRUE(repliesTo(1).empty());
  EXPECT_TRUE(repliesTo(2).empty());
  EXPECT_EQ(repliesTo(3).size(), 1u);
  EXPECT_TRUE(repliesTo(4).empty());
  EXPECT_TRUE(callsOf("setWindowTitle").empty());
}

TEST_F(BridgeTest, FailuresAndRepliesAreWrittenSafelyForAScript) {
  post(request(1, "Zoom"), "host-bridge");
  EXPECT_EQ(replyTo(1), json::parse(R"({"error":"unknown command: Zoom","id":1,"ok":false})"));
  post(request(2, "set_badge_count", {{"count", "many"}}), "host-bridge");
  EXPECT_EQ(replyTo(2)["error"], "bad arguments for set_badge_count");

  post(request(3, "zoom</script>", nullptr), "host-bridge");
  replyTo(3);
  json scripts = command({{"cmd", "scripts"}, {"webview", window->view.load()}})["scripts"];
  bool found = false;
  for (const auto& script : scripts) {
    std::string text = script.get<std::string>();
    if (text.find("zoom") == std::string::npos) continue;
    found = true;
    EXPECT_NE(text.find("zoom\\u003c/script\\u003e"), std::string::npos) << text;
    EXPECT_EQ(text.find("</script>"), std::string::npos) << text;
  }
  EXPECT_TRUE(found);
}

TEST_F(BridgeTest, EventsReachOnlyPagesOnTheAppOrigin) {
  s->emit(window, "bk:open", [](support::json::Writer& w) { w.string("/inbox/7"); });
  window->setURL("https://elsewhere.example/");
  s->emit(window, "bk:open", [](support::json::Writer& w) { w.string("/lost"); });
  std::vector<json> events;
  for (const json& value : received(window)) {
    if (value.contains("event") && value["event"] == "bk:open") events.push_back(value);
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], json::parse(R"({"event":"bk:open","payload":"/inbox/7"})"));
}

TEST_F(BridgeTest, AValueJsonCannotHoldIsNotSent) {
  command({{"cmd", "clear-scripts"}, {"webview", window->view.load()}});
  s->send(window, [](support::json::Writer& w) {
    w.beginObject().key("x").number(std::numeric_limits<double>::quiet_NaN()).endObject();
  });
  s->send(window, [](support::json::Writer& w) { w.raw("{not json"); });
  s->send(window, [](support::json::Writer& w) { w.raw(""); });
  // The window's own events may still arrive; only what was sent here counts.
  std::vector<json> values;
  for (const json& value : received(window)) {
    if (!value.is_object() || !value.contains("event")) values.push_back(value);
  }
  ASSERT_EQ(values.size(), 1u);
  EXPECT_TRUE(values[0].is_null());
}

TEST_F(BridgeTest, MessagesForUnknownWebviewsAreDropped) {
  EXPECT_EQ(s->windowForView(window->view), window);
  EXPECT_EQ(s->windowForView(window->view + 1000), nullptr);
  s->hostBridge(window->view + 1000, request(1, "notification_permission"));
  post(request(2, "notification_permission"), "host-bridge");
  replyTo(2);
  EXPECT_TRUE(repliesTo(1).empty());
}

}  // namespace
