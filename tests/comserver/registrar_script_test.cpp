// Registrar scripts: what a script reads as, and the registry operations it runs in either mode,
// against an in-memory registry that records every operation (and can be told to fail one).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "comserver/RegistrarScript.h"

namespace telmira {
namespace {

// An in-memory registry of one root: key paths (case as written) to their values.
class RecordingRegistry final : public RegistryEditor {
 public:
  long CreateKey(RegistryRoot, const std::wstring& path) override {
    if (Fails(L"create " + path)) return 5;
    for (std::size_t at = path.find(L'\\'); at != std::wstring::npos;
         at = path.find(L'\\', at + 1)) {
      keys[path.substr(0, at)];
    }
    keys[path];
    return 0;
  }
  long SetString(RegistryRoot, const std::wstring& path, const std::wstring& name,
                 const std::wstring& data) override {
    if (Fails(L"set " + path + L" " + name)) return 5;
    if (!keys.count(path)) return 2;
    keys[path][name] = data;
    return 0;
  }
  long DeleteTree(RegistryRoot, const std::wstring& path) override {
    if (Fails(L"delete " + path)) return 5;
    for (auto it = keys.begin(); it != keys.end();) {
      if (it->first == path || it->first.rfind(path + L"\\", 0) == 0) {
        it = keys.erase(it);
      } else {
        ++it;
      }
    }
    return 0;
  }
  long DeleteValue(RegistryRoot, const std::wstring& path, const std::wstring& name) override {
    if (Fails(L"delete value " + path + L" " + name)) return 5;
    if (keys.count(path)) keys[path].erase(name);
    return 0;
  }

  std::map<std::wstring, std::map<std::wstring, std::wstring>> keys;
  std::vector<std::wstring> operations;
  std::wstring failing;  // the operation that fails with error 5

