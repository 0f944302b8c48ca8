#include "qv/core/probe.h"

namespace qv::probe {

std::map<std::string, Command>& commands() {
  static std::map<std::string, Command> c;
  return c;
}

bool add(std::string name, std::string help, std::function<int(const std::vector<std::string>&)> run) {
  commands()[std::move(name)] = Command{std::move(help), std::move(run)};
  return true;
}

}  // namespace qv::probe
