#include "qv/resp3/writer.h"

#include <cmath>

#include "qv/core/number_text.h"

namespace qv::resp3 {

namespace {

void header(std::string& out, char type, std::size_t n) {
  out.push_back(type);
  out += std::to_string(n);
  out += "\r\n";
}

void blob(std::string& out, char type, std::string_view body) {
  header(out, type, body.size());
  out.append(body.data(), body.size());
  out += "\r\n";
}

// Text that may stand on a line of its own: simple strings and error lines
// holding a CR or LF go as blobs instead.
bool fits_line(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

}  // namespace

void append_command(std::string& out, const Args& args) {
  header(out, '*', args.size());
  for (const auto& a : args) blob(out, '$', a);
}

std::string command_bytes(const Args& args) {
  std::string out;
  // Room for the whole frame at once: a buffer outgrown would go back
  // holding the words so far, a password among them.
  std::size_t room = 24;
  for (const auto& a : args) room += a.size() + 24;
  out.reserve(room);
  append_command(out, args);
  return out;
}

std::string double_text(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return shortest_plain_double(v);
}

void append_value(std::string& out, const Value& root) {
  // Without recursion, as the reader: a work list of values still to write.
  std::vector<const Value*> todo{&root};
  while (!todo.empty()) {
    const Value& v = *todo.back();
    todo.pop_back();
    switch (v.kind) {
      case Kind::Null: out += "_\r\n"; break;
      case Kind::Ok: out += "+OK\r\n"; break;
      case Kind::Integer: out += ":" + std::to_string(v.integer) + "\r\n"; break;
      case Kind::Double: out += "," + double_text(v.number) + "\r\n"; break;
      case Kind::Boolean: out += v.boolean ? "#t\r\n" : "#f\r\n"; break;
      case Kind::BigNumber: out += "(" + v.text + "\r\n"; break;
      case Kind::Bulk: blob(out, '$', v.text); break;
      case Kind::Simple:
        if (fits_line(v.text) && v.text != "OK") out += "+" + v.text + "\r\n";
        else blob(out, '$', v.text);
        break;
      case Kind::Verbatim:
        blob(out, '=',
             v.format.substr(0, 3) + std::string(3 - std::min<std::size_t>(3, v.format.size()), ' ') + ":" + v.text);
        break;
      case Kind::Error: {
        std::string line = v.error_text();
        if (fits_line(line)) out += "-" + line + "\r\n";
        else blob(out, '!', line);
        break;
      }
      case Kind::Array:
      case Kind::Set:
      case Kind::Push:
      case Kind::Map:
      case Kind::Attribute: {
        char type = v.kind == Kind::Array  ? '*'
                    : v.kind == Kind::Set  ? '~'
                    : v.kind == Kind::Push ? '>'
                    : v.kind == Kind::Map  ? '%'
                                           : '|';
        bool pairs = v.kind == Kind::Map || v.kind == Kind::Attribute;
        std::size_t n = v.items.size() + (v.kind == Kind::Push ? 1 : 0);
        header(out, type, pairs ? n / 2 : n);
        // Children go on the work list last first, so they come out in order.
        if (v.kind == Kind::Attribute)
          for (auto it = v.inner.rbegin(); it != v.inner.rend(); ++it) todo.push_back(&*it);
        for (auto it = v.items.rbegin(); it != v.items.rend(); ++it) todo.push_back(&*it);
        if (v.kind == Kind::Push) blob(out, '$', v.text);
        break;
      }
    }
  }
}

std::string value_bytes(const Value& v) {
  std::string out;
  append_value(out, v);
  return out;
}

}  // namespace qv::resp3
