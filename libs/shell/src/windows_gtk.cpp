// Native windows (WebKitGTK 4.1, GTK 3), the GTK file chooser, and the plain
// hosts of browser and headless mode. The only file that sees GTK headers.
#include <dirent.h>
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "messages.h"
#include "qv/shell/assets.h"
#include "qv/shell/dialogs.h"
#include "qv/shell/windows.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

extern char** environ;

namespace qv::shell {
namespace {

std::thread::id g_loop_thread;
std::once_flag g_gtk_once;
bool g_gtk_ok = false;

// WebKitGTK is opened when native windows are first asked for, not when the
// program starts: it and the hundred libraries it brings in took longer to
// load than all the rest of the program's start, and the browser and
// headless modes never use it. Only its headers are built against; the few
// functions the native windows call are looked up once.
#define QV_WEBKIT_FUNCTIONS(X)                                     \
  X(webkit_web_view_get_type)                                      \
  X(webkit_web_view_new)                                           \
  X(webkit_web_view_get_settings)                                  \
  X(webkit_web_view_load_uri)                                      \
  X(webkit_web_view_is_loading)                                    \
  X(webkit_web_view_get_uri)                                       \
  X(webkit_web_view_get_title)                                     \
  X(webkit_web_view_get_snapshot)                                  \
  X(webkit_web_view_get_snapshot_finish)                           \
  X(webkit_settings_set_enable_developer_extras)                   \
  X(webkit_settings_set_javascript_can_open_windows_automatically) \
  X(webkit_navigation_policy_decision_get_type)                    \
  X(webkit_navigation_policy_decision_get_navigation_action)       \
  X(webkit_navigation_action_get_request)                          \
  X(webkit_uri_request_get_uri)                                    \
  X(webkit_policy_decision_ignore)                                 \
  X(webkit_settings_set_hardware_acceleration_policy)              \
  X(webkit_web_view_call_async_javascript_function)                \
  X(webkit_web_view_call_async_javascript_function_finish)         \
  X(jsc_value_is_string)                                           \
  X(jsc_value_to_string)

struct WebKit {
#define QV_WEBKIT_POINTER(name) decltype(&::name) name = nullptr;
  QV_WEBKIT_FUNCTIONS(QV_WEBKIT_POINTER)
#undef QV_WEBKIT_POINTER
};

std::once_flag g_webkit_once;
WebKit g_webkit;
std::string g_webkit_failure;  // empty once every function was found

// Opens WebKitGTK once; the reason it could not be, or nothing.
const std::string& open_webkit() {
  std::call_once(g_webkit_once, [] {
    void* lib = ::dlopen(QV_WEBKIT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = ::dlerror();
      g_webkit_failure = why ? why : std::string(msg::kWebKitNotOpened);
      return;
    }
#define QV_WEBKIT_LOOKUP(name)                                              \
  g_webkit.name = reinterpret_cast<decltype(&::name)>(::dlsym(lib, #name)); \
  if (!g_webkit.name && g_webkit_failure.empty()) g_webkit_failure = QV_WEBKIT_LIBRARY " has no " #name;
    QV_WEBKIT_FUNCTIONS(QV_WEBKIT_LOOKUP)
#undef QV_WEBKIT_LOOKUP
  });
  return g_webkit_failure;
}

// The calls below go through the functions looked up (the headers' type
// macros too, which call the *_get_type functions).
#define webkit_web_view_get_type g_webkit.webkit_web_view_get_type
#define webkit_web_view_new g_webkit.webkit_web_view_new
#define webkit_web_view_get_settings g_webkit.webkit_web_view_get_settings
#define webkit_web_view_load_uri g_webkit.webkit_web_view_load_uri
#define webkit_web_view_is_loading g_webkit.webkit_web_view_is_loading
#define webkit_web_view_get_uri g_webkit.webkit_web_view_get_uri
#define webkit_web_view_get_title g_webkit.webkit_web_view_get_title
#define webkit_web_view_get_snapshot g_webkit.webkit_web_view_get_snapshot
#define webkit_web_view_get_snapshot_finish g_webkit.webkit_web_view_get_snapshot_finish
#define webkit_settings_set_enable_developer_extras g_webkit.webkit_settings_set_enable_developer_extras
#define webkit_settings_set_javascript_can_open_windows_automatically \
  g_webkit.webkit_settings_set_javascript_can_open_windows_automatically
#define webkit_navigation_policy_decision_get_type g_webkit.webkit_navigation_policy_decision_get_type
#define webkit_navigation_policy_decision_get_navigation_action \
  g_webkit.webkit_navigation_policy_decision_get_navigation_action
#define webkit_navigation_action_get_request g_webkit.webkit_navigation_action_get_request
#define webkit_uri_request_get_uri g_webkit.webkit_uri_request_get_uri
#define webkit_policy_decision_ignore g_webkit.webkit_policy_decision_ignore
#define webkit_settings_set_hardware_acceleration_policy g_webkit.webkit_settings_set_hardware_acceleration_policy
#define webkit_web_view_call_async_javascript_function g_webkit.webkit_web_view_call_async_javascript_function
#define webkit_web_view_call_async_javascript_function_finish \
  g_webkit.webkit_web_view_call_async_javascript_function_finish
#define jsc_value_is_string g_webkit.jsc_value_is_string
#define jsc_value_to_string g_webkit.jsc_value_to_string

// Runs `fn` on the GTK loop and waits for it; at once when already there.
void on_gtk_loop(std::function<void()> fn) {
  if (std::this_thread::get_id() == g_loop_thread) {
    fn();
    return;
  }
  struct Job {
    std::function<void()> fn;
    std::promise<void> done;
  };
  auto* job = new Job{std::move(fn), {}};
  auto fut = job->done.get_future();
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* j = static_cast<Job*>(p);
        try {
          j->fn();
        } catch (...) {
        }
        j->done.set_value();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer p) { delete static_cast<Job*>(p); });
  fut.wait();
}

// One asynchronous call of a view (a snapshot, a script) that a thread off
// the GTK loop waits for. Shared with the call's callback, which may run
// after the waiter gave up.
struct ViewCall {
  // Reads the call's outcome into `error` or `out`; runs with `mu` held.
  using Finish = void (*)(GObject* src, GAsyncResult* res, ViewCall& call);
  Finish finish = nullptr;
  std::string in;  // what the finish needs (the picture's path)
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::string error;
  std::string out;  // what the call answered (the script's JSON text)

