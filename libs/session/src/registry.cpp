// The session table, the begun requests, the acknowledgement mark and the
// waits for a connection.
#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <array>
#include <random>

#include "messages.h"
#include "qv/session/text_kinds.h"
#include "qv/session/session.h"
#include "qv/sqltext/console_statement.h"
#include "qv/sqltext/grid.h"
#include "qv/sqltext/split.h"

namespace qv::session {

// ---- refusals ------------------------------------------------------------------------

AppError refuse_read_only() { return AppError::refused(std::string(msg::read_only)); }

std::optional<AppError> refuse_zero_byte(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts)
    if (t.find('\0') != std::string_view::npos) return AppError::refused(std::string(msg::zero_byte));
  return std::nullopt;
}

std::optional<AppError> refuse_psql_line(DbKind kind, std::string_view statement) {
  if (auto grammar = sqltext::dialect_for(text_kind(kind)))
    if (auto psql = sqltext::psql_line_in(*grammar, statement))
      return AppError::refused(psql->name + std::string(msg::psql_command_tail));
  return std::nullopt;
}

std::optional<AppError> refuse_psql_line(const sqltext::ConsoleStatement& statement) {
  if (statement.psql_line) return AppError::refused(statement.psql_line->name + std::string(msg::psql_command_tail));
  return std::nullopt;
}

AppError grid_field_refusal(bool condition, bool order) {
  std::string which = condition && order ? "the condition and the order" : condition ? "the condition" : "the order";
  return AppError::query(which + std::string(msg::grid_field_tail));
}

AppError no_session(const std::string& id) { return AppError::internal(std::string(msg::no_session) + id); }

AppError result_cut_short() { return AppError::internal(std::string(msg::result_cut_short)); }

AppError refuse_value_not_whole(const TruncatedCell& cut) {
  return AppError::refused(std::string(msg::value_not_whole_head) + std::to_string(cut.column + 1) +
                           std::string(msg::value_not_whole_middle) + std::to_string(cut.bytes) +
                           std::string(msg::value_not_whole_tail));
}

// ---- the acknowledgement mark --------------------------------------------------------------

AckMark::AckMark() = default;

bool AckMark::raise_to(std::uint32_t mark) {
  rt::CancelSignal fired;
  {
    std::lock_guard l(m_);
    if (closed_ || mark <= value_) return false;
    value_ = mark;
    ++version_;
    fired = std::exchange(pulse_, rt::CancelSignal());
  }
  fired.cancel();
  return true;
}

void AckMark::close() {
  rt::CancelSignal fired;
  {
    std::lock_guard l(m_);
    if (closed_) return;
    closed_ = true;
    fired = pulse_;
  }
  fired.cancel();
}

std::uint32_t AckMark::value() const {
  std::lock_guard l(m_);
  return value_;
}

AckMark::Watch::Watch(std::shared_ptr<AckMark> m) : mark_(std::move(m)) {
  std::lock_guard l(mark_->m_);
  seen_ = mark_->version_;
}

std::uint32_t AckMark::Watch::value() const { return mark_ ? mark_->value() : 0; }

Answer<void> AckMark::Watch::changed(rt::Clock& clock, rt::CancelSignal cancel, bool cancel_counts) {
  const Steady deadline = clock.steady_now() + kAckWait;
  thread_local std::minstd_rand pick{std::random_device{}()};
  for (;;) {
    rt::CancelSignal pulse;
    bool moved = false, closed = false;
    if (!mark_) {
      closed = true;
    } else {
      std::lock_guard l(mark_->m_);
      if (mark_->version_ != seen_) {
        seen_ = mark_->version_;
        moved = true;
      }
      closed = mark_->closed_;
      pulse = mark_->pulse_;
    }
    const bool cancelled = cancel_counts && cancel.is_cancelled();
    const bool late = clock.steady_now() >= deadline;
    // Every branch that is ready has the same chance, so that none starves.
    std::array<int, 4> ready{};
    int n = 0;
    if (moved) ready[n++] = 0;
    if (closed && !moved) ready[n++] = 1;
    if (cancelled) ready[n++] = 2;
    if (late) ready[n++] = 3;
    if (n > 0) {
      switch (ready[n == 1 ? 0 : pick() % n]) {
        case 0: co_return Done{};
        case 1: co_return err(AppError::internal(std::string(msg::request_closed)));
        case 2: co_return err(AppError::cancelled());
        default: co_return err(AppError::internal(std::string(msg::stopped_acknowledging)));
      }
    }
    // Sleep until the deadline, or until the mark moves or the cancel fires.
    rt::CancelSignal wake;
    auto r1 = pulse.on_cancel([wake] { wake.cancel(); });
    rt::CancelSignal::Registration r2;
    if (cancel_counts) r2 = cancel.on_cancel([wake] { wake.cancel(); });
    (void)co_await clock.sleep_until(deadline, wake);
  }
}

