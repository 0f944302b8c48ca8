// The plain texts a handler reads out of a call that carries secrets (the
// command table's carries_secrets): the typed passwords themselves, and the
// fields of a draft in which an address may hold one. Each is overwritten,
// its whole buffer, when the handler lets it go, on every road out: only
// the vault's zeroing holders keep a secret past the call.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>

#include "qv/core/connection.h"
#include "qv/core/result.h"
#include "qv/core/saved_broker.h"
#include "qv/core/wipe.h"

namespace qv::commands::detail {

inline void wipe_typed(std::string& s) { wipe_string(s); }
inline void wipe_typed(std::optional<std::string>& s) {
  if (s) wipe_string(*s);
}
inline void wipe_typed(DraftSecrets& s) {
  wipe_typed(s.password);
  wipe_typed(s.key_passphrase);
  wipe_typed(s.tunnel_password);
}
inline void wipe_typed(GivenPassword& g) { wipe_string(g.password); }
inline void wipe_typed(BrokerSecrets& s) {
  wipe_typed(s.password);
  wipe_typed(s.registry_password);
}
// A URL's user part or a connection string may carry a password in the host
// or the database field (which a save then refuses).
inline void wipe_typed(ConnectionDraft& d) {
  wipe_string(d.host);
  wipe_string(d.database);
}
inline void wipe_typed(ConnectionConfig& c) {
  wipe_string(c.host);
  wipe_string(c.database);
}
template <class T>
void wipe_typed(std::optional<T>& v) {
  if (v) wipe_typed(*v);
}
template <class T, class E>
void wipe_typed(Result<T, E>& r) {
  if (r) wipe_typed(*r);
}

// A typed password handed on by value, in a buffer of its own on the heap
// whatever its length: moving it then hands the buffer on, where a short
// text kept inside the string object would leave its bytes in the object
// moved from (a coroutine's frame, which goes back unwiped).
inline std::optional<GivenPassword> handed_on(const std::optional<GivenPassword>& given) {
  if (!given) return std::nullopt;
  GivenPassword out;
  out.password.reserve(std::max(given->password.size(), std::string().capacity() + 1));
  out.password.assign(given->password);
  out.remember = given->remember;
  return out;
}

// Overwrites what it names as the handler's frame goes: a coroutine's locals
// are destroyed on every road out of it, a co_return before the end included.
template <class... T>
struct WipeOnLeave {
  std::tuple<T&...> held;
  ~WipeOnLeave() {
    std::apply([](auto&... v) { (wipe_typed(v), ...); }, held);
  }
};
template <class... T>
WipeOnLeave<T...> wipe_on_leave(T&... v) {
  return WipeOnLeave<T...>{std::tuple<T&...>(v...)};
}

}  // namespace qv::commands::detail
