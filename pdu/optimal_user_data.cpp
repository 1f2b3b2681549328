#include "pdu/optimal_user_data.h"

#include "pdu/gsm_alphabet.h"
#include "text/charset.h"

namespace telmira {

OptimalUserData EncodeOptimal(std::u16string_view text) {
  OptimalUserData out;
  std::string cp1251;
  cp1251.reserve(text.size());
  for (char16_t unit : text) {
    const int byte = UnicodeToCp1251Byte(unit);
    if (byte < 0 || GsmSeptetLength(static_cast<char>(byte)) == 0) {
      out.ucs2 = true;
      break;
    }
    cp1251.push_back(static_cast<char>(byte));
  }
  if (!out.ucs2) {
    out.length = static_cast<int>(cp1251.size());
    out.data = std::move(cp1251);
    return out;
  }
  for (char16_t unit : text) {
    out.data.push_back(static_cast<char>(unit >> 8));
    out.data.push_back(static_cast<char>(unit & 0xFF));
  }
  out.length = static_cast<int>(out.data.size());
  return out;
}

}  // namespace telmira
