// The user data of a text in the coding that costs least: GSM 7-bit (TS 23.038 6.2.1, the
// extension table through its escape) when every character is a Windows-1251 character the
// alphabet carries, else UCS2. What the codec takes: the Windows-1251 text and its character
// count (the codec maps it to septets), or big-endian UCS2 octets and their count. Longer texts
// are concatenated by the codec. Pure, no state.
#pragma once

#include <string>
#include <string_view>

namespace telmira {

struct OptimalUserData {
  bool ucs2 = false;
  std::string data;
  int length = 0;  // characters for 7-bit text, octets for UCS2
};

OptimalUserData EncodeOptimal(std::u16string_view text);

}  // namespace telmira