 private:
  bool Fails(const std::wstring& operation) {
    operations.push_back(operation);
    return operation == failing;
  }
};

std::wstring ReadScript(const std::string& name) {
  std::ifstream in(std::string(TELMIRA_SOURCE_DIR) + "/programs/SMS/" + name, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return std::wstring(bytes.begin(), bytes.end());
}

const Replacements kReplacements = {{L"APPID", L"{FBF2E2FE-464E-4618-A43C-009D74F4C3C6}"},
                                    {L"MODULE", L"C:\\Program Files\\O'Brien\\SMS.dll"}};

TEST(RegistrarScript, TheServersScriptsWriteTheirTableAndRemoveItAgain) {
  const ParsedScript app = ParseRegistrarScript(ReadScript("SMSApp.rgs"), kReplacements);
  const ParsedScript cls = ParseRegistrarScript(ReadScript("SMSCntr.rgs"), kReplacements);
  ASSERT_EQ(app.error, "");
  ASSERT_EQ(cls.error, "");
  RecordingRegistry registry;
  registry.keys[L"CLSID"];
  registry.keys[L"AppID"];
  registry.keys[L"CLSID\\{OTHER}"][L""] = L"another class";
  ASSERT_EQ(RunRegistrarScript(app, RegistrarMode::Register, registry), 0);
  ASSERT_EQ(RunRegistrarScript(cls, RegistrarMode::Register, registry), 0);

  const std::wstring clsid = L"CLSID\\{65211C1E-A2FE-472E-A7A4-79819930272C}";
  const std::map<std::wstring, std::map<std::wstring, std::wstring>> expected = {
      {L"AppID", {}},
      {L"AppID\\{FBF2E2FE-464E-4618-A43C-009D74F4C3C6}", {{L"", L"SMS"}}},
      {L"AppID\\SMS.DLL", {{L"AppID", L"{FBF2E2FE-464E-4618-A43C-009D74F4C3C6}"}}},
      {L"SMS.SMSCntr.1", {{L"", L"SMSCntr Class"}}},
      {L"SMS.SMSCntr.1\\CLSID", {{L"", L"{65211C1E-A2FE-472E-A7A4-79819930272C}"}}},
      {L"SMS.SMSCntr", {{L"", L"SMSCntr Class"}}},
      {L"SMS.SMSCntr\\CLSID", {{L"", L"{65211C1E-A2FE-472E-A7A4-79819930272C}"}}},
      {L"SMS.SMSCntr\\CurVer", {{L"", L"SMS.SMSCntr.1"}}},
      {L"CLSID", {}},
      {L"CLSID\\{OTHER}", {{L"", L"another class"}}},
      {clsid, {{L"", L"SMSCntr Class"}, {L"AppID", L"{FBF2E2FE-464E-4618-A43C-009D74F4C3C6}"}}},
      {clsid + L"\\ProgID", {{L"", L"SMS.SMSCntr.1"}}},
      {clsid + L"\\VersionIndependentProgID", {{L"", L"SMS.SMSCntr"}}},
      {clsid + L"\\Programmable", {}},
      // A quote in the module's path changes nothing: replacements come after reading.
      {clsid + L"\\InprocServer32",
       {{L"", L"C:\\Program Files\\O'Brien\\SMS.dll"}, {L"ThreadingModel", L"Both"}}},
      {clsid + L"\\TypeLib", {{L"", L"{5162C904-EFDA-4A39-9E6D-D9544B31595D}"}}},
  };
  EXPECT_EQ(registry.keys, expected);

  // Removing, in the order of unregistering: the class, then the application.
  ASSERT_EQ(RunRegistrarScript(cls, RegistrarMode::Unregister, registry), 0);
  ASSERT_EQ(RunRegistrarScript(app, RegistrarMode::Unregister, registry), 0);
  const std::map<std::wstring, std::map<std::wstring, std::wstring>> left = {
      {L"AppID", {}}, {L"CLSID", {}}, {L"CLSID\\{OTHER}", {{L"", L"another class"}}}};
  EXPECT_EQ(registry.keys, left);
}

TEST(RegistrarScript, ForceRemoveClearsTheKeyBeforeWritingIt) {
  const ParsedScript script = ParseRegistrarScript(
      L"HKCR { NoRemove CLSID { ForceRemove {X} = s 'Class' { ForceRemove 'Programmable' } } }",
      {});
  ASSERT_EQ(script.error, "");
  RecordingRegistry registry;
  registry.keys[L"CLSID\\{X}"][L"Stale"] = L"old";
  registry.keys[L"CLSID\\{X}\\Old"];
  ASSERT_EQ(RunRegistrarScript(script, RegistrarMode::Register, registry), 0);
  EXPECT_EQ(registry.operations,
            (std::vector<std::wstring>{L"create CLSID", L"delete CLSID\\{X}", L"create CLSID\\{X}",
                                       L"set CLSID\\{X} ", L"delete CLSID\\{X}\\Programmable",
                                       L"create CLSID\\{X}\\Programmable"}));
  EXPECT_EQ(registry.keys.count(L"CLSID\\{X}\\Old"), 0u);
  EXPECT_EQ(registry.keys[L"CLSID\\{X}"], (std::map<std::wstring, std::wstring>{{L"", L"Class"}}));
}

TEST(RegistrarScript, StopsAtTheFirstFailureAndKeepsWhatWasWritten) {
  const ParsedScript script = ParseRegistrarScript(L"HKCR { A = s 'a' B = s 'b' C = s 'c' }", {});
  RecordingRegistry registry;
  registry.failing = L"create B";
  EXPECT_EQ(RunRegistrarScript(script, RegistrarMode::Register, registry), 5);
  EXPECT_EQ(registry.operations, (std::vector<std::wstring>{L"create A", L"set A ", L"create B"}));
  EXPECT_EQ(registry.keys.count(L"A"), 1u);
  EXPECT_EQ(registry.keys.count(L"C"), 0u);
}

TEST(RegistrarScript, RemovingKeepsNoRemoveKeysAndTakesTheirValues) {
  const ParsedScript script = ParseRegistrarScript(
      L"HKLM { NoRemove Kept { val V = s 'x' Gone { val W = s 'y' } "
      L"Delete Old } }",
      {});
  ASSERT_EQ(script.error, "");
  RecordingRegistry registry;
  registry.keys[L"Kept"] = {{L"V", L"x"}, {L"Other", L"o"}};
  registry.keys[L"Kept\\Gone"] = {{L"W", L"y"}};
  registry.keys[L"Kept\\Gone\\Deep"];
  registry.keys[L"Kept\\Old"];
  ASSERT_EQ(RunRegistrarScript(script, RegistrarMode::Unregister, registry), 0);
  EXPECT_EQ(registry.keys, (std::map<std::wstring, std::map<std::wstring, std::wstring>>{
                               {L"Kept", {{L"Other", L"o"}}}, {L"Kept\\Old", {}}}));
}

struct BadScript {
  const wchar_t* script;
  const char* error;
};

class RegistrarScriptErrors : public ::testing::TestWithParam<BadScript> {};

TEST_P(RegistrarScriptErrors, AreRefusedWholeWithWhereAndWhat) {
  const ParsedScript parsed = ParseRegistrarScript(GetParam().script, {{L"M", L"m"}});
  EXPECT_EQ(parsed.error, GetParam().error);
  EXPECT_TRUE(parsed.trees.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrarScriptErrors,
    ::testing::Values(
        BadScript{L"HKXX { A }",
                  "line 1: expected a registry root (HKCR, HKCU, HKLM), found \"HKXX\""},
        BadScript{L"HKCR { A = s 'open }", "line 1: a quoted text is not closed"},
        BadScript{
            L"HKCR { A = d '1' }",
            "line 1: expected the value type s (only string values are written), found \"d\""},
        BadScript{L"HKCR { A = s '%NOPE%' }", "line 1: no replacement for %NOPE%"},
        BadScript{L"HKCR { A = s '%M' }", "line 1: a % without its closing %"},
        BadScript{L"HKCR {\n A {\n B }", "the script ends where \"}\" was expected"},
        BadScript{L"HKCR { val V = s 'x' }", "a value needs a key to hold it"},
        BadScript{L"HKCR { 'A\\B' }",
                  "line 1: expected a key name without a backslash, found \"A\\B\""},
        BadScript{L"HKCR { A = s }", "line 1: expected the value's data, found \"}\""}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(RegistrarScript, QuotesPercentSignsAndReplacements) {
  const ParsedScript script =
      ParseRegistrarScript(L"HKCU { 'It''s' = s '100%% %M%' }", {{L"M", L"done"}});
  ASSERT_EQ(script.error, "");
  ASSERT_EQ(script.trees.size(), 1u);
  EXPECT_EQ(script.trees[0].root, RegistryRoot::CurrentUser);
  ASSERT_EQ(script.trees[0].keys.size(), 1u);
  EXPECT_EQ(script.trees[0].keys[0].name, L"It's");
  EXPECT_EQ(script.trees[0].keys[0].defaultData, L"100% done");
}

}  // namespace
}  // namespace telmira
