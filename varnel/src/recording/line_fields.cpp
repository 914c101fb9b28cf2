#include "line_fields.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <cstddef>
#include <functional>

namespace varnel::recording {
namespace {

using namespace std::string_view_literals;
namespace bj = boost::json;

constexpr std::array<std::string_view, kKeyCount> kKeyNames = {
    "kind"sv,   "received_us"sv, "format"sv,   "version"sv,      "symbol"sv,   "started_utc"sv,
    "source"sv, "long_name"sv,   "industry"sv, "category"sv,     "position"sv, "operation"sv,
    "side"sv,   "price"sv,       "size"sv,     "market_maker"sv, "time"sv,     "exchange"sv,
    "state"sv,  "reason"sv,      "stream"sv,   "depth"sv,        "trades"sv,
};

// The index of a known key, or -1. The length and one byte tell the candidate apart; one
// comparison of a known length confirms it, byte by byte: for at most 12 bytes that is cheaper
// than a call of memcmp, and it runs for every key of every line.
int key_index(std::string_view name) noexcept {
  const auto is = [name](Key key) {
    const std::string_view known = kKeyNames[static_cast<std::size_t>(key)];
    for (std::size_t i = 0; i < known.size(); ++i) {
      if (name[i] != known[i]) return -1;
    }
    return static_cast<int>(key);
  };
  switch (name.size()) {
    case 4:
      switch (name[2]) {
        case 'n':
          return is(Key::Kind);
        case 'd':
          return is(Key::Side);
        case 'z':
          return is(Key::Size);
        case 'm':
          return is(Key::Time);
        default:
          return -1;
      }
    case 5:
      switch (name[0]) {
        case 'p':
          return is(Key::Price);
        case 's':
          return is(Key::State);
        case 'd':
          return is(Key::Depth);
        default:
          return -1;
      }
    case 6:
      switch (name[3]) {
        case 's':
          return is(Key::Reason);
        case 'e':
          return is(Key::Stream);
        case 'd':
          return is(Key::Trades);
        case 'b':
          return is(Key::Symbol);
        case 'm':
          return is(Key::Format);
        case 'r':
          return is(Key::Source);
        default:
          return -1;
      }
    case 7:
      return is(Key::Version);
    case 8:
      switch (name[0]) {
        case 'i':
          return is(Key::Industry);
        case 'p':
          return is(Key::Position);
        case 'c':
          return is(Key::Category);
        case 'e':
          return is(Key::Exchange);
        default:
          return -1;
      }
    case 9:
      return is(name[0] == 'l' ? Key::LongName : Key::Operation);
    case 11:
      return is(name[0] == 'r' ? Key::ReceivedUs : Key::StartedUtc);
    case 12:
      return is(Key::MarketMaker);
    default:
      return -1;
  }
}

}  // namespace

std::string_view key_name(Key key) noexcept {
  return kKeyNames[static_cast<std::size_t>(key)];
}

// The parser's events, kept for the known keys of the top-level object. With `fields` null it
// keeps nothing (a parse that only checks).
struct FieldsHandler {
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  explicit FieldsHandler(LineFields* f) : fields(f) {}

  LineFields* fields;
  int depth = 0;                     // 1 inside the top-level object
  int current = -1;                  // the known key whose value comes next at depth 1, or -1
  bool object = false;               // the line is an object
  std::string key;                   // a key that came in parts
  std::string number;                // the first parts of a number
  const char* line_begin = nullptr;  // the line being parsed
  const char* line_end = nullptr;

  void reset() {
    depth = 0;
    current = -1;
    object = false;
    if (fields != nullptr) fields->present_ = 0;
  }

