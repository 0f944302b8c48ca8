// The program's Oracle client over ODPI-C, loaded with dlopen by the system
// loader's rules; only the functions below are resolved.
#include <dlfcn.h>

#include <cstring>
#include <mutex>

#include "odpi_api.h"
#include "qv/driver-oracle/odpi_client.h"

namespace qv::driver::oracle {

namespace {

using namespace odpi;

struct Api {
  void* library = nullptr;
  ContextCreateWithParams context_create = nullptr;
  ContextGetError get_error = nullptr;
  ContextInitCommonCreateParams init_common = nullptr;
  ConnCreate conn_create = nullptr;
  ConnSetModule conn_set_module = nullptr;
  ConnPrepareStmt conn_prepare = nullptr;
  ConnSimple conn_commit = nullptr;
  ConnSimple conn_rollback = nullptr;
  ConnSimple conn_break = nullptr;
  ConnSimple conn_release = nullptr;
  ConnClose conn_close = nullptr;
  ConnNewVar conn_new_var = nullptr;
  StmtGetInfo stmt_get_info = nullptr;
  StmtSetFetchArraySize stmt_set_fetch_array_size = nullptr;
  StmtExecute stmt_execute = nullptr;
  StmtExecuteMany stmt_execute_many = nullptr;
  StmtGetRowCount stmt_get_row_count = nullptr;
  StmtGetNumQueryColumns stmt_num_query_columns = nullptr;
  StmtGetQueryInfo stmt_get_query_info = nullptr;
  StmtDefineValue stmt_define_value = nullptr;
  StmtFetch stmt_fetch = nullptr;
  StmtGetQueryValue stmt_get_query_value = nullptr;
  StmtBindByPos stmt_bind_by_pos = nullptr;
  StmtRelease stmt_release = nullptr;
  VarSetFromBytes var_set_from_bytes = nullptr;
  VarRelease var_release = nullptr;
  LobGetSize lob_get_size = nullptr;
  LobGetBufferSize lob_get_buffer_size = nullptr;
  LobReadBytes lob_read_bytes = nullptr;
  RowidGetStringValue rowid_get_string = nullptr;
  ObjectTypeGetInfo object_type_get_info = nullptr;
};

ClientError load_failure(const std::string& detail) {
  return ClientError::dpi(1047, "DPI-1047: the Oracle client library could not be loaded: " + detail);
}

Result<Api, ClientError> load_api(const std::vector<std::string>& names) {
  Api api;
  std::string tried;
  for (const auto& name : names) {
    ::dlerror();
    api.library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (api.library) break;
    const char* why = ::dlerror();
    if (!tried.empty()) tried += "; ";
    tried += why ? why : name + ": cannot be loaded";
  }
  if (!api.library) return err(load_failure(tried));
  std::string missing;
  auto resolve = [&](auto& slot, const char* symbol) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(api.library, symbol));
    if (!slot) missing += (missing.empty() ? "" : ", ") + std::string(symbol);
  };
  resolve(api.context_create, "dpiContext_createWithParams");
  resolve(api.get_error, "dpiContext_getError");
  resolve(api.init_common, "dpiContext_initCommonCreateParams");
  resolve(api.conn_create, "dpiConn_create");
  resolve(api.conn_set_module, "dpiConn_setModule");
  resolve(api.conn_prepare, "dpiConn_prepareStmt");
  resolve(api.conn_commit, "dpiConn_commit");
  resolve(api.conn_rollback, "dpiConn_rollback");
  resolve(api.conn_break, "dpiConn_breakExecution");
  resolve(api.conn_release, "dpiConn_release");
  resolve(api.conn_close, "dpiConn_close");
  resolve(api.conn_new_var, "dpiConn_newVar");
  resolve(api.stmt_get_info, "dpiStmt_getInfo");
  resolve(api.stmt_set_fetch_array_size, "dpiStmt_setFetchArraySize");
  resolve(api.stmt_execute, "dpiStmt_execute");
  resolve(api.stmt_execute_many, "dpiStmt_executeMany");
  resolve(api.stmt_get_row_count, "dpiStmt_getRowCount");
  resolve(api.stmt_num_query_columns, "dpiStmt_getNumQueryColumns");
  resolve(api.stmt_get_query_info, "dpiStmt_getQueryInfo");
  resolve(api.stmt_define_value, "dpiStmt_defineValue");
  resolve(api.stmt_fetch, "dpiStmt_fetch");
  resolve(api.stmt_get_query_value, "dpiStmt_getQueryValue");
  resolve(api.stmt_bind_by_pos, "dpiStmt_bindByPos");
  resolve(api.stmt_release, "dpiStmt_release");
  resolve(api.var_set_from_bytes, "dpiVar_setFromBytes");
  resolve(api.var_release, "dpiVar_release");
  resolve(api.lob_get_size, "dpiLob_getSize");
  resolve(api.lob_get_buffer_size, "dpiLob_getBufferSize");
  resolve(api.lob_read_bytes, "dpiLob_readBytes");
  resolve(api.rowid_get_string, "dpiRowid_getStringValue");
  resolve(api.object_type_get_info, "dpiObjectType_getInfo");
  if (!missing.empty()) {
    ::dlclose(api.library);
    return err(load_failure("the library lacks " + missing));
  }
  return api;
}

