// Every sentence the SQL text tools say to a person. Private to this library.
// Each sentence is a char array, as its literal was, so that it stands
// where the literal stood: passed as it is, or joined with + to what the
// code adds.
#pragma once

namespace qv::sqltext::msg {

inline constexpr char kFilterTermNotJSON[] = "the filter term is not a JSON value";
inline constexpr char kDuplicateFieldOp[] = "duplicate field `op`";
inline constexpr char kMissingFieldOp[] = "missing field `op`";
inline constexpr char kDuplicateFieldValue[] = "duplicate field `value`";
inline constexpr char kInvalidType[] = "invalid type: ";
inline constexpr char kExpectedInternallyTaggedEnum[] = ", expected internally tagged enum FilterOp";
inline constexpr char kExpectedVariantIdentifier[] = ", expected variant identifier";
inline constexpr char kInvalidLength[] = "invalid length ";
inline constexpr char kExpected0ElementsSequence[] = ", expected 0 elements in sequence";
inline constexpr char kMissingFieldValue[] = "missing field `value`";
inline constexpr char kExpectedString[] = ", expected a string";
inline constexpr char kUnterminatedBlockComment[] = "unterminated block comment";
inline constexpr char kUnterminatedStringLiteral[] = "unterminated string literal";
inline constexpr char kUnterminatedQuotedName[] = "unterminated quoted name";
inline constexpr char kUnterminatedDollarQuotedString[] = "unterminated dollar-quoted string";

}  // namespace qv::sqltext::msg
