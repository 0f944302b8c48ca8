// Statements against the scripted server: chunks cut at batch boundaries,
// endpoints in order, failures after rows, cancellation on the server, and
// transactions carried by the statement's command.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "connection.h"
#include "flight_fixture.h"

namespace qvt_flight {
namespace {

std::vector<std::size_t> sizes(const Outcome& o) {
  std::vector<std::size_t> out;
  for (const auto& c : o.chunks) out.push_back(c.chunk.rows.size());
  return out;
}

// `key` ("query:slow", with " tx=<id>" inside a transaction) answers one
// endpoint whose stream sends its schema and then holds; a server that
// honours a CancelFlightInfo then fails it with `stop`, whatever status
// that is.
void add_held_statement(fl::Script& s, const std::string& key,
                        fl::Status stop = fl::Status{13, "the statement was stopped"}) {
  s.infos[key] = fl::Info{{std::string("slow")}, std::nullopt};
  s.streams["slow"] = fl::Stream{{fl::fixture("rows-600.arrows").at(0)}, fl::Stream::End::Hold, std::move(stop)};
}

StatementRequest sql_request(const std::string& sql, rt::CancelSignal cancel = rt::CancelSignal()) {
  StatementRequest req;
  req.request_id = "r1";
  req.source.value = StatementSource::Sql{sql};
  req.cancel = std::move(cancel);
  return req;
}

TEST_F(FlightTest, ChunksHoldWholeBatches) {
  fl::Script s;
  add_statement(s, "select n", {"rows-3x400.arrows"});
  serve(std::move(s));
  auto& c = open();
  auto o = query(c, "select n");
  ASSERT_FALSE(o.error) << message_of(*o.error);
  EXPECT_EQ(sizes(o), (std::vector<std::size_t>{800, 400}));
  ASSERT_TRUE(o.end);
  EXPECT_FALSE(o.end->affected);
  EXPECT_EQ(o.chunks[0].chunk.seq, 0u);
  EXPECT_EQ(o.chunks[1].chunk.seq, 1u);
  ASSERT_TRUE(o.chunks[0].chunk.columns);
  EXPECT_FALSE(o.chunks[1].chunk.columns);
  const auto& col = o.chunks[0].chunk.columns->at(0);
  EXPECT_EQ(col.name, "n");
  EXPECT_EQ(col.type_name, "Int64");
  EXPECT_EQ(col.class_, ValueClass::Number);
  EXPECT_EQ(o.chunks[0].chunk.rows[799][0], "799");
  EXPECT_EQ(o.chunks[1].chunk.rows[399][0], "1199");
  EXPECT_EQ(o.chunks[0].chunk.request_id.value, "r1");
  // 10 texts of one digit, 90 of two, 700 of three.
  EXPECT_EQ(o.chunks[0].bytes, 10u + 180u + 2100u);
}

TEST_F(FlightTest, EndpointsComeInOrderAndAMissingTicketEndsAfterTheRows) {
  fl::Script s;
  add_statement(s, "select two", {"rows-600.arrows", "rows-3x400.arrows"});
  s.infos["query:select broken"] = fl::Info{{std::string("select two#rows-600.arrows"), std::nullopt}, std::nullopt};
  serve(std::move(s));
  auto& c = open();
  auto two = query(c, "select two");
  ASSERT_FALSE(two.error);
  EXPECT_EQ(sizes(two), (std::vector<std::size_t>{600, 800, 400}));
  EXPECT_EQ(two.chunks[1].chunk.rows[0][0], "0");
  auto broken = query(c, "select broken");
  EXPECT_EQ(sizes(broken), (std::vector<std::size_t>{600}));
  ASSERT_TRUE(broken.error);
  EXPECT_EQ(*broken.error,
            AppError::internal("the server answered an endpoint with no ticket, which this build cannot follow"));
  EXPECT_FALSE(broken.end);
}

TEST_F(FlightTest, LongTextsAreCutOnACharacterUnlessWholeValuesAreAsked) {
  fl::Script s;
  add_statement(s, "select t", {"long-text.arrows"});
  serve(std::move(s));
  auto& c = open();
  auto cut = query(c, "select t");
  ASSERT_FALSE(cut.error) << message_of(*cut.error);
  ASSERT_EQ(cut.chunks.size(), 1u);
  const auto& chunk = cut.chunks[0].chunk;
  EXPECT_EQ(chunk.rows[0][0]->size(), 65535u);
  EXPECT_EQ(chunk.rows[1][0], "short");
  EXPECT_EQ(chunk.truncated, (std::vector<TruncatedCell>{{0, 0, 70000}}));
  EXPECT_EQ(cut.chunks[0].bytes, 70005u);
  auto whole = query(c, "select t", rt::CancelSignal(), true);
  ASSERT_FALSE(whole.error);
  EXPECT_EQ(whole.chunks[0].chunk.rows[0][0]->size(), 70000u);
  EXPECT_TRUE(whole.chunks[0].chunk.truncated.empty());
}

TEST_F(FlightTest, ADroppedStreamFreesTheConnection) {
  fl::Script s;
  add_statement(s, "select many", std::vector<std::string>(8, "rows-600.arrows"));
  // Eight endpoints of one fixture share its ticket; the reply lists it eight times.
  add_statement(s, "select n", {"rows-600.arrows"});
  serve(std::move(s));
  auto& c = open();
  StatementRequest req;
  req.request_id = "r1";
  req.source.value = StatementSource::Sql{"select many"};
  {
    auto stream = run(c.execute_query(req));
    ASSERT_TRUE(stream);
    auto first = run((*stream)->next());
    ASSERT_TRUE(first && *first);
    EXPECT_TRUE(std::holds_alternative<ChunkItem>(**first));
  }
  // The dropped statement stops at its next write and lets the next one in.
  auto next = query(c, "select n");
  ASSERT_FALSE(next.error) << message_of(*next.error);
  EXPECT_EQ(sizes(next), (std::vector<std::size_t>{600, 0}));
}

// The statement lets go of its share of the connection before its last item
// (end or error) is sent: a caller that drops the connection as soon as it
// sees that item frees the client then, never behind the statement's worker.
TEST_F(FlightTest, TheLastItemComesAfterTheStatementLetGoOfTheConnection) {
  fl::Script s;
  add_statement(s, "select n", {"rows-600.arrows"});
  s.infos["query:bad"] = fl::Info{{}, fl::Status{3, "syntax error at \"bad\""}};
  serve(std::move(s));
  flightsql::ChannelSpec spec;
  spec.target = "dns:///127.0.0.1:" + std::to_string(server_->port());
  auto channel = flightsql::make_channel(spec);
  ASSERT_TRUE(channel) << message_of(channel.error());
  for (const char* sql : {"select n", "bad"}) {
    auto shared = std::make_shared<flightsql::FlightShared>(
        rt_, std::make_shared<flightsql::FlightClient>(*channel, std::string("Bearer tok-1")));
    std::weak_ptr<flightsql::FlightShared> share = shared;
    auto conn = std::make_unique<flightsql::FlightConnection>(std::move(shared));
    auto o = query(*conn, sql);
    EXPECT_TRUE(o.end || o.error) << sql;
    conn.reset();
    EXPECT_TRUE(share.expired()) << sql;
  }
}

TEST_F(FlightTest, NoEndpointsGiveOneEmptyChunk) {
  fl::Script s;
  s.infos["query:update t set a = 1"] = fl::Info{};
  serve(std::move(s));
  auto& c = open();
  auto o = query(c, "update t set a = 1");
  ASSERT_FALSE(o.error);
  ASSERT_EQ(o.chunks.size(), 1u);
  EXPECT_TRUE(o.chunks[0].chunk.rows.empty());
  EXPECT_TRUE(o.end);
}

TEST_F(FlightTest, ServerRefusalsAndBrokenStreams) {
  fl::Script s;
  s.infos["query:bad"] = fl::Info{{}, fl::Status{3, "syntax error at \"bad\""}};
  s.infos["query:stopped"] = fl::Info{{}, fl::Status{1, "stopped"}};
  auto schema = fl::fixture("rows-600.arrows");
  s.infos["query:garbage"] = fl::Info{{std::string("garbage")}, std::nullopt};
  s.streams["garbage"] =
      fl::Stream{{schema.at(0), fl::Message{"not a flatbuffer at all", "xx"}}, fl::Stream::End::Finish, {}};
  auto cut = schema;
  cut.at(1).body.resize(cut.at(1).body.size() / 3);
  s.infos["query:cut"] = fl::Info{{std::string("cut")}, std::nullopt};
  s.streams["cut"] = fl::Stream{cut, fl::Stream::End::Finish, {}};
  s.infos["query:fails"] = fl::Info{{std::string("fails")}, std::nullopt};
  s.streams["fails"] = fl::Stream{{schema.at(0)}, fl::Stream::End::Fail, fl::Status{13, "disk on fire"}};
  add_statement(s, "select zone", {"zone-named.arrows"});
  serve(std::move(s));
  auto& c = open();
  EXPECT_EQ(*query(c, "bad").error, AppError::query("syntax error at \"bad\""));
  EXPECT_EQ(*query(c, "stopped").error, AppError::cancelled());
  EXPECT_EQ(*query(c, "fails").error, AppError::query("disk on fire"));
  for (const char* sql : {"garbage", "cut"}) {
    auto o = query(c, sql);
    ASSERT_TRUE(o.error) << sql;
    auto* q = as<AppError::Query>(*o.error);
    ASSERT_TRUE(q) << sql << ": " << message_of(*o.error);
    EXPECT_EQ(q->message.rfind("the server's batches would not decode: ", 0), 0u) << q->message;
  }
  // A timestamp in a named zone is the instant in UTC.
  auto zone = query(c, "select zone");
  ASSERT_FALSE(zone.error) << message_of(*zone.error);
  ASSERT_FALSE(zone.chunks.empty());
  ASSERT_FALSE(zone.chunks.at(0).chunk.rows.empty());
  EXPECT_EQ(zone.chunks.at(0).chunk.rows.at(0), (Row{std::string("1970-01-01T00:00:00Z")}));
  // The connection is still good after all of it.
  EXPECT_EQ(*query(c, "bad").error, AppError::query("syntax error at \"bad\""));
}

TEST_F(FlightTest, CancelWhileTheServerHoldsSendsCancelFlightInfo) {
  fl::Script s;
  // The server fails the stream once cancelled: the statement reports it as
  // cancelled, not as a failed query.
  add_held_statement(s, "query:slow");
  serve(std::move(s));
  auto& c = open();
  rt::CancelSignal cancel;
  auto stream = run(c.execute_query(sql_request("slow", cancel)));
  ASSERT_TRUE(stream);
  server_->wait_held("slow");
  cancel.cancel();
  auto o = run(drain(std::move(*stream)));
  ASSERT_TRUE(o.error);
  EXPECT_EQ(*o.error, AppError::cancelled());
  auto sent = server_->sent_infos();
  auto cancelled = server_->cancelled_infos();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0], sent[0]);
}

