// The client on libcurl's multi interface. Every call into curl happens with
// the core's mutex held, and curl's callbacks (socket, timer, write, header,
// socket open and close) run inside those calls, so they touch the core's
// state without locking again. Socket readiness and curl's timer come from
// the runtime's io_context; a transfer's reader waits on a one-slot channel
// that the callbacks poke, so a wake-up sent before the wait is not lost.
#include "qv/core/ascii_case.h"
#include "qv/core/base64.h"
#include "qv/http/body_once.h"
#include "qv/http/client.h"

#include <cstring>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/post.hpp>
#include <curl/curl.h>
#include <poll.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>

#include "qv/runtime/channel.h"
#include "qv/runtime/runtime.h"
#include "qv/core/tls_suites.h"
#include "qv/secrets/freed_memory.h"
#include "messages.h"

namespace qv::http {

namespace asio = boost::asio;

std::optional<std::string> url_fault(std::string_view url) {
  CURLU* handle = curl_url();
  if (!handle) return std::string("out of memory");
  CURLUcode code = curl_url_set(handle, CURLUPART_URL, std::string(url).c_str(), 0);
  curl_url_cleanup(handle);
  if (code == CURLUE_OK) return std::nullopt;
  return std::string(curl_url_strerror(code));
}

std::string strip_url_credentials(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t at = text.find("//", i);
    if (at == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, at + 2 - i));
    std::size_t start = at + 2;
    std::size_t slash = text.find('/', start);
    std::size_t end = slash == std::string_view::npos ? text.size() : slash;
    std::size_t last_at = text.substr(start, end - start).rfind('@');
    i = last_at == std::string_view::npos ? start : start + last_at + 1;
  }
  return out;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string body_excerpt(std::string_view body) {
  std::string out;
  bool gap = false;
  for (char c : trim_blanks(body)) {
    if (is_blank(c)) {
      gap = true;
      continue;
    }
    if (gap) out.push_back(' ');
    gap = false;
    out.push_back(c);
    if (out.size() > kBodyExcerptLimit) break;
  }
  if (out.size() <= kBodyExcerptLimit) return out;
  // Cut before the character that the limit would split.
  std::size_t cut = kBodyExcerptLimit;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  out.resize(cut);
  return out + "...";
}

void HeadEnd::see(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    const std::size_t sp = line.find(' ');
    status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    ended = false;
  } else if ((line == "\r\n" || line == "\n") && status >= 200) {
    ended = true;
  }
}

bool holds_line_break(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool holds_control_character(std::string_view text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  return false;
}

std::string url_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

secrets::SecretText basic_authorization(std::string_view user, std::string_view password) {
  secrets::SecretText pair;
  pair.append(user);
  pair.append(':');
  pair.append(password);
  // Room for the whole text up front, so that nothing is moved (and left
  // behind) while it is written; wiped before it goes.
  std::string coded;
  coded.reserve((pair.size() + 2) / 3 * 4);
  qv::text::append_base64(coded, pair.view());
  secrets::SecretText out("Basic ");
  out.append(coded);
  secrets::wipe_bytes(coded.data(), coded.capacity());
  return out;
}

namespace {

// curl's allocator: each block is overwritten before it goes back.
char* curl_strdup(const char* s) {
  const std::size_t n = std::strlen(s) + 1;
  char* p = static_cast<char*>(std::malloc(n));
  if (p) std::memcpy(p, s, n);
  return p;
}
void* curl_calloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }

void global_init() { start_curl(); }

}  // namespace

void start_curl() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init_mem(CURL_GLOBAL_DEFAULT, secrets::plain_malloc, secrets::wiping_free, secrets::wiping_realloc,
                         curl_strdup, curl_calloc);
  });
}

// One socket curl asked us to watch.
struct Sock {
  explicit Sock(const asio::any_io_executor& ex, int fd) : d(ex, fd) {}
  asio::posix::stream_descriptor d;
  int what = 0;
  bool reading = false;
  bool writing = false;
};

struct ClientCore : std::enable_shared_from_this<ClientCore> {
  ClientCore(asio::any_io_executor e, ClientOptions o) : ex(std::move(e)), timer(ex), options(std::move(o)) {}
  ~ClientCore();

