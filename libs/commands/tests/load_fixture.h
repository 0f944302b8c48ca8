// preview_load, load_refusals and load_rows end to end: the statement-command
// fixture with the load commands registered over a real catalogue cache, a
// small read bound, files written into the test folder and chosen as the open
// dialog would, and a progress channel that can act on a count the moment it
// is sent (the load waits for the send, so a cancel raised there is in place
// before the next batch).
#pragma once

#include <fstream>
#include <mutex>

#include "qv/catalog/cache.h"
#include "qv/commands/load.h"
#include "progress_channel.h"
#include "query_fixture.h"

namespace qv::commands::query_testing {

using LoadProgressChannel = RecordingChannel<LoadProgress>;

inline constexpr std::uint64_t kTestReadBytes = 1u << 20;

// A semicolon file of `rows` rows under a header that spells the columns
// loosely; row `empty_customer` (if any) leaves the customer empty.
inline std::string orders_file(int rows, int empty_customer = 0) {
  std::string out = "ID;order_date;Customer;note\n";
  for (int i = 1; i <= rows; ++i)
    out += std::to_string(i) + ";2024-01-" + (i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1) + ";" +
           (i == empty_customer ? "" : "c" + std::to_string(i)) + ";\n";
  return out;
}

template <class Base>
class LoadCommandsFixture : public Base {
 protected:
  std::shared_ptr<catalog::CatalogCache> cache;
  std::uint64_t read_bytes = kTestReadBytes;  // a test of larger files sets more before SetUp

  void SetUp() override {
    Base::SetUp();
    if (this->IsSkipped()) return;
    cache = std::make_shared<catalog::CatalogCache>(session::structure_reader(this->sessions));
    register_load(this->d, LoadServices{&this->runtime, this->sessions, cache, this->chosen, read_bytes});
  }

  virtual ObjectPath table_path(const std::string& table) = 0;
  // What the preview guesses of a file of orders_file: semicolons with a
  // header, and the file's four columns on the table's first four.
  static Mapping guessed() { return Mapping{{0u, 1u, 2u, 3u, std::nullopt}, Blanks::Null}; }
  static Dialect semicolons() { return Dialect{59, 34, true}; }

  std::string chosen_file(const std::string& name, const std::string& text) {
    auto p = this->folder / name;
    std::ofstream(p, std::ios::binary) << text;
    this->chosen->remember(p.string());
    return p.string();
  }
  Json path_json(const std::string& table) { return to_json(table_path(table)); }

  shell::CallAnswer preview(const std::string& s, const std::string& table, const std::string& file,
                            const std::string& dialect = "null") {
    Json args = Json::object();
    args.push("sessionId", Json(s));
    args.push("path", path_json(table));
    args.push("file", Json(file));
    args.push("dialect", parse_json(dialect).value());
    return this->start("preview_load", std::move(args)).get();
  }
  std::optional<LoadPreview> preview_of(const std::string& s, const std::string& table, const std::string& file) {
    auto a = preview(s, table, file);
    if (a.kind != shell::CallAnswer::Kind::Ok) {
      ADD_FAILURE() << a.refusal << write_json(a.value);
      return std::nullopt;
    }
    auto p = from_json<LoadPreview>(a.value);
    if (!p) ADD_FAILURE() << p.error();
    return p ? std::optional<LoadPreview>(*p) : std::nullopt;
  }

  struct LoadRun {
    shell::CallAnswer answer;
    std::vector<std::string> progress;
  };
  // load_rows on its own begun request; `on_count` sees each count as it is sent.
  LoadRun load_rows(const std::string& s, const std::string& table, const std::string& file, const Dialect& dialect,
                    const Mapping& mapping,
                    std::function<void(const std::string& request, std::uint64_t)> on_count = {}) {
    std::string request = this->begin(s);
    auto ch = std::make_shared<LoadProgressChannel>();
    if (on_count) ch->on_each = [on_count, request](const LoadProgress& p) { on_count(request, p.rows); };
    Json args = Json::object();
    args.push("sessionId", Json(s));
    args.push("requestId", Json(request));
    args.push("ask", to_json(LoadRequest{table_path(table), file, dialect, mapping}));
    args.push("onProgress", parse_json(R"({"$channel":1})").value());
    auto opener = shell::ChannelOpener([ch](std::uint64_t) -> std::shared_ptr<shell::Channel> { return ch; });
    auto promise = std::make_shared<std::promise<shell::CallAnswer>>();
    auto future = promise->get_future();
    this->d.call(shell::CallContext{this->window, "load_rows"}, std::move(args), opener,
                 [promise](shell::CallAnswer a) { promise->set_value(std::move(a)); });
    EXPECT_EQ(future.wait_for(kHangGuard), std::future_status::ready);
    LoadRun run{future.get(), ch->texts()};
    EXPECT_TRUE(ch->closed());
    for (const auto& id : this->sessions->request_ids()) EXPECT_NE(id, request) << "the load's request stayed";
    return run;
  }
  std::string count_of(const std::string& s, const std::string& table) {
    return this->first_cell(s, "select count(*) from " + table).value_or("(none)");
  }
};

}  // namespace qv::commands::query_testing
