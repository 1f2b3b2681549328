// Small text helpers that several subsystems need, each in its one home here.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace telmira {

// The text without its leading and trailing control characters and blanks (every byte up to 32).
std::string TrimControls(std::string_view text);

// True when `part` stands anywhere in `text`.
bool Contains(std::string_view text, std::string_view part);

// The pattern with its first "%s" replaced by the value; without one the pattern as it is.
std::string Format(std::string_view pattern, std::string_view value);
// The pattern with its first "%d" replaced by the number in decimal.
std::string Format(std::string_view pattern, long long value);

// True when the texts are equal byte for byte after `fold` (a case folding of single bytes).
bool EqualIgnoringCase(std::string_view a, std::string_view b,
                       unsigned char (*fold)(unsigned char));
// The same with the ASCII letters folded: "Com3" equals "COM3"; other bytes compare as they are.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

// The text as a JSON string with its quotes: '"' and '\' escaped, the short escapes for BS, FF,
// LF, CR and TAB, "\u00XX" for the other control bytes and DEL; other bytes pass as they are.
std::string JsonString(std::string_view text);

// The message of a caught failure: what() of a std::exception, else "unknown failure". Called in a
// handler, it describes the exception being handled.
std::string FailureText(std::exception_ptr failure = std::current_exception());

}  // namespace telmira
