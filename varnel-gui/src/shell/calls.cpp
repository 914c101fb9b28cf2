/*
 * Turns message text into a table entry plus typed arguments, without running anything.
 * parse_call() checks the envelope, finds the command by name and passes its arguments to
 * check_args(), which converts them one at a time. The first failure ends the work and comes back
 * as text rather than as an exception.
 */
#include "calls.hpp"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace varnel_gui::shell {
namespace {

using nlohmann::json;

// Long values would bury the point of the message; the start is enough to recognise them.
constexpr std::size_t kShownValueBytes = 60;

std::string shown(const json& value) {
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() <= kShownValueBytes) return text;
  // Moves the cut back to the start of a character so that none is split. With a three-byte
  // character at bytes 59 to 61, byte 60 is a continuation byte, so the cut becomes 59 and the
  // result is 59 bytes plus the dots.
  std::size_t cut = kShownValueBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "...";
}

const char* describe(ArgType type) {
  switch (type) {
    case ArgType::String:
      return "a string";
    case ArgType::NonNegativeInteger:
      return "a non-negative integer";
    case ArgType::Boolean:
      return "a boolean";
  }
  return "a value";
}

std::optional<std::uint64_t> as_non_negative_integer(const json& value) {
  // Must come before the signed test, which is also true for unsigned values: 9223372036854775808
  // read as signed would turn negative and be refused.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
    return std::nullopt;
  }
  if (value.is_number_float()) {
    // A sender may write a whole number as 5.0; it still names a whole depth.
    const double d = value.get<double>();
    // The bound is strict because converting 2^64 or more to a 64-bit integer is undefined. So 5.0
    // gives 5, 5.5 fails the floor test, and 18446744073709551616, which the parser stores as a
    // double, is refused.
    constexpr double kTwoTo64 = 18446744073709551616.0;
    if (std::isfinite(d) && d >= 0 && d < kTwoTo64 && std::floor(d) == d) {
      return static_cast<std::uint64_t>(d);
    }
  }
  return std::nullopt;
}

// Nothing is coerced between types: the string "5" is no integer and 1 is no boolean.
std::optional<CommandArgs::Value> convert(const json& value, ArgType type) {
  switch (type) {
    case ArgType::String:
      if (value.is_string()) return CommandArgs::Value{value.get<std::string>()};
      break;
    case ArgType::NonNegativeInteger:
      if (auto n = as_non_negative_integer(value)) return CommandArgs::Value{*n};
      break;
    case ArgType::Boolean:
      if (value.is_boolean()) return CommandArgs::Value{value.get<bool>()};
      break;
  }
  return std::nullopt;
}

std::variant<CommandArgs, std::string> check_args(const Command& command, const json& args) {
  if (!args.is_null() && !args.is_object()) {
    return "Invalid arguments for command '" + command.name + "': expected a JSON object, got " +
           shown(args);
  }
  CommandArgs checked;
  for (const ArgSignature& arg : command.args) {
    // Null arguments act like an empty object, so a command that declares none accepts them. A key
    // that is present but holds null is found here and fails in convert(), as invalid rather than
    // missing.
    const auto found = args.is_object() ? args.find(arg.name) : args.end();
    if (!args.is_object() || found == args.end()) {
      return "Missing argument '" + arg.name + "' for command '" + command.name + "'";
    }
    auto value = convert(*found, arg.type);
    if (!value) {
      return "Invalid argument '" + arg.name + "' for command '" + command.name + "': expected " +
             describe(arg.type) + ", got " + shown(*found);
    }
    checked.set(arg.name, std::move(*value));
  }
  return checked;
}

}  // namespace

std::variant<PageCall, std::string> parse_call(std::string_view message,
                                               const CommandTable& table) {
  const json call = json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (call.is_discarded()) return std::string("Malformed bridge message: not valid JSON");
  if (!call.is_object()) return std::string("Malformed bridge message: expected a JSON object");
  const auto command = call.find("command");
  if (command == call.end() || !command->is_string()) {
    return std::string("Malformed bridge message: \"command\" must be a string");
  }
  // Refers into `call` and serves only the lookup; the returned PageCall points into the table,
  // which must therefore outlive it unchanged.
  const auto& name = command->get_ref<const std::string&>();
  const Command* found = nullptr;
  for (const Command& candidate : table) {
    if (candidate.name == name) {
      found = &candidate;
      break;
    }
  }
  if (found == nullptr) return "Unknown command: " + name;

  const auto args = call.find("args");
  // An absent "args" key becomes null, the same as one sent as null.
  auto checked = check_args(*found, args == call.end() ? json() : *args);
  if (auto* error = std::get_if<std::string>(&checked)) return std::move(*error);
  return PageCall{found, std::get<CommandArgs>(std::move(checked))};
}

bool is_json(std::string_view json_text) {
  return json::accept(json_text);
}

}  // namespace varnel_gui::shell
