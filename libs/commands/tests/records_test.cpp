#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "qv/commands/channels.h"
#include "qv/commands/records.h"
#include "qv/shell/command_sink.h"

using namespace qv;
using namespace qv::commands;

TEST(CommandRecords, WireForms) {
  EXPECT_EQ(to_json_text(ScriptVcs{}), R"({"state":null,"absent":null})");
  EXPECT_EQ(to_json_text(ScriptVcs{FileState::Untracked, std::nullopt}), R"({"state":"untracked","absent":null})");
  EXPECT_EQ(to_json_text(ScriptVcs{std::nullopt, NoState::NotARepository}),
            R"({"state":null,"absent":"notARepository"})");
  EXPECT_EQ(to_json_text(ScriptsBeside{}), R"({"documents":[],"unreadable":[]})");
  EXPECT_EQ(to_json_text(ScriptsBeside{{{"a.sql", "select 1"}}, {"bad.sql"}}),
            R"({"documents":[{"name":"a.sql","text":"select 1"}],"unreadable":["bad.sql"]})");
  EXPECT_EQ(to_json_text(CompareScript{{"create table t (\n  a int\n)"}, {}}),
            R"x({"statements":["create table t (\n  a int\n)"],"unwritable":[]})x");
  EXPECT_EQ(to_json_text(CopyProgress{9007199254740993ull}), R"({"rows":"9007199254740993"})");
  EXPECT_EQ(to_json_text(LoadOutcome{9007199254740993ull, 2}), R"({"rows":"9007199254740993","batches":"2"})");
  EXPECT_EQ(to_json_text(ExportRequest{"select 1", std::nullopt, std::nullopt}),
            R"({"sql":"select 1","filter":null,"sort":null})");
  EXPECT_EQ(to_json_text(SaveFilter{"CSV", {"csv"}}), R"({"name":"CSV","extensions":["csv"]})");

  // Read back: keys in any order, nullable fields may be missing.
  ExportRequest e;
  ASSERT_FALSE(desc::read(*parse_json(R"({"sort":"a","sql":"select 1"})"), e));
  EXPECT_EQ(e.sort, "a");
  EXPECT_FALSE(e.filter);
  CopyProgress p;
  ASSERT_FALSE(desc::read(*parse_json(R"({"rows":"18446744073709551615"})"), p));
  EXPECT_EQ(p.rows, 18446744073709551615ull);
}

TEST(CommandRecords, DescriptionsCarryTheirPaths) {
  desc::Registry r;
  register_command_records(r);
  for (const char* path :
       {"quorvantel_commands::chosen::SaveFilter", "quorvantel_commands::script::ScriptsBeside",
        "quorvantel_commands::script::ScriptBeside", "quorvantel_commands::compare::CompareScript",
        "quorvantel_commands::copy::CopyProgress", "quorvantel_commands::copy::CopyRequest",
        "quorvantel_commands::export::ExportRequest", "quorvantel_commands::export::ExportTarget",
        "quorvantel_commands::load::LoadOutcome", "quorvantel_commands::load::LoadProgress",
        "quorvantel_commands::vcs::ScriptVcs", "quorvantel_vcs::NoState", "quorvantel_vcs::status::FileState"}) {
    const desc::TypeDesc* d = r.find(path);
    ASSERT_TRUE(d) << path;
    EXPECT_FALSE(d->doc.empty()) << path;
  }
  const desc::TypeDesc* vcs = r.find("quorvantel_commands::vcs::ScriptVcs");
  EXPECT_EQ(vcs->rename_ser, "camelCase");
  EXPECT_EQ(vcs->rename_de, "camelCase");
  ASSERT_EQ(vcs->fields.size(), 2u);
  EXPECT_EQ(vcs->fields[0].type.kind, desc::TypeExpr::Kind::Nullable);
  EXPECT_EQ(vcs->fields[0].type.args.at(0).path, "quorvantel_vcs::status::FileState");
  EXPECT_EQ(r.find("quorvantel_commands::copy::CopyProgress")->fields.at(0).type.kind, desc::TypeExpr::Kind::Text);
}

namespace {

// A channel that takes a set number of messages and then reports itself closed.
class FakeChannel final : public shell::Channel {
 public:
  explicit FakeChannel(std::size_t room) : room_(room) {}
  bool send(Json message) override {
    if (closed()) return false;
    got.push_back(write_json(message));
    return true;
  }
  bool try_send(Json& message) override { return send(message); }
  void when_writable(std::function<void()> fn) override { fn(); }
  void end() override { ended_ = true; }
  bool closed() const override { return ended_ || got.size() >= room_; }
  void on_close(std::function<void()>) override {}
  std::uint64_t sent() const override { return got.size(); }
  std::vector<std::string> got;

 private:
  std::size_t room_;
  bool ended_ = false;
};

}  // namespace

TEST(ChannelWriters, ChunksFailAndTicksDropOnAClosedChannel) {
  FakeChannel ch(1);
  ResultChunk chunk;
  ASSERT_TRUE(send_result_chunk(ch, chunk));
  ASSERT_EQ(ch.got.size(), 1u);
  EXPECT_TRUE(ch.got[0].starts_with(R"({"shape":"rows","data":{)")) << ch.got[0];
  auto again = send_result_chunk(ch, chunk);
  ASSERT_FALSE(again);
  auto* i = std::get_if<AppError::Internal>(&again.error().value);
  ASSERT_TRUE(i);
  EXPECT_TRUE(i->message.starts_with("result channel: "));
  auto feed = send_feed_chunk(ch, FeedChunk{});
  ASSERT_FALSE(feed);
  EXPECT_TRUE(std::get<AppError::Internal>(feed.error().value).message.starts_with("feed channel: "));

  FakeChannel ticks(2);
  send_copy_progress(ticks, CopyProgress{9007199254740993ull});
  send_load_progress(ticks, LoadProgress{3});
  send_load_progress(ticks, LoadProgress{4});  // dropped without a word
  EXPECT_EQ(ticks.got, (std::vector<std::string>{R"({"rows":"9007199254740993"})", R"({"rows":"3"})"}));
}
