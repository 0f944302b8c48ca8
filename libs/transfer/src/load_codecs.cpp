// The JSON writers and readers of the load library's records, compiled once here.
#include "qv/transfer/load_delimited.h"
#include "qv/transfer/load_mapping.h"

QV_CODEC(qv::Dialect);
QV_CODEC(qv::Sheet);
QV_CODEC(qv::TruncatedName);
QV_CODEC(qv::ColumnShape);
QV_CODEC(qv::Mapping);
QV_CODEC(qv::Refusal);
