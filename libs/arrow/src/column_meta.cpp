#include "qv/arrow/column_meta.h"

#include "qv/arrow/cells.h"

namespace qv::arrow {

namespace {

ValueClass class_of(const Field& f) {
  if (f.dictionary) return class_of(*f.dictionary);
  switch (f.type.id) {
    case TypeId::Null: return ValueClass::Other;
    case TypeId::Boolean: return ValueClass::Boolean;
    case TypeId::Int8:
    case TypeId::Int16:
    case TypeId::Int32:
    case TypeId::Int64:
    case TypeId::UInt8:
    case TypeId::UInt16:
    case TypeId::UInt32:
    case TypeId::UInt64:
    case TypeId::Float16:
    case TypeId::Float32:
    case TypeId::Float64: return ValueClass::Number;
    case TypeId::Decimal: return f.type.bit_width >= 128 ? ValueClass::Number : ValueClass::Other;
    case TypeId::Date32:
    case TypeId::Date64:
    case TypeId::Time32:
    case TypeId::Time64:
    case TypeId::Timestamp:
    case TypeId::Duration:
    case TypeId::IntervalMonths:
    case TypeId::IntervalDayTime:
    case TypeId::IntervalMonthDayNano: return ValueClass::Temporal;
    case TypeId::Utf8:
    case TypeId::LargeUtf8: return ValueClass::Text;
    default: return ValueClass::Other;
  }
}

}  // namespace

ValueClass arrow_value_class(const Field& field) { return class_of(field); }

ColumnMeta arrow_column_meta(const Field& field) {
  ColumnMeta m;
  m.name = field.name;
  m.type_name = arrow_type_text(field);
  m.type_oid = 0;
  m.class_ = arrow_value_class(field);
  return m;
}

}  // namespace qv::arrow
