// Test doubles of TELMIRA's platform services (boxes, files, settings store, INI file) and a
// context that wires them with a FakeEventLoop and a FakeClock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modem/TelmiraContext.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "platform/settings_store.h"
#include "platform/ui.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_event_loop.h"
#include "tests/support/fake_serial_port.h"
#include "text/ini_document.h"

namespace telmira::testing {

// Stands in for the services around the program with plain public members that a test fills
// beforehand and inspects afterwards. Boxes are recorded, while files, settings and the INI text
// live in memory, with switches that make chosen operations fail. FakeTelmira joins these doubles
// with the fake clock and event loop and passes them to one context. It also replaces the
// context's process exit with an exception and its serial port factory with one that makes a fake
// port.
class FakeUi final : public platform::Ui {
 public:
  void SetTitle(std::string_view title) override { this->title = title; }
  void ShowMessage(std::string_view text) override {
    // The hook runs before the text is recorded, so a hook that throws leaves no entry in
    // messages.
    if (onShow) onShow(text);
    messages.emplace_back(text);
  }
  std::function<void(std::string_view)> onShow;  // may throw, as a failing box would
  // Dialog texts go to the same list as plain messages, in the order shown. The hook is not called
  // and the two numbers are ignored.
  int ShowDialog(std::string_view text, int, int) override {
    messages.emplace_back(text);
    return dialogAnswer;
  }
  void ShowDiagnostic(std::string_view line) override { diagnostics.emplace_back(line); }
  bool DiagnosticsOnTerminal() override { return onTerminal; }
  std::string title;
  std::vector<std::string> messages;
  std::vector<std::string> diagnostics;  // the lines for standard error
  bool onTerminal = false;
  int dialogAnswer = 2;
};

// Files in memory, by exact path.
class FakeFiles final : public platform::Files {
 public:
  bool Exists(std::string_view path) override { return files.count(std::string(path)) != 0; }
  platform::Result<std::string> ReadWhole(std::string_view path) override {
    // Only the presence of the path counts, not the bool stored with it. This check comes first,
    // so a listed path reports error 13 even if it is not in files.
    if (unreadable.count(std::string(path))) return platform::SysError{13, "Permission denied"};
    auto it = files.find(std::string(path));
    if (it == files.end()) return platform::SysError{2, "No such file or directory"};
    return it->second;
  }
  platform::AppendOutcome Append(std::string_view path, std::string_view bytes) override {
    // A prepared failure is returned as it is and leaves the contents alone.
    if (failAppend.status != platform::AppendOutcome::Status::kOk) return failAppend;
    // A path not seen before starts as an empty string, so appending creates the file.
    files[std::string(path)] += bytes;
    return {};
  }
  platform::Status Replace(std::string_view path, std::string_view bytes) override {
    files[std::string(path)] = bytes;
    return platform::Ok();
  }
  std::map<std::string, std::string> files;
  std::map<std::string, bool> unreadable;
  platform::AppendOutcome failAppend;  // kOk: appends succeed
};

// Texts and numbers are kept apart: a name set as text is not found by QueryNumber. Either setter
// makes the key exist, but filling the maps directly does not change `exists`.
class FakeSettingsStore final : public platform::SettingsStore {
 public:
  bool KeyExists() override { return exists; }
  std::optional<std::string> QueryText(std::string_view name) override {
    auto it = texts.find(std::string(name));
    return it == texts.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::optional<std::uint32_t> QueryNumber(std::string_view name) override {
    auto it = numbers.find(std::string(name));
    return it == numbers.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
  }
  bool SetText(std::string_view name, std::string_view value) override {
    exists = true;
    texts[std::string(name)] = value;
    return true;
  }
  bool SetNumber(std::string_view name, std::uint32_t value) override {
    exists = true;
    numbers[std::string(name)] = value;
    return true;
  }
  std::optional<std::uint32_t> NextCounterValue(std::string_view name,
                                                std::uint32_t count = 1) override {
    // Counted before the failure check, so refused updates show up here too.
    ++counterUpdates;
    if (!countersKept) return std::nullopt;
    // Returns the value after the addition. A new counter starts at 0: a call with count 1 gives
    // 1, and a following call with count 3 gives 4, the last number of the block 2 to 4.
    return counters[std::string(name)] += count;
  }
  int counterUpdates = 0;
  bool exists = false;
  std::map<std::string, std::string> texts;
  std::map<std::string, std::uint32_t> numbers;
  bool countersKept = true;
  std::map<std::string, std::uint32_t> counters;
};

// An INI file in memory with the real private-profile rules.
class FakeIniFile final : public platform::IniFile {
 public:
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) override {
    // The text is parsed on each call, so a test may assign `text` at any time and the next read
    // sees it.
    auto value = IniDocument(text).Value(section, key);
    return value ? *value : std::string(def);
  }
  std::vector<std::string> ReadSectionValues(std::string_view section) override {
    return IniDocument(text).SectionValues(section);
  }
  bool WriteString(std::string_view section, std::string_view key,
                   std::string_view value) override {
    if (readOnly) return false;
    IniDocument document(text);
    if (!document.Set(section, key, value)) return false;
    // Stored only after Set succeeded, so a refused value leaves the old text in place.
    text = document.Text();
    return true;
  }
  bool WriteStrings(std::string_view section,
                    const std::vector<std::pair<std::string, std::string>>& entries) override {
    if (readOnly) return false;
    // All entries go into a working copy. If one is refused, the whole batch is dropped and `text`
    // stays as it was.
    IniDocument document(text);
    for (const auto& [key, value] : entries) {
      if (!document.Set(section, key, value)) return false;
    }
    text = document.Text();
    return true;
  }
  std::string text;
  bool readOnly = false;
};

// Thrown by the context's exitProcess, so a test sees the watchdog end the process.
struct ProcessExit {
  // The exit code passed to exitProcess, for a test to check after catching this.
  int code;
};

// Everything a unit test of the front end or the modem link needs, wired together. The serial port
// handed to DM1 is `port` (created on first use).
struct FakeTelmira {
  // The lambdas below keep a pointer to this object, so it must stay at its address while ctx can
  // call them.
  FakeTelmira() : ctx(ui, files, clock, loop, settings, ini, "/opt/telmira/telmira", "1.0.7.19") {
    ctx.exitProcess = [](int code) { throw ProcessExit{code}; };
    ctx.makeSerialPort = [this]() -> std::unique_ptr<platform::SerialPort> {
      auto owned = std::make_unique<FakeSerialPort>(loop);
      // Ownership goes to the caller, and this pointer is only for looking in. It is null until
      // the first port is made, names the newest one after that, and is valid only while the owner
      // keeps that port.
      port = owned.get();
      // Runs before the port is handed over, so scripted answers and open failures are in place
      // for its first use.
      if (configurePort) configurePort(*port);
      return owned;
    };
  }

  // The lines appended to the log so far.
  std::vector<std::string> LogLines(const std::string& path = "/opt/telmira/telmira.log") const {
    std::vector<std::string> lines;
    auto it = files.files.find(path);
    if (it == files.files.end()) return lines;
    std::string rest = it->second;
    for (auto at = rest.find("\r\n"); at != std::string::npos; at = rest.find("\r\n")) {
      lines.push_back(rest.substr(0, at));
      rest.erase(0, at + 2);
    }
    return lines;
  }

  FakeUi ui;
  FakeFiles files;
  FakeClock clock;
  FakeEventLoop loop;
  FakeSettingsStore settings;
  FakeIniFile ini;
  FakeSerialPort* port = nullptr;
  std::function<void(FakeSerialPort&)> configurePort;
  // Declared last, so the fakes passed to its constructor are built before it and destroyed after
  // it.
  TelmiraContext ctx;
};

}  // namespace telmira::testing
