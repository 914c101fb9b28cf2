#pragma once
// What a trader can do about a stream TWS refused, by its code: the status line gives it after
// the server's own words, which say what happened but seldom what to do.

#include <optional>
#include <string>
#include <string_view>

namespace varnel_gui {

// The hint for a refusal `code`; nothing for a code without one.
std::optional<std::string_view> refusal_hint(int code) noexcept;

// The code of a feed reason that carries TWS's words ("TWS error 309: Max number ..."), and the
// words after it; nothing for any other reason.
struct TwsWords {
  int code = 0;
  std::string_view words;
};
std::optional<TwsWords> tws_words(std::string_view reason) noexcept;

// `text` with the hint of `code` after it ("... has been reached — TWS allows only ..."), or
// unchanged when the code has none.
std::string with_hint(std::string text, int code);
// The same for a reason that carries TWS's code ("TWS error 200: ..."); any other unchanged.
std::string with_hint(std::string_view reason);

}  // namespace varnel_gui
