// Platform layer: the small result type every platform call returns (portable, no system header).
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace telmira::platform {

// An operating-system failure: the OS's own error number (errno, GetLastError) and its message.
struct SysError {
  int code = 0;
  std::string message;
};

// A value or the SysError that prevented it. Platform calls never throw for OS failures.
template <typename T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}         // NOLINT: implicit by design
  Result(SysError error) : state_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  const SysError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, SysError> state_;
};

// For calls that give nothing back but success.
struct Done {};
using Status = Result<Done>;
inline Status Ok() { return Done{}; }

}  // namespace telmira::platform
