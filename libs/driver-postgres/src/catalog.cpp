// The catalogue's statements sent over libpq.
#include "connection.h"
#include "qv/driver-postgres/catalog.h"

namespace qv::driver::postgres {

namespace {
boost::asio::awaitable<Result<CatalogRows, AppError>> run_on(PGconn* c, CatalogStatement s) {
  std::vector<pq::Param> params(s.params.begin(), s.params.end());
  auto r = co_await pq::exec(c, s.text, params);
  if (!r.ok()) co_return err(r.error());
  CatalogRows out;
  PGresult* res = r->get();
  const int width = PQnfields(res);
  for (int j = 0; j < width; ++j) out.columns.emplace_back(PQfname(res, j));
  for (int i = 0; i < PQntuples(res); ++i) {
    std::vector<std::optional<std::string>> row;
    row.reserve(width);
    for (int j = 0; j < width; ++j) row.push_back(pq::cell(res, i, j));
    out.rows.push_back(std::move(row));
  }
  co_return out;
}
}  // namespace

std::optional<CatalogRunner> catalog_runner(DriverConnection& connection) {
  auto* pg = dynamic_cast<PostgresConnection*>(&connection);
  if (!pg || !pg->raw()) return std::nullopt;
  PGconn* c = pg->raw();
  return CatalogRunner([c](CatalogStatement s) { return run_on(c, std::move(s)); });
}

}  // namespace qv::driver::postgres
