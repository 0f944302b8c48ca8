// Record declarations: one listing per struct, enumeration and tagged variant.
//
// Each listing names the type's fields or variants with their doc texts and
// marks. From it come the JSON writer, the JSON reader (with the reader's
// exact refusal wording), and the type description that the interface's
// bindings are generated from, so the three cannot disagree.
//
// Listings are written at global scope, after the type, with the type's full
// name:
//
//   namespace qv { struct ThemeDocument { std::string name; ... }; }
//   QV_RECORD(qv::ThemeDocument, "quorvantel_core::theme", "What a theme is.",
//             QV_F(name, "What the chooser lists."),
//             QV_F(light, "", qv::desc::Default));
//
//   QV_ENUM(qv::FrameAction, "quorvantel_core::frame", "",
//           QV_V(StartDrag, ""), QV_V(ToggleMaximize, ""));
//
// A tagged variant is a struct whose member `value` is a std::variant; each
// alternative is a unit (an empty struct), a payload struct listed with
// QV_PAYLOAD (named fields), a struct with one member `value` listed with
// QV_PAYLOAD_NEWTYPE (one unnamed field), or a described type (one unnamed
// field). Payload structs nested in their variant's struct must not use
// default member initialisers (the variant could not be default-constructed
// inside the enclosing class); readers value-initialise them.
//
//   QV_TAGGED(qv::TlsMode, "quorvantel_core::connection", "",
//             qv::desc::opts().tag("mode").content("data"),
//             QV_ALT(Disable, ""), QV_ALT(VerifyCa, ""));
//
// A record with one unnamed field (an identifier) holds it in `value`:
//   QV_NEWTYPE(qv::ConnectionId, "quorvantel_core::connection", "");
//
// The JSON writer and reader of a record or tagged variant are compiled once,
// in the one source file that says QV_CODEC(T) (for the headers of libs/core,
// the files tools/gen-record-list writes); every other file calls them. A
// listing without its QV_CODEC fails at link time, naming the type.
#pragma once

#include <boost/pfr/core.hpp>
#include <boost/pfr/tuple_size.hpp>

#include <charconv>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "qv/core/json.h"
#include "qv/core/result.h"

namespace qv::desc {

// ---------------------------------------------------------------------------
// Marks and container options

enum class Rename : std::uint8_t { None, Camel };

struct Marks {
  bool deflt = false;          // default when missing on reading
  bool as_text = false;        // an integer that crosses as decimal text
  std::string_view wire = {};  // own wire name, both directions
  constexpr Marks operator|(Marks o) const {
    Marks m = *this;
    m.deflt = m.deflt || o.deflt;
    m.as_text = m.as_text || o.as_text;
    if (!o.wire.empty()) m.wire = o.wire;
    return m;
  }
};
inline constexpr Marks Default{true, false, {}};
inline constexpr Marks AsText{false, true, {}};
constexpr Marks wire(std::string_view name) { return Marks{false, false, name}; }

struct Opts {
  Rename rename = Rename::Camel;
  std::string_view tag_name = {};
  std::string_view content_name = {};
  // Read also from the array form (a tag, then the fields in declared order),
  // with an object's members taken in ascending key order, each key once;
  // an enumeration so marked also takes {"name": {}} for its bare name.
  bool arrays = false;
  // A record's array form may end before its last fields marked Default,
  // which then take their defaults (a document whose later fields are
  // optional is written shorter by hand).
  bool short_arrays = false;
  constexpr Opts no_rename() const {
    Opts o = *this;
    o.rename = Rename::None;
    return o;
  }
  constexpr Opts positional() const {
    Opts o = *this;
    o.arrays = true;
    return o;
  }
  constexpr Opts short_arrays_to_defaults() const {
    Opts o = positional();
    o.short_arrays = true;
    return o;
  }
  constexpr Opts tag(std::string_view t) const {
    Opts o = *this;
    o.tag_name = t;
    return o;
  }
  constexpr Opts content(std::string_view c) const {
    Opts o = *this;
    o.content_name = c;
    return o;
  }
};
constexpr Opts opts() { return Opts{}; }

// ---------------------------------------------------------------------------
// Descriptions (plain data)

struct TypeExpr {
  enum class Kind : std::uint8_t { Bool, Int, Float, Text, Json, Ref, List, Map, Nullable };
  Kind kind = Kind::Text;
  std::uint8_t width = 0;      // Int, Float: bits
  bool is_signed = false;      // Int
  std::string path;            // Ref: full path of the named type
  std::string place;           // Ref: "file:line:column" of its declaration
  std::vector<TypeExpr> args;  // List: element; Map: key, value; Nullable: inner
};

struct FieldDesc {
  std::string name;  // declared name (snake case); empty inside a newtype
  std::string doc;
  TypeExpr type;
  std::string wire_ser;  // own wire name, when the field carries one
  std::string wire_de;
  bool deflt = false;
  bool nullable = false;
  bool optional = false;  // never set: no field is left out when written
  std::string deprecation;
};

struct VariantDesc {
  enum class Payload : std::uint8_t { None, Unnamed, Named };
  std::string name;  // declared name (Pascal case)
  std::string doc;
  Payload payload = Payload::None;
  TypeExpr unnamed;
  std::vector<FieldDesc> fields;
  std::string deprecation;
};

struct TypeDesc {
  enum class Body : std::uint8_t { Record, Newtype, Enum };
  std::string name;
  std::string module_path;
  std::string doc;
  std::string deprecation;
  std::vector<std::string> generics;
  std::string place;
  Body body = Body::Record;
  std::vector<FieldDesc> fields;  // Record; Newtype holds its one field here
  std::vector<VariantDesc> variants;
  std::string rename_ser;  // "camelCase" or empty
  std::string rename_de;
  std::string tag;
  std::string content;
  std::string full_path() const { return module_path + "::" + name; }
  // JSON samples of a default value (one per variant for enumerations),
  // used to check that written keys follow the description.
  std::function<std::vector<Json>()> samples;
  // Reads a value of this type and writes it back (compact), or answers the
  // reader's refusal.
  std::function<Result<std::string, std::string>(const Json&)> roundtrip;
};

// A collection of descriptions keyed by full path, in registration order.
class Registry {
 public:
  template <class T>
  TypeExpr ref();
  const TypeDesc* find(std::string_view full_path) const;
  const TypeDesc* find_by_name(std::string_view name) const;
  const std::vector<std::unique_ptr<TypeDesc>>& types() const { return types_; }
  bool contains(std::string_view full_path) const { return find(full_path) != nullptr; }