  std::mutex m;
  asio::any_io_executor ex;
  asio::steady_timer timer;
  ClientOptions options;
  CURLM* multi = nullptr;
  std::map<int, std::shared_ptr<Sock>> socks;
  std::map<CURL*, std::shared_ptr<Transfer>> live;

  // Under m.
  void act(int fd, int events);
  void collect_done();
  void arm(const std::shared_ptr<Sock>& s, int fd);
  void forget_socket(int fd);
};

struct Transfer {
  std::shared_ptr<ClientCore> core;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  std::string url;
  std::string body;
  secrets::SecretText secret_body;
  // The body of a request that may not be sent again, read from `body` or
  // `secret_body`, or its form: each field's value, read from `fields`.
  BodyOnce once;
  std::vector<FormField> fields;
  std::vector<BodyOnce> fields_once;
  char errbuf[CURL_ERROR_SIZE] = {};
  rt::Channel<char> wake{1};

  // Under core->m.
  HeadEnd head_end;
  std::vector<std::pair<std::string, std::string>> header_list;
  bool headers_done = false;
  bool done = false;
  bool removed = false;
  CURLcode result = CURLE_OK;
  // The body received: the bytes before `head` were handed over already.
  // Its storage is kept from piece to piece, and what was handed over is
  // dropped once it is at least half of it, so each byte moves at most once.
  // It is overwritten whenever it is let go of: an answer may carry a
  // credential (a login's token).
  std::vector<char, secrets::ZeroingAllocator<char>> buffer;
  std::size_t head = 0;
  std::size_t waiting() const { return buffer.size() - head; }
  bool paused = false;
  // The connect time-out, when it is the only time-out the request can meet.
  std::optional<std::chrono::milliseconds> connect_bound;

  void poke() { (void)wake.try_send('x'); }
  // Under core->m: takes the transfer out of the multi handle and frees it.
  void remove() {
    if (removed) return;
    removed = true;
    curl_multi_remove_handle(core->multi, easy);
    core->live.erase(easy);
    curl_easy_cleanup(easy);
    easy = nullptr;
    if (headers) {
      // A header line may carry a credential (the default Authorization).
      for (curl_slist* n = headers; n; n = n->next)
        if (n->data) secrets::wipe_bytes(n->data, std::strlen(n->data));
      curl_slist_free_all(headers);
    }
    headers = nullptr;
    if (mime) curl_mime_free(mime);
    mime = nullptr;
  }
};