  // The call failed: in its own words, or in `otherwise` when it gave none.
  void fail(GError* e, std::string_view otherwise) {
    error = e ? std::string(e->message) : std::string(otherwise);
    if (e) g_error_free(e);
  }
};

void view_call_done(GObject* src, GAsyncResult* res, gpointer p) {
  auto holder = std::unique_ptr<std::shared_ptr<ViewCall>>(static_cast<std::shared_ptr<ViewCall>*>(p));
  auto& call = **holder;
  std::lock_guard lk(call.mu);
  call.finish(src, res, call);
  call.done = true;
  call.cv.notify_all();
}

void spawn_detached(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0) {
    std::thread([pid] {
      int st = 0;
      waitpid(pid, &st, 0);
    }).detach();
  }
}

// The windows' icon: the brand mark among the embedded pages' files.
GdkPixbuf* window_icon() {
  static GdkPixbuf* icon = []() -> GdkPixbuf* {
    std::string why(msg::kIconNotEmbedded);
    for (const auto& a : embedded_assets().assets) {
      if (a.path != "/brand/icon.svg") continue;
      auto bytes = brotli_decompress(a.data, a.size, a.raw_size);
      if (!bytes.ok()) {
        why = bytes.error();
        break;
      }
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
      GError* e = nullptr;
      gdk_pixbuf_loader_set_size(loader, 128, 128);
      if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), &e) &&
          gdk_pixbuf_loader_close(loader, &e)) {
        GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader);
        if (p) g_object_ref(p);
        g_object_unref(loader);
        if (p) return p;
        why = msg::kIconDidNotDecode;
      } else {
        why = e ? std::string(e->message) : std::string(msg::kIconDidNotDecode);
        if (e) g_error_free(e);
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
      }
      break;
    }
    std::fprintf(stderr, "WARN shell: failed to load the default window icon from the application icon resource: %s\n",
                 why.c_str());
    return nullptr;
  }();
  return icon;
}

