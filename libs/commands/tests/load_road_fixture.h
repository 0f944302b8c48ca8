// The load road against a real database: the statement-command fixture with
// run_load called directly, and the checks every kind of database that can
// load must pass. Each backend's test file supplies how it opens a writable
// and a read-only session and how its tree names a table.
#pragma once

#include <mutex>

#include "qv/commands/load_road.h"
#include "qv/testing/run_on.h"
#include "query_fixture.h"

namespace qv::commands::query_testing {

// A table of four columns whose last refuses a negative number, so a row can
// be made to fail at a chosen place.
inline const std::string kLoadTableColumns = "(id integer primary key, name text, note text, n integer check (n >= 0))";

inline std::vector<Row> numbered_rows(int count, int refused_row = 0) {
  std::vector<Row> rows;
  rows.reserve(static_cast<std::size_t>(count));
  for (int i = 1; i <= count; ++i)
    rows.push_back(Row{std::to_string(i), "name " + std::to_string(i), std::nullopt, i == refused_row ? "-1" : "1"});
  return rows;
}

// The counts a load reported, kept across threads (a driver may call back
// from a worker).
class CountsSeen {
 public:
  void add(std::uint64_t n) {
    std::lock_guard l(m_);
    seen_.push_back(n);
  }
  std::vector<std::uint64_t> seen() const {
    std::lock_guard l(m_);
    return seen_;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::uint64_t> seen_;
};

template <class Base>
class LoadRoadFixture : public Base {
 protected:
  virtual std::string open_writable() = 0;
  virtual std::string open_read_only() = 0;
  virtual ObjectPath table_path(const std::string& table) = 0;
  // How the driver words a refused batch, up to the row number.
  virtual std::string refused_batch_words() = 0;
  // Opens a transaction of the person's own on the session, and ends it: by
  // the toolbar's verbs in manual commit mode, where the kind has them.
  virtual void open_own_transaction(const std::string& s) {
    ASSERT_TRUE(this->sessions->set_commit_mode(s, CommitMode::Manual));
    this->ok("run_transaction", R"({"sessionId":")" + s + R"(","command":"begin"})");
  }
  virtual void end_own_transaction(const std::string& s) {
    ASSERT_TRUE(this->run_to_end(s, "rollback"));
    ASSERT_TRUE(this->sessions->set_commit_mode(s, CommitMode::Auto));
  }

  void create_table(const std::string& s, const std::string& table) {
    ASSERT_TRUE(this->run_to_end(s, "create table " + table + " " + kLoadTableColumns));
  }
  std::string count_of(const std::string& s, const std::string& table) {
    return this->first_cell(s, "select count(*) from " + table).value_or("(none)");
  }
  LoadJob job_of(const std::string& table, std::vector<Row> rows, std::shared_ptr<CountsSeen> counts) {
    LoadJob job;
    job.table = table_path(table);
    job.columns = {"id", "name", "note", "n"};
    job.rows = std::move(rows);
    job.batch_rows = load_batch_rows(job.columns.size());
    job.progress = [counts](std::uint64_t n) { counts->add(n); };
    return job;
  }
  qv::Result<driver::LoadTotals, AppError> load(const std::string& s, const std::string& request, LoadJob job) {
    return qvtest::run_on(this->runtime, run_load(this->sessions, s, request, std::move(job)));
  }
  bool request_left(const std::string& request) {
    for (const auto& id : this->sessions->request_ids())
      if (id == request) return true;
    return false;
  }

  // 2,500 rows go in three batches with a count after each, in one go.
  void check_batches_and_progress() {
    std::string s = open_writable();
    ASSERT_FALSE(s.empty());
    create_table(s, "road_ok");
    auto counts = std::make_shared<CountsSeen>();
    std::string request = this->begin(s);
    auto totals = load(s, request, job_of("road_ok", numbered_rows(2500), counts));
    ASSERT_TRUE(totals) << display_app_error(totals.error());
    EXPECT_EQ(*totals, (driver::LoadTotals{2500, 3}));
    EXPECT_EQ(counts->seen(), (std::vector<std::uint64_t>{1000, 2000, 2500}));
    EXPECT_EQ(count_of(s, "road_ok"), "2500");
    EXPECT_EQ(this->first_cell(s, "select count(*) from road_ok where note is null and name = 'name 2500'"), "1");
    EXPECT_FALSE(request_left(request));
  }

