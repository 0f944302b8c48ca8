#include "qv/core/release.h"

#include <cstdio>
#include <vector>

#include "qv/core/probe.h"
#include "qv/core/text_util.h"

namespace qv {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::optional<std::string> release_of(std::string_view version, std::optional<std::string_view> marker) {
  std::string_view rest = version;
  if (marker) {
    std::string hay(version), needle(*marker);
    for (auto& ch : hay) ch = text::ascii_lower(ch);
    for (auto& ch : needle) ch = text::ascii_lower(ch);
    auto at = hay.find(needle);
    if (at != std::string::npos) rest = version.substr(at + needle.size());
  }
  // The first run of digits and full stops that begins with a digit.
  std::size_t i = 0;
  while (i < rest.size()) {
    if (is_digit(rest[i])) break;
    if (rest[i] == '.') {
      while (i < rest.size() && (is_digit(rest[i]) || rest[i] == '.')) ++i;
      continue;
    }
    ++i;
  }
  if (i >= rest.size()) return std::nullopt;
  std::size_t j = i;
  while (j < rest.size() && (is_digit(rest[j]) || rest[j] == '.')) ++j;
  std::string_view run = rest.substr(i, j - i);
  std::string out;
  int kept = 0;
  std::size_t p = 0;
  while (kept < 3) {
    std::size_t dot = run.find('.', p);
    std::string_view piece = run.substr(p, dot == std::string_view::npos ? std::string_view::npos : dot - p);
    if (piece.empty() || piece.size() > 6) break;
    if (kept) out.push_back('.');
    out.append(piece);
    ++kept;
    if (dot == std::string_view::npos) break;
    p = dot + 1;
  }
  if (kept == 0) return std::nullopt;
  return out;
}

namespace {
const bool probe_release =
    probe::add("release", "TEXT [VARIANT|MARKER]: the release number in a version text", [](const auto& args) {
      if (args.empty() || args.size() > 2) {
        std::fputs("usage: qv-core release TEXT [MARKER]\n", stderr);
        return 2;
      }
      // The second argument is a product (a server variant's wire name, which
      // picks the marker its driver passes) or a marker word itself.
      static const std::pair<const char*, const char*> kMarkers[] = {
          {"postgres", nullptr},          {"openGauss", "opengauss"},
          {"greenplum", "greenplum"},     {"materialize", "materialize"},
          {"greptimeDb", "greptimedb"},   {"yugabyte", "-yb-"},
          {"crateDb", "cratedb"},         {"redshift", "redshift"},
          {"cockroachDb", "cockroachdb"}, {"mysql", nullptr},
          {"mariaDb", nullptr},           {"tiDb", "tidb"},
          {"oceanBase", "oceanbase"},     {"doris", "doris"},
      };
      std::optional<std::string_view> marker;
      if (args.size() == 2) {
        marker = args[1];
        for (const auto& [variant, word] : kMarkers)
          if (args[1] == variant) marker = word ? std::optional<std::string_view>(word) : std::nullopt;
      }
      auto r = release_of(args[0], marker);
      std::printf("%s\n", r ? r->c_str() : "none");
      return 0;
    });
}  // namespace

}  // namespace qv
