// One thing that differs between two schemas, as each side's catalogue said
// it; never a rendered sentence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "qv/core/describe.h"
#include "qv/core/name_diff.h"
#include "qv/core/tree.h"

namespace qv {

struct Difference {
  struct TableOnly {
    Side side;
    std::string table;
    friend bool operator==(const TableOnly&, const TableOnly&) = default;
  };
  struct KindDiffers {
    std::string table;
    NodeKind left;
    NodeKind right;
    friend bool operator==(const KindDiffers&, const KindDiffers&) = default;
  };
  struct ColumnOnly {
    Side side;
    std::string table;
    std::string column;
    friend bool operator==(const ColumnOnly&, const ColumnOnly&) = default;
  };
  struct TypeDiffers {
    std::string table;
    std::string column;
    std::string left;
    std::string right;
    friend bool operator==(const TypeDiffers&, const TypeDiffers&) = default;
  };
  struct NullabilityDiffers {
    std::string table;
    std::string column;
    bool left;
    bool right;
    friend bool operator==(const NullabilityDiffers&, const NullabilityDiffers&) = default;
  };
  struct DefaultDiffers {
    std::string table;
    std::string column;
    std::optional<std::string> left;
    std::optional<std::string> right;
    friend bool operator==(const DefaultDiffers&, const DefaultDiffers&) = default;
  };
  struct PositionDiffers {
    std::string table;
    std::string column;
    std::uint32_t left;
    std::uint32_t right;
    friend bool operator==(const PositionDiffers&, const PositionDiffers&) = default;
  };
  struct IndexOnly {
    Side side;
    std::string table;
    std::string index;
    friend bool operator==(const IndexOnly&, const IndexOnly&) = default;
  };
  struct ConstraintOnly {
    Side side;
    std::string table;
    std::string constraint;
    friend bool operator==(const ConstraintOnly&, const ConstraintOnly&) = default;
  };
  std::variant<TableOnly, KindDiffers, ColumnOnly, TypeDiffers, NullabilityDiffers, DefaultDiffers, PositionDiffers,
               IndexOnly, ConstraintOnly>
      value;
  friend bool operator==(const Difference&, const Difference&) = default;
};

}  // namespace qv

QV_PAYLOAD(qv::Difference::TableOnly, QV_F(side, "The side that holds the relation."),
           QV_F(table, "The relation's name as its catalogue stores it."));
QV_PAYLOAD(qv::Difference::KindDiffers, QV_F(table, "The relation's name as its catalogue stores it."),
           QV_F(left, "The relation's kind on the left."), QV_F(right, "The relation's kind on the right."));
QV_PAYLOAD(qv::Difference::ColumnOnly, QV_F(side, "The side that holds the column."),
           QV_F(table, "The relation's name as its catalogue stores it."),
           QV_F(column, "The column's name as its catalogue stores it."));
QV_PAYLOAD(qv::Difference::TypeDiffers, QV_F(table, "The relation's name as its catalogue stores it."),
           QV_F(column, "The column's name as its catalogue stores it."),
           QV_F(left, "The type exactly as the left catalogue spells it."),
           QV_F(right, "The type exactly as the right catalogue spells it."));
QV_PAYLOAD(qv::Difference::NullabilityDiffers, QV_F(table, "The relation's name as its catalogue stores it."),
           QV_F(column, "The column's name as its catalogue stores it."),
           QV_F(left, "true where the column accepts NULL on the left."),
           QV_F(right, "true where the column accepts NULL on the right."));
QV_PAYLOAD(qv::Difference::DefaultDiffers, QV_F(table, "The relation's name as its catalogue stores it."),
           QV_F(column, "The column's name as its catalogue stores it."),
           QV_F(left, "The default as the left catalogue renders it, or null for none."),
           QV_F(right, "The default as the right catalogue renders it, or null for none."));
QV_PAYLOAD(qv::Difference::PositionDiffers, QV_F(table, "The relation's name as its catalogue stores it."),
           QV_F(column, "The column's name as its catalogue stores it."),
           QV_F(left, "The column's position on the left, counting from 1."),
           QV_F(right, "The column's position on the right, counting from 1."));
QV_PAYLOAD(qv::Difference::IndexOnly, QV_F(side, "The side that holds the index."),
           QV_F(table, "The relation's name as its catalogue stores it."),
           QV_F(index, "The index's name as its catalogue stores it."));
QV_PAYLOAD(qv::Difference::ConstraintOnly, QV_F(side, "The side that holds the constraint."),
           QV_F(table, "The relation's name as its catalogue stores it."),
           QV_F(constraint, "The constraint's name as its catalogue stores it."));
QV_TAGGED(qv::Difference, "quorvantel_core::compare",
          "One thing that differs between two schemas, carrying what each side's catalogue said and never a "
          "sentence. The first side a comparison names is left.",
          qv::desc::opts().tag("kind"),
          QV_ALT(TableOnly, "A relation that one schema holds and the other does not."),
          QV_ALT(KindDiffers, "A relation of this name on both sides, of different kinds; never two tableOnly."),
          QV_ALT(ColumnOnly, "A column the relation holds on one side only."),
          QV_ALT(TypeDiffers, "The column's type reads differently; both spellings as given."),
          QV_ALT(NullabilityDiffers, "The column accepts NULL on one side only."),
          QV_ALT(DefaultDiffers, "The column's default differs."),
          QV_ALT(PositionDiffers, "The column stands at a different place among its relation's columns."),
          QV_ALT(IndexOnly, "An index, by name, that the relation holds on one side only."),
          QV_ALT(ConstraintOnly, "A constraint, by name, that the relation holds on one side only."));