// ---- the registry --------------------------------------------------------------------------------

SessionRegistry::SessionRegistry(rt::Runtime& runtime, RegistryOptions options)
    : runtime_(runtime),
      clock_(options.clock ? options.clock : &rt::system_clock()),
      drivers_(options.drivers ? std::move(options.drivers) : std::make_shared<driver::DriverRegistry>()),
      tunnels_(std::move(options.tunnels)) {}

void SessionRegistry::apply_settings(const Settings& s) {
  set_connect_timeout_secs(s.connect_timeout_secs);
  idle_minutes_.store(s.idle_disconnect_minutes);
  manual_commit_.store(s.session_commit_mode == CommitMode::Manual);
  show_system_.store(s.show_system_objects);
}

void SessionRegistry::set_connect_timeout_secs(std::uint64_t secs) {
  connect_timeout_secs_.store(static_cast<std::uint32_t>(std::clamp<std::uint64_t>(secs, 1, 300)));
}

qv::Result<rt::PoisonableMutex<SessionRegistry::SessionMap>::Guard, AppError> SessionRegistry::lock_sessions() {
  auto locked = sessions_.lock();
  if (locked.poisoned) return err(AppError::internal(std::string(msg::session_registry_poisoned)));
  return std::move(locked.guard);
}

qv::Result<rt::PoisonableMutex<SessionRegistry::RequestMap>::Guard, AppError> SessionRegistry::lock_requests() {
  auto locked = requests_.lock();
  if (locked.poisoned) return err(AppError::internal(std::string(msg::request_registry_poisoned)));
  return std::move(locked.guard);
}

qv::Result<SharedHandle, AppError> SessionRegistry::find_session(const std::string& id) {
  auto g = lock_sessions();
  if (!g) return err(g.error());
  auto it = (*g)->find(id);
  if (it == (*g)->end()) return err(no_session(id));
  it->second.last_used = clock_->steady_now();
  return it->second.meta_handle;
}

qv::Result<SharedHandle, AppError> SessionRegistry::find_work_session(const std::string& id) {
  auto g = lock_sessions();
  if (!g) return err(g.error());
  auto it = (*g)->find(id);
  if (it == (*g)->end()) return err(no_session(id));
  it->second.last_used = clock_->steady_now();
  return it->second.work_handle;
}

qv::Result<std::pair<SharedHandle, std::vector<std::string>>, AppError> SessionRegistry::find_session_with_own_ids(
    const std::string& id) {
  auto handle = find_session(id);
  if (!handle) return err(handle.error());
  auto g = lock_sessions();
  if (!g) return err(g.error());
  auto it = (*g)->find(id);
  if (it == (*g)->end()) return err(no_session(id));
  return std::make_pair(std::move(*handle), it->second.own_ids());
}

std::vector<std::string> SessionEntry::own_ids() const {
  // Only a session of two connections read its working one's ids.
  if (own_server_ids.empty() || !work_handle || work_handle == meta_handle || !work_handle->conn) return own_server_ids;
  if (auto now = work_handle->conn->own_session_ids_now()) return std::move(*now);
  return own_server_ids;
}

