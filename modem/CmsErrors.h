// The error answers of a modem in words: "+CMS ERROR: n" by the table of 3GPP TS 27.005 3.2.5 (with
// the RP-cause values of TS 24.011 E.2 and the TP-FCS values of TS 23.040 9.2.3.22 it includes),
// "+CME ERROR: n" for the common values of TS 27.007 9.2.
#pragma once

#include <string>
#include <string_view>

namespace telmira {

// The meaning of +CMS ERROR `code`, or empty for a value the standard leaves to the maker or does
// not assign.
std::string_view CmsErrorMeaning(int code);

// The meaning of +CME ERROR `code` (the common ones), or empty.
std::string_view CmeErrorMeaning(int code);

// The error line of a modem's answer with its meaning: "+CMS ERROR: 38 (network out of order)",
// "+CME ERROR: 10 (SIM not inserted)", "ERROR". The answer may hold other lines (the echo, the
// prompt); empty when it holds no error.
std::string DescribeModemError(std::string_view answer);

}  // namespace telmira
