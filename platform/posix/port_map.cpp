// POSIX implementation of port-name resolution: the per-user COM port map and case-insensitive
// device paths.
#include "platform/posix/port_map.h"

#include <errno.h>
#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "platform/decimal.h"
#include "platform/files.h"
#include "platform/posix/locked_file.h"
#include "text/string_helpers.h"

namespace telmira::platform {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

bool Exists(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

SysError NotFound(std::string message) { return SysError{ENOENT, std::move(message)}; }

}  // namespace

std::optional<int> ParseComPortNumber(std::string_view name) {
  if (name.size() >= 4 && name.substr(0, 4) == "\\\\.\\") name.remove_prefix(4);
  if (name.size() < 4 || name.size() > 6 || !EqualIgnoringAsciiCase(name.substr(0, 3), "com")) {
    return std::nullopt;
  }
  auto number = ParseDecimal(name.substr(3), 1, 256);
  if (name[3] == '0' || !number) return std::nullopt;
  return static_cast<int>(*number);
}

std::string PortMapPath() {
  const char* config = getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/telmira/ports";
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/telmira/ports";
  return {};
}

std::optional<std::string> LookUpPortMap(std::string_view mapText, int comNumber) {
  std::optional<std::string> found;
  while (!mapText.empty()) {
    std::size_t end = mapText.find('\n');
    std::string_view line = Trim(mapText.substr(0, end));
    mapText.remove_prefix(end == std::string_view::npos ? mapText.size() : end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::optional<int> number = ParseComPortNumber(Trim(line.substr(0, eq)));
    std::string_view device = Trim(line.substr(eq + 1));
    if (number && *number == comNumber && !device.empty()) found = std::string(device);
  }
  return found;
}

Result<std::string> ResolvePortDevice(std::string_view name) {
  if (name.empty()) return NotFound("no port name");
  if (std::optional<int> number = ParseComPortNumber(name)) {
    std::string com = "COM" + std::to_string(*number);
    std::string mapPath = PortMapPath();
    if (mapPath.empty())
      return NotFound(com + " cannot be mapped: neither XDG_CONFIG_HOME nor HOME is set");
    // Read as the settings file is: a pipe or a device in its place is no map and never blocks.
    std::string text;
    if (ReadSmallFile(mapPath, text) != SmallFileRead::Whole) {
      return NotFound("no port map " + mapPath + " (add a line " + com + "=/dev/ttyUSB0)");
    }
    std::optional<std::string> device = LookUpPortMap(text, *number);
    if (!device) {
      return NotFound(com + " is not in the port map " + mapPath + " (add a line " + com +
                      "=/dev/ttyUSB0)");
    }
    if (device->front() != '/')
      return NotFound(com + " maps to " + *device + ", which is not an absolute path");
    if (!Exists(*device)) return NotFound(com + " maps to " + *device + ", which does not exist");
    return *device;
  }
  std::string wanted(name);
  // A bare name ("ttyUSB0") is looked up in /dev; a name holding "/" is a path, relative to the
  // working folder unless absolute ("../ttyMODEM" was /dev/../TTYMODEM, which never opened).
  if (wanted.find('/') == std::string::npos) wanted = "/dev/" + wanted;
  std::string found = FindCaseInsensitivePath(wanted);
  if (!Exists(found)) return NotFound("no device " + wanted);
  return found;
}

}  // namespace telmira::platform
