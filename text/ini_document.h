// The text of an INI file with the rules of Windows private-profile files: section and key names
// compared without regard to ASCII letter case, keys in file order, blanks around names and values
// ignored, one pair of quotes around a value removed, a missing section created on write and every
// other line kept as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telmira {

class IniDocument {
 public:
  IniDocument() = default;
  // Lines may end with CR LF, LF or CR; the first line end found is kept for written lines.
  explicit IniDocument(std::string_view text);

  // The value of the first `key` of the first `section`, or none.
  std::optional<std::string> Value(std::string_view section, std::string_view key) const;

  // "key=value" for every entry of the section, in file order (lines without "=" and comment lines
  // starting with ";" are not entries).
  std::vector<std::string> SectionValues(std::string_view section) const;

  // The name of every section, in file order (a name given twice, in any case, once).
  std::vector<std::string> SectionNames() const;

  // Sets the first `key` of the section, or adds it after the section's last entry, or adds the
  // section at the end of the file. A section, key or value holding a CR or LF cannot be kept in a
  // line of the file (it would become lines of its own, new entries or sections among them): such
  // a write is refused and returns false, leaving the document as it was.
  bool Set(std::string_view section, std::string_view key, std::string_view value);

  std::string Text() const;

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  // The section name of a "[name]" line, or none.
  static std::optional<std::string> SectionOf(std::string_view line);
  static std::optional<Entry> EntryOf(std::string_view line);
  // The index of the section's header line, or none.
  std::optional<std::size_t> FindSection(std::string_view section) const;

  std::vector<std::string> lines_;
  std::string lineEnd_ = "\n";
  bool endsWithLineEnd_ = true;
};

}  // namespace telmira
