// export_result over the scripted driver, for what a real server will not
// produce on demand: a value cut although whole values were asked for, and
// a stream that stops without saying the result was complete.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <qv/testing/run_on.h>
#include "fake_task_fixture.h"
#include "qv/commands/export.h"
#include "qv/driver/testing/fake_driver.h"
#include "qv/shell/dialogs.h"

using namespace qv;
using namespace qv::commands;

namespace {

class FakeExport : public commands::testing::FakeTaskTest {
 protected:
  FakeExport() : FakeTaskTest("qv-export-fake-", "fake-session") {}

  Result<ExportReport, AppError> export_csv(const std::filesystem::path& target) {
    return export_as(target, ExportFormat::Csv);
  }

  Result<ExportReport, AppError> export_as(const std::filesystem::path& target, ExportFormat format,
                                           ExportProgressFn progress = nullptr,
                                           std::string sql = "select a, b from t") {
    std::string session = fake_session();
    auto begun = registry->insert_begun_request(session);
    EXPECT_TRUE(begun);
    request = *begun;
    chosen.remember(target.string());
    ExportCall call{session, request, ExportRequest{std::move(sql), std::nullopt, std::nullopt},
                    ExportTarget{target.string(), ExportOptions{format, ",", LineEnding::Lf, false, true, false, 100}}};
    return qvtest::run_on(runtime, run_export(registry, chosen, std::move(call), std::move(progress)));
  }

  static driver::testing::FakeStatement two_columns(std::vector<Row> rows) {
    driver::testing::FakeStatement st;
    st.columns = {ColumnMeta{"a", "text", 25, ValueClass::Text, std::nullopt},
                  ColumnMeta{"b", "text", 25, ValueClass::Text, std::nullopt}};
    st.rows = std::move(rows);
    return st;
  }
};

TEST_F(FakeExport, AValueCutUnderWholeValuesIsRefusedNamingItsColumn) {
  auto st = two_columns({{std::string("1"), std::string(70000, 'x')}});
  st.cut_whole_values = true;
  script->fallback = st;
  auto target = dir / "cut.csv";
  auto r = export_csv(target);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::refused("a value in column 2 is longer than this driver can read whole (70000 "
                                         "bytes), so nothing was written from it"));
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".quorvantel-part"));
  EXPECT_TRUE(registry->request_ids().empty());
}

TEST_F(FakeExport, AStreamWithoutItsCompleteMarkLeavesNoFile) {
  auto st = two_columns({{std::string("1"), std::string("x")}, {std::string("2"), std::nullopt}});
  st.no_end = true;
  script->fallback = st;
  auto target = dir / "short.csv";
  auto r = export_csv(target);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::internal("the result stopped before the server said it was complete"));
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".quorvantel-part"));
  EXPECT_TRUE(registry->request_ids().empty());
}

TEST_F(FakeExport, AValueOverTheSheetLimitIsRefusedWithTheWritersSentence) {
  script->fallback = two_columns({{std::string("1"), std::string(40000, 'x')}});
  auto target = dir / "long.xlsx";
  auto r = export_as(target, ExportFormat::Xlsx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::refused("an XLSX cell holds 32,767 characters and the value in row 1, column 2 has "
                                         "more -- CSV keeps it whole"));
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".quorvantel-part"));
}

// The first progress message cancels the export; the statement then waits
// for that cancel, so the export stops after its first batch of rows. The
// writer still finishes its file, so the report counts every byte the same
// rows make when the export runs to its end (JSON's closing "]", the whole
// workbook for XLSX), and then the part file goes: no file is left.
TEST_F(FakeExport, ACancelledExportIsFinishedAndLeavesNoFile) {
  const std::vector<Row> rows = {{std::string("1"), std::string("x")}, {std::string("2"), std::nullopt}};
  for (ExportFormat format : {ExportFormat::Json, ExportFormat::Xlsx}) {
    SCOPED_TRACE(static_cast<int>(format));
    script->fallback = two_columns(rows);
    auto whole = dir / ("whole." + std::to_string(static_cast<int>(format)));
    auto done = export_as(whole, format);
    ASSERT_TRUE(done) << display_app_error(done.error());
    ASSERT_GT(done->bytes, 0u);
    EXPECT_EQ(done->bytes, std::filesystem::file_size(whole));

    auto st = two_columns(rows);
    st.stall = true;
    script->fallback = st;
    auto target = dir / ("cancelled." + std::to_string(static_cast<int>(format)));
    auto r =
        export_as(target, format, [this](const ExportProgress&) { (void)registry->signal_request_cancel(request); });
    ASSERT_TRUE(r) << display_app_error(r.error());
    EXPECT_EQ(r->rows, 2u);
    EXPECT_TRUE(r->cancelled);
    if (format == ExportFormat::Xlsx) {
      // A workbook is written whole at its finish, and its package carries
      // the moment it was made, which can change its deflated size by a
      // byte or two: the bytes count the finished package all the same.
      EXPECT_NEAR(static_cast<double>(r->bytes), static_cast<double>(done->bytes), 16.0);
    } else {
      EXPECT_EQ(r->bytes, done->bytes);
    }
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".quorvantel-part"));
    EXPECT_TRUE(registry->request_ids().empty());
  }
}

