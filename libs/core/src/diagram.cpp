#include "qv/core/diagram.h"

#include <set>

namespace qv {

Result<Diagram, std::string> complete_diagram(Diagram d) {
  std::set<std::string> own;
  for (const auto& t : d.tables) own.insert(t.name);
  std::set<std::string> outside;  // byte order
  for (const auto& l : d.links)
    if (!own.count(l.to)) outside.insert(l.to);
  std::size_t total = d.tables.size() + outside.size();
  if (total > kDiagramTableLimit)
    return err("this schema holds " + std::to_string(total) + " tables and a diagram carries " +
               std::to_string(kDiagramTableLimit));
  for (const auto& name : outside) d.tables.push_back(DiagramTable{name, {}, {}, true});
  return d;
}

}  // namespace qv
