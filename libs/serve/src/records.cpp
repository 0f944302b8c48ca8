#include "qv/serve/records.h"

QV_CODEC(qv::serve::PairedDevice);
QV_CODEC(qv::serve::OfferEnded);
QV_CODEC(qv::serve::WrongCodes);
QV_CODEC(qv::serve::SharingState);
QV_CODEC(qv::serve::Someone);

namespace qv::serve {

namespace {

Json text_list(const std::vector<std::string>& items) {
  JsonArray a;
  a.reserve(items.size());
  for (const auto& s : items) a.emplace_back(s);
  return Json(std::move(a));
}

Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(); }

}  // namespace

std::string millis_text(std::int64_t unix_ms) { return unix_ms < 0 ? "0" : std::to_string(unix_ms); }

Json to_json(const PairedDevice& d) {
  JsonObject o;
  o.emplace_back("id", Json(d.id.value));
  o.emplace_back("name", Json(d.name));
  o.emplace_back("paired_at", Json(millis_text(d.paired_at)));
  o.emplace_back("last_seen", d.last_seen ? Json(millis_text(*d.last_seen)) : Json());
  o.emplace_back("open", text_list(d.open));
  o.emplace_back("may_write", Json(d.may_write));
  return Json(std::move(o));
}

Json to_json(const OfferEnded& e) {
  const char* why = "withdrawn";
  switch (e.why) {
    case WhyOfferEnded::paired: why = "paired"; break;
    case WhyOfferEnded::expired: why = "expired"; break;
    case WhyOfferEnded::tries_spent: why = "tries_spent"; break;
    case WhyOfferEnded::withdrawn: break;
  }
  JsonObject o;
  o.emplace_back("why", Json(why));
  o.emplace_back("at", Json(millis_text(e.at)));
  return Json(std::move(o));
}

Json to_json(const WrongCodes& w) {
  JsonObject o;
  o.emplace_back("address", Json(w.address));
  o.emplace_back("tries", Json(static_cast<std::int64_t>(w.tries)));
  return Json(std::move(o));
}

Json to_json(const SharingState& s) {
  JsonArray devices;
  for (const auto& d : s.devices) devices.push_back(to_json(d));
  JsonArray wrong;
  for (const auto& w : s.wrong_codes) wrong.push_back(to_json(w));
  JsonObject o;
  o.emplace_back("reachable_at", optional_text(s.reachable_at));
  o.emplace_back("fingerprint", optional_text(s.fingerprint));
  o.emplace_back("code", optional_text(s.code));
  o.emplace_back("devices", Json(std::move(devices)));
  o.emplace_back("offer_ended", s.offer_ended ? to_json(*s.offer_ended) : Json());
  o.emplace_back("wrong_codes", Json(std::move(wrong)));
  return Json(std::move(o));
}

Json to_json(const Someone& s) {
  JsonObject o;
  o.emplace_back("name", optional_text(s.name));
  o.emplace_back("open", text_list(s.open));
  return Json(std::move(o));
}

Json to_json(const std::vector<Someone>& list) {
  JsonArray a;
  for (const auto& s : list) a.push_back(to_json(s));
  return Json(std::move(a));
}

}  // namespace qv::serve
