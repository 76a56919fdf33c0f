// Launch-root aliases: names, directory links, the mirrored folders and the copied documents.
#include "launch/command_line/launch_root_alias.h"

#include <cstdio>
#include <system_error>

#include "launch/files/file_ops.h"
#include "launch/road/launch_events.h"
#include "platform/links.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "platform/utf8.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/text.h"

namespace corvane::launch {

namespace fs = std::filesystem;

namespace {

// b must stay between 1 and 63, since shifting a 64-bit value by 64 is undefined; the callers pass
// 13 to 32.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// Running state of one hash. The initial words, rotation counts and statement order fix the
// result, so changing one renames the existing alias folders. Additions wrap modulo 2^64, which
// unsigned arithmetic guarantees.
struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

// Keeps the low 32 bits, zero-padded to eight digits, so 0x1F gives "0000001f". The buffer's ninth
// byte holds the terminator.
std::string hex8(std::uint64_t hash) {
  char out[9];
  std::snprintf(out, sizeof out, "%08x", static_cast<unsigned>(hash & 0xFFFFFFFFu));
  return out;
}

// The 0xFF byte cannot occur in valid UTF-8, so it marks where each text ends: "ab" with "c" and
// "a" with "bc" hash different bytes.
std::string hash_suffix(std::string_view instance_name, std::string_view base) {
  std::string bytes(instance_name);
  bytes.push_back('\xFF');
  bytes.append(base);
  bytes.push_back('\xFF');
  return hex8(siphash13(bytes));
}

std::string io(const std::error_code &ec) { return util::io_error_text(ec); }

// With both suffixes a name reaches at most 200 + 9 + 9 = 218 bytes, and ".json" makes it 223.
constexpr std::size_t kAliasBaseLimit = 200;

// symlink_status looks at the entry itself, so a symbolic link to a folder gives false, as does a
// missing path.
bool is_folder_not_link(const fs::path &p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

// Canonicalising needs an existing path, so none also stands for a missing target or a link that
// leads nowhere.
std::optional<fs::path> canonical_or_none(const fs::path &p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

} // namespace

std::uint64_t siphash13(std::string_view bytes) {
  SipState s;
  // Bytes covered by full 8-byte blocks: for 20 bytes this is 16, leaving 4 for the final word.
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    // The block is assembled lowest byte first by shifts, so the hash does not depend on the
    // machine's byte order.
    std::uint64_t m = 0;
    for (int b = 0; b < 8; ++b)
      m |= std::uint64_t(static_cast<unsigned char>(bytes[i + b])) << (8 * b);
    s.v3 ^= m;
    s.round();
    s.v0 ^= m;
  }
  // The top byte carries the length modulo 256 and the lower seven the leftover bytes. For 20
  // bytes it is 0x14 above four tail bytes; the tail never exceeds seven, so the two cannot
  // overlap.
  std::uint64_t last = std::uint64_t(bytes.size() & 0xFF) << 56;
  for (std::size_t i = whole; i < bytes.size(); ++i)
    last |= std::uint64_t(static_cast<unsigned char>(bytes[i])) << (8 * (i - whole));
  s.v3 ^= last;
  s.round();
  s.v0 ^= last;
  s.v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i)
    s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// Only computes the path; prepare_ascii_launch_root creates the folder.
std::expected<fs::path, std::string> launch_roots_dir() {
  auto profile = platform::user_profile_dir();
  if (!profile) return std::unexpected(std::string("无法获取用户主目录"));
  return *profile / ".corvane" / "launch-roots";
}

std::string alias_name(const json::Value &document, std::string_view instance_name) {
  std::string base(instance_name);
  if (document.is_object()) {
    auto id = document.find("id");
    if (id != document.end() && id->is_string() &&
        !util::is_blank(id->get_ref<const std::string &>()))
      base = id->get<std::string>();
  }
  std::string s;
  // Invalid bytes are replaced before the walk, so the loop below steps through valid UTF-8.
  std::string text = platform::is_valid_utf8(base) ? base : platform::decode_utf8_lossy(base);
  for (std::size_t pos = 0; pos < text.size();) {
    auto cp = platform::next_code_point(text, pos);
    char32_t c = cp ? *cp : U'?';
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_';
    // One code point gives one character, however many bytes it had: "整合 1.20" becomes "---1.20",
    // and trimming leaves "1.20". The result is pure ASCII, so cutting it by bytes cannot split a
    // character.
    s.push_back(keep ? static_cast<char>(c) : '-');
  }
  auto first = s.find_first_not_of('-');
  s = first == std::string::npos ? std::string()
                                 : s.substr(first, s.find_last_not_of('-') - first + 1);
  // A long id is cut to 200 bytes: the alias's files (its name, ".json", a temporary suffix) and
  // the distinct name of a second instance must still fit in a file name of 255 bytes.
  if (s.size() > kAliasBaseLimit) {
    s.resize(kAliasBaseLimit);
    // The cut may end on a dash, which would double up with the one before the hash. The text
    // starts with another character, so this cannot empty it.
    while (!s.empty() && s.back() == '-')
      s.pop_back();
  }
  // The hash takes the text before replacement, so ids such as "a b" and "a-b", both reduced to
  // "a-b", still get different suffixes.
  auto h = hash_suffix(instance_name, base);
  return s.empty() ? "instance-" + h : s + "-" + h;
}

std::expected<void, std::string> remove_launch_root_alias(const fs::path &path,
                                                          std::string_view context) {
  // One walk for every kind: a link goes as a link, a folder with its content, and no link in it
  // is ever followed, so what an alias mirrors is never touched.
  if (auto removed = platform::remove_tree_no_follow(path); !removed)
    return std::unexpected(std::string(context) + "失败: " + io(removed.error()));
  return {};
}

std::expected<void, std::string> create_launch_root_alias(const fs::path &link,
                                                          const fs::path &target) {
  std::error_code ec;
  // exists follows links, so a link that leads nowhere counts as absent here and is caught by the
  // is_link test below.
  bool there = fs::exists(link, ec);
  if (there) {
    auto a = canonical_or_none(link), b = canonical_or_none(target);
    // Both sides must resolve: two missing paths are not taken as a match.
    if (a && b && *a == *b) return {};
  }
  // Something that leads elsewhere, or a link that leads nowhere, is replaced.
  if (there || platform::is_link(link)) {
    if (auto removed = remove_launch_root_alias(link, "清理旧启动目录别名"); !removed)
      return removed;
  }
  fs::create_directories(link.parent_path(), ec);
  if (ec) return std::unexpected("创建启动目录别名父目录失败: " + io(ec));
  if (auto made = platform::create_directory_link(link, target); !made)
    return std::unexpected("创建启动目录别名失败: " + io(made.error()));
  return {};
}

namespace {

// These are created in the launch root when missing, so their links always have a target; the
// optional ones below are linked only if the instance already has them.
constexpr const char *kCreatedFolders[] = {"libraries", "assets", "natives", "versions"};
constexpr const char *kOptionalFolders[] = {
    "mods", "config", "defaultconfigs", "kubejs", "resourcepacks", "shaderpacks", "saves", "logs"};

std::expected<void, std::string> link_launch_root_folders(const fs::path &alias,
                                                          const fs::path &root) {
  // Made first because mirrored_root reads this link to tell whose alias it is; if a later folder
  // fails, the alias is already claimed.
  if (auto linked = create_launch_root_alias(alias / "runtime", root); !linked) return linked;
  for (const char *name : kCreatedFolders) {
    std::error_code ec;
    fs::create_directories(root / name, ec);
    if (ec)
      return std::unexpected("创建实例运行目录失败 " + path_text(root / name) + ": " + io(ec));
    if (auto linked = create_launch_root_alias(alias / name, root / name); !linked) return linked;
  }
  for (const char *name : kOptionalFolders) {
    std::error_code ec;
    if (!fs::exists(root / name, ec)) continue;
    if (auto linked = create_launch_root_alias(alias / name, root / name); !linked) return linked;
  }
  return {};
}

// The launch root an existing alias folder mirrors, through its "runtime" link.
std::optional<fs::path> mirrored_root(const fs::path &alias) {
  // An alias without this link counts as unclaimed, and its name can be taken.
  if (!platform::is_link(alias / "runtime")) return std::nullopt;
  return canonical_or_none(alias / "runtime");
}

} // namespace

// The order matters: the name is settled before anything is written under it, and the folder must
// exist before its links, document and JAR are placed. A failure returns at once and leaves what
// was already made for the next launch to refresh.
std::expected<AsciiLaunchRoot, std::string>
prepare_ascii_launch_root(const fs::path &launch_root, const fs::path &document_path,
                          const json::Value &document, std::string_view version_name,
                          std::string_view instance_name) {
  std::string name = alias_name(document, instance_name);
  auto roots = launch_roots_dir();
  if (!roots) return std::unexpected(roots.error());
  std::error_code ec;
  fs::create_directories(*roots, ec);
  if (ec) return std::unexpected("创建 ASCII 启动目录失败: " + io(ec));

  // Another launch root already behind this name: add the hash of ours, so neither instance's
  // links are turned towards the other.
  auto own = canonical_or_none(launch_root);
  // The suffix depends only on our own path, so later launches reach the same name while the other
  // root holds the first. If either root cannot be resolved, the plain name stays.
  if (auto claimed = mirrored_root(*roots / name); claimed && own && *claimed != *own)
    name += "-" + hex8(siphash13(platform::path_to_utf8(*own)));
  auto alias = *roots / name;

  // A link or file in the alias's place is removed first; writing through a link would put the
  // alias's content in the folder behind it.
  if (!is_folder_not_link(alias)) {
    if (fs::exists(fs::symlink_status(alias, ec))) {
      if (auto removed = remove_launch_root_alias(alias, "清理旧 ASCII 启动目录"); !removed)
        return std::unexpected(removed.error());
    }
    fs::create_directories(alias, ec);
    if (ec) return std::unexpected("创建 ASCII 启动目录失败: " + io(ec));
  }
  if (auto linked = link_launch_root_folders(alias, launch_root); !linked)
    return std::unexpected(linked.error());

  // The document is placed patched and only when its bytes change, so a repeated launch leaves
  // it (and its time, which the install marker keeps) as it is.
  if (auto placed = place_patched_document(document_path, alias / (name + ".json"), version_name,
                                           "创建 ASCII 版本元数据别名失败: ");
      !placed)
    return std::unexpected(placed.error());

  // In order of preference: the JAR named after the version in the launch root, then the one
  // sharing the document's file name.
  std::vector<fs::path> candidates;
  if (auto own_jar = util::confined_join(launch_root, std::string(version_name) + ".jar"))
    candidates.push_back(*own_jar);
  // A copy, because replace_extension changes the path in place.
  auto beside = document_path;
  candidates.push_back(beside.replace_extension("jar"));
  auto alias_jar = alias / (name + ".jar");
  bool copied = false;
  for (const auto &source : candidates) {
    if (!fs::exists(source, ec)) continue;
    // The first source that exists decides: a failed copy ends the preparation instead of trying
    // the next one.
    if (auto done = size_guarded_copy(source, alias_jar); !done)
      return std::unexpected("创建 ASCII 版本 JAR 别名失败: source=" + path_text(source) +
                             " target=" + path_text(alias_jar) + " error=" + io(done.error()));
    copied = true;
    break;
  }
  // A missing JAR is only reported, so the alias can be prepared before the install has produced
  // it.
  if (!copied && !fs::exists(alias_jar, ec))
    notice("[LAUNCH] ASCII 版本 JAR 源暂不存在，等待后续安装阶段生成: " + path_text(alias_jar));

  notice("[LAUNCH] 使用 ASCII 启动别名: game_dir=" + path_text(alias) + " version_name=" + name);
  return AsciiLaunchRoot{alias, name};
}

std::optional<std::string> next_launch_root_argument(ArgumentWalk &walk) {
  while (walk.next < walk.arguments.size()) {
    // The position moves on before the test, so the next call resumes after the returned argument:
    // a match at index 1 leaves next at 2.
    const auto &a = walk.arguments[walk.next++];
    if (a.find(".launch-root") != std::string::npos) return a;
  }
  return std::nullopt;
}

} // namespace corvane::launch
