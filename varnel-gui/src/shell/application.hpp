#pragma once
// The window shell: one GTK window hosting the embedded page in a WebKit view, and the bridge
// between that page and the backend. Free of GTK so start-up code can include it.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "shell_port.hpp"

namespace varnel_gui::shell {

struct WindowDescription {
  std::string label;  // the name the backend finds the window by
  std::string title;  // at start
  int width = 0;      // inner size, logical pixels
  int height = 0;
  int min_width = 0;  // the window cannot be made smaller than this
  int min_height = 0;
};

struct AppDescription {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-DNS; also the desktop entry's and the icon's name
  WindowDescription window;
  std::string content_security_policy;  // sent with every page file
  std::string resource_prefix;          // GResource folder holding the page's files
  std::string entry_document;           // file in that folder the window opens
};

// The application could not be built; the text says what failed and with which value.
class ShellError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs once on the main thread, after the window exists and before the first page command
// is handled. The port stays usable from any thread for as long as anyone holds it.
using SetupHook = std::function<void(std::shared_ptr<ShellPort> port)>;

// The shell's name and the toolkit versions, for the start line. Any thread.
std::string shell_name();

class Application {
 public:
  // Opens the display and builds the window and its web view (not yet shown). The calling
  // thread becomes the GTK thread: construct, run and destroy on it. Throws ShellError.
  Application(AppDescription description, CommandTable commands, SetupHook setup);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the setup hook, shows the window with its page and runs the GTK main loop until the
  // window is closed. Returns the process exit status. Once, on the GTK thread.
  int run();

  // The backend's way in. After run() has returned, events are dropped and window
  // operations fail with "Window '<label>' is closed".
  std::shared_ptr<ShellPort> port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnel_gui::shell
