// A TELMIRA context on in-memory services for the fuzzers (no GoogleTest, no files on disk).
#pragma once

#include <map>
#include <memory>
#include <stdexcept>

#include "modem/TelmiraContext.h"
#include "text/ini_document.h"

namespace telmira::fuzzing {

struct NullUi final : platform::Ui {
  void SetTitle(std::string_view) override {}
  void ShowMessage(std::string_view) override {}
  int ShowDialog(std::string_view, int, int) override { return 2; }
};

struct MemoryFiles final : platform::Files {
  bool Exists(std::string_view path) override { return files.count(std::string(path)) != 0; }
  platform::Result<std::string> ReadWhole(std::string_view path) override {
    auto it = files.find(std::string(path));
    if (it == files.end()) return platform::SysError{2, "missing"};
    return it->second;
  }
  platform::AppendOutcome Append(std::string_view path, std::string_view bytes) override {
    std::string& file = files[std::string(path)];
    if (file.size() < (1u << 20)) file += bytes;
    return {};
  }
  platform::Status Replace(std::string_view path, std::string_view bytes) override {
    files[std::string(path)] = bytes;
    return platform::Ok();
  }
  std::map<std::string, std::string> files;
};

struct FixedClock final : platform::Clock {
  platform::LocalTime Now() const override { return {2026, 1, 2, 3, 4, 5}; }
};

// Virtual time: sleeping only advances a counter. After ten virtual minutes the application counts
// as terminating, so that a long pause (-A) ends at once.
struct InstantLoop final : platform::EventLoop {
  void ProcessMessages() override {}
  bool Terminating() const override { return sleptMs > 600'000; }
  void RequestTermination(int) override {}
  int TerminationSignal() const override { return 0; }
  void Sleep(std::uint32_t ms) override { sleptMs += ms; }
  std::uint64_t sleptMs = 0;
  void Post(std::function<void()>) override {}
  int StartTimer(std::uint32_t, std::function<void()>) override { return 1; }
  void StopTimer(int) override {}
};

struct MemorySettings final : platform::SettingsStore {
  bool KeyExists() override { return !texts.empty() || !numbers.empty(); }
  std::optional<std::string> QueryText(std::string_view n) override {
    auto it = texts.find(std::string(n));
    return it == texts.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::optional<std::uint32_t> QueryNumber(std::string_view n) override {
    auto it = numbers.find(std::string(n));
    return it == numbers.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
  }
  bool SetText(std::string_view n, std::string_view v) override {
    return texts[std::string(n)] = v, true;
  }
  bool SetNumber(std::string_view n, std::uint32_t v) override {
    return numbers[std::string(n)] = v, true;
  }
  std::map<std::string, std::string> texts;
  std::map<std::string, std::uint32_t> numbers;
};

struct MemoryIni final : platform::IniFile {
  std::string ReadString(std::string_view s, std::string_view k, std::string_view d) override {
    auto v = IniDocument(text).Value(s, k);
    return v ? *v : std::string(d);
  }
  std::vector<std::string> ReadSectionValues(std::string_view s) override {
    return IniDocument(text).SectionValues(s);
  }
  bool WriteString(std::string_view s, std::string_view k, std::string_view v) override {
    IniDocument d(text);
    d.Set(s, k, v);
    text = d.Text();
    return true;
  }
  bool WriteStrings(std::string_view s,
                    const std::vector<std::pair<std::string, std::string>>& entries) override {
    IniDocument d(text);
    for (const auto& [k, v] : entries) d.Set(s, k, v);
    text = d.Text();
    return true;
  }
  std::string text;
};

// The port is never used: the fuzzers run in emulation.
struct UnusedPort final : platform::SerialPort {
  void SetHandlers(RxClusterHandler, ProcessErrorHandler) override {}
  void Configure(const platform::SerialSettings& s) override { settings = s; }
  const platform::SerialSettings& Settings() const override { return settings; }
  void SetActive(bool) override {}
  bool Active() const override { return false; }
  void Send(std::string_view) override {}
  int NextClusterSize() const override { return -1; }
  int NextClusterLineErrors() const override { return 0; }
  std::string ReadNextCluster() override { return ""; }
  platform::SerialSettings settings;
};

struct WatchdogExit {};

struct FuzzTelmira {
  FuzzTelmira() : ctx(ui, files, clock, loop, settings, ini, "/p/telmira", "1.0.7.19") {
    ctx.exitProcess = [](int) { throw WatchdogExit{}; };
    ctx.makeSerialPort = [] { return std::make_unique<UnusedPort>(); };
  }
  NullUi ui;
  MemoryFiles files;
  FixedClock clock;
  InstantLoop loop;
  MemorySettings settings;
  MemoryIni ini;
  TelmiraContext ctx;
};

}  // namespace telmira::fuzzing
