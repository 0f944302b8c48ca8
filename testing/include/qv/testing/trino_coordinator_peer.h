// A fake Trino coordinator on loopback, on HttpPeer, that answers the
// statement protocol in the shapes a real coordinator sends: POST
// /v1/statement answers a QUEUED page with its id, infoUri, nextUri and
// stats; each GET of a nextUri answers the page its token names (the last
// part of its path), so that a page asked for again, as a client does when
// its reply broke off, is the same page, as a coordinator keeps it; the
// addresses are absolute, built from the request's Host header as a
// coordinator does; a DELETE of a
// nextUri (a client's cancel) or of /v1/query/{id} (a kill) ends the query,
// whose next page then fails with USER_CANCELED. Statements:
//   "select 1"                      one integer row
//   "select n, name from numbers"   `rows` rows (bigint, varchar) in pages of 500
//   "select * from slow"            stays RUNNING, with empty pages, until cancelled
//   "select nope"                   fails with COLUMN_NOT_FOUND at line 1, column 8
//   anything else                   fails with SYNTAX_ERROR at line 1, column 1
// Link OpenSSL::SSL and OpenSSL::Crypto to use it.
#pragma once

#include <charconv>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "qv/testing/http_peer.h"

namespace qv::testing {

class TrinoCoordinator {
 public:
  explicit TrinoCoordinator(int rows = 1234) : state_(std::make_shared<State>()) {
    state_->rows = rows;
    peer_.emplace([s = state_](const PeerRequest& r) { return answer(*s, r); });
  }
  int port() const { return peer_->port(); }
  std::vector<PeerRequest> requests() const { return peer_->requests(); }
  // Queries ended by a DELETE.
  int cancelled() const {
    std::lock_guard l(state_->m);
    return state_->cancels;
  }

 private:
  struct Query {
    std::string statement;
    bool cancelled = false;
  };
  struct State {
    mutable std::mutex m;
    int rows = 0;
    int next_id = 1;
    int cancels = 0;
    std::map<std::string, Query> queries;
  };
  static constexpr int kPageRows = 500;

