// INI text with private-profile rules.
#include "text/ini_document.h"

#include <utility>

#include "text/string_helpers.h"

namespace telmira {
namespace {

std::string_view TrimBlanks(std::string_view s) {
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

IniDocument::IniDocument(std::string_view text) {
  bool lineEndSeen = false;
  std::size_t start = 0;
  std::size_t i = 0;
  endsWithLineEnd_ = false;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      std::size_t endLength = (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      if (!lineEndSeen) {
        lineEnd_ = std::string(text.substr(i, endLength));
        lineEndSeen = true;
      }
      lines_.emplace_back(text.substr(start, i - start));
      i += endLength;
      start = i;
      endsWithLineEnd_ = true;
    } else {
      ++i;
      endsWithLineEnd_ = false;
    }
  }
  if (start < text.size()) lines_.emplace_back(text.substr(start));
  if (lines_.empty()) endsWithLineEnd_ = true;
}

std::optional<std::string> IniDocument::SectionOf(std::string_view line) {
  line = TrimBlanks(line);
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  auto close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(TrimBlanks(line.substr(1, close - 1)));
}

std::optional<IniDocument::Entry> IniDocument::EntryOf(std::string_view line) {
  std::string_view trimmed = TrimBlanks(line);
  if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '[') return std::nullopt;
  auto eq = trimmed.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view key = TrimBlanks(trimmed.substr(0, eq));
  std::string_view value = TrimBlanks(trimmed.substr(eq + 1));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return Entry{std::string(key), std::string(value)};
}

std::optional<std::size_t> IniDocument::FindSection(std::string_view section) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    auto name = SectionOf(lines_[i]);
    if (name && EqualIgnoringAsciiCase(*name, section)) return i;
  }
  return std::nullopt;
}

std::optional<std::string> IniDocument::Value(std::string_view section,
                                              std::string_view key) const {
  auto header = FindSection(section);
  if (!header) return std::nullopt;
  for (std::size_t i = *header + 1; i < lines_.size() && !SectionOf(lines_[i]); ++i) {
    auto entry = EntryOf(lines_[i]);
    if (entry && EqualIgnoringAsciiCase(entry->key, key)) return entry->value;
  }
  return std::nullopt;
}

std::vector<std::string> IniDocument::SectionValues(std::string_view section) const {
  std::vector<std::string> values;
  auto header = FindSection(section);
  if (!header) return values;
  for (std::size_t i = *header + 1; i < lines_.size() && !SectionOf(lines_[i]); ++i) {
    auto entry = EntryOf(lines_[i]);
    if (entry) values.push_back(entry->key + "=" + entry->value);
  }
  return values;
}

std::vector<std::string> IniDocument::SectionNames() const {
  std::vector<std::string> names;
  for (const std::string& line : lines_) {
    auto name = SectionOf(line);
    if (!name) continue;
    bool seen = false;
    for (const std::string& known : names) seen = seen || EqualIgnoringAsciiCase(known, *name);
    if (!seen) names.push_back(std::move(*name));
  }
  return names;
}

bool IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  for (std::string_view part : {section, key, value}) {
    if (part.find_first_of("\r\n") != std::string_view::npos) return false;
  }
  // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) about operator+ chains here.
  std::string line(key);
  line += '=';
  line += value;
  auto header = FindSection(section);
  if (!header) {
    if (!lines_.empty() && !TrimBlanks(lines_.back()).empty()) lines_.emplace_back();
    std::string header(1, '[');
    header += section;
    header += ']';
    lines_.push_back(std::move(header));
    lines_.push_back(line);
    endsWithLineEnd_ = true;
    return true;
  }
  std::size_t insertAt = *header + 1;
  for (std::size_t i = *header + 1; i < lines_.size() && !SectionOf(lines_[i]); ++i) {
    auto entry = EntryOf(lines_[i]);
    if (entry && EqualIgnoringAsciiCase(entry->key, key)) {
      lines_[i] = line;
      return true;
    }
    if (!TrimBlanks(lines_[i]).empty()) insertAt = i + 1;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), line);
  if (insertAt == lines_.size() - 1) endsWithLineEnd_ = true;
  return true;
}

std::string IniDocument::Text() const {
  std::string text;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    text += lines_[i];
    if (i + 1 < lines_.size() || endsWithLineEnd_) text += lineEnd_;
  }
  return text;
}

}  // namespace telmira
