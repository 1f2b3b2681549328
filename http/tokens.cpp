/*
 * Tokens are made, stored and checked here as text: "tlm_", an id, "_" and a secret. Add draws the
 * random parts, keeps a salted HMAC of the secret and returns the full token; Verify finds the
 * entry by its id and computes the same HMAC to compare. Format and Parse carry entries to and
 * from the file's lines, so a change to one needs the same change in the other. The table does no
 * locking, and the pointers from Verify and FindByName lead into its vector, so they must not be
 * used after an Add or Revoke.
 */
#include "http/tokens.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <stdexcept>

namespace telmira::http {
namespace {

constexpr std::string_view kPrefix = "tlm_";
constexpr std::size_t kIdBytes = 6;
constexpr std::size_t kSecretBytes = 32;
constexpr std::size_t kSaltBytes = 16;

std::string Hex(const unsigned char* bytes, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 15]);
  }
  return text;
}

// Lower case only, as Hex writes it: ids and hashes are compared as characters, so an upper-case
// digit would not match.
bool IsHex(std::string_view text, std::size_t length) {
  return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string RandomHex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  // The buffer starts as zeros, so a failure has to throw; otherwise a predictable token could be
  // built from it.
  if (RAND_bytes(buffer.data(), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("the system's random source failed");
  }
  return Hex(buffer.data(), bytes);
}

// The HMAC key is the salt's 32 hex characters as they stand, not the 16 bytes they encode, and
// the secret is hashed as text too. Decoding either first would make the stored hashes useless.
std::string Mac(std::string_view saltHex, std::string_view secret) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned length = 0;
  HMAC(EVP_sha256(), saltHex.data(), static_cast<int>(saltHex.size()),
       reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), out.data(), &length);
  return Hex(out.data(), length);
}

// A name is one field of a space-separated line, so blanks and line breaks are refused.
bool ValidName(std::string_view name) {
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

}  // namespace

std::optional<unsigned> ParseRights(std::string_view text) {
  if (text == "send") return kRightSend;
  if (text == "read") return kRightRead;
  if (text == "both") return kRightBoth;
  return std::nullopt;
}

std::string RightsText(unsigned rights) {
  switch (rights) {
    case kRightSend:
      return "send";
    case kRightRead:
      return "read";
    case kRightBoth:
      return "both";
    default:
      return "none";
  }
}

std::optional<TokenTable> TokenTable::Parse(std::string_view text, std::string& error) {
  TokenTable table;
  std::istringstream lines{std::string(text)};
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string version, rights, created;
    TokenEntry entry;
    fields >> version >> entry.id >> rights >> created >> entry.salt >> entry.hash >> entry.name;
    std::string rest;
    const auto parsedRights = ParseRights(rights);
    // The limit of 18 digits keeps std::stoll below from overflowing: 999999999999999999 fits in
    // 64 bits, while some 19-digit numbers do not.
    const bool numeric =
        !created.empty() && created.size() <= 18 &&
        std::all_of(created.begin(), created.end(), [](char c) { return c >= '0' && c <= '9'; });
    // One bad line fails the whole parse. A line that is too short leaves its last fields empty,
    // which the checks refuse; an eighth field makes the final read succeed and is refused as
    // well.
    if (version != "v1" || !IsHex(entry.id, kIdBytes * 2) || !parsedRights || !numeric ||
        !IsHex(entry.salt, kSaltBytes * 2) || !IsHex(entry.hash, 64) || !ValidName(entry.name) ||
        (fields >> rest)) {
      error = "line " + std::to_string(number) + " is not a token entry";
      return std::nullopt;
    }
    entry.rights = *parsedRights;
    entry.created = std::stoll(created);
    table.entries_.push_back(std::move(entry));
  }
  return table;
}

std::string TokenTable::Format() const {
  std::string text = "# API tokens of telmirad (telmiractl token add|list|revoke); only hashes.\n";
  for (const TokenEntry& e : entries_) {
    text += "v1 " + e.id + " " + RightsText(e.rights) + " " + std::to_string(e.created) + " " +
            e.salt + " " + e.hash + " " + e.name + "\n";
  }
  return text;
}

std::string TokenTable::Add(const std::string& name, unsigned rights, std::int64_t now,
                            std::string& error) {
  if (!ValidName(name)) {
    error = "a token name is 1 to 64 letters, digits, '.', '_' or '-'";
    return {};
  }
  if (rights == 0 || rights > kRightBoth) {
    error = "the rights are send, read or both";
    return {};
  }
  if (FindByName(name) != nullptr) {
    error = "there is a token named " + name + " already";
    return {};
  }
  TokenEntry entry;
  // Verify stops at the first entry with a matching id, so a repeated id would make the later
  // token unusable.
  do {
    entry.id = RandomHex(kIdBytes);
  } while (std::any_of(entries_.begin(), entries_.end(),
                       [&](const TokenEntry& e) { return e.id == entry.id; }));
  const std::string secret = RandomHex(kSecretBytes);
  entry.name = name;
  entry.rights = rights;
  entry.created = now;
  entry.salt = RandomHex(kSaltBytes);
  entry.hash = Mac(entry.salt, secret);
  // Added last, so that a throw from RandomHex leaves the table as it was.
  entries_.push_back(entry);
  return std::string(kPrefix) + entry.id + "_" + secret;
}

bool TokenTable::Revoke(std::string_view nameOrId) {
  const auto before = entries_.size();
  std::erase_if(entries_,
                [&](const TokenEntry& e) { return e.name == nameOrId || e.id == nameOrId; });
  return entries_.size() != before;
}

const TokenEntry* TokenTable::Verify(std::string_view token) const {
  // The length must be 4 + 12 + 1 + 64 = 81. It is tested first, which keeps the read of the '_'
  // at index 16 in range.
  if (token.size() != kPrefix.size() + kIdBytes * 2 + 1 + kSecretBytes * 2 ||
      token.substr(0, kPrefix.size()) != kPrefix || token[kPrefix.size() + kIdBytes * 2] != '_') {
    return nullptr;
  }
  const std::string_view id = token.substr(kPrefix.size(), kIdBytes * 2);
  const std::string_view secret = token.substr(kPrefix.size() + kIdBytes * 2 + 1);
  for (const TokenEntry& e : entries_) {
    if (e.id != id) continue;
    const std::string mac = Mac(e.salt, secret);
    // CRYPTO_memcmp reads the same number of bytes from both sides, so the sizes have to agree
    // first.
    if (mac.size() == e.hash.size() && CRYPTO_memcmp(mac.data(), e.hash.data(), mac.size()) == 0) {
      return &e;
    }
    return nullptr;
  }
  return nullptr;
}

const TokenEntry* TokenTable::FindByName(std::string_view name) const {
  for (const TokenEntry& e : entries_) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

}  // namespace telmira::http
