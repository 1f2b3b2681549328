// Every kind of character end to end: telmira sends each message of a table through modemsim over
// a real pseudo-terminal, and what modemsim decodes (with its own unpacking, the GSM alphabet for
// 7-bit text and UTF-16 for UCS2) must be what was written. A few rows also pin the packed user
// data to octets worked out by hand, so the check does not rest on the alphabet table that the
// encoder and modemsim's decoder share.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/modemsim_process.h"
#include "tests/support/process.h"
#include "tests/support/sandbox.h"

namespace telmira {
namespace {

using telmira::testing::ModemsimProcess;
using telmira::testing::ProcessResult;
using telmira::testing::WriteFile;

constexpr int kSent = 200;

// UCS2 text carries the blank as a no-break space (the front end's rule); everything else of it
// arrives as written.
std::string Nbsp(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == ' ') {
      out += "\u00A0";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string Repeat(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

struct CharsetRow {
  const char* name;
  std::vector<std::string> options;   // ahead of the number
  std::string message;                // one argument, UTF-8; or, with `file`, its content
  bool file = false;                  // the message goes as "= message.txt"
  const char* alphabet;               // as modemsim names it
  std::vector<std::string> received;  // the messages the recipient reads, UTF-8
  int sms = 1;                        // SMS submitted
  std::string userDataHex = {};       // of the first SMS, when packed by hand
};

const CharsetRow kRows[] = {
    // Septets 61 64 6D 69 6E 00 ... 11 ... 02 ... 1B3C ... 1B3E, packed by hand.
    {"AddressAndBrackets",
     {},
     "admin@example.com: load_avg $5 [warn]",
     false,
     "GSM 7-bit",
     {"admin@example.com: load_avg $5 [warn]"},
     1,
     "61723BED0694F1E1369C5D768DDF6D1D88FD0E932361FB1924A88136BC7B58EEDEF800"},
    {"EuroSignAsEscapePair",
     {},
     "Price 5 €",
     false,
     "GSM 7-bit",
     {"Price 5 €"},
     1,
     "50797A5C06D5409B32"},
    {"EveryExtensionCharacter",
     {},
     "^{}\\[~]|€",
     false,
     "GSM 7-bit",
     {"^{}\\[~]|€"},
     1,
     "1BCA06B5496D5E1BDEA6B7F16D809B32"},
    {"CurrencyAndSectionSigns", {}, "¤ 5 § 2", false, "GSM 7-bit", {"¤ 5 § 2"}},
    {"Ukrainian", {}, "Київ: їжак, ґанок. Є І", false, "UCS2", {Nbsp("Київ: їжак, ґанок. Є І")}},
    {"Belarusian", {}, "Ўладзь і ўсё", false, "UCS2", {Nbsp("Ўладзь і ўсё")}},
    {"DashAndPercent", {}, "Всё ок — 95%", false, "UCS2", {Nbsp("Всё ок — 95%")}},
    {"QuotesAndDashesWithoutCyrillic",
     {},
     "«quote» „low“ “high” ‘x’ – … № 5",
     false,
     "UCS2",
     {Nbsp("«quote» „low“ “high” ‘x’ – … № 5")}},
    {"OnlyYiLetters", {}, "її", false, "UCS2", {"її"}},
    {"TabGoesAsUcs2", {}, "a\tb", false, "UCS2", {"a\tb"}},
    // 150 letters and five euro signs: 160 septets, one SMS.
    {"SeptetLimitWithEscapes",
     {},
     std::string(150, 'x') + Repeat("€", 5),
     false,
     "GSM 7-bit",
     {std::string(150, 'x') + Repeat("€", 5)}},
    // One letter more: 161 septets, two parts of 153 and 8.
    {"OneSeptetOverTheLimit",
     {},
     std::string(151, 'x') + Repeat("€", 5),
     false,
     "GSM 7-bit",
     {std::string(151, 'x') + Repeat("€", 5)},
     2},
    // The euro sign's escape pair would straddle the boundary after 152 letters: it starts part 2.
    {"EscapeAtThePartBoundary",
     {},
     std::string(152, 'x') + "€" + std::string(10, 'y'),
     false,
     "GSM 7-bit",
     {std::string(152, 'x') + "€" + std::string(10, 'y')},
     2},
    {"UnixLineEndsCyrillic",
     {},
     "Сервер: диск занят на 95%.\nПроверьте его.\n",
     true,
     "UCS2",
     {Nbsp("Сервер: диск занят на 95%.\nПроверьте его.")}},
    {"UnixLineEndsLatin", {}, "disk full\nat 95%\n", true, "GSM 7-bit", {"disk full\nat 95%"}},
    // CR LF and empty lines become one CR, in either alphabet.
    {"WindowsLineEndsCyrillic", {}, "Привет\r\n\r\nмир\r\n", true, "UCS2", {"Привет\rмир"}},
    {"WindowsLineEndsLatin", {}, "one\r\ntwo @ 5$\r\n", true, "GSM 7-bit", {"one\rtwo @ 5$"}},
    // Transliteration first; what then holds only GSM characters goes as 7-bit.
    {"TransliteratedToGsm", {"-T"}, "Щука: 5 € {ok}", false, "GSM 7-bit", {"Sjuka: 5 € {ok}"}},
    {"TransliterationKeepsUkrainianYi", {"-T"}, "Київ", false, "UCS2", {"Kiїv"}},
    // -N counts septets: 150 letters, a blank and ten braces are 171, cut at the blank.
    {"SplitPiecesCountSeptets",
     {"-N"},
     std::string(150, 'x') + " " + std::string(10, '{'),
     false,
     "GSM 7-bit",
     {std::string(150, 'x') + " ", "1> " + std::string(10, '{')},
     2},
};

// The "text" member of an outbox line, JSON escapes undone (modemsim writes non-ASCII as UTF-8).
std::string TextOf(const std::string& line) {
  const std::string key = "\"text\":\"";
  std::size_t i = line.find(key);
  if (i == std::string::npos) return "(no text)";
  std::string out;
  for (i += key.size(); i < line.size() && line[i] != '"'; ++i) {
    if (line[i] != '\\' || i + 1 == line.size()) {
      out.push_back(line[i]);
      continue;
    }
    const char e = line[++i];
    switch (e) {
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'u':
        out.push_back(static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16)));
        i += 4;
        break;
      default:
        out.push_back(e);
        break;
    }
  }
  return out;
}

bool Has(const std::string& line, const std::string& part) {
  return line.find(part) != std::string::npos;
}

class CharsetE2e : public ::testing::TestWithParam<CharsetRow> {
 protected:
  ProcessResult Run(const std::vector<std::string>& args) { return sandbox_.Run(args); }

