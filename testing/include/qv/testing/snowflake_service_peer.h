// A fake Snowflake service on loopback, on HttpPeer, that answers the REST
// interface in the shapes the service sends and its own client
// (snowflake-sdk) reads:
//   POST /session/v1/login-request   checks LOGIN_NAME and PASSWORD; answers
//                                    the session and master tokens, the
//                                    session's parameters and its info, or
//                                    code 390100 with success false
//   POST /queries/v1/query-request   runs the statement of "sqlText" for the
//                                    session whose token the Authorization
//                                    header carries (401 with code 390104
//                                    without one)
//   GET  /queries/{id}/result        the result of a statement still running
//   GET  /chunks/{id}/{n}            part n of a result sent in parts, as the
//                                    JSON rows without their brackets
//   POST /session?delete=true        ends the session
//   POST /telemetry/send             takes the client's telemetry
// A session reads JSON rowsets or Arrow ones: the login's
// SESSION_PARAMETERS.QUERY_RESULT_FORMAT ("JSON" or "ARROW") chooses, else
// JSON for the client "JavaScript" (snowflake-sdk, which reads no Arrow) and
// Arrow for any other; "alter session set query_result_format = '...'"
// changes it. Statements (letter case and a final ";" ignored):
//   "select 1"                     one fixed column
//   "select * from every_type"     a row of every type and a row of nulls;
//                                  as Arrow, the rowset of every-type.arrows
//   "select n from numbers"        `rows` rows of one fixed column: the first
//                                  500 inline, the rest in parts of 1000
//                                  (always JSON, as the service answers
//                                  some results in either kind of session)
//   "call slow()"                  answers "in progress" (code 333334) with
//                                  its result's address twice before its row
//   "select nope"                  a compilation error at line 1, position 8
//   anything else                  a syntax error at line 1, position 1
// Link OpenSSL::SSL, OpenSSL::Crypto and qv_core to use it.
#pragma once

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "qv/core/json.h"
#include "qv/testing/http_peer.h"

