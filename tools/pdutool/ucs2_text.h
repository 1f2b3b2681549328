// Windows-1251 text to UCS2 octets, exactly as the front end's message preparation makes them for
// a UCS2 SMS, so that `pdutool encode --ucs2` builds the PDUs the program would send.
#pragma once

#include <string>
#include <string_view>

namespace telmira::pdutool {

// Two octets per byte, high octet first: LF is left out, a blank becomes U+00A0, Ё and ё U+0401
// and U+0451, А..я U+0410..U+044F, every other byte U+00xx of its own value.
std::string TextToUcs2(std::string_view cp1251);

}  // namespace telmira::pdutool
