// The SAP HANA connection object: close, transactions and the errors every
// operation gives (a closed connection, a client failure in the person's
// words). The transaction state is the client's auto-commit flag: nothing
// is sent to begin, "commit" and "rollback" end it.
#include "connection.h"
#include "messages.h"
#include "qv/driver/capabilities.h"
#include "qv/driver/item_stream.h"
#include "qv/driver/refusal.h"
#include "qv/http/client.h"

namespace qv::driver::hana {

namespace asio = boost::asio;

namespace {
asio::awaitable<TxState> read_tx_state(const std::shared_ptr<HanaShared>& shared) {
  if (!shared) co_return TxState::Unknown;
  co_return (co_await shared->client->auto_commit()) ? TxState::Idle : TxState::Open;
}
}  // namespace

AppError closed_error() { return AppError::connection(std::string(msg::kClosed), false); }

std::optional<std::string> sql_state_of(std::string_view raw) {
  std::string s(raw);
  // Not UTF-8 (a byte of 0x80 or more here is never a state): none.
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  while (!s.empty() && s.back() == '\0') s.pop_back();
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.back())) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && space(s[start])) ++start;
  s = s.substr(start);
  if (s.size() != 5) return std::nullopt;
  return s;
}

AppError hana_error(const wire::ClientFailure& f) {
  if (f.kind == wire::FailureKind::Server && f.server) {
    if (f.server->code == 139) return AppError::cancelled();
    std::optional<std::uint32_t> position;
    if (f.server->position >= 0) position = static_cast<std::uint32_t>(f.server->position);
    return AppError::query(http::strip_url_credentials(f.server->text), sql_state_of(f.server->sql_state), position);
  }
  // A socket the server closed or that was lost fails the connection, not
  // the statement: the program's own sentence, said in the page's language,
  // and a new connection may well succeed.
  if (f.kind == wire::FailureKind::Lost) return AppError::connection(http::strip_url_credentials(f.text), true);
  return AppError::query(http::strip_url_credentials(f.text));
}

Capabilities HanaConnection::capabilities() const { return kind_capabilities_of(DbKind::Hana); }

asio::awaitable<void> HanaConnection::close() {
  closed_ = true;
  // Statement tasks and cancel watchers keep their own share; the client
  // goes with the last of them.
  shared_.reset();
  co_return;
}

Answer<TxStatus> HanaConnection::transaction_state() {
  co_return TxStatus{co_await read_tx_state(live()), std::nullopt};
}

Answer<TxResult> HanaConnection::transaction_verb(TxCommand command) {
  auto shared = live();
  if (!shared) co_return err(closed_error());
  TxState before = co_await read_tx_state(shared);
  auto& client = *shared->client;
  switch (command) {
    case TxCommand::Begin: co_await client.set_auto_commit(false); break;
    case TxCommand::Commit:
    case TxCommand::Rollback: {
      auto done = co_await client.execute(command == TxCommand::Commit ? "commit" : "rollback");
      // A failed commit leaves the transaction as it was.
      if (!done) co_return err(hana_error(done.error()));
      co_await client.set_auto_commit(true);
      break;
    }
  }
  co_return TxResult{before, TxStatus{co_await read_tx_state(shared), std::nullopt}};
}

}  // namespace qv::driver::hana
