// The rows of the object tree and the outline that feeds autocompletion:
// schemas, their relations and the relations' columns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv/core/describe.h"
#include "qv/core/object_path.h"
#include "qv/core/tree.h"

namespace qv {

// What a privilege row under a role names, each part read from its own
// catalogue column: the row's name joins schema and table with a dot, which
// cannot be split back when either holds one.
struct GrantHint {
  std::string schema;
  std::string table;
  std::string privilege;
  std::string role;
  ObjectPath folder;
  friend bool operator==(const GrantHint&, const GrantHint&) = default;
};

struct TreeNode {
  ObjectPath path;
  NodeKind kind = NodeKind::Table;
  std::string name;
  std::optional<std::string> qualified;
  bool has_children = false;
  std::optional<std::string> detail;
  std::optional<std::uint64_t> approx_rows;
  std::vector<NodeBadge> badges;
  std::optional<std::string> comment;
  std::optional<GrantHint> grant;
  friend bool operator==(const TreeNode&, const TreeNode&) = default;
};

struct RelationEntry {
  std::string name;
  NodeKind kind = NodeKind::Table;
  std::vector<ColumnEntry> columns;
  friend bool operator==(const RelationEntry&, const RelationEntry&) = default;
};

struct SchemaEntry {
  std::string name;
  ObjectPath path;
  std::vector<ObjectPath> paths;
  bool default_ = false;
  std::vector<RelationEntry> relations;
  friend bool operator==(const SchemaEntry&, const SchemaEntry&) = default;
};

struct SchemaOutline {
  std::vector<SchemaEntry> schemas;
  friend bool operator==(const SchemaOutline&, const SchemaOutline&) = default;
};

// Path order: segment by segment, each by its bytes; a prefix comes first.
inline bool path_before(const ObjectPath& a, const ObjectPath& b) { return a < b; }

// Adds one namespace to an outline: a name already present merges into its
// entry (its path joins `paths` in path order, `path` stays the first of
// them, its relations are appended and `default` holds if either was);
// a new name is appended.
void add_namespace(SchemaOutline& outline, std::string name, ObjectPath path, bool is_default,
                   std::vector<RelationEntry> relations);

// A relation node and the `column` nodes under its columns folder, as
// completion sees them; nothing for a node that is not a relation.
std::optional<RelationEntry> relation_entry(const TreeNode& relation, const std::vector<TreeNode>& column_nodes);

}  // namespace qv

QV_RECORD(qv::TreeNode, "quorvantel_core::tree",
          "One row of the tree. The tree panel draws what came without knowing which database it came from.",
          QV_F(path, "The node's address in its own tree, made of names, never object identifiers."),
          QV_F(kind, "What the node is; the interface takes its icon, label and sort order from it."),
          QV_F(name, "What the catalogue calls the object; empty for a folder."),
          QV_F(qualified, "The object as SQL for its server, already quoted; null for a folder and for an "
                          "object no statement can name."),
          QV_F(has_children, "false only for a genuine leaf; a branch whose children were never loaded is true."),
          QV_F(detail, "Catalogue text the server rendered (a column's type, an index's definition); null where "
                       "it renders nothing."),
          QV_F(approx_rows, "The server's own row estimate as exact decimal text; null when never analysed and "
                            "where there is none.",
               qv::desc::AsText),
          QV_F(badges, "Marks the interface must show about this node; empty for none."),
          QV_F(comment, "The catalogue's comment on the object, or null."),
          QV_F(grant, "For a privilege a role holds on a table: what a revoke must name; null for every other "
                      "node."));
QV_RECORD(qv::GrantHint, "quorvantel_core::tree",
          "A privilege that one role holds on one table, as the catalogue lists it, so that it can be taken back "
          "exactly.",
          QV_F(schema, "The table's schema, as the catalogue names it."),
          QV_F(table, "The table's name, as the catalogue names it."),
          QV_F(privilege, "The privilege word as the catalogue spells it, such as SELECT."),
          QV_F(role, "The role that holds it."),
          QV_F(folder, "The grants folder the row is listed in, to read again after a change."));
QV_RECORD(qv::SchemaOutline, "quorvantel_core::tree",
          "What autocompletion needs: schemas, their relations, their columns. As far as the catalogue cache holds them.",
          QV_F(schemas, "One entry per namespace name that the catalogue cache holds."));
QV_RECORD(qv::SchemaEntry, "quorvantel_core::tree", "",
          QV_F(name, "The namespace's name."),
          QV_F(path, "The node this namespace was read from; the first in path order where several share the "
                     "name."),
          QV_F(paths, "Every namespace of this name, in path order, `path` first."),
          QV_FN(default_, "default", "Whether this is the schema an unqualified name resolves to."),
          QV_F(relations, "The namespace's relations with their columns, as far as the cache holds them."));
QV_RECORD(qv::RelationEntry, "quorvantel_core::tree", "",
          QV_F(name, "The relation's name, as the tree node's `name`."),
          QV_F(kind, "What the relation is; always a relation kind, never a folder."),
          QV_F(columns, "The relation's columns in tree order; empty while they have not been read."));
