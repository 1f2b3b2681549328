// Recipients lists and numbers files.
#include "app/PhoneList.h"

#include "app/InputFiles.h"
#include "text/charset.h"

namespace telmira {
namespace {

// The shortest piece of a numbers-file line that counts as a number of its own when blanks
// separate it from others.
constexpr std::size_t kShortestNumber = 5;

bool IsSpaceOrControl(char c) {
  auto b = static_cast<unsigned char>(c);
  return b >= 1 && b <= 32;
}

void DeleteAll(std::string& text, std::string_view what) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what))
    text.erase(at, what.size());
}

// A written number with blanks inside ("+7 926 123 45 67"): a comma-separated part of the line
// whose blank-separated pieces include one shorter than kShortestNumber. Sending to each piece
// would send to numbers nobody wrote; numbers separated by blanks ("79261234567 79262909090") are
// each at least that long.
bool IsOneNumberWithBlanks(std::string_view numbers) {
  std::size_t start = 0;
  while (start <= numbers.size()) {
    std::size_t comma = numbers.find(',', start);
    if (comma == std::string_view::npos) comma = numbers.size();
    std::string_view part = numbers.substr(start, comma - start);
    std::vector<std::string_view> pieces;
    std::size_t p = 0;
    while (p < part.size()) {
      while (p < part.size() && IsSpaceOrControl(part[p])) ++p;
      std::size_t begin = p;
      while (p < part.size() && !IsSpaceOrControl(part[p])) ++p;
      if (p > begin) pieces.push_back(part.substr(begin, p - begin));
    }
    if (pieces.size() > 1) {
      for (std::string_view piece : pieces) {
        if (piece.size() < kShortestNumber) return true;
      }
    }
    start = comma + 1;
  }
  return false;
}

}  // namespace

std::vector<std::string> SplitCommaText(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::vector<std::string> items;
  std::size_t p = 0;
  auto skip = [&] {
    while (p < text.size() && IsSpaceOrControl(text[p])) ++p;
  };
  skip();
  while (p < text.size()) {
    std::string item;
    if (text[p] == '"') {
      ++p;
      while (p < text.size()) {
        if (text[p] == '"') {
          if (p + 1 < text.size() && text[p + 1] == '"') {
            item.push_back('"');
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item.push_back(text[p++]);
      }
    } else {
      std::size_t start = p;
      while (p < text.size() && static_cast<unsigned char>(text[p]) > 32 && text[p] != ',') ++p;
      item = std::string(text.substr(start, p - start));
    }
    items.push_back(std::move(item));
    skip();
    if (p < text.size() && text[p] == ',') {
      if (p + 1 == text.size()) items.emplace_back();
      ++p;
      skip();
    }
  }
  return items;
}

std::string EncodeCommaText(const std::vector<std::string>& items) {
  if (items.size() == 1 && items[0].empty()) return "\"\"";
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string& item = items[i];
    bool quote = false;
    for (char c : item) {
      if (static_cast<unsigned char>(c) <= 32 || c == '"' || c == ',') quote = true;
    }
    if (i > 0) text.push_back(',');
    if (!quote) {
      text += item;
      continue;
    }
    text.push_back('"');
    for (char c : item) {
      if (c == '"') text.push_back('"');
      text.push_back(c);
    }
    text.push_back('"');
  }
  return text;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

bool ParsePhoneList(TelmiraContext& ctx, std::string& list, std::vector<std::string>& recipients,
                    std::string* fileProblem) {
  recipients.clear();
  if (!list.empty() && (list[0] == '+' || (list[0] >= '0' && list[0] <= '9'))) {
    // The rule of the numbers file: "+7 926 123 45 67" is one number written with blanks, never
    // five recipients; the whole argument is refused.
    if (IsOneNumberWithBlanks(list)) return false;
    recipients = SplitCommaText(list);
  } else {
    if (ctx.files.IsFolder(list)) {
      if (fileProblem != nullptr) {
        *fileProblem = InputFileProblem(list, platform::SysError{platform::kFileIsFolder, ""});
      }
      return false;
    }
    // A file that is not there, or that cannot be read, is told with the system's reason (the
    // read says it: "No such file or directory", "Permission denied").
    auto content = ctx.files.ReadWholeBounded(list, kMaxNumbersFileBytes);
    if (!content) {
      if (fileProblem != nullptr) {
        *fileProblem = ctx.files.Exists(list) || content.error().code == platform::kFileTooLarge
                           ? InputFileProblem(list + " ", content.error())
                           : "File does Not exist: " + list + " (" + content.error().message + ")";
      }
      return false;
    }
    // Each line on its own: the quotes around numbers are removed within the line, so two lines
    // never join into one number, and a line without a number adds none.
    for (const std::string& line : SplitLines(ExternalTextToCp1251(content.value()))) {
      std::string numbers = line;
      DeleteAll(numbers, "\"");
      if (!numbers.empty() && numbers.back() == ',') numbers.pop_back();
      if (IsOneNumberWithBlanks(numbers)) {
        list = line;
        return false;
      }
      for (std::string& item : SplitCommaText(numbers)) recipients.push_back(std::move(item));
    }
    // A file that gives no number at all is refused under its own name.
    if (recipients.empty()) return false;
  }
  for (const auto& item : recipients) {
    for (char c : item) {
      if (c != '+' && (c < '0' || c > '9')) return false;
    }
  }
  list = EncodeCommaText(recipients);
  return true;
}

}  // namespace telmira
