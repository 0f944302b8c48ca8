// States no real driver produces here, through a scripted stand-in for the
// driver manager: a refused login, a disconnect refused inside a
// transaction, and a driver that knows no parameter sets.
#include "calls.h"
#include "odbc_fixture.h"

namespace {

using namespace qvt_odbc;
using namespace qv::driver::odbc;

// What the scripted driver manager answers and what it was asked.
struct Script {
  std::vector<std::string> calls;
  std::string state;            // the diagnostic state of the last failure
  std::string message;          // and its text
  int disconnect_refusals = 0;  // disconnects refused with the state before one succeeds
  SQLRETURN connect = SQL_SUCCESS;
  SQLRETURN paramset = SQL_SUCCESS;
  SQLLEN row_count = -1;
};
Script* script = nullptr;

SQLHANDLE fake_handle() { return reinterpret_cast<SQLHANDLE>(static_cast<std::uintptr_t>(0x5eed)); }

void put_units(std::string_view s, SQLWCHAR* out, std::size_t room) {
  std::u16string w = to_utf16(s);
  std::size_t n = std::min(w.size(), room - 1);
  for (std::size_t i = 0; i < n; ++i) out[i] = w[i];
  out[n] = 0;
}

// Installs the scripted calls for the life of the object.
class ScriptedApi {
 public:
  explicit ScriptedApi(Script& s) : saved_(api()) {
    script = &s;
    OdbcApi& a = api();
    a.SQLAllocHandle = [](SQLSMALLINT type, SQLHANDLE, SQLHANDLE* out) -> SQLRETURN {
      script->calls.push_back("alloc " + std::to_string(type));
      *out = fake_handle();
      return SQL_SUCCESS;
    };
    a.SQLFreeHandle = [](SQLSMALLINT type, SQLHANDLE) -> SQLRETURN {
      script->calls.push_back("free " + std::to_string(type));
      return SQL_SUCCESS;
    };
    a.SQLSetConnectAttrW = [](SQLHDBC, SQLINTEGER attr, SQLPOINTER, SQLINTEGER) -> SQLRETURN {
      script->calls.push_back("attr " + std::to_string(attr));
      return SQL_SUCCESS;
    };
    a.SQLDriverConnectW = [](SQLHDBC, SQLHWND, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*,
                             SQLUSMALLINT) -> SQLRETURN {
      script->calls.push_back("connect");
      return script->connect;
    };
    a.SQLGetDiagRecW = [](SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR* state, SQLINTEGER* native, SQLWCHAR* msg,
                          SQLSMALLINT room, SQLSMALLINT* len) -> SQLRETURN {
      put_units(script->state, state, 6);
      *native = 1;
      put_units(script->message, msg, static_cast<std::size_t>(room));
      *len = static_cast<SQLSMALLINT>(to_utf16(script->message).size());
      return SQL_SUCCESS;
    };
    a.SQLDisconnect = [](SQLHDBC) -> SQLRETURN {
      script->calls.push_back("disconnect");
      if (script->disconnect_refusals > 0) {
        --script->disconnect_refusals;
        return SQL_ERROR;
      }
      return SQL_SUCCESS;
    };
    a.SQLEndTran = [](SQLSMALLINT, SQLHANDLE, SQLSMALLINT how) -> SQLRETURN {
      script->calls.push_back(how == SQL_ROLLBACK ? "rollback" : "commit");
      return SQL_SUCCESS;
    };
    a.SQLFreeStmt = [](SQLHSTMT, SQLUSMALLINT) -> SQLRETURN { return SQL_SUCCESS; };
    a.SQLSetStmtAttrW = [](SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER) -> SQLRETURN {
      script->calls.push_back("paramset");
      return script->paramset;
    };
    a.SQLExecDirectW = [](SQLHSTMT, SQLWCHAR*, SQLINTEGER) -> SQLRETURN {
      script->calls.push_back("exec");
      return SQL_SUCCESS;
    };
    a.SQLNumResultCols = [](SQLHSTMT, SQLSMALLINT* n) -> SQLRETURN {
      *n = 0;
      return SQL_SUCCESS;
    };
    // The driver says nothing of its data source.
    a.SQLGetInfoW = [](SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*) -> SQLRETURN { return SQL_ERROR; };
    a.SQLRowCount = [](SQLHSTMT, SQLLEN* n) -> SQLRETURN {
      *n = script->row_count;
      return SQL_SUCCESS;
    };
  }
  ~ScriptedApi() {
    api() = saved_;
    script = nullptr;
  }

