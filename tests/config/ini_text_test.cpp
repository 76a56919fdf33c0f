// PCL.ini favourites and Prism's instance.cfg.
#include <gtest/gtest.h>

#include "config/ini_text.h"

using namespace corvane::config;

// Feeds literal text to the two INI readers and compares what they return. A PCL card counts only
// when CardKeyN is exactly -1; CardValueN with the same N is then split at colons into trimmed,
// non-empty names, and the names of several cards merge into one set.
TEST(PclFavourites, Table) {
  using Set = std::set<std::string>;
  const std::pair<std::string, Set> cases[] = {
      {"CardKey2:-1\nCardValue2: alpha : : beta", {"alpha", "beta"}},
      {"  CardKey2 :  -1  \r\nCardValue2:alpha\r\n", {"alpha"}},
      {"CardKey2:-1\nCardValue1:alpha", {}},
      {"CardKey2:0\nCardValue2:alpha", {}},
      {"CardKey2:-10\nCardValue2:alpha", {}},
      {"CardKey:-1\nCardValue:alpha", {}}, // a card needs a number
      {"CardKey1:-1\nCardKey3:-1\nCardValue3:c\nCardValue1:a:b\nCardValue2:x", {"a", "b", "c"}},
      {"CardValue2:early\nCardKey2:-1", {"early"}}, // the values are read in a second pass
      {"no separator\nCardKey5:-1\nCardValue5", {}},
      {"", {}},
  };
  for (const auto &[text, expected] : cases)
    EXPECT_EQ(pcl_favourite_names(text), expected) << text;
}

// Keys match whole and by case, and a line splits at its first '=', so "name=a=b" gives "a=b".
TEST(InstanceCfg, FirstNonBlankName) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"[General]\nname=My World\n", "My World"}, {"  name =  spaced  \r\n", "spaced"},
      {"name=\nname=  \nname=second", "second"},  {"Name=upper\nnames=x", std::nullopt},
      {"iconKey=default\nname=a=b", "a=b"},       {"", std::nullopt},
  };
  for (const auto &[text, expected] : cases)
    EXPECT_EQ(instance_cfg_name(text), expected) << text;
}
