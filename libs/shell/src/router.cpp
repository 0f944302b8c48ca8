#include "qv/shell/router.h"

#include <sys/utsname.h>

#include <cctype>
#include <map>
#include <mutex>
#include <thread>
#include "messages.h"
#include "qv/core/ascii_case.h"

#ifndef QV_VERSION
#define QV_VERSION "0.1.0"
#endif

namespace qv::shell {
namespace {

std::string type_word(const Json& v) {
  switch (v.type()) {
    case Json::Type::Null: return "null";
    case Json::Type::Bool: return "boolean `" + std::string(v.as_bool() ? "true" : "false") + "`";
    case Json::Type::Int:
    case Json::Type::Uint: return "integer `" + write_json(v) + "`";
    case Json::Type::Double: return "floating point `" + write_json(v) + "`";
    case Json::Type::String: return "string " + write_json(v);
    case Json::Type::Array: return "sequence";
    case Json::Type::Object: return "map";
  }
  return "value";
}

// Reads a required text argument, or answers the refusal.
std::optional<std::string> text_arg(const CallContext& ctx, const Json& args, std::string_view key,
                                    const std::function<void(CallAnswer)>& reply) {
  const Json* v = args.find(key);
  if (!v) {
    reply(CallAnswer::refused(msg::missing_key(ctx.command, key)));
    return std::nullopt;
  }
  if (!v->is_string()) {
    reply(CallAnswer::refused(
        msg::mismatched_arg(ctx.command, key, msg::invalid_type(type_word(*v), msg::kExpectedString))));
    return std::nullopt;
  }
  return v->as_string();
}

// Runs blocking window work away from the bridge's threads.
void on_worker(std::function<void()> fn) {
  std::thread([fn = std::move(fn)] {
    try {
      fn();
    } catch (...) {
    }
  }).detach();
}

constexpr std::string_view kOwned[] = {
    "open_child_window",  "open_machine_window", "frame_action",        "frame_state",
    "pick_open_path",     "pick_save_path",      "plugin:window|title", "plugin:window|take_asked_page",
#ifdef QV_TEST_BUILD
    "test_dialog_answer", "test_require_chosen", "test_window_probe",   "test_window_snapshot",
    "test_window_eval",
#endif
};

}  // namespace

// The page each standing child window was last asked for and has not taken
// yet. "child-page-asked" reaches only a page already listening; a window
// still loading when it was asked again takes the page from here once it
// listens, so that no ask is lost between its address and its first event.
struct ShellRouter::AskedPages {
  std::mutex mu;
  std::map<std::string, std::string, std::less<>> pages;

  void put(const std::string& label, const std::string& page) {
    std::lock_guard lk(mu);
    pages.insert_or_assign(label, page);
  }
  void drop(std::string_view label) {
    std::lock_guard lk(mu);
    if (auto it = pages.find(label); it != pages.end()) pages.erase(it);
  }
  std::optional<std::string> take(std::string_view label) {
    std::lock_guard lk(mu);
    auto it = pages.find(label);
    if (it == pages.end()) return std::nullopt;
    std::string page = std::move(it->second);
    pages.erase(it);
    return page;
  }
};

std::optional<std::string> accept_child_page(const Json* page) {
  if (!page || !page->is_string()) return std::nullopt;
  const std::string& p = page->as_string();
  if (p.empty() || p.size() > 40) return std::nullopt;
  for (char c : p) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
  }
  return p;
}

bool well_formed_machine_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (char c : id) {
    if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == '-')) return false;
  }
  return true;
}

Json app_info_value() {
  std::string os = "linux", arch = "unknown";
  utsname u{};
  if (uname(&u) == 0) {
    os = qv::text::ascii_lower(u.sysname);
    arch = u.machine;
  }
  Json j = Json::object();
  j.push("version", QV_VERSION);
  j.push("os", os);
  j.push("arch", arch);
  j.push("reports", false);
  j.push("counts", false);
  j.push("updates", false);
  return j;
}

