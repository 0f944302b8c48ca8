// qv-bindings: writes the interface's TypeScript bindings from the record
// listings linked into this program, or checks a written copy against them.
//
//   qv-bindings                 print the bindings
//   qv-bindings --out FILE      write them to FILE
//   qv-bindings --check FILE    exit 1 when FILE differs from what would be written
//   qv-bindings --commands                print the command functions
//   qv-bindings --commands-out FILE       write them to FILE
//   qv-bindings --check-commands FILE     exit 1 when FILE differs
//   qv-bindings --lists                   print the command lists
//   qv-bindings --lists-out FILE          write them to FILE
//   qv-bindings --check-lists FILE        exit 1 when FILE differs
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "typescript.h"

#ifdef QV_BINDINGS_WITH_COMMANDS
#include "qv/commands/catalog.h"
#include "qv/commands/command_table.h"
#include "qv/commands/records.h"
#endif

#ifndef QV_REPORT_ADDRESS
#define QV_REPORT_ADDRESS ""
#endif

namespace {

int usage() {
  std::fputs(
      "usage: qv-bindings [--out FILE | --check FILE | --commands | --commands-out FILE | --check-commands FILE |"
      " --lists | --lists-out FILE | --check-lists FILE]\n",
      stderr);
  return 2;
}

#ifdef QV_BINDINGS_WITH_COMMANDS
using qv::bindings::Shape;
using qv::commands::TypeDescription;

Shape shape_of(const TypeDescription& t) {
  Shape s;
  using K = TypeDescription::Kind;
  using E = qv::desc::TypeExpr::Kind;
  switch (t.kind) {
    case K::Primitive:
      s.kind = Shape::Kind::Type;
      if (t.name == "text") s.type.kind = E::Text;
      else if (t.name == "bool") s.type.kind = E::Bool;
      else {
        s.type.kind = E::Int;
        s.type.width = t.name == "u16" ? 16 : 32;
      }
      return s;
    case K::Reference:
      if (t.name == qv::commands::kChannelPath) {
        s.kind = Shape::Kind::Channel;
        s.items.push_back(shape_of(t.generics.at(0).second));
        return s;
      }
      if (!qv::desc::global_registry().find(t.name)) {
        s.kind = Shape::Kind::Unknown;
        return s;
      }
      s.kind = Shape::Kind::Type;
      s.type.kind = E::Ref;
      s.type.path = t.name;
      return s;
    case K::Nullable: s.kind = Shape::Kind::Nullable; break;
    case K::List: s.kind = Shape::Kind::List; break;
    case K::Tuple: s.kind = Shape::Kind::Tuple; break;
    case K::Placeholder: s.kind = Shape::Kind::Unknown; return s;
  }
  for (const auto& i : t.items) s.items.push_back(shape_of(i));
  return s;
}

std::vector<qv::bindings::CommandFunction> catalogue_functions() {
  qv::commands::TypeRegistry reg;
  std::vector<qv::bindings::CommandFunction> out;
  for (const auto& c : qv::commands::command_catalog(reg)) {
    qv::bindings::CommandFunction f;
    f.name = c.name;
    f.doc = c.doc;
    for (const auto& a : c.arguments) f.args.emplace_back(a.key, shape_of(a.type));
    const bool wrapped =
        c.result.kind == TypeDescription::Kind::Reference && c.result.name == qv::commands::kValueOrErrorPath;
    f.value = shape_of(wrapped ? c.result.generics.at(0).second : c.result);
    out.push_back(std::move(f));
  }
  return out;
}

// The lists the command client reads, made from the table's fields.
std::vector<qv::bindings::CommandList> command_lists() {
  using qv::commands::CommandSpec;
  auto list = [](std::string name, std::string doc, auto keep) {
    qv::bindings::CommandList l{std::move(name), std::move(doc), {}};
    for (const CommandSpec& c : qv::commands::command_table())
      if (keep(c)) l.commands.emplace_back(c.name);
    return l;
  };
  return {
      list("DEVICE_COMMANDS",
           "The commands a paired device may ask a machine for; the machine's door refuses any other.",
           [](const CommandSpec& c) { return c.device.family != qv::commands::DeviceFamily::None; }),
      list("MACHINE_ASKED", "The commands a window reading a paired machine sends to that machine.",
           [](const CommandSpec& c) { return c.machine_window == qv::commands::MachineWindow::Asked; }),
      list("MACHINE_REFUSED",
           "The commands a window reading a paired machine refuses without calling anything: a machine is not"
           " asked for them.",
           [](const CommandSpec& c) { return c.machine_window == qv::commands::MachineWindow::Refused; }),
  };
}
#endif

// The first line on which two texts differ, counted from 1.
std::size_t first_difference(const std::string& a, const std::string& b) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) return line;
    if (a[i] == '\n') ++line;
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode, file;
  if (argc == 3) {
    mode = argv[1];
    file = argv[2];
    if (mode != "--out" && mode != "--check" && mode != "--commands-out" && mode != "--check-commands" &&
        mode != "--lists-out" && mode != "--check-lists")
      return usage();
  } else if (argc == 2 && (std::string(argv[1]) == "--commands" || std::string(argv[1]) == "--lists")) {
    mode = argv[1];
  } else if (argc != 1) {
    return usage();
  }

  qv::bindings::Input in;
  in.types = &qv::desc::global_registry();
  in.constants.push_back({"REPORT_ADDRESS", qv::Json(std::string(QV_REPORT_ADDRESS))});
  in.constants.push_back({"MAILTO_LIMIT", qv::Json(2000)});

  const bool commands = mode.starts_with("--commands") || mode == "--check-commands";
  const bool lists = mode.starts_with("--lists") || mode == "--check-lists";
