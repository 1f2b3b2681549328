// API tokens: each is a random secret given once to its owner; the table keeps only an HMAC of it
// under a salt of its own, and a request's token is compared in constant time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telmira::http {

enum TokenRights : unsigned { kRightSend = 1, kRightRead = 2, kRightBoth = 3 };

// "send", "read" or "both".
std::optional<unsigned> ParseRights(std::string_view text);
std::string RightsText(unsigned rights);

struct TokenEntry {
  std::string id;    // 12 hex digits, the public part of the token
  std::string name;  // the owner's label: letters, digits, . _ -
  unsigned rights = 0;
  std::int64_t created = 0;
  std::string salt;  // 32 hex digits
  std::string hash;  // HMAC-SHA256(salt, secret), 64 hex digits
};

// The token file's lines, in memory. The text form is one token a line,
// "v1 ID RIGHTS CREATED SALT HASH NAME", with comment lines starting with '#'.
class TokenTable {
 public:
  // Reads the file's text; a line that is not of that form is an error naming its number.
  static std::optional<TokenTable> Parse(std::string_view text, std::string& error);
  std::string Format() const;

  // Makes a token for `name` and gives its full text ("tlm_ID_SECRET"), which is shown once and
  // never kept. Fails (empty answer, `error` says why) for a bad or taken name or rights 0.
  std::string Add(const std::string& name, unsigned rights, std::int64_t now, std::string& error);
  // Removes the token of that name or id; false when there is none.
  bool Revoke(std::string_view nameOrId);

  // The entry whose secret the token carries, or none.
  const TokenEntry* Verify(std::string_view token) const;
  const TokenEntry* FindByName(std::string_view name) const;
  const std::vector<TokenEntry>& Entries() const { return entries_; }

 private:
  std::vector<TokenEntry> entries_;
};

}  // namespace telmira::http