 private:
  std::vector<std::unique_ptr<TypeDesc>> types_;
  std::map<std::string, TypeDesc*, std::less<>> by_path_;
  friend struct RegistryAccess;
};

// The program-wide registry: every record listed in the headers of libs/core
// (registered on first use, see all_records.h), and whatever else has been
// referred to since. Used by the probe tool, the bindings generator, the
// command catalogue and the check that written keys follow each description.
// Listings do not register themselves: instantiating a description in every
// file that includes a header made the build several times slower.
Registry& global_registry();

// A description as JSON (for people and tests).
Json to_json(const TypeDesc& d);
Json to_json(const TypeExpr& e);

// "type_name" -> "typeName"; "ToggleMaximize" -> "toggleMaximize".
std::string camel_field(std::string_view snake);
std::string camel_variant(std::string_view pascal);

// The last component of a qualified C++ name.
constexpr std::string_view last_component(std::string_view q) {
  auto p = q.rfind("::");
  return p == std::string_view::npos ? q : q.substr(p + 2);
}

// ---------------------------------------------------------------------------
// Refusal wording of the reader

std::string unexpected(const Json& v);  // "integer `5`", "string \"x\"", "null", "map", ...
std::string invalid_type(const Json& v, std::string_view expected);
std::string invalid_value(const Json& v, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view got, const std::vector<std::string>& accepted);
std::string invalid_length(std::size_t got, std::string_view expected);
// "1 element", "3 elements".
std::string elements(std::size_t n);
// What a record's array with elements left over is refused as expecting.
std::string_view fewer_elements();
// The value with every object's members in ascending key order (compared
// byte by byte), a key given twice keeping its last value; arrays inside
// are treated alike.
Json canonical_members(const Json& j);

// ---------------------------------------------------------------------------
// Listing building blocks

template <class T>
struct Describe;  // specialised by the listing macros

template <class T, class = void>
struct is_described : std::false_type {};
template <class T>
struct is_described<T, std::void_t<decltype(Describe<T>::kind)>> : std::true_type {};

enum class Kind : std::uint8_t { Record, Newtype, Enum, Tagged, Payload, PayloadNewtype };

template <class C, class M>
struct Field {
  M C::*ptr;
  std::string_view name;
  std::string_view doc;
  Marks marks;
};
template <class C, class M>
constexpr Field<C, M> field(M C::*ptr, std::string_view name, std::string_view doc, Marks m = {}) {
  return {ptr, name, doc, m};
}

template <class E>
struct Enumerator {
  E value;
  std::string_view name;
  std::string_view doc;
};

template <class A>
struct Alt {
  using type = A;
  std::string_view name;
  std::string_view doc;
};

// Whether an enumeration has a named enumerator with this value (GCC spells
// an unnamed value as a cast in the function's signature).
template <auto V>
constexpr bool is_named_value() {
  std::string_view f = __PRETTY_FUNCTION__;
  auto p = f.find("V = ");
  return p != std::string_view::npos && f[p + 4] != '(';
}
template <class E, std::size_t N>
constexpr bool enum_listing_complete() {
  return !is_named_value<static_cast<E>(N)>();
}

template <class T>
constexpr std::size_t field_count() {
  if constexpr (std::is_aggregate_v<T>) return boost::pfr::tuple_size_v<T>;
  else return 0;
}

template <class T>
struct is_unit : std::bool_constant<std::is_class_v<T> && std::is_empty_v<T> && !is_described<T>::value> {};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class V, class C, class A>
struct is_map<std::map<std::string, V, C, A>> : std::true_type {};

// ---------------------------------------------------------------------------
// Type expressions

template <class T>
TypeExpr type_of(Registry& r);

template <class T>
TypeExpr type_of(Registry& r) {
  using K = TypeExpr::Kind;
  TypeExpr e;
  if constexpr (std::is_same_v<T, bool>) {
    e.kind = K::Bool;
  } else if constexpr (std::is_integral_v<T>) {
    e.kind = K::Int;
    e.width = sizeof(T) * 8;
    e.is_signed = std::is_signed_v<T>;
  } else if constexpr (std::is_floating_point_v<T>) {
    e.kind = K::Float;
    e.width = sizeof(T) * 8;
  } else if constexpr (std::is_same_v<T, std::string>) {
    e.kind = K::Text;
  } else if constexpr (std::is_same_v<T, Json>) {
    e.kind = K::Json;
  } else if constexpr (is_optional<T>::value) {
    e.kind = K::Nullable;
    e.args.push_back(type_of<typename T::value_type>(r));
  } else if constexpr (is_vector<T>::value) {
    e.kind = K::List;
    e.args.push_back(type_of<typename T::value_type>(r));
  } else if constexpr (is_map<T>::value) {
    e.kind = K::Map;
    e.args.push_back(type_of<std::string>(r));
    e.args.push_back(type_of<typename T::mapped_type>(r));
  } else if constexpr (std::is_enum_v<T> || is_described<T>::value) {
    return r.template ref<T>();
  } else {
    static_assert(sizeof(T) == 0, "this field type has no description");
  }
  return e;
}

template <class M>
TypeExpr field_type(Registry& r, const Marks& m) {
  if (m.as_text) {
    TypeExpr t;
    t.kind = TypeExpr::Kind::Text;
    if constexpr (is_optional<M>::value) {
      TypeExpr n;
      n.kind = TypeExpr::Kind::Nullable;
      n.args.push_back(t);
      return n;
    }
    return t;
  }
  return type_of<M>(r);
}

template <class C, class M>
FieldDesc field_desc(Registry& r, const Field<C, M>& f) {
  FieldDesc d;
  d.name = std::string(f.name);
  d.doc = std::string(f.doc);
  d.type = field_type<M>(r, f.marks);
  if (!f.marks.wire.empty()) {
    d.wire_ser = std::string(f.marks.wire);
    d.wire_de = d.wire_ser;
  }
  d.deflt = f.marks.deflt;
  d.nullable = is_optional<M>::value;
  return d;
}

// ---------------------------------------------------------------------------
// Writing

template <class T>
void write(std::string& out, const T& v, const Marks& m = {});

inline std::string wire_name(std::string_view declared, Rename rule, const Marks& m) {
  if (!m.wire.empty()) return std::string(m.wire);
  return rule == Rename::Camel ? camel_field(declared) : std::string(declared);
}
inline std::string variant_wire(std::string_view declared, Rename rule) {
  return rule == Rename::Camel ? camel_variant(declared) : std::string(declared);
}

template <class T>
void write_fields(std::string& out, const T& v, Rename rule, bool& first) {
  std::apply(
      [&](const auto&... f) {
        (([&] {
           if (!first) out.push_back(',');
           first = false;
           write_json_string(wire_name(f.name, rule, f.marks), out);
           out.push_back(':');
           write(out, v.*(f.ptr), f.marks);
         }()),
         ...);
      },
      Describe<T>::fields());
}

template <class A>
void write_payload_value(std::string& out, const A& a) {
  if constexpr (is_described<A>::value && Describe<A>::kind == Kind::Payload) {
    out.push_back('{');
    bool first = true;
    write_fields(out, a, Describe<A>::opts.rename, first);
    out.push_back('}');
  } else {
    write(out, a);
  }
}

template <class T>
void write_tagged(std::string& out, const T& v) {
  constexpr Opts o = Describe<T>::opts;
  const auto alts = Describe<T>::alts();
  std::size_t idx = v.value.index();
  std::string_view declared;
  std::size_t i = 0;
  std::apply([&](const auto&... a) { ((i++ == idx ? (declared = a.name, 0) : 0), ...); }, alts);
  std::string name = variant_wire(declared, o.rename);
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (is_unit<A>::value) {
          if (o.tag_name.empty()) {
            write_json_string(name, out);
          } else {
            out.push_back('{');
            write_json_string(o.tag_name, out);
            out.push_back(':');
            write_json_string(name, out);
            out.push_back('}');
          }
        } else if (o.tag_name.empty()) {
          out.push_back('{');
          write_json_string(name, out);
          out.push_back(':');
          write_payload_value(out, a);
          out.push_back('}');
        } else if (!o.content_name.empty()) {
          out.push_back('{');
          write_json_string(o.tag_name, out);
          out.push_back(':');
          write_json_string(name, out);
          out.push_back(',');
          write_json_string(o.content_name, out);
          out.push_back(':');
          write_payload_value(out, a);
          out.push_back('}');
        } else {
          // Internal tag: the payload's fields sit beside the tag.
          out.push_back('{');
          write_json_string(o.tag_name, out);
          out.push_back(':');
          write_json_string(name, out);
          if constexpr (is_described<A>::value &&
                        (Describe<A>::kind == Kind::Payload || Describe<A>::kind == Kind::Record)) {
            bool first = false;
            write_fields(out, a, Describe<A>::opts.rename, first);
          }
          out.push_back('}');
        }
      },
      v.value);
}

