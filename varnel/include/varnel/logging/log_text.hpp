#pragma once
// Text from a peer (TWS's error texts, company names, market makers, the page's messages) made
// safe to write to a log that a terminal shows: no byte of it can move the cursor, clear the
// screen, retitle the window or switch the terminal's character set.
//
// Applied in one place, a sink decorator every program puts around its log sinks, so that no
// call site can forget it.

#include <spdlog/sinks/sink.h>

#include <memory>
#include <string>
#include <string_view>

namespace varnel::ibkr {

// `text` with every C0 control and DEL written as an escape ("\x1b"; "\n", "\r" and "\t" so
// spelled), every C1 control (U+0080..U+009F) as "\u0080".."\u009f", and every ill-formed UTF-8
// sequence (a stray continuation byte, an overlong form, a surrogate, a value past U+10FFFF, a
// sequence cut short) replaced by U+FFFD, one for each maximal ill-formed part. Valid text
// otherwise unchanged, a backslash included. At most four bytes out for each byte in.
std::string escaped_for_log(std::string_view text);

// True when escaped_for_log would return `text` unchanged because it is printable ASCII alone.
bool plain_for_log(std::string_view text) noexcept;

// A sink that writes each message to `inner` with its payload (the logged text, not the pattern
// around it) passed through escaped_for_log. It holds no state of its own, so it is as
// thread-safe as `inner`. set_pattern, set_formatter and flush go to `inner`; a message is
// written when both this sink's level and `inner`'s allow it (this one starts at `inner`'s).
// Throws std::invalid_argument for a null `inner`.
std::shared_ptr<spdlog::sinks::sink> escaping_sink(std::shared_ptr<spdlog::sinks::sink> inner);

}  // namespace varnel::ibkr
