#include "qv/core/settings.h"

#include <algorithm>
#include <limits>

#include "qv/core/settings_members.h"
#include "qv/core/text_util.h"

namespace qv {

Settings make_default_settings() { return Settings{}; }

bool is_family(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  if (s.front() == ' ' || s.back() == ' ') return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_null_text(std::string_view s) {
  if (s.empty()) return false;
  std::size_t i = 0, n = 0;
  while (i < s.size()) {
    char32_t c = text::next_scalar(s, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    if (++n > 16) return false;
  }
  return true;
}

std::uint32_t effective_fetch_row_limit(const Settings& s) {
  return s.fetch_row_limit == 0 ? kDefaultFetchRowLimit : s.fetch_row_limit;
}
std::uint32_t effective_connect_timeout_secs(const Settings& s) {
  return s.connect_timeout_secs == 0 ? kDefaultConnectTimeoutSecs : s.connect_timeout_secs;
}

namespace {

using desc::Describe;

std::uint32_t clamp_number(std::string_view field, std::uint32_t v) {
  if (field == "font_scale" || field == "editor_font_scale") return std::clamp<std::uint32_t>(v, 75, 200);
  if (field == "grid_row_height") return std::clamp<std::uint32_t>(v, 16, 48);
  if (field == "editor_tab_width") return std::clamp<std::uint32_t>(v, 1, 16);
  if (field == "tree_group_at") return v == 0 ? 0 : std::clamp<std::uint32_t>(v, 2, 50);
  if (field == "secrets_relock_minutes" || field == "idle_disconnect_minutes") return std::min<std::uint32_t>(v, 1440);
  return v;
}

// Takes one stored member by its field's rule; false when it is refused.
template <class M>
bool take(std::string_view field, const Json& j, M& out) {
  if constexpr (std::is_same_v<M, bool>) {
    if (!j.is_bool()) return false;
    out = j.as_bool();
    return true;
  } else if constexpr (std::is_same_v<M, std::optional<bool>>) {
    if (!j.is_bool()) return false;
    out = j.as_bool();
    return true;
  } else if constexpr (std::is_same_v<M, std::uint32_t>) {
    std::uint64_t v;
    if (j.type() == Json::Type::Int) {
      if (j.as_int() < 0) return false;
      v = static_cast<std::uint64_t>(j.as_int());
    } else if (j.type() == Json::Type::Uint) {
      v = j.as_uint();
    } else {
      return false;
    }
    if (v > std::numeric_limits<std::uint32_t>::max()) return false;
    out = clamp_number(field, static_cast<std::uint32_t>(v));
    return true;
  } else if constexpr (std::is_same_v<M, std::string>) {
    if (!j.is_string()) return false;
    if (field == "grid_null_text" && !is_null_text(j.as_string())) return false;
    out = j.as_string();
    return true;
  } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
    if (!j.is_string()) return false;
    if ((field == "font_body" || field == "font_mono") && !is_family(j.as_string())) return false;
    out = j.as_string();
    return true;
  } else if constexpr (std::is_enum_v<M>) {
    // A spelling, or the one-member object a writer of enumerations may put
    // in its place: the spelling as its only key, with null.
    Json spelling = j;
    if (j.is_object()) {
      const auto& o = j.as_object();
      if (o.size() != 1 || !o[0].second.is_null()) return false;
      spelling = Json(o[0].first);
    }
    if (!spelling.is_string()) return false;
    M v{};
    if (desc::read(spelling, v)) return false;
    out = v;
    return true;
  } else if constexpr (std::is_same_v<M, std::map<std::string, std::string>>) {
    if (!j.is_object()) return false;
    std::map<std::string, std::string> m;
    for (const auto& [k, v] : j.as_object()) {
      if (!v.is_string()) return false;
      m[k] = v.as_string();
    }
    out = std::move(m);
    return true;
  } else if constexpr (std::is_same_v<M, std::optional<ExportOptions>>) {
    auto r = from_json<ExportOptions>(j);
    if (!r) return false;
    out = std::move(*r);
    return true;
  } else {
    static_assert(sizeof(M) == 0, "a settings field without a reading rule");
  }
}

SettingsFault fault_of(JsonFailure f) {
  switch (f) {
    case JsonFailure::EndOfInput: return SettingsFault::Eof;
    default: return SettingsFault::Syntax;
  }
}

}  // namespace

Result<SettingsRead, SettingsDamage> read_settings_json(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  auto parsed = parse_json(bytes);
  if (!parsed) {
    const auto& e = parsed.error();
    // Places count from 1, also where nothing was read at all.
    return err(
        SettingsDamage{fault_of(e.failure), std::max<std::uint32_t>(e.line, 1), std::max<std::uint32_t>(e.column, 1)});
  }
  if (!parsed->is_object()) return err(SettingsDamage{SettingsFault::NotAnObject, 0, 0});
  JsonObject members = std::move(parsed->as_object());

  SettingsRead out;
  std::apply(
      [&](const auto&... f) {
        (([&] {
           std::string wire = desc::wire_name(f.name, desc::Rename::Camel, f.marks);
           // A key given twice counts once, by its last value.
           std::optional<Json> value;
           for (auto it = members.begin(); it != members.end();) {
             if (it->first == wire) {
               value = std::move(it->second);
               it = members.erase(it);
             } else {
               ++it;
             }
           }
           if (!value || value->is_null()) return;
           auto& field = out.settings.*(f.ptr);
           auto kept = field;
           if (!take(f.name, *value, field)) {
             field = std::move(kept);
             out.rejected.push_back(wire);
           }
         }()),
         ...);
      },
      Describe<Settings>::fields());
  std::sort(out.rejected.begin(), out.rejected.end());
  // Unknown members, once each (the last value of a repeated key), in order.
  for (auto& [k, v] : members) {
    auto same = std::find_if(out.unknown.begin(), out.unknown.end(), [&](const auto& m) { return m.first == k; });
    if (same != out.unknown.end()) same->second = std::move(v);
    else out.unknown.emplace_back(k, std::move(v));
  }
  return out;
}

namespace {

// The array form of a whole document: its 42 values in field order, read as
// the object of those members (null at an optional member leaves it absent).
Result<Json, std::string> settings_object_of_array(const JsonArray& values) {
  const std::vector<std::string> names = settings_member_names();
  if (values.size() < names.size())
    return err("invalid length " + std::to_string(values.size()) + ", expected struct Settings with " +
               std::to_string(names.size()) + " elements");
  JsonObject o;
  for (std::size_t i = 0; i < names.size(); ++i) o.emplace_back(names[i], values[i]);
  return Json(std::move(o));
}

}  // namespace

Result<Settings, std::string> read_settings_strict(const Json& doc) {
  Result<Settings, std::string> r = err(std::string());
  if (doc.is_array()) {
    auto object = settings_object_of_array(doc.as_array());
    if (!object) return err(object.error());
    r = from_json<Settings>(*object);
    if (r && doc.as_array().size() > object->as_object().size())
      return err("invalid length " + std::to_string(doc.as_array().size()) + ", expected fewer elements in array");
  } else {
    r = from_json<Settings>(doc);
  }
  if (!r) return r;
  const Settings& s = *r;
  for (auto [wire, value] : {std::pair{"fontBody", &s.font_body}, std::pair{"fontMono", &s.font_mono}})
    if (*value && !is_family(**value))
      return err(std::string("invalid value for `") + wire +
                 "`: expected a font family of 1 to 64 letters, digits, blanks and hyphens");
  if (!is_null_text(s.grid_null_text))
    return err(std::string("invalid value for `gridNullText`: expected 1 to 16 characters without control characters"));
  return r;
}

Json settings_to_json(const Settings& s) { return to_json(s); }

namespace {
void sort_keys(Json& j) {
  if (j.is_object()) {
    auto& o = j.as_object();
    std::stable_sort(o.begin(), o.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& m : o) sort_keys(m.second);
  } else if (j.is_array()) {
    for (auto& e : j.as_array()) sort_keys(e);
  }
}
}  // namespace

std::string settings_file_text(const Settings& s, const JsonObject& unknown) {
  Json doc = settings_to_json(s);
  for (const auto& [k, v] : unknown)
    if (!doc.find(k)) doc.push(k, v);
  sort_keys(doc);
  return write_json_pretty(doc);
}

}  // namespace qv