qv::Result<DbKind, AppError> SessionRegistry::session_dialect(const std::string& id) {
  auto g = lock_sessions();
  if (!g) return err(g.error());
  auto it = (*g)->find(id);
  if (it == (*g)->end()) return err(no_session(id));
  return it->second.kind;
}

qv::Result<bool, AppError> SessionRegistry::session_is_read_only(const std::string& id) {
  auto g = lock_sessions();
  if (!g) return err(g.error());
  auto it = (*g)->find(id);
  if (it == (*g)->end()) return err(no_session(id));
  return it->second.info.access == Access::ReadOnly;
}

qv::Result<bool, AppError> SessionRegistry::session_has_duty(const std::string& id, Duty d) {
  auto g = lock_sessions();
  if (!g) return err(g.error());
  auto it = (*g)->find(id);
  if (it == (*g)->end()) return err(no_session(id));
  return it->second.info.capabilities.has(d);
}

qv::Result<SessionInfo, AppError> SessionRegistry::set_commit_mode(const std::string& id, CommitMode mode) {
  auto g = lock_sessions();
  if (!g) return err(g.error());
  auto it = (*g)->find(id);
  if (it == (*g)->end()) return err(no_session(id));
  it->second.info.commit_mode = mode;
  return it->second.info;
}

qv::Result<std::size_t, AppError> SessionRegistry::mark_connection_read_only(const std::string& connection_id) {
  auto g = lock_sessions();
  if (!g) return err(g.error());
  std::size_t raised = 0;
  for (auto& [id, entry] : **g) {
    if (entry.info.connection_id.value != connection_id || entry.info.access == Access::ReadOnly) continue;
    entry.info.access = Access::ReadOnly;
    for (const SharedHandle& h : {entry.work_handle, entry.meta_handle})
      if (h && h->conn) h->conn->keep_read_only_from_now();
    ++raised;
  }
  return raised;
}

qv::Result<std::optional<Steady>, AppError> SessionRegistry::last_used(const std::string& id) {
  auto g = lock_sessions();
  if (!g) return err(g.error());
  auto it = (*g)->find(id);
  if (it == (*g)->end()) return std::optional<Steady>{};
  return std::optional<Steady>(it->second.last_used);
}

qv::Result<void, AppError> SessionRegistry::insert_session(std::string id, SessionEntry entry) {
  auto g = lock_sessions();
  if (!g) return err(g.error());
  (**g).insert_or_assign(std::move(id), std::move(entry));
  return Done{};
}

qv::Result<std::string, AppError> SessionRegistry::apply_grid_filter(const std::string& id, std::string statement,
                                                                     const std::optional<std::string>& condition,
                                                                     const std::optional<std::string>& order) {
  if (!condition && !order) return statement;
  auto kind = session_dialect(id);
  if (!kind) return err(kind.error());
  auto rewritten = sqltext::rewrite_for_grid(text_kind(*kind), statement, condition, order);
  if (!rewritten) return err(grid_field_refusal(condition.has_value(), order.has_value()));
  return std::move(*rewritten);
}

// ---- begun requests ----------------------------------------------------------------------------------

void SessionRegistry::prune_unclaimed_requests(RequestMap& map, Steady now) {
  for (auto it = map.begin(); it != map.end();) {
    const auto& r = it->second;
    if (!r.claimed && now >= r.began &&
        std::chrono::duration_cast<std::chrono::seconds>(now - r.began) >= kUnclaimedLife) {
      it->second.acknowledged->close();
      it = map.erase(it);
    } else {
      ++it;
    }
  }
}

qv::Result<std::string, AppError> SessionRegistry::insert_begun_request(const std::string& session) {
  {
    auto g = lock_sessions();
    if (!g) return err(g.error());
    if (!(*g)->contains(session)) return err(no_session(session));
  }
  rt::CancelSignal cancel;
  auto mark = std::make_shared<AckMark>();
  std::string id = new_uuid_string();
  std::vector<rt::CancelSignal> earlier;
  {
    auto g = lock_requests();
    if (!g) return err(g.error());
    prune_unclaimed_requests(**g, clock_->steady_now());
    for (auto& [rid, r] : **g)
      if (r.session == session) earlier.push_back(r.cancel);
    auto& map = **g;
    if (auto old = map.find(id); old != map.end()) old->second.acknowledged->close();
    map.insert_or_assign(id, BegunRequest{session, clock_->steady_now(), cancel, mark, false});
  }
  // Raised outside the lock: a cancel runs the signal's callbacks in place.
  for (auto& s : earlier) s.cancel();
  return id;
}