namespace qv::testing {

class SnowflakeService {
 public:
  // `arrow_rowset`: the path of every-type.arrows.
  SnowflakeService(std::string arrow_rowset, std::string user = "ann", std::string password = "pw", int rows = 2345)
      : state_(std::make_shared<State>()) {
    std::ifstream in(arrow_rowset, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    state_->every_type_arrow = base64(bytes.str());
    state_->user = std::move(user);
    state_->password = std::move(password);
    state_->rows = rows;
    peer_.emplace([s = state_](const PeerRequest& r) { return answer(*s, r); });
  }
  int port() const { return peer_->port(); }
  std::vector<PeerRequest> requests() const { return peer_->requests(); }
  // Sessions ended by the client.
  int ended() const {
    std::lock_guard l(state_->m);
    return state_->ended;
  }

 private:
  struct Session {
    std::string client;
    bool arrow = false;
  };
  struct Running {
    std::string statement;
    int polls = 0;
  };
  struct State {
    mutable std::mutex m;
    std::string every_type_arrow, user, password;
    int rows = 0;
    int next = 1;
    int ended = 0;
    std::map<std::string, Session> sessions;  // by session token
    std::map<std::string, Running> running;   // by query id
  };
  static constexpr int kInline = 500, kPart = 1000;

  static std::string base64(const std::string& b) {
    static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    auto at = [&](std::size_t n) { return std::uint32_t(static_cast<unsigned char>(b[n])); };
    for (; i + 3 <= b.size(); i += 3) {
      std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
      for (int n = 3; n >= 0; --n) out += k[(v >> (6 * n)) & 63];
    }
    if (std::size_t rest = b.size() - i) {
      std::uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
      out += k[(v >> 18) & 63];
      out += k[(v >> 12) & 63];
      out += rest == 2 ? k[(v >> 6) & 63] : '=';
      out += '=';
    }
    return out;
  }
  static std::string quoted(std::string_view s) {
    std::string out;
    write_json_string(s, out);
    return out;
  }
  static PeerAnswer json(int status, std::string body) {
    PeerAnswer a;
    a.status = status;
    a.headers = {{"Content-Type", "application/json"}};
    a.pieces = {std::move(body)};
    return a;
  }
  static PeerAnswer failure(int status, const std::string& code, const std::string& message,
                            const std::string& data = "null") {
    return json(status, R"({"data":)" + data + R"(,"code":")" + code + R"(","message":)" + quoted(message) +
                            R"(,"success":false,"headers":null})");
  }
  static std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }
  static std::string column(const std::string& name, const std::string& type, int scale = 0, int precision = 0,
                            long length = 0) {
    std::string len = length ? std::to_string(length) : "null";
    return R"({"name":")" + name +
           R"(","database":"SALES","schema":"PUBLIC","table":"EVERY_TYPE","nullable":true,)"
           R"("type":")" +
           type + R"(","byteLength":)" + len + R"(,"length":)" + len + R"(,"scale":)" + std::to_string(scale) +
           R"(,"precision":)" + std::to_string(precision) + R"(,"collation":null})";
  }
  // A successful result: the rows as JSON (rowset), or as Arrow.
  static std::string result(const std::string& id, const std::string& rowtype, const std::string& rows, int returned,
                            int total, bool arrow, const std::string& more = "") {
    // The session's parameters that say how its values are shown, as the
    // service sends them with every result.
    return R"({"data":{"parameters":[{"name":"TIMEZONE","value":"UTC"},)"
           R"({"name":"TIMESTAMP_OUTPUT_FORMAT","value":"YYYY-MM-DD HH24:MI:SS.FF3 TZHTZM"},)"
           R"({"name":"TIMESTAMP_NTZ_OUTPUT_FORMAT","value":"YYYY-MM-DD HH24:MI:SS.FF3"},)"
           R"({"name":"TIMESTAMP_LTZ_OUTPUT_FORMAT","value":""},{"name":"TIMESTAMP_TZ_OUTPUT_FORMAT","value":""},)"
           R"({"name":"DATE_OUTPUT_FORMAT","value":"YYYY-MM-DD"},{"name":"TIME_OUTPUT_FORMAT","value":"HH24:MI:SS"},)"
           R"({"name":"BINARY_OUTPUT_FORMAT","value":"HEX"},{"name":"CLIENT_RESULT_CHUNK_SIZE","value":160}],)"
           R"("rowtype":[)" +
           rowtype + "]," + (arrow ? R"("rowsetBase64":")" + rows + "\"" : R"("rowset":[)" + rows + "]") + more +
           R"(,"total":)" + std::to_string(total) + R"(,"returned":)" + std::to_string(returned) + R"(,"queryId":")" +
           id +
           R"(","databaseProvider":null,"finalDatabaseName":"SALES","finalSchemaName":"PUBLIC",)"
           R"("finalWarehouseName":"WH","finalRoleName":"PUBLIC","numberOfBinds":0,"arrayBindSupported":false,)"
           R"("statementTypeId":4096,"version":1,"sendResultTime":1704164645123,"queryResultFormat":")" +
           (arrow ? "arrow" : "json") + R"("},"code":null,"message":null,"success":true})";
  }
  static std::string numbers(int from, int to) {
    std::string out;
    for (int i = from; i < to; ++i) out += (i == from ? "[\"" : ",[\"") + std::to_string(i) + "\"]";
    return out;
  }

  static PeerAnswer login(State& s, const PeerRequest& r) {
    auto body = parse_json(r.body);
    const Json* data = body && body->is_object() ? body->find("data") : nullptr;
    auto text = [&](const Json* in, std::string_view key) {
      const Json* v = in && in->is_object() ? in->find(key) : nullptr;
      return v && v->is_string() ? v->as_string() : std::string();
    };
    if (text(data, "LOGIN_NAME") != s.user || text(data, "PASSWORD") != s.password)
      return failure(200, "390100", "Incorrect username or password was specified.",
                     R"({"nextAction":"RETRY_LOGIN","authnMethod":"USERNAME_PASSWORD","signInOptions":{}})");
    Session session;
    session.client = text(data, "CLIENT_APP_ID");
    const Json* params = data ? data->find("SESSION_PARAMETERS") : nullptr;
    std::string format = lower(text(params, "QUERY_RESULT_FORMAT"));
    session.arrow = format.empty() ? session.client != "JavaScript" : format == "arrow";
    std::string n = std::to_string(s.next++);
    std::string token = "ver:1-hint:1-session-token-" + n;
    s.sessions[token] = session;
    std::string database = r.param("databaseName").value_or("");
    return json(
        200, R"({"data":{"masterToken":"ver:1-hint:1-master-token-)" + n + R"(","token":")" + token +
                 R"(","validityInSeconds":3600,"masterValidityInSeconds":14400,"displayUserName":)" + quoted(s.user) +
                 R"(,"serverVersion":"9.1.0","firstLogin":false,"remMeToken":null,)"
                 R"("remMeValidityInSeconds":0,"healthCheckInterval":45,"newClientForUpgrade":null,)"
                 R"("sessionId":)" +
                 n +
                 R"(,"parameters":[{"name":"TIMEZONE","value":"UTC"},)"
                 R"({"name":"CLIENT_SESSION_KEEP_ALIVE","value":false},{"name":"QUERY_CONTEXT_CACHE_SIZE","value":5}],)"
                 R"("sessionInfo":{"databaseName":)" +
                 (database.empty() ? "null" : quoted(database)) +
                 R"(,"schemaName":null,"warehouseName":"WH","roleName":"PUBLIC"},"idToken":null,)"
                 R"("idTokenValidityInSeconds":0,"responseData":null,"mfaToken":null,"mfaTokenValidityInSeconds":0},)"
                 R"("code":null,"message":null,"success":true})");
  }

  static PeerAnswer statement(State& s, Session& session, const std::string& text, const std::string& host) {
    std::string id = "01b2c3d4-0000-" + std::to_string(1000 + s.next++) + "-0000-qvpeer";
    std::string sql = lower(text);
    while (!sql.empty() && (sql.back() == ';' || sql.back() == ' ' || sql.back() == '\n')) sql.pop_back();
    if (sql == "select 1") return json(200, result(id, column("1", "fixed", 0, 1), R"(["1"])", 1, 1, false));
    if (sql == "select * from every_type") {
      std::string rowtype = column("N_FIXED", "fixed", 0, 38) + "," + column("N_DEC", "fixed", 2, 10) + "," +
                            column("N_REAL", "real") + "," + column("T_TEXT", "text", 0, 0, 16777216) + "," +
                            column("B_BOOL", "boolean") + "," + column("D_DATE", "date") + "," +
                            column("T_TIME", "time", 9) + "," + column("TS_NTZ", "timestamp_ntz", 9) + "," +
                            column("TS_LTZ", "timestamp_ltz", 9) + "," + column("TS_TZ", "timestamp_tz", 9) + "," +
                            column("TS_NTZ3", "timestamp_ntz", 3) + "," + column("TS_TZ3", "timestamp_tz", 3) + "," +
                            column("BIN", "binary", 0, 0, 8388608) + "," + column("V_VARIANT", "variant");
      if (session.arrow) return json(200, result(id, rowtype, s.every_type_arrow, 2, 2, true));
      // The same values as the service writes them in a JSON rowset: a
      // fixed value with its point, a date as days, a time and a timestamp
      // as seconds with the fraction (and the zone's offset in minutes plus
      // 1440), binary as hexadecimal, a variant as its JSON text.
      std::string values =
          R"(["-42","123.45","1.5","h\u00e9llo \u2603","1","19724","11045.123456789",)"
          R"("1704164645.123456789","1704164645.123456789","1704164645.123456789 1560","1704164645.123",)"
          R"("1704164645.123 1560","DEADBEEF",)"
          R"("{\n  \"a\": 1\n}"])";
      std::string nulls =
          "[" + std::string("null,null,null,null,null,null,null,null,null,null,null,null,null,null") + "]";
      return json(200, result(id, rowtype, values + "," + nulls, 2, 2, false));
    }
    if (sql == "select n from numbers") {
      int first = std::min(s.rows, kInline);
      std::string chunks;
      for (int from = first, n = 0; from < s.rows; from += kPart, ++n) {
        int count = std::min(kPart, s.rows - from);
        std::size_t size = numbers(from, from + count).size();
        chunks += std::string(chunks.empty() ? "" : ",") + R"({"url":"http://)" + host + "/chunks/" + id + "/" +
                  std::to_string(n) + R"(","rowCount":)" + std::to_string(count) + R"(,"uncompressedSize":)" +
                  std::to_string(size) + R"(,"compressedSize":)" + std::to_string(size) + "}";
      }
      std::string more =
          chunks.empty() ? "" : R"(,"chunkHeaders":{"x-qv-part-key":"part-key-1"},"chunks":[)" + chunks + "]";
      // "returned" counts the rows of every part, as the service counts them.
      return json(200, result(id, column("N", "fixed", 0, 38), numbers(0, first), s.rows, s.rows, false, more));
    }
    if (sql.starts_with("alter session set query_result_format")) {
      session.arrow = sql.find("'arrow'") != std::string::npos;
      return json(200, result(id, column("status", "text", 0, 0, 16777216), R"(["Statement executed successfully."])",
                              1, 1, false));
    }
    if (sql == "call slow()") {
      s.running[id] = Running{text};
      return in_progress(id);
    }
    if (sql == "select nope")
      return failure(200, "000904", "SQL compilation error: error line 1 at position 7\ninvalid identifier 'NOPE'",
                     R"({"internalError":false,"errorCode":"000904","age":0,"sqlState":"42000","queryId":")" + id +
                         R"(","line":1,"pos":8,"type":"COMPILATION"})");
    return failure(200, "001003",
                   "SQL compilation error:\nsyntax error line 1 at position 0 unexpected '" + text.substr(0, 10) + "'.",
                   R"({"internalError":false,"errorCode":"001003","age":0,"sqlState":"42000","queryId":")" + id +
                       R"(","line":1,"pos":1,"type":"COMPILATION"})");
  }
  static PeerAnswer in_progress(const std::string& id) {
    return json(
        200,
        R"({"data":{"getResultUrl":"/queries/)" + id +
            R"(/result","progressDesc":null,)"
            R"("queryAbortsAfterSecs":300,"queryId":")" +
            id +
            R"("},"code":"333334","message":)"
            R"("Asynchronous execution in progress. Use provided query id to perform query monitoring and management.",)"
            R"("success":true,"headers":null})");
  }

  static PeerAnswer answer(State& s, const PeerRequest& r) {
    std::lock_guard l(s.m);
    if (r.method == "POST" && r.path == "/session/v1/login-request") return login(s, r);
    if (r.method == "GET" && r.path.starts_with("/chunks/")) {
      // /chunks/{id}/{n}: the part's rows, each "[...]", joined by commas.
      if (r.header("x-qv-part-key") != "part-key-1") return json(403, "<Error><Code>AccessDenied</Code></Error>");
      int n = std::atoi(r.path.substr(r.path.rfind('/') + 1).c_str());
      int from = std::min(s.rows, kInline) + n * kPart;
      PeerAnswer a;
      a.headers = {{"Content-Type", "application/octet-stream"}};
      a.pieces = {numbers(from, std::min(s.rows, from + kPart))};
      return a;
    }
    // Every other request belongs to a session.
    std::string auth = r.header("Authorization").value_or("");
    std::string token =
        auth.starts_with("Snowflake Token=\"") && auth.ends_with("\"") ? auth.substr(17, auth.size() - 18) : "";
    auto session = s.sessions.find(token);
    if (session == s.sessions.end()) return failure(401, "390104", "User must login again to access the service.");
    if (r.method == "POST" && r.path == "/queries/v1/query-request") {
      auto body = parse_json(r.body);
      const Json* text = body && body->is_object() ? body->find("sqlText") : nullptr;
      if (!text || !text->is_string()) return failure(400, "000005", "the request carries no sqlText");
      return statement(s, session->second, text->as_string(), r.header("Host").value_or("127.0.0.1"));
    }
    if (r.method == "GET" && r.path.starts_with("/queries/") && r.path.ends_with("/result")) {
      std::string id = r.path.substr(9, r.path.size() - 16);
      auto it = s.running.find(id);
      if (it == s.running.end()) return failure(200, "000709", "Statement " + id + " not found");
      if (++it->second.polls < 2) return in_progress(id);
      s.running.erase(it);
      return json(200, result(id, column("SLOW", "text", 0, 0, 16777216), R"(["done"])", 1, 1, false));
    }
    if (r.method == "POST" && r.path == "/session" && r.param("delete") == "true") {
      s.sessions.erase(session);
      ++s.ended;
      return json(200, R"({"data":null,"code":null,"message":null,"success":true})");
    }
    if (r.method == "POST" && r.path == "/telemetry/send")
      return json(200, R"({"data":"Telemetry data has been sent.","code":null,"message":null,"success":true})");
    return failure(404, "000404", "no such address: " + r.method + " " + r.path);
  }

  std::shared_ptr<State> state_;
  std::optional<HttpPeer> peer_;
};

}  // namespace qv::testing