namespace {

int on_socket(CURL*, curl_socket_t fd, int what, void* userp, void*) {
  auto* core = static_cast<ClientCore*>(userp);
  if (what == CURL_POLL_REMOVE) {
    core->forget_socket(fd);
    return 0;
  }
  auto it = core->socks.find(fd);
  std::shared_ptr<Sock> s;
  if (it == core->socks.end()) {
    s = std::make_shared<Sock>(core->ex, fd);
    core->socks.emplace(fd, s);
  } else {
    s = it->second;
  }
  s->what = what;
  core->arm(s, fd);
  return 0;
}

int on_timer(CURLM*, long timeout_ms, void* userp) {
  auto* core = static_cast<ClientCore*>(userp);
  core->timer.cancel();
  if (timeout_ms < 0) return 0;
  std::weak_ptr<ClientCore> weak = core->weak_from_this();
  core->timer.expires_after(std::chrono::milliseconds(timeout_ms));
  core->timer.async_wait([weak](const boost::system::error_code& ec) {
    if (ec) return;
    auto c = weak.lock();
    if (!c) return;
    std::lock_guard g(c->m);
    c->act(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

curl_socket_t on_open_socket(void*, curlsocktype, curl_sockaddr* addr) {
  int fd = ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

int on_close_socket(void* userp, curl_socket_t fd) {
  auto* core = static_cast<ClientCore*>(userp);
  core->forget_socket(fd);
  return ::close(fd);
}

std::size_t on_write(char* data, std::size_t size, std::size_t n, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  std::size_t bytes = size * n;
  if (t->waiting() >= t->core->options.read_ahead) {
    // The reader has not caught up: hold the server back until it does.
    t->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  t->headers_done = true;
  if (t->head != 0 && t->head >= t->buffer.size() / 2) {
    t->buffer.erase(t->buffer.begin(), t->buffer.begin() + static_cast<std::ptrdiff_t>(t->head));
    t->head = 0;
  }
  t->buffer.insert(t->buffer.end(), data, data + bytes);
  t->poke();
  return bytes;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  std::string_view line(data, size * n);
  t->head_end.see(line);
  if (line.starts_with("HTTP/")) {
    // A new block of headers (after an interim 1xx answer, for instance).
    t->header_list.clear();
  } else if (line == "\r\n" || line == "\n") {
    if (t->head_end.ended) {
      t->headers_done = true;
      t->poke();
    }
  } else {
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
      t->header_list.emplace_back(trim_blanks(line.substr(0, colon)), trim_blanks(line.substr(colon + 1)));
  }
  return size * n;
}

CURLcode on_ssl_context(CURL*, void* curl_ctx, void* userp) {
  auto* config = static_cast<const tls::TlsClientConfig*>(userp);
  auto* ours = static_cast<SSL_CTX*>(config->native_handle());
  auto* theirs = static_cast<SSL_CTX*>(curl_ctx);
  // The program's trust decides, never curl's own bundle.
  if (X509_STORE* store = SSL_CTX_get_cert_store(ours)) {
    X509_STORE_up_ref(store);
    SSL_CTX_set_cert_store(theirs, store);
  }
  // A received record's plaintext (a login's token) is overwritten once it
  // has been read, and when the connection goes.
  SSL_CTX_set_options(theirs, SSL_OP_CLEANSE_PLAINTEXT);
  return CURLE_OK;
}

Error error_of(CURLcode code, const char* errbuf, CURL* easy) {
  Error e;
  std::string words = errbuf && errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  e.text = strip_url_credentials(words);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: e.kind = ErrorKind::Timeout; break;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_OUT_OF_MEMORY: e.kind = ErrorKind::Request; break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED: {
      e.kind = ErrorKind::Tls;
      tls::TlsError te;
      te.stack_text = e.text;
      long verify = X509_V_OK;
      if (easy) curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
      if (code == CURLE_PEER_FAILED_VERIFICATION) {
        e.certificate_refused = true;
        te.code = ERR_PACK(ERR_LIB_SSL, 0, SSL_R_CERTIFICATE_VERIFY_FAILED);
        // curl's own name check leaves the chain's result at OK.
        te.verify_result = verify != X509_V_OK ? verify : X509_V_ERR_HOSTNAME_MISMATCH;
      } else if (words.find("certificate required") != std::string::npos) {
        te.code = ERR_PACK(ERR_LIB_SSL, 0, SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED);
      } else {
        te.code = ERR_PACK(ERR_LIB_SSL, 0, SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE);
      }
      e.tls = tls::describe_tls_failure(te);
      if (e.tls) e.text = e.tls->message;
      break;
    }
    default: e.kind = ErrorKind::Network; break;
  }
  return e;
}

// The host and port an address names, as "host port N".
std::string host_and_port(const std::string& url) {
  std::string out;
  CURLU* u = curl_url();
  if (!u) return out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
      out = std::string(host) + " port " + port;
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

// Whether a finished transfer failed: curl said so, or the connection
// closed before the answer's headers were whole, which curl takes for an
// answer with an empty body.
bool failed(const Transfer& t) { return t.result != CURLE_OK || !t.head_end.ended; }

// A finished transfer's failure. curl words an expired connect time-out
// with the time it measured; it is told here with the bound that was set.
Error failure_of(const Transfer& t) {
  auto lost = [](const char* text) {
    Error e;
    e.kind = ErrorKind::Network;
    e.text = text;
    return e;
  };
  // curl would have sent a request that may not go twice again.
  if (t.result == CURLE_SEND_FAIL_REWIND) return lost(msg::kClosedBeforeAnswering);
  if (t.result == CURLE_OK) return lost(msg::kClosedInsideHeaders);
  Error e = error_of(t.result, t.errbuf, t.easy);
  if (e.kind == ErrorKind::Timeout && t.connect_bound) {
    std::string where = host_and_port(t.url);
    if (where.empty()) where = "the server";
    // The connection was taken but the TLS handshake never answered: on that
    // port the server most likely speaks plain HTTP, which waits for a request
    // line a TLS greeting never sends.
    std::string_view words(t.errbuf);
    if (t.url.starts_with("https://") && words.find("SSL connection timeout") != std::string_view::npos)
      e.text =
          strip_url_credentials(where + " took the connection and answered nothing to the TLS handshake within " +
                                std::to_string(t.connect_bound->count()) + " ms: that port likely serves plain HTTP. " +
                                t.core->options.unanswered_tls_advice);
    else
      e.text = strip_url_credentials("no connection to " + where + " was made within the connect time-out of " +
                                     std::to_string(t.connect_bound->count()) + " ms");
  }
  return e;
}

// A request curl may send again by itself unless told otherwise: one that
// carries nothing and asks for nothing to be changed.
bool may_repeat(const Request& request) {
  if (request.repeatable) return *request.repeatable;
  if (!std::holds_alternative<std::monostate>(request.body)) return false;
  if (!request.method) return true;
  for (const char* safe : {"GET", "HEAD", "OPTIONS"})
    if (qv::text::ascii_iequals(*request.method, safe)) return true;
  return false;
}

Error request_error(std::string text) {
  Error e;
  e.kind = ErrorKind::Request;
  e.text = std::move(text);
  return e;
}

}  // namespace

ClientCore::~ClientCore() {
  // Every transfer holds the core, so none is live by now: each was removed
  // by its Response or by the send that made it.
  std::lock_guard g(m);
  timer.cancel();
  if (multi) curl_multi_cleanup(multi);
  multi = nullptr;
  for (auto& [fd, s] : socks) {
    s->d.release();
  }
  socks.clear();
}

void ClientCore::forget_socket(int fd) {
  auto it = socks.find(fd);
  if (it == socks.end()) return;
  it->second->what = 0;
  // The descriptor stays curl's: release it from Asio rather than close it.
  it->second->d.release();
  socks.erase(it);
}

void ClientCore::arm(const std::shared_ptr<Sock>& s, int fd) {
  std::weak_ptr<ClientCore> weak = weak_from_this();
  auto wait = [&](bool in) {
    auto handler = [weak, s, fd, in](const boost::system::error_code& ec) {
      auto c = weak.lock();
      if (!c) return;
      std::lock_guard g(c->m);
      (in ? s->reading : s->writing) = false;
      auto it = c->socks.find(fd);
      if (ec || it == c->socks.end() || it->second != s) return;
      c->act(fd, in ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
      it = c->socks.find(fd);
      if (it != c->socks.end() && it->second == s) c->arm(s, fd);
    };
    (in ? s->reading : s->writing) = true;
    // Asio's reactor reports edges: bytes curl left unread raise no new one,
    // and a sender held back by a full window sends none. So the socket's
    // level is looked at first, and a ready socket is acted on at once.
    pollfd p{fd, static_cast<short>(in ? POLLIN : POLLOUT), 0};
    if (::poll(&p, 1, 0) > 0 && p.revents != 0) asio::post(ex, [handler] { handler(boost::system::error_code()); });
    else
      s->d.async_wait(in ? asio::posix::stream_descriptor::wait_read : asio::posix::stream_descriptor::wait_write,
                      std::move(handler));
  };
  if ((s->what & CURL_POLL_IN) && !s->reading) wait(true);
  if ((s->what & CURL_POLL_OUT) && !s->writing) wait(false);
}

void ClientCore::act(int fd, int events) {
  if (!multi) return;
  int running = 0;
  curl_multi_socket_action(multi, fd, events, &running);
  collect_done();
}

void ClientCore::collect_done() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    auto it = live.find(msg->easy_handle);
    if (it == live.end()) continue;
    it->second->done = true;
    it->second->result = msg->data.result;
    it->second->poke();
  }
}

// ---- Response ---------------------------------------------------------------------

Response::Response(std::shared_ptr<Transfer> t) : t_(std::move(t)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&& o) noexcept {
  if (this != &o) {
    Response dropped(std::move(*this));
    t_ = std::move(o.t_);
  }
  return *this;
}
Response::~Response() {
  if (!t_) return;
  auto core = t_->core;
  std::lock_guard g(core->m);
  t_->remove();
  t_->wake.close();
}

long Response::status() const {
  std::lock_guard g(t_->core->m);
  return t_->head_end.status;
}

std::optional<std::string> Response::header(std::string_view name) const {
  std::lock_guard g(t_->core->m);
  for (auto& [k, v] : t_->header_list)
    if (qv::text::ascii_iequals(k, name)) return v;
  return std::nullopt;
}

namespace {

// Hands the next piece of the body to `take` (its bytes, valid only during
// the call): true then, false at the body's end.
template <class Take>
asio::awaitable<HttpResult<bool>> next_piece(const std::shared_ptr<Transfer>& t, Take take) {
  for (;;) {
    {
      std::lock_guard g(t->core->m);
      if (t->waiting() != 0) {
        // Pieces of a bounded size, so that a reader that turns each piece
        // into one unit of work (a chunk of rows) gets units of even size.
        const std::size_t n = std::min(t->waiting(), t->core->options.largest_piece);
        take(std::string_view(t->buffer.data() + t->head, n));
        t->head += n;
        if (t->head == t->buffer.size()) {
          t->buffer.clear();
          t->head = 0;
        }
        if (t->paused && !t->removed && t->waiting() < t->core->options.read_ahead) {
          t->paused = false;
          curl_easy_pause(t->easy, CURLPAUSE_CONT);
        }
        co_return true;
      }
      if (t->done) {
        if (!failed(*t)) co_return false;
        co_return qv::err(failure_of(*t));
      }
      if (t->removed) co_return qv::err(request_error(msg::kTransferRemoved));
    }
    auto woke = co_await t->wake.recv();
    if (!woke) {
      std::lock_guard g(t->core->m);
      if (!t->done && t->waiting() == 0) co_return qv::err(request_error(msg::kTransferRemoved));
    }
  }
}

}  // namespace

asio::awaitable<HttpResult<std::optional<std::string>>> Response::next() {
  std::string piece;
  auto more = co_await next_piece(t_, [&](std::string_view bytes) { piece.assign(bytes); });
  if (!more) co_return qv::err(std::move(more).error());
  if (!*more) co_return std::optional<std::string>();
  co_return std::optional<std::string>(std::move(piece));
}

namespace {

// The rest of the body appended to a text of type T.
template <class T>
asio::awaitable<HttpResult<T>> read_rest(std::shared_ptr<Transfer> t) {
  T all;
  for (;;) {
    auto more = co_await next_piece(t, [&](std::string_view bytes) { all.append(bytes); });
    if (!more) co_return qv::err(std::move(more).error());
    if (!*more) co_return all;
  }
}

}  // namespace

asio::awaitable<HttpResult<std::string>> Response::read_all() { return read_rest<std::string>(t_); }

asio::awaitable<HttpResult<secrets::SecretText>> Response::read_all_secret() {
  return read_rest<secrets::SecretText>(t_);
}

// ---- Client -----------------------------------------------------------------------

Client::Client(rt::Runtime& runtime, ClientOptions options) {
  global_init();
  core_ = std::make_shared<ClientCore>(runtime.executor(), std::move(options));
  core_->multi = curl_multi_init();
  // Out of memory: every send answers that the client could not be set up.
  if (!core_->multi) return;
  curl_multi_setopt(core_->multi, CURLMOPT_SOCKETFUNCTION, on_socket);
  curl_multi_setopt(core_->multi, CURLMOPT_SOCKETDATA, core_.get());
  curl_multi_setopt(core_->multi, CURLMOPT_TIMERFUNCTION, on_timer);
  curl_multi_setopt(core_->multi, CURLMOPT_TIMERDATA, core_.get());
  // HTTP/1.1 only: one request per connection at a time, never pipelined.
  curl_multi_setopt(core_->multi, CURLMOPT_PIPELINING, long(CURLPIPE_NOTHING));
}

Client::~Client() = default;

std::size_t Client::transfers() const {
  std::lock_guard g(core_->m);
  return core_->live.size();
}

namespace {

// Removes a transfer that never became a Response.
struct TransferGuard {
  std::shared_ptr<Transfer> t;
  ~TransferGuard() {
    if (!t) return;
    std::lock_guard g(t->core->m);
    t->remove();
  }
};

}  // namespace

namespace {

// The address with the parameters added to its query: after "?" when it has
// none, after "&" when it has one already, before any "#fragment".
std::string with_params(std::string_view url, const std::vector<std::pair<std::string, std::string>>& params) {
  if (params.empty()) return std::string(url);
  const std::size_t hash = url.find('#');
  const std::string_view base = url.substr(0, hash);
  std::string out(base);
  const std::size_t query = base.find('?');
  char sep = query == std::string_view::npos ? '?' : (base.back() == '?' || base.back() == '&') ? '\0' : '&';
  for (const auto& [name, value] : params) {
    if (sep) out += sep;
    sep = '&';
    out += url_encode(name);
    out += '=';
    out += url_encode(value);
  }
  if (hash != std::string_view::npos) out += url.substr(hash);
  return out;
}

}  // namespace

asio::awaitable<HttpResult<Response>> Client::send(Request request) {
  auto core = core_;
  const auto& o = core->options;
  bool https = request.url.starts_with("https://");
  if (!https && !request.url.starts_with("http://")) co_return qv::err(request_error(msg::kClientSpeaksOnlyHttp));
  if (https && !o.tls) co_return qv::err(request_error(msg::kClientHasNoTLS));
  if (!core->multi) co_return qv::err(request_error(msg::kHTTPClientCouldNot));
  // Why a header cannot go as it stands, or nothing.
  auto header_fault = [&](std::string_view name, std::string_view value) -> std::optional<std::string> {
    if (holds_line_break(name) || holds_line_break(value)) return "a header holding a line break cannot be sent";
    if (holds_control_character(value)) return "a header value holding a control character cannot be sent";
    // A colon would end the name early and make the rest a value.
    if (name.find(':') != std::string_view::npos) return "a header name holding a colon cannot be sent";
    if (o.authorization && qv::text::ascii_iequals(name, "authorization"))
      return "this client sends its own Authorization header";
    return std::nullopt;
  };
  for (auto& [k, v] : request.headers)
    if (auto fault = header_fault(k, v)) co_return qv::err(request_error(*fault));
  for (auto& h : request.secret_headers)
    if (auto fault = header_fault(h.name, h.value.view())) co_return qv::err(request_error(*fault));
  if (o.authorization &&
      (holds_line_break(o.authorization->view()) || holds_control_character(o.authorization->view())))
    co_return qv::err(request_error(msg::kHeaderValueHoldingControl));

  auto t = std::make_shared<Transfer>();
  t->core = core;
  t->url = with_params(request.url, request.params);
  CURL* e = curl_easy_init();
  if (!e) co_return qv::err(request_error(msg::kHTTPClientCouldNotMake));
  t->easy = e;
  TransferGuard guard{nullptr};

  curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // A path is sent as the caller built it: "." and ".." segments inside an
  // inserted name are never resolved into another endpoint.
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(e, CURLOPT_NETRC, long(CURL_NETRC_IGNORED));
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, long(o.idle_expiry.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, long(o.keepalive_idle.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, long(o.keepalive_idle.count()));
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, core.get());
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, on_close_socket);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, core.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  if (o.connect_timeout) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(o.connect_timeout->count()));
  if (o.connect_timeout && !request.timeout) t->connect_bound = o.connect_timeout;
  if (request.timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(request.timeout->count()));
  if (https) {
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, o.tls.get());
    long verify = o.tls->verifies() ? 1L : 0L;
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, verify);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
    // The same versions and suites as the program's other TLS clients.
    curl_easy_setopt(e, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(e, CURLOPT_SSL_CIPHER_LIST, tls_suites::kTls12);
    curl_easy_setopt(e, CURLOPT_TLS13_CIPHERS, tls_suites::kTls13);
  }

  // No interim "100 Continue" round trip before a large body.
  t->headers = curl_slist_append(t->headers, "Expect:");
  // "Name;" is curl's way to send a header whose value is empty ("Name:" alone
  // would remove the header).
  for (auto& [k, v] : request.headers)
    t->headers = curl_slist_append(t->headers, (v.empty() ? k + ";" : k + ": " + v).c_str());
  // Lines that hold a credential are built in zeroing buffers.
  auto secret_line = [&](std::string_view name, const secrets::SecretText& value) {
    std::vector<char, secrets::ZeroingAllocator<char>> line;
    line.reserve(name.size() + 2 + value.size() + 1);
    line.insert(line.end(), name.begin(), name.end());
    if (value.empty()) {
      line.push_back(';');
    } else {
      line.push_back(':');
      line.push_back(' ');
      line.insert(line.end(), value.view().begin(), value.view().end());
    }
    line.push_back('\0');
    t->headers = curl_slist_append(t->headers, line.data());
  };
  if (o.authorization) secret_line("Authorization", *o.authorization);
  for (const auto& h : request.secret_headers) secret_line(h.name, h.value);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);

  const bool repeatable = may_repeat(request);
  auto* secret = std::get_if<secrets::SecretText>(&request.body);
  if (auto* text = std::get_if<std::string>(&request.body); text || secret) {
    // curl would label the text a form ("application/x-www-form-urlencoded");
    // it goes out with the content type the caller names, or with none.
    bool typed = std::any_of(request.headers.begin(), request.headers.end(),
                             [](const auto& h) { return qv::text::ascii_iequals(h.first, "Content-Type"); });
    if (!typed) {
      t->headers = curl_slist_append(t->headers, "Content-Type:");
      curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    }
    if (text) t->body = std::move(*text);
    else t->secret_body = std::move(*secret);
    const std::string_view sent = text ? std::string_view(t->body) : t->secret_body.view();
    if (repeatable) {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(sent.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, sent.data());
    } else {
      t->once.bytes = sent;
      post_once(e, t->once);
    }
  } else if (auto* fields = std::get_if<std::vector<FormField>>(&request.body)) {
    t->mime = curl_mime_init(e);
    t->fields = std::move(*fields);
    // Not grown past here: each part reads from its own slot.
    if (!repeatable) t->fields_once.resize(t->fields.size());
    for (std::size_t i = 0; i < t->fields.size(); ++i) {
      const FormField& f = t->fields[i];
      curl_mimepart* part = curl_mime_addpart(t->mime);
      curl_mime_name(part, f.name.c_str());
      if (repeatable) {
        curl_mime_data(part, f.value.data(), f.value.size());
      } else {
        t->fields_once[i].bytes = f.value;
        form_part_once(part, t->fields_once[i]);
      }
    }
    curl_easy_setopt(e, CURLOPT_MIMEPOST, t->mime);
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    // Without a body there is nothing whose rewind could be refused: only a
    // connection of its own keeps curl from sending it again.
    if (!repeatable) curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  }
  if (request.method) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method->c_str());

