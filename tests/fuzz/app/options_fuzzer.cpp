// Property: any command line (arguments split at NUL bytes of the input) and any numbers file are
// read without a crash, and a whole emulated run ends with one of the run's exit codes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/PhoneList.h"
#include "app/RunDriver.h"
#include "tests/fuzz/app/fuzz_context.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telmira;
  std::string input(reinterpret_cast<const char*>(data), size);
  // The first part (up to "\x01\x01") is the numbers file; the rest the arguments.
  std::string numbers;
  auto cut = input.find("\x01\x01");
  if (cut != std::string::npos) {
    numbers = input.substr(0, cut);
    input.erase(0, cut + 2);
  }
  std::vector<std::string> args{"/p/telmira"};
  std::size_t start = 0;
  for (std::size_t i = 0; i <= input.size() && args.size() < 64; ++i) {
    if (i == input.size() || input[i] == '\0') {
      args.push_back(input.substr(start, i - start));
      start = i + 1;
    }
  }
  fuzzing::FuzzTelmira t;
  t.files.files["phones"] = numbers;
  std::string list = "phones";
  std::vector<std::string> recipients;
  if (ParsePhoneList(t.ctx, list, recipients)) {
    for (const auto& r : recipients) {
      for (char c : r) {
        if (c != '+' && (c < '0' || c > '9')) std::abort();
      }
    }
  }
  // Keep the run in emulation and its pauses short.
  args.insert(args.begin() + 1, {"-E", "out"});
  try {
    int code = ProgramStart(t.ctx, args);
    if (code != 0 && code != 200) std::abort();
  } catch (const fuzzing::WatchdogExit&) {
  }
  return 0;
}