struct Shared {
  Api api;
  dpiContext* context = nullptr;
};

ClientError error_of(const Shared& s) {
  dpiErrorInfo info{};
  s.api.get_error(s.context, &info);
  std::string message(info.message ? info.message : "", info.message ? info.messageLength : 0);
  auto kind = message.rfind("DPI-", 0) == 0 ? ClientError::Kind::Dpi : ClientError::Kind::Oracle;
  return ClientError{kind, info.code, std::move(message), info.offset};
}

OracleType type_of(const dpiDataTypeInfo& t) {
  switch (t.oracleTypeNum) {
    case kVarchar: return OracleType::Varchar2;
    case kNVarchar: return OracleType::NVarchar2;
    case kChar: return OracleType::Char;
    case kNChar: return OracleType::NChar;
    case kRowid:
    case kUrowid: return OracleType::Rowid;
    case kRaw: return OracleType::Raw;
    case kNativeFloat: return OracleType::BinaryFloat;
    case kNativeDouble: return OracleType::BinaryDouble;
    case kNativeInt: return OracleType::Int64;
    case kNativeUint: return OracleType::Uint64;
    case kNumber: return t.scale == -127 && t.precision != 0 ? OracleType::Float : OracleType::Number;
    case kDate: return OracleType::Date;
    case kTimestamp: return OracleType::Timestamp;
    case kTimestampTz: return OracleType::TimestampTz;
    case kTimestampLtz: return OracleType::TimestampLtz;
    case kIntervalDs: return OracleType::IntervalDs;
    case kIntervalYm: return OracleType::IntervalYm;
    case kClob: return OracleType::Clob;
    case kNClob: return OracleType::NClob;
    case kBlob: return OracleType::Blob;
    case kBfile: return OracleType::Bfile;
    case kStmt: return OracleType::RefCursor;
    case kBoolean: return OracleType::Boolean;
    case kObject: return OracleType::Object;
    case kLongVarchar:
    case kLongNVarchar: return OracleType::Long;
    case kLongRaw: return OracleType::LongRaw;
    case kJson: return OracleType::Json;
    case kXmltype: return OracleType::Xml;
    default: return OracleType::Varchar2;
  }
}

