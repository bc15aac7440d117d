#include "shell/awaited_copies.h"

#include <algorithm>

namespace shell {
namespace {

// The memory goes once no more than this part of what it was grown for is
// in use: moving the few left costs at most an eighth of the removals that
// came before, and the memory kept stays within eight times what waits.
constexpr size_t kSparse = 8;

}  // namespace

bool awaitedCopies::takeCopy(int64_t id, route by) {
  if (!store_) return false;
  auto at = store_->ids.find(id);
  if (at == store_->ids.end() || at->second.by == by) return false;
  remove(at);
  shrinkIfSparse();
  return true;
}

bool awaitedCopies::await(int64_t id, route by, deliveryClock::time_point now) {
  if (!store_) store_ = std::make_unique<store>();
  store& s = *store_;
  if (auto at = s.ids.find(id); at != s.ids.end()) {
    unlink(s, *at);
    at->second.by = by;
    at->second.since = now;
    linkNewest(s, *at);
    return true;
  }
  if (s.ids.size() >= kMax) return false;
  linkNewest(s, *s.ids.emplace(id, waiting{by, now}).first);
  s.most = std::max(s.most, s.ids.size());
  return true;
}

bool awaitedCopies::expire(deliveryClock::time_point now, size_t most) {
  if (!store_) return false;
  bool more = false;
  for (size_t step = 0; store_->oldest && now - store_->oldest->second.since >= kCopyWait; ++step) {
    if (step == most) {
      more = true;
      break;
    }
    remove(store_->ids.find(store_->oldest->first));
  }
  shrinkIfSparse();
  return more;
}

std::optional<deliveryClock::time_point> awaitedCopies::nextWaitEnd() const {
  if (!store_ || !store_->oldest) return std::nullopt;
  return store_->oldest->second.since + kCopyWait;
}

void awaitedCopies::linkNewest(store& s, entry& e) {
  e.second.older = s.newest;
  e.second.newer = nullptr;
  (s.newest ? s.newest->second.newer : s.oldest) = &e;
  s.newest = &e;
}

void awaitedCopies::unlink(store& s, entry& e) {
  (e.second.older ? e.second.older->second.newer : s.oldest) = e.second.newer;
  (e.second.newer ? e.second.newer->second.older : s.newest) = e.second.older;
}

void awaitedCopies::remove(std::pmr::map<int64_t, waiting>::iterator at) {
  unlink(*store_, *at);
  store_->ids.erase(at);
}

void awaitedCopies::shrinkIfSparse() {
  if (!store_ || store_->most <= kKeptUpTo || store_->ids.size() > store_->most / kSparse) return;
  std::unique_ptr<store> old = std::move(store_);
  if (old->ids.empty()) return;
  store_ = std::make_unique<store>();
  auto& ids = store_->ids;
  for (const entry* e = old->oldest; e; e = e->second.newer) {
    // A page's ids mostly rise as they come: the end is the usual place.
    linkNewest(*store_,
               *ids.emplace_hint(ids.end(), e->first, waiting{e->second.by, e->second.since}));
  }
  store_->most = store_->ids.size();
}

}  // namespace shell
