// The part of ODPI-C's public interface (major version 5) that the program's
// client calls, declared here because no ODPI-C header can be installed on
// the machines that build the program. Written from the library's
// documentation; its binary layout could not be checked against a built
// library here. Structures the library fills whole and that gained fields
// across 5.x releases are given room beyond what is read.
#pragma once

#include <cstdint>

namespace qv::driver::oracle::odpi {

inline constexpr unsigned kMajorVersion = 5;
inline constexpr unsigned kMinorVersion = 0;
inline constexpr int kSuccess = 0;

struct dpiContext;
struct dpiConn;
struct dpiStmt;
struct dpiVar;
struct dpiLob;
struct dpiRowid;
struct dpiObjectType;

// Oracle type numbers.
enum : std::uint32_t {
  // clang-format off
  kVarchar = 2001, kNVarchar = 2002, kChar = 2003, kNChar = 2004, kRowid = 2005, kRaw = 2006,
  kNativeFloat = 2007, kNativeDouble = 2008, kNativeInt = 2009, kNumber = 2010, kDate = 2011, kTimestamp = 2012,
  kTimestampTz = 2013, kTimestampLtz = 2014, kIntervalDs = 2015, kIntervalYm = 2016, kClob = 2017, kNClob = 2018,
  kBlob = 2019, kBfile = 2020, kStmt = 2021, kBoolean = 2022, kObject = 2023, kLongVarchar = 2024, kLongRaw = 2025,
  kNativeUint = 2026, kJson = 2027, kUrowid = 2030, kLongNVarchar = 2031, kXmltype = 2032,
  // clang-format on
};

// Native type numbers.
enum : std::uint32_t {
  // clang-format off
  kNativeInt64 = 3000, kNativeUint64 = 3001, kNativeFloatValue = 3002, kNativeDoubleValue = 3003, kNativeBytes = 3004,
  kNativeTimestamp = 3005, kNativeIntervalDs = 3006, kNativeIntervalYm = 3007, kNativeLob = 3008,
  kNativeObject = 3009, kNativeStmt = 3010, kNativeBoolean = 3011, kNativeRowid = 3012,
  // clang-format on
};

// Statement types.
enum : std::uint16_t {
  // clang-format off
  kStmtUnknown = 0, kStmtSelect = 1, kStmtUpdate = 2, kStmtDelete = 3, kStmtInsert = 4, kStmtCreate = 5,
  kStmtDrop = 6, kStmtAlter = 7, kStmtBegin = 8, kStmtDeclare = 9, kStmtCall = 10, kStmtExplainPlan = 15,
  kStmtMerge = 16, kStmtRollback = 17, kStmtCommit = 21,
  // clang-format on
};

inline constexpr std::uint32_t kModeCreateThreaded = 0x00000001;
inline constexpr std::uint32_t kModeExecDefault = 0;
inline constexpr std::uint32_t kModeConnCloseDefault = 0;

struct dpiErrorInfo {
  std::int32_t code;
  std::uint16_t offset16;
  const char* message;
  std::uint32_t messageLength;
  const char* encoding;
  const char* fnName;
  const char* action;
  const char* sqlState;
  int isRecoverable;
  int isWarning;
  std::uint32_t offset;
};

struct dpiBytes {
  char* ptr;
  std::uint32_t length;
  const char* encoding;
};
struct dpiTimestamp {
  std::int16_t year;
  std::uint8_t month, day, hour, minute, second;
  std::uint32_t fsecond;
  std::int8_t tzHourOffset, tzMinuteOffset;
};
struct dpiIntervalDS {
  std::int32_t days, hours, minutes, seconds, fseconds;
};
struct dpiIntervalYM {
  std::int32_t years, months;
};
union dpiDataBuffer {
  int asBoolean;
  std::int64_t asInt64;
  std::uint64_t asUint64;
  float asFloat;
  double asDouble;
  dpiBytes asBytes;
  dpiTimestamp asTimestamp;
  dpiIntervalDS asIntervalDS;
  dpiIntervalYM asIntervalYM;
  dpiLob* asLOB;
  dpiRowid* asRowid;
  void* asOther;
  char room[64];
};
struct dpiData {
  int isNull;
  dpiDataBuffer value;
};

struct dpiDataTypeInfo {
  std::uint32_t oracleTypeNum;
  std::uint32_t defaultNativeTypeNum;
  std::uint16_t ociTypeCode;
  std::uint32_t dbSizeInBytes;
  std::uint32_t clientSizeInBytes;
  std::uint32_t sizeInChars;
  std::int16_t precision;
  std::int8_t scale;
  std::uint8_t fsPrecision;
  dpiObjectType* objectType;
  int isJson;
  char room[128];  // later 5.x fields (domains, annotations, vectors)
};
struct dpiQueryInfo {
  const char* name;
  std::uint32_t nameLength;
  dpiDataTypeInfo typeInfo;
  int nullOk;
};
struct dpiStmtInfo {
  int isQuery;
  int isPLSQL;
  int isDDL;
  int isDML;
  std::uint16_t statementType;
  int isReturning;
};
struct dpiObjectTypeInfo {
  const char* schema;
  std::uint32_t schemaLength;
  const char* name;
  std::uint32_t nameLength;
  char room[128];
};

// The common creation parameters begin with the creation mode; the rest is
// filled by the library's own initialiser.
struct dpiCommonCreateParams {
  std::uint32_t createMode;
  char room[252];
};

using ContextCreateWithParams = int (*)(unsigned, unsigned, void*, dpiContext**, dpiErrorInfo*);
using ContextGetError = void (*)(const dpiContext*, dpiErrorInfo*);
using ContextInitCommonCreateParams = int (*)(const dpiContext*, dpiCommonCreateParams*);
using ConnCreate = int (*)(const dpiContext*, const char*, std::uint32_t, const char*, std::uint32_t, const char*,
                           std::uint32_t, const dpiCommonCreateParams*, void*, dpiConn**);
using ConnSetModule = int (*)(dpiConn*, const char*, std::uint32_t);
using ConnPrepareStmt = int (*)(dpiConn*, int, const char*, std::uint32_t, const char*, std::uint32_t, dpiStmt**);
using ConnSimple = int (*)(dpiConn*);  // commit, rollback, breakExecution, release
using ConnClose = int (*)(dpiConn*, std::uint32_t, const char*, std::uint32_t);
using ConnNewVar = int (*)(dpiConn*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, int, int,
                           dpiObjectType*, dpiVar**, dpiData**);
using StmtGetInfo = int (*)(dpiStmt*, dpiStmtInfo*);
using StmtSetFetchArraySize = int (*)(dpiStmt*, std::uint32_t);
using StmtExecute = int (*)(dpiStmt*, std::uint32_t, std::uint32_t*);
using StmtExecuteMany = int (*)(dpiStmt*, std::uint32_t, std::uint32_t);
using StmtGetRowCount = int (*)(dpiStmt*, std::uint64_t*);
using StmtGetNumQueryColumns = int (*)(dpiStmt*, std::uint32_t*);
using StmtGetQueryInfo = int (*)(dpiStmt*, std::uint32_t, dpiQueryInfo*);
using StmtDefineValue = int (*)(dpiStmt*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, int,
                                dpiObjectType*);
using StmtFetch = int (*)(dpiStmt*, int*, std::uint32_t*);
using StmtGetQueryValue = int (*)(dpiStmt*, std::uint32_t, std::uint32_t*, dpiData**);
using StmtBindByPos = int (*)(dpiStmt*, std::uint32_t, dpiVar*);
using StmtRelease = int (*)(dpiStmt*);
using VarSetFromBytes = int (*)(dpiVar*, std::uint32_t, const char*, std::uint32_t);
using VarRelease = int (*)(dpiVar*);
using LobGetSize = int (*)(dpiLob*, std::uint64_t*);
using LobGetBufferSize = int (*)(dpiLob*, std::uint64_t, std::uint64_t*);
using LobReadBytes = int (*)(dpiLob*, std::uint64_t, std::uint64_t, char*, std::uint64_t*);
using RowidGetStringValue = int (*)(dpiRowid*, const char**, std::uint32_t*);
using ObjectTypeGetInfo = int (*)(dpiObjectType*, dpiObjectTypeInfo*);

}  // namespace qv::driver::oracle::odpi
