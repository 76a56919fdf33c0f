// The Java command line of a launch: variables, assembly, preview, fix-ups and Java settings.
#include "launch/command_line/launch_arguments.h"

#include "platform/path_text.h"
#include "platform/platform.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include "config/config_loader.h"
#include "config/defaults.h"
#include "launch/road/launch_events.h"
#include "platform/utf8.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/text.h"
#include "json/value_text.h"

namespace corvane::launch {

namespace {
// Java reads its class path with the separator of the system it runs on.
const std::string kClassPathSeparator(1, platform::path_list_separator);
} // namespace

namespace fs = std::filesystem;

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

std::string display(const fs::path &p) { return platform::path_to_utf8(p); }

// The secret never reaches a printed line or the preview file.
std::string redact(std::string text, std::string_view secret) {
  // An empty search text matches at every position, so the loop below would insert asterisks
  // without end.
  if (secret.empty()) return text;
  // The search resumes behind the three asterisks just written, so a replacement is not scanned
  // again, even if the secret itself contains asterisks.
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
    text.replace(at, secret.size(), "***");
  return text;
}

std::string debug_list(const std::vector<std::string> &items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += json::debug_quoted(items[i]);
  }
  return out + "]";
}

std::string join(const std::vector<std::string> &items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// An absent variable reads as empty text, so a caller cannot tell it from one that is set to
// nothing.
std::string value_or_empty(const install::LaunchVariables &v, const std::string &key) {
  auto it = v.find(key);
  return it == v.end() ? std::string() : it->second;
}

// -Xms is left out on purpose of this test: finalize_launch_arguments removes what matches here,
// but keeps an initial heap size and only lowers it when it exceeds a fixed maximum.
bool is_memory_option(std::string_view a) {
  return starts_with(a, "-Xmx") || starts_with(a, "-XX:MaxRAMPercentage=") ||
         starts_with(a, "-XX:InitialRAMPercentage=");
}

// The byte count of an -Xms value ("1024M", "2g", "536870912"); none when it is not one.
std::optional<std::uint64_t> heap_size_bytes(std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::uint64_t unit = 1;
  // The suffixes are powers of 1024, in either case: "2g" is 2 * 2^30 = 2147483648 bytes.
  switch (value.back()) {
  case 'k':
  case 'K':
    unit = 1ULL << 10;
    break;
  case 'm':
  case 'M':
    unit = 1ULL << 20;
    break;
  case 'g':
  case 'G':
    unit = 1ULL << 30;
    break;
  case 't':
  case 'T':
    unit = 1ULL << 40;
    break;
  default:
    break;
  }
  // A plain byte count has no suffix, and its last digit must stay.
  if (unit != 1) value.remove_suffix(1);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // The whole rest has to be digits: "12x" stops early at the "x", and "M" alone leaves nothing to
  // parse. Both give no size.
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  // Saturates where the product would wrap round to a small number, so that a huge size still
  // compares as above the limit.
  if (n > UINT64_MAX / unit) return UINT64_MAX;
  return n * unit;
}

} // namespace

// Picks the "runtime" folder only if `game_dir` lies at or below `roots` and that folder exists;
// otherwise the game directory itself is used. Paths are compared component by component, so a
// root `/games/inst` does not match `/games/inst2`, as a comparison of the text would.
fs::path instance_runtime_dir(const fs::path &game_dir, const std::optional<fs::path> &roots) {
  if (!roots) return game_dir;
  auto g = game_dir.begin();
  for (auto r = roots->begin(); r != roots->end(); ++r, ++g) {
    if (r->empty() && std::next(r) == roots->end()) break; // a trailing separator
    if (g == game_dir.end() || *g != *r) return game_dir;
  }
  // With an error code a folder that cannot be examined counts as absent instead of throwing.
  std::error_code ec;
  auto runtime = game_dir / "runtime";
  if (fs::exists(runtime, ec)) return runtime;
  return game_dir;
}

// Keeps the order of the libraries and puts the client JAR last. Java loads a class from the first
// entry that has it, so a change of order can change which copy of a class runs. Libraries without
// a path add no entry.
std::string build_class_path(const loaders::Version &version, const fs::path &game_dir,
                             std::string_view version_name,
                             const LibraryFileResolver &resolve_library_file) {
  std::vector<std::string> entries;
  for (const auto &library : version.libraries)
    if (library.path) entries.push_back(display(resolve_library_file(game_dir, *library.path)));
  // The arguments are built before the game files are installed, so on a first launch the client
  // JAR is not there yet: it is on the class path when the install will put it there.
  auto jar = game_dir / platform::path_from_utf8(std::string(version_name) + ".jar");
  std::error_code ec;
  if (fs::is_regular_file(jar, ec) || version.client) entries.push_back(display(jar));
  return join(entries, kClassPathSeparator);
}

