// The login's pieces and the wording of refused replies.
#include "qv/core/ascii_case.h"
#include "qv/core/text_util.h"
#include "qv/driver-snowflake/snowflake.h"
#include "qv/driver/http/service.h"
#include "qv/driver/line_column.h"
#include "qv/http/client.h"

namespace qv::driver::snowflake {

namespace {
std::string_view without_scheme(std::string_view host) {
  if (text::ascii_istarts_with(host, "https://")) return host.substr(8);
  if (text::ascii_istarts_with(host, "http://")) return host.substr(7);
  return host;
}
}  // namespace

Result<std::string, AppError> base_address(std::string_view host, std::uint16_t port, bool encrypt) {
  return http_service::base_address(host, port, encrypt, http_service::Scheme::Https);
}

std::string account_name(std::string_view host) {
  std::string_view rest = without_scheme(host);
  bool address = !rest.empty();
  std::size_t start = 0;
  while (address) {
    std::size_t dot = rest.find('.', start);
    std::string_view part = rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) address = false;
    for (char c : part) address &= c >= '0' && c <= '9';
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (address) return std::string(rest);
  return std::string(rest.substr(0, rest.find('.')));
}

std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string login_path(std::string_view database) {
  std::string out = "/session/v1/login-request?";
  if (!database.empty()) out += "databaseName=" + form_urlencode(database);
  return out;
}

secrets::SecretText login_body(std::string_view account, std::string_view application, std::string_view database,
                               std::string_view user, std::string_view password) {
  // Written by hand so that the keys stay in ascending byte order.
  std::string out = "{\"data\":{\"ACCOUNT_NAME\":";
  write_json_string(account, out);
  out += ",\"CLIENT_APP_ID\":\"quorvantel\",\"CLIENT_ENVIRONMENT\":{\"APPLICATION\":";
  write_json_string(application, out);
  out += ",\"database\":";
  write_json_string(database, out);
  out += "},\"LOGIN_NAME\":";
  write_json_string(user, out);
  out += ",\"PASSWORD\":";
  secrets::SecretText body(out);
  // The password's JSON text is written into room made for its longest form
  // (each byte a \u escape), so that nothing is moved and left behind, and
  // that room is wiped once the text is in the zeroing holder.
  std::string quoted;
  quoted.reserve(password.size() * 6 + 2);
  write_json_string(password, quoted);
  body.append(quoted);
  secrets::wipe_bytes(quoted.data(), quoted.capacity());
  body.append(",\"SESSION_PARAMETERS\":{}}}");
  return body;
}

std::optional<secrets::SecretText> token_header(std::string_view token) {
  for (char c : token) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return std::nullopt;
  }
  secrets::SecretText header("Snowflake Token=\"");
  header.append(token);
  header.append('"');
  return header;
}

bool names_token(std::string_view key) {
  return key.size() >= 5 && text::ascii_iequals(key.substr(key.size() - 5), "token");
}

AppError error_from_reply(long status, const Json& reply) {
  const Json* message = reply.is_object() ? reply.find("message") : nullptr;
  std::string text = message && message->is_string() ? http::strip_url_credentials(message->as_string())
                                                     : std::string(kRefusedConnection) + std::to_string(status);
  const Json* code = reply.is_object() ? reply.find("code") : nullptr;
  bool login_code = code && code->is_string() && code->as_string().size() >= 3 && code->as_string().starts_with("390");
  if (status == 401 || status == 403 || login_code) return AppError::password_needed(std::move(text));
  return AppError::connection(std::move(text), status >= 500);
}

AppError statement_error(const Json& reply, std::string_view statement) {
  const Json* message = reply.is_object() ? reply.find("message") : nullptr;
  std::string text =
      message && message->is_string() ? http::strip_url_credentials(message->as_string()) : std::string(kSaidNothing);
  const Json* data = reply.is_object() ? reply.find("data") : nullptr;
  std::optional<std::string> state;
  std::optional<std::uint32_t> position;
  if (data && data->is_object()) {
    const Json* s = data->find("sqlState");
    if (s && s->is_string() && s->as_string().size() == 5) state = s->as_string();
    auto natural = [](const Json* v) -> std::optional<std::uint64_t> {
      if (!v || !v->is_integer()) return std::nullopt;
      if (v->type() == Json::Type::Int && v->as_int() < 0) return std::nullopt;
      return v->as_uint();
    };
    auto line = natural(data->find("line")), pos = natural(data->find("pos"));
    if (line && pos) position = position_of_line_column(statement, *line, *pos);
  }
  return AppError::query(std::move(text), std::move(state), position);
}

std::string statement_body(std::string_view statement) {
  std::string out = "{\"sqlText\":";
  write_json_string(statement, out);
  out += '}';
  return out;
}

}  // namespace qv::driver::snowflake
