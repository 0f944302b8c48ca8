#include "qv/http/body_once.h"

#include <algorithm>
#include <cstring>

namespace qv::http {

namespace {

std::size_t read_body(char* to, std::size_t size, std::size_t n, void* userp) {
  auto* body = static_cast<BodyOnce*>(userp);
  const std::size_t count = std::min(size * n, body->bytes.size() - body->sent);
  std::memcpy(to, body->bytes.data() + body->sent, count);
  body->sent += count;
  return count;
}

// curl rewinds a body it has begun to send only to send it again.
int refuse_rewind(void*, curl_off_t, int) { return CURL_SEEKFUNC_CANTSEEK; }

}  // namespace

void post_once(CURL* easy, BodyOnce& body) {
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.bytes.size()));
  if (body.bytes.empty()) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    return;
  }
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, read_body);
  curl_easy_setopt(easy, CURLOPT_READDATA, &body);
  curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, refuse_rewind);
  curl_easy_setopt(easy, CURLOPT_SEEKDATA, &body);
}

void form_part_once(curl_mimepart* part, BodyOnce& body) {
  curl_mime_data_cb(part, curl_off_t(body.bytes.size()), read_body, refuse_rewind, nullptr, &body);
}

}  // namespace qv::http