class OdpiStatement final : public Statement {
 public:
  OdpiStatement(std::shared_ptr<Shared> s, dpiStmt* stmt, StatementType type)
      : s_(std::move(s)), stmt_(stmt), type_(type) {}
  ~OdpiStatement() override { s_->api.stmt_release(stmt_); }
  StatementType type() const override { return type_; }
  ClientResult<void> set_fetch_array_size(std::uint32_t rows) override {
    return check(s_->api.stmt_set_fetch_array_size(stmt_, rows));
  }
  ClientResult<void> execute() override {
    std::uint32_t columns = 0;
    if (s_->api.stmt_execute(stmt_, kModeExecDefault, &columns) != kSuccess) return err(error_of(*s_));
    // Numbers arrive as the library's decimal text, never through a double.
    for (std::uint32_t i = 1; i <= columns; ++i) {
      dpiQueryInfo q{};
      if (s_->api.stmt_get_query_info(stmt_, i, &q) != kSuccess) return err(error_of(*s_));
      if (q.typeInfo.oracleTypeNum == kNumber &&
          s_->api.stmt_define_value(stmt_, i, kNumber, kNativeBytes, 0, 0, nullptr) != kSuccess)
        return err(error_of(*s_));
    }
    return {};
  }
  ClientResult<void> execute_many(const std::vector<BindColumn>& binds, std::uint32_t rows) override {
    std::vector<dpiVar*> vars;
    struct Release {
      const Api& api;
      std::vector<dpiVar*>& vars;
      ~Release() {
        for (auto* v : vars) api.var_release(v);
      }
    } release{s_->api, vars};
    for (std::size_t c = 0; c < binds.size(); ++c) {
      dpiVar* var = nullptr;
      dpiData* data = nullptr;
      if (s_->api.conn_new_var(conn_of(), kVarchar, kNativeBytes, std::max<std::uint32_t>(rows, 1), binds[c].width, 0,
                               0, nullptr, &var, &data) != kSuccess)
        return err(error_of(*s_));
      vars.push_back(var);
      if (s_->api.stmt_bind_by_pos(stmt_, static_cast<std::uint32_t>(c + 1), var) != kSuccess)
        return err(error_of(*s_));
      for (std::uint32_t r = 0; r < rows && r < binds[c].values.size(); ++r) {
        const auto& v = binds[c].values[r];
        if (!v) {
          data[r].isNull = 1;
          continue;
        }
        data[r].isNull = 0;
        if (s_->api.var_set_from_bytes(var, r, v->data(), static_cast<std::uint32_t>(v->size())) != kSuccess)
          return err(error_of(*s_));
      }
    }
    return check(s_->api.stmt_execute_many(stmt_, kModeExecDefault, rows));
  }
  ClientResult<std::uint64_t> row_count() override {
    std::uint64_t n = 0;
    if (s_->api.stmt_get_row_count(stmt_, &n) != kSuccess) return err(error_of(*s_));
    return n;
  }
  ClientResult<std::vector<ColumnInfo>> query_info() override {
    std::uint32_t n = 0;
    if (s_->api.stmt_num_query_columns(stmt_, &n) != kSuccess) return err(error_of(*s_));
    std::vector<ColumnInfo> out;
    for (std::uint32_t i = 1; i <= n; ++i) {
      dpiQueryInfo q{};
      if (s_->api.stmt_get_query_info(stmt_, i, &q) != kSuccess) return err(error_of(*s_));
      ColumnInfo c;
      c.name.assign(q.name, q.nameLength);
      c.type = type_of(q.typeInfo);
      c.length = c.type == OracleType::Raw ? q.typeInfo.dbSizeInBytes : q.typeInfo.sizeInChars;
      c.precision = q.typeInfo.precision;
      c.scale = q.typeInfo.scale;
      c.fs_precision = q.typeInfo.fsPrecision;
      if (c.type == OracleType::Object && q.typeInfo.objectType) {
        dpiObjectTypeInfo o{};
        if (s_->api.object_type_get_info(q.typeInfo.objectType, &o) == kSuccess) {
          c.object_schema.assign(o.schema, o.schemaLength);
          c.object_name.assign(o.name, o.nameLength);
        }
      }
      out.push_back(std::move(c));
    }
    columns_ = static_cast<std::uint32_t>(out.size());
    return out;
  }
  ClientResult<std::optional<std::vector<Value>>> fetch() override {
    int found = 0;
    std::uint32_t index = 0;
    if (s_->api.stmt_fetch(stmt_, &found, &index) != kSuccess) return err(error_of(*s_));
    if (!found) return std::optional<std::vector<Value>>{};
    if (columns_ == 0 && s_->api.stmt_num_query_columns(stmt_, &columns_) != kSuccess) return err(error_of(*s_));
    std::vector<Value> row;
    row.reserve(columns_);
    for (std::uint32_t i = 1; i <= columns_; ++i) {
      std::uint32_t native = 0;
      dpiData* d = nullptr;
      if (s_->api.stmt_get_query_value(stmt_, i, &native, &d) != kSuccess) return err(error_of(*s_));
      auto v = value_of(native, *d);
      if (!v) return err(std::move(v.error()));
      row.push_back(std::move(*v));
    }
    return std::optional<std::vector<Value>>(std::move(row));
  }

