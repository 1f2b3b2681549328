// The token file: read by the service (again whenever it changes) and changed by
// `telmiractl token add|list|revoke`. Only its owner may read it; it holds no secret, only HMACs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/api.h"
#include "http/tokens.h"
#include "platform/private_file.h"

namespace telmira::http {

inline constexpr std::size_t kTokenFileLimit = 1024 * 1024;

// The table in the file; a missing file is an empty table. None with `error` for a file that
// cannot be read, that others may read, or that has a broken line.
std::optional<TokenTable> ReadTokenFile(platform::PrivateFiles& files, const std::string& path,
                                        std::string& error);

class FileTokenSource final : public TokenSource {
 public:
  // `log` hears of a file that cannot be read (then no token is valid until it is mended).
  FileTokenSource(platform::PrivateFiles& files, std::string path,
                  std::function<std::int64_t()> monotonicMs,
                  std::function<void(const std::string&)> log);
  // Reads the file now; the error when it cannot be used.
  std::optional<std::string> Load();
  // The table, read again when the file's stamp changed (looked at no more than once a second).
  std::shared_ptr<const TokenTable> Tokens() override;

 private:
  platform::PrivateFiles& files_;
  std::string path_;
  std::function<std::int64_t()> monotonicMs_;
  std::function<void(const std::string&)> log_;
  std::mutex mutex_;
  std::shared_ptr<const TokenTable> table_;
  std::optional<platform::FileStamp> stamp_;
  std::int64_t checkedMs_ = 0;
  bool checked_ = false;
};

// "token add NAME send|read|both", "token list", "token revoke NAME|ID" (args without "token").
// Writes what it has to say to `out`, errors to `err`; gives the process's exit code (0, 1 for a
// refused request, 2 for bad usage).
int RunTokenCommand(const std::vector<std::string>& args, platform::PrivateFiles& files,
                    const std::string& path, std::int64_t now, std::string& out, std::string& err);

}  // namespace telmira::http
