/*
 * Turns the fields of one parsed line into a Header or a Record. Both entry points read through
 * Line, which checks that a key is there and has the right type and throws LineError naming the
 * kind and the key; small helpers then map words to enum values. Keys that a kind does not ask for
 * are not looked at, so extra ones do no harm. Strings are views into the parsed line until they
 * are copied into the result, which must happen before the next parse.
 */
#include "record_decoder.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <string_view>

#include "varnel/json/text_writer.hpp"
#include "varnel/recording/lines.hpp"

namespace varnel::recording {
namespace {

using namespace std::string_view_literals;

// Worded to end the sentence in mistyped. Both integer types read the same, as int64 reports a
// number out of range with a message of its own.
std::string_view type_name(Value::Type type) {
  switch (type) {
    case Value::Type::String:
      return "a string"sv;
    case Value::Type::Int64:
    case Value::Type::Uint64:
      return "an integer"sv;
    case Value::Type::Double:
      return "a number with a fraction or exponent"sv;
    case Value::Type::Null:
      return "null"sv;
    case Value::Type::Bool:
      return "a boolean"sv;
    case Value::Type::Container:
      return "an object or array"sv;
  }
  return "a value"sv;
}

// A value from the file for a message: escaped, and cut short, since a line may be a megabyte.
std::string quoted(std::string_view text) {
  constexpr std::size_t kShown = 40;
  std::string out;
  json::append_string(out, text.substr(0, kShown));
  // Goes in before the closing quote, so a text of 45 bytes shows as its first 40 and then ...
  // inside the quotes.
  if (text.size() > kShown) out.insert(out.size() - 1, "...");
  return out;
}

// Checked access to the keys of one kind of line; each failure names the kind and the key.
class Line {
 public:
  // Keeps a reference and a view, so a Line must not outlive the fields or the text of `kind`,
  // which in decode_record lies in the parsed line itself.
  Line(const LineFields& fields, std::string_view kind) : fields_(fields), kind_(kind) {}

  [[noreturn]] void fail(std::string_view what) const {
    // decode_record reads "kind" through a Line with an empty kind, and its message then has no
    // prefix.
    throw LineError(kind_.empty() ? std::string(what) : fmt::format("{}: {}", kind_, what));
  }

  // True for a key whose value is null as well.
  bool has(Key key) const { return fields_.find(key) != nullptr; }
  const Value& get(Key key) const {
    const Value* value = fields_.find(key);
    if (value == nullptr) fail(fmt::format("missing key \"{}\"", key_name(key)));
    return *value;
  }
  // Gives, for example: depth: key "size" must be an integer, not null. The key must be present,
  // since get is called again for its type.
  [[noreturn]] void mistyped(Key key, std::string_view wanted) const {
    fail(fmt::format("key \"{}\" must be {}, not {}", key_name(key), wanted,
                     type_name(get(key).type)));
  }

  // The view lasts until the next parse, so a caller that keeps the text copies it.
  std::string_view string(Key key) const {
    const Value& value = get(key);
    if (value.type != Value::Type::String) mistyped(key, "a string");
    return value.text;
  }
  std::int64_t int64(Key key) const {
    const Value& value = get(key);
    if (value.type == Value::Type::Int64) return value.int64;
    // Only values above the int64 range come as Uint64, so 9223372036854775808 is reported as out
    // of range rather than as the wrong type.
    if (value.type == Value::Type::Uint64) {
      fail(fmt::format("key \"{}\" is outside int64: {}", key_name(key), value.uint64));
    }
    // A Double ends here even when its value is whole: nothing is rounded into an integer.
    mistyped(key, "an integer");
  }
  std::int32_t int32(Key key) const {
    const std::int64_t value = int64(key);
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
      fail(fmt::format("key \"{}\" is outside int32: {}", key_name(key), value));
    }
    return static_cast<std::int32_t>(value);
  }
  // A price: any number, or null for one that was not finite.
  double price(Key key) const {
    // A whole price such as 101 comes as Int64, so the integer types are taken too. Null becomes
    // NaN, which compares unequal even to itself, so users of a price have to test for it.
    const Value& value = get(key);
    switch (value.type) {
      case Value::Type::Double:
        return value.number;
      case Value::Type::Int64:
        return static_cast<double>(value.int64);
      case Value::Type::Uint64:
        return static_cast<double>(value.uint64);
      case Value::Type::Null:
        return std::numeric_limits<double>::quiet_NaN();
      default:
        mistyped(key, "a number or null");
    }
  }
  // For a key already read as a string, as its text is quoted: depth: unknown side "buy".
  [[noreturn]] void unknown(Key key) const {
    fail(fmt::format("unknown {} {}", key_name(key), quoted(string(key))));
  }

