// POSIX only: how a port name given to the serial port becomes a device path (the per-user COM port
// map and case-insensitive device paths). Used by serial_port.cpp and its tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace telmira::platform {

// "COM3", "com3" and "\\.\COM12" give 3 and 12; numbers run from 1 to 256. Anything else: none.
std::optional<int> ParseComPortNumber(std::string_view name);

// Where the per-user port map lives: $XDG_CONFIG_HOME/telmira/ports when XDG_CONFIG_HOME holds an
// absolute path, else $HOME/.config/telmira/ports. Empty when neither is set.
std::string PortMapPath();

// Looks COM<number> up in the text of a port map: one "COMn=/dev/..." per line, blanks around the
// parts ignored, names in any letter case, lines starting with "#" or ";" and blank lines skipped.
// The last line for a port wins. None when the port is not in the map.
std::optional<std::string> LookUpPortMap(std::string_view mapText, int comNumber);

// The device to open for a port name: a COM name goes through the port map; an absolute path is
// taken as it stands when it exists, else found ignoring letter case with FindCaseInsensitivePath
// (the command line upper-cases the port name); a bare name such as TTYUSB0 is looked for in /dev
// the same way. The error's message tells the user what to fix.
Result<std::string> ResolvePortDevice(std::string_view name);

}  // namespace telmira::platform