template <class T>
void write(std::string& out, const T& v, const Marks& m) {
  if constexpr (std::is_same_v<T, bool>) {
    out.append(v ? "true" : "false");
  } else if constexpr (std::is_integral_v<T>) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    if (m.as_text) out.push_back('"');
    out.append(buf, r.ptr);
    if (m.as_text) out.push_back('"');
  } else if constexpr (std::is_floating_point_v<T>) {
    write_json_double(static_cast<double>(v), out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    write_json_string(v, out);
  } else if constexpr (std::is_same_v<T, Json>) {
    write_json(v, out);
  } else if constexpr (is_optional<T>::value) {
    if (v) write(out, *v, m);
    else out.append("null");
  } else if constexpr (is_vector<T>::value) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) out.push_back(',');
      first = false;
      write(out, e, m);
    }
    out.push_back(']');
  } else if constexpr (is_map<T>::value) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) out.push_back(',');
      first = false;
      write_json_string(k, out);
      out.push_back(':');
      write(out, e, m);
    }
    out.push_back('}');
  } else if constexpr (std::is_enum_v<T>) {
    constexpr Opts o = Describe<T>::opts;
    std::string_view declared;
    std::apply([&](const auto&... e) { ((e.value == v ? (declared = e.name, 0) : 0), ...); }, Describe<T>::values());
    write_json_string(variant_wire(declared, o.rename), out);
  } else if constexpr (Describe<T>::kind == Kind::Newtype || Describe<T>::kind == Kind::PayloadNewtype) {
    write(out, v.value, m);
  } else if constexpr (Describe<T>::kind == Kind::Tagged || Describe<T>::kind == Kind::Record) {
    // Compiled once, where the listing's codec is defined (QV_CODEC), not in
    // every file that writes one.
    Describe<T>::write_value(out, v);
  } else {
    out.push_back('{');
    bool first = true;
    write_fields(out, v, Describe<T>::opts.rename, first);
    out.push_back('}');
  }
}

