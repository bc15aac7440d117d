#include "shell/delivered_ids.h"

#include <limits>

namespace shell {
namespace {

// Once this many ids are held, those far below the newest go.
constexpr size_t kTrimAt = 512;
constexpr int64_t kKeepBelow = 256;
// How many runs of awaited ids each request looks at, to let go of those
// whose wait is over. More than one: each request adds at most one.
constexpr size_t kExpireStep = 256;

}  // namespace

bool deliveredIds::first(int64_t id, route by, deliveryClock::time_point now) {
  // A few at a time: every request of the page waits on the window's lock
  // while this runs, and a burst's worth at once would hold them all up.
  (void)awaited_.expire(now, kExpireStep);
  // The other road's copy: nothing more is on its way.
  if (awaited_.takeCopy(id, by)) return false;
  // By the road it took before, an id is a request of its own: refused
  // while the trimmed ids hold it, as by either road.
  if (accepted_.count(id)) return false;
  accept(id);
  // When too many wait, this one is not held rather than one that is let
  // go: a copy of an id let go would run as new and, held in turn, push out
  // the next, through a whole burst.
  (void)awaited_.await(id, by, now);
  return true;
}

void deliveredIds::accept(int64_t id) {
  if (accepted_.size() >= kTrimAt) {
    // Every id at or below id - 256 goes. Near the bottom of the range the
    // bound stays at the smallest id instead of wrapping round to the top,
    // which would forget every id.
    const int64_t bound = id < std::numeric_limits<int64_t>::min() + kKeepBelow
                              ? std::numeric_limits<int64_t>::min()
                              : id - kKeepBelow;
    const auto end = accepted_.upper_bound(bound);
    for (auto at = accepted_.begin(); at != end; ++at) acceptedOrder_.erase(at->second);
    accepted_.erase(accepted_.begin(), end);
  }
  if (accepted_.size() >= kMaxAccepted) {
    // Ids that do not rise: the one that came first goes, never the newest.
    const auto oldest = acceptedOrder_.begin();
    accepted_.erase(oldest->second);
    acceptedOrder_.erase(oldest);
  }
  const uint64_t arrival = nextArrival_++;
  accepted_.emplace(id, arrival);
  acceptedOrder_.emplace_hint(acceptedOrder_.end(), arrival, id);
}

}  // namespace shell