 private:
  const LineFields& fields_;
  std::string_view kind_;
};

// Fills `update` in place: the record is built where the reader returns it, with no moves.
void depth(const Line& line, book::DepthUpdate& update) {
  // A failure further down leaves `update` partly filled; the exception keeps Reader::next from
  // returning it.
  update.position = line.int32(Key::Position);
  const std::string_view operation = line.string(Key::Operation);
  if (operation == "insert"sv) {
    update.operation = book::Operation::Insert;
  } else if (operation == "update"sv) {
    update.operation = book::Operation::Update;
  } else if (operation == "delete"sv) {
    update.operation = book::Operation::Delete;
  } else {
    line.unknown(Key::Operation);
  }
  const std::string_view side = line.string(Key::Side);
  if (side == "bid"sv) {
    update.side = book::Side::Bid;
  } else if (side == "ask"sv) {
    update.side = book::Side::Ask;
  } else {
    line.unknown(Key::Side);
  }
  update.price = line.price(Key::Price);
  update.size = line.int64(Key::Size);
  update.market_maker = line.string(Key::MarketMaker);
}

// Written since the aggressor side was; a recording without it reads as not known.
std::optional<book::Aggressor> trade_side(const Line& line) {
  // The key is looked for first because get throws when it is missing. Anything but null must then
  // be a string naming a known side.
  if (!line.has(Key::Side) || line.get(Key::Side).type == Value::Type::Null) return std::nullopt;
  book::Aggressor side{};
  if (!book::aggressor_from(line.string(Key::Side), side)) line.unknown(Key::Side);
  return side;
}

// The key is a parameter because the same words serve for "state", "depth" and "trades", and an
// error should name the right one.
feed::HealthState health_state(const Line& line, Key key) {
  feed::HealthState state{};
  if (!feed::health_state_from(line.string(key), state)) line.unknown(key);
  return state;
}

HealthChange health(const Line& line) {
  // The two empty values stay as they are when the streams' keys are missing.
  HealthChange change{
      health_state(line, Key::State), std::string(line.string(Key::Reason)), {}, {}};
  // Written since the streams' own health was; a recording without them still reads.
  if (line.has(Key::Depth)) change.depth = health_state(line, Key::Depth);
  if (line.has(Key::Trades)) change.trades = health_state(line, Key::Trades);
  return change;
}

StreamEnded stream_end(const Line& line) {
  const std::string_view stream = line.string(Key::Stream);
  // A missing reason reads as empty, but one that is there must be a string, null included among
  // the refused.
  std::string reason =
      line.has(Key::Reason) ? std::string(line.string(Key::Reason)) : std::string();
  if (stream == "depth"sv) return {feed::StreamEnd::Stream::Depth, std::move(reason)};
  if (stream == "trades"sv) return {feed::StreamEnd::Stream::Trades, std::move(reason)};
  line.unknown(Key::Stream);
}

}  // namespace

Header decode_header(const LineFields& fields) {
  // Read without Line, so that a first line with no kind, a kind that is no string or another kind
  // all get the same message.
  const Value* kind = fields.find(Key::Kind);
  if (kind == nullptr || kind->type != Value::Type::String || kind->text != "header"sv) {
    throw LineError("not a varnel-recording file: the first line is not a header");
  }
  const Line line(fields, "header");
  Header header;
  if (line.string(Key::Format) != kFormatName) {
    line.fail(
        fmt::format("not a varnel-recording file: format {}", quoted(line.string(Key::Format))));
  }
  // Checked before the remaining keys, so a file of another version fails for its version and not
  // for a key that version may lack.
  const std::int64_t version = line.int64(Key::Version);
  if (version != kFormatVersion) {
    line.fail(fmt::format("version {} is not readable here (this reader reads version {})", version,
                          kFormatVersion));
  }
  header.version = kFormatVersion;
  header.symbol = line.string(Key::Symbol);
  header.started_utc = line.string(Key::StartedUtc);
  header.source = line.string(Key::Source);
  return header;
}

bool decode_record(const LineFields& fields, Record& record) {
  // `kind` points into the fields and stays valid for the whole call, as nothing is parsed here.
  const std::string_view kind = Line(fields, "").string(Key::Kind);
  const Line line(fields, kind);
  if (kind == "depth"sv) {
    record.received_us = line.int64(Key::ReceivedUs);
    // Puts a fresh DepthUpdate into the variant first and fills it there, so nothing stays from an
    // earlier value.
    depth(line, record.entry.emplace<book::DepthUpdate>());
  } else if (kind == "trade"sv) {
    record.received_us = line.int64(Key::ReceivedUs);
    // Braces evaluate from left to right, so with several bad keys the error names the first in
    // this order.
    record.entry = feed::TradeUpdate{std::string(line.string(Key::Time)), line.price(Key::Price),
                                     line.int64(Key::Size), std::string(line.string(Key::Exchange)),
                                     trade_side(line)};
  } else if (kind == "depth-reset"sv) {
    record.received_us = line.int64(Key::ReceivedUs);
    record.entry = feed::DepthReset{};
  } else if (kind == "health"sv) {
    record.received_us = line.int64(Key::ReceivedUs);
    record.entry = health(line);
  } else if (kind == "company"sv) {
    record.received_us = line.int64(Key::ReceivedUs);
    record.entry =
        Company{std::string(line.string(Key::Symbol)),
                {std::string(line.string(Key::LongName)), std::string(line.string(Key::Industry)),
                 std::string(line.string(Key::Category))}};
  } else if (kind == "end"sv) {
    record.received_us = line.int64(Key::ReceivedUs);
    record.entry = stream_end(line);
  } else if (kind == "header"sv) {
    // Reader takes the real header in its constructor, so one that arrives here is out of place.
    line.fail("a second header");
  } else {
    // Returned before received_us is read, so a kind not known here need not have that key, and
    // `record` is unchanged.
    return false;  // a kind added by a later 1.x writer
  }
  return true;
}

}  // namespace varnel::recording
