#include "shell/awaited_copies.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace shell {
namespace {

// The memory goes once no more than this part of what it was grown for is
// in use: moving the few left costs at most an eighth of the removals that
// came before, and the memory kept stays within eight times what is held.
constexpr size_t kSparse = 8;

constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
constexpr int64_t kHighest = std::numeric_limits<int64_t>::max();

}  // namespace

bool awaitedCopies::takeCopy(int64_t id, route by) {
  if (!store_) return false;
  const auto at = holding(id);
  if (at == store_->runs.end() || at->second.by == by) return false;
  // When no run may be added, a copy from inside a run leaves its id
  // there until the run's wait ends: the copy is known all the same, and
  // nothing held is let go.
  (void)release(at, id);
  shrinkIfSparse();
  return true;
}

bool awaitedCopies::await(int64_t id, route by, deliveryClock::time_point now) {
  if (!store_) store_ = std::make_unique<store>();
  if (const auto at = holding(id); at != store_->runs.end()) {
    if (holds(at->second, by, now)) return true;
    if (!release(at, id)) return false;
  }
  return hold(id, by, now);
}

bool awaitedCopies::expire(deliveryClock::time_point now, size_t most) {
  if (!store_) return false;
  store& s = *store_;
  bool more = false;
  for (size_t step = 0; s.earliest && s.earliest->second.waitEnd <= now; ++step) {
    if (step == most) {
      more = true;
      break;
    }
    remove(s.runs.find(s.earliest->first));
  }
  shrinkIfSparse();
  return more;
}

std::optional<deliveryClock::time_point> awaitedCopies::nextWaitEnd() const {
  if (!store_ || !store_->earliest) return std::nullopt;
  return store_->earliest->second.waitEnd;
}

awaitedCopies::runMap::iterator awaitedCopies::holding(int64_t id) {
  runMap& runs = store_->runs;
  auto at = runs.upper_bound(id);
  if (at == runs.begin()) return runs.end();
  --at;
  return at->second.last >= id ? at : runs.end();
}

bool awaitedCopies::hold(int64_t id, route by, deliveryClock::time_point now) {
  store& s = *store_;
  const auto right = s.runs.upper_bound(id);
  const auto left = right == s.runs.begin() ? s.runs.end() : std::prev(right);
  const bool joinsLeft = left != s.runs.end() && id != kLowest && left->second.last == id - 1 &&
                         holds(left->second, by, now);
  const bool joinsRight = right != s.runs.end() && id != kHighest && right->first == id + 1 &&
                          holds(right->second, by, now);
  if (joinsLeft && joinsRight) {
    // The two become one, ending with the earlier of them: both end a whole
    // wait from now or later, and every id in them came by now.
    left->second.last = right->second.last;
    if (right->second.waitEnd < left->second.waitEnd) {
      left->second.waitEnd = right->second.waitEnd;
      takePlace(s, *left, *right);
    } else {
      unlink(s, *right);
    }
    s.runs.erase(right);
  } else if (joinsLeft) {
    left->second.last = id;
  } else if (joinsRight) {
    rekey(s.runs, right, id);
  } else {
    if (s.runs.size() >= kMaxRuns) return false;
    linkLatest(s, *s.runs.emplace_hint(right, id, run{id, now + kCopyWait + kJoinFor, {}, {}, by}));
    s.most = std::max(s.most, s.runs.size());
  }
  ++s.ids;
  return true;
}

bool awaitedCopies::release(runMap::iterator at, int64_t id) {
  store& s = *store_;
  run& r = at->second;
  const int64_t first = at->first;
  if (first == r.last) {
    unlink(s, *at);
    s.runs.erase(at);
  } else if (id == first) {
    rekey(s.runs, at, first + 1);
  } else if (id == r.last) {
    --r.last;
  } else {
    if (s.runs.size() >= kMaxRuns) return false;
    // The part after `id` ends its wait with the part before it.
    const auto after =
        s.runs.emplace_hint(std::next(at), id + 1, run{r.last, r.waitEnd, {}, {}, r.by});
    r.last = id - 1;
    linkAfter(s, *at, *after);
    s.most = std::max(s.most, s.runs.size());
  }
  --s.ids;
  return true;
}

void awaitedCopies::remove(runMap::iterator at) {
  store& s = *store_;
  s.ids -= static_cast<size_t>(static_cast<uint64_t>(at->second.last) -
                               static_cast<uint64_t>(at->first) + 1);
  unlink(s, *at);
  s.runs.erase(at);
}

void awaitedCopies::rekey(runMap& runs, runMap::iterator at, int64_t first) {
  // The same node goes back in its place: the order's links to it hold.
  const auto next = std::next(at);
  auto node = runs.extract(at);
  node.key() = first;
  runs.insert(next, std::move(node));
}

void awaitedCopies::linkLatest(store& s, entry& e) {
  e.second.earlier = s.latest;
  e.second.later = nullptr;
  (s.latest ? s.latest->second.later : s.earliest) = &e;
  s.latest = &e;
}

void awaitedCopies::linkAfter(store& s, entry& before, entry& e) {
  e.second.earlier = &before;
  e.second.later = before.second.later;
  (e.second.later ? e.second.later->second.earlier : s.latest) = &e;
  before.second.later = &e;
}

void awaitedCopies::unlink(store& s, entry& e) {
  (e.second.earlier ? e.second.earlier->second.later : s.earliest) = e.second.later;
  (e.second.later ? e.second.later->second.earlier : s.latest) = e.second.earlier;
}

void awaitedCopies::takePlace(store& s, entry& e, entry& of) {
  unlink(s, e);
  e.second.earlier = of.second.earlier;
  e.second.later = of.second.later;
  (e.second.earlier ? e.second.earlier->second.later : s.earliest) = &e;
  (e.second.later ? e.second.later->second.earlier : s.latest) = &e;
}

void awaitedCopies::shrinkIfSparse() {
  if (!store_ || store_->most <= kKeptUpTo || store_->runs.size() > store_->most / kSparse) return;
  std::unique_ptr<store> old = std::move(store_);
  if (old->runs.empty()) return;
  store_ = std::make_unique<store>();
  runMap& runs = store_->runs;
  for (const entry* e = old->earliest; e; e = e->second.later) {
    const run& r = e->second;
    linkLatest(*store_, *runs.emplace(e->first, run{r.last, r.waitEnd, {}, {}, r.by}).first);
  }
  store_->ids = old->ids;
  store_->most = store_->runs.size();
}

}  // namespace shell
