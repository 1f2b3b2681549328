// The version test that refuses a plug-in built for a newer host.
#pragma once

#include <string_view>

namespace telmira {

// True when a plug-in that requires `requiredVersion` must be refused by a host of `hostVersion`
// (both dotted texts a.b.c.d). The first three parts are compared in turn: a host part greater than
// the plug-in's accepts it at once; otherwise the next parts decide; at the end the plug-in is
// refused when the host's fourth part (the rest of the text) is less than the plug-in's. A part
// that is empty or no decimal integer reads as 0.
bool VersionIsNewer(std::string_view hostVersion, std::string_view requiredVersion);

}  // namespace telmira
