// TypeScript bindings of the interface, written from the record descriptions.
//
// Every described type becomes one exported TypeScript type:
//   - a record: an object type with every field present; a nullable field is
//     `T | null` (the writer always writes the key);
//   - a record with one unnamed field (an identifier): an alias of the field;
//   - an enumeration without data: a union of its wire strings;
//   - a tagged variant: a discriminated union in the variant's JSON form
//     (tag and content, tag beside the fields, or the one-member object).
// Named constants become exported constants. Commands (name, arguments,
// answer) are a separate input so that the command catalogue can be added
// without touching the type part.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qv/core/describe.h"
#include "qv/core/json.h"
#include "qv/core/result.h"

namespace qv::bindings {

struct Constant {
  std::string name;
  Json value;
};

// One command the interface can call: its arguments by wire key, and the
// type of its answer. A command whose answer can fail is answered with the
// value or an `AppError`; the bindings carry the success type.
struct Command {
  std::string name;
  std::string doc;
  std::vector<std::pair<std::string, desc::TypeExpr>> args;  // wire key, type
  desc::TypeExpr result;
  bool nothing = false;  // answers only success (JSON null)
};

// The form of a command function's argument or answer.
struct Shape {
  enum class Kind : std::uint8_t {
    Type,      // a described type or primitive (`type`)
    List,      // items[0]
    Nullable,  // items[0]
    Tuple,     // items; none is "nothing" (null)
    Channel,   // items[0]: the message type of a request's channel
    Unknown,   // a record this build does not describe yet
  };
  Kind kind = Kind::Tuple;
  desc::TypeExpr type;
  std::vector<Shape> items;
};

// One typed function per command: arguments in the order the command reads
// them (wire key, shape) and the success value.
struct CommandFunction {
  std::string name;  // snake_case command name; the function is its camelCase
  std::string doc;
  std::vector<std::pair<std::string, Shape>> args;
  Shape value;
};

// A list of command names the interface's code reads, written as one
// exported set: which commands a paired device may ask for, which a paired
// machine's window sends to that machine, which it refuses.
struct CommandList {
  std::string name;  // the exported constant
  std::string doc;
  std::vector<std::string> commands;  // in catalogue order
};

struct Input {
  const desc::Registry* types = nullptr;
  std::vector<Constant> constants;
  std::vector<Command> commands;
  std::vector<CommandFunction> functions;
  std::vector<CommandList> lists;
};

// Everything that would cross the boundary in a form the interface cannot
// hold exactly (a 64-bit integer as a JSON number), or that the bindings
// cannot name, one line per problem.
std::vector<std::string> problems(const Input& in);

// The whole bindings file, or the problems that stop it.
Result<std::string, std::vector<std::string>> typescript(const Input& in);

// The command functions file: one function per command that takes its
// arguments as one record under their wire keys and answers through the
// caller the command client installs ({ok: true, value} or {ok: false,
// error}). It imports the named types from "./types".
Result<std::string, std::vector<std::string>> command_functions(const Input& in);

// The command lists file: one exported ReadonlySet of command names per list,
// importing nothing.
std::string command_lists(const Input& in);

}  // namespace qv::bindings
