// The statements of a reader of its own rows (an export, a dump, a copy
// between sessions, a row comparison) on the session's working connection,
// on the road of the console's statements: each statement's start and
// every pull race the request's cancel, which ends the reading at once
// whatever the server does with the cancel. A statement still underway as
// the cancel fires is left running on its connection, which says so until
// the driver lets go of it (ConnectionHandle::left), and what the reader
// would still have done on the connection afterwards (putting its print
// settings back) is done there once the driver has.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "qv/session/session.h"

namespace qv::session {

struct Underway;

class RacedReading {
 public:
  using Item = std::optional<qv::Result<driver::ResultItem, AppError>>;
  using Step = std::function<boost::asio::awaitable<void>(driver::DriverConnection&)>;

  // Takes the held connection over; `cancel` is the request's own signal.
  RacedReading(rt::Clock& clock, HeldConnection held, rt::CancelSignal cancel);
  RacedReading(RacedReading&&) noexcept;
  RacedReading& operator=(RacedReading&&) noexcept;
  ~RacedReading();

  // The connection, for the reader's own calls before and between its
  // statements; null once the reading was left running.
  driver::DriverConnection* connection() const;
  bool left_running() const;
  // What is done on the connection once the reading is over, whichever way
  // it ends: by finish, or by the task that sees a statement left running
  // out, once the driver has let go of it.
  void then(Step step);

  // A call of the driver's on the connection (a plan, an estimate, the
  // settings), raced as a statement is: its answer, or Cancelled when the
  // request's cancel came first, the call going on as the reading is left
  // running. `ask` is called once the call begins, perhaps after this
  // answered: it owns what it uses.
  template <class T>
  Answer<T> call(std::function<Answer<T>(driver::DriverConnection&)> ask) {
    auto slot = std::make_shared<std::optional<qv::Result<T, AppError>>>();
    auto ran = co_await race_call(std::make_shared<Step>(
        [slot, ask = std::move(ask)](driver::DriverConnection& conn) { return fill(slot, ask(conn)); }));
    if (!ran) co_return err(std::move(ran.error()));
    co_return std::move(**slot);
  }

  // Reads the session's own print settings (the driver's read_settings,
  // raced as a call), to be put back once the reading is over whichever way
  // it ends (the `then` step); a failure to put them back is not the
  // reading's.
  Answer<void> keep_settings();

  // Starts a statement (the one before it read to its end or abandoned).
  // Answers the driver's refusal, or Cancelled when the request's cancel
  // came first.
  Answer<void> start(driver::StatementRequest request);
  // The started statement's next item as its stream yields it (none past
  // its end), or Cancelled when the request's cancel came before the item
  // or with it.
  boost::asio::awaitable<Item> next();
  // Stops reading before the stream's end for a reason of the reader's own
  // (a refused value, a failed write, a budget): what the stream still
  // yields is read away here (drain_abandoned_result, raising the
  // statement's own signal), so that the connection is clean again.
  boost::asio::awaitable<void> abandon();
  // The reading is over: the statement's stream goes, the `then` step runs
  // on the connection and the connection is let go. Nothing is left to do
  // once the reading was left running.
  boost::asio::awaitable<void> finish();

 private:
  template <class T>
  static boost::asio::awaitable<void> fill(std::shared_ptr<std::optional<qv::Result<T, AppError>>> slot,
                                           Answer<T> asked) {
    slot->emplace(co_await std::move(asked));
  }
  Answer<void> race_call(std::shared_ptr<Step> step);
  boost::asio::awaitable<void> leave(std::optional<Item> taken);

  rt::Clock* clock_;
  rt::CancelSignal cancel_;   // what the driver's steps race: none where it answers its cancel itself
  rt::CancelSignal request_;  // the request's own cancel
  std::shared_ptr<Underway> u_;
};

}  // namespace qv::session