  telmira::testing::TelmiraSandbox sandbox_{telmira::testing::Build::kNative};
};

TEST_P(CharsetE2e, ReceivedTextIsTheSentText) {
  const CharsetRow& row = GetParam();
  ModemsimProcess modem(sandbox_.root(), {});
  std::vector<std::string> args = {"-Q", "-P", modem.device()};
  args.insert(args.end(), row.options.begin(), row.options.end());
  args.push_back("+79261234567");
  if (row.file) {
    WriteFile(sandbox_.workDir() / "message.txt", row.message);
    args.insert(args.end(), {"=", "message.txt"});
  } else {
    args.push_back(row.message);
  }
  const ProcessResult result = Run(args);
  EXPECT_EQ(result.exitCode, kSent) << result.out << result.err;

  const std::vector<std::string> sms = modem.Outbox("sms");
  ASSERT_EQ(sms.size(), static_cast<std::size_t>(row.sms));
  for (const std::string& line : sms) {
    EXPECT_TRUE(Has(line, std::string("\"alphabet\":\"") + row.alphabet + "\"")) << line;
  }
  if (!row.userDataHex.empty()) {
    EXPECT_TRUE(Has(sms[0], "\"userDataHex\":\"" + row.userDataHex + "\"")) << sms[0];
  }
  // What the recipient reads: each single SMS, and each concatenated message joined.
  std::vector<std::string> received;
  for (const std::string& line : sms) {
    if (!Has(line, "\"part\":")) received.push_back(TextOf(line));
  }
  for (const std::string& line : modem.Outbox("message")) {
    EXPECT_TRUE(Has(line, "\"complete\":true")) << line;
    received.push_back(TextOf(line));
  }
  EXPECT_EQ(received, row.received);
  EXPECT_EQ(modem.Stop().exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Messages, CharsetE2e, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<CharsetRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace telmira