// Whether the machine has a GPU to draw with: a render node of the kernel's
// direct rendering. Without one, WebKit's composited drawing runs on a
// software renderer of OpenGL, which drew a result's scroll at 20 to 24
// frames a second where drawing without compositing kept 60 (1440 x 900,
// 100,000 rows, under Xvfb).
bool has_render_node() {
  DIR* d = ::opendir("/dev/dri");
  if (!d) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    if (std::string_view(e->d_name).starts_with("renderD")) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// The work area of the screen a new window opens on: the monitor under the
// pointer, as GTK centres a window there, else the primary or first one.
GdkRectangle work_area(GtkWidget* win) {
  GdkRectangle area{0, 0, 0, 0};
  GdkDisplay* d = gtk_widget_get_display(win);
  GdkMonitor* m = nullptr;
  GdkSeat* seat = gdk_display_get_default_seat(d);
  if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    m = gdk_display_get_monitor_at_point(d, x, y);
  }
  if (!m) m = gdk_display_get_primary_monitor(d);
  if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  if (m) gdk_monitor_get_workarea(m, &area);
  return area;
}

// A window's opening and least inner size: its own where the screen has
// room, else what the work area holds once the frame's edges are counted,
// so that no part of a new window, its strip and buttons above all, lies
// off the screen.
struct Fit {
  int width, height, min_width, min_height;
};

Fit fit_to_screen(GtkWidget* win, const WindowSpec& spec) {
  Fit fit{spec.width, spec.height, spec.min_width, spec.min_height};
  const GdkRectangle area = work_area(win);
  if (area.width <= 0 || area.height <= 0) return fit;
  // The client-side frame's edges around the page: what the realised
  // window is wider and taller than the size asked of it.
  gtk_window_set_default_size(GTK_WINDOW(win), spec.width, spec.height);
  gtk_widget_realize(win);
  int inner_w = 0, inner_h = 0;
  gtk_window_get_size(GTK_WINDOW(win), &inner_w, &inner_h);
  GdkWindow* gw = gtk_widget_get_window(win);
  const int edge_w = gw ? std::max(0, gdk_window_get_width(gw) - inner_w) : 0;
  const int edge_h = gw ? std::max(0, gdk_window_get_height(gw) - inner_h) : 0;
  const int room_w = std::max(1, area.width - edge_w);
  const int room_h = std::max(1, area.height - edge_h);
  fit.width = std::min(fit.width, room_w);
  fit.height = std::min(fit.height, room_h);
  fit.min_width = std::min(fit.min_width, fit.width);
  fit.min_height = std::min(fit.min_height, fit.height);
  return fit;
}

struct NativeWindow {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

class NativeHost final : public WindowHost {
 public:
  explicit NativeHost(Launcher launcher) : launcher_(std::move(launcher)) {}

  Status open(const WindowSpec& spec) override {
    Status st;
    std::string address = launcher_(spec.label, spec.page);
    on_gtk_loop([&] { st = build(spec, address); });
    return st;
  }

  bool exists(std::string_view label) override {
    std::lock_guard lk(mu_);
    return windows_.contains(std::string(label));
  }

  Status focus(const WindowSpec& spec) override {
    return on_window(spec.label, [](NativeWindow& w) { gtk_window_present(GTK_WINDOW(w.window)); });
  }

