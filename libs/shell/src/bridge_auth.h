// Who a request of the bridge is: the one-time launch addresses handed out,
// the window credentials they are exchanged for, and the command-line
// client's secret. The server (bridge.cpp) hands over a request's target and
// header values; nothing here sees Beast.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qv::shell::bridge {

// A window's pages live under "/w/<credential>/": the credential travels in
// the page's own address, never in a cookie (a cookie of 127.0.0.1 would go
// to every other server on this host too, whatever its port).
inline constexpr std::string_view kWindowPrefix = "/w/";

// What a request proved about itself.
struct Auth {
  std::set<std::string> labels;  // labels whose credential it carries
  bool cli = false;
  std::string credential;  // the window credential its path began with
  std::string target;      // the request's target without that prefix
  bool any() const { return cli || !labels.empty(); }
};

// A window label as the bridge takes it from a caller: 1 to 80 ASCII
// letters, digits and hyphens.
bool valid_label(std::string_view l);

// Value of one query parameter (not decoded: labels need no escapes).
std::optional<std::string> query_param(std::string_view target, std::string_view name);

// The target without its query and fragment.
std::string_view path_of(std::string_view target);

// A target in origin form ("/path?query"), as the request is then handled.
// An absolute form naming this bridge (`origin`, "http://127.0.0.1:PORT") is
// read as its path; one naming any other host is refused (none), since two
// readers of the request would disagree on where it goes.
std::optional<std::string> origin_form(std::string_view target, std::string_view origin);

// The label a request acts as: the command-line client names any window
// (the main one unless it says), a window only one its credential is bound to.
std::optional<std::string> choose_label(const Auth& a, std::string_view target);

class Credentials {
 public:
  Credentials();

  // The command-line client's secret, shown as "Bearer <secret>".
  const std::string& cli_secret() const { return cli_secret_; }

  // A one-time token that opens `page` as the window `label`.
  std::string issue_launch(std::string label, std::string page);

  struct Exchanged {
    std::string credential;  // the new window credential
    std::string label, page;
  };
  // Spends a launch token for a credential bound to its window; none when the
  // token was never issued or has been spent.
  std::optional<Exchanged> exchange(std::string_view token);

  // What a request with this target and Authorization header value (empty
  // when it has none) proves.
  Auth authenticate(std::string_view target, std::string_view authorization) const;

 private:
  struct Launch {
    std::string label, page;
  };
  std::string cli_secret_;
  mutable std::mutex mu_;
  std::map<std::string, Launch, std::less<>> launches_;          // token -> window
  std::map<std::string, std::string, std::less<>> credentials_;  // credential -> label
};

}  // namespace qv::shell::bridge
