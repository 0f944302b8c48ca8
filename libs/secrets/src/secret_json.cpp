#include "qv/secrets/secret_json.h"

#include "file_format.h"

namespace qv::secrets {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Calls `each(start, end, value)` for every string of the text, in order:
// its quotes at `start` and `end`, its value read. Stops at a string that does
// not read.
template <class Each>
void each_string(const SecretText& json, Each each) {
  const std::string_view text = json.view();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    std::size_t end = i;
    SecretText value;
    if (!detail::read_secret_string(text, end, value)) return;
    if (!each(i, end - 1, std::move(value))) return;
    i = end - 1;
  }
}

void write_over(SecretText& json, std::size_t start, std::size_t end) {
  for (std::size_t k = start + 1; k < end; ++k) json.data()[k] = 'x';
}

}  // namespace

std::vector<std::pair<std::string, SecretText>> take_secret_strings(
    SecretText& json, const std::function<bool(std::string_view)>& is_secret) {
  std::vector<std::pair<std::string, SecretText>> out;
  const std::string_view text = json.view();
  std::string key;  // the key whose value may come next
  std::size_t key_end = std::string_view::npos;
  each_string(json, [&](std::size_t start, std::size_t end, SecretText value) {
    // A value follows its key's ":" with only blanks between.
    bool after_key = false;
    if (key_end != std::string_view::npos) {
      std::size_t k = key_end + 1;
      while (k < start && blank(text[k])) ++k;
      if (k < start && text[k] == ':') {
        ++k;
        while (k < start && blank(text[k])) ++k;
        after_key = k == start;
      }
    }
    std::size_t next = end + 1;
    while (next < text.size() && blank(text[next])) ++next;
    if (after_key) {
      if (is_secret(key)) {
        out.emplace_back(key, std::move(value));
        write_over(json, start, end);
      }
      key_end = std::string_view::npos;
    } else if (next < text.size() && text[next] == ':') {
      key.assign(value.view());
      key_end = end;
    } else {
      key_end = std::string_view::npos;
    }
    return true;
  });
  return out;
}

std::optional<SecretText> take_nth_string(SecretText& json, std::size_t nth) {
  std::optional<SecretText> found;
  std::size_t seen = 0;
  each_string(json, [&](std::size_t start, std::size_t end, SecretText value) {
    if (seen++ != nth) return true;
    found = std::move(value);
    write_over(json, start, end);
    return false;
  });
  return found;
}

}  // namespace qv::secrets
