#include "qv/core/script_text.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "messages.h"
#include "qv/core/probe.h"

namespace qv {

Result<ScriptText, AppError> decode_script_text(std::string_view bytes) {
  ScriptText out;
  if (bytes.size() >= 3 && bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
    out.bom = true;
  }
  if (auto line = line_not_utf8(bytes))
    return err(AppError::internal(std::string(core::msg::kNotReadableFile) + not_utf8_reason(*line)));
  std::size_t bare = 0, pairs = 0, lone = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      if (i == 0 || bytes[i - 1] != '\r') ++bare;
    } else if (bytes[i] == '\r') {
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++pairs;
      else ++lone;
    }
  }
  if (lone > 0 || (pairs > 0 && bare > 0)) out.endings = Endings::Mixed;
  else if (pairs > 0) out.endings = Endings::Crlf;
  else out.endings = Endings::Lf;
  if (out.endings == Endings::Crlf) {
    out.text.reserve(bytes.size() - pairs);
    for (std::size_t i = 0; i < bytes.size(); ++i)
      if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) out.text.push_back(bytes[i]);
  } else {
    out.text.assign(bytes);
  }
  return out;
}

std::optional<std::uint64_t> line_not_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::nullopt;
  // Line by line: no UTF-8 sequence holds a line feed, so a line is UTF-8
  // on its own exactly when it is inside the whole.
  std::size_t good = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t nl = bytes.find('\n', at);
    std::size_t end = nl == std::string_view::npos ? bytes.size() : nl + 1;
    if (!is_valid_utf8(bytes.substr(at, end - at))) break;
    good = end;
    at = end;
  }
  const std::string_view before = bytes.substr(0, good);
  return static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n')) + 1;
}

std::string not_utf8_reason(std::uint64_t line) { return core::msg::not_utf8_reason(line); }

namespace {
const bool probe_decode =
    probe::add("decode-script", "FILE: decode a script file, print it as JSON", [](const auto& args) {
      if (args.size() != 1) {
        std::fputs("usage: qv-core decode-script FILE\n", stderr);
        return 2;
      }
      std::ifstream f(args[0], std::ios::binary);
      if (!f) {
        std::fputs("cannot open the file\n", stderr);
        return 2;
      }
      std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      auto r = decode_script_text(bytes);
      if (!r) {
        std::printf("%s\n", to_json_text(r.error()).c_str());
        return 1;
      }
      std::printf("%s\n", to_json_text(*r).c_str());
      return 0;
    });
}  // namespace

}  // namespace qv
