// The Trino driver, over the coordinator's HTTP statement protocol through
// the program's HTTP client (qv_http): a statement is posted once and its
// pages are followed by their "nextUri" until one names none. This header
// holds the driver's factory and its pure pieces (the base address, the
// request headers, the page document, page errors, value classes and cell
// texts), which the tests reach without a coordinator.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/core/json.h"
#include "qv/driver/driver.h"
#include "qv/driver/http/messages.h"
#include "qv/driver-trino/messages.h"

namespace qv::rt {
class Runtime;
}

namespace qv::driver::trino {

std::shared_ptr<DatabaseDriver> make_trino_driver(rt::Runtime& runtime);

// ---- fixed texts ------------------------------------------------------------------

// ---- addresses and headers ----------------------------------------------------------

// "scheme://host:port" from the host text (which may begin with http:// or
// https:// in any letter case) and the port; refused when the rest is empty
// or the host says http:// while encrypting.
Result<std::string, AppError> base_address(std::string_view host, std::uint16_t port, bool encrypt);
// Whether an http address names a loopback host (localhost, 127.x.x.x, ::1).
bool names_loopback(std::string_view base);
// Whether `uri` is an http(s) address with the same scheme, host and port
// as `base` (which is "scheme://host:port").
bool same_origin(std::string_view base, std::string_view uri);

using HeaderList = std::vector<std::pair<std::string, std::string>>;
// X-Trino-User always; X-Trino-Catalog and X-Trino-Schema "default" with a
// catalog. Authorization "Basic ..." with a password, even an empty one, is
// the HTTP client's, from its zeroing slot (http::basic_authorization).
HeaderList statement_headers(std::string_view user, std::string_view catalog);
std::string base64(std::string_view bytes);

// ---- page documents -----------------------------------------------------------------

struct PageColumn {
  std::string name;
  std::string type;
  friend bool operator==(const PageColumn&, const PageColumn&) = default;
};

struct StatementPage {
  std::optional<std::uint64_t> update_count;
  std::vector<PageColumn> columns;
  std::vector<std::vector<Json>> data;
  std::optional<std::string> next_uri;
  std::optional<Json> error;
};

StatementPage decode_statement_page(const Json& page);
// A page's "error" as the statement's Query error, placed in `statement`.
AppError page_error(const Json& error, std::string_view statement);
// Parses a page body: exactly one JSON document, trailing white space allowed.
Result<Json, JsonParseError> parse_page(std::string_view body);

// ---- values -------------------------------------------------------------------------

ValueClass trino_value_class(std::string_view type);
std::vector<ColumnMeta> column_metas(const std::vector<PageColumn>& columns);
// A double as the grid shows it: plain from 1e-5 to below 1e16 with ".0"
// on integral values, else "d.ddde+N".
std::string double_text(double value);
// One JSON value of a row as its cell: null stays null, arrays and objects
// as compact JSON with keys sorted.
std::optional<std::string> trino_cell(const Json& value);

// ---- the catalogue ------------------------------------------------------------------

using JsonRow = std::vector<Json>;

// The statement that lists the level below `path`; none past the columns.
std::optional<std::string> children_statement(const ObjectPath& path);
inline constexpr std::string_view kRelationList =
    "select table_cat, table_schem, table_name, table_type from system.jdbc.tables";
// The nodes one level below `path` from that level's rows; rows without a
// leading text are skipped.
std::vector<TreeNode> nodes_of(const ObjectPath& path, const std::vector<JsonRow>& rows);
// The relations whose lower-cased names contain the lower-cased needle,
// sorted by path byte by byte (stable), then cut to `limit`.
std::vector<TreeNode> search_hits(std::string_view needle, std::uint32_t limit, const std::vector<JsonRow>& rows);
NodeKind relation_kind(std::string_view table_type);

}  // namespace qv::driver::trino