// Fills the values that build_launch_arguments substitutes into the version's arguments. The
// account values set first hold for a launch without an access token; the block at the end
// overwrites two of them when there is one.
install::LaunchVariables build_launch_variables(const LaunchVariableInputs &in,
                                                const loaders::Version &version) {
  install::LaunchVariables v;
  v["auth_player_name"] = in.player_name;
  v["auth_uuid"] = in.uuid;
  v["auth_access_token"] = "0";
  v["auth_xuid"] = "0";
  v["clientid"] = "{client-id}";
  v["user_type"] = "legacy";
  v["user_properties"] = "{}";
  v["version_name"] = in.version_name;
  v["version_type"] = "release";
  // A version that names no asset index falls back to the game version as the index name.
  v["assets_index_name"] = version.assets_index ? version.assets_index->id : in.game_version;
  v["launcher_name"] = "PellixLauncher";
  v["launcher_version"] = "1.0.0";
  v["classpath_separator"] = kClassPathSeparator;
  // The launcher's own values.
  v["game_directory"] = display(in.runtime_dir);
  v["assets_root"] = display(in.game_dir / "assets");
  v["natives_directory"] = display(in.game_dir / "natives");
  v["library_directory"] = display(in.game_dir / "libraries");
  v["classpath"] = in.class_path;
  // Token and user type change together: an "official" account becomes "msa", and other account
  // types stay "legacy" but still pass their token.
  if (in.access_token) {
    v["auth_access_token"] = *in.access_token;
    v["user_type"] = in.account_type == "official" ? "msa" : "legacy";
  }
  return v;
}

// The id comes from the version document and becomes a file name, so an id that fails the
// component check gives no path. logging_argument makes the same check and also looks in
// `log_configs` below the assets folder, so the two have to change together.
std::optional<fs::path> logging_config_path(const loaders::Version &version,
                                            const fs::path &game_dir) {
  if (!version.logging || !util::is_safe_path_component(version.logging->id)) return std::nullopt;
  return game_dir / "assets" / "log_configs" / version.logging->id;
}

std::optional<std::string> logging_argument(const loaders::Version &version,
                                            std::string_view assets_root) {
  if (!version.logging || version.logging->argument.empty()) return std::nullopt;
  if (!util::is_safe_path_component(version.logging->id)) return std::nullopt;
  const fs::path file = platform::path_from_utf8(assets_root) / "log_configs" /
                        platform::path_from_utf8(version.logging->id);
  install::LaunchVariables path{{"path", display(file)}};
  // One argument goes in as a list and front() takes it out again. The map holds nothing but
  // "path", so the other launch variables play no part in this argument.
  return install::substitute_argument_placeholders({version.logging->argument}, path).front();
}

// The order of the result matters: JVM options, then the main class, then the game's arguments.
// Java hands everything after the main class to the game, so whatever is meant for the JVM has to
// be in `jvm` before the two lists are joined.
std::vector<std::string> build_launch_arguments(const loaders::Version &version,
                                                const install::LaunchVariables &variables) {
  auto game = install::substitute_argument_placeholders(version.arguments.game, variables);
  auto var = [&](const char *name) { return value_or_empty(variables, name); };
  std::vector<std::string> jvm;
  // A version without a JVM list gets a basic one. Its heap sizes are provisional, as
  // finalize_launch_arguments later replaces -Xmx with the configured setting.
  if (version.arguments.jvm) {
    jvm = install::substitute_argument_placeholders(*version.arguments.jvm, variables);
  } else {
    jvm = {"-Xms1024M",
           "-Xmx2048M",
           "-Djava.library.path=" + var("natives_directory"),
           "-Dminecraft.launcher.brand=" + var("launcher_name"),
           "-Dminecraft.launcher.version=" + var("launcher_version"),
           "-cp",
           var("classpath")};
  }
  // Matches by prefix only, so an option that the document already sets keeps its value. A new one
  // goes to the front, where it cannot come between an option and its separate value.
  auto insert_missing = [&](std::string_view prefix, const std::string &value) {
    bool present = std::ranges::any_of(jvm, [&](const auto &a) { return starts_with(a, prefix); });
    if (!present) jvm.insert(jvm.begin(), std::string(prefix) + value);
  };
  insert_missing("-Djava.library.path=", var("natives_directory"));
  insert_missing("-Dminecraft.launcher.brand=", var("launcher_name"));
  insert_missing("-Dminecraft.launcher.version=", var("launcher_version"));
  // `-cp` and the class path are two separate arguments and have to stay next to each other, so
  // they are added as a pair or not at all.
  if (std::ranges::find(jvm, "-cp") == jvm.end()) {
    jvm.push_back("-cp");
    jvm.push_back(var("classpath"));
  }
  // The document's logging configuration replaces log4j's default one, which lets a chat message
  // run code in releases before 1.18.1.
  if (auto argument = logging_argument(version, var("assets_root"))) jvm.push_back(*argument);
  // From here on `jvm` is moved from; insert_missing refers to it and must not be called any more.
  std::vector<std::string> out = std::move(jvm);
  out.push_back(version.main_class.main_class);
  out.insert(out.end(), game.begin(), game.end());
  return out;
}

