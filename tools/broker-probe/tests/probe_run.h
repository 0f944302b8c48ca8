// Runs qv-broker for a test and reads what it printed: its exit status and
// output lines, each line a JSON document, and the message of the failure it
// ended with.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "qv/core/json.h"
#include "qv/testing/test_support.h"

namespace {

const std::string kBin = QV_BIN_DIR;

struct Ran {
  int status;
  std::vector<std::string> lines;
};

// qv-broker with `args` (shell words), its error output discarded.
Ran probe(const std::string& args) {
  std::string out;
  int status = qvtest::run(kBin + "/qv-broker " + args + " 2>/dev/null", &out);
  Ran r{status, {}};
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) r.lines.push_back(line);
  return r;
}

qv::Json json_of(const std::string& line) {
  auto parsed = qv::parse_json(line);
  EXPECT_TRUE(parsed) << line;
  return parsed ? *parsed : qv::Json();
}

// The message of the failure a run ended with (it must have ended with
// status 1): the "message" of its last line's object, or the line itself.
std::string failure_message(const Ran& r) {
  EXPECT_EQ(r.status, 1);
  if (r.lines.empty()) return "";
  const auto j = json_of(r.lines.back());
  if (!j.is_object()) return r.lines.back();
  for (const auto& [kind, payload] : j.as_object())
    if (const auto* m = payload.find("message")) return m->as_string();
  return r.lines.back();
}

}  // namespace
