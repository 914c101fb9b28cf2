#pragma once
// One line of a recording parsed as a JSON object, keeping the values of the keys a reader of
// format version 1 knows (at the top level only); any other key is passed over. Boost.JSON's
// event parser does the parsing, strict RFC 8259 with UTF-8 checked, and nothing is allocated per
// line once the first lines have sized the buffers. Lines of the writer's own plain shape are
// read first by a scanner that accepts only what is valid JSON beyond doubt and gives the values
// Boost.JSON would; everything else, errors included, is left to Boost.JSON.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::recording {

enum class Key : std::uint8_t {
  Kind,
  ReceivedUs,
  Format,
  Version,
  Symbol,
  StartedUtc,
  Source,
  LongName,
  Industry,
  Category,
  Position,
  Operation,
  Side,
  Price,
  Size,
  MarketMaker,
  Time,
  Exchange,
  State,
  Reason,
  Stream,
  Depth,
  Trades,
};
inline constexpr std::size_t kKeyCount = static_cast<std::size_t>(Key::Trades) + 1;

// "received_us" for Key::ReceivedUs.
std::string_view key_name(Key key) noexcept;

// One value as the line held it; only the member of its type is meaningful.
struct Value {
  enum class Type : std::uint8_t { String, Int64, Uint64, Double, Null, Bool, Container };
  Type type = Type::Null;
  std::string_view text;     // String: in the line itself, or in `unescaped`; valid until the
                             // next parse
  std::string unescaped;     // storage for a string with escapes (or one parsed in parts)
  std::int64_t int64 = 0;    // Int64
  std::uint64_t uint64 = 0;  // Uint64: only those above the int64 range come as this
  double number = 0.0;       // Double: the closest double to the digits written
};

class LineFields {
 public:
  LineFields();
  ~LineFields();
  LineFields(const LineFields&) = delete;
  LineFields& operator=(const LineFields&) = delete;

  // Parses `line`; nothing when it is one JSON object, else why not ("invalid UTF-8", "not a
  // JSON object", Boost.JSON's message for a syntax error). The values found replace the last
  // line's.
  std::optional<std::string> parse(std::string_view line);
  // The same through Boost.JSON alone: what parse must agree with on every line.
  std::optional<std::string> parse_general(std::string_view line);
  // The value of `key` in the line last parsed; nothing when the line has no such key.
  const Value* find(Key key) const noexcept {
    const auto i = static_cast<std::size_t>(key);
    return (present_ >> i & 1U) != 0 ? &values_[i] : nullptr;
  }

 private:
  friend struct FieldsHandler;
  struct Parsers;

  // True when `line` is a flat object of the writer's shape (no whitespace, strings of printable
  // ASCII without escapes, plain numbers of at most 15 characters, null), with its values kept.
  // False otherwise, and what it kept is to be replaced by the general parser's.
  bool parse_plain(std::string_view line) noexcept;

  std::array<Value, kKeyCount> values_;
  std::uint32_t present_ = 0;  // bit i: values_[i] was in the line
  std::unique_ptr<Parsers> parsers_;
};

}  // namespace varnel::recording
