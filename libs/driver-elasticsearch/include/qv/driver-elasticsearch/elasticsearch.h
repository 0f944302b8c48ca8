// The Elasticsearch driver, which serves OpenSearch clusters too: one probe
// of "/" tells the two apart, SQL runs page by page through the cluster's
// cursor, and the tree lists the indices of the saved index pattern with
// their top-level fields. Everything travels through the program's HTTP
// client (qv_http). This header holds the driver's factory and its pure
// pieces (addresses, quoting, reply parsing, error wording, cell texts and
// the catalogue's readings), which the tests reach without a cluster.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/json.h"
#include "qv/driver/driver.h"
#include "qv/driver/http/messages.h"
#include "qv/http/client.h"
#include "qv/driver-elasticsearch/messages.h"

namespace qv::rt {
class Runtime;
}

namespace qv::driver::elasticsearch {

std::shared_ptr<DatabaseDriver> make_elasticsearch_driver(rt::Runtime& runtime);

// ---- fixed texts ------------------------------------------------------------------

inline constexpr std::size_t kFetchSize = 500;
inline constexpr std::size_t kResultChannelDepth = 4;

// ---- addresses and requests --------------------------------------------------------

// "scheme://host:port" from the saved host (an "http://" or "https://"
// prefix in any letter case is taken off and chooses the scheme; http
// without one) and port. With `encrypt` the scheme is https, and a host
// saying http:// is refused.
Result<std::string, AppError> base_address(std::string_view host, std::uint16_t port, bool encrypt);

// "Basic " and the Base64 of "user:password" (the password may be empty).
std::string basic_credentials(std::string_view user, std::string_view password);

// The index name as an SQL identifier of the product: backquotes for
// OpenSearch, double quotation marks for Elasticsearch, the quote doubled.
std::string quote_index_name(bool opensearch, std::string_view name);

// One inserted piece of a URL path: letters, digits and "-_.*,:" stay, every
// other byte is percent-encoded, so that a "/", "?" or "#" in an index name
// cannot change which endpoint is read.
std::string path_segment(std::string_view text);

// "/_cat/indices/<pattern>" and "/<index>/_mapping"; an empty pattern lists
// every index ("/_cat/indices", "/_mapping").
std::string listing_path(std::string_view pattern);
std::string mapping_path(std::string_view index_or_pattern);

// The SQL endpoints of each product.
std::string_view page_path(bool opensearch);
std::string_view close_path(bool opensearch);
// {"fetch_size":500,"query":...} and {"cursor":...}: compact, keys sorted.
std::string first_page_body(std::string_view statement);
std::string cursor_body(std::string_view cursor);

// "503 Service Unavailable"; a code without a standard phrase is followed by
// "<unknown status code>".
std::string status_words(long status);

// ---- replies and errors ----------------------------------------------------------

// One JSON value; only blanks may follow it. The error is the reader's words.
Result<Json, std::string> parse_reply(std::string_view body);
// Whether the root document names a version with a number.
bool names_version(const Json& root);
// Whether the root document's version says its distribution is OpenSearch.
bool reply_names_opensearch(const Json& root);

// A failure of the HTTP client: PasswordNeeded for a refused login (401,
// 403), the TLS wording for a TLS failure, else Connection, retriable for a
// network failure, a time-out or another status from 400 to 599.
AppError error_from_http_client(const http::Error& e);
// A cluster's error reply as Query, placed in the statement where it says.
AppError error_from_cluster_reply(const Json& reply, std::string_view statement);

// ---- values -------------------------------------------------------------------------

ValueClass class_for_type(std::string_view type);
// none for null; "true"/"false"; integers' digits; other numbers shortest
// with a decimal point; texts as they are; arrays and objects compact with
// keys in ascending byte order.
std::optional<std::string> cell_text(const Json& value);
std::string sorted_compact_json(const Json& value);

struct SqlColumn {
  std::string name;
  std::string type;
  friend bool operator==(const SqlColumn&, const SqlColumn&) = default;
};
struct SqlPage {
  std::vector<SqlColumn> columns;
  std::vector<std::vector<Json>> rows;
  std::optional<std::string> cursor;
};
SqlPage read_sql_page(const Json& reply, bool opensearch);
std::vector<ColumnMeta> column_metas(const std::vector<SqlColumn>& columns);

// ---- the catalogue's readings -----------------------------------------------------------

struct IndexFields {
  std::string index;
  std::vector<std::pair<std::string, std::string>> fields;  // name, type; by name
};

// The root's index nodes from a "_cat/indices" reply, sorted by name.
Result<std::vector<TreeNode>, AppError> index_nodes(const Json& listing, bool opensearch);
// The field nodes of one index from its "_mapping" reply (first index only).
std::vector<TreeNode> field_nodes(std::string_view index, const Json& mapping);
// Every index of a pattern's "_mapping" reply with its fields, by name.
Result<std::vector<IndexFields>, AppError> index_fields(const Json& mapping);
// Index and field nodes whose names contain the needle, ignoring case, in
// path order, at most `limit`.
std::vector<TreeNode> search_nodes(const std::vector<IndexFields>& indices, std::string_view needle,
                                   std::uint32_t limit, bool opensearch);
SchemaSnapshot snapshot_of(std::string_view pattern, const std::vector<IndexFields>& indices);

}  // namespace qv::driver::elasticsearch
