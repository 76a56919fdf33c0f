// Typed reading and writing of declared records: both forms, presence rules, enums, codecs.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/json.h"

namespace {

enum class Colour { red, dark_blue };

struct Inner {
  std::uint32_t size = 0;
};

struct Outer {
  std::string id;
  std::optional<std::string> note;
  std::string skin;
  std::string mode;
  std::vector<Inner> items;
  std::map<std::string, bool> flags;
  Colour colour = Colour::red;
  std::optional<Inner> extra;
  corvane::json::Value raw;
};

struct Single {
  std::optional<std::string> only;
};

} // namespace

namespace corvane::json {
template <> struct Record<Inner> {
  static constexpr std::string_view name = "Inner";
  static auto fields() { return std::make_tuple(required("size", &Inner::size)); }
};
template <> struct Record<Single> {
  static constexpr std::string_view name = "Single";
  static auto fields() { return std::make_tuple(optional("only", &Single::only)); }
};
template <> struct Enum<Colour> {
  static constexpr std::array names{std::string_view("red"), std::string_view("dark_blue")};
};
template <> struct Record<Outer> {
  static constexpr std::string_view name = "Outer";
  static auto fields() {
    return std::make_tuple(required("id", &Outer::id), optional("note", &Outer::note),
                           defaulted("skin", &Outer::skin),
                           defaulted("mode", &Outer::mode, [] { return std::string("balanced"); }),
                           defaulted("items", &Outer::items), defaulted("flags", &Outer::flags),
                           defaulted("colour", &Outer::colour), defaulted("extra", &Outer::extra),
                           defaulted("raw", &Outer::raw));
  }
};
} // namespace corvane::json

namespace {

using corvane::json::from_json;
using corvane::json::to_pretty_json;

TEST(RecordTest, ObjectFormFillsDefaultsAndWritesEveryField) {
  auto r = from_json<Outer>(R"({"id":"a","zzz":[1,{"q":null}],"colour":{"dark_blue":null}})");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->id, "a");
  EXPECT_FALSE(r->note);
  EXPECT_EQ(r->skin, "");
  EXPECT_EQ(r->mode, "balanced");
  EXPECT_EQ(r->colour, Colour::dark_blue);
  EXPECT_EQ(to_pretty_json(*r), "{\n  \"id\": \"a\",\n  \"note\": null,\n  \"skin\": \"\",\n"
                                "  \"mode\": \"balanced\",\n  \"items\": [],\n  \"flags\": {},\n"
                                "  \"colour\": \"dark_blue\",\n  \"extra\": null,\n  \"raw\": null\n}");
}

} // namespace
