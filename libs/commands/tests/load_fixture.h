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

// The load commands into a table of orders on a server, and the checks that
// come out alike on every server: the kind writes the table's columns and
// how it joins a row's date and customer.
template <class Base>
class OrdersLoadFixture : public LoadCommandsFixture<Base> {
 protected:
  // The columns of the orders table: id, "Order Date" (a date), customer
  // (not null), note, and made (not null, default 'x').
  virtual std::string orders_columns() = 0;
  // A statement answering "Order Date" and customer of row `id`, joined by a space.
  virtual std::string date_and_customer_of(const std::string& table, int id) = 0;

  std::string fresh_orders(const std::string& s, const std::string& table) {
    EXPECT_TRUE(this->run_to_end(s, "drop table if exists " + table));
    EXPECT_TRUE(this->run_to_end(s, "create table " + table + " " + orders_columns()));
    return table;
  }

  // The orders table's columns as the object tree shows them: every one
  // with a default, since the tree carries no default values.
  void expect_orders_shapes(const LoadPreview& p) {
    ASSERT_EQ(p.table.size(), 5u);
    struct Shape {
      std::string name;
      bool nullable;
    };
    const std::vector<Shape> shapes = {
        {"id", false}, {"Order Date", true}, {"customer", false}, {"note", true}, {"made", false}};
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      EXPECT_EQ(p.table[i].name, shapes[i].name);
      EXPECT_EQ(p.table[i].nullable, shapes[i].nullable) << shapes[i].name;
      EXPECT_TRUE(p.table[i].has_default) << shapes[i].name;
    }
  }

  // The 2,500 rows of `file` go into the fresh table orders_all in three
  // batches, a count after each; an empty field goes as NULL and the
  // unmapped column takes its default.
  void check_every_row_in_batches(const std::string& s, const std::string& file) {
    auto run = this->load_rows(s, "orders_all", file, this->semicolons(), this->guessed());
    ASSERT_EQ(run.answer.kind, shell::CallAnswer::Kind::Ok) << run.answer.refusal << write_json(run.answer.value);
    EXPECT_EQ(write_json(run.answer.value), R"({"rows":"2500","batches":"3"})");
    EXPECT_EQ(run.progress,
              (std::vector<std::string>{R"({"rows":"1000"})", R"({"rows":"2000"})", R"({"rows":"2500"})"}));
    EXPECT_EQ(this->count_of(s, "orders_all"), "2500");
    EXPECT_EQ(this->first_cell(s, "select count(*) from orders_all where note is null and made = 'x'"), "2500");
    EXPECT_EQ(this->first_cell(s, date_and_customer_of("orders_all", 27)), "2024-01-28 c27");
  }

  // Row 1,500 leaves customer empty: NULL into a NOT NULL column, in the
  // second batch. The first batch is undone with it.
  void check_refused_second_batch(const std::string& s, const std::string& table) {
    auto run = this->load_rows(s, table, this->chosen_file("bad.csv", orders_file(2500, 1500)), this->semicolons(),
                               this->guessed());
    ASSERT_EQ(this->kind_of(run.answer), "Internal");
    EXPECT_TRUE(this->message_of(run.answer).starts_with("the server refused the batch starting at row 1001: "))
        << this->message_of(run.answer);
    EXPECT_EQ(run.progress, (std::vector<std::string>{R"({"rows":"1000"})"}));
    EXPECT_EQ(this->count_of(s, table), "0");
  }

  // A cancel raised at the first count stops the load before the second
  // batch, and nothing stays.
  void check_cancel_in_second_batch(const std::string& s, const std::string& table) {
    auto registry = this->sessions;
    auto run = this->load_rows(s, table, this->chosen_file("o.csv", orders_file(2500)), this->semicolons(),
                               this->guessed(), [registry](const std::string& request, std::uint64_t n) {
                                 if (n == 1000) (void)registry->signal_request_cancel(request);
                               });
    EXPECT_EQ(this->kind_of(run.answer), "Cancelled");
    EXPECT_EQ(run.progress, (std::vector<std::string>{R"({"rows":"1000"})"}));
    EXPECT_EQ(this->count_of(s, table), "0");
  }

  // The server ends the load's connection once the first batch is in (an
  // administrator's kill, done by `end_session` with the server's own
  // client). The load must fail, not report rows it sent as loaded, and the
  // table, read on the `other` session, must hold none of the file's rows.
  void check_connection_ended_in_second_batch(const std::string& s, const std::string& other, const std::string& table,
                                              const std::string& backend,
                                              const std::function<int(const std::string&)>& end_session,
                                              const std::string& went_away) {
    int ended = -1;
    auto run = this->load_rows(s, table, this->chosen_file("cut.csv", orders_file(2500)), this->semicolons(),
                               this->guessed(), [&](const std::string&, std::uint64_t n) {
                                 if (n == 1000) ended = end_session(backend);
                               });
    EXPECT_EQ(ended, 0);
    EXPECT_NE(run.answer.kind, shell::CallAnswer::Kind::Ok) << write_json(run.answer.value);
    EXPECT_EQ(this->message_of(run.answer).rfind(went_away, 0), 0u) << write_json(run.answer.value);
    // Counts are of rows sent: batches already on their way when the
    // connection ended may have been counted.
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.front(), R"({"rows":"1000"})");
    EXPECT_EQ(this->count_of(other, table), "0");
  }
};

}  // namespace qv::commands::query_testing
