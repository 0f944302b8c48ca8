// Did-you-mean names for a relation or column the server says does not
// exist, taken from what the catalogue cache holds (its default schema read
// again first where an emptied cache lost it). The message
// and the answer are the person's own data and are never logged.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "qv/catalog/cache.h"
#include "qv/core/tree.h"

namespace qv::catalog {

// The object name a "relation ... does not exist" or "column ... does not
// exist" message speaks of; none for any other shape.
std::optional<std::string> asked_name(SuggestKind kind, std::string_view message);

// The optimal-string-alignment distance over Unicode scalar values.
std::size_t edit_distance(std::string_view a, std::string_view b);

// Reads the default schema's relations and columns through the cache, as
// connecting leaves them, so that a suggestion has names to compare with
// after the cache was emptied (every save of the settings empties it, a
// change of language among them). Reads nothing the cache holds already; a
// failure to read leaves the cache as it was and says nothing.
boost::asio::awaitable<void> warm_default_schema(CatalogCache& cache, std::string session);

// The cached name nearest to the asked one, or none; fails only on a
// poisoned cache. Blocking work: run it on the blocking pool.
qv::Result<std::optional<std::string>, AppError> closest_name(CatalogCache& cache, const std::string& session,
                                                              SuggestKind kind, std::string_view message);

}  // namespace qv::catalog
