// Platform layer: splitting a Windows command line into arguments (portable, no system header).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace telmira::platform {

// The program's own rule, not the C runtime's: characters with codes 0 to 32 (blanks and control
// characters) separate arguments; a double quote starts or ends a quoted stretch, in which they do
// not, and is itself removed; a backslash is an ordinary character. An argument that is nothing
// but quotes ("" alone) is dropped. The first argument is the program as it was started.
inline std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> args;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && line[pos] <= u' ') ++pos;
    if (pos >= line.size()) break;
    std::u16string arg;
    bool quoted = false;
    while (pos < line.size() && (quoted || line[pos] > u' ')) {
      if (line[pos] == u'"') {
        quoted = !quoted;
      } else {
        arg.push_back(line[pos]);
      }
      ++pos;
    }
    if (!arg.empty()) args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace telmira::platform
