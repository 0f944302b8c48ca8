// Wire forms of the session, result and workspace records: what is written
// and what reading accepts or refuses, from the documented examples.
#include <gtest/gtest.h>

#include "qv/core/capabilities.h"
#include "qv/core/compare.h"
#include "qv/core/copy_report.h"
#include "qv/core/ddl_companion.h"
#include "qv/core/editability.h"
#include "qv/core/export_report.h"
#include "qv/core/feed.h"
#include "qv/core/filter_rule.h"
#include "qv/core/foreign_driver.h"
#include "qv/core/history.h"
#include "qv/core/import_report.h"
#include "qv/core/machine.h"
#include "qv/core/row_diff.h"
#include "qv/core/row_edit.h"
#include "qv/core/saved_broker.h"
#include "qv/core/script_frame.h"
#include "qv/core/secret_store.h"
#include "qv/core/session_state.h"
#include "qv/core/statement.h"
#include "qv/core/theme_report.h"
#include "qv/core/tree_rows.h"

namespace {

// Reads the text as the named type and writes it back, or the refusal.
std::string rt(const char* type, const std::string& text) {
  const auto* d = qv::desc::global_registry().find_by_name(type);
  if (!d) return std::string("no type ") + type;
  auto j = qv::parse_json(text);
  if (!j) return "unparsed";
  auto r = d->roundtrip(*j);
  return r ? *r : "refused: " + r.error();
}

struct Case {
  const char* type;
  std::string in;
  std::string out;  // empty: written back unchanged
};

TEST(RecordForms, ReadAndWrittenAsDocumented) {
  const Case cases[] = {
      // feed positions: 64-bit offsets as text, the partition as a number
      {"FeedPosition", R"({"at":"partitioned","partition":3,"offset":"9007199254740993"})", ""},
      {"FeedPosition", R"({"at":"unpositioned"})", ""},
      {"FeedPosition", R"({"at":"sequence","sequence":"18446744073709551615"})", ""},
      {"FeedPosition", R"({"at":"delivery","tag":"7"})", ""},
      {"FeedPosition", R"({"at":"partitioned","partition":3,"offset":5})",
       "refused: invalid type: integer `5`, expected a string"},
      {"BodyEncoding", R"({"kind":"undecoded","schemaId":7,"fault":"unknownId"})", ""},
      {"BodyEncoding", R"({"kind":"decoded","schema_id":7})", "refused: missing field `schemaId`"},
      {"FeedChunk",
       R"({"feed":"ended","data":{"subscriptionId":"s1","stop":"failed","error":{"kind":"Refused","data":{"message":"no"}}}})",
       ""},
      {"FeedChunk", R"({"feed":"ended","data":{"subscriptionId":"s1","stop":"peeked"}})",
       R"({"feed":"ended","data":{"subscriptionId":"s1","stop":"peeked","error":null}})"},
      {"FeedMessage",
       R"({"position":{"at":"unpositioned"},"key":null,"headers":[{"name":"a","value":"1"},{"name":"a","value":"2"}],"body":null,"bodyBytes":0,"bodyTruncated":false,"encoding":{"kind":"plain"}})",
       R"({"position":{"at":"unpositioned"},"timestampMs":null,"key":null,"headers":[{"name":"a","value":"1"},{"name":"a","value":"2"}],"body":null,"bodyBytes":0,"bodyTruncated":false,"encoding":{"kind":"plain"}})"},
      // the paired machine keeps its declared names
      {"PairedMachine",
       R"({"id":"m1","name":"Desk","at":"192.168.1.14:7373","fingerprint":"ab","device_id":"d1","paired_at":"1700000000000"})",
       ""},
      {"PairedMachine", R"({"id":"m1","name":"Desk","at":"a","fingerprint":"ab","deviceId":"d1","pairedAt":"1"})",
       "refused: missing field `device_id`"},
      {"PairedMachine", R"({"id":"m1","name":"Desk","at":"a","fingerprint":"ab","device_id":"d1","paired_at":1})",
       "refused: invalid type: integer `1`, expected a string"},
      // edits: value and old default to null, compare is required
      {"CellEdit", R"({"column":2,"compare":true,"expression":false})",
       R"({"column":2,"value":null,"old":null,"compare":true,"expression":false})"},
      {"CellEdit", R"({"column":2,"value":"","old":null,"compare":false,"expression":false})", ""},
      {"CellEdit", R"({"column":1,"expression":false})", "refused: missing field `compare`"},
      {"CellEdit", R"({"column":-1,"compare":true,"expression":false})",
       "refused: invalid value: integer `-1`, expected u32"},
      {"CellEdit", R"({"column":4294967296,"compare":true,"expression":false})",
       "refused: invalid value: integer `4294967296`, expected u32"},
      {"RowEdit", R"({"row":0,"action":"remove","key":[],"cells":[]})",
       "refused: unknown variant `remove`, expected one of `update`, `insert`, `delete`"},
      {"EditSet", R"({"rows":[{"row":1,"action":"insert","key":[],"cells":[],"extra":1}]})",
       R"({"rows":[{"row":1,"action":"insert","key":[],"cells":[]}]})"},
      {"EditSet", R"({"rows":[],"rows":[]})", "refused: duplicate field `rows`"},
      // editability: state and data
      {"Editability", R"({"state":"readOnly","data":{"code":"hasJoin"}})",
       R"({"state":"readOnly","data":{"code":"hasJoin","detail":null}})"},
      {"Editability",
       R"({"state":"editable","data":{"relation":"\"t\"","rowSecurity":false,"key":[0],"columns":[{"index":0,"attnum":1,"name":"id","writable":false,"reason":"identityAlways"},{"index":1,"attnum":3,"name":"n","writable":true,"reason":null}],"required":[1],"insertRefusal":null,"deleteRefusal":{"code":"noDeletePrivilege","detail":null}}})",
       ""},
      // history: limit and offset required, the optional filters may be missing
      {"HistoryFilter", R"({"offset":0})", "refused: missing field `limit`"},
      {"HistoryFilter", R"({"limit":3})", "refused: missing field `offset`"},
      {"HistoryFilter", R"({"limit":3,"offset":0})",
       R"({"projectId":null,"needle":null,"outcome":null,"limit":3,"offset":0})"},
      {"HistoryEntry",
       R"({"projectId":"default","connectionId":"c","statement":"select 1","outcome":"rolledBack","elapsedMs":4})",
       R"({"projectId":"default","connectionId":"c","statement":"select 1","outcome":"rolledBack","txId":null,"rows":null,"affected":null,"elapsedMs":4,"errorCode":null,"device":null,"machine":null})"},
      {"HistoryEntry", R"({"projectId":"default","connectionId":"c","statement":"s","elapsedMs":4})",
       "refused: missing field `outcome`"},
      {"HistoryOutcome", R"("rolled_back")",
       "refused: unknown variant `rolled_back`, expected one of `executed`, `pending`, `rolledBack`, `failed`"},
      // sessions and transactions
      {"TxStatus", R"({"state":"unknown","ageMs":null})", ""},
      {"TxResult", R"({"before":"failed","after":{"state":"idle","ageMs":null}})", ""},
      {"TxCommand", R"("savepoint")",
       "refused: unknown variant `savepoint`, expected one of `begin`, `commit`, `rollback`"},
      {"Capabilities",
       R"({"shapes":["rows","keyValue"],"transactions":true,"duties":["insertScript","cancelSession","endSession"],"cancelDiscardsTransaction":true})",
       ""},
      {"SessionInfo",
       R"({"id":"s","connectionId":"c","connectionName":"n","production":true,"access":"readOnly","commitMode":"manual","sharesOneConnection":true,"capabilities":{"shapes":[],"transactions":true,"duties":[],"cancelDiscardsTransaction":true},"variant":"greptimeDb","release":"17.2"})",
       ""},
      {"SessionInfo",
       R"({"id":"s","connectionId":"c","connectionName":"n","production":false,"access":"readWrite","commitMode":"auto","sharesOneConnection":true,"capabilities":{"shapes":[],"transactions":true,"duties":[],"cancelDiscardsTransaction":true}})",
       R"({"id":"s","connectionId":"c","connectionName":"n","production":false,"access":"readWrite","commitMode":"auto","sharesOneConnection":true,"capabilities":{"shapes":[],"transactions":true,"duties":[],"cancelDiscardsTransaction":true},"variant":null,"release":null})"},
      // statements
      {"CaretStatement",
       R"({"span":{"start":0,"end":8},"class":"unguardedWrite","changesSchema":false,"text":"delete t"})", ""},
      // comparisons
      {"Difference", R"({"kind":"defaultDiffers","table":"t","column":"c","right":"current_date"})",
       R"({"kind":"defaultDiffers","table":"t","column":"c","left":null,"right":"current_date"})"},
      {"Difference", R"({"kind":"kindDiffers","table":"t","left":"table","right":"view"})", ""},
      {"Difference", R"({"kind":"typeDiffers","table":"t","column":"c","left":"int4","right":"INT"})", ""},
      {"Difference", R"({"kind":"positionDiffers","table":"t","column":"c","left":1,"right":2})", ""},
      {"Difference", R"({"kind":"tableOnly","side":true,"table":"t"})",
       "refused: invalid type: boolean `true`, expected string or map"},
      {"RowDifference", R"({"kind":"cellDiffers","key":[""],"column":"c","left":null,"right":""})", ""},
      {"RowDifference", R"({"kind":"rowOnly","side":"right","key":["1","a"]})", ""},
      // counts and reports
      {"CopyReport", R"({"rows":null,"route":"wire","columns":["a"]})", ""},
      {"CopyReport", R"({"rows":"123456789012345678901","route":"wire","columns":[]})",
       "refused: invalid value: string \"123456789012345678901\", expected a decimal u64"},
      {"ExportProgress", R"({"rows":"9007199254740993","bytes":"0","estimatedRows":null})", ""},
      {"DumpReport", R"({"tables":"1","rows":"2","bytes":"3","cancelled":true})", ""},
      {"ImportSkip", R"({"name":"x","reason":"unknownDriver","detail":"Exasol"})", ""},
      {"ImportReport", R"({"connections":[],"skipped":[{"name":"x","reason":"noDatabase"}]})",
       R"({"connections":[],"skipped":[{"name":"x","reason":"noDatabase","detail":null}]})"},
      // secrets and brokers
      {"HeldSecret", R"({"connectionId":"c","connectionName":"","broker":true,"slot":"registryPassword"})", ""},
      {"SecretStoreInfo", R"({"kind":"locked","vendor":"","persistent":false,"reason":"why"})",
       R"({"kind":"locked","vendor":"","persistent":false,"reason":"why","vaultExists":false})"},
      {"SecretStoreInfo",
       R"({"kind":"encryptedFile","vendor":"encrypted file","persistent":true,"reason":null,"vaultExists":true})", ""},
      {"BrokerSecrets", R"({})", R"({"password":null,"registryPassword":null})"},
      // tree rows
      {"TreeNode", R"({"path":["db","public","tables"],"kind":"tables","name":"","hasChildren":true,"badges":[]})",
       R"({"path":["db","public","tables"],"kind":"tables","name":"","qualified":null,"hasChildren":true,"detail":null,"approxRows":null,"badges":[],"comment":null,"grant":null})"},
      {"SchemaEntry",
       R"({"name":"dbo","path":["a","dbo"],"paths":[["a","dbo"],["b","dbo"]],"default":true,"relations":[]})", ""},
      // the rest of the workspace
      {"NewColumn", R"({"column":"order","kind":"text","nullable":true,"default":"","primaryKey":false})", ""},
      {"NewColumn", R"({"column":"c","kind":"text","nullable":false,"primaryKey":true})",
       R"({"column":"c","kind":"text","nullable":false,"default":null,"primaryKey":true})"},
      {"FilterRule", R"({"column":"a","class":"number","op":{"op":"equals","value":"abc"},"join":"or"})", ""},
      {"FilterRule", R"({"column":"a","class":"number","op":{"op":"isNull"}})", "refused: missing field `join`"},
      {"FrameState", R"({"maximized":true})", ""},
      {"UpdateOffer", R"({"version":"1.2.0"})", R"({"version":"1.2.0","notes":null})"},
      {"ForeignDriverStatus", R"({"library":"oracleInstantClient","found":null})", ""},
      {"CrashReport",
       R"({"version":"0.1.0","os":"linux","arch":"x86_64","location":null,"class":"unclassified","thread":"main","at":"1700000000000","build":"release"})",
       ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rt(c.type, c.in), c.out.empty() ? c.in : c.out) << c.type << " " << c.in;
}

