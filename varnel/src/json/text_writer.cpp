/*
 * Builds one JSON text piece by piece and throws std::logic_error on calls made out of order. The
 * stack open_ holds one state per open container, telling whether an item, a key or a value is
 * due. Value methods and container openings go through before_value, which checks and advances the
 * top state; key does so for names. finish hands the text over once a single top-level value is
 * complete.
 */
#include "varnel/json/text_writer.hpp"

#include <stdexcept>

#include "text_pieces.hpp"

namespace varnel::json {
using namespace detail;

TextWriter::TextWriter(std::size_t capacity) {
  out_.resize(capacity);
}

namespace {

// Kept out of line so that the checks around every piece stay small enough to inline.
[[noreturn, gnu::cold, gnu::noinline]] void misuse(const std::string& what) {
  throw std::logic_error("JSON writer: " + what);
}

}  // namespace

// Runs before the caller makes its own Buffer, since it may write a comma through one over the
// same out_ and length_. With nothing open, started_ lets one top-level value through and a second
// throws. For [1,2 the state goes from FirstItem to NextItem, and the comma is written ahead of
// the 2.
inline void TextWriter::before_value() {
  if (open_.empty()) {
    if (started_) misuse("a second value after a complete one");
    started_ = true;
    return;
  }
  char& state = open_.back();
  switch (static_cast<Open>(state)) {
    case Open::FirstItem:
      state = static_cast<char>(Open::NextItem);
      return;
    case Open::NextItem: {
      Buffer out(out_, length_);
      write_literal(out, ",");
      return;
    }
    case Open::Value:
      // The pair is complete, so key will put a comma before the next name.
      state = static_cast<char>(Open::NextKey);
      return;
    case Open::FirstKey:
    case Open::NextKey:
      break;
  }
  misuse("a value in an object where a key is due");
}

void TextWriter::open(Open container) {
  // The container is itself a value of its parent, so the parent's state must advance before the
  // new one covers it.
  before_value();
  open_ += static_cast<char>(container);
  Buffer out(out_, length_);
  write_literal(out, container == Open::FirstKey ? "{" : "[");
}

void TextWriter::close(bool object) {
  // The call's name is spelled out only on a misuse: closing is on every frame's path.
  const std::string_view what = object ? "end_object" : "end_array";
  if (open_.empty()) misuse(std::string(what) + " with nothing open");
  const auto state = static_cast<Open>(open_.back());
  if (state == Open::Value) misuse(std::string(what) + " after a key without its value");
  const bool in_object = state == Open::FirstKey || state == Open::NextKey;
  if (in_object != object) {
    misuse(std::string(what) + " inside " + (in_object ? "an object" : "an array"));
  }
  // The parent's state already advanced in open, so popping is enough to carry on after this
  // container.
  open_.pop_back();
  Buffer out(out_, length_);
  write_literal(out, object ? "}" : "]");
}

TextWriter& TextWriter::begin_object() {
  open(Open::FirstKey);
  return *this;
}

TextWriter& TextWriter::end_object() {
  close(true);
  return *this;
}

TextWriter& TextWriter::begin_array() {
  open(Open::FirstItem);
  return *this;
}

TextWriter& TextWriter::end_array() {
  close(false);
  return *this;
}

TextWriter& TextWriter::key(std::string_view name) {
  // An empty stack counts as Value so that the one test below rejects it too, before anything is
  // written.
  const auto state = open_.empty() ? Open::Value : static_cast<Open>(open_.back());
  if (state != Open::FirstKey && state != Open::NextKey) {
    misuse("key \"" + std::string(name) + "\" outside an object or where a value is due");
  }
  open_.back() = static_cast<char>(Open::Value);
  Buffer out(out_, length_);
  if (state == Open::NextKey) write_literal(out, ",");
  write_string(out, name);
  write_literal(out, ":");
  return *this;
}

TextWriter& TextWriter::string(std::string_view text) {
  before_value();
  Buffer out(out_, length_);
  write_string(out, text);
  return *this;
}

TextWriter& TextWriter::number(double value) {
  before_value();
  Buffer out(out_, length_);
  write_number(out, value);
  return *this;
}

void TextWriter::signed_integer(std::int64_t value) {
  before_value();
  Buffer out(out_, length_);
  write_integer(out, value);
}

void TextWriter::unsigned_integer(std::uint64_t value) {
  before_value();
  Buffer out(out_, length_);
  write_integer(out, value);
}

TextWriter& TextWriter::boolean(bool value) {
  before_value();
  Buffer out(out_, length_);
  write_literal(out, value ? "true"sv : "false"sv);
  return *this;
}

TextWriter& TextWriter::null() {
  before_value();
  Buffer out(out_, length_);
  write_literal(out, "null"sv);
  return *this;
}

JsonText TextWriter::finish() && {
  if (!started_) misuse("finished before any value");
  if (!open_.empty()) {
    misuse("finished with " + std::to_string(open_.size()) + " container(s) still open");
  }
  Buffer(out_, length_).done();
  return JsonText(std::move(out_));
}

}  // namespace varnel::json
