// The name rules of the plug-in search: folder texts, the ".plg" extension, case-blind comparison.
#pragma once

#include <string>
#include <string_view>

namespace telmira {

// The folder text the search puts in front of each entry name: on Windows a doubled backslash after
// the drive's colon ("C:\\\\") loses its second backslash; a folder text that is not empty and does
// not end in the separator gets one.
std::string PlugInFolderText(std::string folder, char separator);

// True when the file name ends in ".plg" in any letter case (a name that is only ".plg" included;
// the search skips names beginning with "." before it asks).
bool HasPlugInExtension(std::string_view name);

// Full file names of plug-ins compare without regard to letter case: the Latin letters and the
// Cyrillic letters of Windows-1251.
bool SamePlugInName(std::string_view a, std::string_view b);

}  // namespace telmira