TEST_F(FlightTest, DroppingTheConnectionEndsAHeldStatement) {
  fl::Script s;
  add_held_statement(s, "query:slow");
  serve(std::move(s));
  auto& c = open();
  auto stream = run(c.execute_query(sql_request("slow")));
  ASSERT_TRUE(stream);
  server_->wait_held("slow");
  conns_.clear();
  auto o = run(drain(std::move(*stream)));
  ASSERT_TRUE(o.error);
  EXPECT_EQ(*o.error, AppError::cancelled());
  EXPECT_FALSE(o.end);
}

TEST_F(FlightTest, AStatementQueuedBehindTheLockSendsNothingOnceTheConnectionIsDropped) {
  fl::Script s;
  add_held_statement(s, "query:slow");
  add_statement(s, "select n", {"rows-600.arrows"});
  serve(std::move(s));
  auto& c = open();
  auto held = run(c.execute_query(sql_request("slow")));
  ASSERT_TRUE(held);
  server_->wait_held("slow");
  auto queued = run(c.execute_query(sql_request("select n")));
  ASSERT_TRUE(queued);
  conns_.clear();
  EXPECT_EQ(*run(drain(std::move(*held))).error, AppError::cancelled());
  auto o = run(drain(std::move(*queued)));
  ASSERT_TRUE(o.error);
  EXPECT_EQ(*o.error, AppError::cancelled());
  EXPECT_TRUE(o.chunks.empty());
  EXPECT_EQ(calls_of("GetFlightInfo").size(), 1u);
}

