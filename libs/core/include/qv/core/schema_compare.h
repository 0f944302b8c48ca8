// Comparing two schema snapshots: the list of everything that differs, and
// the changes that would make the right schema look like the left one
// together with what those changes cannot say. Pure functions: the sessions
// that read the snapshots and the driver that renders the changes live
// elsewhere.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "qv/core/compare.h"
#include "qv/core/ddl.h"
#include "qv/core/error.h"
#include "qv/core/name_diff.h"
#include "qv/core/result.h"

namespace qv {

// One answer carries at most this many differences; a longer list is
// refused whole rather than cut, so that nobody mistakes a prefix for all.
inline constexpr std::size_t kSchemaDifferenceLimit = 5000;

// Everything that differs between the two snapshots: one-sided relations
// (left's, then right's); then for each left relation with a partner, in
// left order, its kind, one-sided columns, the four column comparisons of
// each paired column, one-sided indexes and one-sided constraints. Names
// match byte for byte; a partner is the first same-named member.
std::vector<Difference> schema_differences(const SchemaSnapshot& left, const SchemaSnapshot& right);

// The list when it is within the limit, else the refusal that counts it.
Result<std::vector<Difference>, AppError> within_difference_limit(std::vector<Difference> list);

// Two defaults are equal when both are absent or both hold the same bytes;
// an empty text is a default that is present.
bool same_default(const std::optional<std::string>& a, const std::optional<std::string>& b);

// A default names the objects of its own schema by that schema's name
// (nextval('shop.x_seq'::regclass)): the target's counterpart of such an
// object is the one of the same name in the target's schema. Two defaults
// are alike when they differ in nothing else, and the source's default is
// written for the target with the target's schema in its names; a sequence
// such a default draws from that the target lacks is created before it, so
// that the target's tables never count on the source's sequences.
bool same_default_of(const std::optional<std::string>& a, const std::string& a_schema,
                     const std::optional<std::string>& b, const std::string& b_schema);
std::optional<std::string> target_default(const std::optional<std::string>& d, const std::string& source,
                                          const std::string& target);

// What the comparison script composes before the target renders it.
struct SchemaChanges {
  std::vector<DdlChange> changes;  // in rendering order
  std::vector<Unwritable> unwritable;
};

// The changes that make `target` look like `source`, all naming the target's
// schema: the first pass over the source's relations, then the second over
// the target's, then the new indexes, held back so that they are built after
// every column they may name exists and every removal has happened.
//
// Only a table the target lacks is created: a view, materialized view,
// foreign or partitioned table carries no body in a snapshot, so making a
// table of its columns would build something else under its name. Such a
// relation is named as unwritable (NotCreated), and so is a view both hold
// whose columns differ (BodyDiffers), and every relation only the target
// holds (NotDropped), so that each difference the comparison lists is either
// written or named. A pair of one
// name and two kinds gets its KindDiffers and no change in either pass: the
// target relation is not what the source describes, so dropping its columns
// or indexes to match would take things from an unrelated object.
//
// A created table carries its primary key; its other constraints are listed
// as unwritable by name, and its indexes that back no constraint are
// created with the other new indexes, so that running the script leaves the
// two schemas equal. The index behind a primary key is the key's own: it is
// never created or removed by a statement of its own, on any run.
SchemaChanges schema_changes(const SchemaSnapshot& source, const SchemaSnapshot& target);

}  // namespace qv
