// The telemetry switches, the interface language and what waits for the
// sender: command ids and window-fault places, each queued at most once per
// run, and whether "app_started" still has to go out. One lock guards it;
// nothing of it is stored, so every run starts empty.
//
// A switch is on only when the person said yes (null, not yet asked, counts
// as no) and the build carries that service's key or address; turning it off
// drops and forgets what waited for it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/settings.h"
#include "qv/runtime/cancel.h"
#include "qv/runtime/clock.h"

namespace qv::diag {

// 1 to 40 bytes; segments joined by "."; each a lower-case ASCII letter and
// then ASCII letters of either case.
bool has_readable_shape(std::string_view text);

// What one sender cycle takes.
struct PendingBatch {
  bool crash_reports_on = false;
  bool usage_counts_on = false;
  Language language = Language::En;
  bool app_started_pending = false;
  std::vector<std::string> fault_places;
  std::vector<std::string> command_ids;
};

class TelemetryState {
 public:
  TelemetryState(bool has_crash_key, bool has_usage_key);
  TelemetryState(const TelemetryState&) = delete;
  TelemetryState& operator=(const TelemetryState&) = delete;

  bool has_crash_key() const { return has_crash_key_; }
  bool has_usage_key() const { return has_usage_key_; }

  // Puts crashReports, usageCounts and language in force, then wakes the
  // sender so that it acts on the new switches at once.
  void apply_telemetry_settings(const Settings& settings);
  void apply(const Settings& settings) { apply_telemetry_settings(settings); }

  void queue_command_id(std::string_view id);
  void queue_fault_place(std::string_view place);

  // The sender's one read: copies the switches and the language, clears the
  // pending start event and moves both queues out. The seen-sets stay, so a
  // text handed over is never queued again in this run.
  PendingBatch take_pending();

  // Snapshots, for the commands' tests and the interface.
  bool crash_reports_on() const;
  bool usage_counts_on() const;
  Language language() const;

  // Wakes the sender; a wake with nobody waiting is kept for the next wait.
  void wake();
  // Waits until `clock` has run `period` or a wake came (a kept wake ends it
  // at once). Answers true when a wake ended it.
  boost::asio::awaitable<bool> wait_for_wake(rt::Clock& clock, rt::Clock::Duration period);

 private:
  const bool has_crash_key_;
  const bool has_usage_key_;
  mutable std::mutex m_;
  std::vector<std::string> fault_places_;
  std::vector<std::string> command_ids_;
  bool app_started_pending_ = false;
  std::set<std::string> fault_places_seen_;
  std::set<std::string> command_ids_seen_;
  bool crash_reports_on_ = false;
  bool usage_counts_on_ = false;
  Language language_ = Language::En;
  bool app_started_armed_ = false;

  std::mutex wake_m_;
  bool woken_ = false;
  rt::CancelSignal wake_signal_;
};

}  // namespace qv::diag
