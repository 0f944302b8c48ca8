// Sub-commands of the qv-core probe for the connection checks, the masking of
// connection strings and the settings readers.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

#include "qv/core/connection_check.h"
#include "qv/core/probe.h"
#include "qv/core/settings.h"

namespace qv {
namespace {

std::string read_input(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::ifstream f(args[0], std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  return std::string((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
}

const bool probe_mask =
    probe::add("mask", "TEXT: the connection string with every password masked", [](const auto& args) {
      if (args.size() != 1) {
        std::fputs("usage: qv-core mask TEXT\n", stderr);
        return 2;
      }
      std::printf("%s\n", mask_connection_string_password(args[0]).c_str());
      return 0;
    });

const bool probe_shape = probe::add(
    "check-shape", "read a connection or broker draft (JSON) on stdin, print the first broken rule or \"ok\"",
    [](const auto&) {
      auto j = parse_json(read_input({}));
      if (!j) {
        std::printf("%s\n", j.error().message.c_str());
        return 2;
      }
      std::optional<ShapeFault> fault;
      if (j->find("endpoints")) {
        auto d = from_json<BrokerDraft>(*j);
        if (!d) {
          std::printf("%s\n", d.error().c_str());
          return 2;
        }
        fault = check_shape(into_config(std::move(*d), std::nullopt));
      } else {
        auto d = from_json<ConnectionDraft>(*j);
        if (!d) {
          std::printf("%s\n", d.error().c_str());
          return 2;
        }
        fault = check_shape(into_config(std::move(*d)));
      }
      std::printf("%s\n", fault ? std::string(message(*fault)).c_str() : "ok");
      return fault ? 1 : 0;
    });

const bool probe_defaults = probe::add("default-settings", "print the default settings document", [](const auto&) {
  std::fputs(write_json_pretty(settings_to_json(make_default_settings())).c_str(), stdout);
  return 0;
});

const bool probe_read =
    probe::add("read-settings", "[FILE]: read a stored settings document (stdin without FILE) as the store reads it",
               [](const auto& args) {
                 auto r = read_settings_json(read_input(args));
                 Json out = Json::object();
                 if (!r) {
                   out.push("damage", to_json(r.error()));
                   std::fputs(write_json_pretty(out).c_str(), stdout);
                   return 1;
                 }
                 out.push("settings", settings_to_json(r->settings));
                 Json rejected = Json::array();
                 for (const auto& name : r->rejected) rejected.push_back(name);
                 out.push("rejected", std::move(rejected));
                 out.push("unknown", Json(r->unknown));
                 std::fputs(write_json_pretty(out).c_str(), stdout);
                 return 0;
               });

const bool probe_strict = probe::add(
    "read-settings-strict", "read a whole settings document on stdin as the save command reads it", [](const auto&) {
      auto j = parse_json(read_input({}));
      if (!j) {
        std::printf("%s\n", j.error().message.c_str());
        return 1;
      }
      auto r = read_settings_strict(*j);
      if (!r) {
        std::printf("%s\n", r.error().c_str());
        return 1;
      }
      std::printf("%s\n", to_json_text(*r).c_str());
      return 0;
    });

}  // namespace
}  // namespace qv
