// The parts of a request target: the path and the query's fields, percent-decoded strictly (a '%'
// not followed by two hex digits is an error, not a literal).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telmira::http {

// Decodes %XX; in a query ('+' as space) when `plusIsSpace`. None for a broken escape.
std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace);

struct Target {
  std::string path;  // decoded
  std::vector<std::pair<std::string, std::string>> query;

  // The first value of a field, or none.
  std::optional<std::string> Field(std::string_view name) const;
};

// None for a broken escape anywhere in the target; `error` then names the part.
std::optional<Target> ParseTarget(std::string_view target, std::string& error);

}  // namespace telmira::http