  // Where the value being parsed goes, if anywhere.
  Value* target() noexcept {
    if (fields == nullptr || depth != 1 || current < 0) return nullptr;
    return &fields->values_[static_cast<std::size_t>(current)];
  }
  void keep(Value& value, Value::Type type) noexcept {
    value.type = type;
    fields->present_ |= 1U << current;
  }
  void container() {
    if (Value* v = target()) keep(*v, Value::Type::Container);
    ++depth;
  }

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_object_begin(bj::error_code&) {
    if (depth == 0) object = true;
    container();
    return true;
  }
  bool on_object_end(std::size_t, bj::error_code&) {
    --depth;
    return true;
  }
  bool on_array_begin(bj::error_code&) {
    container();
    return true;
  }
  bool on_array_end(std::size_t, bj::error_code&) {
    --depth;
    return true;
  }
  bool on_key_part(bj::string_view s, std::size_t n, bj::error_code&) {
    if (depth != 1) return true;
    if (n == s.size()) key.clear();
    key.append(s.data(), s.size());
    return true;
  }
  bool on_key(bj::string_view s, std::size_t n, bj::error_code&) {
    if (depth != 1) return true;
    if (n == s.size()) {
      current = key_index(std::string_view(s.data(), s.size()));
    } else {
      key.append(s.data(), s.size());
      current = key_index(key);
    }
    return true;
  }
  bool on_string_part(bj::string_view s, std::size_t n, bj::error_code&) {
    if (Value* v = target()) {
      if (n == s.size()) v->unescaped.clear();
      v->unescaped.append(s.data(), s.size());
    }
    return true;
  }
  bool on_string(bj::string_view s, std::size_t n, bj::error_code&) {
    if (Value* v = target()) {
      // A string without escapes arrives as a view into the line: kept as it is, not copied.
      const std::less<const char*> before;
      if (n == s.size() && !before(s.data(), line_begin) &&
          !before(line_end, s.data() + s.size())) {
        v->text = std::string_view(s.data(), s.size());
      } else {
        if (n == s.size()) v->unescaped.clear();
        v->unescaped.append(s.data(), s.size());
        v->text = v->unescaped;
      }
      keep(*v, Value::Type::String);
    }
    return true;
  }
  bool on_number_part(bj::string_view s, bj::error_code&) {
    if (target() != nullptr) number.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, bj::string_view, bj::error_code&) {
    number.clear();
    if (Value* v = target()) {
      v->int64 = i;
      keep(*v, Value::Type::Int64);
    }
    return true;
  }
  bool on_uint64(std::uint64_t u, bj::string_view, bj::error_code&) {
    number.clear();
    if (Value* v = target()) {
      v->uint64 = u;
      keep(*v, Value::Type::Uint64);
    }
    return true;
  }
  bool on_double(double d, bj::string_view s, bj::error_code&) {
    if (Value* v = target()) {
      std::string_view text(s.data(), s.size());
      if (!number.empty()) {
        number.append(s.data(), s.size());
        text = number;
      }
      v->number = d;
      // Boost.JSON 1.81 computes digits * or / a power of ten: exact for at most 15 digits and no
      // exponent (both operands exact, one rounding), one unit off for some longer numbers.
      // from_chars gives those the closest double (out of range it keeps Boost's value), so every
      // price comes back as written.
      if (text.size() > 15 || text.find_first_of("eE") != std::string_view::npos) {
        std::from_chars(text.data(), text.data() + text.size(), v->number);
      }
      keep(*v, Value::Type::Double);
    }
    number.clear();
    return true;
  }
  bool on_bool(bool, bj::error_code&) {
    if (Value* v = target()) keep(*v, Value::Type::Bool);
    return true;
  }
  bool on_null(bj::error_code&) {
    if (Value* v = target()) keep(*v, Value::Type::Null);
    return true;
  }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }
};

struct LineFields::Parsers {
  explicit Parsers(LineFields* fields) : strict(bj::parse_options{}, fields) {}

  // Runs `parser` over the whole line; the error, if any.
  static bj::error_code run(bj::basic_parser<FieldsHandler>& parser, std::string_view line) {
    parser.reset();
    parser.handler().reset();
    parser.handler().line_begin = line.data();
    parser.handler().line_end = line.data() + line.size();
    bj::error_code ec;
    const std::size_t used = parser.write_some(false, line.data(), line.size(), ec);
    if (!ec && used < line.size()) ec = bj::error::extra_data;
    return ec;
  }

  // Boost.JSON 1.81 calls invalid UTF-8 a syntax error; a line that parses once UTF-8 is not
  // checked had only that wrong. Only a failed line pays for this second parse.
  bool only_utf8_wrong(std::string_view line) {
    if (!lenient) {
      bj::parse_options options;
      options.allow_invalid_utf8 = true;
      lenient.emplace(options, nullptr);
    }
    return !run(*lenient, line);
  }

  bj::basic_parser<FieldsHandler> strict;
  std::optional<bj::basic_parser<FieldsHandler>> lenient;
};

