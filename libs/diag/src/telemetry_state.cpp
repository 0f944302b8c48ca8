#include "qv/diag/telemetry_state.h"

namespace qv::diag {

bool has_readable_shape(std::string_view text) {
  if (text.empty() || text.size() > 40) return false;
  bool segment_start = true;
  for (char c : text) {
    if (c == '.') {
      if (segment_start) return false;
      segment_start = true;
      continue;
    }
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    if (segment_start ? !lower : !(lower || upper)) return false;
    segment_start = false;
  }
  return !segment_start;
}

TelemetryState::TelemetryState(bool has_crash_key, bool has_usage_key)
    : has_crash_key_(has_crash_key), has_usage_key_(has_usage_key) {}

namespace {

// Takes every queued text out and forgets it, so that noting it again after
// the switch is back on queues it anew.
void withdraw(std::vector<std::string>& queue, std::set<std::string>& seen) {
  for (const auto& t : queue) seen.erase(t);
  queue.clear();
}

void queue_once(bool on, std::string_view text, std::vector<std::string>& queue, std::set<std::string>& seen) {
  if (!on) return;
  if (seen.emplace(text).second) queue.emplace_back(text);
}

}  // namespace

void TelemetryState::apply_telemetry_settings(const Settings& s) {
  {
    std::lock_guard l(m_);
    crash_reports_on_ = has_crash_key_ && s.crash_reports.value_or(false);
    usage_counts_on_ = has_usage_key_ && s.usage_counts.value_or(false);
    language_ = s.language;
    if (!crash_reports_on_) withdraw(fault_places_, fault_places_seen_);
    if (usage_counts_on_ && !app_started_armed_) {
      app_started_armed_ = true;
      app_started_pending_ = true;
    }
    if (!usage_counts_on_) {
      if (app_started_pending_) {
        app_started_pending_ = false;
        app_started_armed_ = false;
      }
      withdraw(command_ids_, command_ids_seen_);
    }
  }
  wake();
}

void TelemetryState::queue_command_id(std::string_view id) {
  std::lock_guard l(m_);
  queue_once(usage_counts_on_, id, command_ids_, command_ids_seen_);
}

void TelemetryState::queue_fault_place(std::string_view place) {
  std::lock_guard l(m_);
  queue_once(crash_reports_on_, place, fault_places_, fault_places_seen_);
}

PendingBatch TelemetryState::take_pending() {
  std::lock_guard l(m_);
  PendingBatch b;
  b.crash_reports_on = crash_reports_on_;
  b.usage_counts_on = usage_counts_on_;
  b.language = language_;
  b.app_started_pending = app_started_pending_;
  app_started_pending_ = false;
  b.fault_places = std::move(fault_places_);
  b.command_ids = std::move(command_ids_);
  fault_places_.clear();
  command_ids_.clear();
  return b;
}

bool TelemetryState::crash_reports_on() const {
  std::lock_guard l(m_);
  return crash_reports_on_;
}
bool TelemetryState::usage_counts_on() const {
  std::lock_guard l(m_);
  return usage_counts_on_;
}
Language TelemetryState::language() const {
  std::lock_guard l(m_);
  return language_;
}

void TelemetryState::wake() {
  std::lock_guard l(wake_m_);
  woken_ = true;
  wake_signal_.cancel();
}

boost::asio::awaitable<bool> TelemetryState::wait_for_wake(rt::Clock& clock, rt::Clock::Duration period) {
  rt::CancelSignal signal;
  {
    std::lock_guard l(wake_m_);
    if (woken_) {
      woken_ = false;
      wake_signal_ = rt::CancelSignal();
      co_return true;
    }
    signal = wake_signal_;
  }
  (void)co_await clock.sleep_for(period, signal);
  std::lock_guard l(wake_m_);
  const bool woken = woken_;
  woken_ = false;
  if (wake_signal_.is_cancelled()) wake_signal_ = rt::CancelSignal();
  co_return woken;
}

}  // namespace qv::diag
