#include "varnel/ibkr_wire/field_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "varnel/ibkr_wire/versions.hpp"

namespace varnel::ibkr::wire {
namespace {

// Bytes from 0x80 up fail, and so does NUL, which would end the field early.
bool ascii_printable(std::string_view value) noexcept {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 || c > 0x7E) && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

// Java's Double.toString: the shortest digits that round-trip, written as plain decimal with at
// least one fraction digit when 1e-3 <= |x| < 1e7, else as d.dddE<exp>.
void append_java_double(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-Infinity" : "Infinity";
    return;
  }
  if (value == 0) {
    // -0.0 compares equal to 0, so only signbit can tell the two apart.
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  const double magnitude = std::fabs(value);
  // Prices are mostly whole cents: such a value's shortest digits are its cents (under 1e7 a
  // decimal of at most nine digits names one double only), written without the general path.
  if (magnitude >= 0.01 && magnitude < 1e7) {
    const double cents = std::round(value * 100.0);
    // The division proves that no digits were lost. 12.5 gives 1250 cents, and 1250 / 100.0 is
    // 12.5 again; 12.345 fails the test and takes the general path.
    if (cents / 100.0 == value) {
      auto c = static_cast<std::int64_t>(cents);
      if (c < 0) {
        out += '-';
        c = -c;
      }
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, c / 100).ptr;
      out.append(digits, end);
      const auto fraction = static_cast<int>(c % 100);
      out += '.';
      // The first fraction digit is always written and a zero second one dropped: 500 cents give
      // "5.0", 507 give "5.07".
      out += static_cast<char>('0' + fraction / 10);
      if (fraction % 10 != 0) out += static_cast<char>('0' + fraction % 10);
      return;
    }
  }
  char buf[40];
  // Without a precision, to_chars writes the shortest digits that round-trip. 0.00125 becomes
  // "1.25e-03", which is split below into digits "125" and exponent -3.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));  // -d.ddde+XX
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // from_chars does not accept a leading plus sign.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  if (magnitude >= 1e-3 && magnitude < 1e7) {
    if (exponent >= 0) {
      // The integer part has exponent + 1 digits: 1234.5678 has exponent 3, so four digits go
      // before the point.
      const auto int_len = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, int_len);
        out += '.';
        out.append(digits, int_len);
      }
    } else {
      out += "0.";
      // For 0.00125 the exponent -3 gives two zeros after the point, then "125".
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
    return;
  }
  out += digits.front();
  out += '.';
  // Java keeps a fraction digit even when there is only one digit: 1e7 is written "1.0E7".
  out += digits.size() > 1 ? std::string_view(digits).substr(1) : std::string_view("0");
  out += 'E';
  out += std::to_string(exponent);
}

void append_utf16_escape(std::string& out, unsigned unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// Length of the valid UTF-8 sequence at text[i] and its code point; 0 when not valid UTF-8.
std::size_t utf8_sequence(std::string_view text, std::size_t i, unsigned& code_point) noexcept {
  const auto b0 = static_cast<unsigned char>(text[i]);
  std::size_t len = 0;
  unsigned cp = 0;
  unsigned min = 0;
  if (b0 < 0x80) return code_point = b0, 1;
  if ((b0 & 0xE0) == 0xC0)
    len = 2, cp = b0 & 0x1Fu, min = 0x80;
  else if ((b0 & 0xF0) == 0xE0)
    len = 3, cp = b0 & 0x0Fu, min = 0x800;
  else if ((b0 & 0xF8) == 0xF0)
    len = 4, cp = b0 & 0x07u, min = 0x10000;
  else
    return 0;
  // A sequence cut off by the end of the text is invalid, and this test keeps the loop inside the
  // view.
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  // min refuses overlong forms: C0 80 would decode to 0, which is under 0x80. Surrogate values are
  // refused because UTF-8 may not encode them.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  code_point = cp;
  return len;
}

void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// On false, unit may hold a partial value, so callers read it only after true.
bool hex4(std::string_view text, std::size_t i, unsigned& unit) noexcept {
  if (i + 4 > text.size()) return false;
  unit = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const char c = text[i + k];
    unsigned digit = 0;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    unit = unit * 16 + digit;
  }
  return true;
}

}  // namespace

std::string escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    unsigned cp = 0;
    std::size_t len = utf8_sequence(text, i, cp);
    if (len == 0) cp = c, len = 1;  // not UTF-8: the byte is a Latin-1 character
    // Code points over 0xFFFF need two UTF-16 units. For U+1F600 the offset is 0xF600: its upper
    // bits 0x3D give d83d and its low ten bits 0x200 give de00.
    if (cp >= 0x10000) {
      append_utf16_escape(out, 0xD800 + ((cp - 0x10000) >> 10));
      append_utf16_escape(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      append_utf16_escape(out, cp);
    }
    i += len;
  }
  return out;
}