LineFields::LineFields() : parsers_(std::make_unique<Parsers>(this)) {}
LineFields::~LineFields() = default;

namespace {

// The bytes a string may hold as they are, with nothing to check: printable ASCII but the quote
// and the backslash (the rest needs unescaping or a UTF-8 check, which the general parser does).
// A table: one load a byte where four comparisons were.
constexpr std::array<bool, 256> kPlainChar = [] {
  std::array<bool, 256> plain{};
  for (std::size_t b = 0x20; b < 0x80; ++b) plain[b] = b != '"' && b != '\\';
  return plain;
}();

bool plain_char(char c) noexcept {
  return kPlainChar[static_cast<unsigned char>(c)];
}

constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

}  // namespace

bool LineFields::parse_plain(std::string_view line) noexcept {
  const char* p = line.data();
  const char* const end = p + line.size();
  if (end - p < 2 || *p != '{' || p[1] == '}') return false;
  ++p;
  present_ = 0;
  Value ignored;  // where the values of unknown keys go
  for (;;) {
    if (p == end || *p != '"') return false;
    const char* const key = ++p;
    while (p != end && plain_char(*p)) ++p;
    if (end - p < 2 || *p != '"' || p[1] != ':') return false;
    const int index = key_index(std::string_view(key, static_cast<std::size_t>(p - key)));
    p += 2;
    Value& value = index >= 0 ? values_[static_cast<std::size_t>(index)] : ignored;
    if (p == end) return false;
    if (*p == '"') {
      const char* const text = ++p;
      while (p != end && plain_char(*p)) ++p;
      if (p == end || *p != '"') return false;
      value.text = std::string_view(text, static_cast<std::size_t>(p - text));
      value.type = Value::Type::String;
      ++p;
    } else if (*p == 'n') {
      if (end - p < 4 || std::string_view(p, 4) != "null") return false;
      value.type = Value::Type::Null;
      p += 4;
    } else {
      // -?(0|[1-9][0-9]*)(.[0-9]+)?, as JSON spells a number: an integer of at most 18 digits
      // (an int64 beyond doubt), a fraction in at most 15 characters (the digits exact in a
      // double, and one division by an exact power of ten rounds correctly, which is what
      // Boost.JSON gives such a number too). Exponents and longer numbers go to Boost.JSON.
      const char* const start = p;
      const bool negative = *p == '-';
      p += negative ? 1 : 0;
      const auto is_digit = [](char c) { return static_cast<unsigned>(c - '0') <= 9; };
      std::int64_t digits = 0;
      int count = 0;
      int fraction = 0;
      const auto take_digits = [&](bool after_point) {
        for (; p != end && is_digit(*p); ++p) {
          if (++count > 18) return false;
          digits = digits * 10 + (*p - '0');
          fraction += after_point ? 1 : 0;
        }
        return true;
      };
      if (p == end || !is_digit(*p)) return false;
      if (*p == '0') {
        ++p;
      } else if (!take_digits(false)) {
        return false;
      }
      if (p != end && *p == '.') {
        ++p;
        if (!take_digits(true) || fraction == 0) return false;
      }
      if ((p != end && (*p == 'e' || *p == 'E')) || (fraction != 0 && p - start > 15)) {
        return false;
      }
      if (fraction == 0) {
        value.int64 = negative ? -digits : digits;
        value.type = Value::Type::Int64;
      } else {
        const double magnitude = static_cast<double>(digits) / kPow10[fraction];
        value.number = negative ? -magnitude : magnitude;
        value.type = Value::Type::Double;
      }
    }
    if (index >= 0) present_ |= 1U << static_cast<unsigned>(index);
    if (p == end) return false;
    if (*p == '}') return p + 1 == end;
    if (*p != ',') return false;
    ++p;
  }
}

std::optional<std::string> LineFields::parse(std::string_view line) {
  if (parse_plain(line)) return std::nullopt;
  return parse_general(line);
}

std::optional<std::string> LineFields::parse_general(std::string_view line) {
  const bj::error_code ec = Parsers::run(parsers_->strict, line);
  if (ec) {
    if (parsers_->only_utf8_wrong(line)) return std::string("invalid UTF-8");
    return "invalid JSON: " + ec.message();
  }
  if (!parsers_->strict.handler().object) return std::string("not a JSON object");
  return std::nullopt;
}

}  // namespace varnel::recording
