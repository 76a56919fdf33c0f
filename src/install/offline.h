// Offline player identities: a checked player name and the UUID derived from it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "install/events.h"

namespace corvane::install {

// The player identity of one launch.
struct PlayerProfile {
  std::string name;
  std::string uuid;
  std::optional<std::string> access_token;
  bool operator==(const PlayerProfile &) const = default;
};

// The error of the library's authentication; only InvalidCredentials and Other arise offline.
struct AuthError {
  enum class Kind {
    InvalidCredentials, // "Invalid credentials"
    TwoFactorRequired,  // "2FA code required"
    InvalidTwoFactor,   // "Invalid 2FA code"
    AccountBanned,      // "Account banned: {detail}"
    EmailNotVerified,   // "Email not verified"
    Network,            // "Network error: {detail}"
    InvalidResponse,    // "Invalid response from server: {detail}"
    TokenExpired,       // "Token expired or invalid"
    UserCancelled,      // "User cancelled authentication"
    DeviceCodeExpired,  // "Device code expired"
    Timeout,            // "Authentication timeout"
    Serialization,      // "Serialization error: {detail}"
    Io,                 // "IO error: {detail}"
    Other,              // "{detail}"
  };
  Kind kind = Kind::Other;
  std::string detail; // the payload's display text, where the kind has one

  std::string message() const;
};

// "OfflinePlayer:" + name hashed with SHA-1, laid out as a version-5 UUID.
std::string offline_uuid(std::string_view name);

// The library's offline login: the name must be 3 to 16 UTF-8 bytes of letters, digits (Unicode
// Alphabetic and numeric categories) and "_". Sends AuthStarted and then AuthFailed or
// AuthSucceeded (provider "Offline") when a sender is given.
std::expected<PlayerProfile, AuthError> offline_login(std::string_view username,
                                                      const EventSender *events = nullptr);

// The launcher's wrapper: an error becomes "认证失败: " and the error's text.
std::expected<PlayerProfile, std::string>
authenticate_offline_player(std::string_view username, const EventSender *events = nullptr);

} // namespace corvane::install
