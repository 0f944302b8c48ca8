// The program's windows: native WebKitGTK windows, browser tabs or none.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/core/json.h"
#include "qv/core/result.h"

namespace qv::shell {

enum class FrameAction : unsigned char { StartDrag, ToggleMaximize, Minimize, Close };
std::optional<FrameAction> frame_action_from(std::string_view s);  // "startDrag", ...

struct WindowSpec {
  std::string label;
  std::string page;  // "/index.html", "/child.html?page=x", "/index.html?machine=ID"
  std::string title;
  int width = 1440, height = 900;
  int min_width = 900, min_height = 560;
  std::string owner;  // label of the owning window; empty: top level
};

WindowSpec main_window_spec();

// Opens addresses for windows: the bridge's one-time launch addresses.
using Launcher = std::function<std::string(std::string_view label, std::string_view page)>;

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Builds a window; refused when a window stands under the label.
  virtual Status open(const WindowSpec& spec) = 0;
  virtual bool exists(std::string_view label) = 0;
  // Brings the standing window of `spec.label` forward for a request that
  // would otherwise have built it as `spec`. A browser tab cannot be seen
  // closing from here, so it is announced again at `spec.page`, the latest
  // request's page, with the title and owner it was made with.
  virtual Status focus(const WindowSpec& spec) = 0;
  virtual Result<bool, std::string> is_maximized(std::string_view label) = 0;
  // The title the window was made with (a machine window bears the machine's name).
  virtual Result<std::string, std::string> title(std::string_view label) = 0;
  virtual Status act(std::string_view label, FrameAction action) = 0;
  // Takes the window out of the minimised state, shows it and focuses it;
  // failures are ignored. Browser mode opens the main window in the browser
  // again, from a fresh launch address; headless mode does nothing.
  virtual void present(std::string_view label) = 0;
  virtual std::vector<std::string> labels() = 0;

  // Called (on the event-loop thread) when the main window is asked to close;
  // the window stays open. By default the program quits.
  virtual void on_main_close(std::function<void()> fn) = 0;
  // Destroys a window outright (the exit routine's last step).
  virtual void destroy(std::string_view label) = 0;

  // Runs the event loop on the calling (main) thread until quit().
  virtual int run() = 0;
  virtual void quit(int code = 0) = 0;

  // Whether file dialogs can be shown (a display and GTK).
  virtual bool can_show_dialogs() const = 0;
  // Runs `fn` on the event-loop thread and waits for it (at once when called
  // there).
  virtual void run_on_loop(std::function<void()> fn) = 0;
  // The native window (a GtkWidget*), or nullptr. Event-loop thread only.
  virtual void* native_handle(std::string_view label) { return nullptr; }

  // For tests: the web view's size, its state, and a picture of it.
  virtual Result<std::pair<int, int>, std::string> inner_size(std::string_view label) {
    return err(std::string("not a native window"));
  }
  virtual Result<Json, std::string> probe(std::string_view label) { return err(std::string("not a native window")); }
  virtual Status snapshot(std::string_view label, const std::string& png_path) {
    return err(std::string("not a native window"));
  }
  // Runs `body` as the body of an async function in the window's page and
  // answers what it returns (awaited), as JSON.
  virtual Result<Json, std::string> evaluate(std::string_view label, const std::string& body) {
    return err(std::string("not a native window"));
  }
};

enum class WindowMode : unsigned char { Native, Browser, Headless };

// Native WebKitGTK windows; fails when GTK cannot open the display.
Result<std::unique_ptr<WindowHost>, std::string> make_native_host(Launcher launcher);
// Browser mode opens the main window's address with xdg-open and leaves a
// child window to `opened`, which tells the page that asked for it (GTK is
// still used for dialogs when `with_gtk`); headless only prints and records
// addresses.
std::unique_ptr<WindowHost> make_plain_host(
    WindowMode mode, Launcher launcher, bool with_gtk,
    std::function<void(const WindowSpec& spec, std::string_view address)> opened = {});
// Initialises GTK without exiting on failure; true when a display was opened.
bool gtk_available();

}  // namespace qv::shell
