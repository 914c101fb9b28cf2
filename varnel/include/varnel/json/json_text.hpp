#pragma once
// One JSON value as text, known to be valid: exactly one value, RFC 8259 syntax, valid UTF-8.
// Only TextWriter makes one unchecked; any other text goes through JsonText::checked. Whoever
// receives a JsonText may pass it on as JSON without reading it again.

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace varnel::json {

class TextWriter;

class JsonText {
 public:
  // The text of `null`.
  JsonText() = default;

  // A moved-from JsonText holds `null`, so that every JsonText is valid JSON.
  JsonText(const JsonText&) = default;
  JsonText(JsonText&& other) noexcept : text_(std::exchange(other.text_, "null")) {}
  JsonText& operator=(const JsonText&) = default;
  JsonText& operator=(JsonText&& other) noexcept {
    if (this != &other) text_ = std::exchange(other.text_, "null");
    return *this;
  }
  ~JsonText() = default;

  // `text` when it is exactly one valid JSON value (white space around it allowed) in valid
  // UTF-8; nullopt otherwise. For text that a TextWriter did not write. Parses the whole text.
  static std::optional<JsonText> checked(std::string text);

  const std::string& str() const noexcept { return text_; }
  operator const std::string&() const noexcept { return text_; }  // NOLINT: read-only view
  std::string_view view() const noexcept { return text_; }

  friend bool operator==(const JsonText& a, const JsonText& b) { return a.text_ == b.text_; }
  friend bool operator==(const JsonText& a, std::string_view b) { return a.text_ == b; }
  friend std::ostream& operator<<(std::ostream& os, const JsonText& text);

 private:
  friend class TextWriter;
  explicit JsonText(std::string text) noexcept : text_(std::move(text)) {}

  std::string text_ = "null";
};

}  // namespace varnel::json