TEST_F(FlightTest, CancelledBeforeTheLockSendsNothing) {
  fl::Script s;
  add_held_statement(s, "query:slow");
  serve(std::move(s));
  auto& c = open();
  rt::CancelSignal first;
  auto held = run(c.execute_query(sql_request("slow", first)));
  ASSERT_TRUE(held);
  server_->wait_held("slow");
  // The second statement waits behind the first's lock, cancelled.
  rt::CancelSignal second;
  second.cancel();
  auto o = query(c, "select n", second);
  ASSERT_TRUE(o.error);
  EXPECT_EQ(*o.error, AppError::cancelled());
  EXPECT_TRUE(o.chunks.empty());
  first.cancel();
  EXPECT_EQ(*run(drain(std::move(*held))).error, AppError::cancelled());
  EXPECT_EQ(calls_of("GetFlightInfo").size(), 1u);
}

TEST_F(FlightTest, StatementsWithoutCancelSendNoCancelAction) {
  fl::Script s;
  add_statement(s, "select n", {"rows-600.arrows"});
  serve(std::move(s));
  auto& c = open();
  ASSERT_FALSE(query(c, "select n").error);
  EXPECT_TRUE(server_->cancelled_infos().empty());
}

TEST_F(FlightTest, NodeSourceIsRefused) {
  serve(fl::Script{});
  auto& c = open();
  StatementRequest req;
  req.source.value = StatementSource::Node{ObjectPath{{"main", "public", "t"}}};
  auto stream = run(c.execute_query(req));
  ASSERT_TRUE(stream);
  auto o = run(drain(std::move(*stream)));
  ASSERT_TRUE(o.error);
  EXPECT_TRUE(as<AppError::Internal>(*o.error));
  EXPECT_TRUE(calls_of("GetFlightInfo").empty());
}

