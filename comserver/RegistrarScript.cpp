#include "comserver/RegistrarScript.h"

#include <cwctype>
#include <optional>

namespace telmira {
namespace {

struct Token {
  std::wstring text;
  bool quoted = false;
  int line = 1;
};

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

bool SameWord(const std::wstring& a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?');
  return out;
}

class Parser {
 public:
  Parser(std::wstring_view script, const Replacements& replacements)
      : script_(script), replacements_(replacements) {}

  ParsedScript Run() {
    ParsedScript result;
    Tokenize();
    while (error_.empty() && pos_ < tokens_.size()) {
      RegistrarTree tree;
      const Token& rootName = tokens_[pos_++];
      const auto root = Root(rootName);
      if (!root) {
        Fail(rootName, "a registry root (HKCR, HKCU, HKLM)");
        break;
      }
      tree.root = *root;
      if (!Expect(L"{")) break;
      std::vector<RegistrarValue> rootValues;
      ReadEntries(tree.keys, rootValues);
      if (error_.empty() && !rootValues.empty()) error_ = "a value needs a key to hold it";
      result.trees.push_back(std::move(tree));
    }
    if (!error_.empty()) {
      result.trees.clear();
      result.error = error_;
    }
    return result;
  }

 private:
  void Tokenize() {
    int line = 1;
    std::size_t i = 0;
    while (i < script_.size() && error_.empty()) {
      const wchar_t c = script_[i];
      if (c == L'\n') ++line;
      if (IsBlank(c)) {
        ++i;
        continue;
      }
      Token token;
      token.line = line;
      if (c == L'\'') {
        token.quoted = true;
        ++i;
        bool closed = false;
        while (i < script_.size()) {
          if (script_[i] == L'\'') {
            if (i + 1 < script_.size() && script_[i + 1] == L'\'') {
              token.text.push_back(L'\'');
              i += 2;
              continue;
            }
            closed = true;
            ++i;
            break;
          }
          if (script_[i] == L'\n') ++line;
          token.text.push_back(script_[i++]);
        }
        if (!closed) {
          error_ = "line " + std::to_string(token.line) + ": a quoted text is not closed";
          return;
        }
      } else {
        while (i < script_.size() && !IsBlank(script_[i])) token.text.push_back(script_[i++]);
      }
      if (!Replace(token)) return;
      tokens_.push_back(std::move(token));
    }
  }

  // %NAME% from the table, %% as one percent sign.
  bool Replace(Token& token) {
    std::wstring out;
    const std::wstring& text = token.text;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != L'%') {
        out.push_back(text[i]);
        continue;
      }
      const std::size_t end = text.find(L'%', i + 1);
      if (end == std::wstring::npos) {
        error_ = "line " + std::to_string(token.line) + ": a % without its closing %";
        return false;
      }
      const std::wstring name = text.substr(i + 1, end - i - 1);
      if (name.empty()) {
        out.push_back(L'%');
      } else {
        const auto found = replacements_.find(name);
        if (found == replacements_.end()) {
          error_ =
              "line " + std::to_string(token.line) + ": no replacement for %" + Narrow(name) + "%";
          return false;
        }
        out += found->second;
      }
      i = end;
    }
    token.text = std::move(out);
    return true;
  }

  static std::optional<RegistryRoot> Root(const Token& token) {
    if (token.quoted) return std::nullopt;
    if (SameWord(token.text, L"HKCR") || SameWord(token.text, L"HKEY_CLASSES_ROOT")) {
      return RegistryRoot::ClassesRoot;
    }
    if (SameWord(token.text, L"HKCU") || SameWord(token.text, L"HKEY_CURRENT_USER")) {
      return RegistryRoot::CurrentUser;
    }
    if (SameWord(token.text, L"HKLM") || SameWord(token.text, L"HKEY_LOCAL_MACHINE")) {
      return RegistryRoot::LocalMachine;
    }
    return std::nullopt;
  }

  bool IsPunct(const Token& token, std::wstring_view text) const {
    return !token.quoted && token.text == text;
  }

  void Fail(const Token& at, const std::string& expected) {
    if (error_.empty()) {
      error_ = "line " + std::to_string(at.line) + ": expected " + expected + ", found \"" +
               Narrow(at.text) + "\"";
    }
  }

  const Token* Next(const std::string& expected) {
    if (pos_ >= tokens_.size()) {
      if (error_.empty()) error_ = "the script ends where " + expected + " was expected";
      return nullptr;
    }
    return &tokens_[pos_++];
  }

  bool Expect(std::wstring_view punct) {
    std::string what(1, '"');
    what += Narrow(std::wstring(punct));
    what += '"';
    const Token* token = Next(what);
    if (token == nullptr) return false;
    if (!IsPunct(*token, punct)) {
      Fail(*token, what);
      return false;
    }
    return true;
  }

