// The statement commands against the Trino driver and a scripted
// coordinator on loopback: a saved Trino connection opens with its headers,
// streams its pages in chunks, and a cancel deletes the held page's next.
#include <future>

#include "qv/driver-trino/trino.h"
#include "qv/testing/http_peer.h"
#include "query_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

using qv::testing::HttpPeer;
using qv::testing::PeerAnswer;
using qv::testing::PeerRequest;

PeerAnswer coordinator_page(std::string body) {
  PeerAnswer a;
  a.pieces = {std::move(body)};
  return a;
}

class TrinoCommands : public StatementCommands {
 protected:
  std::function<PeerAnswer(const PeerRequest&)> script;
  std::optional<HttpPeer> peer;

  void SetUp() override {
    StatementCommands::SetUp();
    drivers->install(driver::trino::make_trino_driver(runtime));
    peer.emplace([this](const PeerRequest& r) {
      if (r.method == "POST" && r.body == "select 1") return coordinator_page(R"({"id":"probe"})");
      return script(r);
    });
  }
  std::string page_uri(int page) const {
    return "http://127.0.0.1:" + std::to_string(peer->port()) + "/v1/statement/q/" + std::to_string(page);
  }
  static int page_of(const PeerRequest& r) {
    return r.method == "POST" ? 1 : std::stoi(r.path.substr(r.path.rfind('/') + 1));
  }
  std::string open_trino() {
    std::string id = save(R"("kind":"trino","host":"127.0.0.1","port":)" + std::to_string(peer->port()) +
                              R"(,"database":"hive","username":"ana")",
                          R"({"password":"typed pw","keyPassphrase":null,"tunnelPassword":null})");
    EXPECT_FALSE(id.empty());
    return open_session(id);
  }
};

TEST_F(TrinoCommands, PagesStreamAsChunksWithTheFirstUpdateCount) {
  // Pages of 150, 150 and 100 rows: under the engine's first fetch, so the
  // statement runs to its end and its rows arrive as one chunk.
  script = [this](const PeerRequest& r) {
    int page = page_of(r);
    std::string body = R"({"id":"q","columns":[{"name":"n","type":"integer"}],)";
    if (page == 1) body += R"("updateCount":4,)";
    if (page == 3) body += R"("updateCount":9,)";
    int rows = page == 3 ? 100 : 150;
    body += R"("data":[)";
    for (int i = 0; i < rows; ++i) body += (i ? ",[" : "[") + std::to_string(i) + "]";
    body += "]";
    if (page < 3) body += R"(,"nextUri":")" + page_uri(page + 1) + "\"";
    return coordinator_page(body + "}");
  };
  std::string session = open_trino();
  ASSERT_FALSE(session.empty());
  PendingCall run = execute(session, "select n from t");
  ASSERT_TRUE(run.answers());
  ASSERT_EQ(run.get().kind, shell::CallAnswer::Kind::Ok) << write_json(run.get().value);
  ASSERT_TRUE(run.channel->settle());
  auto shapes = chunk_shapes(run.channel->messages());
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(shapes[0], (std::pair<std::uint32_t, std::size_t>{0, 400}));
  auto outcome = from_json<QueryOutcome>(run.get().value);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->affected, "4");

  auto probe = peer->requests().at(0);
  EXPECT_EQ(probe.body, "select 1");
  EXPECT_EQ(probe.header("X-Trino-User"), "ana");
  EXPECT_EQ(probe.header("X-Trino-Catalog"), "hive");
  EXPECT_EQ(probe.header("X-Trino-Schema"), "default");
  EXPECT_EQ(probe.header("Authorization"), "Basic " + driver::trino::base64("ana:typed pw"));
}

TEST_F(TrinoCommands, ACancelWhileAPageIsHeldDeletesItsNextAndEndsCancelled) {
  std::promise<void> held, deleted, release;
  auto released = release.get_future().share();
  std::string deleted_path;
  script = [&, this](const PeerRequest& r) {
    if (r.method == "DELETE") {
      deleted_path = r.path;
      deleted.set_value();
      PeerAnswer a;
      a.status = 204;
      return a;
    }
    int page = page_of(r);
    if (page == 2) {
      held.set_value();
      released.wait();
    }
    return coordinator_page(R"({"id":"q","data":[[1]],"nextUri":")" + page_uri(page + 1) + "\"}");
  };
  std::string session = open_trino();
  ASSERT_FALSE(session.empty());
  PendingCall run = execute(session, "select slow");
  ASSERT_EQ(held.get_future().wait_for(kHangGuard), std::future_status::ready);
  cancel(run.request);
  release.set_value();
  ASSERT_TRUE(run.answers());
  EXPECT_EQ(kind_of(run.get()), "Cancelled") << write_json(run.get().value);
  ASSERT_EQ(deleted.get_future().wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(deleted_path, "/v1/statement/q/3");
}

}  // namespace
