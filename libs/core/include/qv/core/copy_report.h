// What a copy of one relation's rows into another did.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv/core/describe.h"
#include "qv/core/workspace.h"

namespace qv {

struct CopyReport {
  std::optional<std::uint64_t> rows;  // null where the server did not say, never 0
  CopyRoute route = CopyRoute::Server;
  std::vector<std::string> columns;
  friend bool operator==(const CopyReport&, const CopyReport&) = default;
};

}  // namespace qv

QV_RECORD(qv::CopyReport, "quorvantel_core::copy", "What a copy did.",
          QV_F(rows, "How many rows the copy wrote, as decimal text; null where the server did not say, never "
                     "0 in its place.",
               qv::desc::AsText),
          QV_F(route, "Which way the rows travelled."),
          QV_F(columns, "The names of the columns that received values, matched by name."));