// The writer of a record or tagged variant's body; QV_CODEC instantiates it.
template <class T>
void write_body(std::string& out, const T& v) {
  if constexpr (Describe<T>::kind == Kind::Tagged) {
    write_tagged(out, v);
  } else {
    out.push_back('{');
    bool first = true;
    write_fields(out, v, Describe<T>::opts.rename, first);
    out.push_back('}');
  }
}

// ---------------------------------------------------------------------------
// Reading. Each reader answers an empty optional or the refusal text.

using Refusal = std::optional<std::string>;

template <class T>
Refusal read(const Json& j, T& out, const Marks& m = {});

template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, unsigned long long>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else return "i64";
}

template <class T>
Refusal read_integer(const Json& j, T& out, const Marks& m) {
  if (m.as_text) {
    if (!j.is_string()) return invalid_type(j, "a string");
    const std::string& s = j.as_string();
    T v{};
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
      return invalid_value(j, std::string("a decimal ") + std::string(int_name<T>()));
    out = v;
    return std::nullopt;
  }
  if (j.type() == Json::Type::Int) {
    std::int64_t v = j.as_int();
    if constexpr (std::is_unsigned_v<T>) {
      if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max())
        return invalid_value(j, int_name<T>());
    } else {
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
        return invalid_value(j, int_name<T>());
    }
    out = static_cast<T>(v);
    return std::nullopt;
  }
  if (j.type() == Json::Type::Uint) {
    std::uint64_t v = j.as_uint();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return invalid_value(j, int_name<T>());
    out = static_cast<T>(v);
    return std::nullopt;
  }
  return invalid_type(j, int_name<T>());
}

template <class T>
std::string struct_expecting() {
  return "struct " + std::string(last_component(Describe<T>::qualified));
}

// Reads named fields from the members of an object, in the members' order.
template <class T>
Refusal read_fields(const JsonObject& obj, T& out, Rename rule) {
  constexpr auto fs = Describe<T>::fields();
  constexpr std::size_t n = std::tuple_size_v<decltype(fs)>;
  bool seen[n + 1] = {};
  std::string names[n + 1];
  {
    std::size_t i = 0;
    std::apply([&](const auto&... f) { ((names[i++] = wire_name(f.name, rule, f.marks)), ...); }, fs);
  }
  for (const auto& [key, val] : obj) {
    std::size_t i = 0;
    Refusal r;
    bool matched = false;
    std::apply(
        [&](const auto&... f) {
          (([&] {
             if (matched || r) {
               ++i;
               return;
             }
             if (names[i] == key) {
               matched = true;
               if (seen[i]) r = duplicate_field(key);
               else {
                 seen[i] = true;
                 r = read(val, out.*(f.ptr), f.marks);
               }
             }
             ++i;
           }()),
           ...);
        },
        fs);
    if (r) return r;
  }
  std::size_t i = 0;
  Refusal missing;
  std::apply(
      [&](const auto&... f) {
        (([&] {
           if (!missing && !seen[i]) {
             using M = std::decay_t<decltype(out.*(f.ptr))>;
             if (f.marks.deflt) out.*(f.ptr) = M{};
             else if constexpr (is_optional<M>::value) out.*(f.ptr) = std::nullopt;
             else missing = missing_field(names[i]);
           }
           ++i;
         }()),
         ...);
      },
      fs);
  return missing;
}

// Reads named fields from the elements of an array, one per field in
// declared order; `owner` names the shape in a refusal of a short array and
// `too_many` the expectation for elements left over (a variant's payload says
// "N elements in sequence", a record `fewer_elements()`).
template <class T>
Refusal read_positional(const JsonArray& items, T& out, const std::string& owner, std::string_view too_many = {}) {
  constexpr auto fs = Describe<T>::fields();
  constexpr std::size_t n = std::tuple_size_v<decltype(fs)>;
  // The fewest elements the array may hold: every field, or with short
  // arrays every field up to the last one without a default.
  std::size_t least = n;
  if constexpr (Describe<T>::opts.short_arrays) {
    std::size_t k = 0;
    least = 0;
    std::apply([&](const auto&... f) { ((++k, least = f.marks.deflt ? least : k), ...); }, fs);
  }
  std::size_t i = 0;
  Refusal r;
  std::apply(
      [&](const auto&... f) {
        (([&] {
           if (r) return;
           if (i >= items.size()) {
             if (i < least) {
               std::string shape = least == n ? elements(n) : std::to_string(least) + " to " + elements(n);
               r = invalid_length(i, owner + " with " + shape);
               return;
             }
             using M = std::decay_t<decltype(out.*(f.ptr))>;
             out.*(f.ptr) = M{};
             ++i;
             return;
           }
           r = read(items[i], out.*(f.ptr), f.marks);
           ++i;
         }()),
         ...);
      },
      fs);
  if (r) return r;
  if (items.size() > n)
    return invalid_length(items.size(), too_many.empty() ? elements(n) + " in sequence" : std::string(too_many));
  return std::nullopt;
}

template <class T>
std::vector<std::string> variant_names() {
  std::vector<std::string> v;
  constexpr Opts o = Describe<T>::opts;
  if constexpr (std::is_enum_v<T>) {
    std::apply([&](const auto&... e) { (v.push_back(variant_wire(e.name, o.rename)), ...); }, Describe<T>::values());
  } else {
    std::apply([&](const auto&... a) { (v.push_back(variant_wire(a.name, o.rename)), ...); }, Describe<T>::alts());
  }
  return v;
}

