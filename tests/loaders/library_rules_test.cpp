// Which libraries, natives, arguments and logging configuration of a version document a launch
// uses, on 64-bit Windows and on 64-bit Linux.
#include "loaders/library_rules.h"

#include <gtest/gtest.h>

namespace corvane::loaders {
namespace {

Artifact art(const std::string &path) {
  return Artifact{path, "sha-" + path, path.size(), "https://libs/" + path};
}

// Without a system name the `os` part stays unset and the rule applies on both targets. With one,
// only the name is set, so architecture and version put no further condition on it.
Rule allow(std::optional<std::string> os = std::nullopt) {
  return Rule{"allow", os ? std::optional<RuleOS>(RuleOS{os, std::nullopt}) : std::nullopt, {}};
}
// Built from `allow` so that the two differ in the action alone and the order of a rule list is
// the only other thing a case varies.
Rule disallow(std::optional<std::string> os = std::nullopt) {
  Rule r = allow(std::move(os));
  r.action = "disallow";
  return r;
}

// A library entry built up field by field.
struct Entry {
  // The setters return the entry itself, so a case can chain them and take `.lib` at the end. That
  // copies the library out before the temporary entry dies with its full expression.
  VanillaLibrary lib;
  explicit Entry(std::string name) { lib.name = std::move(name); }
  Entry &artifact(const std::string &path) {
    lib.downloads.artifact = art(path);
    return *this;
  }
  Entry &classifier(const std::string &name, const std::string &path) {
    // `emplace` on an optional discards the value it holds, so the map is created only on the
    // first call. Without the check, the entry with three classifiers would keep just the last
    // one.
    if (!lib.downloads.classifiers) lib.downloads.classifiers.emplace();
    lib.downloads.classifiers->emplace(name, art(path));
    return *this;
  }
  // Leaves a map that is present but has nothing in it, which is not the same as no map: "plain"
  // with only an artifact is a library, while the same shape with an empty map is taken on neither
  // target.
  Entry &empty_classifiers() {
    lib.downloads.classifiers.emplace();
    return *this;
  }
  // Maps a system name to the name of a classifier. The archive itself must be added with
  // `classifier` under that name, after any `${arch}` in it has been replaced.
  Entry &natives(const std::string &os, const std::string &classifier_name) {
    if (!lib.natives) lib.natives.emplace();
    lib.natives->emplace(os, classifier_name);
    return *this;
  }
  // `rules({})` stores a list without rules, which shuts the entry out. An entry that never calls
  // this setter is taken without any rule check.
  Entry &rules(std::vector<Rule> rules) {
    lib.rules = std::move(rules);
    return *this;
  }
};

// What one target takes of an entry: a class-path library, and the path of a native archive.
struct Taken {
  // The two answers are independent. A named native such as "g:n:1:natives-windows" is both a
  // library and a native archive, while an entry with a natives map gives an archive and no
  // library.
  bool is_library;
  std::optional<std::string> native_path;
};

const platform::TargetPlatform &windows_x64() { return platform::windows_x64_target(); }
const platform::TargetPlatform &linux_x64() { return platform::linux_x64_target(); }

// Each entry goes alone through both collectors on both targets, so a result list can hold one
// element or none, and a wrong answer points at one entry and one system.
TEST(LibraryRulesTest, EachKindOfEntryOnWindowsAndLinux) {
  struct Case {
    const char *what;
    VanillaLibrary lib;
    Taken on_windows;
    Taken on_linux;
  };
  // On 64-bit Windows `${arch}` becomes 64, so the classifier looked up is "natives-windows-64"
  // and the archive is "lw-64.jar". When the classifiers hold only "natives-windows-32" nothing is
  // taken, as there is no fallback to the other width.
  const std::string arch_name = "natives-windows-${arch}";
  const Taken none{false, {}};
  const Taken library{true, {}};
  // Three kinds of entry appear here. A plain one needs an artifact and passing rules; a named
  // native also needs a name that fits the system and architecture; a legacy one needs its system
  // in the natives map and the resulting name among the classifiers. The name check does not block
  // the legacy way: "natives-windows-x86" still gives "n-cls.jar" on 64-bit Windows through its
  // maps. "lw3.jar" is missing on Linux because the map has no entry for it, although the rules
  // allow it there.
  const Case cases[] = {
      {"plain", Entry("g:plain:1").artifact("plain.jar").lib, library, library},
      {"plain whose rules allow only another system",
       Entry("g:mac:1").artifact("mac.jar").rules({allow("osx")}).lib, none, none},
      {"plain allowed everywhere but another system",
       Entry("g:lw:1").artifact("lw.jar").rules({allow(), disallow("osx")}).lib, library,
       library},
      {"plain for 32-bit machines only",
       Entry("g:x86:1").artifact("x86.jar").rules({Rule{"allow", RuleOS{{}, "x86"}, {}}}).lib,
       none, none},
      {"plain without artifact", Entry("g:none:1").lib, none, none},
      {"named native allowed for windows",
       Entry("g:n:1:natives-windows").artifact("n-win.jar").rules({allow("windows")}).lib,
       {true, "n-win.jar"}, none},
      {"named native without rules", Entry("g:n:1:natives-windows").artifact("n.jar").lib,
       {true, "n.jar"}, none},
      {"named native without artifact",
       Entry("g:n:1:natives-windows").rules({allow("windows")}).lib, none, none},
      {"named native allowed only elsewhere",
       Entry("g:n:1:natives-windows").artifact("n.jar").rules({allow("osx")}).lib, none, none},
      {"named native for linux", Entry("g:n:1:natives-linux").artifact("n-linux.jar").lib, none,
       {true, "n-linux.jar"}},
      {"named native for windows x86",
       Entry("g:n:1:natives-windows-x86").artifact("n-x86.jar").rules({allow("windows")}).lib,
       none, none},
      {"named native for windows arm64",
       Entry("g:n:1:natives-windows-arm64").artifact("n-arm.jar").rules({allow("windows")}).lib,
       none, none},
      {"linux-only netty native for this architecture",
       Entry("io.netty:epoll:4:linux-x86_64").artifact("epoll-x64.jar").rules({allow("linux")}).lib,
       none, library},
      {"linux-only netty native for another architecture",
       Entry("io.netty:epoll:4:linux-aarch_64").artifact("epoll-a64.jar").rules({allow("linux")})
           .lib,
       none, none},
      {"architecture-named entry that also satisfies the classifier way",
       Entry("g:n:1:natives-windows-x86")
           .natives("windows", "natives-windows")
           .classifier("natives-windows", "n-cls.jar")
           .lib,
       {false, "n-cls.jar"}, none},
      {"legacy with arch placeholder",
       Entry("g:lw:2")
           .artifact("lw.jar")
           .natives("windows", arch_name)
           .natives("linux", "natives-linux")
           .classifier("natives-windows-64", "lw-64.jar")
           .classifier("natives-windows-32", "lw-32.jar")
           .classifier("natives-linux", "lw-linux.jar")
           .lib,
       {false, "lw-64.jar"}, {false, "lw-linux.jar"}},
      {"legacy whose classifiers hold only the 32-bit name",
       Entry("g:lw:2").natives("windows", arch_name).classifier("natives-windows-32", "x.jar").lib,
       none, none},
      {"legacy without an entry for either system",
       Entry("g:lw:2").natives("osx", "natives-osx").classifier("natives-osx", "x.jar").lib, none,
       none},
      {"legacy without natives map",
       Entry("g:lw:2").classifier("natives-windows", "x.jar").lib, none, none},
      {"artifact with an empty classifiers map",
       Entry("g:e:1").artifact("e.jar").empty_classifiers().lib, none, none},
      {"legacy allowed by allow-all then disallow-osx",
       Entry("g:lw:3")
           .natives("windows", "natives-windows")
           .classifier("natives-windows", "lw3.jar")
           .rules({allow(), disallow("osx")})
           .lib,
       {false, "lw3.jar"}, none},
      {"legacy disallowed on linux",
       Entry("g:tw:1")
           .natives("windows", "natives-windows")
           .natives("linux", "natives-linux")
           .classifier("natives-windows", "tw-win.jar")
           .classifier("natives-linux", "tw-linux.jar")
           .rules({allow(), disallow("linux")})
           .lib,
       {false, "tw-win.jar"}, none},
      {"legacy with an empty rule list",
       Entry("g:lw:3")
           .natives("windows", "natives-windows")
           .classifier("natives-windows", "lw3.jar")
           .rules({})
           .lib,
       none, none},
  };
  for (const auto &c : cases) {
    for (bool on_windows : {true, false}) {
      // The trace adds the case and the system to each failure in this pass, since the assertions
      // below are the same for every row.
      SCOPED_TRACE(std::string(c.what) + (on_windows ? " (windows)" : " (linux)"));
      const auto &target = on_windows ? windows_x64() : linux_x64();
      const Taken &want = on_windows ? c.on_windows : c.on_linux;
      auto libraries = collect_version_libraries({c.lib}, target);
      // This must be an ASSERT: the element at index 0 is read below and does not exist in an
      // empty list. A failure ends the whole test, so later rows are not run.
      ASSERT_EQ(libraries.size(), want.is_library ? 1u : 0u);
      if (want.is_library) {
        // The artifact can be dereferenced because each row that expects a library also sets one.
        // A new row that expects a library without an artifact would break this.
        const auto &a = *c.lib.downloads.artifact;
        // The fields come in another order than in `Artifact`: here the URL precedes the path and
        // the hash, there it comes last.
        EXPECT_EQ(libraries[0], (Library{c.lib.name, a.url, a.path, a.sha1, a.size}));
      }
      auto natives = collect_target_natives({c.lib}, target);
      ASSERT_EQ(natives.size(), want.native_path ? 1u : 0u);
      if (want.native_path) {
        // The native keeps the name of its entry even when the archive comes from a classifier:
        // "lw-64.jar" is reported under "g:lw:2". The rest is rebuilt from the path in the same
        // way as `art` does it.
        EXPECT_EQ(natives[0], (Native{c.lib.name, "https://libs/" + *want.native_path,
                                      *want.native_path, "sha-" + *want.native_path,
                                      want.native_path->size()}));
      }
    }
  }
}

// The same list is read for two Linux machines, so only the architecture can explain the
// difference. Names spell it in their own way: both "aarch_64" and "arm64" fit a target whose
// architecture is "aarch64".
TEST(LibraryRulesTest, ArchitectureVariantsFollowTheTarget) {
  // A copy is changed, because `linux_x64()` returns a reference to a shared constant target. Both
  // architecture fields are set so that they agree with each other.
  platform::TargetPlatform arm = linux_x64();
  arm.os_arch = "aarch64";
  arm.java_arch = "aarch64";
  std::vector<VanillaLibrary> libs = {
      Entry("io.netty:epoll:4:linux-x86_64").artifact("x64.jar").rules({allow("linux")}).lib,
      Entry("io.netty:epoll:4:linux-aarch_64").artifact("a64.jar").rules({allow("linux")}).lib,
      Entry("g:n:1:natives-linux-arm64").artifact("n-arm.jar").rules({allow("linux")}).lib,
      Entry("g:plain:1").artifact("plain.jar").rules({Rule{"allow", RuleOS{{}, "aarch64"}, {}}})
          .lib,
  };
  // The parameter is generic because the lambda serves both lists, of `Library` and of `Native`.
  // It dereferences the path, so each element must have one.
  auto paths = [](const auto &files) {
    std::vector<std::string> out;
    for (const auto &f : files)
      out.push_back(*f.path);
    return out;
  };
  EXPECT_EQ(paths(collect_version_libraries(libs, arm)),
            (std::vector<std::string>{"a64.jar", "n-arm.jar", "plain.jar"}));
  // "a64.jar" is absent here although it is built for this machine: its classifier is
  // "linux-aarch_64", without the natives marker, so it counts as a library only.
  EXPECT_EQ(paths(collect_target_natives(libs, arm)), std::vector<std::string>{"n-arm.jar"});
  // On x86-64 the plain entry disappears too, since its only rule asks for "aarch64" and a list in
  // which no rule applies allows nothing.
  EXPECT_EQ(paths(collect_version_libraries(libs, linux_x64())), std::vector<std::string>{"x64.jar"});
  EXPECT_TRUE(collect_target_natives(libs, linux_x64()).empty());
}

// The collectors filter and do not merge. "g:b:1" occurs twice with different files and both stay,
// each in its own place, so removing duplicates is left to a later step such as
// `merge_loader_document`.
TEST(LibraryRulesTest, ListsKeepDocumentOrderAndDuplicates) {
  std::vector<VanillaLibrary> libs = {
      Entry("g:b:1").artifact("b.jar").lib,
      Entry("g:n:1:natives-windows").artifact("n1.jar").lib,
      Entry("g:a:1").artifact("a.jar").lib,
      Entry("g:b:1").artifact("b2.jar").lib,
      Entry("g:n:1:natives-windows").artifact("n2.jar").lib,
  };
  auto libraries = collect_version_libraries(libs, windows_x64());
  ASSERT_EQ(libraries.size(), 5u);
  EXPECT_EQ(libraries[0].path, "b.jar");
  EXPECT_EQ(libraries[1].path, "n1.jar");
  EXPECT_EQ(libraries[2].path, "a.jar");
  EXPECT_EQ(libraries[3].path, "b2.jar");
  EXPECT_EQ(libraries[4].path, "n2.jar");
  // The natives are numbered by their own list: "n1.jar" is at index 1 among the libraries and at
  // index 0 here.
  auto natives = collect_target_natives(libs, windows_x64());
  ASSERT_EQ(natives.size(), 2u);
  EXPECT_EQ(natives[0].path, "n1.jar");
  EXPECT_EQ(natives[1].path, "n2.jar");
}

Rule with_os(std::string action, RuleOS os) { return Rule{std::move(action), std::move(os), {}}; }
// The map is wrapped as a present value even when it is empty, so `with_features("allow", {})`
// tests an empty features object and not a rule without one.
Rule with_features(std::string action, std::unordered_map<std::string, bool> features) {
  return Rule{std::move(action), std::nullopt, std::move(features)};
}

// The answer starts as "no", and each rule that applies replaces it. With allow-all followed by
// disallow-windows, Windows ends at "no", while on Linux the second rule does not apply and the
// first one stands. Reversing the roles, disallow-all followed by allow-windows gives "yes" on
// Windows, so a disallow is not final.
TEST(LibraryRulesTest, LastApplyingRuleDecidesOnEachTarget) {
  struct Case {
    const char *what;
    std::vector<Rule> rules;
    bool on_windows;
    bool on_linux;
  };
  // A rule that does not apply and a rule that is not understood have different effects. A known
  // feature or an invalid pattern only makes its rule not apply, so an earlier allow survives. An
  // unknown feature or an unknown action rejects the whole list, even after an allow-all.
  const Case cases[] = {
      {"empty", {}, false, false},
      {"allow all", {allow()}, true, true},
      {"allow all, disallow another system", {allow(), disallow("osx")}, true, true},
      {"allow all, disallow windows", {allow(), disallow("windows")}, false, true},
      {"allow only another system", {allow("osx")}, false, false},
      {"disallow all, allow windows", {disallow(), allow("windows")}, true, false},
      {"x86 never matches a 64-bit machine", {with_os("allow", RuleOS{{}, "x86"})}, false, false},
      {"x86_64 matches", {with_os("allow", RuleOS{{}, "x86_64"})}, true, true},
      {"a disallow for windows on x86 does not apply",
       {allow(), with_os("disallow", RuleOS{"windows", "x86"})},
       true,
       true},
      {"version pattern of Windows 10", {with_os("allow", RuleOS{"windows", {}, "^10\\."})}, true,
       false},
      {"version pattern that fails", {with_os("allow", RuleOS{{}, {}, "^6\\.1"})}, false, false},
      {"an invalid pattern never matches", {with_os("allow", RuleOS{{}, {}, "(10"})}, false,
       false},
      {"a disallow with an invalid pattern never applies",
       {allow(), with_os("disallow", RuleOS{{}, {}, "[unclosed"})},
       true,
       true},
      {"a known feature is never set", {with_features("allow", {{"is_demo_user", true}})}, false,
       false},
      {"a disallow naming a feature never applies",
       {allow(), with_features("disallow", {{"has_custom_resolution", true}})},
       true,
       true},
      {"an empty features map applies", {with_features("allow", {})}, true, true},
      {"an unknown feature leaves the entry out",
       {allow(), with_features("allow", {{"is_flying_car", true}})},
       false,
       false},
      {"an unknown action leaves the entry out", {allow(), Rule{"maybe", std::nullopt, {}}},
       false, false},
      {"the action is compared exactly", {Rule{"Allow", std::nullopt, {}}}, false, false},
      {"the os name is compared exactly", {allow("Windows")}, false, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(rules_allow(c.rules, windows_x64()), c.on_windows) << c.what;
    EXPECT_EQ(rules_allow(c.rules, linux_x64()), c.on_linux) << c.what;
  }
}

TEST(LibraryRulesTest, RulesReadFromLooseJson) {
  using nlohmann::json;
  // The second rule fills all three `os` fields, so a mix-up between name, architecture and
  // version would show in the checks below.
  auto rules = rules_from_json(json::parse(
      R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx","arch":"x86","version":"^10"}},
          {"action":"allow","features":{"is_demo_user":true}}])"));
  // The result must hold a list before it is dereferenced, and the size is asserted before the
  // elements are indexed.
  ASSERT_TRUE(rules);
  ASSERT_EQ(rules->size(), 3u);
  EXPECT_EQ((*rules)[1].os->name, "osx");
  EXPECT_EQ((*rules)[1].os->arch, "x86");
  EXPECT_EQ((*rules)[1].os->version, "^10");
  EXPECT_EQ((*rules)[2].features->at("is_demo_user"), true);
  // One malformed rule makes the reading of the entire list fail; it is not skipped. The samples
  // cover a list that is no list, an element that is no object, a missing or numeric action, and
  // wrong types inside `os` and `features`.
  for (const char *bad : {R"("x")", R"([1])", R"([{"os":{"name":"linux"}}])",
                          R"([{"action":3}])", R"([{"action":"allow","os":"linux"}])",
                          R"([{"action":"allow","os":{"name":7}}])",
                          R"([{"action":"allow","features":{"is_demo_user":"yes"}}])"})
    EXPECT_FALSE(rules_from_json(json::parse(bad))) << bad;
}

// Elements that cannot be used are dropped one by one and the rest keep their order. A value list
// is taken whole or not at all: `["--c",4]` contributes nothing, not even "--c".
TEST(LibraryRulesTest, ArgumentObjectsAreEvaluatedInPlace) {
  using nlohmann::json;
  VanillaMetaData modern;
  modern.arguments = VanillaArguments{
      {json("--username"), json::parse(R"({"rules":[{"action":"allow"}],"value":"--always"})"),
       json::parse(R"({"rules":[{"action":"allow","features":{"is_demo_user":true}}],"value":"--demo"})"),
       json(3), json::array({"x"}), json("${auth_player_name}"),
       json::parse(R"({"value":["--a","b"]})"), json::parse(R"({"value":["--c",4]})"),
       json::parse(R"({"value":{"k":"v"}})"),
       json::parse(R"({"rules":[{"action":"allow","features":{"unknown_one":true}}],"value":"--u"})"),
       json::parse(R"({"rules":"allow","value":"--bad-rules"})"), json("--last")},
      {json::parse(R"({"rules":[{"action":"allow","os":{"name":"windows"}}],"value":"-Dwin"})"),
       json::parse(R"({"rules":[{"action":"allow","os":{"name":"windows","version":"^10\\."}}],
                       "value":["-Dos.name=Windows 10","-Dos.version=10.0"]})"),
       json::parse(R"({"rules":[{"action":"allow","os":{"arch":"x86"}}],"value":"-Xss1M"})"),
       json::parse(R"({"rules":[{"action":"allow","os":{"name":"linux"}}],"value":"-Dlinux"})"),
       json("-cp")}};
  // Set to show precedence: when `arguments` is present, the old single-text command line is not
  // read, so "--ignored" must not turn up.
  modern.minecraft_arguments = "--ignored";
  auto on_windows = collect_version_arguments(modern, windows_x64());
  EXPECT_EQ(on_windows.game, (std::vector<std::string>{"--username", "--always",
                                                       "${auth_player_name}", "--a", "b",
                                                       "--last"}));
  EXPECT_EQ(on_windows.jvm, (std::vector<std::string>{"-Dwin", "-Dos.name=Windows 10",
                                                      "-Dos.version=10.0", "-cp"}));
  auto on_linux = collect_version_arguments(modern, linux_x64());
  // No rule in the game list names a system, so both targets must give the same game arguments;
  // only the JVM list differs.
  EXPECT_EQ(on_linux.game, on_windows.game);
  EXPECT_EQ(on_linux.jvm, (std::vector<std::string>{"-Dlinux", "-cp"}));

  VanillaMetaData empty_jvm;
  empty_jvm.arguments = VanillaArguments{{json("--x")}, {}};
  auto e = collect_version_arguments(empty_jvm, linux_x64());
  // A JVM list that is present and empty stays present. This keeps it distinct from an old
  // document, which has no such list at all.
  ASSERT_TRUE(e.jvm.has_value());
  EXPECT_TRUE(e.jvm->empty());

  VanillaMetaData legacy;
  // The text is split at runs of white space, here with a tab, an ideographic space (U+3000) and a
  // no-break space (U+00A0) among them. Leading, trailing and repeated spaces produce no empty
  // arguments.
  legacy.minecraft_arguments = "  --username  ${auth_player_name}\t--version \u3000${version_name}"
                               "\u00a0--x ";
  auto b = collect_version_arguments(legacy, windows_x64());
  EXPECT_EQ(b.game, (std::vector<std::string>{"--username", "${auth_player_name}", "--version",
                                              "${version_name}", "--x"}));
  EXPECT_FALSE(b.jvm.has_value());

  // A document with neither form is no error: it gives an empty game list and no JVM list.
  auto c = collect_version_arguments(VanillaMetaData{}, windows_x64());
  EXPECT_TRUE(c.game.empty());
  EXPECT_FALSE(c.jvm.has_value());
}

TEST(LibraryRulesTest, LoggingConfigurationOfTheClient) {
  VanillaMetaData document;
  EXPECT_FALSE(collect_logging_config(document));
  // The logging section can exist without a client part, and that must give no configuration
  // either.
  document.logging = Logging{};
  EXPECT_FALSE(collect_logging_config(document));
  document.logging->client =
      LoggingEntry{"-Dlog4j.configurationFile=${path}",
                   DownloadEntryWithId{"client-1.12.xml", "bd65e7d2", 888, "https://x/client.xml"},
                   "log4j2-xml"};
  // `${path}` stays in the argument untouched, to be filled in once the place of the file is
  // known. The entry's type, "log4j2-xml", is not carried over.
  EXPECT_EQ(collect_logging_config(document),
            (LoggingConfig{"-Dlog4j.configurationFile=${path}", "client-1.12.xml",
                           "https://x/client.xml", "bd65e7d2", 888}));
}

// The marker is "natives-" at the start of a piece after a colon, whichever piece that is.
// "g:natives:1" lacks the hyphen, and in "1-natives-windows" the word does not follow a colon.
TEST(LibraryRulesTest, NativesMarkerAnywhereInTheName) {
  EXPECT_TRUE(name_contains_natives_classifier("g:a:1:natives-windows"));
  EXPECT_TRUE(name_contains_natives_classifier("g:a:natives-x:1"));
  EXPECT_FALSE(name_contains_natives_classifier("g:natives:1"));
  EXPECT_FALSE(name_contains_natives_classifier("g:a:1-natives-windows"));
}

} // namespace
} // namespace corvane::loaders
