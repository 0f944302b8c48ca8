// A fake search cluster on loopback for the Elasticsearch driver's tests and
// the program's: an HttpPeer answering the routes the driver reads in the
// reply shapes both products document, with the headers a real cluster
// sends (Elasticsearch names itself in X-Elastic-Product on every answer,
// which its own client insists on). The root document (with an OpenSearch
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
  int rows = 0;                // the SQL result: columns id (long) and name (keyword)
  std::string listing = "[]";  // the body of _cat/indices
  std::string mapping = "{}";  // the body of every _mapping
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

// What a real cluster of the product says of itself: the root document and
// the headers of every answer.
inline std::string search_root_document(bool opensearch) {
  if (opensearch)
    return R"({"name":"node-1","cluster_name":"test","cluster_uuid":"9S2qvI3rTvyf7xQb0XQHnA",)"
           R"("version":{"distribution":"opensearch","number":"2.11.0","build_type":"tar",)"
           R"("build_hash":"4dcad6dd1fd45b6b2b6e4e8e4ab0c2ba9fc0f9a3","build_date":"2023-10-13T02:55:55Z",)"
           R"("build_snapshot":false,"lucene_version":"9.7.0","minimum_wire_compatibility_version":"7.10.0",)"
           R"("minimum_index_compatibility_version":"7.0.0"},"tagline":"The OpenSearch Project: https://opensearch.org/"})";
  return R"({"name":"node-1","cluster_name":"test","cluster_uuid":"9S2qvI3rTvyf7xQb0XQHnA",)"
         R"("version":{"number":"9.1.0","build_flavor":"default","build_type":"tar",)"
         R"("build_hash":"1c0a1b2c3d4e5f60718293a4b5c6d7e8f9012345","build_date":"2025-07-17T22:02:32.000Z",)"
         R"("build_snapshot":false,"lucene_version":"10.2.2","minimum_wire_compatibility_version":"8.19.0",)"
         R"("minimum_index_compatibility_version":"8.0.0"},"tagline":"You Know, for Search"})";
}

inline void add_product_headers(PeerAnswer& a, bool opensearch) {
  if (!opensearch) a.headers.emplace_back("X-elastic-product", "Elasticsearch");
}

// The built-in routes.
inline PeerAnswer search_cluster_answer(const SearchCluster& cluster, const PeerRequest& r) {
  const SearchCluster* c = &cluster;
  if (r.method == "GET" && r.path == "/") return json_answer(200, search_root_document(c->opensearch));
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
  return json_answer(404,
                     R"({"error":{"type":"no_handler","reason":"no handler for )" + r.path + R"("},"status":404})");
}

inline PeerScript search_cluster_script(std::shared_ptr<SearchCluster> c) {
  return [c](const PeerRequest& r) -> PeerAnswer {
    if (c->route)
      if (auto a = c->route(r)) return *a;
    PeerAnswer a = search_cluster_answer(*c, r);
    add_product_headers(a, c->opensearch);
    return a;
  };
}

}  // namespace qv::testing
