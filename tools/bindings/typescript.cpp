#include "typescript.h"

#include <algorithm>
#include <map>
#include <set>

namespace qv::bindings {
namespace {

using desc::FieldDesc;
using desc::TypeDesc;
using desc::TypeExpr;
using desc::VariantDesc;
using K = TypeExpr::Kind;

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  auto head = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; };
  if (!head(s[0])) return false;
  for (char c : s)
    if (!head(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

std::string key_text(std::string_view k) {
  if (is_identifier(k)) return std::string(k);
  std::string out;
  write_json_string(k, out);
  return out;
}

std::string literal(std::string_view s) {
  std::string out;
  write_json_string(s, out);
  return out;
}

// "compare_rows" -> "CompareRows"
std::string pascal(std::string_view snake) {
  std::string out;
  bool up = true;
  for (char c : snake) {
    if (c == '_') {
      up = true;
      continue;
    }
    if (up && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    up = false;
    out.push_back(c);
  }
  return out;
}

// A doc comment at the given indent, or nothing for an empty doc text.
std::string doc_comment(std::string_view doc, std::string_view indent) {
  if (doc.empty()) return {};
  std::string text(doc);
  for (std::size_t p = 0; (p = text.find("*/", p)) != std::string::npos; p += 3) text.replace(p, 2, "*\\/");
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    auto nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  std::string out;
  if (lines.size() == 1) {
    out.append(indent).append("/** ").append(lines[0]).append(" */\n");
    return out;
  }
  out.append(indent).append("/**\n");
  for (const auto& l : lines) {
    out.append(indent).append(" *");
    if (!l.empty()) out.append(" ").append(l);
    out.append("\n");
  }
  out.append(indent).append(" */\n");
  return out;
}

class Writer {
 public:
  explicit Writer(const Input& in) : in_(in) {
    std::map<std::string, int> count;
    for (const auto& t : in_.types->types()) ++count[t->name];
    for (const auto& t : in_.types->types()) {
      std::string module = t->module_path.substr(t->module_path.rfind("::") + 2);
      names_[t->full_path()] = count[t->name] > 1 ? pascal(module) + t->name : t->name;
    }
  }

  std::vector<std::string> problems;

  // The TypeScript of a type expression met at `where`.
  std::string expr(const TypeExpr& e, const std::string& where) {
    switch (e.kind) {
      case K::Bool: return "boolean";
      case K::Int:
        if (e.width > 32)
          problems.push_back(where + ": a " + std::to_string(e.width) +
                             "-bit integer would cross as a JSON number, which cannot hold every such value; "
                             "carry it as decimal text");
        return "number";
      case K::Float: return "number";
      case K::Text: return "string";
      case K::Json: return "JsonValue";
      case K::Ref: {
        auto it = names_.find(e.path);
        if (it == names_.end()) {
          problems.push_back(where + ": refers to " + e.path + ", which has no description");
          return "never";
        }
        return it->second;
      }
      case K::List: {
        std::string inner = expr(e.args.at(0), where);
        return is_identifier(inner) ? inner + "[]" : "Array<" + inner + ">";
      }
      case K::Map: return "Record<string, " + expr(e.args.at(1), where) + ">";
      case K::Nullable: {
        std::string inner = expr(e.args.at(0), where);
        if (inner.size() >= 7 && inner.compare(inner.size() - 7, 7, " | null") == 0) return inner;
        return inner + " | null";
      }
    }
    return "never";
  }

  static std::string field_key(const FieldDesc& f, bool camel) {
    if (!f.wire_ser.empty()) return f.wire_ser;
    return camel ? desc::camel_field(f.name) : f.name;
  }

  // Members of an object type, one per field, at the given indent.
  std::string members(const std::vector<FieldDesc>& fields, bool camel, const std::string& where,
                      std::string_view indent, std::set<std::string> taken = {}) {
    std::string out;
    for (const auto& f : fields) {
      std::string key = field_key(f, camel);
      if (!taken.insert(key).second) problems.push_back(where + ": the key \"" + key + "\" is written twice");
      out += doc_comment(f.doc, indent);
      out.append(indent).append(key_text(key)).append(": ").append(expr(f.type, where + "." + f.name)).append(";\n");
    }
    return out;
  }

  std::string type(const TypeDesc& d) {
    const std::string where = d.full_path();
    const std::string& name = names_.at(where);
    std::string out = doc_comment(d.doc, "");
    switch (d.body) {
      case TypeDesc::Body::Newtype:
        out += "export type " + name + " = " + expr(d.fields.at(0).type, where) + ";\n";
        return out;
      case TypeDesc::Body::Record: {
        if (d.fields.empty()) {
          out += "export type " + name + " = Record<string, never>;\n";
          return out;
        }
        out += "export type " + name + " = {\n";
        out += members(d.fields, d.rename_ser == "camelCase", where, "  ");
        out += "};\n";
        return out;
      }
      case TypeDesc::Body::Enum: break;
    }
    if (d.variants.empty()) {
      out += "export type " + name + " = never;\n";
      return out;
    }
    out += "export type " + name + " =\n";
    for (std::size_t i = 0; i < d.variants.size(); ++i) {
      const VariantDesc& v = d.variants[i];
      out += doc_comment(v.doc, "  ");
      out += "  | " + variant(d, v, where + "::" + v.name);
      out += i + 1 == d.variants.size() ? ";\n" : "\n";
    }
    return out;
  }

  std::string variant(const TypeDesc& d, const VariantDesc& v, const std::string& where) {
    const std::string wire = d.rename_ser == "camelCase" ? desc::camel_variant(v.name) : v.name;
    const std::string tag = d.tag;
    const std::string content = d.content;
    using P = VariantDesc::Payload;
    if (tag.empty()) {
      // A name alone, or an object whose one member is the name.
      switch (v.payload) {
        case P::None: return literal(wire);
        case P::Unnamed: return "{ " + key_text(wire) + ": " + expr(v.unnamed, where) + " }";
        case P::Named:
          return "{\n      " + key_text(wire) + ": {\n" + members(v.fields, false, where, "        ") +
                 "      };\n    }";
      }
    }
    const std::string head = key_text(tag) + ": " + literal(wire);
    if (v.payload == P::None) return "{ " + head + " }";
    if (!content.empty()) {
      if (v.payload == P::Unnamed) return "{ " + head + "; " + key_text(content) + ": " + expr(v.unnamed, where) + " }";
      return "{\n      " + head + ";\n      " + key_text(content) + ": {\n" +
             members(v.fields, false, where, "        ") + "      };\n    }";
    }
    // Internal tag: the payload's fields sit beside the tag.
    if (v.payload == P::Named)
      return "{\n      " + head + ";\n" + members(v.fields, false, where, "      ", {tag}) + "    }";
    const TypeDesc* inner = v.unnamed.kind == K::Ref ? in_.types->find(v.unnamed.path) : nullptr;
    if (!inner || inner->body != TypeDesc::Body::Record) {
      problems.push_back(where + ": a payload beside the tag \"" + tag + "\" must be a record");
      return "never";
    }
    for (const auto& f : inner->fields)
      if (field_key(f, inner->rename_ser == "camelCase") == tag)
        problems.push_back(where + ": the payload has a field named like the tag \"" + tag + "\"");
    return "({ " + head + " } & " + expr(v.unnamed, where) + ")";
  }

  // The TypeScript of a command function's shape; remembers the named types
  // it uses.
  std::string shape(const Shape& s, const std::string& where) {
    switch (s.kind) {
      case Shape::Kind::Type: {
        if (s.type.kind == K::Ref) {
          auto it = names_.find(s.type.path);
          if (it != names_.end()) used_.insert(it->second);
        }
        std::string t = expr(s.type, where);
        collect(s.type);
        return t;
      }
      case Shape::Kind::List: {
        std::string inner = shape(s.items.at(0), where);
        return is_identifier(inner) ? inner + "[]" : "Array<" + inner + ">";
      }
      case Shape::Kind::Nullable: {
        std::string inner = shape(s.items.at(0), where);
        if (inner.size() >= 7 && inner.compare(inner.size() - 7, 7, " | null") == 0) return inner;
        return inner + " | null";
      }
      case Shape::Kind::Tuple: {
        if (s.items.empty()) return "null";
        std::string out = "[";
        for (std::size_t i = 0; i < s.items.size(); ++i) out += (i ? ", " : "") + shape(s.items[i], where);
        return out + "]";
      }
      case Shape::Kind::Channel: return "Channel<" + shape(s.items.at(0), where) + ">";
      case Shape::Kind::Unknown: return "unknown";
    }
    return "never";
  }

  void collect(const TypeExpr& e) {
    if (e.kind == K::Ref) {
      auto it = names_.find(e.path);
      if (it != names_.end()) used_.insert(it->second);
    }
    for (const auto& a : e.args) collect(a);
  }

  static bool nullable(const Shape& s) { return s.kind == Shape::Kind::Nullable; }

  // One function per command, taking its arguments as one record under their
  // wire keys, so that a page naming a key the catalogue does not know (a
  // renamed argument) fails the type check. An argument that may be null may
  // also be left out.
  std::string function(const CommandFunction& f) {
    const std::string where = "command " + f.name;
    std::string out = doc_comment(f.doc, "");
    std::string fields;
    for (const auto& [key, s] : f.args)
      fields +=
          (fields.empty() ? "" : "; ") + key_text(key) + (nullable(s) ? "?: " : ": ") + shape(s, where + " " + key);
    std::string value = shape(f.value, where);
    std::string fn = desc::camel_field(f.name);
    const std::string params = f.args.empty() ? "" : "args: { " + fields + " }";
    out += "export function " + fn + "(" + params + "): Promise<Answer<" + value + ">> {\n";
    out += "  return call<" + value + ">(" + literal(f.name) + ", " + (f.args.empty() ? "{}" : "args") + ");\n}\n";
    return out;
  }

  const std::set<std::string>& used() const { return used_; }

  std::string command(const Command& c) {
    std::string out = doc_comment(c.doc, "  ");
    out += "  " + key_text(c.name) + ": {\n";
    out += "    args: {";
    if (c.args.empty()) {
      out += "};\n";
    } else {
      out += "\n";
      for (const auto& [key, t] : c.args)
        out += "      " + key_text(key) + ": " + expr(t, "command " + c.name + " " + key) + ";\n";
      out += "    };\n";
    }
    out += "    result: " + (c.nothing ? std::string("null") : expr(c.result, "command " + c.name)) + ";\n";
    out += "  };\n";
    return out;
  }

 private:
  const Input& in_;
  std::map<std::string, std::string> names_;
  std::set<std::string> used_;
};

std::vector<const TypeDesc*> sorted_types(const desc::Registry& r) {
  std::vector<const TypeDesc*> v;
  for (const auto& t : r.types()) v.push_back(t.get());
  std::sort(v.begin(), v.end(), [](const TypeDesc* a, const TypeDesc* b) {
    if (a->module_path != b->module_path) return a->module_path < b->module_path;
    return a->name < b->name;
  });
  return v;
}

}  // namespace

Result<std::string, std::vector<std::string>> typescript(const Input& in) {
  Writer w(in);
  std::string out =
      "// Generated by qv-bindings from the record listings of the program; do not edit.\n"
      "// Regenerate with: build/bin/qv-bindings --out ui/src/bindings/types.ts\n"
      "/* eslint-disable */\n\n"
      "/** Any JSON value. */\n"
      "export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };\n";
  if (!in.constants.empty()) {
    out += "\n";
    for (const auto& c : in.constants) out += "export const " + c.name + " = " + write_json(c.value) + ";\n";
  }
  std::string module;
  for (const TypeDesc* t : sorted_types(*in.types)) {
    if (t->module_path != module) {
      module = t->module_path;
      out += "\n// " + module + "\n";
    }
    out += "\n" + w.type(*t);
  }
  if (!in.commands.empty()) {
    out += "\n/** Every command the interface can call: its arguments by wire key and its answer. */\n";
    out += "export interface Commands {\n";
    for (const auto& c : in.commands) out += w.command(c);
    out += "}\n";
  }
  if (!w.problems.empty()) return err(std::move(w.problems));
  return out;
}

Result<std::string, std::vector<std::string>> command_functions(const Input& in) {
  Writer w(in);
  std::string fns;
  for (const auto& f : in.functions) fns += "\n" + w.function(f);
  if (!w.problems.empty()) return err(std::move(w.problems));
  std::set<std::string> imports = w.used();
  imports.insert("AppError");
  std::string out =
      "// Generated by qv-bindings from the command catalogue; do not edit.\n"
      "// Regenerate with: build/bin/qv-bindings --commands-out ui/src/bindings/commands.ts\n"
      "/* eslint-disable */\n\n"
      "import type {\n";
  for (const auto& name : imports) out += "  " + name + ",\n";
  out +=
      "} from \"./types\";\n\n"
      "/**\n"
      " * What a failed command answers. The command client registers its own form of\n"
      " * a failure by declaring `Register` again (`declare module`), as a library's\n"
      " * types are registered; unregistered, it is the program's `AppError`.\n"
      " */\n"
      "export interface Register {}\n"
      "export type CommandFailure = Register extends { failure: infer F } ? F : AppError;\n\n"
      "/** A command's answer: its value, or the failure it met. */\n"
      "export type Answer<T> = { ok: true; value: T } | { ok: false; error: CommandFailure };\n\n"
      "/** The receiving end of one request's channel, as the page's bridge makes it. */\n"
      "export interface Channel<T> {\n"
      "  onmessage: (message: T) => void;\n"
      "  toJSON(): { $channel: number };\n"
      "}\n\n"
      "/**\n"
      " * How a command reaches the program: the command client's call, which answers\n"
      " * the value or the failure and never throws.\n"
      " */\n"
      "export type Caller = <T>(cmd: string, args: Record<string, unknown>) => Promise<Answer<T>>;\n\n"
      "let caller: Caller | undefined;\n\n"
      "/** Installs the caller (the command client's `call`), once at start-up. */\n"
      "export function setCaller(c: Caller): void {\n"
      "  caller = c;\n"
      "}\n\n"
      "function call<T>(cmd: string, args: Record<string, unknown>): Promise<Answer<T>> {\n"
      "  if (!caller) return Promise.reject(new Error(\"no caller for commands: call setCaller first\"));\n"
      "  return caller<T>(cmd, args);\n"
      "}\n";
  out += fns;
  return out;
}

std::string command_lists(const Input& in) {
  std::string out =
      "// Generated by qv-bindings from the command table; do not edit.\n"
      "// Regenerate with: build/bin/qv-bindings --lists-out ui/src/bindings/command-lists.ts\n"
      "/* eslint-disable */\n";
  for (const auto& list : in.lists) {
    out += "\n" + doc_comment(list.doc, "");
    out += "export const " + list.name + ": ReadonlySet<string> = new Set([\n";
    for (const auto& c : list.commands) out += "  " + write_json(Json(c)) + ",\n";
    out += "]);\n";
  }
  return out;
}

std::vector<std::string> problems(const Input& in) {
  auto r = typescript(in);
  if (r) return {};
  return r.error();
}

}  // namespace qv::bindings
