#include "json_lines.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

namespace varnel::tap {
namespace {

using namespace std::string_view_literals;

void append_integer(std::string& out, std::int64_t value) {
  std::array<char, 20> buf;  // "-9223372036854775808"
  const auto end = std::to_chars(buf.data(), buf.data() + buf.size(), value).ptr;
  out.append(buf.data(), end);
}

// Length of the UTF-8 unit that starts `text` (which is not empty and starts with a byte >= 0x80),
// and whether it is one well-formed character. When it is not, the length is that of its maximal
// ill-formed prefix: the lead byte and the continuation bytes that were still acceptable. The byte
// that broke the sequence starts the next unit. Byte ranges as in Unicode's table of well-formed
// UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
struct Utf8Unit {
  std::size_t length;
  bool valid;
};

Utf8Unit utf8_unit(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t continuations = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {1, false};  // a continuation byte, C0, C1 or F5..FF
  }
  for (std::size_t i = 1; i <= continuations; ++i) {
    if (i == text.size()) return {i, false};  // cut short by the end of the text
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < low || byte > high) return {i, false};
    low = 0x80;
    high = 0xBF;
  }
  return {continuations + 1, true};
}

void append_escaped_byte(std::string& out, unsigned char byte) {
  switch (byte) {
    case '\b':
      out += "\\b"sv;
      return;
    case '\t':
      out += "\\t"sv;
      return;
    case '\n':
      out += "\\n"sv;
      return;
    case '\f':
      out += "\\f"sv;
      return;
    case '\r':
      out += "\\r"sv;
      return;
    case '"':
      out += "\\\""sv;
      return;
    case '\\':
      out += "\\\\"sv;
      return;
    default:
      break;
  }
  constexpr std::string_view kHex = "0123456789abcdef";
  const std::array<char, 6> escape{'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
  out.append(escape.data(), escape.size());
}

std::string_view operation_name(book::Operation op) {
  switch (op) {
    case book::Operation::Insert:
      return "insert"sv;
    case book::Operation::Update:
      return "update"sv;
    case book::Operation::Delete:
      return "delete"sv;
  }
  return "update"sv;
}

}  // namespace

std::int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  // Bytes that need no change are copied in runs.
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const auto unit = utf8_unit(text.substr(i));
      if (!unit.valid) {
        out.append(text, run, i - run);
        out += "\xEF\xBF\xBD"sv;
        run = i + unit.length;
      }
      i += unit.length;
    } else if (byte < 0x20 || byte == '"' || byte == '\\') {
      out.append(text, run, i - run);
      append_escaped_byte(out, byte);
      run = ++i;
    } else {
      ++i;
    }
  }
  out.append(text, run, text.size() - run);
  out += '"';
}

void append_json_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null"sv;
    return;
  }
  // nlohmann's own digit generation: its Grisu2 differs from a shortest-digits printer ({fmt},
  // std::to_chars) in about one random double in a thousand, and the lines must not change.
  std::array<char, 64> buf;
  char* end = nlohmann::detail::to_chars(buf.data(), buf.data() + buf.size(), value);
  out.append(buf.data(), end);
}

void append_company(std::string& out, const std::string& symbol, const feed::CompanyInfo& info,
                    std::int64_t received_us) {
  out += R"({"kind":"company","received_us":)"sv;
  append_integer(out, received_us);
  out += R"(,"symbol":)"sv;
  append_json_string(out, symbol);
  out += R"(,"long_name":)"sv;
  append_json_string(out, info.long_name);
  out += R"(,"industry":)"sv;
  append_json_string(out, info.industry);
  out += R"(,"category":)"sv;
  append_json_string(out, info.category);
  out += "}\n"sv;
}

void append_depth(std::string& out, const feed::DepthRecord& record, std::int64_t received_us) {
  if (const auto* u = std::get_if<book::DepthUpdate>(&record)) return append_depth(out, *u, received_us);
  append_depth(out, feed::DepthReset{}, received_us);
}

void append_depth(std::string& out, const feed::DepthReset&, std::int64_t received_us) {
  out += R"({"kind":"depth-reset","received_us":)"sv;
  append_integer(out, received_us);
  out += "}\n"sv;
}

void append_depth(std::string& out, const book::DepthUpdate& update, std::int64_t received_us) {
  const auto* u = &update;
  out += R"({"kind":"depth","received_us":)"sv;
  append_integer(out, received_us);
  out += R"(,"position":)"sv;
  append_integer(out, u->position);
  out += R"(,"operation":")"sv;
  out += operation_name(u->operation);
  out +=
      u->side == book::Side::Bid ? R"(","side":"bid","price":)"sv : R"(","side":"ask","price":)"sv;
  append_json_number(out, u->price);
  out += R"(,"size":)"sv;
  append_integer(out, u->size);
  out += R"(,"market_maker":)"sv;
  append_json_string(out, u->market_maker);
  out += "}\n"sv;
}

void append_trade(std::string& out, const feed::TradeUpdate& trade, std::int64_t received_us) {
  out += R"({"kind":"trade","received_us":)"sv;
  append_integer(out, received_us);
  out += R"(,"time":)"sv;
  append_json_string(out, trade.time);
  out += R"(,"price":)"sv;
  append_json_number(out, trade.price);
  out += R"(,"size":)"sv;
  append_integer(out, trade.size);
  out += R"(,"exchange":)"sv;
  append_json_string(out, trade.exchange);
  out += "}\n"sv;
}

void append_health(std::string& out, const feed::Health& health, std::int64_t received_us) {
  out += R"({"kind":"health","received_us":)"sv;
  append_integer(out, received_us);
  out += R"(,"state":)"sv;
  append_json_string(out, feed::to_string(health.state));
  out += R"(,"reason":)"sv;
  append_json_string(out, health.reason);
  out += "}\n"sv;
}

void append_end(std::string& out, const char* stream, std::int64_t received_us) {
  out += R"({"kind":"end","received_us":)"sv;
  append_integer(out, received_us);
  out += R"(,"stream":)"sv;
  append_json_string(out, stream);
  out += "}\n"sv;
}

}  // namespace varnel::tap
