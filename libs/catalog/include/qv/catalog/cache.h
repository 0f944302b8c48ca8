// The catalogue cache: per session, the levels of the object tree already read
// from the server, so that opening a node again, building the completion
// outline and answering a did-you-mean cost no round trip.
//
// The cache never reads a server itself; a miss is read through its source
// (the session registry's StructureReader). Its one lock guards only map work
// and is never held across a read: a generation counter, advanced by every
// forget, keeps an answer that raced a forget out of the cache.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/result.h"
#include "qv/core/tree_rows.h"
#include "qv/runtime/poisonable_mutex.h"
#include "qv/session/session.h"
#include "qv/catalog/messages.h"

namespace qv::catalog {

template <class T>
using Answer = boost::asio::awaitable<qv::Result<T, AppError>>;

// One cached level: a node's path and its children, as the driver answered them.
struct CachedEntry {
  ObjectPath path;
  std::vector<TreeNode> nodes;
  friend bool operator==(const CachedEntry&, const CachedEntry&) = default;
};

class CatalogCache final : public session::CatalogForget {
 public:
  explicit CatalogCache(std::shared_ptr<session::StructureReader> source);

  // The children of one node: from the cache, else read through the source
  // (a table's or view's columns warm the whole schema in one read).
  Answer<std::vector<TreeNode>> cached_children(std::string session, ObjectPath path);
  // Hands a search to the source; no lock, nothing looked up or stored.
  Answer<std::vector<TreeNode>> search(std::string session, std::string needle, std::uint32_t limit);

  // Forgets what is known at and under a node (the empty path: the whole session).
  qv::Result<void, AppError> invalidate(const std::string& session, const ObjectPath& path);
  qv::Result<void, AppError> forget_session(const std::string& session);
  qv::Result<void, AppError> forget_all();
  qv::Result<void, AppError> forget_connection_catalog(const std::string& session) override {
    return forget_session(session);
  }
  // A copy of every level cached for the session, in no particular order.
  qv::Result<std::vector<CachedEntry>, AppError> collect_cached_entries(const std::string& session);

  // The schema path whose outline is worth reading for a requested level.
  static std::optional<ObjectPath> batch_for(const ObjectPath& path);

  // For tests: runs `fn` while the lock is held (an exception poisons it).
  void run_locked_for_test(const std::function<void()>& fn);

 private:
  using Key = std::pair<std::string, std::vector<std::string>>;
  struct State {
    std::map<Key, std::vector<TreeNode>> levels;
    std::set<Key> warmed;
    std::uint64_t generation = 0;
  };
  template <class F>
  auto with_state(F&& f) -> qv::Result<decltype(f(std::declval<State&>())), AppError>;

  std::shared_ptr<session::StructureReader> source_;
  rt::PoisonableMutex<State> state_;
};

}  // namespace qv::catalog
