// An entity diagram of one schema: its tables as boxes and its foreign keys
// as lines. Structure only; the layout is the interface's.
#pragma once

#include <string>
#include <vector>

#include "qv/core/describe.h"
#include "qv/core/result.h"
#include "qv/core/workspace.h"

namespace qv {

struct DiagramLink {
  std::string name;
  std::string from;
  std::vector<std::string> from_columns;
  std::string to;
  std::vector<std::string> to_columns;
  friend bool operator==(const DiagramLink&, const DiagramLink&) = default;
};

struct Diagram {
  std::vector<DiagramTable> tables;
  std::vector<DiagramLink> links;
  friend bool operator==(const Diagram&, const Diagram&) = default;
};

// The most tables, stubs included, that a diagram carries.
inline constexpr std::size_t kDiagramTableLimit = 200;

// A driver's diagram made whole: one stub (outside, no path, no columns) for
// each distinct `to` that names none of the schema's tables, appended after
// them in byte order of name; refused when the result would hold more than
// the limit of tables.
Result<Diagram, std::string> complete_diagram(Diagram d);

}  // namespace qv

QV_RECORD(qv::DiagramLink, "quorvantel_core::diagram",
          "One foreign key: one link per constraint, never per column pair.",
          QV_F(name, ""), QV_F(from, ""), QV_F(from_columns, ""), QV_F(to, ""), QV_F(to_columns, ""));
QV_RECORD(qv::Diagram, "quorvantel_core::diagram",
          "What one schema's diagram is made of. The schema's tables followed by a stub for each outside table a link points at, and the links between them. No coordinates.",
          QV_F(tables, ""), QV_F(links, ""));
