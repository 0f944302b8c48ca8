#include "qv/diag/sender.h"

#include "qv/diag/usage_events.h"
#include "qv/http/client.h"
#include "qv/runtime/clock.h"
#include "qv/runtime/runtime.h"
#include "qv/tunnel/tls.h"

namespace qv::diag {

using boost::asio::awaitable;

namespace {

inline constexpr auto kRequestLimit = std::chrono::seconds(10);

rt::Clock& clock_of(const SenderInputs& in) { return in.clock ? *in.clock : rt::system_clock(); }

awaitable<void> usage_step(SenderContext& ctx, const PendingBatch& batch) {
  if (ctx.in.usage_endpoint.empty() || !ctx.in.usage_key) co_return;
  rt::Clock& clock = clock_of(ctx.in);
  const UsageRun run{ctx.in.info.version, ctx.in.info.os, ctx.session_id};
  auto bodies =
      usage_bodies(run, batch.language, batch.app_started_pending, batch.command_ids, rfc3339(clock.unix_ms()));
  // A key no header can carry fails every request of the step the same way.
  const bool sendable = !http::holds_control_character(*ctx.in.usage_key);
  for (auto& body : bodies) {
    std::optional<long> status;
    if (sendable) {
      http::Request req;
      req.url = ctx.in.usage_endpoint;
      req.headers = {{"Content-Type", "application/json"}, {"App-Key", *ctx.in.usage_key}};
      req.body = std::move(body);
      req.timeout = kRequestLimit;
      req.fail_on_status = false;
      auto sent = co_await ctx.client->send(std::move(req));
      if (sent) status = sent->status();
    }
    if (!status || *status < 200 || *status > 299) log_not_delivered("counts", status);
  }
}

}  // namespace

std::optional<SenderContext> start_sender(SenderInputs in) {
  auto tls = tls::build_tls_client_config(tls::TlsVerify{in.ca_file});
  if (!tls || !*tls) {
    log_not_delivered("client", std::nullopt);
    return std::nullopt;
  }
  http::ClientOptions options;
  options.tls = *tls;
  SenderContext ctx;
  ctx.client = std::make_shared<http::Client>(*in.runtime, std::move(options));
  ctx.session_id = session_id(clock_of(in).unix_ms(), random_uuid());
  ctx.in = std::move(in);
  return ctx;
}

awaitable<void> sender_cycle(SenderContext& ctx) {
  PendingBatch batch = ctx.in.state->take_pending();
  rt::Clock& clock = clock_of(ctx.in);
  if (ctx.in.target) {
    co_await deliver_crash_batch(*ctx.client, *ctx.in.runtime, clock, *ctx.in.target, ctx.in.log_folder, ctx.in.info,
                                 batch.crash_reports_on);
    if (batch.crash_reports_on)
      co_await deliver_window_faults(*ctx.client, clock, *ctx.in.target, ctx.in.info, batch.fault_places);
  }
  if (ctx.in.usage_key && batch.usage_counts_on) co_await usage_step(ctx, batch);
}

awaitable<void> usage_sender(SenderInputs in) {
  if (!in.state || !in.runtime) co_return;
  auto started = start_sender(std::move(in));
  if (!started) co_return;
  SenderContext ctx = std::move(*started);
  rt::Clock& clock = clock_of(ctx.in);
  for (;;) {
    co_await sender_cycle(ctx);
    if (ctx.in.stop.is_cancelled()) co_return;
    (void)co_await ctx.in.state->wait_for_wake(clock, kSenderPeriod);
  }
}

}  // namespace qv::diag
