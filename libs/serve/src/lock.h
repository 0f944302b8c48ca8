// Taking an asynchronous lock inside the server's coroutines. The lock is
// refused only when the awaiting task itself is being cancelled (its
// connection or command went away); that ends the task as Asio ends a
// cancelled one, which the runtime's boundary treats as a quiet end.
#pragma once

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "qv/runtime/async_mutex.h"

namespace qv::serve::detail {

inline boost::asio::awaitable<rt::AsyncMutex::Guard> take(rt::AsyncMutex& m) {
  auto g = co_await m.lock();
  if (!g) throw boost::system::system_error(boost::asio::error::operation_aborted);
  co_return std::move(*g);
}

}  // namespace qv::serve::detail
