// The typed catalogue of every command the windows can call, built from the
// one command table: each entry's name, doc text, whether it runs as a task,
// its arguments with their types and the type of its answer. The types are
// descriptions over the records' own listings; the catalogue registers every
// named type it reaches, each once, in a TypeRegistry.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/core/describe.h"
#include "qv/core/json.h"

namespace qv::commands {

// The description of a value's type.
struct TypeDescription {
  enum class Kind : std::uint8_t {
    Primitive,    // name: "text", "bool", "u16", "u32"
    Reference,    // name: the named type's path; generics: its arguments
    Nullable,     // items[0]: the inner type
    List,         // items[0]: the element (the list is always spelled out in place)
    Tuple,        // items: the elements; none is "nothing" (JSON null)
    Placeholder,  // name: a generic parameter inside a generic definition
  };
  Kind kind = Kind::Tuple;
  std::string name;
  std::vector<std::pair<std::string, TypeDescription>> generics;
  std::vector<TypeDescription> items;

  static TypeDescription primitive(std::string n);
  static TypeDescription reference(std::string path, std::vector<std::pair<std::string, TypeDescription>> g = {});
  static TypeDescription nullable(TypeDescription inner);
  static TypeDescription list(TypeDescription element);
  static TypeDescription tuple(std::vector<TypeDescription> items = {});
  static TypeDescription placeholder(std::string n);
  bool is_nothing() const { return kind == Kind::Tuple && items.empty(); }
  friend bool operator==(const TypeDescription&, const TypeDescription&) = default;
};

// The generic named types of the command boundary.
inline constexpr std::string_view kValueOrErrorPath = "quorvantel_ipc::ValueOrError";  // <T, E>
inline constexpr std::string_view kListPath = "quorvantel_ipc::List";                  // <T>
inline constexpr std::string_view kChannelPath = "quorvantel_ipc::Channel";            // <TSend>
inline constexpr std::string_view kTextPath = "quorvantel_ipc::Text";
inline constexpr std::string_view kAppErrorPath = "quorvantel_core::error::AppError";

// One named entry: a generic container of the boundary, or a record of the
// program (whose fields and variants are its own listing's).
struct NamedEntry {
  std::string path;
  std::vector<std::string> generics;
  const desc::TypeDesc* record = nullptr;  // null for the generic containers
};

// The named types the catalogue reached, each once, in registration order,
// and any a record refers to that no listing describes (none: the catalogue
// is complete when that list is empty).
class TypeRegistry {
 public:
  // The entry of a path, registering it (and, for a record, every named type
  // its fields and variants reach) the first time.
  const NamedEntry& enter(std::string_view path);
  const NamedEntry* find(std::string_view path) const;
  const std::vector<NamedEntry>& entries() const { return entries_; }
  // Named types a record's field or variant refers to that no listing of this
  // build describes, by name, with their paths.
  const std::map<std::string, std::string>& unresolved() const { return unresolved_; }
  void note_unresolved(std::string name, std::string path) { unresolved_.emplace(std::move(name), std::move(path)); }

 private:
  std::vector<NamedEntry> entries_;
  std::map<std::string, std::size_t, std::less<>> index_;
  std::map<std::string, std::string> unresolved_;
};

struct CommandArgument {
  std::string name;  // the handler's parameter name, snake_case
  std::string key;   // the wire key, lower camelCase
  TypeDescription type;
};

struct CommandDescription {
  std::string name;
  std::string doc;
  bool asynchronous = true;
  std::optional<std::string> deprecation;
  std::vector<CommandArgument> arguments;
  TypeDescription result;  // ValueOrError<T, AppError>, or the bare value
};

// The 146 entries in catalogue order.
std::vector<CommandDescription> command_catalog(TypeRegistry& registry);

// The full path of a type named in the command table, from the records of
// this build; none for a name no listing describes.
std::optional<std::string> path_of_type_name(std::string_view name);

// The constants handed to the bindings beside the catalogue.
inline constexpr std::uint32_t MAILTO_LIMIT = 2000;
std::string_view report_address();  // REPORT_ADDRESS, a build setting

Json to_json(const TypeDescription& t);
Json to_json(const CommandDescription& c);
// The whole catalogue for people and tests: commands, named types,
// unresolved names and the constants.
Json catalog_json();

}  // namespace qv::commands