// Reads the payload of alternative I of a tagged variant from `payload`
// (nullptr when the payload is missing).
template <class T, std::size_t I>
Refusal read_alt(const Json* payload, const JsonObject* beside, T& out) {
  using V = decltype(out.value);
  using A = std::variant_alternative_t<I, V>;
  constexpr Opts o = Describe<T>::opts;
  const auto alt = std::get<I>(Describe<T>::alts());
  std::string owner = std::string(last_component(Describe<T>::qualified)) + "::" + std::string(alt.name);
  A a{};
  if constexpr (is_unit<A>::value) {
    if (payload && !payload->is_null() && beside == nullptr) return invalid_type(*payload, "unit variant");
  } else if constexpr (is_described<A>::value && Describe<A>::kind == Kind::Payload) {
    const JsonObject* obj = beside;
    if (!obj) {
      if (!payload) return missing_field(o.content_name);
      if (!payload->is_object()) return invalid_type(*payload, "struct variant " + owner);
      obj = &payload->as_object();
    }
    if (auto r = read_fields(*obj, a, Describe<A>::opts.rename)) return r;
  } else {
    if (beside) {
      Json rest(*beside);
      if (auto r = read(rest, a)) return r;
    } else {
      if (!payload) return missing_field(o.content_name);
      if (auto r = read(*payload, a)) return r;
    }
  }
  out.value.template emplace<I>(std::move(a));
  return std::nullopt;
}

template <class T, std::size_t... I>
Refusal read_alt_at(std::size_t idx, const Json* payload, const JsonObject* beside, T& out, std::index_sequence<I...>) {
  Refusal r;
  ((I == idx ? (r = read_alt<T, I>(payload, beside, out), 0) : 0), ...);
  return r;
}

// Reads alternative I of a tagged variant from the array form's fields.
template <class T, std::size_t I>
Refusal read_alt_positional(const JsonArray& items, T& out) {
  using V = decltype(out.value);
  using A = std::variant_alternative_t<I, V>;
  const auto alt = std::get<I>(Describe<T>::alts());
  std::string owner =
      "struct variant " + std::string(last_component(Describe<T>::qualified)) + "::" + std::string(alt.name);
  A a{};
  if constexpr (is_described<A>::value && Describe<A>::kind == Kind::Payload) {
    if (auto r = read_positional(items, a, owner)) return r;
  } else if constexpr (is_unit<A>::value) {
    if (!items.empty()) return invalid_length(items.size(), "0 elements in sequence");
  } else {
    if (items.size() != 1) return invalid_length(items.size(), owner + " with 1 element");
    if (auto r = read(items[0], a)) return r;
  }
  out.value.template emplace<I>(std::move(a));
  return std::nullopt;
}

template <class T, std::size_t... I>
Refusal read_alt_positional_at(std::size_t idx, const JsonArray& items, T& out, std::index_sequence<I...>) {
  Refusal r;
  ((I == idx ? (r = read_alt_positional<T, I>(items, out), 0) : 0), ...);
  return r;
}

template <class T>
Refusal read_tagged(const Json& j, T& out, bool canonical = false) {
  constexpr Opts o = Describe<T>::opts;
  using V = decltype(out.value);
  constexpr std::size_t n = std::variant_size_v<V>;
  const std::string tname(last_component(Describe<T>::qualified));
  auto names = variant_names<T>();
  auto index_of = [&](const std::string& s) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == s) return i;
    return std::nullopt;
  };
  if (o.tag_name.empty()) {
    // External tag: a name alone, or an object with one member.
    if (j.is_string()) {
      auto i = index_of(j.as_string());
      if (!i) return unknown_variant(j.as_string(), names);
      Json null_payload;
      return read_alt_at(*i, &null_payload, nullptr, out, std::make_index_sequence<n>{});
    }
    if (j.is_object()) {
      const auto& obj = j.as_object();
      if (obj.size() != 1) return invalid_value(j, "map with a single key");
      auto i = index_of(obj[0].first);
      if (!i) return unknown_variant(obj[0].first, names);
      return read_alt_at(*i, &obj[0].second, nullptr, out, std::make_index_sequence<n>{});
    }
    return invalid_type(j, "string or map");
  }
  if constexpr (o.arrays) {
    if (j.is_array()) {
      const auto& items = j.as_array();
      if (items.empty()) return missing_field(o.tag_name);
      if (!items[0].is_string()) return invalid_type(items[0], "variant identifier");
      auto i = index_of(items[0].as_string());
      if (!i) return unknown_variant(items[0].as_string(), names);
      Json canon = canonical_members(Json(JsonArray(items.begin() + 1, items.end())));
      return read_alt_positional_at(*i, canon.as_array(), out, std::make_index_sequence<n>{});
    }
  }
  if (!j.is_object()) {
    return invalid_type(j, (o.content_name.empty() ? "internally tagged enum " : "adjacently tagged enum ") + tname);
  }
  if constexpr (o.arrays) {
    // Read from the one shape a parsed argument has: members in key order,
    // each key once.
    if (!canonical) {
      Json canon = canonical_members(j);
      return read_tagged(canon, out, true);
    }
  }
  const Json* tag = nullptr;
  const Json* content = nullptr;
  JsonObject rest;
  for (const auto& [k, val] : j.as_object()) {
    if (k == o.tag_name) {
      if (tag) return duplicate_field(o.tag_name);
      if (!val.is_string()) return invalid_type(val, "variant identifier");
      if (!index_of(val.as_string())) return unknown_variant(val.as_string(), names);
      tag = &val;
    } else if (!o.content_name.empty() && k == o.content_name) {
      if (content) return duplicate_field(o.content_name);
      content = &val;
    } else if (o.content_name.empty()) {
      rest.emplace_back(k, val);
    }
  }
  if (!tag) return missing_field(o.tag_name);
  std::size_t idx = *index_of(tag->as_string());
  if (o.content_name.empty()) return read_alt_at(idx, nullptr, &rest, out, std::make_index_sequence<n>{});
  return read_alt_at(idx, content, nullptr, out, std::make_index_sequence<n>{});
}

