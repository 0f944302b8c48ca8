// The router and handlers without a network: the strict readers' answers,
// the bearer rules, the gate, the answer's writing, the door and its policy.
#include <gtest/gtest.h>

#include "qv/serve/messages.h"
#include "qv/serve/pinned_client.h"
#include "qv/serve/routes.h"
#include "serve_support.h"

using namespace servetest;

namespace {

const HeaderList kJson{{"Content-Type", "application/json"}};

std::string nested(int levels, const std::string& inner = "1") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

}  // namespace

TEST(Readers, ContentTypes) {
  struct Case {
    std::optional<std::string> value;
    bool json;
  } cases[] = {{"application/json", true},
               {"Application/JSON; charset=utf-8", true},
               {"application/problem+json", true},
               {"application/vnd.x+JSON ;q=1", true},
               {std::nullopt, false},
               {"text/json", false},
               {"application/jsonx", false},
               {"application/+json", false},
               {"application json", false},
               {"application/json\x01", false},
               {"application/js\xc3\xb6n", false}};
  for (const auto& c : cases) {
    std::optional<std::string> v = c.value;
    EXPECT_EQ(is_json_media_type(v ? &*v : nullptr), c.json) << v.value_or("(none)");
  }
}

TEST(Readers, QuestionAnswersByTheKindOfFault) {
  struct Case {
    std::string body;
    unsigned status;  // 0: read
    std::string cmd;
    std::string args;  // compact JSON
  } cases[] = {
      {R"({"cmd":"list_sessions"})", 0, "list_sessions", "null"},
      {R"({"args": {}, "cmd": "list_sessions"})", 0, "list_sessions", "{}"},
      {R"({"cmd":"x","extra":[1],"args":"s"})", 0, "x", "\"s\""},
      {R"(["x"])", 0, "x", "null"},
      {R"(["x",[1,2]])", 0, "x", "[1,2]"},
      {" \t\r\n{\"cmd\":\"x\",\"args\":5}\n ", 0, "x", "5"},
      {"", 400, "", ""},
      {"{\"cmd\":", 400, "", ""},
      {R"({"cmd":"x"} x)", 400, "", ""},
      {R"(["x",1,2])", 400, "", ""},
      {R"({"cmd":"x","cmd":"y"})", 422, "", ""},
      {R"({"args":1})", 422, "", ""},
      {R"({"cmd":1})", 422, "", ""},
      {R"([])", 422, "", ""},
      {R"("list_sessions")", 422, "", ""},
  };
  for (const auto& c : cases) {
    auto q = read_question(kJson, c.body);
    if (c.status == 0) {
      ASSERT_TRUE(q.ok()) << c.body << ": " << q.error().body;
      EXPECT_EQ(q->cmd, c.cmd) << c.body;
      EXPECT_EQ(write_json(q->args), c.args) << c.body;
      continue;
    }
    ASSERT_FALSE(q.ok()) << c.body;
    EXPECT_EQ(q.error().status, c.status) << c.body;
    EXPECT_EQ(q.error().headers.at(0).second, "text/plain; charset=utf-8");
    const std::string fixed(c.status == 400 ? msg::kNotWellFormed : msg::kNotTheRecord);
    EXPECT_EQ(q.error().body.rfind(fixed + ": ", 0), 0u) << q.error().body;
    EXPECT_GT(q.error().body.size(), fixed.size() + 2) << "the reader's reason follows";
  }
}

TEST(Readers, QuestionsNestAtMost127Levels) {
  EXPECT_TRUE(read_question(kJson, "{\"cmd\":\"x\",\"args\":" + nested(126) + "}").ok());
  auto deeper = read_question(kJson, "{\"cmd\":\"x\",\"args\":" + nested(127) + "}");
  ASSERT_FALSE(deeper.ok());
  EXPECT_EQ(deeper.error().status, 400u);
}

TEST(Readers, TheContentTypeComesFirst) {
  auto r = read_question({}, "not json");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().status, 415u);
  EXPECT_EQ(r.error().body, "Expected request with `Content-Type: application/json`");
}

TEST(Readers, PairAsked) {
  struct Case {
    std::string body;
    unsigned status;
  } cases[] = {{R"({"code":"000042","name":"n"})", 0},
               {R"({"name":"","code":"1","x":0})", 0},
               {R"(["000042","n"])", 0},
               {R"({"name":"n"})", 422},
               {R"({"code":42,"name":"n"})", 422},
               {R"({"code":"1","code":"2","name":"n"})", 422},
               {R"(["000042"])", 422},
               {R"(["1","2","3"])", 400},
               {"{", 400}};
  for (const auto& c : cases) {
    auto p = read_pair_asked(kJson, c.body);
    if (c.status == 0) EXPECT_TRUE(p.ok()) << c.body;
    else {
      ASSERT_FALSE(p.ok()) << c.body;
      EXPECT_EQ(p.error().status, c.status) << c.body;
    }
  }
}