  {
    std::lock_guard g(core->m);
    core->live.emplace(e, t);
    guard.t = t;
    curl_multi_add_handle(core->multi, e);
  }

  for (;;) {
    {
      std::lock_guard g(core->m);
      if (t->headers_done) break;
      if (t->done) {
        if (failed(*t)) co_return qv::err(failure_of(*t));
        break;
      }
    }
    (void)co_await t->wake.recv();
  }
  guard.t.reset();
  Response response(t);
  long status = response.status();
  if (request.fail_on_status && (status < 200 || status > 299)) {
    std::string body;
    for (;;) {
      auto piece = co_await response.next();
      // A refusal whose body broke off is a connection lost mid-reply: what
      // the server said is not all there to be read.
      if (!piece) co_return qv::err(std::move(piece).error());
      if (!*piece) break;
      if (body.size() < kErrorBodyLimit) body.append(**piece, 0, kErrorBodyLimit - body.size());
    }
    Error err;
    err.kind = ErrorKind::Status;
    err.status = status;
    std::string shown = body_excerpt(body);
    err.text = strip_url_credentials("the server answered with status " + std::to_string(status) +
                                     (shown.empty() ? std::string() : ": " + shown));
    err.body = strip_url_credentials(body);
    co_return qv::err(std::move(err));
  }
  co_return response;
}

asio::awaitable<HttpResult<std::string>> Client::fetch(Request request) {
  auto r = co_await send(std::move(request));
  if (!r) co_return qv::err(std::move(r).error());
  co_return co_await r->read_all();
}

tls::TlsResult<ClientOptions> service_client_options(std::string_view base,
                                                     std::shared_ptr<const tls::TlsClientConfig> trust,
                                                     std::chrono::milliseconds connect_timeout) {
  if (!trust && base.starts_with("https://")) {
    auto machine = tls::build_tls_client_config(tls::TlsVerify{});
    if (!machine) return err(std::move(machine).error());
    trust = *machine;
  }
  ClientOptions options;
  options.tls = std::move(trust);
  options.connect_timeout = std::max<std::chrono::milliseconds>(connect_timeout, std::chrono::seconds(1));
  return options;
}

}  // namespace qv::http
