#include "qv/shell/command_sink.h"

namespace qv::shell {

Json CallAnswer::app_error(std::string_view kind, std::string_view message) {
  Json e = Json::object();
  e.push("kind", std::string(kind));
  Json data = Json::object();
  data.push("message", std::string(message));
  e.push("data", std::move(data));
  return e;
}

bool ChannelOpener::is_reference(const Json& v) {
  if (!v.is_object() || v.as_object().size() != 1) return false;
  const Json* id = v.find("$channel");
  return id && id->is_integer() && !(id->type() == Json::Type::Int && id->as_int() < 0);
}

bool Channel::try_send_text(std::string& text) {
  auto parsed = parse_json(text);
  if (!parsed.ok()) return false;
  Json message = std::move(parsed).value();
  return try_send(message);
}

std::shared_ptr<Channel> ChannelOpener::open(const Json& ref) const {
  if (!fn_ || !is_reference(ref)) return nullptr;
  return fn_(ref.find("$channel")->as_uint());
}

}  // namespace qv::shell
