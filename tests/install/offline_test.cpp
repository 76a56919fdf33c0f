// Offline identities: the name checks with their texts and events, and the derived UUID.
#include <gtest/gtest.h>

#include "install/offline.h"

using namespace corvane;

namespace {
// Collects the events of one call in the order they are sent. The sender captures this, so a copy
// of the object would still push into the vector of the first one; the tests build a fresh one in
// place for each case, which also keeps the event counts from adding up across cases.
struct Recorded {
  std::vector<install::AuthEvent> events;
  install::EventSender sender = [this](const install::PellixEvent &e) {
    // std::get throws when the variant holds another alternative, so an event that is not an
    // AuthEvent ends the test instead of being dropped.
    events.push_back(std::get<install::AuthEvent>(e.value));
  };
};
} // namespace

// Runs accepted names through the call and checks the profile, the form of the UUID and the two
// events together, so that the returned values and the reported ones cannot drift apart.
TEST(AuthenticateOfflinePlayer, GivesTheNameAndItsStableUuid) {
  struct Case {
    std::string name;
    std::string uuid; // empty: only the shape is checked
  };
  // The first two rows pin exact UUIDs, so a change to how the UUID is derived from a name shows
  // up here even if the result still has a valid form.
  const Case cases[] = {
      {"Player", "3817fdaf-9c8a-5981-a3b8-ea8e4c43a028"},
      {"Steve", "1cc1131d-d8e4-5ae5-964c-4afd4f9ba6c1"},
      {"abc", ""},
      {"abcdefghijklmnop", ""},               // 16 bytes
      {"___", ""},                            // underscores only
      {"\u00e9\u00e8\u00ea\u00eb\u00e0", ""}, // 5 accented letters, 10 bytes
      {"\u0416\u0436\u0664\u2167", ""},       // Cyrillic, Arabic-Indic digit, Roman numeral
      {"x\u00bd\u0345", ""},                  // other number, combining Alphabetic mark
      {"\u4e2d\u6587\u540d", ""},             // CJK
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Recorded rec;
    auto profile = install::authenticate_offline_player(c.name, &rec.sender);
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(profile->name, c.name);
    EXPECT_FALSE(profile->access_token.has_value());
    const std::string &u = profile->uuid;
    if (!c.uuid.empty()) {
      EXPECT_EQ(u, c.uuid);
    }
    ASSERT_EQ(u.size(), 36u);
    // A UUID in text form has groups of 8, 4, 4, 4 and 12 digits, which puts the hyphens at 8, 13,
    // 18 and 23; the other places must be lower-case hex.
    for (std::size_t i = 0; i < u.size(); ++i) {
      if (i == 8 || i == 13 || i == 18 || i == 23)
        EXPECT_EQ(u[i], '-');
      else
        EXPECT_NE(std::string_view("0123456789abcdef").find(u[i]), std::string_view::npos);
    }
    // Index 14 is the first digit of the third group, where a UUID states its version; 5 is the
    // name-based SHA-1 kind.
    EXPECT_EQ(u[14], '5');
    // The first digit of the fourth group holds the variant. Its top two bits are 1 and 0, which
    // leaves 8, 9, a and b.
    EXPECT_NE(std::string_view("89ab").find(u[19]), std::string_view::npos);
    EXPECT_EQ(install::authenticate_offline_player(c.name)->uuid, u); // same name, same UUID
    // The index accesses below need both events, so a wrong count has to stop the test here.
    ASSERT_EQ(rec.events.size(), 2u);
    EXPECT_EQ(std::get<install::AuthStarted>(rec.events[0]).provider, "Offline");
    const auto &ok = std::get<install::AuthSucceeded>(rec.events[1]);
    EXPECT_EQ(ok.provider, "Offline");
    EXPECT_EQ(ok.username, c.name);
    EXPECT_EQ(ok.uuid, u);
  }
  // Upper and lower case are not folded before the UUID is derived.
  EXPECT_NE(install::offline_uuid("steve"), install::offline_uuid("Steve"));
}

// Refused names still send two events: the start comes before the name check, and the failure
// carries the reason.
TEST(AuthenticateOfflinePlayer, RefusesBadNamesWithTheirTexts) {
  const std::string length = "Username must be between 3 and 16 characters";
  const std::string chars = "Username can only contain letters, numbers, and underscores";
  struct Case {
    std::string name;
    // For an empty name this differs from the event text: the caller gets the general credentials
    // message, while the event says that the name is empty.
    std::string error;      // after "认证失败: "
    std::string event_text; // of AuthFailed
  };
  // Length is counted in bytes, not letters: nine Cyrillic letters of two bytes each make 18 and
  // exceed 16, although nine letters would fit. Both limits are inclusive, as 3 and 16 bytes pass
  // in the test above.
  const Case cases[] = {
      {"", "Invalid credentials", "Username cannot be empty"},
      {"ab", length, length},
      {"abcdefghijklmnopq", length, length},                                      // 17 bytes
      {"\u0416\u0416\u0416\u0416\u0416\u0416\u0416\u0416\u0416", length, length}, // 18 bytes
      {"has space", chars, chars},
      {"with-hyphen", chars, chars},
      {"dot.name", chars, chars},
      {"a name with space!", length, length}, // length is checked first
      {"abc\u0301", chars, chars},            // a combining mark that is not Alphabetic
      {"tab\there", chars, chars},
      {"\xff\xfe\xfd", chars, chars}, // not UTF-8
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Recorded rec;
    auto profile = install::authenticate_offline_player(c.name, &rec.sender);
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error(), "认证失败: " + c.error);
    ASSERT_EQ(rec.events.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<install::AuthStarted>(rec.events[0]));
    const auto &failed = std::get<install::AuthFailed>(rec.events[1]);
    EXPECT_EQ(failed.provider, "Offline");
    EXPECT_EQ(failed.error, c.event_text);
  }
}

TEST(AuthErrorText, EveryKind) {
  using K = install::AuthError::Kind;
  // The second member is the detail text. Kinds with a fixed message are given an empty one, some
  // kinds put it after their own prefix, and Other returns it alone, without a prefix.
  const std::pair<install::AuthError, std::string> cases[] = {
      {{K::InvalidCredentials, ""}, "Invalid credentials"},
      {{K::TwoFactorRequired, ""}, "2FA code required"},
      {{K::InvalidTwoFactor, ""}, "Invalid 2FA code"},
      {{K::AccountBanned, "x"}, "Account banned: x"},
      {{K::EmailNotVerified, ""}, "Email not verified"},
      {{K::Network, "x"}, "Network error: x"},
      {{K::InvalidResponse, "x"}, "Invalid response from server: x"},
      {{K::TokenExpired, ""}, "Token expired or invalid"},
      {{K::UserCancelled, ""}, "User cancelled authentication"},
      {{K::DeviceCodeExpired, ""}, "Device code expired"},
      {{K::Timeout, ""}, "Authentication timeout"},
      {{K::Serialization, "x"}, "Serialization error: x"},
      {{K::Io, "x"}, "IO error: x"},
      {{K::Other, "just this"}, "just this"},
  };
  for (const auto &[error, text] : cases)
    EXPECT_EQ(error.message(), text);
}
