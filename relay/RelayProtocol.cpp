#include "relay/RelayProtocol.h"

#include <algorithm>

namespace telmira {

std::optional<RelayBlock> BuildRelayBlock(std::string_view text) {
  if (text.size() > RELAY_MAX_TEXT || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  RelayBlock block{};
  std::copy(text.begin(), text.end(), block.begin());
  return block;
}

std::string ReadBlockText(std::span<const unsigned char> received) {
  const auto end = std::find(received.begin(), received.end(), static_cast<unsigned char>(0));
  return std::string(received.begin(), end);
}

RelayRequest ParseRelayRequest(std::string_view text) {
  RelayRequest request;
  const std::size_t separator = text.find(kRelaySeparator);
  if (separator == std::string_view::npos) {
    if (!text.empty()) {
      request.stop = false;
      request.malformed = true;
    }
    return request;
  }
  request.stop = false;
  request.number = std::string(text.substr(0, separator));
  request.message = std::string(text.substr(separator + 1));
  return request;
}

bool IsPhoneNumber(std::string_view number) {
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty()) return false;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string MakeSendRequestText(std::string_view number, std::string_view message) {
  std::string text;
  text.reserve(number.size() + 1 + message.size());
  text.append(number);
  text.push_back(kRelaySeparator);
  text.append(message);
  return text;
}

}  // namespace telmira
