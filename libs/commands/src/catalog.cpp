#include "qv/commands/catalog.h"

#include <stdexcept>

#include "qv/commands/command_table.h"
#include "qv/commands/records.h"

#ifndef QV_REPORT_ADDRESS
#define QV_REPORT_ADDRESS ""
#endif

namespace qv::commands {

namespace {

using TD = TypeDescription;

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Splits "A,B" at the top-level comma.
std::pair<std::string_view, std::string_view> split_pair(std::string_view s) {
  int depth = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<') ++depth;
    else if (s[i] == '>') --depth;
    else if (s[i] == ',' && depth == 0) return {trim(s.substr(0, i)), trim(s.substr(i + 1))};
  }
  throw std::logic_error("a pair type without two members");
}

bool generic_of(std::string_view text, std::string_view head, std::string_view& inner) {
  if (!text.starts_with(head) || text.size() < head.size() + 2 || text[head.size()] != '<' || text.back() != '>')
    return false;
  inner = text.substr(head.size() + 1, text.size() - head.size() - 2);
  return true;
}

class Describer {
 public:
  explicit Describer(TypeRegistry& r) : reg_(r) {}

  TD describe(std::string_view text) {
    text = trim(text);
    std::string_view inner;
    if (text == "()") return TD::tuple();
    if (text == "text") {
      reg_.enter(kTextPath);
      return TD::primitive("text");
    }
    if (text == "bool" || text == "u16" || text == "u32") return TD::primitive(std::string(text));
    if (generic_of(text, "optional", inner)) return TD::nullable(describe(inner));
    if (generic_of(text, "list", inner)) {
      TD element = describe(inner);
      reg_.enter(kListPath);
      return TD::list(std::move(element));
    }
    if (generic_of(text, "channel", inner)) {
      TD message = describe(inner);
      reg_.enter(kChannelPath);
      return TD::reference(std::string(kChannelPath), {{"TSend", std::move(message)}});
    }
    if (generic_of(text, "pair", inner)) {
      auto [a, b] = split_pair(inner);
      TD first = describe(a);
      return TD::tuple({std::move(first), describe(b)});
    }
    auto path = path_of_type_name(text);
    if (!path) throw std::logic_error("the command table names a type no listing describes: " + std::string(text));
    reg_.enter(*path);
    return TD::reference(*path);
  }

  TD result(const CommandSpec& c) {
    if (c.bare) return describe(c.result);
    TD value = describe(c.result);
    reg_.enter(kAppErrorPath);
    reg_.enter(kValueOrErrorPath);
    return TD::reference(std::string(kValueOrErrorPath),
                         {{"T", std::move(value)}, {"E", TD::reference(std::string(kAppErrorPath))}});
  }

 private:
  TypeRegistry& reg_;
};

void reach(TypeRegistry& reg, const desc::TypeExpr& e) {
  using K = desc::TypeExpr::Kind;
  if (e.kind == K::Ref) {
    if (desc::global_registry().find(e.path)) reg.enter(e.path);
    else reg.note_unresolved(std::string(desc::last_component(e.path)), e.path);
  }
  for (const auto& a : e.args) reach(reg, a);
}

}  // namespace

TD TD::primitive(std::string n) {
  TD t;
  t.kind = Kind::Primitive;
  t.name = std::move(n);
  return t;
}
TD TD::reference(std::string path, std::vector<std::pair<std::string, TD>> g) {
  TD t;
  t.kind = Kind::Reference;
  t.name = std::move(path);
  t.generics = std::move(g);
  return t;
}
TD TD::nullable(TD inner) {
  TD t;
  t.kind = Kind::Nullable;
  t.items.push_back(std::move(inner));
  return t;
}
TD TD::list(TD element) {
  TD t;
  t.kind = Kind::List;
  t.items.push_back(std::move(element));
  return t;
}
TD TD::tuple(std::vector<TD> items) {
  TD t;
  t.kind = Kind::Tuple;
  t.items = std::move(items);
  return t;
}
TD TD::placeholder(std::string n) {
  TD t;
  t.kind = Kind::Placeholder;
  t.name = std::move(n);
  return t;
}