namespace {

// A null session takes the request whichever session began it.
qv::Result<RequestClaim, AppError> claim_begun(SessionRegistry& reg, const std::string& request,
                                               const std::string* session) {
  auto g = reg.lock_requests();
  if (!g) return err(g.error());
  auto it = (*g)->find(request);
  if (it == (*g)->end() || (session && it->second.session != *session))
    return err(AppError::internal(std::string(msg::not_begun)));
  it->second.claimed = true;
  return RequestClaim{it->second.cancel, AckMark::Watch(it->second.acknowledged)};
}

// A null session removes the request whichever session began it.
qv::Result<void, AppError> remove_begun(SessionRegistry& reg, const std::string& request, const std::string* session) {
  std::optional<BegunRequest> gone;
  {
    auto g = reg.lock_requests();
    if (!g) return err(g.error());
    auto it = (*g)->find(request);
    if (it == (*g)->end() || (session && it->second.session != *session)) return Done{};
    gone = std::move(it->second);
    (*g)->erase(it);
  }
  // Closed outside the lock: closing wakes whoever waits on the mark.
  gone->acknowledged->close();
  return Done{};
}

}  // namespace

qv::Result<RequestClaim, AppError> SessionRegistry::claim_request(const std::string& request) {
  return claim_begun(*this, request, nullptr);
}

qv::Result<RequestClaim, AppError> SessionRegistry::claim_request(const std::string& request,
                                                                  const std::string& session) {
  return claim_begun(*this, request, &session);
}

qv::Result<void, AppError> SessionRegistry::acknowledge_chunk(const std::string& request, std::uint32_t seq) {
  std::shared_ptr<AckMark> mark;
  {
    auto g = lock_requests();
    if (!g) return err(g.error());
    auto it = (*g)->find(request);
    if (it == (*g)->end()) return Done{};
    mark = it->second.acknowledged;
  }
  mark->raise_to(seq == 0xFFFFFFFFu ? seq : seq + 1);
  return Done{};
}

qv::Result<void, AppError> SessionRegistry::remove_request(const std::string& request) {
  return remove_begun(*this, request, nullptr);
}

qv::Result<void, AppError> SessionRegistry::remove_request(const std::string& request, const std::string& session) {
  return remove_begun(*this, request, &session);
}

void SessionRegistry::end_request(const std::string& request) noexcept {
  try {
    (void)remove_request(request);
  } catch (...) {
  }
}

void SessionRegistry::end_request(const std::string& request, const std::string& session) noexcept {
  try {
    (void)remove_request(request, session);
  } catch (...) {
  }
}

qv::Result<void, AppError> SessionRegistry::signal_request_cancel(const std::string& request) {
  rt::CancelSignal s = rt::CancelSignal::none();
  {
    auto g = lock_requests();
    if (!g) return err(g.error());
    auto it = (*g)->find(request);
    if (it == (*g)->end()) return Done{};
    s = it->second.cancel;
  }
  s.cancel();
  return Done{};
}

qv::Result<bool, AppError> SessionRegistry::session_is_busy(const std::string& session) {
  auto g = lock_requests();
  if (!g) return err(g.error());
  prune_unclaimed_requests(**g, clock_->steady_now());
  for (auto& [id, r] : **g)
    if (r.session == session) return true;
  return false;
}

