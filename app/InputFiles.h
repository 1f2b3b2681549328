// Message and numbers files: how large they may be, and the texts that refuse them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace telmira {

// The largest message file that is read: one message goes as at most 255 parts of 153 characters
// (about 39 000), so 1 MiB is far more than any run sends, also as -N pieces or -BD data.
inline constexpr std::size_t kMaxMessageFileBytes = 1024 * 1024;

// The text that says why a message or numbers file was not read; `shownPath` as the message shows
// it (the message file's path ends with its blank).
inline std::string InputFileProblem(std::string_view shownPath, const platform::SysError& error) {
  std::string path(shownPath);
  if (error.code == platform::kFileIsFolder) return "File is a folder: " + path;
  if (error.code == platform::kFileIsNotAFile) return "File is " + error.message + ": " + path;
  if (error.code == platform::kFileTooLarge) {
    return "File is too large: " + path + "(" + error.message + ")";
  }
  return "File can Not be read: " + path + "(" + error.message + ")";
}

}  // namespace telmira
