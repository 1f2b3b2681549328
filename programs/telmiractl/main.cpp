// telmiractl: queues SMS for telmirad and shows their states, from the command line.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "http/http_service.h"
#include "http/token_file.h"
#include "platform/private_file.h"
#include "programs/telmiractl/Commands.h"
#include "queue/OpenQueue.h"
#include "telmira_version.h"

namespace {

// A message goes as at most 255 parts; 1 MiB is far more than any message and keeps a wrong file
// (a disk image named by mistake) out of memory.
constexpr std::size_t kMaxTextBytes = 1024 * 1024;

bool ReadSource(const std::string& path, std::string& bytes, std::string& error) {
  std::istream* in = &std::cin;
  std::ifstream file;
  if (path != "-") {
    file.open(path, std::ios::binary);
    if (!file) {
      error = "cannot read " + path;
      return false;
    }
    in = &file;
  }
  bytes.clear();
  char buffer[65536];
  while (in->read(buffer, sizeof buffer) || in->gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in->gcount()));
    if (bytes.size() > kMaxTextBytes) {
      error = (path == "-" ? std::string("standard input") : path) + " holds more than 1 MiB";
      return false;
    }
  }
  if (in->bad()) {
    error = "cannot read " + (path == "-" ? std::string("standard input") : path);
    return false;
  }
  return true;
}

// "token add|list|revoke ... [--tokens FILE]": the API tokens of telmirad's HTTP side, in its
// token file (TELMIRA_TOKENS, else the service's own), not in the queue.
int RunToken(std::vector<std::string> words) {
  std::string path;
  std::vector<std::string> args;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "--tokens" && i + 1 < words.size()) {
      path = words[++i];
    } else if (words[i].rfind("--tokens=", 0) == 0) {
      path = words[i].substr(9);
    } else {
      args.push_back(words[i]);
    }
  }
  if (path.empty()) {
    const char* fromEnvironment = std::getenv("TELMIRA_TOKENS");
    path = fromEnvironment && *fromEnvironment ? fromEnvironment : telmira::http::kDefaultTokenFile;
  }
  auto files = telmira::platform::MakePrivateFiles();
  std::string out, err;
  const int status = telmira::http::RunTokenCommand(
      args, *files, path, static_cast<std::int64_t>(std::time(nullptr)), out, err);
  std::fputs(out.c_str(), stdout);
  std::fputs(err.c_str(), stderr);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace telmira;
  const std::vector<std::string> words(argv + 1, argv + argc);
  if (!words.empty() && words[0] == "token") return RunToken(words);
  ctl::Invocation invocation = ctl::ParseInvocation(words);
  if (invocation.help) {
    std::fputs(ctl::UsageText().c_str(), stdout);
    return ctl::kOk;
  }
  if (invocation.version) {
    std::printf("telmiractl %s\n", TELMIRA_VERSION_TEXT);
    return ctl::kOk;
  }
  if (!invocation.usageError.empty()) {
    std::fprintf(stderr, "telmiractl: %s\nTry 'telmiractl --help'.\n",
                 invocation.usageError.c_str());
    return ctl::kUsage;
  }
  std::string url = invocation.queueUrl;
  if (url.empty()) {
    const char* fromEnvironment = std::getenv("TELMIRA_QUEUE");
    url = fromEnvironment && *fromEnvironment ? fromEnvironment : queue::DefaultUserQueueUrl();
  }
  ctl::Outcome outcome;
  try {
    auto q = queue::OpenQueue(url);
    outcome = ctl::RunCommand(*q, invocation, ReadSource);
  } catch (const queue::QueueError& e) {
    outcome = {ctl::kFailed, {}, std::string("telmiractl: ") + e.what() + "\n"};
  }
  std::fputs(outcome.out.c_str(), stdout);
  std::fputs(outcome.err.c_str(), stderr);
  return outcome.status;
}
