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
// once), and the longest that anything is held for a copy.
inline constexpr deliveryClock::duration kCopyWait = std::chrono::seconds(10);

class awaitedCopies {
 public:
  // At most this many ids wait at once. A burst of 100,000 requests posted
  // at once fits.
  static constexpr size_t kMax = size_t{1} << 18;
  // Memory that has held no more than this many is kept for the next ids.
  static constexpr size_t kKeptUpTo = 1024;

  // True when `id`, come by `by`, is the copy of one that waits for it:
  // it no longer waits.
  bool takeCopy(int64_t id, route by);
  // Holds `id`, come by `by` at `now`, for its copy by the other road; an
  // id that already waits starts its wait again. When kMax wait, the new id
  // is not held (false), so that every one held keeps waiting.
  bool await(int64_t id, route by, deliveryClock::time_point now);
  // Lets go of at most `most` ids whose wait is over at `now`, oldest
  // first; true when it stopped at `most`, so that more may be left.
  bool expire(deliveryClock::time_point now, size_t most);
  // When the oldest wait ends; none while no id waits.
  std::optional<deliveryClock::time_point> nextWaitEnd() const;

  size_t size() const { return store_ ? store_->ids.size() : 0; }
  // How many ids the memory kept has room for: the most it has held, as a
  // pool gives nothing back until it goes whole.
  size_t room() const { return store_ ? store_->most : 0; }

 private:
  struct waiting;
  using entry = std::pair<const int64_t, waiting>;
  struct waiting {
    route by;  // its copy comes by the other road
    deliveryClock::time_point since;
    // Neighbours by arrival, so that the oldest goes first and a copy takes
    // its id out of the order at once.
    entry* older = nullptr;
    entry* newer = nullptr;
  };
  // A burst's worth of ids, spread among what the burst's requests freed,
  // would keep all of that from going back to the system while they wait.
  struct store {
    std::pmr::unsynchronized_pool_resource pool;
    // Ordered rather than hashed: a hash table doubles in one go, which
    // under the window's lock holds up every request of the page at once.
    std::pmr::map<int64_t, waiting> ids{&pool};
    entry* oldest = nullptr;
    entry* newest = nullptr;
    size_t most = 0;  // the most `ids` has held
  };

  static void linkNewest(store& s, entry& e);
  static void unlink(store& s, entry& e);
  void remove(std::pmr::map<int64_t, waiting>::iterator at);
  // Once far fewer wait than the memory was grown for, the few left move to
  // fresh memory and the old goes whole: a burst followed by a trickle that
  // never lets the store empty gives its memory back all the same.
  void shrinkIfSparse();

  std::unique_ptr<store> store_;  // null while nothing is kept
};

}  // namespace shell