bool ShellRouter::owns(std::string_view command) {
  for (auto c : kOwned) {
    if (c == command) return true;
  }
  return false;
}

ShellRouter::ShellRouter(std::shared_ptr<CommandSink> next)
    : next_(std::move(next)), services_(std::make_shared<ShellServices>()), asked_(std::make_shared<AskedPages>()) {}

void ShellRouter::set_next(std::shared_ptr<CommandSink> next) {
  std::lock_guard lk(mu_);
  next_ = std::move(next);
}

void ShellRouter::set_services(ShellServices s) {
  auto next = std::make_shared<ShellServices>(std::move(s));
  std::lock_guard lk(mu_);
  services_ = std::move(next);
}

void ShellRouter::set_paired_machines(std::function<Result<std::vector<PairedMachine>, Json>()> list) {
  std::lock_guard lk(mu_);
  auto next = std::make_shared<ShellServices>(*services_);
  next->paired_machines = std::move(list);
  services_ = std::move(next);
}

void ShellRouter::connection_closed(std::uint64_t connection) {
  std::shared_ptr<CommandSink> next;
  {
    std::lock_guard lk(mu_);
    next = next_;
  }
  if (next) next->connection_closed(connection);
}

void ShellRouter::call(const CallContext& ctx, Json args, ChannelOpener channels,
                       std::function<void(CallAnswer)> reply) {
  if (!owns(ctx.command)) {
    std::shared_ptr<CommandSink> next;
    {
      std::lock_guard lk(mu_);
      next = next_;
    }
    next->call(ctx, std::move(args), std::move(channels), std::move(reply));
    return;
  }
  std::shared_ptr<ShellServices> sv;
  {
    std::lock_guard lk(mu_);
    sv = services_;
  }
  const std::string& cmd = ctx.command;
  if (!sv->windows && cmd != "pick_open_path" && cmd != "pick_save_path" && !cmd.starts_with("test_")) {
    reply(CallAnswer::internal(std::string(msg::kNoWindowHostRunning)));
    return;
  }
  WindowHost* host = sv->windows;

  if (cmd == "open_child_window") {
    const Json* surface = args.find("surface");
    if (!surface) return reply(CallAnswer::refused(msg::missing_key(cmd, "surface")));
    if (!surface->is_string())
      return reply(CallAnswer::refused(
          msg::mismatched_arg(cmd, "surface", msg::invalid_type(type_word(*surface), msg::kExpectedString))));
    const std::string& s = surface->as_string();
    if (s != "settings" && s != "connections" && s != "brokers")
      return reply(CallAnswer::refused(
          msg::mismatched_arg(cmd, "surface", msg::unknown_variant(s, {"settings", "connections", "brokers"}))));
    auto title = text_arg(ctx, args, "title", reply);
    if (!title) return;
    const Json* pagev = args.find("page");
    if (pagev && !pagev->is_null() && !pagev->is_string())
      return reply(CallAnswer::refused(
          msg::mismatched_arg(cmd, "page", msg::invalid_type(type_word(*pagev), msg::kExpectedString))));
    auto page = accept_child_page(pagev);
    WindowSpec spec;
    spec.label = s;
    spec.page = "/child.html" + (page ? "?page=" + *page : std::string());
    spec.title = *title;
    spec.width = 760;
    spec.height = 620;
    spec.min_width = 480;
    spec.min_height = 380;
    spec.owner = ctx.window;
    on_worker([sv, asked = asked_, host, spec = std::move(spec), page, reply] {
      if (host->exists(spec.label)) {
        if (auto f = host->focus(spec); !f.ok()) return reply(CallAnswer::internal(f.error()));
        if (page) {
          // Kept before the event goes: the page it wakes takes it, and a
          // page still loading takes it once it listens.
          asked->put(spec.label, *page);
          if (sv->events) sv->events->emit("child-page-asked", Json(*page));
        }
        return reply(CallAnswer::ok(Json()));
      }
      // The new window's address carries the page; an ask the window before
      // it never took is not handed to this one.
      asked->drop(spec.label);
      if (auto o = host->open(spec); !o.ok()) return reply(CallAnswer::internal(o.error()));
      reply(CallAnswer::ok(Json()));
    });
    return;
  }

  // The shell's own query of the page the calling child window was asked for
  // and has not taken yet (null when none): handed over once.
  if (cmd == "plugin:window|take_asked_page") {
    auto page = asked_->take(ctx.window);
    return reply(CallAnswer::ok(page ? Json(std::move(*page)) : Json()));
  }

  if (cmd == "open_machine_window") {
    auto machine = text_arg(ctx, args, "machine", reply);
    if (!machine) return;
    on_worker([sv, host, machine = *machine, reply] {
      std::vector<PairedMachine> list;
      if (sv->paired_machines) {
        auto r = sv->paired_machines();
        if (!r.ok()) return reply(CallAnswer::error(r.error()));
        list = std::move(r).value();
      }
      const PairedMachine* found = nullptr;
      for (const auto& m : list) {
        if (m.id == machine) found = &m;
      }
      if (!found) return reply(CallAnswer::internal(std::string(msg::kWindowHasNotPaired)));
      if (!well_formed_machine_id(found->id)) return reply(CallAnswer::internal(std::string(msg::kMachineNotMinted)));
      WindowSpec spec = main_window_spec();
      spec.label = "machine-" + found->id;
      spec.page = "/index.html?machine=" + found->id;
      spec.title = found->name;
      if (host->exists(spec.label)) {
        if (auto f = host->focus(spec); !f.ok())
          return reply(CallAnswer::internal(std::string(msg::kWindowNotOpened) + f.error()));
        return reply(CallAnswer::ok(Json()));
      }
      if (auto o = host->open(spec); !o.ok())
        return reply(CallAnswer::internal(std::string(msg::kWindowNotOpened) + o.error()));
      reply(CallAnswer::ok(Json()));
    });
    return;
  }

  if (cmd == "frame_state") {
    std::string label = ctx.window;
    on_worker([host, label, reply] {
      auto m = host->is_maximized(label);
      Json j = Json::object();
      j.push("maximized", m.ok() && m.value());
      reply(CallAnswer::ok(std::move(j)));
    });
    return;
  }

  // The shell's own query of the calling window's title: a machine window
  // bears the name its machine was paired under, which the page reads here
  // rather than from the list of machines, the settings window's business.
  if (cmd == "plugin:window|title") {
    std::string label = ctx.window;
    on_worker([host, label, reply] {
      auto t = host->title(label);
      if (!t.ok()) return reply(CallAnswer::internal(t.error()));
      reply(CallAnswer::ok(Json(t.value())));
    });
    return;
  }

  if (cmd == "frame_action") {
    auto a = text_arg(ctx, args, "action", reply);
    if (!a) return;
    auto action = frame_action_from(*a);
    if (!action)
      return reply(CallAnswer::refused(msg::mismatched_arg(
          cmd, "action", msg::unknown_variant(*a, {"startDrag", "toggleMaximize", "minimize", "close"}))));
    std::string label = ctx.window;
    on_worker([host, label, act = *action, reply] {
      if (act == FrameAction::ToggleMaximize) {
        auto m = host->is_maximized(label);
        if (!m.ok()) return reply(CallAnswer::internal(m.error()));
      }
      if (auto r = host->act(label, act); !r.ok()) return reply(CallAnswer::internal(r.error()));
      reply(CallAnswer::ok(Json()));
    });
    return;
  }

  if (cmd == "pick_open_path" || cmd == "pick_save_path") {
    bool save = cmd == "pick_save_path";
    std::string suggested;
    std::vector<SaveFilter> filters;
    if (save) {
      auto s = text_arg(ctx, args, "suggested", reply);
      if (!s) return;
      suggested = *s;
      const Json* f = args.find("filters");
      if (!f) return reply(CallAnswer::refused(msg::missing_key(cmd, "filters")));
      if (!f->is_array())
        return reply(CallAnswer::refused(
            msg::mismatched_arg(cmd, "filters", msg::invalid_type(type_word(*f), msg::kExpectedSequence))));
      for (const Json& e : f->as_array()) {
        const Json* name = e.find("name");
        const Json* exts = e.find("extensions");
        if (!e.is_object() || !name || !exts)
          return reply(CallAnswer::refused(msg::mismatched_arg(
              cmd, "filters",
              e.is_object() ? std::string(!name ? msg::kMissingFieldName : msg::kMissingFieldExtensions)
                            : msg::invalid_type(type_word(e), msg::kExpectedSaveFilter))));
        if (!name->is_string() || !exts->is_array())
          return reply(CallAnswer::refused(msg::mismatched_arg(cmd, "filters", msg::kFilterShape)));
        SaveFilter sf{name->as_string(), {}};
        for (const Json& x : exts->as_array()) {
          if (!x.is_string())
            return reply(CallAnswer::refused(
                msg::mismatched_arg(cmd, "filters", msg::invalid_type(type_word(x), msg::kExpectedString))));
          sf.extensions.push_back(x.as_string());
        }
        filters.push_back(std::move(sf));
      }
    }
    if (!sv->dialogs || !sv->chosen) return reply(CallAnswer::internal(std::string(msg::kNoFileDialogAvailable)));
    std::string owner = ctx.window;
    on_worker([sv, save, owner, suggested, filters, reply] {
      PickResult r = save ? sv->dialogs->pick_save(owner, suggested, filters) : sv->dialogs->pick_open(owner);
      if (!r.ok()) return reply(CallAnswer::internal(r.error()));
      if (!r.value()) return reply(CallAnswer::ok(Json()));
      auto accepted = sv->chosen->accept(std::move(*r.value()));
      if (!accepted.ok()) return reply(CallAnswer::rule(accepted.error()));
      reply(CallAnswer::ok(Json(std::move(accepted).value())));
    });
    return;
  }

#ifdef QV_TEST_BUILD
  if (cmd == "test_dialog_answer") {
    if (!sv->scripted) return reply(CallAnswer::internal(std::string(msg::kNoScriptedDialogs)));
    const Json* p = args.find("path");
    if (!p) return reply(CallAnswer::refused(msg::missing_key(cmd, "path")));
    if (p->is_null()) sv->scripted->push(std::nullopt);
    else if (p->is_string()) sv->scripted->push(p->as_string());
    else
      return reply(CallAnswer::refused(
          msg::mismatched_arg(cmd, "path", msg::invalid_type(type_word(*p), msg::kExpectedString))));
    return reply(CallAnswer::ok(Json()));
  }
  if (cmd == "test_require_chosen") {
    auto p = text_arg(ctx, args, "path", reply);
    if (!p) return;
    if (!sv->chosen) return reply(CallAnswer::internal(std::string(msg::kNoRegistry)));
    if (auto e = sv->chosen->require(*p)) return reply(CallAnswer::error(*e));
    return reply(CallAnswer::ok(Json()));
  }
  if (cmd == "test_window_eval") {
    // A benchmark's driver of a native window: the body of an async
    // function run in the window's page, its answer as JSON.
    if (!host) return reply(CallAnswer::internal(std::string(msg::kNoWindowHostRunning)));
    std::string label = ctx.window;
    if (const Json* l = args.find("label"); l && l->is_string()) label = l->as_string();
    auto body = text_arg(ctx, args, "script", reply);
    if (!body) return;
    on_worker([host, label, script = std::string(*body), reply] {
      auto r = host->evaluate(label, script);
      if (!r.ok()) return reply(CallAnswer::internal(r.error()));
      reply(CallAnswer::ok(std::move(r).value()));
    });
    return;
  }
  if (cmd == "test_window_probe" || cmd == "test_window_snapshot") {
    if (!host) return reply(CallAnswer::internal(std::string(msg::kNoWindowHostRunning)));
    std::string label = ctx.window;
    if (const Json* l = args.find("label"); l && l->is_string()) label = l->as_string();
    std::string path;
    if (cmd == "test_window_snapshot") {
      auto p = text_arg(ctx, args, "path", reply);
      if (!p) return;
      // Written only where the person chose in the program's own dialog.
      if (!sv->chosen) return reply(CallAnswer::internal(std::string(msg::kNoFileDialogAvailable)));
      if (auto e = sv->chosen->require(*p)) return reply(CallAnswer::error(*e));
      path = *p;
    }
    on_worker([host, label, path, reply] {
      if (path.empty()) {
        auto r = host->probe(label);
        if (!r.ok()) return reply(CallAnswer::internal(r.error()));
        return reply(CallAnswer::ok(std::move(r).value()));
      }
      auto r = host->snapshot(label, path);
      if (!r.ok()) return reply(CallAnswer::internal(r.error()));
      reply(CallAnswer::ok(Json()));
    });
    return;
  }
#endif
  reply(CallAnswer::refused(msg::command_not_found(cmd)));
}

