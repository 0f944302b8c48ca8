// Sub-commands of the qv-core probe tool. Modules of the core register their
// own (for example `mask` or `read-settings`) so the tool stays one file.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qv::probe {

struct Command {
  std::string help;
  // Arguments after the sub-command's name; standard input is free to read.
  std::function<int(const std::vector<std::string>& args)> run;
};

std::map<std::string, Command>& commands();

// Registers a sub-command at start-up: `static const bool r = qv::probe::add(...)`.
bool add(std::string name, std::string help, std::function<int(const std::vector<std::string>&)> run);

}  // namespace qv::probe
