// Test helpers for the Windows programs: where the Windows build put them, and running one under
// Wine in the test run's private prefix.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace telmira::testing {

// True when this test build knows a Windows build and a Wine prefix (scripts/test.sh gives both);
// Wine tests skip themselves otherwise, so a plain native build still runs its own tests.
bool WineAvailable();

// The Windows build's bin folder and the prefix every Wine test of this run shares.
std::filesystem::path WindowsBinDir();
std::filesystem::path WinePrefix();

// The built Windows program (or DLL) `name`, for instance "telmira.exe".
std::filesystem::path BuiltWindowsProgram(const std::string& name);

// The environment that puts a Wine process into the run's prefix, quiet and without installers.
std::map<std::string, std::string> WineEnvironment();

// Runs `exe args...` as `wine exe args...` in the run's prefix (options.env is added on top).
ProcessResult RunUnderWine(const std::filesystem::path& exe, const std::vector<std::string>& args,
                           ProcessOptions options = {});

// Copies the run's prefix to `copy` as `cp -a` does (links, modes and all) for a test that needs
// a wineserver of its own, on a display or in a network of its own; the copy's registry is the
// shared prefix's as last saved. Gives what went wrong, empty when the copy is whole.
std::string CopyWinePrefix(const std::filesystem::path& copy);

// Ends the wineserver of `prefix` (wineserver -k) and with it every Wine process in the prefix;
// the server has a session of its own, so the end of a test's process group does not reach it.
void EndWineServer(const std::filesystem::path& prefix);

// The Windows form of a Unix path ("Z:\\tmp\\x"), as Wine's programs see it.
std::string WindowsPath(const std::filesystem::path& unixPath);

}  // namespace telmira::testing