std::vector<std::string> SessionRegistry::request_ids() {
  std::vector<std::string> ids;
  auto g = lock_requests();
  if (!g) return ids;
  for (auto& [id, r] : **g) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

qv::Result<SharedHandle, AppError> SessionRegistry::work_handle(const std::string& session) {
  auto g = lock_sessions();
  if (!g) return err(g.error());
  auto it = (*g)->find(session);
  if (it == (*g)->end()) return err(no_session(session));
  return it->second.work_handle;
}

qv::Result<std::shared_ptr<const LeftStatement>, AppError> SessionRegistry::left_statement(const std::string& session) {
  auto work = work_handle(session);
  if (!work) return err(work.error());
  if (!*work) return std::shared_ptr<const LeftStatement>{};
  return (*work)->left();
}

// ---- a statement left running ----------------------------------------------------------------------------

void LeftStatement::set_end(StatementEnd end) {
  std::lock_guard l(m_);
  end_ = std::move(end);
}

std::optional<StatementEnd> LeftStatement::end() const {
  std::lock_guard l(m_);
  return end_;
}

void LeftStatement::set_settling(bool settling) {
  std::lock_guard l(m_);
  settling_ = settling;
}

bool LeftStatement::settling() const {
  std::lock_guard l(m_);
  return settling_;
}

StoppedStatement LeftStatement::told() const {
  std::lock_guard l(m_);
  return StoppedStatement{ran_on, end_, settling_ && !freed.is_cancelled()};
}

std::shared_ptr<const LeftStatement> ConnectionHandle::left() const {
  std::lock_guard l(left_m_);
  return left_;
}

void ConnectionHandle::set_left(std::shared_ptr<const LeftStatement> statement) {
  std::lock_guard l(left_m_);
  left_ = std::move(statement);
}

void ConnectionHandle::clear_left(const LeftStatement* statement) {
  std::lock_guard l(left_m_);
  if (left_.get() == statement) left_.reset();
}

void ConnectionHandle::keep_told(const std::string& request, StoppedStatement told) {
  if (request.empty()) return;
  std::lock_guard l(left_m_);
  std::erase_if(told_, [&](const auto& kept) { return kept.first == request; });
  if (told_.size() >= kToldKept) told_.erase(told_.begin());
  told_.emplace_back(request, std::move(told));
}

std::optional<StoppedStatement> ConnectionHandle::told(const std::string& request) const {
  std::lock_guard l(left_m_);
  for (const auto& [id, kept] : told_)
    if (id == request) return kept;
  return std::nullopt;
}

// ---- waiting for a connection -------------------------------------------------------------------------

namespace {

AppError closed_while_waiting() { return AppError::refused(std::string(msg::closed_while_waiting)); }

// The connection is the caller's now, unless a cancel sent on it earlier
// may still reach the server: then it is given up, never used again.
Answer<HeldConnection> settled(SharedHandle handle, rt::AsyncMutex::Guard guard) {
  if (handle->cut_off) co_return err(connection_given_up());
  if (!co_await handle->conn->settle()) {
    handle->cut_off = true;
    co_return err(connection_given_up());
  }
  co_return HeldConnection{std::move(handle), std::move(guard)};
}

}  // namespace

AppError connection_given_up() { return AppError::connection(std::string(msg::connection_given_up), true); }

AppError closed_while_it_waited() { return closed_while_waiting(); }

Answer<HeldConnection> until_cancelled(SharedHandle handle, rt::CancelSignal cancel) {
  if (handle->closing.is_cancelled()) co_return err(closed_while_waiting());
  if (cancel.is_cancelled()) co_return err(AppError::cancelled());
  auto guard = co_await handle->lock.lock(cancel);
  // A session closing raises its connections' mark before the cancels of
  // what waits on them: what waited is told why nothing of it was sent.
  if (handle->closing.is_cancelled()) co_return err(closed_while_waiting());
  if (!guard || cancel.is_cancelled()) co_return err(AppError::cancelled());
  co_return co_await settled(std::move(handle), std::move(*guard));
}

Answer<HeldConnection> hold(SharedHandle handle) {
  auto guard = co_await handle->lock.lock();
  // Without a cancel signal the lock is always granted.
  if (handle->closing.is_cancelled()) co_return err(closed_while_waiting());
  co_return co_await settled(std::move(handle), std::move(*guard));
}

}  // namespace qv::session