  // A batch the database refuses is named by its first row, and the batch
  // before it, already sent, is undone with it.
  void check_refused_batch_undoes_everything() {
    std::string s = open_writable();
    ASSERT_FALSE(s.empty());
    create_table(s, "road_refused");
    std::string request = this->begin(s);
    auto totals = load(s, request, job_of("road_refused", numbered_rows(2500, 1500), std::make_shared<CountsSeen>()));
    ASSERT_FALSE(totals);
    const auto* internal = std::get_if<AppError::Internal>(&totals.error().value);
    ASSERT_TRUE(internal) << display_app_error(totals.error());
    EXPECT_TRUE(internal->message.starts_with(refused_batch_words() + "1001: ")) << internal->message;
    EXPECT_EQ(count_of(s, "road_refused"), "0");
    EXPECT_FALSE(request_left(request));
  }

  // A cancel raised while the first batch is in (here: by its progress
  // count) stops the load at the next boundary, and nothing stays.
  void check_cancel_between_batches() {
    std::string s = open_writable();
    ASSERT_FALSE(s.empty());
    create_table(s, "road_cancel");
    std::string request = this->begin(s);
    auto counts = std::make_shared<CountsSeen>();
    auto job = job_of("road_cancel", numbered_rows(2500), counts);
    auto registry = this->sessions;
    job.progress = [counts, registry, request](std::uint64_t n) {
      counts->add(n);
      if (n == 1000) (void)registry->signal_request_cancel(request);
    };
    auto totals = load(s, request, std::move(job));
    ASSERT_FALSE(totals);
    EXPECT_TRUE(std::holds_alternative<AppError::Cancelled>(totals.error().value)) << display_app_error(totals.error());
    EXPECT_EQ(counts->seen(), (std::vector<std::uint64_t>{1000}));
    EXPECT_EQ(count_of(s, "road_cancel"), "0");
    EXPECT_FALSE(request_left(request));
  }

  // Rows made batch by batch whose source fails after the first batch went
  // in (a file that changed under the load): the load fails with the
  // source's error, and the batch already sent is undone with it.
  void check_failing_source_undoes_everything() {
    std::string s = open_writable();
    ASSERT_FALSE(s.empty());
    create_table(s, "road_source");
    std::string request = this->begin(s);
    auto counts = std::make_shared<CountsSeen>();
    auto job = job_of("road_source", {}, counts);
    auto given = std::make_shared<int>(0);
    const AppError gone = AppError::internal("row 1002 has 1 fields where the header has 4");
    job.source = [given, gone](std::vector<Row>& out, std::size_t most) -> qv::Result<void, AppError> {
      if ((*given)++ > 0) return err(gone);
      out = numbered_rows(static_cast<int>(most));
      return {};
    };
    auto totals = load(s, request, std::move(job));
    ASSERT_FALSE(totals);
    EXPECT_EQ(totals.error(), gone) << display_app_error(totals.error());
    EXPECT_EQ(counts->seen(), (std::vector<std::uint64_t>{1000}));
    EXPECT_EQ(count_of(s, "road_source"), "0");
    EXPECT_FALSE(request_left(request));
  }

  // The refusals that come before anything is sent, each ending the request.
  void check_refusals_before_writing() {
    std::string s = open_writable();
    ASSERT_FALSE(s.empty());
    create_table(s, "road_guard");

    // A transaction the person has open is neither joined nor ended.
    open_own_transaction(s);
    ASSERT_TRUE(this->run_to_end(s, "insert into road_guard values (-5, 'mine', null, 0)"));
    std::string request = this->begin(s);
    auto refused = load(s, request, job_of("road_guard", numbered_rows(3), std::make_shared<CountsSeen>()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AppError::refused(std::string(kTransactionOpen)));
    EXPECT_FALSE(request_left(request));
    EXPECT_EQ(count_of(s, "road_guard"), "1");  // the person's own row, still inside their transaction
    Json status = this->ok("tx_status", R"({"sessionId":")" + s + "\"}");
    const Json* state = status.find("state");
    ASSERT_TRUE(state && state->is_string()) << write_json(status);
    EXPECT_EQ(state->as_string(), "open");
    end_own_transaction(s);

    // A read-only connection, though its driver can load.
    std::string ro = open_read_only();
    ASSERT_FALSE(ro.empty());
    request = this->begin(ro);
    refused = load(ro, request, job_of("road_guard", numbered_rows(3), std::make_shared<CountsSeen>()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              AppError::refused("this connection is marked read-only, and only statements that read are sent from it"));
    EXPECT_FALSE(request_left(request));

    // A request no begin_query minted, and a session that is not open.
    refused = load(s, "never-begun", job_of("road_guard", numbered_rows(3), std::make_shared<CountsSeen>()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AppError::internal("this request was not begun"));
    refused =
        load("no-such-session", "never-begun", job_of("road_guard", numbered_rows(3), std::make_shared<CountsSeen>()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AppError::internal("no session with id no-such-session"));
    EXPECT_EQ(count_of(s, "road_guard"), "0");
  }
};

}  // namespace qv::commands::query_testing
