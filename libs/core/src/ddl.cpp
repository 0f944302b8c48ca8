#include "qv/core/ddl.h"

namespace qv {

std::string_view sql_word(PartNote v) { return v == PartNote::Constraint ? "constraint" : "trigger"; }

std::string_view sql_word(ClusterNote v) {
  switch (v) {
    case ClusterNote::Extension: return "extension";
    case ClusterNote::Role: return "role";
    case ClusterNote::Tablespace: return "tablespace";
    case ClusterNote::ForeignServer: return "server";
  }
  return "";
}

std::string_view sql_word(RelationKind v) {
  switch (v) {
    case RelationKind::Table: return "table";
    case RelationKind::View: return "view";
    case RelationKind::MaterializedView: return "materialized view";
    case RelationKind::Sequence: return "sequence";
    case RelationKind::ForeignTable: return "foreign table";
  }
  return "";
}

std::string_view sql_word(Identity v) { return v == Identity::Always ? "always" : "by default"; }

std::string_view sql_word(SequenceKind v) {
  switch (v) {
    case SequenceKind::SmallInt: return "smallint";
    case SequenceKind::Integer: return "integer";
    case SequenceKind::BigInt: return "bigint";
  }
  return "";
}

std::string_view sql_word(const TableSetting& s) {
  switch (s.state) {
    case TableState::Logged: return s.on ? "set logged" : "set unlogged";
    case TableState::RowSecurity: return s.on ? "enable row level security" : "disable row level security";
    case TableState::RowSecurityForced: return s.on ? "force row level security" : "no force row level security";
  }
  return "";
}

std::string sql_word(const RoleSetting& s) {
  std::string_view w;
  switch (s.attribute) {
    case RoleAttribute::Login: w = "login"; break;
    case RoleAttribute::Superuser: w = "superuser"; break;
    case RoleAttribute::CreateDb: w = "createdb"; break;
    case RoleAttribute::CreateRole: w = "createrole"; break;
    case RoleAttribute::Replication: w = "replication"; break;
    case RoleAttribute::BypassRowSecurity: w = "bypassrls"; break;
    case RoleAttribute::Inherit: w = "inherit"; break;
  }
  return (s.on ? "" : "no") + std::string(w);
}

}  // namespace qv
