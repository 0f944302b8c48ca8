// The tokens of a server's answer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qv/tds/error.h"
#include "qv/tds/type_info.h"
#include "qv/tds/values.h"

namespace qv::tds {

// DONE status bits; bits without a name are dropped on reading.
namespace done {
inline constexpr std::uint16_t More = 0x0001;
inline constexpr std::uint16_t Error = 0x0002;
inline constexpr std::uint16_t Inexact = 0x0004;
inline constexpr std::uint16_t Count = 0x0010;
inline constexpr std::uint16_t Attention = 0x0020;
inline constexpr std::uint16_t RpcInBatch = 0x0080;
inline constexpr std::uint16_t SrvError = 0x0100;
inline constexpr std::uint16_t Mask = 0x01B7;
}  // namespace done

struct TokenDone {
  std::uint16_t status = 0;
  std::uint16_t cur_cmd = 0;
  std::uint64_t done_rows = 0;
  bool operator==(const TokenDone&) const = default;
};
std::string format_done_status(std::uint16_t status);
std::string format_done(const TokenDone& d);

enum class EnvChangeType : std::uint8_t {
  Database = 1,
  Language = 2,
  CharacterSet = 3,
  PacketSize = 4,
  UnicodeDataSortingLID = 5,
  UnicodeDataSortingCFL = 6,
  SqlCollation = 7,
  BeginTransaction = 8,
  CommitTransaction = 9,
  RollbackTransaction = 10,
  EnlistDTCTransaction = 11,
  DefectTransaction = 12,
  RTLS = 13,
  PromoteTransaction = 15,
  TransactionManagerAddress = 16,
  TransactionEnded = 17,
  ResetConnection = 18,
  UserName = 19,
  Routing = 20,
};
const char* env_change_type_name(EnvChangeType t);

struct TokenEnvChange {
  enum class Kind : std::uint8_t {
    Database,
    PacketSize,
    SqlCollation,
    BeginTransaction,
    CommitTransaction,
    RollbackTransaction,
    DefectTransaction,
    Routing,
    ChangeMirror,
    Ignored,
  };
  Kind kind = Kind::Ignored;
  std::string old_text, new_text;  // Database; Routing host in new_text; ChangeMirror name in new_text
  std::uint32_t old_size = 0, new_size = 0;
  std::optional<Collation> old_collation, new_collation;
  std::array<std::uint8_t, 8> descriptor{};
  std::uint16_t port = 0;
  EnvChangeType ignored = EnvChangeType::Language;
};
std::string format_env_change(const TokenEnvChange& e);
// The name of a collation's encoding, or "None".
std::string format_collation(const std::optional<Collation>& c);

using TokenInfo = TokenError;

struct TokenLoginAck {
  std::uint8_t interface = 0;
  std::uint32_t tds_version = 0;
  std::string prog_name;
  std::uint32_t prog_version = 0;
};

struct FeatureAck {
  std::optional<std::array<std::uint8_t, 32>> nonce;  // FedAuth
};
struct TokenFeatureExtAck {
  std::vector<FeatureAck> features;
};

struct StateEntry {
  std::uint8_t id = 0;
  Bytes value;
};
struct TokenSessionState {
  std::uint32_t seq_no = 0;
  std::uint8_t status = 0;
  std::vector<StateEntry> states;
};

struct TokenFedAuthInfo {
  std::optional<std::string> sts_url;
  std::optional<std::string> spn;
};

struct TokenRow {
  std::vector<ColumnValue> data;
};

struct AltMetaDataColumn {
  std::uint8_t op = 0;
  std::uint16_t operand = 0;
  BaseMetaDataColumn base;
  std::string col_name;
};
struct TokenAltMetaData {
  std::uint16_t id = 0;
  std::vector<std::uint16_t> by_columns;
  std::vector<AltMetaDataColumn> columns;
};
struct TokenAltRow {
  std::uint16_t id = 0;
  std::vector<ColumnValue> data;
};
struct TokenOrder {
  std::vector<std::uint16_t> column_indexes;
};
struct ColInfo {
  std::uint8_t col_num = 0;
  std::uint8_t table_num = 0;
  std::uint8_t status = 0;
  std::optional<std::string> col_name;
};
struct TokenColInfo {
  std::vector<ColInfo> columns;
};
struct TableName {
  std::vector<std::string> parts;
};
struct TokenTabName {
  std::vector<TableName> tables;
};
struct TokenReturnValue {
  std::uint16_t param_ordinal = 0;
  std::string param_name;
  bool udf = false;
  BaseMetaDataColumn meta;
  ColumnValue value;
};

struct TokColMetaData {
  std::shared_ptr<const TokenColMetaData> meta;
};
struct TokAltMetaData {
  std::shared_ptr<const TokenAltMetaData> meta;
};
struct TokDone {
  TokenDone done;
};
struct TokDoneInProc {
  TokenDone done;
};
struct TokDoneProc {
  TokenDone done;
};
struct TokReturnStatus {
  std::uint32_t status = 0;
};
struct TokSspi {
  Bytes data;
};
struct TokError {
  TokenError error;
};
// Held apart: it is rare and large, and every token moves through the reader.
struct TokReturnValue {
  std::shared_ptr<TokenReturnValue> value;
};
struct TokInfo {
  TokenInfo info;
};

using ServerToken =
    std::variant<TokColMetaData, TokAltMetaData, TokenRow, TokenAltRow, TokDone, TokDoneInProc, TokDoneProc,
                 TokReturnStatus, TokReturnValue, TokenOrder, TokenColInfo, TokenTabName, TokenEnvChange, TokInfo,
                 TokenLoginAck, TokSspi, TokenFeatureExtAck, TokenSessionState, TokenFedAuthInfo, TokError>;

}  // namespace qv::tds