  static PeerAnswer json(int status, std::string body) {
    PeerAnswer a;
    a.status = status;
    a.headers = {{"Content-Type", "application/json"}};
    a.pieces = {std::move(body)};
    return a;
  }
  static std::string stats(const std::string& state, int rows) {
    return R"("stats":{"state":")" + state + R"(","queued":)" + (state == "QUEUED" ? "true" : "false") +
           R"(,"scheduled":)" + (state == "QUEUED" ? "false" : "true") +
           R"(,"nodes":1,"totalSplits":1,"queuedSplits":0,"runningSplits":0,"completedSplits":1,)"
           R"("cpuTimeMillis":1,"wallTimeMillis":1,"queuedTimeMillis":1,"elapsedTimeMillis":2,)"
           R"("processedRows":)" +
           std::to_string(rows) +
           R"(,"processedBytes":0,"physicalInputBytes":0,)"
           R"("peakMemoryBytes":0,"spilledBytes":0})";
  }
  static std::string column(const std::string& name, const std::string& type, const std::string& args = "") {
    return R"({"name":")" + name + R"(","type":")" + type + (args.empty() ? "" : "(" + args + ")") +
           R"(","typeSignature":{"rawType":")" + type + R"(","arguments":[)" +
           (args.empty() ? "" : R"({"kind":"LONG","value":)" + args + "}") + "]}}";
  }
  static std::string error(const std::string& message, int code, const std::string& name, const std::string& type,
                           int line, int col) {
    return R"("error":{"message":")" + message + R"(","errorCode":)" + std::to_string(code) + R"(,"errorName":")" +
           name + R"(","errorType":")" + type + R"(","errorLocation":{"lineNumber":)" + std::to_string(line) +
           R"(,"columnNumber":)" + std::to_string(col) +
           R"(},"failureInfo":{"type":"io.trino.spi.TrinoException",)"
           R"("message":")" +
           message + R"(","suppressed":[],"stack":[]}})";
  }

  static PeerAnswer answer(State& s, const PeerRequest& r) {
    std::string base = "http://" + r.header("Host").value_or("127.0.0.1");
    std::unique_lock l(s.m);
    if (r.method == "POST" && r.path == "/v1/statement") {
      if (!r.header("X-Trino-User")) return json(400, R"({"message":"User must be set"})");
      std::string id = "20250101_000000_" + std::string(5 - std::to_string(s.next_id).size(), '0') +
                       std::to_string(s.next_id) + "_qvpeer";
      ++s.next_id;
      s.queries[id] = Query{r.body};
      return json(200, R"({"id":")" + id + R"(","infoUri":")" + base + "/ui/query.html?" + id + R"(","nextUri":")" +
                           base + "/v1/statement/queued/" + id + R"(/y0/1",)" + stats("QUEUED", 0) +
                           R"(,"warnings":[]})");
    }
    // /v1/query/{id}: the kill of a query.
    if (r.method == "DELETE" && r.path.starts_with("/v1/query/")) {
      auto it = s.queries.find(r.path.substr(10));
      if (it == s.queries.end()) return json(404, R"({"message":"no such query"})");
      it->second.cancelled = true;
      ++s.cancels;
      PeerAnswer a;
      a.status = 204;
      return a;
    }
    // /v1/statement/{queued|executing}/{id}/{slug}/{token}: the token n
    // names page n, the first after the QUEUED answer being 1.
    std::string rest;
    if (r.path.starts_with("/v1/statement/queued/")) rest = r.path.substr(21);
    else if (r.path.starts_with("/v1/statement/executing/")) rest = r.path.substr(24);
    auto slash = rest.find('/');
    auto it = slash == std::string::npos ? s.queries.end() : s.queries.find(rest.substr(0, slash));
    if (it == s.queries.end()) return json(404, R"({"message":"no such query"})");
    Query& q = it->second;
    if (r.method == "DELETE") {
      q.cancelled = true;
      ++s.cancels;
      PeerAnswer a;
      a.status = 204;
      return a;
    }
    const std::string token = rest.substr(rest.rfind('/') + 1);
    int page = 0;
    if (auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), page);
        ec != std::errc() || end != token.data() + token.size() || page < 1)
      return json(404, R"({"message":"no such page"})");
    const std::string& id = it->first;
    std::string head = R"({"id":")" + id + R"(","infoUri":")" + base + "/ui/query.html?" + id + "\",";
    auto next = [&](int n) {
      return R"("nextUri":")" + base + "/v1/statement/executing/" + id + "/y" + std::to_string(n) + "/" +
             std::to_string(n) + "\",";
    };
    if (q.cancelled)
      return json(200, head + stats("FAILED", 0) + "," +
                           error("Query was canceled", 3, "USER_CANCELED", "USER_ERROR", 1, 1) + R"(,"warnings":[]})");
    if (q.statement == "select 1")
      return json(200, head + R"("columns":[)" + column("_col0", "integer") + R"(],"data":[[1]],)" +
                           stats("FINISHED", 1) + R"(,"warnings":[]})");
    if (q.statement == "select n, name from numbers") {
      int from = (page - 1) * kPageRows, to = std::min(s.rows, from + kPageRows);
      std::string data;
      for (int i = from; i < to; ++i)
        data += (i == from ? "" : ",") + std::string("[") + std::to_string(i) + ",\"name " + std::to_string(i) + "\"]";
      bool last = to >= s.rows;
      return json(200, head + (last ? "" : next(page + 1)) + R"("columns":[)" + column("n", "bigint") + "," +
                           column("name", "varchar", "2147483647") + "]," +
                           (from < to ? R"("data":[)" + data + "]," : "") + stats(last ? "FINISHED" : "RUNNING", to) +
                           R"(,"warnings":[]})");
    }
    if (q.statement == "select * from slow") {
      // A coordinator holds each poll up to its wait before answering an
      // empty page; a shorter hold keeps a polling client from spinning.
      l.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return json(200, head + next(page + 1) + R"("columns":[)" + column("x", "integer") + "]," + stats("RUNNING", 0) +
                           R"(,"warnings":[]})");
    }
    if (q.statement == "select nope")
      return json(200,
                  head + stats("FAILED", 0) + "," +
                      error("line 1:8: Column 'nope' cannot be resolved", 47, "COLUMN_NOT_FOUND", "USER_ERROR", 1, 8) +
                      R"(,"warnings":[]})");
    return json(200, head + stats("FAILED", 0) + "," +
                         error("line 1:1: mismatched input '" + q.statement.substr(0, 10) + "'", 1, "SYNTAX_ERROR",
                               "USER_ERROR", 1, 1) +
                         R"(,"warnings":[]})");
  }

  std::shared_ptr<State> state_;
  std::optional<HttpPeer> peer_;
};

}  // namespace qv::testing
