// A request body curl sends once, and never again behind its caller's back.
//
// curl sends a request again, on a fresh connection, when a kept-alive
// connection closes before any byte of the answer arrives, rewinding the
// body it sent. The server may have read that request and acted on it
// before the connection closed (run a statement, taken a report): a write
// would be done twice, and nobody would know. A body curl reads through a
// callback that refuses to rewind cannot go twice: such a transfer ends
// with CURLE_SEND_FAIL_REWIND instead, a lost connection, and its caller
// decides what happens next. Nothing else the program's clients ask of
// curl needs a rewind: they follow no redirect, negotiate no
// authentication and send no "Expect: 100-continue". A request with no
// body bytes has nothing to rewind, and curl would send it again all the
// same: it goes on a connection of its own, which curl never sends a
// request twice on.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string_view>

namespace qv::http {

struct BodyOnce {
  // Held by the caller until the transfer ends.
  std::string_view bytes;
  std::size_t sent = 0;
};

// Makes the transfer a POST of `body`, with its length (CURLOPT_CUSTOMREQUEST
// may still name another method), that curl never sends twice. `body` stays
// where it is while the transfer runs.
void post_once(CURL* easy, BodyOnce& body);

// The same for one field of a form: a part whose data curl reads from `body`
// and cannot rewind, so that the whole form cannot be sent twice either.
void form_part_once(curl_mimepart* part, BodyOnce& body);

}  // namespace qv::http
