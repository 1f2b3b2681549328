// The status page's files (http/page/), built into the program so that it needs nothing else.
#pragma once

#include <string_view>

namespace telmira::http {

extern const std::string_view kStatusPageHtml;
extern const std::string_view kStatusPageCss;
extern const std::string_view kStatusPageJs;

}  // namespace telmira::http