TEST(Bearer, OnlyTheExactSchemeAndTheFirstHeader) {
  struct Case {
    HeaderList headers;
    std::optional<std::string> token;
  } cases[] = {
      {{{"Authorization", "Bearer abc"}}, "abc"},
      {{{"authorization", "Bearer abc"}}, "abc"},
      {{{"Authorization", "Bearer  abc"}}, " abc"},
      {{{"Authorization", "Bearer abc "}}, "abc "},
      {{{"Authorization", "Bearer a\tb"}}, "a\tb"},
      {{{"Authorization", "bearer abc"}}, std::nullopt},
      {{{"Authorization", "BEARER abc"}}, std::nullopt},
      {{{"Authorization", "Bearerabc"}}, std::nullopt},
      {{{"Authorization", "Bearer "}}, std::nullopt},
      {{{"Authorization", ""}}, std::nullopt},
      {{{"Authorization", "Bearer ab\xc3\xa9"}}, std::nullopt},
      {{{"Authorization", "Basic x"}, {"Authorization", "Bearer abc"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bearer_token(c.headers), c.token);
}

TEST(Answers, WrittenCompactWithMembersInByteOrder) {
  auto v = parse_json(R"({"b":1,"a":{"z":[{"y":1,"B":2}],"A":null},"_":"x"})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(write_sorted_json(*v), R"({"_":"x","a":{"A":null,"z":[{"B":2,"y":1}]},"b":1})");
  EXPECT_EQ(write_sorted_json(Json()), "null");
}

TEST(Answers, AppErrorsInTheirWireForm) {
  struct Case {
    AppError e;
    std::string wire;
  } cases[] = {
      {AppError::connection("m", true), R"({"kind":"Connection","data":{"message":"m","retriable":true}})"},
      {AppError::query("q"), R"({"kind":"Query","data":{"message":"q","sqlstate":null,"position":null}})"},
      {AppError::query("q", "42P01", 7), R"({"kind":"Query","data":{"message":"q","sqlstate":"42P01","position":7}})"},
      {AppError::tunnel("t"), R"({"kind":"Tunnel","data":{"message":"t"}})"},
      {AppError{AppError::HostKey{"h", HostKeyVerdict{HostKeyVerdict::Changed{std::nullopt}}}},
       R"({"kind":"HostKey","data":{"message":"h","verdict":{"state":"changed","line":null}}})"},
      {AppError{AppError::HostKey{"h", HostKeyVerdict{HostKeyVerdict::NoFile{"f", "a"}}}},
       R"({"kind":"HostKey","data":{"message":"h","verdict":{"state":"noFile","fingerprint":"f","algorithm":"a"}}})"},
      {AppError::password_needed("p"), R"({"kind":"PasswordNeeded","data":{"message":"p"}})"},
      {AppError::cancelled(), R"({"kind":"Cancelled"})"},
      {AppError::refused("r\""), R"({"kind":"Refused","data":{"message":"r\""}})"},
      {AppError::no_file(true), R"({"kind":"NoFile","data":{"folder":true}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_app_error(c.e), c.wire);
}

TEST(Refusals, OneMemberCompact) {
  auto r = refuse_request(401, msg::kUnknown);
  EXPECT_EQ(r.status, 401u);
  EXPECT_EQ(r.body, R"({"refused":"unknown"})");
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
}

TEST(Door, ServesTheDoorByExactPathOnly) {
  MemoryDoorFiles files;
  struct Case {
    std::string target;
    unsigned status;
  } cases[] = {{"/", 200},
               {"", 200},
               {"/door.html", 200},
               {"/door.html?x=1", 200},
               {"/served-by-the-door.js", 200},
               {"/index.html", 404},
               {"/INDEX.HTML", 404},
               {"/Door.html", 404},
               {"/door.html/", 404},
               {"/no-such-file.js", 404},
               {"/served-by-the-door%2Ejs", 404}};
  for (const auto& c : cases) {
    auto r = serve_door_page(files, c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    if (c.status == 404) {
      EXPECT_EQ(r.body, R"({"refused":"no_such_page"})");
      EXPECT_EQ(r.headers.size(), 1u) << "no security header on a refusal";
    }
  }
  auto r = serve_door_page(files, "/");
  HeaderList want{
      {"Content-Type", "text/html"},
      {"Cache-Control", "no-store"},
      {"X-Frame-Options", "DENY"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Content-Security-Policy",
       "default-src 'self'; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'"}};
  EXPECT_EQ(r.headers, want);
}

// A door file is read once and every answer shares its bytes: a stranger
// asking for the largest file on every stream it may open holds no copies.
TEST(Door, AnswersShareTheFileReadOnce) {
  struct Counting final : DoorFiles {
    std::optional<DoorFile> file(std::string_view path) const override {
      ++reads;
      return inner.file(path);
    }
    std::optional<std::string> door_page_policy() const override { return inner.door_page_policy(); }
    MemoryDoorFiles inner;
    mutable int reads = 0;
  } files;
  DoorCache cache;
  auto a = serve_door_page(files, "/", &cache);
  auto b = serve_door_page(files, "/door.html?x=1", &cache);
  EXPECT_EQ(a.payload(), "<!doctype html><title>door</title>");
  EXPECT_EQ(a.shared_body.get(), b.shared_body.get());
  EXPECT_TRUE(a.body.empty());
  EXPECT_EQ(files.reads, 1);
  EXPECT_EQ(serve_door_page(files, "/nothing.js", &cache).status, 404u);
}

TEST(Door, ATypeOrPolicyThatCannotBeAHeaderValue) {
  MemoryDoorFiles files;
  files.files["/odd.js"] = {"x", "text/javascript\n"};
  files.policy = std::string("default-src 'self'\x01");
  auto r = serve_door_page(files, "/odd.js");
  EXPECT_EQ(r.headers.at(0).second, "application/octet-stream");
  for (const auto& [k, v] : r.headers) EXPECT_NE(k, "Content-Security-Policy");
  files.policy.reset();
  EXPECT_EQ(serve_door_page(files, "/").headers.size(), 5u);
}

TEST(DoorPolicy, FromTheApplicationsPolicy) {
  EXPECT_EQ(door_policy_from("default-src 'self'; img-src 'self' data:; font-src 'self'; style-src 'self' "
                             "'unsafe-inline'; script-src 'self'; connect-src 'self' http://127.0.0.1:1 "
                             "ws://127.0.0.1:1; object-src 'none'; base-uri 'none'; form-action 'none'; "
                             "frame-ancestors 'none'"),
            "default-src 'self'; img-src 'self' data:; font-src 'self'; style-src 'self' 'unsafe-inline'; "
            "script-src 'self'; connect-src 'self'; object-src 'none'");
  EXPECT_EQ(door_policy_from("default-src a; connect-src b c; base-uri d; form-action e"),
            "default-src a; connect-src 'self'");
  EXPECT_EQ(door_policy_from(" ;; default-src a ;  ;"), "default-src a");
  EXPECT_EQ(door_policy_from("frame-ancestors 'self'"), "");
  struct Case {
    std::string piece;
    std::optional<std::string> kept;
  } cases[] = {{"  connect-src  ", "connect-src 'self'"},
               {"connect-src\thttp://x", "connect-src\thttp://x"},
               {"Frame-Ancestors 'self'", "Frame-Ancestors 'self'"},
               {"BASE-URI x", "BASE-URI x"},
               {"form-action 'self' x", std::nullopt},
               {"\xe2\x80\x83img-src x\xe2\x80\x83", "img-src x"},
               {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(filter_policy_directive(c.piece), c.kept) << c.piece;
}

TEST(Dialling, StripMachineAddress) {
  struct Case {
    std::string typed, stripped;
  } cases[] = {{"192.168.1.20:7443", "192.168.1.20:7443"},
               {"HTTPS://192.168.1.20:7443/", "192.168.1.20:7443"},
               {"http://192.168.1.20:7443//", "192.168.1.20:7443"},
               {"  https://192.168.1.20:7443/ \t", "192.168.1.20:7443"},
               {"https://https://host", "https://host"},
               {"ftp://host", "ftp://host"},
               {"host:1/path", "host:1/path"},
               {"///", ""}};
  for (const auto& c : cases) EXPECT_EQ(strip_machine_address(c.typed), c.stripped) << c.typed;
}

TEST(Dialling, DidNotAnswerIsRetriableAndNamesTheAddressAsHeld) {
  auto e = machine_did_not_answer("https://host:1/", "Connection refused (https://host:1/hello)");
  auto* c = std::get_if<AppError::Connection>(&e.value);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->retriable);
  EXPECT_EQ(c->message,
            "https://host:1/ did not answer, or is no longer the machine this device paired with: Connection refused "
            "(https://host:1/hello)");
}