  Result<bool, std::string> is_maximized(std::string_view label) override {
    Result<bool, std::string> r = err(std::string(msg::kWindowNotFound));
    on_gtk_loop([&] {
      if (auto* w = find(label)) r = static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(w->window)));
    });
    return r;
  }

  Result<std::string, std::string> title(std::string_view label) override {
    Result<std::string, std::string> r = err(std::string(msg::kWindowNotFound));
    on_gtk_loop([&] {
      if (auto* w = find(label)) r = std::string(gtk_window_get_title(GTK_WINDOW(w->window)) ?: "");
    });
    return r;
  }

  Status act(std::string_view label, FrameAction action) override {
    return on_window(label, [action](NativeWindow& w) {
      GtkWindow* win = GTK_WINDOW(w.window);
      switch (action) {
        case FrameAction::StartDrag: {
          GdkDisplay* d = gtk_widget_get_display(w.window);
          GdkSeat* seat = gdk_display_get_default_seat(d);
          GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
          if (!pointer) break;
          // The page asks on the press, and a quick click is over before the
          // ask arrives: a move begun then has no release to end it, and the
          // window would follow the pointer until the next click (which a
          // double click on the strip would spend ending it). Only a button
          // still held starts the move.
          int x = 0, y = 0;
          GdkModifierType held{};
          gdk_window_get_device_position(gdk_screen_get_root_window(gdk_display_get_default_screen(d)), pointer, &x, &y,
                                         &held);
          if (!(held & GDK_BUTTON1_MASK)) break;
          gtk_window_begin_move_drag(win, 1, x, y, GDK_CURRENT_TIME);
          break;
        }
        case FrameAction::ToggleMaximize:
          if (gtk_window_is_maximized(win)) gtk_window_unmaximize(win);
          else gtk_window_maximize(win);
          break;
        case FrameAction::Minimize: gtk_window_iconify(win); break;
        case FrameAction::Close:
          gtk_window_close(win);  // the same close request as the system's button
          break;
      }
    });
  }

  void present(std::string_view label) override {
    on_gtk_loop([&] {
      if (auto* w = find(label)) {
        gtk_window_deiconify(GTK_WINDOW(w->window));
        gtk_widget_show(w->window);
        gtk_window_present(GTK_WINDOW(w->window));
      }
    });
  }

  std::vector<std::string> labels() override {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (auto& [l, w] : windows_) out.push_back(l);
    return out;
  }

  void on_main_close(std::function<void()> fn) override {
    std::lock_guard lk(mu_);
    main_close_ = std::move(fn);
  }

  void destroy(std::string_view label) override {
    on_gtk_loop([&] {
      if (auto* w = find(label)) gtk_widget_destroy(w->window);
    });
  }

  int run() override {
    g_loop_thread = std::this_thread::get_id();
    gtk_main();
    return code_;
  }

  void quit(int code) override {
    code_ = code;
    g_idle_add(
        [](gpointer) -> gboolean {
          if (gtk_main_level() > 0) gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }

  bool can_show_dialogs() const override { return true; }
  void run_on_loop(std::function<void()> fn) override { on_gtk_loop(std::move(fn)); }

  void* native_handle(std::string_view label) override {
    auto* w = find(label);
    return w ? w->window : nullptr;
  }

  Result<std::pair<int, int>, std::string> inner_size(std::string_view label) override {
    Result<std::pair<int, int>, std::string> r = err(std::string(msg::kWindowNotFound));
    on_gtk_loop([&] {
      if (auto* w = find(label)) {
        GtkAllocation a;
        gtk_widget_get_allocation(GTK_WIDGET(w->view), &a);
        r = std::pair<int, int>(a.width, a.height);
      }
    });
    return r;
  }

  Result<Json, std::string> probe(std::string_view label) override {
    Result<Json, std::string> r = err(std::string(msg::kWindowNotFound));
    on_gtk_loop([&] {
      auto* w = find(label);
      if (!w) return;
      GtkAllocation a;
      gtk_widget_get_allocation(GTK_WIDGET(w->view), &a);
      int ww = 0, wh = 0;
      gtk_window_get_size(GTK_WINDOW(w->window), &ww, &wh);
      GdkGeometry g{};
      Json j = Json::object();
      j.push("width", a.width);
      j.push("height", a.height);
      j.push("windowWidth", ww);
      j.push("windowHeight", wh);
      j.push("decorated", static_cast<bool>(gtk_window_get_decorated(GTK_WINDOW(w->window))));
      j.push("title", std::string(gtk_window_get_title(GTK_WINDOW(w->window)) ?: ""));
      j.push("loading", static_cast<bool>(webkit_web_view_is_loading(w->view)));
      const char* uri = webkit_web_view_get_uri(w->view);
      j.push("uri", std::string(uri ? uri : ""));
      j.push("maximized", static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(w->window))));
      j.push("active", static_cast<bool>(gtk_window_is_active(GTK_WINDOW(w->window))));
      // Where the page lies in the desktop's window (anything above it that
      // is not the frame's edge is a band the page does not draw), the
      // window on the screen, and the work area of its screen.
      int vx = 0, vy = 0;
      gtk_widget_translate_coordinates(GTK_WIDGET(w->view), w->window, 0, 0, &vx, &vy);
      j.push("viewX", vx);
      j.push("viewY", vy);
      auto rect = [](const GdkRectangle& r) {
        Json o = Json::object();
        o.push("x", r.x);
        o.push("y", r.y);
        o.push("width", r.width);
        o.push("height", r.height);
        return o;
      };
      if (GdkWindow* gw = gtk_widget_get_window(w->window)) {
        GdkRectangle outer{};
        gdk_window_get_frame_extents(gw, &outer);
        j.push("outer", rect(outer));
        if (GdkMonitor* m = gdk_display_get_monitor_at_window(gtk_widget_get_display(w->window), gw)) {
          GdkRectangle area{};
          gdk_monitor_get_workarea(m, &area);
          j.push("workArea", rect(area));
        }
      }
      (void)g;
      r = std::move(j);
    });
    return r;
  }

  Status snapshot(std::string_view label, const std::string& png_path) override {
    auto finish = [](GObject* src, GAsyncResult* res, ViewCall& call) {
      GError* e = nullptr;
      cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &e);
      if (!s) return call.fail(e, msg::kSnapshotFailed);
      // Never through a link planted at the chosen name.
      int fd = ::open(call.in.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
      auto put = [](void* closure, const unsigned char* data, unsigned int n) -> cairo_status_t {
        int out = *static_cast<int*>(closure);
        while (n > 0) {
          ssize_t w = ::write(out, data, n);
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) return CAIRO_STATUS_WRITE_ERROR;
          data += w;
          n -= static_cast<unsigned int>(w);
        }
        return CAIRO_STATUS_SUCCESS;
      };
      if (fd < 0 || cairo_surface_write_to_png_stream(s, put, &fd) != CAIRO_STATUS_SUCCESS)
        call.error = msg::kCannotWritePicture;
      if (fd >= 0) ::close(fd);
      cairo_surface_destroy(s);
    };
    auto r = call_view(label, finish, png_path, std::chrono::seconds(20), msg::kSnapshotDidNotFinish,
                       [](WebKitWebView* view, gpointer holder) {
                         webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                                      WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, view_call_done, holder);
                       });
    if (!r) return err(std::move(r.error()));
    return {};
  }

  Result<Json, std::string> evaluate(std::string_view label, const std::string& body) override {
    // The body runs as an async function's; whatever it answers (a promise
    // awaited) comes back as its JSON text, so that only a string crosses.
    std::string wrapped = "const qvAnswer = await (async () => {\n" + body +
                          "\n})();\nreturn JSON.stringify(qvAnswer === undefined ? null : qvAnswer);";
    auto finish = [](GObject* src, GAsyncResult* res, ViewCall& call) {
      GError* e = nullptr;
      JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &e);
      if (!v) return call.fail(e, msg::kScriptFailed);
      if (jsc_value_is_string(v)) {
        char* t = jsc_value_to_string(v);
        call.out = t ? t : "";
        g_free(t);
      } else {
        call.error = msg::kScriptFailed;
      }
      g_object_unref(v);
    };
    auto text = call_view(label, finish, {}, std::chrono::seconds(600), msg::kScriptDidNotFinish,
                          [&wrapped](WebKitWebView* view, gpointer holder) {
                            webkit_web_view_call_async_javascript_function(
                                view, wrapped.c_str(), static_cast<gssize>(wrapped.size()), nullptr, nullptr, nullptr,
                                nullptr, view_call_done, holder);
                          });
    if (!text) return err(std::move(text.error()));
    auto parsed = parse_json(*text);
    if (!parsed.ok()) return err(std::string(msg::kScriptFailed));
    return std::move(parsed).value();
  }

 private:
  // Runs `fn` on the GTK loop with the window under `label`, and waits for
  // it; a label no window answers to is the refusal.
  Status on_window(std::string_view label, const std::function<void(NativeWindow&)>& fn) {
    Status st = err(std::string(msg::kWindowNotFound));
    on_gtk_loop([&] {
      if (auto* w = find(label)) {
        fn(*w);
        st = {};
      }
    });
    return st;
  }

  // Starts a call of the window's view on the GTK loop (`start` is handed
  // the view and the callback's data, to pass with view_call_done) and waits
  // for it to finish, or for `limit`. Answers what the call answered.
  Result<std::string, std::string> call_view(std::string_view label, ViewCall::Finish finish, std::string in,
                                             std::chrono::seconds limit, std::string_view late,
                                             const std::function<void(WebKitWebView*, gpointer)>& start) {
    auto call = std::make_shared<ViewCall>();
    call->finish = finish;
    call->in = std::move(in);
    auto started = on_window(label, [&](NativeWindow& w) { start(w.view, new std::shared_ptr<ViewCall>(call)); });
    if (!started) return err(std::move(started.error()));
    std::unique_lock lk(call->mu);
    if (!call->cv.wait_for(lk, limit, [&] { return call->done; })) return err(std::string(late));
    if (!call->error.empty()) return err(call->error);
    return call->out;
  }

  NativeWindow* find(std::string_view label) {
    std::lock_guard lk(mu_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : &it->second;
  }

  Status build(const WindowSpec& spec, const std::string& address) {
    {
      std::lock_guard lk(mu_);
      if (windows_.contains(spec.label)) return err(msg::window_exists(spec.label));
    }
    NativeWindow* owner = spec.owner.empty() ? nullptr : find(spec.owner);
    if (!spec.owner.empty() && !owner) return err(std::string(msg::kAskingWindowNoHandle));

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), spec.title.c_str());
    if (GdkPixbuf* icon = window_icon()) gtk_window_set_icon(GTK_WINDOW(win), icon);
    // No system caption: a title bar widget that is never shown keeps the
    // client-side frame, and with it the resize edges, while the page draws
    // its own strip. A shown one, even empty, takes the theme's header-bar
    // height above the page.
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_no_show_all(bar, TRUE);
    gtk_window_set_titlebar(GTK_WINDOW(win), bar);
    const Fit fit = fit_to_screen(win, spec);
    gtk_window_set_default_size(GTK_WINDOW(win), fit.width, fit.height);
    gtk_window_set_resizable(GTK_WINDOW(win), TRUE);
    gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
    if (owner) {
      gtk_window_set_transient_for(GTK_WINDOW(win), GTK_WINDOW(owner->window));
      gtk_window_set_destroy_with_parent(GTK_WINDOW(win), TRUE);
      gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), TRUE);
    }

    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    WebKitSettings* settings = webkit_web_view_get_settings(view);