namespace {

class BuiltinSink final : public CommandSink {
 public:
  void call(const CallContext& ctx, Json args, ChannelOpener channels, std::function<void(CallAnswer)> reply) override {
    if (ctx.command == "app_info") return reply(CallAnswer::ok(app_info_value()));
#ifdef QV_TEST_BUILD
    if (ctx.command == "test_channel") {
      // Sends `count` messages (each padded with `size` bytes) and the end
      // marker, then answers how many went out.
      const Json* count = args.find("count");
      const Json* size = args.find("size");
      const Json* ref = args.find("onMessage");
      if (!count || !count->is_integer()) return reply(CallAnswer::refused(msg::missing_key(ctx.command, "count")));
      if (!ref) return reply(CallAnswer::refused(msg::missing_key(ctx.command, "onMessage")));
      auto ch = channels.open(*ref);
      if (!ch) return reply(CallAnswer::refused(msg::mismatched_arg(ctx.command, "onMessage", msg::kExpectedChannel)));
      std::uint64_t n = count->as_uint();
      std::size_t pad = size && size->is_integer() ? static_cast<std::size_t>(size->as_uint()) : 0;
      std::thread([ch, n, pad, reply] {
        for (std::uint64_t i = 0; i < n; ++i) {
          Json m = Json::object();
          m.push("n", i);
          if (pad) m.push("pad", std::string(pad, 'x'));
          if (!ch->send(std::move(m))) return reply(CallAnswer::internal(std::string(msg::kWindowClosed)));
        }
        ch->end();
        Json r = Json::object();
        r.push("sent", n);
        reply(CallAnswer::ok(std::move(r)));
      }).detach();
      return;
    }
#endif
    reply(CallAnswer::refused(msg::command_not_found(ctx.command)));
  }
};

}  // namespace

std::shared_ptr<CommandSink> make_builtin_sink() { return std::make_shared<BuiltinSink>(); }

std::optional<FrameAction> frame_action_from(std::string_view s) {
  if (s == "startDrag") return FrameAction::StartDrag;
  if (s == "toggleMaximize") return FrameAction::ToggleMaximize;
  if (s == "minimize") return FrameAction::Minimize;
  if (s == "close") return FrameAction::Close;
  return std::nullopt;
}

WindowSpec main_window_spec() {
  WindowSpec s;
  s.label = "main";
  s.page = "/index.html";
  s.title = "Quorvantel";
  s.width = 1440;
  s.height = 900;
  s.min_width = 900;
  s.min_height = 560;
  return s;
}

}  // namespace qv::shell