  dpiConn* conn = nullptr;

 private:
  dpiConn* conn_of() const { return conn; }
  ClientResult<void> check(int r) {
    if (r != kSuccess) return err(error_of(*s_));
    return {};
  }
  ClientResult<Value> value_of(std::uint32_t native, const dpiData& d) {
    if (d.isNull) return Value{};
    const auto& b = d.value;
    auto ts = [](const dpiTimestamp& t) {
      return Timestamp{t.year, t.month, t.day, t.hour, t.minute, t.second, t.fsecond, t.tzHourOffset, t.tzMinuteOffset};
    };
    switch (native) {
      case kNativeInt64: return Value{b.asInt64};
      case kNativeUint64: return Value{b.asUint64};
      case kNativeFloatValue: return Value{b.asFloat};
      case kNativeDoubleValue: return Value{b.asDouble};
      case kNativeBoolean: return Value{b.asBoolean != 0};
      case kNativeBytes: return Value{Value::Bytes{std::string(b.asBytes.ptr, b.asBytes.length)}};
      case kNativeTimestamp: return Value{ts(b.asTimestamp)};
      case kNativeIntervalDs:
        return Value{IntervalDs{b.asIntervalDS.days, b.asIntervalDS.hours, b.asIntervalDS.minutes,
                                b.asIntervalDS.seconds, b.asIntervalDS.fseconds}};
      case kNativeIntervalYm: return Value{IntervalYm{b.asIntervalYM.years, b.asIntervalYM.months}};
      case kNativeRowid: {
        const char* p = nullptr;
        std::uint32_t n = 0;
        if (s_->api.rowid_get_string(b.asRowid, &p, &n) != kSuccess) return err(error_of(*s_));
        return Value{Value::Bytes{std::string(p, n)}};
      }
      case kNativeLob: {
        // The whole content: the size in characters (bytes for binary), the
        // buffer that many characters need, then one read.
        std::uint64_t size = 0, room = 0;
        if (s_->api.lob_get_size(b.asLOB, &size) != kSuccess) return err(error_of(*s_));
        if (s_->api.lob_get_buffer_size(b.asLOB, size, &room) != kSuccess) return err(error_of(*s_));
        std::string content(room, '\0');
        std::uint64_t got = room;
        if (size > 0 && s_->api.lob_read_bytes(b.asLOB, 1, size, content.data(), &got) != kSuccess)
          return err(error_of(*s_));
        content.resize(size > 0 ? got : 0);
        return Value{Value::Bytes{std::move(content)}};
      }
      default: return err(ClientError::binding("a value of native type " + std::to_string(native) + " cannot be read"));
    }
  }

  std::shared_ptr<Shared> s_;
  dpiStmt* stmt_;
  StatementType type_;
  std::uint32_t columns_ = 0;
};

StatementType statement_type_of(std::uint16_t t) {
  switch (t) {
    case kStmtSelect: return StatementType::Select;
    case kStmtUpdate: return StatementType::Update;
    case kStmtDelete: return StatementType::Delete;
    case kStmtInsert: return StatementType::Insert;
    case kStmtCreate: return StatementType::Create;
    case kStmtDrop: return StatementType::Drop;
    case kStmtAlter: return StatementType::Alter;
    case kStmtBegin: return StatementType::Begin;
    case kStmtDeclare: return StatementType::Declare;
    case kStmtCall: return StatementType::Call;
    case kStmtExplainPlan: return StatementType::ExplainPlan;
    case kStmtMerge: return StatementType::Merge;
    case kStmtRollback: return StatementType::Rollback;
    case kStmtCommit: return StatementType::Commit;
    default: return StatementType::Unknown;
  }
}