// Every plain enumeration crosses as its camelCase string.
TEST(RecordForms, EnumerationsAsCamelCase) {
  using qv::to_json_text;
  EXPECT_EQ(to_json_text(std::vector<qv::TxState>{qv::TxState::Idle, qv::TxState::Open, qv::TxState::Failed,
                                                  qv::TxState::Unknown}),
            R"(["idle","open","failed","unknown"])");
  EXPECT_EQ(to_json_text(std::vector<qv::ServerVariant>{qv::ServerVariant::CockroachDb, qv::ServerVariant::MariaDb,
                                                        qv::ServerVariant::CrateDb, qv::ServerVariant::TiDb,
                                                        qv::ServerVariant::GreptimeDb, qv::ServerVariant::OpenGauss,
                                                        qv::ServerVariant::OceanBase, qv::ServerVariant::OpenSearch}),
            R"(["cockroachDb","mariaDb","crateDb","tiDb","greptimeDb","openGauss","oceanBase","openSearch"])");
  EXPECT_EQ(to_json_text(std::vector<qv::StatementClass>{qv::StatementClass::Read, qv::StatementClass::Write,
                                                         qv::StatementClass::UnguardedWrite,
                                                         qv::StatementClass::Destructive, qv::StatementClass::Unknown}),
            R"(["read","write","unguardedWrite","destructive","unknown"])");
  EXPECT_EQ(to_json_text(std::vector<qv::SecretSlot>(qv::kSecretSlotsAll.begin(), qv::kSecretSlotsAll.end())),
            R"(["databasePassword","keyPassphrase","jumpPassword","registryPassword"])");
  EXPECT_EQ(to_json_text(std::vector<qv::Grantable>{qv::Grantable::Kept, qv::Grantable::PassedOn}),
            R"(["kept","passedOn"])");
}