  // "= s DATA": gives the data.
  std::optional<std::wstring> ReadStringData() {
    if (!Expect(L"=")) return std::nullopt;
    const Token* type = Next("a value type");
    if (type == nullptr) return std::nullopt;
    if (type->quoted || !SameWord(type->text, L"s")) {
      Fail(*type, "the value type s (only string values are written)");
      return std::nullopt;
    }
    const Token* data = Next("the value's data");
    if (data == nullptr) return std::nullopt;
    if (IsPunct(*data, L"{") || IsPunct(*data, L"}")) {
      Fail(*data, "the value's data");
      return std::nullopt;
    }
    return data->text;
  }

  bool ReadName(std::wstring& name) {
    const Token* token = Next("a key name");
    if (token == nullptr) return false;
    if (IsPunct(*token, L"{") || IsPunct(*token, L"}") || IsPunct(*token, L"=") ||
        token->text.empty()) {
      Fail(*token, "a key name");
      return false;
    }
    if (token->text.find(L'\\') != std::wstring::npos) {
      Fail(*token, "a key name without a backslash");
      return false;
    }
    name = token->text;
    return true;
  }

  // Entries up to and including the closing "}".
  void ReadEntries(std::vector<RegistrarKey>& keys, std::vector<RegistrarValue>& values) {
    while (error_.empty()) {
      const Token* token = Next("\"}\"");
      if (token == nullptr) return;
      if (IsPunct(*token, L"}")) return;
      if (!token->quoted && SameWord(token->text, L"val")) {
        RegistrarValue value;
        if (!ReadName(value.name)) return;
        auto data = ReadStringData();
        if (!data) return;
        value.data = std::move(*data);
        values.push_back(std::move(value));
        continue;
      }
      RegistrarKey key;
      if (!token->quoted && SameWord(token->text, L"NoRemove")) {
        key.flag = KeyFlag::NoRemove;
      } else if (!token->quoted && SameWord(token->text, L"ForceRemove")) {
        key.flag = KeyFlag::ForceRemove;
      } else if (!token->quoted && SameWord(token->text, L"Delete")) {
        key.flag = KeyFlag::Delete;
      } else {
        --pos_;  // the token is the key's name
      }
      if (!ReadName(key.name)) return;
      if (pos_ < tokens_.size() && IsPunct(tokens_[pos_], L"=")) {
        auto data = ReadStringData();
        if (!data) return;
        key.hasDefault = true;
        key.defaultData = std::move(*data);
      }
      if (pos_ < tokens_.size() && IsPunct(tokens_[pos_], L"{")) {
        ++pos_;
        ReadEntries(key.subkeys, key.values);
      }
      keys.push_back(std::move(key));
    }
  }

  std::wstring_view script_;
  const Replacements& replacements_;
  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  std::string error_;
};

class Runner {
 public:
  Runner(RegistrarMode mode, RegistryEditor& editor, RegistryRoot root)
      : mode_(mode), editor_(editor), root_(root) {}

  long Key(const std::wstring& parent, const RegistrarKey& key) {
    const std::wstring path = parent.empty() ? key.name : parent + L"\\" + key.name;
    return mode_ == RegistrarMode::Register ? Write(path, key) : Remove(path, key);
  }

 private:
  long Write(const std::wstring& path, const RegistrarKey& key) {
    if (key.flag == KeyFlag::Delete) return editor_.DeleteTree(root_, path);
    if (key.flag == KeyFlag::ForceRemove) {
      if (long error = editor_.DeleteTree(root_, path)) return error;
    }
    if (long error = editor_.CreateKey(root_, path)) return error;
    if (key.hasDefault) {
      if (long error = editor_.SetString(root_, path, L"", key.defaultData)) return error;
    }
    for (const auto& value : key.values) {
      if (long error = editor_.SetString(root_, path, value.name, value.data)) return error;
    }
    for (const auto& subkey : key.subkeys) {
      if (long error = Key(path, subkey)) return error;
    }
    return 0;
  }

  long Remove(const std::wstring& path, const RegistrarKey& key) {
    if (key.flag == KeyFlag::Delete) return 0;
    // A removable key goes with everything below it; a kept key loses only what the script
    // put into it.
    if (key.flag != KeyFlag::NoRemove) return editor_.DeleteTree(root_, path);
    for (const auto& value : key.values) {
      if (long error = editor_.DeleteValue(root_, path, value.name)) return error;
    }
    for (const auto& subkey : key.subkeys) {
      if (long error = Key(path, subkey)) return error;
    }
    return 0;
  }

  RegistrarMode mode_;
  RegistryEditor& editor_;
  RegistryRoot root_;
};

}  // namespace

ParsedScript ParseRegistrarScript(std::wstring_view script, const Replacements& replacements) {
  return Parser(script, replacements).Run();
}

long RunRegistrarScript(const ParsedScript& script, RegistrarMode mode, RegistryEditor& editor) {
  for (const auto& tree : script.trees) {
    Runner runner(mode, editor, tree.root);
    for (const auto& key : tree.keys) {
      if (long error = runner.Key(L"", key)) return error;
    }
  }
  return 0;
}

}  // namespace telmira
