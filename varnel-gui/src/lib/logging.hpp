#pragma once
// The process-wide logger: standard output (or standard error while standard output carries a
// recording), INFO and above, one line per event with a timestamp, the level, the target
// (`varnel_gui`, `varnel::ibkr`, or a library's log domain) and the message.

#include <spdlog/common.h>

#include <functional>

namespace varnel_gui {

// Whether log lines carry colour, given the value of NO_COLOR (nullptr when unset): only a
// non-empty value turns colour off.
bool colour_wanted(const char* no_color);

enum class LogOutput { StandardOutput, StandardError };

// Puts a sink inside another: the program passes varnel::ibkr::escaping_sink, which makes every
// text a peer sent harmless to a terminal (this library does not link the TWS client's).
using SinkDecorator = std::function<spdlog::sink_ptr(spdlog::sink_ptr)>;

// Registers the loggers `varnel_gui` (also the default logger) and `varnel::ibkr`, both
// writing to `output` through `decorate`'s sink when given (GLib's records too, routed into the
// default logger's sinks). Throws std::runtime_error beginning "Unable to install global
// subscriber" when they are already installed. Call once, at start-up, before any thread.
void install_logger(bool colour, LogOutput output = LogOutput::StandardOutput,
                    const SinkDecorator& decorate = nullptr);

}  // namespace varnel_gui