#ifdef QV_BINDINGS_WITH_COMMANDS
  qv::commands::register_command_records(qv::desc::global_registry());
  in.types = &qv::desc::global_registry();
  in.constants.clear();
  in.constants.push_back({"REPORT_ADDRESS", qv::Json(std::string(qv::commands::report_address()))});
  in.constants.push_back({"MAILTO_LIMIT", qv::Json(static_cast<unsigned>(qv::commands::MAILTO_LIMIT))});
  if (commands) in.functions = catalogue_functions();
  if (lists) in.lists = command_lists();
#else
  if (commands || lists) {
    std::fputs("qv-bindings: this build has no command catalogue\n", stderr);
    return 2;
  }
#endif
  if (mode == "--commands-out" || mode == "--lists-out") mode = "--out";
  if (mode == "--check-commands" || mode == "--check-lists") mode = "--check";
  if (mode == "--commands" || mode == "--lists") mode.clear();

  auto ts = lists      ? qv::Result<std::string, std::vector<std::string>>(qv::bindings::command_lists(in))
            : commands ? qv::bindings::command_functions(in)
                       : qv::bindings::typescript(in);
  if (!ts) {
    for (const auto& p : ts.error()) std::fprintf(stderr, "qv-bindings: %s\n", p.c_str());
    return 1;
  }
  if (mode.empty()) {
    std::fputs(ts->c_str(), stdout);
    return 0;
  }
  if (mode == "--out") {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << *ts;
    out.close();
    if (!out) {
      std::fprintf(stderr, "qv-bindings: cannot write %s\n", file.c_str());
      return 1;
    }
    return 0;
  }
  std::ifstream f(file, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "qv-bindings: cannot read %s\n", file.c_str());
    return 1;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  if (ss.str() != *ts) {
    std::fprintf(stderr,
                 "qv-bindings: %s is out of date (first difference on line %zu); the record listings changed.\n"
                 "Regenerate it with: build/bin/qv-bindings %s %s\n",
                 file.c_str(), first_difference(ss.str(), *ts),
                 lists      ? "--lists-out"
                 : commands ? "--commands-out"
                            : "--out",
                 file.c_str());
    return 1;
  }
  std::puts("bindings up to date");
  return 0;
}
