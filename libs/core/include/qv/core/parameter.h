// Parameters a statement names (":name" or "{{ name }}"), found past quoted
// text, comments and casts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct ParameterStep {
  std::optional<std::string> name;  // set when the item is a parameter
  std::size_t next = 0;             // the end of the item, exclusive
  friend bool operator==(const ParameterStep&, const ParameterStep&) = default;
};

// Looks at the item that begins at byte `pos` (< text.size()) and answers its
// parameter name, if it is one, and where scanning goes on.
ParameterStep next_statement_parameter(std::string_view text, std::size_t pos);

// Every distinct name once, in the order of first appearance.
std::vector<std::string> find_statement_parameters(std::string_view text);

}  // namespace qv
