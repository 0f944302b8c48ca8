#include "qv/core/workspace.h"

#include "qv/core/text_util.h"

namespace qv {

bool is_colour(std::string_view v) {
  if (v.empty() || v[0] != '#') return false;
  if (v.size() != 4 && v.size() != 5 && v.size() != 7 && v.size() != 9) return false;
  for (std::size_t i = 1; i < v.size(); ++i) {
    char c = v[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

Result<ThemeDocument, ThemeSkip> check_theme_document(ThemeDocument doc) {
  if (text::is_blank(doc.name)) return err(ThemeSkip::Unnamed);
  for (const auto* scheme : {&doc.light, &doc.dark})
    for (const auto& [role, value] : *scheme)
      if (!is_colour(value)) return err(ThemeSkip::NotAColour);
  return doc;
}

}  // namespace qv