template <class T>
Refusal read(const Json& j, T& out, const Marks& m) {
  if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_bool()) return invalid_type(j, "a boolean");
    out = j.as_bool();
    return std::nullopt;
  } else if constexpr (std::is_integral_v<T>) {
    return read_integer(j, out, m);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!j.is_number()) return invalid_type(j, sizeof(T) == 4 ? "f32" : "f64");
    out = static_cast<T>(j.as_double());
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) return invalid_type(j, "a string");
    out = j.as_string();
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, Json>) {
    out = j;
    return std::nullopt;
  } else if constexpr (is_optional<T>::value) {
    if (j.is_null()) {
      out.reset();
      return std::nullopt;
    }
    typename T::value_type v{};
    if (auto r = read(j, v, m)) return r;
    out = std::move(v);
    return std::nullopt;
  } else if constexpr (is_vector<T>::value) {
    if (!j.is_array()) return invalid_type(j, "a sequence");
    T v;
    v.reserve(j.as_array().size());
    for (const auto& e : j.as_array()) {
      typename T::value_type x{};
      if (auto r = read(e, x, m)) return r;
      v.push_back(std::move(x));
    }
    out = std::move(v);
    return std::nullopt;
  } else if constexpr (is_map<T>::value) {
    if (!j.is_object()) return invalid_type(j, "a map");
    T v;
    for (const auto& [k, e] : j.as_object()) {
      typename T::mapped_type x{};
      if (auto r = read(e, x, m)) return r;
      v[k] = std::move(x);
    }
    out = std::move(v);
    return std::nullopt;
  } else if constexpr (std::is_enum_v<T>) {
    if constexpr (Describe<T>::opts.arrays) {
      // {"name": null} and {"name": {}} both stand for the bare name.
      if (j.is_object()) {
        const auto& obj = j.as_object();
        if (obj.size() != 1) return invalid_value(j, "map with a single key");
        Json key(obj[0].first);
        if (auto r = read(key, out, m)) return r;
        const Json& v = obj[0].second;
        if (!v.is_null() && !(v.is_object() && v.as_object().empty())) return invalid_type(v, "unit");
        return std::nullopt;
      }
    }
    const Json* name = &j;
    if (j.is_object() && j.as_object().size() == 1) {
      // The one-member map form of a name; its value must be empty.
      if (!j.as_object()[0].second.is_null()) return invalid_type(j.as_object()[0].second, "unit variant");
      Json key(j.as_object()[0].first);
      return read(key, out, m);
    }
    if (!name->is_string()) return invalid_type(j, "string or map");
    constexpr Opts o = Describe<T>::opts;
    bool found = false;
    std::apply(
        [&](const auto&... e) {
          ((!found && variant_wire(e.name, o.rename) == j.as_string() ? (out = e.value, found = true) : false), ...);
        },
        Describe<T>::values());
    if (!found) return unknown_variant(j.as_string(), variant_names<T>());
    return std::nullopt;
  } else if constexpr (Describe<T>::kind == Kind::Newtype || Describe<T>::kind == Kind::PayloadNewtype) {
    return read(j, out.value, m);
  } else if constexpr (Describe<T>::kind == Kind::Tagged || Describe<T>::kind == Kind::Record) {
    return Describe<T>::read_value(j, out);
  } else {
    if (!j.is_object()) return invalid_type(j, struct_expecting<T>());
    return read_fields(j.as_object(), out, Describe<T>::opts.rename);
  }
}

// The reader of a record or tagged variant's body; QV_CODEC instantiates it.
template <class T>
Refusal read_body(const Json& j, T& out) {
  if constexpr (Describe<T>::kind == Kind::Tagged) {
    return read_tagged(j, out);
  } else {
    if constexpr (Describe<T>::opts.arrays) {
      if (j.is_array()) return read_positional(j.as_array(), out, struct_expecting<T>(), fewer_elements());
    }
    if (!j.is_object()) return invalid_type(j, struct_expecting<T>());
    return read_fields(j.as_object(), out, Describe<T>::opts.rename);
  }
}

// ---------------------------------------------------------------------------
// Building a description

template <class T>
std::string place_of() {
  return std::string(Describe<T>::file) + ":" + std::to_string(Describe<T>::line) + ":1";
}

template <class A>
VariantDesc variant_desc(Registry& r, std::string_view name, std::string_view doc) {
  VariantDesc v;
  v.name = std::string(name);
  v.doc = std::string(doc);
  if constexpr (is_unit<A>::value) {
    v.payload = VariantDesc::Payload::None;
  } else if constexpr (is_described<A>::value && Describe<A>::kind == Kind::Payload) {
    v.payload = VariantDesc::Payload::Named;
    std::apply([&](const auto&... f) { (v.fields.push_back(field_desc(r, f)), ...); }, Describe<A>::fields());
  } else if constexpr (is_described<A>::value && Describe<A>::kind == Kind::PayloadNewtype) {
    v.payload = VariantDesc::Payload::Unnamed;
    v.unnamed = type_of<decltype(A{}.value)>(r);
  } else {
    v.payload = VariantDesc::Payload::Unnamed;
    v.unnamed = type_of<A>(r);
  }
  return v;
}