namespace {

// Returns a marker instead of nothing, so that the preview shows that an option is absent.
std::string first_with_prefix(const std::vector<std::string> &args, std::string_view prefix) {
  for (const auto &a : args)
    if (starts_with(a, prefix)) return a;
  return "<missing>";
}

// Shows each match with the argument after it, whether or not that is its value. `--add-modules
// ALL-MODULE-PATH` therefore gives two lines: `--add-modules -> ALL-MODULE-PATH`, and
// `ALL-MODULE-PATH` with whatever follows. A match at the very end stands alone.
std::vector<std::string> module_entries(const std::vector<std::string> &args) {
  static constexpr std::string_view kOptions[] = {"-p",
                                                  "--module-path",
                                                  "--add-modules",
                                                  "ALL-MODULE-PATH",
                                                  "--launchTarget",
                                                  "--fml.neoForgeVersion"};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto &a = args[i];
    bool relevant = std::ranges::find(kOptions, std::string_view(a)) != std::end(kOptions) ||
                    starts_with(a, "-DlegacyClassPath=");
    if (!relevant) continue;
    out.push_back(i + 1 < args.size() ? a + " -> " + args[i + 1] : a);
  }
  return out;
}

std::vector<std::string> class_path_entries(const std::vector<std::string> &args) {
  std::vector<std::string> out;
  auto cp = std::ranges::find(args, "-cp");
  // A `-cp` without a value gives an empty list. Only the first `-cp` is looked at.
  if (cp == args.end() || std::next(cp) == args.end()) return out;
  std::string_view rest = *std::next(cp);
  while (true) {
    auto at = rest.find(platform::path_list_separator);
    auto piece = rest.substr(0, at);
    if (piece.find("neoforge-") != std::string_view::npos ||
        piece.find("client-") != std::string_view::npos ||
        piece.find("bootstraplauncher") != std::string_view::npos)
      out.emplace_back(piece);
    // Has to come before the next line: npos + 1 wraps to 0, nothing would be removed and the loop
    // would not end on the last piece.
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  return out;
}

std::vector<std::string> library_entries(const loaders::Version &version) {
  std::vector<std::string> out;
  for (const auto &l : version.libraries) {
    bool relevant = l.name.find("neoforge") != std::string::npos ||
                    l.name.find("client-extra") != std::string::npos ||
                    (l.path && (l.path->find("neoforge") != std::string::npos ||
                                l.path->find("client-") != std::string::npos));
    if (!relevant) continue;
    out.push_back("name=" + l.name + " | path=" + l.path.value_or("<none>") +
                  " | url=" + l.url.value_or("<none>"));
  }
  return out;
}

} // namespace

// Redacts the finished text in one go, so the secret is masked in whichever section it turns up,
// the class path and library lines included.
std::string launch_preview_text(const std::vector<std::string> &arguments,
                                const loaders::Version &version, std::string_view secret) {
  std::string text = first_with_prefix(arguments, "-Dminecraft.client.jar=") + "\n" +
                     first_with_prefix(arguments, "-DignoreList=") + "\n" +
                     "module-related args:\n" + join(module_entries(arguments), "\n") + "\n" +
                     "relevant classpath entries:\n" + join(class_path_entries(arguments), "\n") +
                     "\n" + "preview libraries:\n" + join(library_entries(version), "\n") + "\n";
  return redact(std::move(text), secret);
}

