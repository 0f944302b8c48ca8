// A fake search cluster on loopback for the Elasticsearch driver's tests and
// the program's: an HttpPeer answering the routes the driver reads in the
// reply shapes both products document. The root document (with an OpenSearch
// distribution or none), SQL pages of a numbered result of `rows` rows with
// a cursor after every full page of 500, the cursor close routes, the index
// listing and the mappings. Every request is recorded by the HttpPeer; a
// test's own `route` is asked first and may answer anything at any status.
// Link OpenSSL::SSL and OpenSSL::Crypto to use it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qv/testing/http_peer.h"

namespace qv::testing {

struct SearchCluster {
  bool opensearch = false;
  int rows = 0;  // the SQL result: columns id (long) and name (keyword)
  std::string listing = "[]";   // the body of _cat/indices
  std::string mapping = "{}";   // the body of every _mapping
  // Asked first; none lets the built-in routes answer.
  std::function<std::optional<PeerAnswer>(const PeerRequest&)> route;
  // Called with a page's number (0 for the first) before it is answered.
  std::function<void(int)> on_page;
};

inline PeerAnswer json_answer(int status, std::string body) {
  PeerAnswer a;
  a.status = status;
  a.headers = {{"Content-Type", "application/json"}};
  a.pieces = {std::move(body)};
  return a;
}

inline PeerScript search_cluster_script(std::shared_ptr<SearchCluster> c) {
  return [c](const PeerRequest& r) -> PeerAnswer {
    if (c->route)
      if (auto a = c->route(r)) return *a;
    if (r.method == "GET" && r.path == "/") {
      std::string dist = c->opensearch ? R"(,"distribution":"opensearch")" : "";
      return json_answer(200, R"({"name":"node-1","cluster_name":"test","version":{"number":"2.11.0")" + dist +
                                  R"(},"tagline":"You Know, for Search"})");
    }
    std::string sql = c->opensearch ? "/_plugins/_sql" : "/_sql";
    if (r.method == "POST" && r.path == sql + "/close") return json_answer(200, R"({"succeeded":true})");
    if (r.method == "POST" && r.path == sql) {
      int page = 0;
      if (auto at = r.body.find(R"("cursor":"c)"); at != std::string::npos) page = std::atoi(r.body.c_str() + at + 11);
      if (c->on_page) c->on_page(page);
      int from = page * 500, to = std::min(c->rows, from + 500);
      std::string rows;
      for (int i = from; i < to; ++i)
        rows += (i == from ? "" : ",") + std::string("[") + std::to_string(i) + ",\"name " + std::to_string(i) + "\"]";
      std::string cursor = to - from == 500 ? R"(,"cursor":"c)" + std::to_string(page + 1) + "\"" : "";
      std::string cols = c->opensearch
                             ? R"("schema":[{"name":"id","type":"long"},{"name":"name","type":"keyword"}],"datarows":[)"
                             : R"("columns":[{"name":"id","type":"long"},{"name":"name","type":"keyword"}],"rows":[)";
      // Only the first page of Elasticsearch names its columns.
      if (!c->opensearch && page > 0) cols = R"("rows":[)";
      return json_answer(200, "{" + cols + rows + "]" + cursor + "}");
    }
    if (r.method == "GET" && r.path.starts_with("/_cat/indices")) return json_answer(200, c->listing);
    if (r.method == "GET" && r.path.ends_with("/_mapping")) return json_answer(200, c->mapping);
    return json_answer(404, R"({"error":{"type":"no_handler","reason":"no handler for )" + r.path + R"("},"status":404})");
  };
}

}  // namespace qv::testing