// A statement without result columns ends its stream with no batch at all.
TEST_F(FakeExport, AStreamWithoutColumnsStillGetsTheHeadOfItsDocument) {
  struct Case {
    ExportFormat format;
    std::string text;
  };
  const std::vector<Case> cases = {
      {ExportFormat::Json, "[\n\n]\n"},
      {ExportFormat::Xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rows>\n</rows>\n"},
  };
  script->fallback = driver::testing::FakeStatement{};
  std::string session = fake_session();
  for (const auto& c : cases) {
    auto target = dir / ("empty." + std::to_string(static_cast<int>(c.format)));
    auto begun = registry->insert_begun_request(session);
    ASSERT_TRUE(begun);
    chosen.remember(target.string());
    ExportCall call{
        session, *begun, ExportRequest{"select a, b from t", std::nullopt, std::nullopt},
        ExportTarget{target.string(), ExportOptions{c.format, ",", LineEnding::Lf, false, true, false, 100}}};
    auto r = qvtest::run_on(runtime, run_export(registry, chosen, std::move(call), nullptr));
    ASSERT_TRUE(r) << display_app_error(r.error());
    EXPECT_EQ(r->rows, 0u);
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), c.text);
  }
}

// This driver cannot name a result's table, so an INSERT script that got
// as far as asking would be refused for that instead.
TEST_F(FakeExport, AStatementThatChangesDataIsRefusedBeforeAnythingElse) {
  auto target = dir / "changes.sql";
  auto r = export_as(target, ExportFormat::InsertScript, nullptr, "delete from t");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::refused(std::string(kExportChangesData)));
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".quorvantel-part"));
}

TEST_F(FakeExport, AWholeResultIsWrittenAndTheRequestEnded) {
  script->fallback = two_columns({{std::string("1"), std::string("x")}, {std::string("2"), std::nullopt}});
  auto target = dir / "whole.csv";
  std::vector<ExportProgress> progress;
  auto r = export_as(target, ExportFormat::Csv, [&](const ExportProgress& p) { progress.push_back(p); });
  ASSERT_TRUE(r) << display_app_error(r.error());
  EXPECT_EQ(*r, (ExportReport{2, 11, false}));
  // A job this small sends one message, counting the bytes it wrote.
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].rows, 2u);
  EXPECT_EQ(progress[0].bytes, 11u);
  std::ifstream in(target, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "a,b\n1,x\n2,\n");
  EXPECT_TRUE(registry->request_ids().empty());
}

// An export killed with the program leaves its part file behind; the next
// export of that target takes its place, and none of the dead run's bytes
// reach the file.
TEST_F(FakeExport, APartFileLeftByARunThatDiedGoesWithTheNextExport) {
  script->fallback = two_columns({{std::string("1"), std::string("x")}, {std::string("2"), std::nullopt}});
  auto target = dir / "again.csv";
  std::ofstream(target, std::ios::binary) << "the older file";
  std::ofstream(target.string() + ".quorvantel-part", std::ios::binary) << std::string(1 << 20, 'z');
  auto r = export_csv(target);
  ASSERT_TRUE(r) << display_app_error(r.error());
  std::ifstream in(target, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "a,b\n1,x\n2,\n");
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".quorvantel-part"));
}

}  // namespace

namespace {

boost::asio::awaitable<void> export_ignoring_answer(session::Registry registry, const shell::ChosenFiles& chosen,
                                                    ExportCall call, ExportProgressFn progress) {
  (void)co_await run_export(std::move(registry), chosen, std::move(call), std::move(progress));
}

// The program going away in the middle of an export drops its task: the part
// file and the begun request must not outlive it.
TEST(FakeExportDropped, ADroppedExportRemovesItsPartFileAndEndsItsRequest) {
  auto dir = commands::testing::fresh_test_folder("qv-export-dropped-");
  auto target = dir / "dropped.csv";
  commands::testing::OwnRuntimeSession s;
  driver::testing::FakeStatement st;
  st.columns = {ColumnMeta{"n", "text", 25, ValueClass::Text, std::nullopt}};
  st.rows = {{std::string("1")}, {std::string("2")}};
  st.chunk_delay = std::chrono::hours(1);  // the export waits on the runtime's timer for its first rows
  s.script->fallback = st;
  shell::ChosenFiles chosen;
  chosen.remember(target.string());
  ASSERT_NO_FATAL_FAILURE(s.open("dropped-session"));
  ExportCall call{
      "dropped-session", s.request, ExportRequest{"select n from t", std::nullopt, std::nullopt},
      ExportTarget{target.string(), ExportOptions{ExportFormat::Csv, ",", LineEnding::Lf, false, true, false, 100}}};
  boost::asio::co_spawn(s.runtime->make_strand(), export_ignoring_answer(s.registry, chosen, std::move(call), nullptr),
                        boost::asio::detached);
  ASSERT_NO_FATAL_FAILURE(s.expect_dropped_cleanly(target));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