void write_launch_preview(const std::vector<std::string> &arguments,
                          const loaders::Version &version, const fs::path &version_json_path,
                          std::string_view secret) {
  // Without this environment variable the function neither writes nor prints anything.
  if (!platform::env_var("LAUNCHER_WRITE_PREVIEW")) return;
  auto file = version_json_path;
  // Only the last extension is replaced: `1.20.json` becomes `1.20.launch-preview.txt` in the same
  // folder.
  file.replace_extension("launch-preview.txt");
  // A failed write is only reported; the lines below are still printed and the caller is not told.
  auto written = util::write_file_atomic(file, launch_preview_text(arguments, version, secret));
  if (!written)
    notice("[LAUNCH DEBUG] failed to write preview file " + display(file) + ": " +
           util::io_error_text(written.error()));
  auto line = [&](std::string text) {
    notice("[LAUNCH DEBUG] " + redact(std::move(text), secret));
  };
  line(first_with_prefix(arguments, "-Dminecraft.client.jar="));
  line(first_with_prefix(arguments, "-DignoreList="));
  line("module-related args: " + debug_list(module_entries(arguments)));
  line("relevant classpath entries: " + debug_list(class_path_entries(arguments)));
}

// Leaves exactly one `option`, at its first position, followed by `value`; later occurrences go
// together with their values. With value `c`, `--uuid a --x --uuid b` becomes `--uuid c --x`.
// `value` must not point into `arguments`, as the edits move or overwrite the strings there.
void upsert_argument(std::vector<std::string> &arguments, std::string_view option,
                     std::string_view value) {
  bool seen = false;
  std::size_t i = 0;
  while (i < arguments.size()) {
    if (arguments[i] != option) {
      ++i;
      continue;
    }
    if (!seen) {
      seen = true;
      // A following argument that starts with "-" is taken for the next option, not for a value.
      // The value is then inserted, so that the next option is not overwritten.
      if (i + 1 == arguments.size() || starts_with(arguments[i + 1], "-"))
        arguments.insert(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                         std::string(value));
      else
        arguments[i + 1] = std::string(value);
      i += 2;
      continue;
    }
    // The index stays where it is: after the erase the next argument has moved into this place,
    // and it goes too if it looks like a value.
    arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i));
    if (i < arguments.size() && !starts_with(arguments[i], "-"))
      arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // Appended at the end, which is behind the main class, so this function suits the game's options
  // and not those of the JVM.
  if (!seen) {
    arguments.emplace_back(option);
    arguments.emplace_back(value);
  }
}

// Splits at white space outside quotes. Quotes of either kind group text, may begin inside a word
// and are dropped: `-Da="b c" -Xss1M` gives `-Da=b c` and `-Xss1M`. An empty pair of quotes gives
// no token, and an unclosed quote runs to the end of the text.
std::vector<std::string> split_java_args(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  // Holds the character that opened the quote, so the other kind of quote is ordinary text inside
  // it.
  char32_t quote = 0;
  std::size_t pos = 0;
  auto flush = [&] {
    if (!current.empty()) tokens.push_back(std::move(current));
    // A moved-from string has no defined content, so it is emptied before the next token is
    // collected.
    current.clear();
  };
  while (pos < text.size()) {
    std::size_t start = pos;
    auto cp = platform::next_code_point(text, pos);
    if (!cp) { // not UTF-8: the byte stands for itself
      current += text[start];
      pos = start + 1;
      continue;
    }
    if (quote) {
      if (*cp == quote) {
        quote = 0;
      } else if (*cp == U'\\') {
        // Inside quotes a backslash is dropped and the character after it is taken as it is, so a
        // quoted Windows path needs each backslash doubled. Outside quotes a backslash is ordinary
        // text. As the last character of the text it stands for itself.
        if (pos < text.size()) {
          std::size_t next_start = pos;
          if (!platform::next_code_point(text, pos)) pos = next_start + 1;
          current.append(text.substr(next_start, pos - next_start));
        } else {
          current += '\\';
        }
      } else {
        current.append(text.substr(start, pos - start));
      }
    } else if (*cp == U'"' || *cp == U'\'') {
      quote = *cp;
    } else if (util::is_unicode_white_space(*cp)) {
      flush();
    } else {
      current.append(text.substr(start, pos - start));
    }
  }
  // The last token usually has no white space behind it to end it.
  flush();
  return tokens;
}

