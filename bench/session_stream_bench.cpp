// Streams rows through the session engine into a sink that writes each
// chunk's JSON and acknowledges it at once; prints rows per second and the
// peak resident memory for 200,000 and 2,000,000 rows. The rows are made as
// they are read, so only the engine's own holdings can make memory grow.
//
// `session_stream_bench postgres` reads a PostgreSQL table instead, through
// the engine, the program's bridge, raw libpq and psql, side by side
// (session_stream_bench_pg.cpp); `session_stream_bench mysql` reads a MariaDB
// table through the engine, the bridge, a raw libmariadb reader and the
// mariadb client (session_stream_bench_mysql.cpp); `session_stream_bench
// clickhouse` reads from the loopback ClickHouse peer beside curl
// (session_stream_bench_ch.cpp); `session_stream_bench duckdb` reads a
// DuckDB file through the engine, the bridge, a raw C reader and DuckDB's
// own COPY (session_stream_bench_duckdb.cpp); `session_stream_bench mssql`
// reads from the scripted SQL Server of the driver's tests beside the TDS
// client alone (session_stream_bench_mssql.cpp).
#include <chrono>
#include <cstdio>
#include <string>

#include "acking_sink.h"
#include "bench_process.h"
#include "qv/core/json.h"
#include "qv/driver/testing/refusing_connection.h"
#include "qv/session/chunk_json.h"
#include "qv/session/session.h"

using namespace qv;
namespace asio = boost::asio;

namespace {

class RowMaker final : public driver::ResultStream {
 public:
  RowMaker(std::uint64_t total, std::string request) : total_(total), request_(std::move(request)) {}
  asio::awaitable<std::optional<Result<driver::ResultItem, AppError>>> next() override {
    if (done_) co_return std::nullopt;
    if (made_ >= total_) {
      done_ = true;
      co_return Result<driver::ResultItem, AppError>(driver::ResultItem(driver::EndItem{}));
    }
    RowChunk c;
    c.request_id = RequestId{request_};
    c.seq = seq_++;
    if (c.seq == 0)
      c.columns = std::vector<ColumnMeta>{{"id", "int8", 20, ValueClass::Number, std::nullopt},
                                          {"name", "text", 25, ValueClass::Text, std::nullopt}};
    std::uint64_t bytes = 0;
    for (int i = 0; i < 500 && made_ < total_; ++i, ++made_) {
      std::string id = std::to_string(made_);
      std::string name = "row name " + id;
      bytes += id.size() + name.size();
      c.rows.push_back(Row{std::move(id), std::move(name)});
    }
    co_return Result<driver::ResultItem, AppError>(driver::ResultItem(driver::ChunkItem{std::move(c), bytes}));
  }

 private:
  std::uint64_t total_, made_ = 0;
  std::uint32_t seq_ = 0;
  bool done_ = false;
  std::string request_;
};

class Generating final : public driver::testing::RefusingConnection {
 public:
  explicit Generating(std::uint64_t rows) : rows_(rows) {}
  driver::Answer<std::unique_ptr<driver::ResultStream>> execute_query(const driver::StatementRequest& r) override {
    co_return std::unique_ptr<driver::ResultStream>(std::make_unique<RowMaker>(rows_, r.request_id));
  }

 private:
  std::uint64_t rows_;
};

}  // namespace

#ifdef QV_BENCH_POSTGRES
int postgres_stream_bench(int argc, char** argv);
#endif
#ifdef QV_BENCH_MYSQL
int mysql_stream_bench(int argc, char** argv);
#endif
#ifdef QV_BENCH_CLICKHOUSE
int clickhouse_stream_bench(int argc, char** argv);
#endif
#ifdef QV_BENCH_DUCKDB
int duckdb_stream_bench(int argc, char** argv);
#endif
#ifdef QV_BENCH_CASSANDRA
int cassandra_stream_bench(int argc, char** argv);
#endif
#ifdef QV_BENCH_MONGO
int mongo_stream_bench(int argc, char** argv);
#endif
#ifdef QV_BENCH_MSSQL
int mssql_stream_bench(int argc, char** argv);
#endif

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "postgres") {
#ifdef QV_BENCH_POSTGRES
    return postgres_stream_bench(argc, argv);
#else
    std::fputs("this build has no PostgreSQL driver\n", stderr);
    return 2;
#endif
  }
  if (argc > 1 && std::string(argv[1]) == "mysql") {
#ifdef QV_BENCH_MYSQL
    return mysql_stream_bench(argc, argv);
#else
    std::fputs("this build has no MySQL driver\n", stderr);
    return 2;
#endif
  }
  if (argc > 1 && std::string(argv[1]) == "clickhouse") {
#ifdef QV_BENCH_CLICKHOUSE
    return clickhouse_stream_bench(argc, argv);
#else
    std::fputs("this build has no ClickHouse driver\n", stderr);
    return 2;
#endif
  }
  if (argc > 1 && std::string(argv[1]) == "cassandra") {
#ifdef QV_BENCH_CASSANDRA
    return cassandra_stream_bench(argc, argv);
#else
    std::fputs("this build has no Cassandra driver\n", stderr);
    return 2;
#endif
  }
  if (argc > 1 && std::string(argv[1]) == "mongo") {
#ifdef QV_BENCH_MONGO
    return mongo_stream_bench(argc, argv);
#else
    std::fputs("this build has no MongoDB driver\n", stderr);
    return 2;
#endif
  }
  if (argc > 1 && std::string(argv[1]) == "duckdb") {
#ifdef QV_BENCH_DUCKDB
    return duckdb_stream_bench(argc, argv);
#else
    std::fputs("this build has no DuckDB driver\n", stderr);
    return 2;
#endif
  }
  if (argc > 1 && std::string(argv[1]) == "mssql") {
#ifdef QV_BENCH_MSSQL
    return mssql_stream_bench(argc, argv);
#else
    std::fputs("this build has no SQL Server driver\n", stderr);
    return 2;
#endif
  }
  rt::Runtime runtime({2, 2});
  runtime.start();
  auto registry = std::make_shared<session::SessionRegistry>(runtime, session::RegistryOptions{});
  for (std::uint64_t rows : {200'000ull, 2'000'000ull}) {
    session::SessionEntry e;
    e.info.id = SessionId{new_uuid_string()};
    e.work_handle = e.meta_handle = std::make_shared<session::ConnectionHandle>(std::make_unique<Generating>(rows));
    const std::string sid = e.info.id.value;
    (void)registry->insert_session(sid, std::move(e));
    auto req = registry->insert_begun_request(sid);
    auto sink = std::make_shared<bench::AckingSink>(registry);
    auto start = std::chrono::steady_clock::now();
    driver::StatementSource target{driver::StatementSource::Sql{"select"}};
    auto out = bench::run_on(runtime, session::pump_results(registry, sid, *req, std::move(target), sink,
                                                            session::FetchLimits{~0ull, ~0ull}, session::RunFacts{}));
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!out) {
      std::printf("rows=%llu failed\n", static_cast<unsigned long long>(rows));
      return 1;
    }
    std::printf("rows=%llu rows_per_second=%.0f json_bytes=%llu peak_rss_kb=%ld\n",
                static_cast<unsigned long long>(out->rows), rows / secs, static_cast<unsigned long long>(sink->bytes),
                bench::own_peak_kb());
  }
  runtime.stop();
  return 0;
}
