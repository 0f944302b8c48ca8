// Fuzz target of the readers a cluster's bytes reach: the first byte picks
// a RESULT body (every cell then decoded by its column's type), a type
// description followed by a value of that type, an ERROR body, or a frame
// header. Any input must give a value or a refusal, never a crash, a leak,
// undefined behaviour or a read past the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qv/cql/result.h"
#include "qv/cql/types.h"
#include "qv/cql/wire.h"

using namespace qv::cql;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      auto r = read_result(body);
      if (!r || r->kind != ResultKind::Rows) break;
      const RowsPage& page = r->rows;
      for (std::size_t row = 0; row < page.row_count; ++row)
        for (std::size_t c = 0; c < page.columns.size(); ++c) {
          auto cell = page.cell(row, c);
          if (!cell) continue;
          if (cell->data() < page.body.data() || cell->data() + cell->size() > page.body.data() + page.body.size())
            std::abort();
          (void)decode_value(page.columns[c].type, *cell);
        }
      break;
    }
    case 1: {
      WireReader in(body);
      auto t = read_type(in);
      if (!t) break;
      std::string_view rest(body);
      rest.remove_prefix(in.position());
      (void)decode_value(*t, rest);
      // A type read back from its own bytes is the same type.
      WireWriter w;
      write_type(w, *t);
      std::string again = w.take();
      WireReader in2(again);
      auto t2 = read_type(in2);
      if (t->kind != TypeKind::Custom && (!t2 || t2->kind != t->kind)) std::abort();
      break;
    }
    case 2: {
      if (auto e = read_error(body)) (void)describe(*e);
      break;
    }
    default: {
      if (body.size() >= kHeaderSize) (void)read_header(reinterpret_cast<const std::uint8_t*>(body.data()));
      std::string_view v(body);
      while (!v.empty() && read_signed_vint(v)) {
      }
    }
  }
  return 0;
}
