// The offline login and its UUID.
#include "install/offline.h"

#include "platform/utf8.h"
#include "util/sha1.h"
#include "util/text.h"
#include "util/unicode_tables.h"

namespace corvane::install {

namespace {

// Checks an offline player name and turns it into a profile without contacting a server. The login
// runs its checks in order, stops at the first failure, and only then derives the UUID from the
// name's bytes. Each outcome goes to the optional event sender as well as to the caller, and the
// outer wrapper flattens the typed error into one display string.
constexpr const char *kProvider = "Offline";

// Both a null pointer and an empty function mean nobody is listening, so callers need no check of
// their own.
void send(const EventSender *events, AuthEvent event) {
  if (events != nullptr && *events) (*events)(PellixEvent{std::move(event)});
}

// Expects a lowercase hex digit and checks nothing: '7' gives 7 and 'c' gives 12, but 'C' would
// give a negative number.
int hex_value(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

bool is_name_character(char32_t cp) {
  return cp == U'_' || util::unicode::is_alphabetic(cp) || util::unicode::is_numeric(cp);
}

} // namespace

std::string AuthError::message() const {
  switch (kind) {
  case Kind::InvalidCredentials:
    return "Invalid credentials";
  case Kind::TwoFactorRequired:
    return "2FA code required";
  case Kind::InvalidTwoFactor:
    return "Invalid 2FA code";
  case Kind::AccountBanned:
    return "Account banned: " + detail;
  case Kind::EmailNotVerified:
    return "Email not verified";
  case Kind::Network:
    return "Network error: " + detail;
  case Kind::InvalidResponse:
    return "Invalid response from server: " + detail;
  case Kind::TokenExpired:
    return "Token expired or invalid";
  case Kind::UserCancelled:
    return "User cancelled authentication";
  case Kind::DeviceCodeExpired:
    return "Device code expired";
  case Kind::Timeout:
    return "Authentication timeout";
  case Kind::Serialization:
    return "Serialization error: " + detail;
  case Kind::Io:
    return "IO error: " + detail;
  case Kind::Other:
    return detail;
  }
  // Reached only if kind holds a value outside the enumerators.
  return detail;
}

std::string offline_uuid(std::string_view name) {
  const std::string hex = util::sha1_hex("OfflinePlayer:" + std::string(name));
  unsigned char d[16];
  // SHA-1 gives 40 hex digits; the first 32 fill the 16 bytes and the rest are dropped.
  for (int i = 0; i < 16; ++i)
    d[i] = static_cast<unsigned char>(hex_value(hex[2 * i]) << 4 | hex_value(hex[2 * i + 1]));
  // The high nibble becomes the version, 5: 0xAB turns into 0x5B.
  d[6] = static_cast<unsigned char>((d[6] & 0x0F) | 0x50);
  // The top two bits become binary 10, the UUID variant: 0xFF turns into 0xBF.
  d[8] = static_cast<unsigned char>((d[8] & 0x3F) | 0x80);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Gives the 8-4-4-4-12 grouping: 32 digits and 4 hyphens, the 36 reserved above.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[d[i] >> 4]);
    out.push_back(digits[d[i] & 0x0F]);
  }
  return out;
}

std::expected<PlayerProfile, AuthError> offline_login(std::string_view username,
                                                      const EventSender *events) {
  send(events, AuthStarted{kProvider});
  auto fail = [&](AuthError error, std::string event_text) {
    send(events, AuthFailed{kProvider, std::move(event_text)});
    return std::unexpected(std::move(error));
  };
  // Must precede the length check, which would report an empty name as Other.
  if (username.empty())
    return fail({AuthError::Kind::InvalidCredentials, {}}, "Username cannot be empty");
  if (username.size() < 3 || username.size() > 16) {
    std::string text = "Username must be between 3 and 16 characters";
    return fail({AuthError::Kind::Other, text}, text);
  }
  // A name that is not UTF-8 (only possible from raw bytes) has no letters to check: refused.
  bool valid = platform::is_valid_utf8(username);
  // The call in the body moves pos forward; the first bad character ends the loop.
  for (std::size_t pos = 0; valid && pos < username.size();) {
    auto cp = platform::next_code_point(username, pos);
    valid = cp && is_name_character(*cp);
  }
  if (!valid) {
    std::string text = "Username can only contain letters, numbers, and underscores";
    return fail({AuthError::Kind::Other, text}, text);
  }
  // The name is hashed exactly as given, so "Alex" and "alex" get different UUIDs.
  PlayerProfile profile{std::string(username), offline_uuid(username), std::nullopt};
  send(events, AuthSucceeded{kProvider, profile.name, profile.uuid});
  return profile;
}

std::expected<PlayerProfile, std::string> authenticate_offline_player(std::string_view username,
                                                                      const EventSender *events) {
  auto profile = offline_login(username, events);
  // An empty name reads "Invalid credentials" here; its more specific text goes only to the event.
  if (!profile) return std::unexpected("认证失败: " + profile.error().message());
  return *profile;
}

} // namespace corvane::install