std::string unescape_text(std::string_view text) {
  constexpr unsigned kReplacement = 0xFFFD;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    unsigned unit = 0;
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'u' && hex4(text, i + 2, unit)) {
      i += 6;
      // A high surrogate is only half a character. If a low one follows, both are consumed and
      // joined: d83d and de00 give U+1F600. Otherwise the half becomes U+FFFD, and i stays put so
      // that the following text is read on its own.
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        unsigned low = 0;
        if (i + 1 < text.size() && text[i] == '\\' && text[i + 1] == 'u' &&
            hex4(text, i + 2, low) && low >= 0xDC00 && low <= 0xDFFF) {
          i += 6;
          append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else {
          append_utf8(out, kReplacement);
        }
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        append_utf8(out, kReplacement);
      } else {
        append_utf8(out, unit);
      }
      continue;
    }
    unsigned cp = 0;
    const std::size_t len = utf8_sequence(text, i, cp);
    if (len == 0) {
      // Re-encoding the byte keeps the output valid UTF-8: a lone E9 becomes C3 A9.
      append_utf8(out, static_cast<unsigned char>(text[i]));  // Latin-1 byte
      ++i;
    } else {
      out.append(text, i, len);
      i += len;
    }
  }
  return out;
}

// The frame is appended after whatever out already holds, and start_ marks where it begins, so a
// rollback leaves earlier content intact. message_id only labels errors; it is not written as a
// field. The string must outlive the writer, whose destructor may still truncate it.
FieldWriter::FieldWriter(std::string& out, StringRule rule, int message_id)
    : out_(out), start_(out.size()), rule_(rule), message_id_(message_id) {
  out_.append(4, '\0');
}

FieldWriter::~FieldWriter() {
  if (!finished_) out_.resize(start_);
}

void FieldWriter::write_raw(std::string_view value) {
  // After finish() or a first error nothing more is appended, so callers can write all fields and
  // check once at the end.
  if (finished_ || error_.code) return;
  const bool valid = rule_ == StringRule::AsciiPrintable
                         ? ascii_printable(value)
                         : value.find('\0') == std::string_view::npos;
  if (!valid) {
    // index_ counts the fields already appended, which makes it the zero-based index of the
    // refused one.
    error_ = {make_error_code(Errc::InvalidCharacter), message_id_, nullptr, index_,
              std::string(value)};
    return;
  }
  append_field(value);
}

// Does not check the content: callers must pass text without NUL, as the number and boolean
// writers do.
void FieldWriter::append_field(std::string_view value) {
  if (finished_ || error_.code) return;
  out_ += value;
  out_ += '\0';
  ++index_;
}

void FieldWriter::write_string(std::string_view value) {
  write_raw(value);
}

void FieldWriter::write_escaped_text(std::string_view value) {
  // Escaping leaves only printable ASCII, tab and line breaks, so this write passes either string
  // rule.
  write_raw(escape_text(value));
}

void FieldWriter::write_int(std::int64_t value) {
  // The longest 64-bit value takes 20 characters with its sign.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  append_field(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

void FieldWriter::write_bool(bool value) {
  append_field(value ? "1" : "0");
}

void FieldWriter::write_double(double value) {
  std::string text;
  append_java_double(text, value);
  append_field(text);
}

void FieldWriter::write_double_or_empty(double value) {
  // The unset marker goes out as an empty field rather than as a huge number.
  if (value == kUnsetDouble) {
    append_field({});
  } else {
    write_double(value);
  }
}

void FieldWriter::write_decimal(double value) {
  // A size that is not finite has no decimal digits to send, so the field is left empty.
  if (std::isnan(value) || std::isinf(value)) {
    append_field({});
    return;
  }
  if (value == 0) value = 0;  // no "-0"
  char buf[400];              // fixed notation of DBL_MAX has 309 digits
  // Fixed notation avoids an exponent: 1e7 is sent as "10000000", unlike in write_double.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  append_field(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

WireResult<void> FieldWriter::finish() {
  // Set even on failure, since both error paths below truncate the string themselves and the
  // destructor then has nothing to undo.
  finished_ = true;
  if (error_.code) {
    out_.resize(start_);
    return error_;
  }
  // The length covers the fields only, not its own four bytes.
  const std::size_t length = out_.size() - start_ - 4;
  if (length > kMaxFrameLength) {
    out_.resize(start_);
    // Field -1 keeps a field number out of the error text, because the whole frame is at fault.
    return WireError{make_error_code(Errc::FrameTooLarge), message_id_, nullptr, -1,
                     std::to_string(length)};
  }
  for (int i = 0; i < 4; ++i) {
    // Most significant byte first: a length of 300 is stored as 00 00 01 2C.
    out_[start_ + static_cast<std::size_t>(i)] =
        static_cast<char>((length >> (8 * (3 - i))) & 0xFF);
  }
  return {};
}

}  // namespace varnel::ibkr::wire