// Works on the list from build_launch_arguments, in place. Directories come first, then repeated
// player options, then memory. Within the memory part the old limits are removed before the new
// ones go in, and the initial heap is checked last, so that it also covers an -Xms from the user's
// own arguments.
void finalize_launch_arguments(std::vector<std::string> &arguments, const ArgumentDirs &dirs,
                               const config::JavaConfig &java, std::string_view secret) {
  auto runtime = display(dirs.runtime_dir);
  auto assets = display(dirs.game_dir / "assets");
  auto natives = display(dirs.game_dir / "natives");
  // Both are options of the game: if absent they are added at the end, so the main class must
  // already be in the list.
  upsert_argument(arguments, "--gameDir", runtime);
  upsert_argument(arguments, "--assetsDir", assets);

  auto library_path = "-Djava.library.path=" + natives;
  // Only the first occurrence is replaced.
  auto lp = std::ranges::find_if(
      arguments, [](const auto &a) { return starts_with(a, "-Djava.library.path="); });
  if (lp != arguments.end()) {
    *lp = library_path;
  } else {
    // Appended, it would stand after the main class and reach the game as a game argument.
    arguments.insert(arguments.begin(), library_path);
  }

  std::vector<std::string> stale;
  // These arguments are reported but not changed. Each is redacted because the whole argument is
  // printed.
  for (const auto &a : arguments)
    if (a.find(".launch-root") != std::string::npos) stale.push_back(redact(a, secret));
  if (!stale.empty())
    notice("[LAUNCH] 警告：启动参数中仍包含旧 .launch-root 路径: " + debug_list(stale));
  notice("[LAUNCH] final dirs: --gameDir=" + runtime + " --assetsDir=" + assets +
         " natives=" + natives);

  static constexpr std::string_view kPlayerOptions[] = {
      "--username", "--version", "--assetIndex", "--uuid",       "--accessToken",
      "--clientId", "--xuid",    "--userType",   "--versionType"};
  // Where a player option is repeated, the first value wins: `--username A` followed later by
  // `--username B` leaves `--username A`, and the notice counts one removed.
  for (auto option : kPlayerOptions) {
    auto count = std::ranges::count(arguments, option);
    if (count < 2) continue;
    auto first = std::ranges::find(arguments, option);
    if (std::next(first) == arguments.end()) continue;
    // A copy, because upsert_argument rearranges the list while it still reads the value.
    std::string value = *std::next(first);
    upsert_argument(arguments, option, value);
    notice("[LAUNCH] removed " + std::to_string(count - 1) + " duplicate occurrences of " +
           std::string(option));
  }

  // The limits from the version document or the basic list go, so that the launcher's Java
  // settings alone decide the maximum.
  std::erase_if(arguments, [](const auto &a) { return is_memory_option(a); });
  // A configured maximum below 512 MB, zero included, is raised to 512.
  std::uint32_t max = std::max<std::uint32_t>(java.max_memory_mb, 512);
  std::vector<std::string> injected;
  if (java.auto_memory) {
    injected = {"-XX:MaxRAMPercentage=75", "-XX:InitialRAMPercentage=25"};
  } else {
    injected = {"-Xmx" + std::to_string(max) + "M"};
  }
  // Memory options among the user's arguments are dropped too, since they would compete with the
  // setting above. A token is also skipped if exactly the same text is already in the list; the
  // same option with another value is kept.
  for (auto &token : split_java_args(java.java_args)) {
    if (is_memory_option(token)) continue;
    if (std::ranges::find(arguments, token) != arguments.end()) continue;
    if (std::ranges::find(injected, token) != injected.end()) continue;
    injected.push_back(std::move(token));
  }
  // Placed at the front because the JVM reads its options only before the main class.
  arguments.insert(arguments.begin(), injected.begin(), injected.end());

  // An initial heap above the maximum stops the JVM before the game starts.
  if (!java.auto_memory) {
    // Widened before the shift: 4096 MB is 2^32 bytes, which would not fit in 32 bits.
    auto limit = static_cast<std::uint64_t>(max) << 20;
    for (auto &a : arguments) {
      if (!starts_with(a, "-Xms")) continue;
      // The size begins after the four characters of "-Xms". A value that cannot be read as a size
      // stays as it is.
      auto size = heap_size_bytes(std::string_view(a).substr(4));
      // With a maximum of 1024, `-Xms2g` is 2147483648 bytes against a limit of 1073741824 and
      // becomes `-Xms1024M`. An initial heap equal to the maximum is kept.
      if (size && *size > limit) a = "-Xms" + std::to_string(max) + "M";
    }
  }
  // The count includes the memory options added here, not just the user's arguments.
  notice(std::string("[LAUNCH] applied JVM config: auto_memory=") +
         (java.auto_memory ? "true" : "false") + " max_memory_mb=" + std::to_string(max) +
         " injected_args=" + std::to_string(injected.size()));
}

// Takes the Java settings from the launcher's configuration and does the work through the overload
// above.
void finalize_launch_arguments(std::vector<std::string> &arguments, const ArgumentDirs &dirs,
                               std::string_view secret) {
  auto loaded = config::kept_or_load_config();
  // If no configuration can be had, the default Java settings are used and the launch goes on.
  auto java = loaded ? loaded->java : config::default_java_config();
  finalize_launch_arguments(arguments, dirs, java, secret);
}

} // namespace corvane::launch
