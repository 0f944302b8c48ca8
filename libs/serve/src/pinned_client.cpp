// The dialling client on libcurl. Trust is replaced, not added to: the
// certificate check compares the presented certificate's fingerprint with
// the pin and looks at nothing else, while OpenSSL still verifies the
// handshake's signatures against that certificate's key.
#include "qv/serve/pinned_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstring>

#include "qv/core/text_util.h"
#include "qv/core/tls_suites.h"
#include "qv/http/body_once.h"
#include "qv/http/client.h"
#include "qv/serve/identity.h"
#include "qv/serve/messages.h"

namespace qv::serve {

// What a pinned client holds between its building and its request: the
// pin. No handle, connection or TLS session is kept: every request makes a
// new connection and a full handshake, so the pin is checked on each.
struct DialClient {
  PinnedTo pin;
};

namespace {

// curl as the whole program sets it up: every block it frees overwritten.
void curl_once() { http::start_curl(); }

std::optional<std::string> leaf_fingerprint(X509_STORE_CTX* ctx) {
  X509* leaf = X509_STORE_CTX_get0_cert(ctx);
  if (!leaf) return std::nullopt;
  unsigned char* der = nullptr;
  int len = i2d_X509(leaf, &der);
  if (len <= 0) return std::nullopt;
  std::string fp = certificate_fingerprint(der, static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return fp;
}

// A certificate other than the pinned one fails the handshake inside the
// TLS stack. The dial's failure carries the stack's own words for it, and
// the did-not-answer sentence around them already says that the machine may
// no longer be the one this device paired with.
int verify_pinned(X509_STORE_CTX* ctx, void* arg) {
  const auto* pin = static_cast<const PinnedTo*>(arg);
  auto fp = leaf_fingerprint(ctx);
  if (fp && *fp == pin->expected) return 1;
  X509_STORE_CTX_set_error(ctx, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

int verify_capturing(X509_STORE_CTX* ctx, void* arg) {
  const auto* cap = static_cast<const Capturing*>(arg);
  if (auto fp = leaf_fingerprint(ctx); fp && cap->seen) {
    std::lock_guard l(cap->seen->m);
    cap->seen->fingerprint = std::move(*fp);
  }
  return 1;
}

CURLcode set_pinned(CURL*, void* ssl_ctx, void* arg) {
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(ssl_ctx), verify_pinned, arg);
  // A received record's plaintext (a pairing's token) is overwritten once it
  // has been read, and when the connection goes.
  SSL_CTX_set_options(static_cast<SSL_CTX*>(ssl_ctx), SSL_OP_CLEANSE_PLAINTEXT);
  return CURLE_OK;
}

CURLcode set_capturing(CURL*, void* ssl_ctx, void* arg) {
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(ssl_ctx), verify_capturing, arg);
  return CURLE_OK;
}

// Where a reply's body goes: a text, or a zeroing holder for a reply that
// carries a credential (a pairing's token).
struct BodySink {
  std::string* body;
  secrets::SecretText* secret;
  std::size_t max;
  bool* cut_short;
  std::size_t size() const { return secret ? secret->size() : body->size(); }
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t bytes = size * n;
  if (bytes > sink->max - std::min(sink->max, sink->size()) || sink->size() > sink->max) {
    *sink->cut_short = true;
    return 0;  // ends the transfer: no more of it is read
  }
  if (sink->secret) sink->secret->append(std::string_view(data, bytes));
  else sink->body->append(data, bytes);
  return bytes;
}

// The bounds of one dial on its clock: curl asks at least once a second,
// bytes or none, and every byte sent or received, and every header line,
// counts as way made.
struct AnswerWatch {
  rt::Clock* clock;
  std::chrono::milliseconds answer_wait, stall, carry;
  rt::Clock::SteadyTime start, last;
  curl_off_t down = 0, up = 0;
  bool begun = false;   // the answer's head has begun
  http::HeadEnd head;   // where the answer's head stands
  bool passed = false;  // a bound passed: the dial was ended
  bool whole = false;   // the bound that passed is the whole exchange's
  std::chrono::milliseconds bound() const { return begun ? stall : answer_wait; }
  std::chrono::milliseconds whole_bound() const { return answer_wait + carry; }
};

int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* w = static_cast<AnswerWatch*>(user);
  const auto now = w->clock->steady_now();
  if (now - w->start >= w->whole_bound()) {
    w->passed = w->whole = true;
    return 1;  // ends the transfer, whatever way it still makes
  }
  if (down != w->down || up != w->up) {
    w->down = down;
    w->up = up;
    w->last = now;
    return 0;
  }
  if (now - w->last < w->bound()) return 0;
  w->passed = true;
  return 1;  // ends the transfer
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* w = static_cast<AnswerWatch*>(user);
  w->begun = true;
  w->head.see(std::string_view(data, size * n));
  w->last = w->clock->steady_now();
  return size * n;
}

struct Easy {
  CURL* e = nullptr;
  curl_slist* headers = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  Easy() : e(curl_easy_init()) {}
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
  ~Easy() {
    if (headers) {
      // A header line may carry the machine's token.
      for (curl_slist* n = headers; n; n = n->next)
        if (n->data) secrets::wipe_bytes(n->data, std::strlen(n->data));
      curl_slist_free_all(headers);
    }
    // Its connection and TLS session go with it.
    if (e) curl_easy_cleanup(e);
  }
};

// The settings every dial shares: https only, no redirect, no proxy from
// the environment, connecting and the handshake bounded, nothing verbose.
void common(Easy& easy, const std::string& url) {
  CURL* e = easy.e;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, easy.errbuf);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(e, CURLOPT_NETRC, long(CURL_NETRC_IGNORED));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(std::chrono::milliseconds(kDialBound).count()));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(e, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
  // The suites the sharing server takes, and no other.
  curl_easy_setopt(e, CURLOPT_SSL_CIPHER_LIST, tls_suites::kTls12);
  curl_easy_setopt(e, CURLOPT_TLS13_CIPHERS, tls_suites::kTls13);
}

// The client's own one-line words for the failure and the URL it was
// sending to.
std::string cause_of(const Easy& easy, CURLcode code, const std::string& url) {
  std::string words = easy.errbuf[0] ? std::string(easy.errbuf) : std::string(curl_easy_strerror(code));
  return words + " (" + url + ")";
}

}  // namespace

