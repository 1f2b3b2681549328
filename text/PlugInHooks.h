// The two take-overs a loaded plug-in can claim: log writing and transliteration. They live with
// the text functions they take over; the plug-in host fills them, the log writer and the front end
// call them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace telmira {

// Filled by the plug-in start-up while the data module is created; empty members mean "none", and
// then the program writes its log and transliterates by itself.
struct PlugInHooks {
  // Gets each cleaned log line (Windows-1251, without CR LF). Returns true when the plug-in took
  // the line; false means the hook failed and the line goes to the log file as usual.
  std::function<bool(std::string_view line)> saveLogFile;

  // Gets the message text. Returns the transliterated text the plug-in reported, or nothing when
  // the hook failed (the message then stays as it was).
  std::function<std::optional<std::string>(std::string_view message)> translit;
};

}  // namespace telmira