const NamedEntry& TypeRegistry::enter(std::string_view path) {
  if (auto it = index_.find(path); it != index_.end()) return entries_[it->second];
  NamedEntry e;
  e.path = std::string(path);
  if (path == kValueOrErrorPath) e.generics = {"T", "E"};
  else if (path == kListPath) e.generics = {"T"};
  else if (path == kChannelPath) e.generics = {"TSend"};
  else if (path != kTextPath) {
    e.record = desc::global_registry().find(path);
    if (!e.record) throw std::logic_error("no listing describes " + std::string(path));
  }
  index_.emplace(e.path, entries_.size());
  entries_.push_back(e);
  const std::size_t at = entries_.size() - 1;
  // Registered before its fields are described, so that a type that holds
  // itself (a plan node's children) only refers to its own entry.
  if (const desc::TypeDesc* d = entries_[at].record) {
    for (const auto& f : d->fields) reach(*this, f.type);
    for (const auto& v : d->variants) {
      if (v.payload == desc::VariantDesc::Payload::Unnamed) reach(*this, v.unnamed);
      for (const auto& f : v.fields) reach(*this, f.type);
    }
  }
  return entries_[at];
}

const NamedEntry* TypeRegistry::find(std::string_view path) const {
  auto it = index_.find(path);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

std::optional<std::string> path_of_type_name(std::string_view name) {
  register_command_records(desc::global_registry());
  if (const desc::TypeDesc* d = desc::global_registry().find_by_name(name)) return d->full_path();
  return std::nullopt;
}

std::vector<CommandDescription> command_catalog(TypeRegistry& registry) {
  register_command_records(desc::global_registry());
  Describer d(registry);
  std::vector<CommandDescription> out;
  out.reserve(command_table().size());
  for (const CommandSpec& c : command_table()) {
    CommandDescription e;
    for (const ArgSpec& a : c.args)
      e.arguments.push_back({std::string(a.name), std::string(a.key), d.describe(a.type)});
    e.result = d.result(c);
    e.name = std::string(c.name);
    e.doc = std::string(c.doc);
    e.asynchronous = !c.sync;
    out.push_back(std::move(e));
  }
  return out;
}

std::string_view report_address() { return QV_REPORT_ADDRESS; }

Json to_json(const TypeDescription& t) {
  Json o = Json::object();
  switch (t.kind) {
    case TD::Kind::Primitive: o.push("primitive", t.name); break;
    case TD::Kind::Reference: {
      o.push("reference", t.name);
      if (!t.generics.empty()) {
        Json g = Json::object();
        for (const auto& [n, a] : t.generics) g.push(n, to_json(a));
        o.push("generics", std::move(g));
      }
      break;
    }
    case TD::Kind::Nullable: o.push("nullable", to_json(t.items.at(0))); break;
    case TD::Kind::List: o.push("list", to_json(t.items.at(0))); break;
    case TD::Kind::Tuple: {
      Json a = Json::array();
      for (const auto& i : t.items) a.push_back(to_json(i));
      o.push("tuple", std::move(a));
      break;
    }
    case TD::Kind::Placeholder: o.push("placeholder", t.name); break;
  }
  return o;
}

Json to_json(const CommandDescription& c) {
  Json o = Json::object();
  o.push("name", c.name);
  o.push("doc", c.doc);
  o.push("asynchronous", c.asynchronous);
  o.push("deprecation", c.deprecation ? Json(*c.deprecation) : Json());
  Json args = Json::array();
  for (const auto& a : c.arguments) {
    Json j = Json::object();
    j.push("name", a.name);
    j.push("key", a.key);
    j.push("type", to_json(a.type));
    args.push_back(std::move(j));
  }
  o.push("arguments", std::move(args));
  o.push("result", to_json(c.result));
  return o;
}

Json catalog_json() {
  TypeRegistry reg;
  auto cat = command_catalog(reg);
  Json o = Json::object();
  Json cmds = Json::array();
  for (const auto& c : cat) cmds.push_back(to_json(c));
  o.push("commands", std::move(cmds));
  Json types = Json::array();
  for (const auto& e : reg.entries()) {
    Json t = Json::object();
    t.push("path", e.path);
    Json g = Json::array();
    for (const auto& p : e.generics) g.push_back(Json(p));
    t.push("generics", std::move(g));
    t.push("doc", e.record ? Json(e.record->doc) : Json());
    types.push_back(std::move(t));
  }
  o.push("types", std::move(types));
  Json un = Json::object();
  for (const auto& [n, p] : reg.unresolved()) un.push(n, p);
  o.push("unresolved", std::move(un));
  Json k = Json::object();
  k.push("REPORT_ADDRESS", std::string(report_address()));
  k.push("MAILTO_LIMIT", static_cast<std::int64_t>(MAILTO_LIMIT));
  o.push("constants", std::move(k));
  return o;
}

}  // namespace qv::commands