#ifdef QV_TEST_BUILD
    // A measurement of the page through WebKit's remote inspector
    // (WEBKIT_INSPECTOR_HTTP_SERVER) needs the developer extras; only a test
    // build asked for it by name turns them on.
    static const bool inspect = std::getenv("QUORVANTEL_TEST_INSPECTOR") != nullptr;
#else
    static const bool inspect = false;
#endif
    webkit_settings_set_enable_developer_extras(settings, inspect ? TRUE : FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    static const bool gpu = has_render_node();
    if (!gpu) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_widget_set_size_request(GTK_WIDGET(view), fit.min_width, fit.min_height);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));

    auto* label = new std::string(spec.label);
    g_object_set_data_full(G_OBJECT(win), "qv-label", label, [](gpointer p) { delete static_cast<std::string*>(p); });
    g_signal_connect(win, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer self) -> gboolean {
                       auto* host = static_cast<NativeHost*>(self);
                       auto* l = static_cast<std::string*>(g_object_get_data(G_OBJECT(w), "qv-label"));
                       if (!l || *l != "main") return FALSE;  // other windows close
                       std::function<void()> fn;
                       {
                         std::lock_guard lk(host->mu_);
                         fn = host->main_close_;
                       }
                       if (fn) fn();
                       else host->quit(0);
                       return TRUE;  // held: the exit routine decides
                     }),
                     this);
    g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                       auto* host = static_cast<NativeHost*>(self);
                       auto* l = static_cast<std::string*>(g_object_get_data(G_OBJECT(w), "qv-label"));
                       if (!l) return;
                       std::lock_guard lk(host->mu_);
                       host->windows_.erase(*l);
                     }),
                     this);
    // Top-level navigation stays on the program's own pages.
    auto* origin = new std::string(address.substr(0, address.find('/', address.find("//") + 2)));
    g_object_set_data_full(G_OBJECT(view), "qv-origin", origin,
                           [](gpointer p) { delete static_cast<std::string*>(p); });
    g_signal_connect(
        view, "decide-policy",
        G_CALLBACK(+[](WebKitWebView* v, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer) -> gboolean {
          if (t == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
          auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
          WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(nav);
          WebKitURIRequest* r = webkit_navigation_action_get_request(a);
          const char* uri = webkit_uri_request_get_uri(r);
          auto* o = static_cast<std::string*>(g_object_get_data(G_OBJECT(v), "qv-origin"));
          std::string_view u = uri ? uri : "";
          bool own = o && (u == *o || u.starts_with(*o + "/"));
          if (t == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !own) {
            webkit_policy_decision_ignore(d);
            return TRUE;
          }
          return FALSE;
        }),
        nullptr);
    // A child window's page names itself in the interface's language, and
    // names itself again when the language changes: its title follows, so
    // the window is not left named in the language it was opened in.
    if (spec.page.starts_with("/child.html"))
      g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer w) {
                         const char* title = webkit_web_view_get_title(v);
                         if (title && *title) gtk_window_set_title(GTK_WINDOW(w), title);
                       }),
                       win);

    {
      std::lock_guard lk(mu_);
      windows_[spec.label] = NativeWindow{win, view};
    }
    GdkGeometry geom{};
    geom.min_width = fit.min_width;
    geom.min_height = fit.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geom, GDK_HINT_MIN_SIZE);
    webkit_web_view_load_uri(view, address.c_str());
    gtk_widget_show_all(win);
    gtk_window_present(GTK_WINDOW(win));
    return {};
  }

  Launcher launcher_;
  std::mutex mu_;
  std::map<std::string, NativeWindow> windows_;
  std::function<void()> main_close_;
  int code_ = 0;
};