TEST_F(FlightTest, TransactionsTravelWithTheStatement) {
  fl::Script s;
  add_statement(s, "select n", {"rows-600.arrows"});
  s.infos["query:select n tx=tx-1"] = s.infos["query:select n"];
  serve(std::move(s));
  auto& c = open();
  auto commit = run(c.transaction_verb(TxCommand::Commit));
  ASSERT_FALSE(commit);
  EXPECT_EQ(commit.error(), AppError::internal("there is no open transaction to commit"));
  auto begin = run(c.transaction_verb(TxCommand::Begin));
  ASSERT_TRUE(begin) << message_of(begin.error());
  EXPECT_EQ(begin->before, TxState::Idle);
  EXPECT_EQ(begin->after.state, TxState::Open);
  // A second Begin keeps the open transaction and sends nothing.
  auto again = run(c.transaction_verb(TxCommand::Begin));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->before, TxState::Open);
  EXPECT_EQ(again->after.state, TxState::Open);
  ASSERT_FALSE(query(c, "select n").error);
  auto done = run(c.transaction_verb(TxCommand::Commit));
  ASSERT_TRUE(done) << message_of(done.error());
  EXPECT_EQ(done->before, TxState::Open);
  EXPECT_EQ(done->after.state, TxState::Idle);
  ASSERT_FALSE(query(c, "select n").error);
  auto state = run(c.transaction_state());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->state, TxState::Idle);
  std::vector<std::string> seen;
  for (const auto& call : server_->calls())
    if (call.method != "Handshake" && call.method != "DoGet") seen.push_back(call.detail);
  EXPECT_EQ(seen, (std::vector<std::string>{"BeginTransaction", "query:select n tx=tx-1", "EndTransaction:tx-1:1",
                                            "query:select n"}));
}