// The doc texts that are documented as absent are absent; the others are there.
TEST(RecordForms, DocTexts) {
  const char* without[] = {"TxStatus",   "TxCommand",   "TxResult",      "Capabilities", "CaretStatement",
                           "HistoryRow", "HistoryPage", "HistoryFilter", "Project",      "ExportReport",
                           "DumpReport", "SchemaEntry", "RelationEntry"};
  const char* with[] = {"SessionInfo",   "TxState",       "Duty",           "ServerVariant",  "StatementClass",
                        "StatementSpan", "HistoryEntry",  "HistoryOutcome", "ExportProgress", "DumpProgress",
                        "TreeNode",      "SchemaOutline", "Diagram",        "DiagramLink",    "FilterRule",
                        "FilterJoin",    "FeedChunk"};
  const auto& r = qv::desc::global_registry();
  for (const char* n : without) {
    ASSERT_NE(r.find_by_name(n), nullptr) << n;
    EXPECT_EQ(r.find_by_name(n)->doc, "") << n;
  }
  for (const char* n : with) {
    ASSERT_NE(r.find_by_name(n), nullptr) << n;
    EXPECT_NE(r.find_by_name(n)->doc, "") << n;
  }
  for (const auto& f : r.find("quorvantel_core::diagram::DiagramLink")->fields) EXPECT_EQ(f.doc, "") << f.name;
  // Declared names that are keywords of the program's language.
  EXPECT_EQ(r.find("quorvantel_core::tree::SchemaEntry")->fields[3].name, "default");
  EXPECT_EQ(r.find("quorvantel_core::script::CaretStatement")->fields[1].name, "class");
  // Module paths are the documented ones.
  const char* paths[] = {"quorvantel_core::session::SessionInfo",
                         "quorvantel_core::capabilities::Duty",
                         "quorvantel_core::script::StatementSpan",
                         "quorvantel_core::edit::EditSet",
                         "quorvantel_core::edit::Editability",
                         "quorvantel_core::theme::ThemeReport",
                         "quorvantel_core::feed::FeedChunk",
                         "quorvantel_core::machine::PairedMachine",
                         "quorvantel_core::broker::BrokerSecrets",
                         "quorvantel_core::secrets::HeldSecret",
                         "quorvantel_core::foreign_driver::ForeignDriverStatus",
                         "quorvantel_core::app_info::UpdateOffer",
                         "quorvantel_core::history::Project",
                         "quorvantel_core::export::ExportProgress",
                         "quorvantel_core::dump::DumpReport",
                         "quorvantel_core::compare::Difference",
                         "quorvantel_core::compare_rows::RowDifference",
                         "quorvantel_core::copy::CopyReport",
                         "quorvantel_core::tree::SchemaOutline",
                         "quorvantel_core::diagram::Diagram",
                         "quorvantel_core::filter::FilterRule",
                         "quorvantel_core::frame::FrameState",
                         "quorvantel_core::import::ImportReport",
                         "quorvantel_core::diag::CrashCount",
                         "quorvantel_core::ddl::NewColumn"};
  for (const char* p : paths) EXPECT_TRUE(r.contains(p)) << p;
  // The feed's schema id carries its own wire name in the description too.
  const auto* enc = r.find("quorvantel_core::feed::BodyEncoding");
  EXPECT_EQ(enc->variants[1].fields[0].wire_ser, "schemaId");
  EXPECT_TRUE(r.find("quorvantel_core::machine::PairedMachine")->rename_ser.empty());
}

}  // namespace