// Browser mode (windows are tabs of the default browser) and headless mode
// (windows are addresses printed for somebody to open).
class PlainHost final : public WindowHost {
 public:
  PlainHost(WindowMode mode, Launcher launcher, bool with_gtk,
            std::function<void(const WindowSpec&, std::string_view)> opened)
      : mode_(mode), launcher_(std::move(launcher)), gtk_(with_gtk), opened_(std::move(opened)) {}

  Status open(const WindowSpec& spec) override {
    {
      std::lock_guard lk(mu_);
      if (labels_.contains(spec.label)) return err(msg::window_exists(spec.label));
      labels_.insert(spec.label);
      children_.erase(spec.label);
      if (spec.label != "main") {
        children_.emplace(spec.label, spec);
      } else {
        main_page_ = spec.page;
        main_title_ = spec.title;
      }
    }
    std::string address = launcher_(spec.label, spec.page);
    if (opened_) opened_(spec, address);
    // A child window becomes a tab of the browser that shows its owner, which
    // `opened_` tells; the default browser may be another one.
    if (mode_ == WindowMode::Browser && spec.owner.empty()) spawn_detached({"xdg-open", address});
    return {};
  }
  bool exists(std::string_view label) override {
    std::lock_guard lk(mu_);
    return labels_.contains(std::string(label));
  }
  // A browser tab can be neither brought forward nor seen closing from here,
  // and its launch address was good for one opening only. A window other
  // than the main one is therefore announced again with a fresh address: the
  // page that asked for a child window brings its tab forward when it still
  // has one and opens the address when the tab was closed; a window of its
  // own (a machine's) opens in the browser again; headless mode prints the
  // address again. The address is the latest request's: a tab opened from it
  // shows what was asked this time, not what the window was first made for.
  Status focus(const WindowSpec& spec) override {
    std::optional<WindowSpec> child;
    {
      std::lock_guard lk(mu_);
      if (!labels_.contains(spec.label)) return err(std::string(msg::kWindowNotFound));
      if (auto it = children_.find(spec.label); it != children_.end()) {
        it->second.page = spec.page;
        child = it->second;
      }
    }
    if (!child) return {};
    std::string address = launcher_(child->label, child->page);
    if (opened_) opened_(*child, address);
    if (mode_ == WindowMode::Browser && child->owner.empty()) spawn_detached({"xdg-open", address});
    return {};
  }
  Result<bool, std::string> is_maximized(std::string_view label) override {
    if (!exists(label)) return err(std::string(msg::kWindowNotFound));
    return false;
  }
  Result<std::string, std::string> title(std::string_view label) override {
    std::lock_guard lk(mu_);
    if (!labels_.contains(std::string(label))) return err(std::string(msg::kWindowNotFound));
    if (auto it = children_.find(std::string(label)); it != children_.end()) return it->second.title;
    return main_title_;
  }
  Status act(std::string_view label, FrameAction action) override {
    if (!exists(label)) return err(std::string(msg::kWindowNotFound));
    if (action == FrameAction::Close) {
      if (label == "main") {
        std::function<void()> fn;
        {
          std::lock_guard lk(mu_);
          fn = main_close_;
        }
        if (fn) fn();
        else quit(0);
      } else {
        std::lock_guard lk(mu_);
        labels_.erase(std::string(label));
        children_.erase(std::string(label));
      }
    }
    return {};
  }
  // The main window asked for again (a second start): a browser tab cannot
  // be brought forward from here, and the main window's launch address was
  // good for one opening, so the browser is handed a fresh one. Headless
  // mode has nothing to show it with; the second start prints an address.
  void present(std::string_view label) override {
    std::optional<std::string> page;
    {
      std::lock_guard lk(mu_);
      if (label == "main" && labels_.contains("main")) page = main_page_;
    }
    if (!page || mode_ != WindowMode::Browser) return;
    spawn_detached({"xdg-open", launcher_("main", *page)});
  }
  std::vector<std::string> labels() override {
    std::lock_guard lk(mu_);
    return {labels_.begin(), labels_.end()};
  }
  void on_main_close(std::function<void()> fn) override {
    std::lock_guard lk(mu_);
    main_close_ = std::move(fn);
  }
  void destroy(std::string_view label) override {
    std::lock_guard lk(mu_);
    labels_.erase(std::string(label));
    children_.erase(std::string(label));
  }
  int run() override {
    if (gtk_) {
      g_loop_thread = std::this_thread::get_id();
      gtk_main();
      return code_;
    }
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return quit_; });
    return code_;
  }
  void quit(int code) override {
    code_ = code;
    if (gtk_) {
      g_idle_add(
          [](gpointer) -> gboolean {
            if (gtk_main_level() > 0) gtk_main_quit();
            return G_SOURCE_REMOVE;
          },
          nullptr);
      return;
    }
    std::lock_guard lk(mu_);
    quit_ = true;
    cv_.notify_all();
  }
  bool can_show_dialogs() const override { return gtk_; }
  void run_on_loop(std::function<void()> fn) override {
    if (gtk_) on_gtk_loop(std::move(fn));
    else fn();
  }

 private:
  WindowMode mode_;
  Launcher launcher_;
  bool gtk_;
  std::function<void(const WindowSpec&, std::string_view)> opened_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
  int code_ = 0;
  std::set<std::string> labels_;
  std::map<std::string, WindowSpec> children_;  // the open windows but the main one, to announce again
  std::string main_page_;
  std::string main_title_;
  std::function<void()> main_close_;
};

