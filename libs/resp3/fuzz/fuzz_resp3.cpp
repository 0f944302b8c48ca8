// Fuzz target of the reply reader: arbitrary bytes, fed in two pieces split
// where the first byte says, must give values or a fault, never a crash, a
// leak or undefined behaviour; every value read must write out as bytes
// that read back to a value writing the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qv/resp3/reader.h"
#include "qv/resp3/writer.h"

using namespace qv::resp3;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t split = data[0] % (all.size() + 1);
  Reader r;
  auto drain = [&]() -> bool {
    for (;;) {
      auto v = r.next();
      if (!v) return false;
      if (!*v) return true;
      std::string bytes = value_bytes(**v);
      auto again = read_one(bytes);
      if (!again) std::abort();
      if (value_bytes(*again) != bytes) std::abort();
    }
  };
  r.feed(all.substr(0, split));
  if (!drain()) return 0;
  r.feed(all.substr(split));
  (void)drain();
  return 0;
}
