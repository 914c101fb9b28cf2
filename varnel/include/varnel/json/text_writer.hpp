#pragma once
// JSON written straight into a string, byte for byte as nlohmann::ordered_json dumps it compactly
// with error_handler_t::replace: keys in the order written, no spaces, doubles in nlohmann's
// Grisu2 digits, NaN and infinities as null, strings escaped with invalid UTF-8 replaced.
//
// The append_* functions write one piece into any string. TextWriter writes one whole value and
// checks its shape as it goes, so what it finishes is a JsonText.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "varnel/json/json_text.hpp"

namespace varnel::json {

// `text` as a JSON string, quotes included. Control characters are escaped (\n, \u0001, ...),
// other bytes of valid UTF-8 copied as they are (U+2028 included); each maximal ill-formed
// subsequence becomes one U+FFFD, so the result is always valid UTF-8.
void append_string(std::string& out, std::string_view text);
// The same without the quotes. Texts cut between characters (not inside one) and escaped apart
// join to what the whole text would have given.
void append_escaped(std::string& out, std::string_view text);
// `value` as nlohmann writes a double: its Grisu2 digits (round-trip, not always the shortest),
// "100.0", "1e+16", "-0.0"; NaN and infinities as null.
void append_number(std::string& out, double value);
void append_integer(std::string& out, std::int64_t value);
void append_integer(std::string& out, std::uint64_t value);
template <std::integral T>
requires(!std::same_as<T, bool>) void append_integer(std::string& out, T value) {
  if constexpr (std::is_signed_v<T>) {
    append_integer(out, static_cast<std::int64_t>(value));
  } else {
    append_integer(out, static_cast<std::uint64_t>(value));
  }
}

// Writes one JSON value: commas go in by themselves; a key must come before each value in an
// object and nowhere else. A call out of that order, or finish() before the value is complete,
// throws std::logic_error naming what was wrong: the writer never produces invalid JSON.
// Not thread-safe; one writer per value.
class TextWriter {
 public:
  // `capacity`: bytes to reserve for the text up front.
  explicit TextWriter(std::size_t capacity = 0);

  TextWriter& begin_object();
  TextWriter& end_object();
  TextWriter& begin_array();
  TextWriter& end_array();
  TextWriter& key(std::string_view name);

  TextWriter& string(std::string_view text);
  TextWriter& number(double value);
  template <std::integral T>
  requires(!std::same_as<T, bool>) TextWriter& integer(T value) {
    if constexpr (std::is_signed_v<T>) {
      signed_integer(value);
    } else {
      unsigned_integer(value);
    }
    return *this;
  }
  TextWriter& boolean(bool value);
  TextWriter& null();

  // The value written; throws std::logic_error while it is incomplete.
  JsonText finish() &&;

 private:
  // What the innermost open container takes next.
  enum class Open : char {
    FirstItem = 'a',  // an array's first item, or its end
    NextItem = 'A',   // a comma and an item, or its end
    FirstKey = 'o',   // an object's first key, or its end
    NextKey = 'O',    // a comma and a key, or its end
    Value = 'v',      // the value of the key just written
  };

  // Writes the comma a value needs, if any; throws where no value may go.
  void before_value();
  void open(Open container);
  void close(bool object);
  void signed_integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);

  std::string out_;  // the text up to length_; scratch room after it
  std::size_t length_ = 0;
  std::string open_;  // one Open per container not yet closed, innermost last
  bool started_ = false;
};

}  // namespace varnel::json