class GtkDialogs final : public DialogProvider {
 public:
  explicit GtkDialogs(WindowHost& host) : host_(host) {}

  PickResult pick_open(std::string_view owner) override { return run(owner, false, {}, {}); }
  PickResult pick_save(std::string_view owner, std::string_view suggested,
                       const std::vector<SaveFilter>& filters) override {
    return run(owner, true, suggested, filters);
  }

 private:
  PickResult run(std::string_view owner, bool save, std::string_view suggested,
                 const std::vector<SaveFilter>& filters) {
    if (!host_.can_show_dialogs()) return err(std::string(msg::kNoDisplayForDialog));
    PickResult r = std::optional<std::string>();
    host_.run_on_loop([&] {
      auto* parent = static_cast<GtkWidget*>(host_.native_handle(owner));
      GtkWidget* d = gtk_file_chooser_dialog_new(
          nullptr, parent ? GTK_WINDOW(parent) : nullptr,
          save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, msg::kDialogCancel, GTK_RESPONSE_CANCEL,
          save ? msg::kDialogSave : msg::kDialogOpen, GTK_RESPONSE_ACCEPT, nullptr);
      GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
      gtk_file_chooser_set_select_multiple(fc, FALSE);
      if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        gtk_file_chooser_set_current_name(fc, std::string(suggested).c_str());
        for (const auto& f : filters) {
          GtkFileFilter* ff = gtk_file_filter_new();
          gtk_file_filter_set_name(ff, f.name.c_str());
          for (const auto& e : f.extensions) gtk_file_filter_add_pattern(ff, ("*." + e).c_str());
          gtk_file_chooser_add_filter(fc, ff);
        }
      }
      if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(fc)) {
          r = std::optional<std::string>(name);
          g_free(name);
        } else {
          r = err(std::string(msg::kUrlNotPath));
        }
      }
      gtk_widget_destroy(d);
    });
    return r;
  }

  WindowHost& host_;
};

}  // namespace

bool gtk_available() {
  std::call_once(g_gtk_once, [] {
    g_gtk_ok = gtk_init_check(nullptr, nullptr);
    if (g_gtk_ok) g_loop_thread = std::this_thread::get_id();
  });
  return g_gtk_ok;
}

Result<std::unique_ptr<WindowHost>, std::string> make_native_host(Launcher launcher) {
  if (!gtk_available()) return err(std::string(msg::kGtkNoDisplay));
  if (const std::string& failure = open_webkit(); !failure.empty()) return err(failure);
  return std::unique_ptr<WindowHost>(new NativeHost(std::move(launcher)));
}

std::unique_ptr<WindowHost> make_plain_host(WindowMode mode, Launcher launcher, bool with_gtk,
                                            std::function<void(const WindowSpec&, std::string_view)> opened) {
  if (with_gtk && !gtk_available()) with_gtk = false;
  return std::make_unique<PlainHost>(mode, std::move(launcher), with_gtk, std::move(opened));
}

std::unique_ptr<DialogProvider> make_gtk_dialogs(WindowHost& host) { return std::make_unique<GtkDialogs>(host); }

}  // namespace qv::shell
