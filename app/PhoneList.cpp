// Recipients lists and numbers files.
#include "app/PhoneList.h"

#include "text/charset.h"

namespace telmira {
namespace {

bool IsSpaceOrControl(char c) {
  auto b = static_cast<unsigned char>(c);
  return b >= 1 && b <= 32;
}

void DeleteAll(std::string& text, std::string_view what) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what))
    text.erase(at, what.size());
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

bool ParsePhoneList(TelmiraContext& ctx, std::string& list, std::vector<std::string>& recipients) {
  recipients.clear();
  if (!list.empty() && (list[0] == '+' || (list[0] >= '0' && list[0] <= '9'))) {
    recipients = SplitCommaText(list);
  } else {
    if (!ctx.files.Exists(list)) return false;
    auto content = ctx.files.ReadWhole(list);
    if (!content) return false;
    std::string joined = EncodeCommaText(SplitLines(ExternalTextToCp1251(content.value())));
    DeleteAll(joined, "\",\"");
    DeleteAll(joined, "\",");
    DeleteAll(joined, "\"");
    if (!joined.empty() && joined.back() == ',') joined.pop_back();
    // A file that gives no number at all is refused under its own name.
    if (joined.empty()) return false;
    list = joined;
    recipients = SplitCommaText(list);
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
