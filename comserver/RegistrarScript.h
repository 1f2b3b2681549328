// Registrar scripts: the registry entries of a COM server written as a nested list of keys and
// values, run in registering mode (write them) or removing mode (take them away again).
//
//   HKCR
//   {
//     NoRemove CLSID
//     {
//       ForceRemove {65211C1E-...} = s 'SMSCntr Class'
//       {
//         InprocServer32 = s '%MODULE%'
//         {
//           val ThreadingModel = s 'Both'
//         }
//       }
//     }
//   }
//
// A key is a name (bare, or quoted with '...' where '' stands for one quote), optionally preceded
// by NoRemove (never removed), ForceRemove (deleted with everything below it before it is written)
// or Delete (deleted when registering, left alone when removing), optionally followed by "= s" and
// its default value, and by a block of subkeys and values. "val NAME = s DATA" is a named value of
// the enclosing key. Tokens are separated by blanks or line breaks. Only string values (s) exist.
// %NAME% in names and data is replaced from the replacement table, %% by one percent sign; the
// replacement happens after the script is read, so a module path holding a quote changes nothing.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace telmira {

enum class RegistryRoot { ClassesRoot, CurrentUser, LocalMachine };

// Where a script's entries go. Each operation gives 0 or the system's error code. Deleting a key or
// a value that does not exist succeeds.
class RegistryEditor {
 public:
  virtual ~RegistryEditor() = default;
  // Creates the key and any missing parents; an existing key is kept as it is.
  virtual long CreateKey(RegistryRoot root, const std::wstring& path) = 0;
  // A string value; the empty name is the key's default value.
  virtual long SetString(RegistryRoot root, const std::wstring& path, const std::wstring& name,
                         const std::wstring& data) = 0;
  // The key with every subkey and value below it.
  virtual long DeleteTree(RegistryRoot root, const std::wstring& path) = 0;
  virtual long DeleteValue(RegistryRoot root, const std::wstring& path,
                           const std::wstring& name) = 0;
};

enum class KeyFlag { None, NoRemove, ForceRemove, Delete };

struct RegistrarValue {
  std::wstring name;
  std::wstring data;
};

struct RegistrarKey {
  KeyFlag flag = KeyFlag::None;
  std::wstring name;
  bool hasDefault = false;
  std::wstring defaultData;
  std::vector<RegistrarValue> values;
  std::vector<RegistrarKey> subkeys;
};

struct RegistrarTree {
  RegistryRoot root = RegistryRoot::ClassesRoot;
  std::vector<RegistrarKey> keys;
};

struct ParsedScript {
  std::vector<RegistrarTree> trees;
  std::string error;  // empty when the script was read whole
};

using Replacements = std::map<std::wstring, std::wstring>;

// Reads a whole script. Names of roots: HKCR, HKCU, HKLM and their long forms (HKEY_CLASSES_ROOT,
// ...). A script with an error gives no trees and the error text (what was expected, where).
ParsedScript ParseRegistrarScript(std::wstring_view script, const Replacements& replacements);

enum class RegistrarMode { Register, Unregister };

// Runs a script that was read without error, key by key in its order. Stops at the first failing
// operation and gives its error code; what ran before it stays. 0 when everything succeeded.
long RunRegistrarScript(const ParsedScript& script, RegistrarMode mode, RegistryEditor& editor);

}  // namespace telmira
