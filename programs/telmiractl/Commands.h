// telmiractl's commands over an open queue: the argument words in, the text for standard output
// and standard error and the exit status out. main only opens the queue and prints.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "queue/Queue.h"

namespace telmira::ctl {

// Exit statuses.
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;     // the queue refused or could not be reached
inline constexpr int kUsage = 2;      // the command line is wrong
inline constexpr int kNotFound = 3;   // no message with that id
inline constexpr int kNotQueued = 4;  // cancel: a modem has taken it already

struct Outcome {
  int status = kOk;
  std::string out;
  std::string err;
};

struct Invocation {
  std::string queueUrl;  // empty: the user's default
  bool json = false;
  std::string command;
  std::vector<std::string> args;  // after the command, --json taken out
  bool help = false;
  bool version = false;
  std::string usageError;  // set when the words make no invocation
};

Invocation ParseInvocation(const std::vector<std::string>& words);

// What reads `= FILE` and `-`: the whole file or standard input, at most `limit` bytes; false
// with `error` set when it cannot.
using ReadSource =
    std::function<bool(const std::string& path, std::string& bytes, std::string& error)>;

Outcome RunCommand(queue::Queue& queue, const Invocation& invocation, const ReadSource& read);

std::string UsageText();

}  // namespace telmira::ctl
