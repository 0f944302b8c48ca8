// Server sessions, ending them, and object usages against the scripted server.
#include "mssql_test_support.h"

using namespace mssqltest;

namespace {

Bytes spid(std::optional<std::int64_t> n) {
  Bytes b;
  tok::colmetadata(b, {{"spid", tok::type_intn(2)}});
  if (n) tok::row(b, {Bytes{2, static_cast<std::uint8_t>(*n), static_cast<std::uint8_t>(*n >> 8)}});
  else tok::row(b, {Bytes{0}});
  tok::done(b, 0xFD, 0x10, 1);
  return b;
}

Bytes granted(std::int32_t v) { return answer::ints("granted", {v}); }

void session_row(Bytes& b, std::optional<std::int32_t> id, std::optional<std::string> login,
                 std::optional<std::int32_t> seconds) {
  tok::row(b, {tok::cell_intn(id, 4), tok::cell_nvarchar(login), tok::cell_nvarchar("app"), tok::cell_nvarchar("shop"),
               tok::cell_nvarchar("running"), tok::cell_intn(seconds, 4), tok::cell_nvarchar(std::nullopt)});
}

}  // namespace

TEST_F(MssqlFixture, SessionsMarkTheWindowsOwnAndRefuseToEndThem) {
  server.on(std::string(sql::kOwnSpid), spid(57));
  server.on(std::string(sql::kViewServerState), granted(1));
  Bytes list;
  tok::colmetadata(list, {{"id", tok::type_intn(4)},
                          {"login_name", tok::type_nvarchar(256)},
                          {"program_name", tok::type_nvarchar(256)},
                          {"db", tok::type_nvarchar(256)},
                          {"status", tok::type_nvarchar(60)},
                          {"seconds", tok::type_intn(4)},
                          {"statement", tok::type_nvarchar(4000)}});
  session_row(list, 57, "sa", 3);
  session_row(list, 60, "   ", std::nullopt);
  session_row(list, 61, "bob", -2);
  session_row(list, std::nullopt, "ghost", 0);
  tok::done(list, 0xFD, 0x10, 4);
  server.on(std::string(sql::kSessions), list);
  server.on("kill 61", answer::done());
  auto c = open_ok();
  EXPECT_EQ(*run(rt, c->own_session_ids()), (std::vector<std::string>{"57"}));
  auto sessions = run(rt, c->server_sessions({"60"}));
  ASSERT_TRUE(sessions) << message_of(sessions.error());
  ASSERT_EQ(sessions->size(), 4u);
  EXPECT_TRUE((*sessions)[0].mine);
  EXPECT_EQ((*sessions)[0].seconds, 3u);
  EXPECT_TRUE((*sessions)[1].mine);
  EXPECT_EQ((*sessions)[1].user, std::nullopt);
  EXPECT_FALSE((*sessions)[2].mine);
  EXPECT_EQ((*sessions)[2].seconds, std::nullopt);
  EXPECT_EQ((*sessions)[3].id, "0");
  EXPECT_EQ((*sessions)[3].ending_id, "0");

  struct Case {
    std::string address;
    std::string message;  // empty: ends it
  };
  for (const Case& k : {Case{"abc", "abc is not a session this server would know"},
                        Case{"61 ", "61  is not a session this server would know"},
                        Case{"2147483648", "2147483648 is not a session this server would know"},
                        Case{"57", std::string(kOwnConnection)}, Case{"60", std::string(kOwnConnection)},
                        Case{"+61", ""}, Case{"061", ""}}) {
    auto ended = run(rt, c->end_session(k.address, {"60"}));
    if (k.message.empty()) {
      ASSERT_TRUE(ended) << k.address << ": " << message_of(ended.error());
      EXPECT_TRUE(*ended);
    } else {
      ASSERT_FALSE(ended) << k.address;
      EXPECT_EQ(message_of(ended.error()), k.message);
    }
  }
  auto texts = server.statements();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "kill 61"), 2);
  EXPECT_TRUE(server.unknown().empty()) << server.unknown().front();
}

TEST_F(MssqlFixture, WithoutViewServerStateTheListIsRefused) {
  server.on(std::string(sql::kViewServerState), granted(0));
  auto c = open_ok();
  auto sessions = run(rt, c->server_sessions({}));
  ASSERT_FALSE(sessions);
  EXPECT_EQ(message_of(sessions.error()), std::string(kNoViewServerState));
  EXPECT_EQ(server.statements(), (std::vector<std::string>{std::string(sql::kViewServerState)}));
}

TEST_F(MssqlFixture, UsagesFindTheObjectByItsQuotedNames) {
  ObjectPath path{{"sales", "dbo", "tables", "odd.name]x"}};
  std::string text = usages_statement(path, std::string("id"));
  EXPECT_NE(text.find("object_id(N'[sales].[dbo].[odd.name]]x]')"), std::string::npos);
  EXPECT_NE(text.find("        where found.col = N'id' or found.col is null\n"), std::string::npos);
  EXPECT_NE(usages_statement(path, std::nullopt).find("\n        \n        order by kind, sch, nm, col"),
            std::string::npos);
  Bytes rows;
  tok::colmetadata(rows, {{"kind", tok::type_nvarchar(120)},
                          {"sch", tok::type_nvarchar(256)},
                          {"nm", tok::type_nvarchar(256)},
                          {"owner", tok::type_nvarchar(256)},
                          {"col", tok::type_nvarchar(256)}});
  tok::row(rows, {tok::cell_nvarchar("FOREIGN_KEY_CONSTRAINT"), tok::cell_nvarchar("dbo"),
                  tok::cell_nvarchar("fk_lines"), tok::cell_nvarchar("lines"), tok::cell_nvarchar("id")});
  tok::row(rows, {tok::cell_nvarchar("SQL_TRIGGER"), tok::cell_nvarchar("dbo"), tok::cell_nvarchar("audit"),
                  tok::cell_nvarchar(std::nullopt), tok::cell_nvarchar(std::nullopt)});
  tok::row(rows, {tok::cell_nvarchar("VIEW"), tok::cell_nvarchar("dbo"), tok::cell_nvarchar("recent"),
                  tok::cell_nvarchar(std::nullopt), tok::cell_nvarchar(std::nullopt)});
  tok::done(rows, 0xFD, 0x10, 3);
  server.on(text, rows);
  auto c = open_ok();
  auto found = run(rt, c->usages(path, std::string("id")));
  ASSERT_TRUE(found) << message_of(found.error());
  ASSERT_EQ(found->size(), 3u);
  EXPECT_EQ((*found)[0].kind, NodeKind::Constraint);
  EXPECT_EQ((*found)[0].path, (ObjectPath{{"sales", "dbo", "tables", "lines", "constraints", "fk_lines"}}));
  EXPECT_EQ((*found)[0].column, "id");
  EXPECT_EQ((*found)[1].kind, NodeKind::Function);
  EXPECT_EQ((*found)[1].path, (ObjectPath{{"sales", "dbo", "routines", "audit"}}));
  EXPECT_EQ((*found)[2].path, (ObjectPath{{"sales", "dbo", "views", "recent"}}));
  auto folder = run(rt, c->usages(ObjectPath{{"sales", "dbo", "tables"}}, std::nullopt));
  EXPECT_EQ(message_of(folder.error()), std::string(kUsagesPath));
  EXPECT_TRUE(server.unknown().empty());
}
