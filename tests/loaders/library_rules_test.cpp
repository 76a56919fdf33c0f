// Which libraries, natives and arguments of a version document a 64-bit Windows launch uses.
#include "loaders/library_rules.h"

#include <gtest/gtest.h>

namespace corvane::loaders {
namespace {

Artifact art(const std::string &path) {
  return Artifact{path, "sha-" + path, path.size(), "https://libs/" + path};
}

Rule allow(std::optional<std::string> os = std::nullopt) {
  return Rule{"allow", os ? std::optional<RuleOS>(RuleOS{os, std::nullopt}) : std::nullopt, {}};
}
Rule disallow(std::optional<std::string> os = std::nullopt) {
  Rule r = allow(std::move(os));
  r.action = "disallow";
  return r;
}

// A library entry built up field by field.
struct Entry {
  VanillaLibrary lib;
  explicit Entry(std::string name) { lib.name = std::move(name); }
  Entry &artifact(const std::string &path) {
    lib.downloads.artifact = art(path);
    return *this;
  }
  Entry &classifier(const std::string &name, const std::string &path) {
    if (!lib.downloads.classifiers) lib.downloads.classifiers.emplace();
    lib.downloads.classifiers->emplace(name, art(path));
    return *this;
  }
  Entry &empty_classifiers() {
    lib.downloads.classifiers.emplace();
    return *this;
  }
  Entry &natives(const std::string &os, const std::string &classifier_name) {
    if (!lib.natives) lib.natives.emplace();
    lib.natives->emplace(os, classifier_name);
    return *this;
  }
  Entry &rules(std::vector<Rule> rules) {
    lib.rules = std::move(rules);
    return *this;
  }
};

TEST(LibraryRulesTest, EachKindOfEntry) {
  struct Case {
    const char *what;
    VanillaLibrary lib;
    bool is_library;
    std::optional<std::string> native_path;
  };
  const std::string arch_name = "natives-windows-${arch}";
  const Case cases[] = {
      {"plain", Entry("g:plain:1").artifact("plain.jar").lib, true, {}},
      {"plain whose rules allow only another system",
       Entry("g:mac:1").artifact("mac.jar").rules({allow("osx")}).lib,
       true,
       {}},
      {"plain without artifact", Entry("g:none:1").lib, false, {}},
      {"named native allowed for windows",
       Entry("g:n:1:natives-windows").artifact("n-win.jar").rules({allow("windows")}).lib, false,
       "n-win.jar"},
      {"named native without rules", Entry("g:n:1:natives-windows").artifact("n.jar").lib, false,
       "n.jar"},
      {"named native without artifact",
       Entry("g:n:1:natives-windows").rules({allow("windows")}).lib,
       false,
       {}},
      {"named native allowed only elsewhere",
       Entry("g:n:1:natives-windows").artifact("n.jar").rules({allow("osx")}).lib,
       false,
       {}},
      {"named native for linux",
       Entry("g:n:1:natives-linux").artifact("n-linux.jar").lib,
       false,
       {}},
      {"named native for windows x86",
       Entry("g:n:1:natives-windows-x86").artifact("n-x86.jar").lib,
       false,
       {}},
      {"named native for windows arm64",
       Entry("g:n:1:natives-windows-arm64").artifact("n-arm.jar").lib,
       false,
       {}},
      {"architecture-named entry that also satisfies the classifier way",
       Entry("g:n:1:natives-windows-x86")
           .natives("windows", "natives-windows")
           .classifier("natives-windows", "n-cls.jar")
           .lib,
       false, "n-cls.jar"},
      {"legacy with arch placeholder",
       Entry("g:lw:2")
           .artifact("lw.jar")
           .natives("windows", arch_name)
           .natives("linux", "natives-linux")
           .classifier("natives-windows-64", "lw-64.jar")
           .classifier("natives-windows-32", "lw-32.jar")
           .classifier("natives-linux", "lw-linux.jar")
           .lib,
       false, "lw-64.jar"},
      {"legacy whose classifiers hold only the 32-bit name",
       Entry("g:lw:2").natives("windows", arch_name).classifier("natives-windows-32", "x.jar").lib,
       false,
       {}},
      {"legacy without a windows entry in natives",
       Entry("g:lw:2").natives("osx", "natives-osx").classifier("natives-osx", "x.jar").lib,
       false,
       {}},
      {"legacy without natives map",
       Entry("g:lw:2").classifier("natives-windows", "x.jar").lib,
       false,
       {}},
      {"artifact with an empty classifiers map",
       Entry("g:e:1").artifact("e.jar").empty_classifiers().lib,
       false,
       {}},
      {"legacy allowed by allow-all then disallow-osx",
       Entry("g:lw:3")
           .natives("windows", "natives-windows")
           .classifier("natives-windows", "lw3.jar")
           .rules({allow(), disallow("osx")})
           .lib,
       false, "lw3.jar"},
      {"legacy with an empty rule list",
       Entry("g:lw:3")
           .natives("windows", "natives-windows")
           .classifier("natives-windows", "lw3.jar")
           .rules({})
           .lib,
       false,
       {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto libraries = collect_version_libraries({c.lib});
    ASSERT_EQ(libraries.size(), c.is_library ? 1u : 0u);
    if (c.is_library) {
      const auto &a = *c.lib.downloads.artifact;
      EXPECT_EQ(libraries[0], (Library{c.lib.name, a.url, a.path, a.sha1, a.size}));
    }
    auto natives = collect_windows_natives({c.lib});
    ASSERT_EQ(natives.size(), c.native_path ? 1u : 0u);
    if (c.native_path) {
      EXPECT_EQ(natives[0], (Native{c.lib.name, "https://libs/" + *c.native_path, *c.native_path,
                                    "sha-" + *c.native_path, c.native_path->size()}));
    }
  }
}

TEST(LibraryRulesTest, ListsKeepDocumentOrderAndDuplicates) {
  std::vector<VanillaLibrary> libs = {
      Entry("g:b:1").artifact("b.jar").lib,
      Entry("g:n:1:natives-windows").artifact("n1.jar").lib,
      Entry("g:a:1").artifact("a.jar").lib,
      Entry("g:b:1").artifact("b2.jar").lib,
      Entry("g:n:1:natives-windows").artifact("n2.jar").lib,
  };
  auto libraries = collect_version_libraries(libs);
  ASSERT_EQ(libraries.size(), 3u);
  EXPECT_EQ(libraries[0].path, "b.jar");
  EXPECT_EQ(libraries[1].path, "a.jar");
  EXPECT_EQ(libraries[2].path, "b2.jar");
  auto natives = collect_windows_natives(libs);
  ASSERT_EQ(natives.size(), 2u);
  EXPECT_EQ(natives[0].path, "n1.jar");
  EXPECT_EQ(natives[1].path, "n2.jar");
}

TEST(LibraryRulesTest, LastApplyingRuleDecides) {
  Rule arch_only{"allow", RuleOS{std::nullopt, "x86"}, {}};
  Rule windows_x86{"disallow", RuleOS{"windows", "x86"}, {}};
  struct Case {
    const char *what;
    std::vector<Rule> rules;
    bool allowed;
  };
  const Case cases[] = {
      {"empty", {}, false},
      {"allow all", {allow()}, true},
      {"allow all, disallow another system", {allow(), disallow("osx")}, true},
      {"allow all, disallow windows", {allow(), disallow("windows")}, false},
      {"allow only another system", {allow("osx")}, false},
      {"disallow all, allow windows", {disallow(), allow("windows")}, true},
      {"an os with only an arch never applies", {arch_only}, false},
      {"the arch of a named os is not looked at", {allow(), windows_x86}, false},
      {"the action is compared exactly", {Rule{"Allow", std::nullopt, {}}}, false},
      {"the os name is compared exactly", {allow("Windows")}, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(rules_allow_os(c.rules, "windows"), c.allowed) << c.what;
  }
}

TEST(LibraryRulesTest, ArgumentsFromListsOrFromTheSingleText) {
  using nlohmann::json;
  VanillaMetaData modern;
  modern.arguments = VanillaArguments{
      {json("--username"), json::parse(R"({"rules":[{"action":"allow"}],"value":"--demo"})"),
       json(3), json::array({"x"}), json("${auth_player_name}")},
      {}};
  modern.minecraft_arguments = "--ignored";
  auto a = collect_version_arguments(modern);
  EXPECT_EQ(a.game, (std::vector<std::string>{"--username", "${auth_player_name}"}));
  ASSERT_TRUE(a.jvm.has_value());
  EXPECT_TRUE(a.jvm->empty());

  VanillaMetaData legacy;
  legacy.minecraft_arguments = "  --username  ${auth_player_name}\t--version \u3000${version_name}"
                               "\u00a0--x ";
  auto b = collect_version_arguments(legacy);
  EXPECT_EQ(b.game, (std::vector<std::string>{"--username", "${auth_player_name}", "--version",
                                              "${version_name}", "--x"}));
  EXPECT_FALSE(b.jvm.has_value());

  auto c = collect_version_arguments(VanillaMetaData{});
  EXPECT_TRUE(c.game.empty());
  EXPECT_FALSE(c.jvm.has_value());
}

TEST(LibraryRulesTest, NativesMarkerAnywhereInTheName) {
  EXPECT_TRUE(name_contains_natives_classifier("g:a:1:natives-windows"));
  EXPECT_TRUE(name_contains_natives_classifier("g:a:natives-x:1"));
  EXPECT_FALSE(name_contains_natives_classifier("g:natives:1"));
  EXPECT_FALSE(name_contains_natives_classifier("g:a:1-natives-windows"));
}

} // namespace
} // namespace corvane::loaders
