#include "qv/commands/app_state.h"

#include "qv/secrets/secrets.h"

namespace qv::commands {

void TelemetryState::apply(const Settings& s) {
  const bool reports = reports_possible_ && s.crash_reports.value_or(false);
  const bool counts = counts_possible_ && s.usage_counts.value_or(false);
  reports_on_.store(reports);
  counts_on_.store(counts);
  language_.store(s.language);
  if (!counts) {
    std::lock_guard l(m_);
    queued_counts_ = 0;
  }
}

std::uint64_t TelemetryState::queued_counts() const {
  std::lock_guard l(m_);
  return queued_counts_;
}

void TelemetryState::queue_count() {
  if (!counts_on_.load()) return;
  std::lock_guard l(m_);
  ++queued_counts_;
}

void apply_settings(const SettingsHolders& holders, const Settings& settings) {
  if (holders.sessions) holders.sessions->apply_settings(settings);
  if (holders.secrets) holders.secrets->set_relock_minutes(settings.secrets_relock_minutes);
  if (holders.telemetry) holders.telemetry->apply(settings);
}

}  // namespace qv::commands