// A Commit given up while a statement holds the client lock ends nothing:
// the transaction stays open, carried by the next statement, and a later
// Commit ends it.
TEST_F(FlightTest, AnAbandonedCommitKeepsTheTransaction) {
  fl::Script s;
  add_held_statement(s, "query:slow tx=tx-1");
  add_statement(s, "select n", {"rows-600.arrows"});
  s.infos["query:select n tx=tx-1"] = s.infos["query:select n"];
  serve(std::move(s));
  auto& c = open();
  ASSERT_TRUE(run(c.transaction_verb(TxCommand::Begin)));
  rt::CancelSignal stop_slow;
  auto held = run(c.execute_query(sql_request("slow", stop_slow)));
  ASSERT_TRUE(held);
  server_->wait_held("slow");
  // On one strand the Commit runs up to its wait for the client lock before
  // the abandoning step that was queued after it.
  auto strand = boost::asio::make_strand(rt_.executor());
  boost::asio::cancellation_signal abandon;
  auto wrapped = [](boost::asio::awaitable<Result<TxResult, AppError>> inner) -> boost::asio::awaitable<bool> {
    co_return static_cast<bool>(co_await std::move(inner));
  };
  auto commit = boost::asio::co_spawn(strand, wrapped(c.transaction_verb(TxCommand::Commit)),
                                      boost::asio::bind_cancellation_slot(abandon.slot(), boost::asio::use_future));
  boost::asio::post(strand, [&] { abandon.emit(boost::asio::cancellation_type::terminal); });
  bool committed = true;
  try {
    committed = commit.get();
  } catch (...) {
    committed = false;
  }
  EXPECT_FALSE(committed);
  stop_slow.cancel();
  EXPECT_EQ(*run(drain(std::move(*held))).error, AppError::cancelled());
  EXPECT_EQ(run(c.transaction_state())->state, TxState::Open);
  ASSERT_FALSE(query(c, "select n").error);
  auto done = run(c.transaction_verb(TxCommand::Commit));
  ASSERT_TRUE(done) << message_of(done.error());
  std::vector<std::string> seen;
  for (const auto& call : server_->calls())
    if (call.method == "GetFlightInfo" || call.method == "DoAction") seen.push_back(call.detail);
  EXPECT_EQ(seen, (std::vector<std::string>{"BeginTransaction", "query:slow tx=tx-1", "CancelFlightInfo",
                                            "query:select n tx=tx-1", "EndTransaction:tx-1:1"}));
}

TEST_F(FlightTest, FailedEndLeavesNoTransaction) {
  fl::Script s;
  s.end_transaction_failure = fl::Status{1, "stopped"};
  serve(std::move(s));
  auto& c = open();
  ASSERT_TRUE(run(c.transaction_verb(TxCommand::Begin)));
  auto rollback = run(c.transaction_verb(TxCommand::Rollback));
  ASSERT_FALSE(rollback);
  EXPECT_EQ(rollback.error(), AppError::cancelled());
  EXPECT_EQ(calls_of("DoAction").back().detail, "EndTransaction:tx-1:2");
  EXPECT_EQ(run(c.transaction_state())->state, TxState::Idle);
  auto again = run(c.transaction_verb(TxCommand::Rollback));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), AppError::internal("there is no open transaction to rollback"));
}

}  // namespace
}  // namespace qvt_flight
