// The recipients: comma lists in the string list's comma-text form, and numbers files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "modem/TelmiraContext.h"

namespace telmira {

// The largest numbers file that is read: about 70 000 numbers, far more than one run sends.
inline constexpr std::size_t kMaxNumbersFileBytes = 1024 * 1024;

// Splits a comma text into items. Characters 1 to 32 separate items as commas do; a quoted item
// runs to its closing quote (a doubled quote stands for one); two commas in a row give an empty
// item and a comma at the very end a trailing empty one. A NUL byte ends the text.
std::vector<std::string> SplitCommaText(std::string_view text);

// Joins items into a comma text, quoting an item that holds a character 0 to 32, a quote or a
// comma; exactly one empty item gives "" (two quotes).
std::string EncodeCommaText(const std::vector<std::string>& items);

// `list` is the recipients argument: a comma list when it starts with "+" or a digit, else the name
// of a numbers file. On success `recipients` holds the numbers and `list` their normalised comma
// text. A missing file, an item holding anything but "+" and digits, and a file that gives no
// number at all (empty, or blank lines only) are rejected; `list` then names what was rejected.
//
// A numbers file is read line by line: quotes are removed within each line, and a line that holds
// one number written with blanks (a blank-separated piece shorter than 5 characters) is refused;
// `list` then holds that line. Files larger than kMaxNumbersFileBytes are refused unread.
// When the numbers file is a folder or cannot be read, `fileProblem` (when given) gets the text
// that says so.
bool ParsePhoneList(TelmiraContext& ctx, std::string& list, std::vector<std::string>& recipients,
                    std::string* fileProblem = nullptr);

// A file's lines as the string list reads them: CR LF, CR or LF ends a line; a last line without
// an end counts, a final line end adds no empty line.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace telmira
