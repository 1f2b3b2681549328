// POSIX only: the conversion of the program's Windows-1251 text to the system's text (file names,
// terminal) and back, shared by the POSIX implementations of files, program information and UI.
#pragma once

#include <string>
#include <string_view>

namespace telmira::platform {

// Windows-1251 to the locale's charset (UTF-8 unless the locale is Windows-1251 itself).
std::string ToSystemText(std::string_view cp1251);

// The locale's charset to Windows-1251: valid UTF-8 is converted, anything else taken byte for
// byte.
std::string FromSystemText(std::string_view text);

// Writes all of `bytes` to a file descriptor, retrying EINTR and partial writes; false on error.
bool WriteAll(int fd, std::string_view bytes);

// Writes `bytes` into a temporary file beside `systemPath` and renames it over the path, so a
// reader sees the old or the new content, never a part. Returns the errno of a failure, 0 on
// success. With `durable` the new content reaches the disk before the rename.
int ReplaceFileAtomically(const std::string& systemPath, std::string_view bytes,
                          bool durable = true);

}  // namespace telmira::platform
