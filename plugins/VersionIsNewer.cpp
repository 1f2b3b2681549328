// The version test that refuses a plug-in built for a newer host.
#include "plugins/VersionIsNewer.h"

#include <charconv>
#include <cstdint>

namespace telmira {
namespace {

// A whole text read as a signed decimal 32-bit integer; 0 when it is not one.
std::int32_t DecimalOrZero(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

// The number before the first "." (0 when there is no "."), and the text cut after that ".".
std::int32_t TakePart(std::string_view& text) {
  auto dot = text.find('.');
  if (dot == std::string_view::npos) return 0;
  std::int32_t value = DecimalOrZero(text.substr(0, dot));
  text.remove_prefix(dot + 1);
  return value;
}

}  // namespace

bool VersionIsNewer(std::string_view hostVersion, std::string_view requiredVersion) {
  for (int part = 0; part < 3; ++part) {
    if (TakePart(hostVersion) > TakePart(requiredVersion)) return false;
  }
  return DecimalOrZero(hostVersion) < DecimalOrZero(requiredVersion);
}

}  // namespace telmira