std::string_view strip_machine_address(std::string_view address) {
  std::string_view s = text::trim_white_space(address);
  auto starts = [&](std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if (text::ascii_lower(s[i]) != prefix[i]) return false;
    return true;
  };
  if (starts("https://")) s.remove_prefix(8);
  else if (starts("http://")) s.remove_prefix(7);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

AppError machine_did_not_answer(std::string_view address, std::string_view cause) {
  return AppError::connection(std::string(address) + std::string(msg::kDidNotAnswer) + std::string(cause), true);
}

Result<PinnedClient, AppError> build_pinned_client(std::string_view fingerprint) {
  curl_once();
  auto* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !(info->features & CURL_VERSION_SSL))
    return err(AppError::internal(std::string(msg::kNoClient) + "this build's HTTP client speaks no TLS"));
  auto core = std::make_shared<DialClient>();
  core->pin.expected = std::string(fingerprint);
  return PinnedClient(std::move(core));
}

Result<DialAnswer, AppError> PinnedClient::send(std::string_view machine_address, const DialRequest& request) const {
  const std::string url = "https://" + std::string(strip_machine_address(machine_address)) + request.path;
  Easy easy;
  if (!easy.e) return err(AppError::internal(std::string(msg::kNoClient) + "no transfer could be made"));
  common(easy, url);
  // Nothing of this request outlives it: its connection is closed at its
  // end, and no TLS session is kept for a later one to resume.
  curl_easy_setopt(easy.e, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(easy.e, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy.e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  // The pin is the whole of the trust: no authority's certificate is read,
  // which would otherwise be loaded afresh for every request.
  curl_easy_setopt(easy.e, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy.e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy.e, CURLOPT_SSL_CTX_FUNCTION, set_pinned);
  curl_easy_setopt(easy.e, CURLOPT_SSL_CTX_DATA, &core_->pin);
  easy.headers = curl_slist_append(easy.headers, "Expect:");
  if (request.bearer) {
    // Built in a zeroing holder: the line holds the token.
    secrets::SecretText auth("Authorization: Bearer ");
    auth.append(request.bearer->view());
    easy.headers = curl_slist_append(easy.headers, auth.c_str());
  }
  // A question or a pairing is never asked twice behind the person's back:
  // the machine may have acted on it before a kept-alive connection closed.
  http::BodyOnce body;
  if (request.body) {
    easy.headers = curl_slist_append(easy.headers, "Content-Type: application/json");
    body.bytes = *request.body;
    http::post_once(easy.e, body);
  } else if (request.method == "POST") {
    http::post_once(easy.e, body);
  }
  curl_easy_setopt(easy.e, CURLOPT_HTTPHEADER, easy.headers);
  DialAnswer answer;
  curl_easy_setopt(easy.e, CURLOPT_WRITEFUNCTION, on_body);
  if (request.secret_answer) answer.secret_body.emplace();
  BodySink sink{&answer.body, answer.secret_body ? &*answer.secret_body : nullptr, request.max_body, &answer.cut_short};
  curl_easy_setopt(easy.e, CURLOPT_WRITEDATA, &sink);
  rt::Clock& clock = request.clock ? *request.clock : rt::system_clock();
  const auto start = clock.steady_now();
  AnswerWatch watch{&clock, request.answer_wait, request.stall, request.carry, start, start};
  curl_easy_setopt(easy.e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy.e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy.e, CURLOPT_XFERINFODATA, &watch);
  curl_easy_setopt(easy.e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy.e, CURLOPT_HEADERDATA, &watch);
  // A machine that went away without a word (asleep, out of range) is found
  // out while a long question waits, instead of at the bound.
  curl_easy_setopt(easy.e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy.e, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(easy.e, CURLOPT_TCP_KEEPINTVL, 10L);
  CURLcode rc = curl_easy_perform(easy.e);
  if (watch.passed) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(watch.whole ? watch.whole_bound() : watch.bound()).count();
    const std::string_view why = watch.whole ? msg::kNotWholeWithin : msg::kNothingCame;
    return err(machine_did_not_answer(
        machine_address, std::string(why) + std::to_string(seconds) + std::string(msg::kSeconds) + " (" + url + ")"));
  }
  if (rc == CURLE_WRITE_ERROR && answer.cut_short) {
    curl_easy_getinfo(easy.e, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
  }
  // Every dial is a fresh connection, so a machine that closed it without a
  // word had the whole request and may have done what it asked; curl sends
  // nothing again on a connection it did not reuse.
  if (rc == CURLE_SEND_FAIL_REWIND || rc == CURLE_GOT_NOTHING)
    return err(machine_did_not_answer(machine_address, std::string(msg::kClosedBeforeAnswering) + " (" + url + ")"));
  if (rc != CURLE_OK) return err(machine_did_not_answer(machine_address, cause_of(easy, rc, url)));
  // The connection closed inside the answer's head, which curl takes for a
  // whole answer with an empty body.
  if (!watch.head.ended)
    return err(machine_did_not_answer(machine_address, std::string(msg::kClosedInsideHead) + " (" + url + ")"));
  curl_easy_getinfo(easy.e, CURLINFO_RESPONSE_CODE, &answer.status);
  char* type = nullptr;
  if (curl_easy_getinfo(easy.e, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) answer.content_type = type;
  char* location = nullptr;
  if (curl_easy_getinfo(easy.e, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) answer.location = location;
  return answer;
}

Result<void, AppError> look_at_certificate(std::string_view machine_address, const Capturing& capturing) {
  curl_once();
  const std::string url = "https://" + std::string(strip_machine_address(machine_address)) + "/";
  Easy easy;
  if (!easy.e) return err(AppError::internal(std::string(msg::kNoClient) + "no transfer could be made"));
  common(easy, url);
  curl_easy_setopt(easy.e, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(easy.e, CURLOPT_SSL_CTX_FUNCTION, set_capturing);
  curl_easy_setopt(easy.e, CURLOPT_SSL_CTX_DATA, &capturing);
  CURLcode rc = curl_easy_perform(easy.e);
  if (rc != CURLE_OK) return err(machine_did_not_answer(machine_address, cause_of(easy, rc, url)));
  return {};
}

}  // namespace qv::serve
