// Fuzz target of the HANA reply reader: arbitrary bytes go through the
// message framing and then every part reader the client uses (errors,
// result metadata and the rows it describes, options, authentication
// fields, LOB pieces, parameter metadata, CESU-8). They must give a message,
// values or an error, never a crash, a leak or undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qv/driver-hana/values.h"
#include "qv/driver-hana/wire.h"

using namespace qv::hana;

namespace {

void read_rows(const Part& rows, const std::vector<FieldMeta>& fields) {
  Reader in(rows.buffer);
  if (fields.empty() || static_cast<std::uint64_t>(rows.arguments) > rows.buffer.size()) return;
  for (std::int32_t r = 0; r < rows.arguments; ++r)
    for (const auto& f : fields) {
      auto v = read_value(in, f.type, f.fraction);
      if (!v) return;
      if (auto* t = std::get_if<Text>(&*v)) (void)utf8_to_cesu8(t->utf8);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto m = decode_message(bytes);
  if (!m) return 0;
  std::vector<FieldMeta> fields;
  for (const Part& p : m->parts) {
    switch (p.kind) {
      case PartKind::Error: (void)read_errors(p.buffer, p.arguments); break;
      case PartKind::ResultSetMetadata:
        if (auto f = read_result_metadata(p.buffer, p.arguments)) fields = *f;
        break;
      case PartKind::ResultSet: read_rows(p, fields); break;
      case PartKind::ConnectOptions:
      case PartKind::DbConnectInfo: (void)read_options(p.buffer, p.arguments); break;
      case PartKind::Authentication:
        if (auto a = read_auth_fields(p.buffer))
          for (const auto& f : *a) (void)read_auth_fields(f);
        break;
      case PartKind::ReadLobReply:
        if (auto l = read_read_lob_reply(p.buffer)) (void)cesu8_to_utf8(l->data);
        break;
      case PartKind::ParameterMetadata: (void)read_parameter_metadata(p.buffer, p.arguments); break;
      case PartKind::ClientInfo: (void)read_client_info(p.buffer, p.arguments); break;
      default: (void)cesu8_to_utf8(p.buffer); break;
    }
  }
  return 0;
}