template <class T>
std::vector<Json> samples_of() {
  std::vector<Json> out;
  auto parse = [](const std::string& s) { return parse_json(s).value(); };
  if constexpr (std::is_enum_v<T>) {
    std::apply(
        [&](const auto&... e) {
          ((out.push_back([&] {
             std::string s;
             write(s, e.value);
             return parse(s);
           }())),
           ...);
        },
        Describe<T>::values());
  } else if constexpr (Describe<T>::kind == Kind::Tagged) {
    using V = decltype(T{}.value);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((out.push_back([&] {
         T v{};
         v.value.template emplace<I>();
         std::string s;
         write(s, v);
         return parse(s);
       }())),
       ...);
    }
    (std::make_index_sequence<std::variant_size_v<V>>{});
  } else {
    T v{};
    std::string s;
    write(s, v);
    out.push_back(parse(s));
  }
  return out;
}

template <class T>
void build_desc(Registry& r, TypeDesc& d) {
  using D = Describe<T>;
  d.name = std::string(last_component(D::qualified));
  d.module_path = std::string(D::path);
  d.doc = std::string(D::doc);
  d.place = place_of<T>();
  d.samples = &samples_of<T>;
  d.roundtrip = [](const Json& j) -> Result<std::string, std::string> {
    T v{};
    if (auto refusal = read(j, v)) return err(std::move(*refusal));
    std::string out;
    write(out, v);
    return out;
  };
  constexpr Opts o = D::opts;
  if constexpr (D::kind == Kind::Newtype) {
    d.body = TypeDesc::Body::Newtype;
    FieldDesc f;
    f.type = type_of<decltype(T{}.value)>(r);
    d.fields.push_back(std::move(f));
    return;
  } else {
    if (o.rename == Rename::Camel) {
      d.rename_ser = "camelCase";
      d.rename_de = "camelCase";
    }
    d.tag = std::string(o.tag_name);
    d.content = std::string(o.content_name);
    if constexpr (std::is_enum_v<T>) {
      d.body = TypeDesc::Body::Enum;
      std::apply(
          [&](const auto&... e) {
            (([&] {
               VariantDesc v;
               v.name = std::string(e.name);
               v.doc = std::string(e.doc);
               d.variants.push_back(std::move(v));
             }()),
             ...);
          },
          D::values());
    } else if constexpr (D::kind == Kind::Tagged) {
      d.body = TypeDesc::Body::Enum;
      std::apply(
          [&](const auto&... a) {
            (d.variants.push_back(variant_desc<typename std::decay_t<decltype(a)>::type>(r, a.name, a.doc)), ...);
          },
          D::alts());
    } else {
      d.body = TypeDesc::Body::Record;
      std::apply([&](const auto&... f) { (d.fields.push_back(field_desc(r, f)), ...); }, D::fields());
    }
  }
}

struct RegistryAccess {
  static TypeDesc* add(Registry& r, const std::string& path) {
    r.types_.push_back(std::make_unique<TypeDesc>());
    TypeDesc* d = r.types_.back().get();
    r.by_path_.emplace(path, d);
    return d;
  }
};

template <class T>
TypeExpr Registry::ref() {
  using D = Describe<T>;
  std::string path = std::string(D::path) + "::" + std::string(last_component(D::qualified));
  TypeExpr e;
  e.kind = TypeExpr::Kind::Ref;
  e.path = path;
  e.place = place_of<T>();
  if (!find(path)) {
    // Registered before its body is built, so a type that refers to itself
    // finds itself and adds nothing.
    TypeDesc* d = RegistryAccess::add(*this, path);
    build_desc<T>(*this, *d);
  }
  return e;
}

template <class T>
bool enlist() {
  global_registry().ref<T>();
  return true;
}

// Payload structs of tagged variants are listed with their fields but not
// registered as named types.
template <class T>
constexpr bool alt_order_ok() {
  using V = decltype(std::declval<T>().value);
  constexpr auto alts = Describe<T>::alts();
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return (std::is_same_v<typename std::tuple_element_t<I, std::decay_t<decltype(alts)>>::type,
                           std::variant_alternative_t<I, V>> &&
            ...);
  }
  (std::make_index_sequence<std::variant_size_v<V>>{}) &&
      std::tuple_size_v<std::decay_t<decltype(alts)>> == std::variant_size_v<V>;
}

}  // namespace qv::desc

namespace qv {

// Writes a described value (or any supported value) as compact JSON.
template <class T>
std::string to_json_text(const T& v) {
  std::string out;
  desc::write(out, v);
  return out;
}

template <class T>
Json to_json(const T& v) {
  return parse_json(to_json_text(v)).value();
}

// Reads a described value from a JSON value; the error is the reader's refusal text.
template <class T>
Result<T, std::string> from_json(const Json& j) {
  T v{};
  if (auto r = desc::read(j, v)) return err(std::move(*r));
  return v;
}

// Parses and reads; a parse failure answers its message.
template <class T>
Result<T, std::string> from_json_text(std::string_view text) {
  auto j = parse_json(text);
  if (!j) return err(j.error().message);
  return from_json<T>(*j);
}

}  // namespace qv

#define QV_DESC_COMMON_(T, PATH, DOC)               \
  using Self = T;                                   \
  static constexpr std::string_view qualified = #T; \
  static constexpr std::string_view path = PATH;    \
  static constexpr std::string_view doc = DOC;      \
  static constexpr const char* file = __FILE__;     \
  static constexpr int line = __LINE__;

