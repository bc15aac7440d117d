// The request ids of one page that wait for their copy by the other road,
// each until the copy comes or its wait ends, in memory of their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <utility>

namespace shell {

// The two roads by which a page's post reaches the shell.
enum class route : uint8_t { hostBridge, queue };

using deliveryClock = std::chrono::steady_clock;

// How long a request's copy by the other road is waited for. Far beyond
// the lag of a real burst (about a second for 100,000 requests posted at
// once), and the shortest that anything is held for a copy.
inline constexpr deliveryClock::duration kCopyWait = std::chrono::seconds(10);

// A page numbers its requests, so the ids that wait are held as runs of
// consecutive ids that came by one road, each run with one end to its wait:
// however fast a page whose ids rise asks, it holds a few runs a second.
// A copy from inside a run splits it.
class awaitedCopies {
 public:
  // At most this many runs are held at once; ids that do not rise take one
  // each.
  static constexpr size_t kMaxRuns = size_t{1} << 18;
  // Memory that has held no more than this many runs is kept for the next.
  static constexpr size_t kKeptUpTo = 1024;
  // How long after its first id a run still takes more. The ids that join it
  // share its end, so each waits at most this much beyond its own wait.
  static constexpr deliveryClock::duration kJoinFor = std::chrono::seconds(1);

  // True when `id`, come by `by`, is the copy of one that waits for it:
  // it no longer waits.
  bool takeCopy(int64_t id, route by);
  // Holds `id`, come by `by` at `now`, for its copy by the other road, for
  // its whole wait from now. When kMaxRuns runs are held and it would need
  // one more, it is not held (false), so that every one held keeps waiting.
  bool await(int64_t id, route by, deliveryClock::time_point now);
  // Lets go of at most `most` runs whose wait is over at `now`, the earliest
  // ending first; true when it stopped at `most`, so that more may be left.
  bool expire(deliveryClock::time_point now, size_t most);
  // When the earliest wait ends; none while no id waits.
  std::optional<deliveryClock::time_point> nextWaitEnd() const;

  // The ids that wait.
  size_t size() const { return store_ ? store_->ids : 0; }
  size_t runs() const { return store_ ? store_->runs.size() : 0; }
  // How many runs the memory kept has room for: the most it has held, as a
  // pool gives nothing back until it goes whole.
  size_t room() const { return store_ ? store_->most : 0; }

 private:
  struct run;
  // Keyed by the run's first id.
  using entry = std::pair<const int64_t, run>;
  struct run {
    int64_t last;
    deliveryClock::time_point waitEnd;
    // Neighbours by the end of their wait, so that the earliest goes first
    // and a run that goes leaves the order at once.
    entry* earlier = nullptr;
    entry* later = nullptr;
    route by;  // its copies come by the other road
  };
  using runMap = std::pmr::map<int64_t, run>;
  // A burst's worth of runs, spread among what the burst's requests freed,
  // would keep all of that from going back to the system while they wait.
  struct store {
    std::pmr::unsynchronized_pool_resource pool;
    // Ordered rather than hashed: a hash table doubles in one go, which
    // under the window's lock holds up every request of the page at once.
    runMap runs{&pool};
    entry* earliest = nullptr;
    entry* latest = nullptr;
    size_t ids = 0;
    size_t most = 0;  // the most `runs` has held
  };

  // Whether `r` may hold an id come by `by` at `now`: its wait ends no
  // earlier than that id's would.
  static bool holds(const run& r, route by, deliveryClock::time_point now) {
    return r.by == by && now + kCopyWait <= r.waitEnd;
  }
  static void linkLatest(store& s, entry& e);
  static void linkAfter(store& s, entry& before, entry& e);
  static void unlink(store& s, entry& e);
  // `e` takes the place of `of` in the order; `of` leaves it.
  static void takePlace(store& s, entry& e, entry& of);
  static void rekey(runMap& runs, runMap::iterator at, int64_t first);

  runMap::iterator holding(int64_t id);
  // Holds `id`, held by no run, joining the runs beside it where they hold
  // it long enough; false when it needs a run of its own and none may be
  // added.
  bool hold(int64_t id, route by, deliveryClock::time_point now);
  // Takes `id` out of the run at `at`; false, with nothing changed, when
  // that would split the run and no run may be added.
  bool release(runMap::iterator at, int64_t id);
  void remove(runMap::iterator at);
  // Once far fewer runs are held than the memory was grown for, the few
  // left move to fresh memory and the old goes whole: a burst followed by a
  // trickle that never lets the store empty gives its memory back all the
  // same.
  void shrinkIfSparse();

  std::unique_ptr<store> store_;  // null while nothing is kept
};

}  // namespace shell
