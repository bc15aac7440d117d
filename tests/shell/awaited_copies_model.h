// What the ids that wait for copies must do, kept the plainest way (an entry
// per id), to check the store of runs against: every id waits for its copy
// for its whole wait from when it last came, and at most kJoinFor longer.
// Used by the tests and the fuzz target alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include "shell/awaited_copies.h"

namespace testing_support {

class awaitedModel {
 public:
  using clock = shell::deliveryClock;

  // Hands `id`, come by `by` at `now`, to `store` as a window does: its copy
  // is taken if it is one, else it is held. `now` never goes back. Gives
  // what the store did wrong, or "" when nothing.
  std::string arrive(shell::awaitedCopies& store, int64_t id, shell::route by,
                     clock::time_point now) {
    (void)store.expire(now, std::numeric_limits<size_t>::max());
    forgetEnded(now);
    const auto was = ids_.find(id);
    const bool other = was != ids_.end() && was->second.by != by;
    const bool mustBeCopy = other && now < was->second.since + shell::kCopyWait;
    const bool mayBeCopy = other && now < latestEnd(was->second);
    const std::string what = "id " + std::to_string(id) + ": ";
    if (store.takeCopy(id, by)) {
      if (!mayBeCopy) return what + "taken as a copy, though none waits for it";
      ids_.erase(was);
    } else {
      if (mustBeCopy) return what + "a copy within its wait not known";
      if (!store.await(id, by, now)) return what + "not held, with room to spare";
      ids_[id] = {by, now};
    }
    return check(store, now);
  }

  // Lets go of everything whose wait is over at `now`; gives what the store
  // did wrong.
  std::string expireAll(shell::awaitedCopies& store, clock::time_point now) {
    (void)store.expire(now, std::numeric_limits<size_t>::max());
    forgetEnded(now);
    return check(store, now);
  }

 private:
  struct held {
    shell::route by;
    clock::time_point since;
  };

  static clock::time_point latestEnd(const held& h) {
    return h.since + shell::kCopyWait + shell::awaitedCopies::kJoinFor;
  }

  void forgetEnded(clock::time_point now) {
    for (auto at = ids_.begin(); at != ids_.end();) {
      at = latestEnd(at->second) <= now ? ids_.erase(at) : std::next(at);
    }
  }

  std::string check(const shell::awaitedCopies& store, clock::time_point now) const {
    size_t surely = 0;
    for (const auto& [id, h] : ids_) surely += now < h.since + shell::kCopyWait;
    if (store.size() < surely || store.size() > ids_.size()) {
      return "holds " + std::to_string(store.size()) + " ids, not between " +
             std::to_string(surely) + " and " + std::to_string(ids_.size());
    }
    if (store.runs() > store.size()) return "more runs than ids";
    if (store.room() < store.runs()) return "room for fewer runs than held";
    if (store.size() == 0 && store.nextWaitEnd()) return "a wait end with nothing held";
    if (store.size() != 0 && !store.nextWaitEnd()) return "no wait end with ids held";
    if (store.nextWaitEnd() && *store.nextWaitEnd() <= now) return "a wait over, not let go";
    return "";
  }

  std::map<int64_t, held> ids_;
};

}  // namespace testing_support