#define QV_F(member, doc, ...) ::qv::desc::field(&Self::member, #member, doc __VA_OPT__(, ) __VA_ARGS__)
// A field whose declared name is a C++ keyword (`class`, `default`): the
// member carries a trailing underscore, the description and the wire the name.
#define QV_FN(member, declared, doc, ...) ::qv::desc::field(&Self::member, declared, doc __VA_OPT__(, ) __VA_ARGS__)
#define QV_V(name, doc) \
  ::qv::desc::Enumerator<Self> { Self::name, #name, doc }
#define QV_ALT(name, doc) \
  ::qv::desc::Alt<Self::name> { #name, doc }

#define QV_RECORD_OPTS(T, PATH, DOC, OPTS, ...)                                                                 \
  template <>                                                                                                   \
  struct qv::desc::Describe<T> {                                                                                \
    QV_DESC_COMMON_(T, PATH, DOC)                                                                               \
    static constexpr ::qv::desc::Kind kind = ::qv::desc::Kind::Record;                                          \
    static void write_value(std::string& out, const T& v);                                                      \
    static std::optional<std::string> read_value(const ::qv::Json& j, T& out);                                  \
    static constexpr ::qv::desc::Opts opts = OPTS;                                                              \
    static constexpr auto fields() { return std::make_tuple(__VA_ARGS__); }                                     \
  };                                                                                                            \
  static_assert(::qv::desc::field_count<T>() == std::tuple_size_v<decltype(::qv::desc::Describe<T>::fields())>, \
                #T ": a member is missing from its listing")

#define QV_RECORD(T, PATH, DOC, ...) QV_RECORD_OPTS(T, PATH, DOC, ::qv::desc::opts(), __VA_ARGS__)

// The named fields of one variant of a tagged variant. Field names are written
// as declared unless a field carries its own wire name.
#define QV_PAYLOAD_OPTS(T, OPTS, ...)                                                                           \
  template <>                                                                                                   \
  struct qv::desc::Describe<T> {                                                                                \
    QV_DESC_COMMON_(T, "", "")                                                                                  \
    static constexpr ::qv::desc::Kind kind = ::qv::desc::Kind::Payload;                                         \
    static constexpr ::qv::desc::Opts opts = OPTS;                                                              \
    static constexpr auto fields() { return std::make_tuple(__VA_ARGS__); }                                     \
  };                                                                                                            \
  static_assert(::qv::desc::field_count<T>() == std::tuple_size_v<decltype(::qv::desc::Describe<T>::fields())>, \
                #T ": a member is missing from its listing")

#define QV_PAYLOAD(T, ...) QV_PAYLOAD_OPTS(T, ::qv::desc::opts().no_rename(), __VA_ARGS__)

// A variant's one unnamed field, held in `value` of a struct of its own so
// that alternatives with the same payload type stay distinct.
#define QV_PAYLOAD_NEWTYPE(T)                                                  \
  template <>                                                                  \
  struct qv::desc::Describe<T> {                                               \
    QV_DESC_COMMON_(T, "", "")                                                 \
    static constexpr ::qv::desc::Kind kind = ::qv::desc::Kind::PayloadNewtype; \
    static constexpr ::qv::desc::Opts opts = ::qv::desc::opts().no_rename();   \
  };                                                                           \
  static_assert(::qv::desc::field_count<T>() == 1, #T ": a newtype holds one member")

#define QV_NEWTYPE(T, PATH, DOC)                                             \
  template <>                                                                \
  struct qv::desc::Describe<T> {                                             \
    QV_DESC_COMMON_(T, PATH, DOC)                                            \
    static constexpr ::qv::desc::Kind kind = ::qv::desc::Kind::Newtype;      \
    static constexpr ::qv::desc::Opts opts = ::qv::desc::opts().no_rename(); \
  };                                                                         \
  static_assert(::qv::desc::field_count<T>() == 1, #T ": a newtype holds one member")

#define QV_ENUM_OPTS(T, PATH, DOC, OPTS, ...)                                                                 \
  template <>                                                                                                 \
  struct qv::desc::Describe<T> {                                                                              \
    QV_DESC_COMMON_(T, PATH, DOC)                                                                             \
    static constexpr ::qv::desc::Kind kind = ::qv::desc::Kind::Enum;                                          \
    static constexpr ::qv::desc::Opts opts = OPTS;                                                            \
    static constexpr auto values() { return std::make_tuple(__VA_ARGS__); }                                   \
  };                                                                                                          \
  static_assert(                                                                                              \
      ::qv::desc::enum_listing_complete<T, std::tuple_size_v<decltype(::qv::desc::Describe<T>::values())>>(), \
      #T ": an enumerator is missing from its listing")

#define QV_ENUM(T, PATH, DOC, ...) QV_ENUM_OPTS(T, PATH, DOC, ::qv::desc::opts(), __VA_ARGS__)

#define QV_TAGGED(T, PATH, DOC, OPTS, ...)                                     \
  template <>                                                                  \
  struct qv::desc::Describe<T> {                                               \
    QV_DESC_COMMON_(T, PATH, DOC)                                              \
    static constexpr ::qv::desc::Kind kind = ::qv::desc::Kind::Tagged;         \
    static void write_value(std::string& out, const T& v);                     \
    static std::optional<std::string> read_value(const ::qv::Json& j, T& out); \
    static constexpr ::qv::desc::Opts opts = OPTS;                             \
    static constexpr auto alts() { return std::make_tuple(__VA_ARGS__); }      \
  };                                                                           \
  static_assert(::qv::desc::alt_order_ok<T>(), #T ": variants must be listed in the order of its alternatives")

// Defines the writer and reader of a record or tagged variant listed with
// QV_RECORD, QV_RECORD_OPTS or QV_TAGGED; once per type, in a source file.
#define QV_CODEC(T)                                                                                         \
  void qv::desc::Describe<T>::write_value(std::string& out, const T& v) { ::qv::desc::write_body(out, v); } \
  std::optional<std::string> qv::desc::Describe<T>::read_value(const ::qv::Json& j, T& out) {               \
    return ::qv::desc::read_body(j, out);                                                                   \
  }                                                                                                         \
  static_assert(true, "")
