// Which page requests a window has already run, when each request may come
// twice: the core hands a page's posts to the shell by its host-bridge
// callback, by its queue of host messages, or by both, and may change its
// mind at any time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "shell/awaited_copies.h"

namespace shell {

// The request ids accepted on one page. They are trimmed to the newest once
// there are many; apart from them, every id accepted is held for its copy by
// the other road until that copy comes or the copy's wait is over, whichever
// roads the page's requests took before, so that a late copy is known
// whatever the trimming forgot. The requests that follow let go of the runs
// of ids whose wait is over, a few hundred at each (and the window's sweep,
// on a page that went quiet).
class deliveredIds {
 public:
  // At most this many runs of ids wait for their copies; beyond it, an id
  // that needs a run of its own is not held. Ids that rise never need so
  // many, whatever their rate.
  static constexpr size_t kMaxAwaitedRuns = awaitedCopies::kMaxRuns;
  // Ids that do not rise as they come are not trimmed by the rule; beyond
  // this many the oldest go, by arrival.
  static constexpr size_t kMaxAccepted = size_t{1} << 16;

  // True the first time `id` comes on this page, by either road; `by` is
  // the one it came by.
  bool first(int64_t id, route by, deliveryClock::time_point now = deliveryClock::now());
  // The entries held: accepted ids, and ids awaiting their copies.
  size_t held() const { return accepted() + awaited(); }
  size_t accepted() const { return accepted_.size(); }
  size_t awaited() const { return awaited_.size(); }
  // How many runs of ids awaiting copies the memory kept for them has room
  // for.
  size_t awaitedRoom() const { return awaited_.room(); }
  // When the wait of the oldest id awaiting its copy ends; none while no id
  // waits.
  std::optional<deliveryClock::time_point> nextWaitEnd() const { return awaited_.nextWaitEnd(); }
  // Lets go of at most `most` runs whose wait is over at `now`; true when it
  // stopped at `most`, so that more may be left.
  bool expire(deliveryClock::time_point now, size_t most) { return awaited_.expire(now, most); }

 private:
  void accept(int64_t id);

  // Each accepted id with the number of its arrival, and the same by
  // arrival, so that the oldest can go first.
  std::map<int64_t, uint64_t> accepted_;
  std::map<uint64_t, int64_t> acceptedOrder_;
  uint64_t nextArrival_ = 0;

  awaitedCopies awaited_;
};

}  // namespace shell
