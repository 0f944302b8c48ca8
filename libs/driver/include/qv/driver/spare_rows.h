// Row storage of chunks whose JSON has been written, kept for the chunk
// builder to fill again. A chunk's rows are made on a driver's reader thread
// and were freed on the thread that wrote them out: every free went back
// into the reader's malloc arena under its lock, and the reader allocated
// every row and every long text afresh. A builder that refills returned
// storage keeps each row's vector and each text's capacity, so a stream in
// its steady state allocates and frees almost nothing on either thread.
#pragma once

#include <cstddef>
#include <vector>

#include "qv/core/query.h"

namespace qv::driver {

// At most this many chunks' rows wait to be refilled (a little more than a
// result window's worth), and none whose storage is larger than
// kSpareChunkBytes: an idle program holds at most a few MiB of them.
inline constexpr std::size_t kSpareChunks = 8;
inline constexpr std::size_t kSpareChunkBytes = std::size_t{1} << 20;

// Keeps the rows of a chunk that is done with for a later chunk, or frees
// them when enough wait already or they hold too much.
void give_back_rows(std::vector<Row>&& rows) noexcept;

// The storage of a chunk given back earlier (its rows still hold their old
// cells, to be overwritten), or an empty vector when none waits.
std::vector<Row> reuse_rows() noexcept;

// The bytes a chunk's rows hold: the rows' cell arrays and the texts too
// long to sit inside their string.
std::size_t held_bytes(const std::vector<Row>& rows) noexcept;

}  // namespace qv::driver
