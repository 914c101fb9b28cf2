#pragma once
// The backend's only way to the window shell: emit events, change the window, and the
// command table the shell takes the page's calls by. Free of GTK so that commands, lifecycle
// and pumps can be tested with a recorder in place of a window.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "varnel/json/json_text.hpp"

namespace varnel_gui {

// Event payloads: JSON that a varnel::json::TextWriter wrote, or that JsonText::checked passed.
using JsonText = varnel::json::JsonText;

// Outcome of a window operation: the error text for the page, or nullopt on success.
using ErrorText = std::optional<std::string>;

class ShellPort {
 public:
  // Receives a window operation's outcome, once, on the GTK thread (or on the calling thread
  // when the window is already gone).
  using Done = std::function<void(ErrorText)>;

  virtual ~ShellPort() = default;

  // Sends `event` to every page listener of that name, with `json_payload` as its value (valid
  // by its type, so it is not parsed again). Any thread; never blocks on the GTK thread.
  // Events (of every kind below) emitted by one thread reach the page in the order emitted.
  // Whether the page received it is not reported. Not bounded: for the few events a
  // connection's life brings (status, company, health).
  virtual void emit(std::string_view event, JsonText json_payload) = 0;

  // The bounded form, for events that come as fast as the market (trades). Takes the event
  // and returns true while fewer than a fixed number of events wait for the page; otherwise
  // leaves `json_payload` as it was, returns false and calls `room` once, from any thread,
  // when the page has caught up enough for the caller to try again. Never blocks.
  virtual bool try_emit(std::string_view event, JsonText& json_payload,
                        std::function<void()> room) = 0;

  // The newest state of a whole-picture event (the depth frame): while an earlier one of the
  // same name still waits for the page, it is replaced in its place, so the page is never
  // more than one frame behind. Any thread; never blocks; not counted against try_emit's
  // bound.
  virtual void emit_latest(std::string_view event, JsonText json_payload) = 0;

  // Sets the title of the window "main"; nothing happens when it is gone. Any thread;
  // does not wait for the change.
  virtual void set_title(std::string title) = 0;

  // Keeps the window "main" above other windows, or stops doing so, then calls `done`. Any
  // thread; never waits for the GTK thread.
  virtual void set_always_on_top(bool enabled, Done done) = 0;

  // Closes the window "main" (once it is gone the event loop ends), then calls `done`. Any
  // thread; never waits for the GTK thread.
  virtual void close_window(Done done) = 0;
};

// JSON types a command argument may take. The shell rejects any other value before the
// command runs.
enum class ArgType {
  String,              // a JSON String
  NonNegativeInteger,  // a whole JSON number from 0 to 2^64 - 1
  Boolean,             // true or false
};

struct ArgSignature {
  std::string name;
  ArgType type;
};

// The arguments of one call, already checked against the command's signature.
class CommandArgs {
 public:
  using Value = std::variant<std::string, std::uint64_t, bool>;

  void set(std::string name, Value value) {
    for (auto& [key, held] : values_) {
      if (key == name) {
        held = std::move(value);
        return;
      }
    }
    values_.emplace_back(std::move(name), std::move(value));
  }

  // Each getter throws std::logic_error naming the argument when the command's signature did not
  // declare it with that type: a mismatch between the table and the command's body.
  const std::string& string(std::string_view name) const { return get<std::string>(name); }
  std::uint64_t non_negative_integer(std::string_view name) const {
    return get<std::uint64_t>(name);
  }
  bool boolean(std::string_view name) const { return get<bool>(name); }

  std::size_t size() const { return values_.size(); }

 private:
  template <typename T>
  const T& get(std::string_view name) const {
    for (const auto& [key, held] : values_) {
      if (key == name) {
        if (const T* value = std::get_if<T>(&held)) return *value;
        throw std::logic_error("Command argument '" + key + "' has another type than asked for");
      }
    }
    throw std::logic_error("Command argument '" + std::string(name) + "' was not declared");
  }

  std::vector<std::pair<std::string, Value>> values_;
};

// The answer to one page call. Copies share one answer: the first resolve or reject wins and
// later ones do nothing. If the last copy goes away unanswered the page's call is rejected
// with "Command '<name>' ended without a reply", so a promise never hangs and never resolves
// to undefined. Any thread.
class Reply {
 public:
  // Receives (true, JSON text) or (false, error text) exactly once, on the answering thread.
  using Sink = std::function<void(bool ok, std::string text)>;

  Reply(std::string command, Sink sink)
      : state_(std::make_shared<State>(std::move(command), std::move(sink))) {}

  // `json_text` is the reply's JSON; the shell rejects the call instead when it is not valid.
  void resolve(std::string json_text) const { state_->answer(true, std::move(json_text)); }
  // An empty success: the page's promise resolves with null.
  void resolve_null() const { state_->answer(true, "null"); }
  void reject(std::string error_text) const { state_->answer(false, std::move(error_text)); }

  bool answered() const { return state_->answered.load(); }
  const std::string& command() const { return state_->command; }

 private:
  struct State {
    State(std::string name, Sink s) : command(std::move(name)), sink(std::move(s)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { answer(false, "Command '" + command + "' ended without a reply"); }

    void answer(bool ok, std::string text) noexcept {
      if (answered.exchange(true)) return;
      try {
        sink(ok, std::move(text));
      } catch (...) {
        // A sink that throws has nowhere to report to; the call stays unanswered.
      }
    }

    std::string command;
    Sink sink;
    std::atomic<bool> answered{false};
  };

  std::shared_ptr<State> state_;
};

// One command the page may call: its name, its arguments and what takes a call of it.
struct Command {
  std::string name;
  std::vector<ArgSignature> args;  // all required; keys not listed here are ignored
  // Takes one call whose arguments were checked against `args`. Called on the GTK main thread;
  // must not block: it hands the call on, and from then on owns answering `reply`. What it
  // throws is the call's error.
  std::function<void(CommandArgs args, Reply reply)> run;
};

// The shell finds a call's command here by its name and answers "Unknown command: <name>"
// for any other.
using CommandTable = std::vector<Command>;

}  // namespace varnel_gui