class OdpiConnection final : public Connection {
 public:
  OdpiConnection(std::shared_ptr<Shared> s, dpiConn* c) : s_(std::move(s)), c_(c) {}
  ~OdpiConnection() override {
    (void)s_->api.conn_close(c_, kModeConnCloseDefault, nullptr, 0);
    (void)s_->api.conn_release(c_);
  }
  ClientResult<void> set_module(std::string_view module) override {
    return check(s_->api.conn_set_module(c_, module.data(), static_cast<std::uint32_t>(module.size())));
  }
  ClientResult<std::unique_ptr<Statement>> prepare(std::string_view sql) override {
    dpiStmt* stmt = nullptr;
    if (s_->api.conn_prepare(c_, 0, sql.data(), static_cast<std::uint32_t>(sql.size()), nullptr, 0, &stmt) != kSuccess)
      return err(error_of(*s_));
    dpiStmtInfo info{};
    if (s_->api.stmt_get_info(stmt, &info) != kSuccess) {
      ClientError e = error_of(*s_);
      s_->api.stmt_release(stmt);
      return err(std::move(e));
    }
    auto st = std::make_unique<OdpiStatement>(s_, stmt, statement_type_of(info.statementType));
    st->conn = c_;
    return std::unique_ptr<Statement>(std::move(st));
  }
  ClientResult<void> commit() override { return check(s_->api.conn_commit(c_)); }
  ClientResult<void> rollback() override { return check(s_->api.conn_rollback(c_)); }
  ClientResult<void> break_execution() override { return check(s_->api.conn_break(c_)); }

 private:
  ClientResult<void> check(int r) {
    if (r != kSuccess) return err(error_of(*s_));
    return {};
  }
  std::shared_ptr<Shared> s_;
  dpiConn* c_;
};

class OdpiClient final : public Client {
 public:
  explicit OdpiClient(std::vector<std::string> names) : names_(std::move(names)) {}

  ClientResult<void> ensure_context() override {
    std::lock_guard l(m_);
    if (shared_) return {};
    // Loaded afresh on every attempt until one succeeds: a library installed
    // while the program runs is found by the next connect.
    auto api = load_api(names_);
    if (!api) return err(std::move(api.error()));
    auto s = std::make_shared<Shared>();
    s->api = std::move(*api);
    dpiErrorInfo info{};
    if (s->api.context_create(kMajorVersion, kMinorVersion, nullptr, &s->context, &info) != kSuccess) {
      std::string message(info.message ? info.message : "", info.message ? info.messageLength : 0);
      ::dlclose(s->api.library);
      auto kind = message.rfind("DPI-", 0) == 0 ? ClientError::Kind::Dpi : ClientError::Kind::Oracle;
      return err(ClientError{kind, info.code, std::move(message), 0});
    }
    shared_ = std::move(s);
    return {};
  }

  ClientResult<std::shared_ptr<Connection>> connect(std::string_view user, const qv::secrets::SecretText& password,
                                                    std::string_view connect_string) override {
    std::shared_ptr<Shared> s;
    {
      std::lock_guard l(m_);
      s = shared_;
    }
    if (!s) return err(ClientError::dpi(1047, "DPI-1047: the Oracle client library has not been loaded"));
    dpiCommonCreateParams common{};
    if (s->api.init_common(s->context, &common) != kSuccess) return err(error_of(*s));
    common.createMode |= kModeCreateThreaded;
    dpiConn* c = nullptr;
    auto pw = password.view();
    if (s->api.conn_create(s->context, user.data(), static_cast<std::uint32_t>(user.size()), pw.data(),
                           static_cast<std::uint32_t>(pw.size()), connect_string.data(),
                           static_cast<std::uint32_t>(connect_string.size()), &common, nullptr, &c) != kSuccess)
      return err(error_of(*s));
    return std::shared_ptr<Connection>(std::make_shared<OdpiConnection>(s, c));
  }

 private:
  std::vector<std::string> names_;
  std::mutex m_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::shared_ptr<Client> make_odpi_client(std::vector<std::string> library_names) {
  return std::make_shared<OdpiClient>(std::move(library_names));
}

}  // namespace qv::driver::oracle
