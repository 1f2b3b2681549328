// The error answers of a modem in words.
#include "modem/CmsErrors.h"

#include <array>
#include <utility>

#include "platform/decimal.h"

namespace telmira {
namespace {

struct CodeMeaning {
  int code;
  std::string_view meaning;
};

// TS 27.005 3.2.5: 0..127 are the RP-cause values of TS 24.011 E.2, 128..255 the TP-FCS values of
// TS 23.040 9.2.3.22, 300 and up the ME/TA errors of 27.005 itself; 512 and up belong to the maker.
constexpr std::array kCmsErrors{
    CodeMeaning{1, "unassigned number"},
    CodeMeaning{8, "operator determined barring"},
    CodeMeaning{10, "call barred"},
    CodeMeaning{21, "short message transfer rejected"},
    CodeMeaning{27, "destination out of order"},
    CodeMeaning{28, "unidentified subscriber"},
    CodeMeaning{29, "facility rejected"},
    CodeMeaning{30, "unknown subscriber"},
    CodeMeaning{38, "network out of order"},
    CodeMeaning{41, "temporary failure"},
    CodeMeaning{42, "congestion"},
    CodeMeaning{47, "resources unavailable"},
    CodeMeaning{50, "requested facility not subscribed"},
    CodeMeaning{69, "requested facility not implemented"},
    CodeMeaning{81, "invalid short message transfer reference value"},
    CodeMeaning{95, "invalid message"},
    CodeMeaning{96, "invalid mandatory information"},
    CodeMeaning{97, "message type non-existent or not implemented"},
    CodeMeaning{98, "message not compatible with short message protocol state"},
    CodeMeaning{99, "information element non-existent or not implemented"},
    CodeMeaning{111, "protocol error"},
    CodeMeaning{127, "interworking error"},
    CodeMeaning{128, "telematic interworking not supported"},
    CodeMeaning{129, "short message type 0 not supported"},
    CodeMeaning{130, "cannot replace short message"},
    CodeMeaning{143, "unspecified TP-PID error"},
    CodeMeaning{144, "data coding scheme (alphabet) not supported"},
    CodeMeaning{145, "message class not supported"},
    CodeMeaning{159, "unspecified TP-DCS error"},
    CodeMeaning{160, "command cannot be actioned"},
    CodeMeaning{161, "command unsupported"},
    CodeMeaning{175, "unspecified TP-Command error"},
    CodeMeaning{176, "TPDU not supported"},
    CodeMeaning{192, "SC busy"},
    CodeMeaning{193, "no SC subscription"},
    CodeMeaning{194, "SC system failure"},
    CodeMeaning{195, "invalid SME address"},
    CodeMeaning{196, "destination SME barred"},
    CodeMeaning{197, "SM rejected, duplicate SM"},
    CodeMeaning{198, "TP-VPF not supported"},
    CodeMeaning{199, "TP-VP not supported"},
    CodeMeaning{208, "SIM SMS storage full"},
    CodeMeaning{209, "no SMS storage capability in SIM"},
    CodeMeaning{210, "error in MS"},
    CodeMeaning{211, "memory capacity exceeded"},
    CodeMeaning{212, "SIM application toolkit busy"},
    CodeMeaning{213, "SIM data download error"},
    CodeMeaning{255, "unspecified error cause"},
    CodeMeaning{300, "ME failure"},
    CodeMeaning{301, "SMS service of ME reserved"},
    CodeMeaning{302, "operation not allowed"},
    CodeMeaning{303, "operation not supported"},
    CodeMeaning{304, "invalid PDU mode parameter"},
    CodeMeaning{305, "invalid text mode parameter"},
    CodeMeaning{310, "SIM not inserted"},
    CodeMeaning{311, "SIM PIN required"},
    CodeMeaning{312, "PH-SIM PIN required"},
    CodeMeaning{313, "SIM failure"},
    CodeMeaning{314, "SIM busy"},
    CodeMeaning{315, "SIM wrong"},
    CodeMeaning{316, "SIM PUK required"},
    CodeMeaning{317, "SIM PIN2 required"},
    CodeMeaning{318, "SIM PUK2 required"},
    CodeMeaning{320, "memory failure"},
    CodeMeaning{321, "invalid memory index"},
    CodeMeaning{322, "memory full"},
    CodeMeaning{330, "SMSC address unknown"},
    CodeMeaning{331, "no network service"},
    CodeMeaning{332, "network timeout"},
    CodeMeaning{340, "no +CNMA acknowledgement expected"},
    CodeMeaning{500, "unknown error"},
};

// TS 27.007 9.2.1, the values a modem gives when SMS sending cannot start.
constexpr std::array kCmeErrors{
    CodeMeaning{0, "phone failure"},
    CodeMeaning{3, "operation not allowed"},
    CodeMeaning{4, "operation not supported"},
    CodeMeaning{10, "SIM not inserted"},
    CodeMeaning{11, "SIM PIN required"},
    CodeMeaning{12, "SIM PUK required"},
    CodeMeaning{13, "SIM failure"},
    CodeMeaning{14, "SIM busy"},
    CodeMeaning{15, "SIM wrong"},
    CodeMeaning{16, "incorrect password"},
    CodeMeaning{17, "SIM PIN2 required"},
    CodeMeaning{18, "SIM PUK2 required"},
    CodeMeaning{30, "no network service"},
    CodeMeaning{31, "network timeout"},
    CodeMeaning{32, "network not allowed, emergency calls only"},
    CodeMeaning{100, "unknown"},
};

template <typename Table>
std::string_view Find(const Table& table, int code) {
  for (const CodeMeaning& entry : table) {
    if (entry.code == code) return entry.meaning;
  }
  return {};
}

// The decimal number that starts `text` after blanks, when there is one of at most 5 digits.
bool ReadCode(std::string_view text, int& code) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  auto value = platform::ParseDecimal(text.substr(0, platform::LeadingDigits(text)), 0, 99999);
  if (!value) return false;
  code = static_cast<int>(*value);
  return true;
}

// The line of `text` that holds `at`, without its line end.
std::string_view LineAt(std::string_view text, std::size_t at) {
  std::size_t begin = text.find_last_of("\r\n", at);
  begin = begin == std::string_view::npos ? 0 : begin + 1;
  std::size_t end = text.find_first_of("\r\n", at);
  if (end == std::string_view::npos) end = text.size();
  return text.substr(begin, end - begin);
}

}  // namespace

std::string_view CmsErrorMeaning(int code) { return Find(kCmsErrors, code); }

std::string_view CmeErrorMeaning(int code) { return Find(kCmeErrors, code); }

std::string DescribeModemError(std::string_view answer) {
  for (auto [prefix, lookUp] : {std::pair{std::string_view("+CMS ERROR:"), &CmsErrorMeaning},
                                std::pair{std::string_view("+CME ERROR:"), &CmeErrorMeaning}}) {
    std::size_t at = answer.find(prefix);
    if (at == std::string_view::npos) continue;
    std::size_t end = answer.find_first_of("\r\n", at);
    std::string line(answer.substr(at, end == std::string_view::npos ? end : end - at));
    int code = 0;
    if (ReadCode(answer.substr(at + prefix.size()), code)) {
      std::string_view meaning = lookUp(code);
      if (!meaning.empty()) line += " (" + std::string(meaning) + ")";
    }
    return line;
  }
  std::size_t at = answer.find("ERROR");
  if (at == std::string_view::npos) return {};
  return std::string(LineAt(answer, at));
}

}  // namespace telmira