 private:
  OdbcApi saved_;
};

class OdbcSeam : public OdbcTest {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    // The real environment is made first, so the scripted calls never stand in for it.
    ASSERT_TRUE(odbc_environment());
  }
};

TEST_F(OdbcSeam, ARefusedLoginAsksForThePasswordAndFreesTheHandle) {
  Script s;
  s.connect = SQL_ERROR;
  s.state = "28000";
  s.message = "login refused for UID=ann;PWD={se}}cret};";
  ScriptedApi scripted(s);
  auto c = open_raw("Driver={X};", "ann", std::string("se}cret"));
  ASSERT_FALSE(c);
  auto* p = std::get_if<AppError::PasswordNeeded>(&c.error().value);
  ASSERT_TRUE(p) << message_of(c.error());
  EXPECT_EQ(p->message.find("cret"), std::string::npos) << p->message;
  EXPECT_NE(p->message.find("State: 28000"), std::string::npos) << p->message;
  EXPECT_EQ(s.calls, (std::vector<std::string>{"alloc 2", "attr 103", "connect", "free 2"}));
}

TEST_F(OdbcSeam, ADisconnectRefusedInATransactionRollsBackAndTriesAgain) {
  Script s;
  s.state = "25000";
  s.message = "transaction still open";
  s.disconnect_refusals = 1;
  ScriptedApi scripted(s);
  auto shared = std::make_shared<SharedConnection>(fake_handle());
  shared.reset();
  EXPECT_EQ(s.calls, (std::vector<std::string>{"disconnect", "rollback", "disconnect", "free 2"}));

  // Any other refusal is not answered with a rollback.
  s.calls.clear();
  s.state = "HY000";
  s.disconnect_refusals = 1;
  std::make_shared<SharedConnection>(fake_handle()).reset();
  EXPECT_EQ(s.calls, (std::vector<std::string>{"disconnect", "free 2"}));
}

TEST_F(OdbcSeam, ADriverWithoutParameterSetsRunsTheStatementAll) {
  Script s;
  ScriptedApi scripted(s);
  auto& c = open("Driver={X};");
  s.calls.clear();
  s.paramset = SQL_ERROR;
  s.state = "HY092";
  s.row_count = 5;
  auto o = query(c, "delete from t");
  ASSERT_FALSE(o.error) << message_of(*o.error);
  ASSERT_TRUE(o.end);
  EXPECT_EQ(o.end->affected, std::optional<std::uint64_t>(5));
  EXPECT_TRUE(o.chunks.empty());
  // The statement's handle is freed before its end is seen.
  EXPECT_NE(std::find(s.calls.begin(), s.calls.end(), "free 3"), s.calls.end());

  // Another refusal of the parameter-set size fails the statement unsent.
  s.calls.clear();
  s.state = "HY000";
  auto refused = query(c, "delete from t");
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(std::get<AppError::Query>(refused.error->value).sqlstate, std::optional<std::string>("HY000"));
  EXPECT_EQ(std::find(s.calls.begin(), s.calls.end(), "exec"), s.calls.end());
  EXPECT_NE(std::find(s.calls.begin(), s.calls.end(), "free 3"), s.calls.end());
  s.state = "";
  run(rt_, c.close());
  conns_.clear();
}

}  // namespace
