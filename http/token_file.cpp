/*
 * Token entries pass from the private file into a TokenTable on two paths: the service looks them
 * up through FileTokenSource, and the command line edits the file through RunTokenCommand. Both
 * read with ReadTokenFile, so they agree on what a missing or broken file means. FileTokenSource
 * hands out read-only tables by shared pointer and replaces the whole table on a reload, so a
 * caller can go on using the one it holds.
 */
#include "http/token_file.h"

namespace telmira::http {

std::optional<TokenTable> ReadTokenFile(platform::PrivateFiles& files, const std::string& path,
                                        std::string& error) {
  platform::Result<std::string> text = files.Read(path, kTokenFileLimit);
  if (!text) {
    // An empty table lets the first `token add` work before there is a file. Other read errors
    // must stay errors, or an add would write over entries it could not read.
    if (text.error().code == platform::kFileMissing) return TokenTable{};
    error = text.error().message;
    return std::nullopt;
  }
  std::string parseError;
  std::optional<TokenTable> table = TokenTable::Parse(text.value(), parseError);
  if (!table) error = path + ": " + parseError;
  return table;
}

FileTokenSource::FileTokenSource(platform::PrivateFiles& files, std::string path,
                                 std::function<std::int64_t()> monotonicMs,
                                 std::function<void(const std::string&)> log)
    : files_(files),
      path_(std::move(path)),
      monotonicMs_(std::move(monotonicMs)),
      log_(std::move(log)),
      table_(std::make_shared<TokenTable>()) {}

std::optional<std::string> FileTokenSource::Load() {
  std::lock_guard lock(mutex_);
  // The stamp is taken before the read: if the file changes between the two, stamp_ holds the
  // older stamp and the next check reads again. In the other order a new stamp could hide old
  // contents.
  platform::Result<platform::FileStamp> stamp = files_.Stamp(path_);
  std::string error;
  std::optional<TokenTable> table = ReadTokenFile(files_, path_, error);
  checked_ = true;
  checkedMs_ = monotonicMs_();
  // Kept after a failed read too, so a broken file is read and logged once per change, not at
  // every check.
  stamp_ = stamp ? std::optional(stamp.value()) : std::nullopt;
  if (!table) {
    // Fail closed: a file that cannot be read might be one from which a token was revoked.
    table_ = std::make_shared<TokenTable>();
    return error;
  }
  table_ = std::make_shared<TokenTable>(std::move(*table));
  return std::nullopt;
}

std::shared_ptr<const TokenTable> FileTokenSource::Tokens() {
  {
    std::lock_guard lock(mutex_);
    const std::int64_t now = monotonicMs_();
    // A look at 5000 ms serves callers until 5999; the call at 6000 compares stamps again.
    if (checked_ && now - checkedMs_ < 1000) return table_;
    checkedMs_ = now;
    platform::Result<platform::FileStamp> stamp = files_.Stamp(path_);
    const std::optional<platform::FileStamp> current =
        stamp ? std::optional(stamp.value()) : std::nullopt;
    if (checked_ && current == stamp_) return table_;
  }
  // The block above has released the mutex, which Load takes itself; holding it here would
  // deadlock.
  if (std::optional<std::string> error = Load(); error && log_) {
    log_("API tokens: " + *error + "; no token is accepted until it is mended");
  }
  std::lock_guard lock(mutex_);
  return table_;
}

namespace {

constexpr const char* kUsage =
    "usage: telmiractl token add NAME send|read|both\n"
    "       telmiractl token list\n"
    "       telmiractl token revoke NAME|ID\n";

}  // namespace

int RunTokenCommand(const std::vector<std::string>& args, platform::PrivateFiles& files,
                    const std::string& path, std::int64_t now, std::string& out, std::string& err) {
  const std::string verb = args.empty() ? "" : args[0];
  const bool usable = (verb == "add" && args.size() == 3) || (verb == "list" && args.size() == 1) ||
                      (verb == "revoke" && args.size() == 2);
  if (!usable) {
    err += kUsage;
    return 2;
  }
  std::string error;
  std::optional<TokenTable> table = ReadTokenFile(files, path, error);
  if (!table) {
    err += "telmiractl: " + error + "\n";
    return 1;
  }
  if (verb == "list") {
    out += "ID            RIGHTS  CREATED               NAME\n";
    for (const TokenEntry& e : table->Entries()) {
      std::string rights = RightsText(e.rights);
      rights.resize(7, ' ');
      out += e.id + "  " + rights + " " + FormatUtc(e.created) + "  " + e.name + "\n";
    }
    return 0;
  }
  if (verb == "add") {
    const std::optional<unsigned> rights = ParseRights(args[2]);
    if (!rights) {
      err += "telmiractl: the rights are send, read or both, not " + args[2] + "\n";
      return 2;
    }
    const std::string token = table->Add(args[1], *rights, now, error);
    if (token.empty()) {
      err += "telmiractl: " + error + "\n";
      return 1;
    }
    // The file is written before the token is printed, so a failed write hands out no token that
    // the service would refuse.
    if (platform::Status written = files.Write(path, table->Format()); !written) {
      err += "telmiractl: " + written.error().message + "\n";
      return 1;
    }
    out += token + "\n";
    // This note goes to `err` so that `out` holds the token alone.
    err += "telmiractl: the token is shown this once; only its hash is kept in " + path + "\n";
    return 0;
  }
  if (!table->Revoke(args[1])) {
    err += "telmiractl: no token named or numbered " + args[1] + "\n";
    return 1;
  }
  if (platform::Status written = files.Write(path, table->Format()); !written) {
    err += "telmiractl: " + written.error().message + "\n";
    return 1;
  }
  out += "revoked " + args[1] + "\n";
  return 0;
}

}  // namespace telmira::http
