// Fuzz target of the console reader: any text must read as one document or
// give the one positioned message, never a crash, a leak or undefined
// behaviour; a document read must be valid BSON whose every value renders
// as a cell.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cells.h"
#include "command_document.h"

using namespace qv::driver::mongo;

namespace {

void render_all(const bson_t* doc) {
  bson_iter_t it;
  if (!bson_iter_init(&it, doc)) std::abort();
  std::size_t total = 0;
  while (bson_iter_next(&it)) total += cell_text(it).size();
  total += one_line_document(doc).size();
  (void)total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = parse_command_document(text);
  if (!doc) {
    const auto* q = std::get_if<qv::AppError::Query>(&doc.error().value);
    if (!q || q->message.rfind("this console takes one command document, and the text is not one (line ", 0) != 0)
      std::abort();
    return 0;
  }
  std::size_t offset = 0;
  if (!bson_validate(doc->get(), BSON_VALIDATE_NONE, &offset)) std::abort();
  render_all(doc->get());
  return 0;
}
