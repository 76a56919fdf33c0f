// The installer run of Forge and NeoForge: fetch and check the installer, read what its profile
// makes, fetch its libraries ahead, write the profile stub, run the installer with the resolved
// Java, record what it made, and place its document under the instance's name.
#include "launch/files/forge_install.h"

#include "archive/zip_reader.h"
#include "launch/command_line/library_roots.h"
#include "launch/files/installer_outputs.h"
#include "launch/files/version_files.h"
#include "launch/road/launch_events.h"
#include "loaders/neoforge.h"
#include "loaders/neoforge_installer.h"
#include "loaders/request_texts.h"
#include "net/endpoints.h"
#include "platform/file.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/sha1.h"
#include "util/text.h"

namespace corvane::launch {

namespace fs = std::filesystem;

namespace {

// The texts of one road.
struct RoadTexts {
  std::string_view name; // "NeoForge" or "Forge"
  std::string_view open, archive, entry, content, parse;
  std::string_view label, flag;
};

constexpr RoadTexts kNeoForgeTexts{"NeoForge",
                                   "打开 NeoForge installer 失败: ",
                                   "读取 NeoForge installer 失败: ",
                                   "读取 install_profile.json 失败: ",
                                   "读取 install_profile.json 内容失败: ",
                                   "解析 install_profile.json 失败: ",
                                   "NeoForge installer 库",
                                   "--install-client"};
constexpr RoadTexts kForgeTexts{"Forge",
                                "打开 Forge installer 失败: ",
                                "读取 Forge installer 失败: ",
                                "读取 Forge install_profile.json 失败: ",
                                "读取 Forge install_profile.json 内容失败: ",
                                "解析 Forge install_profile.json 失败: ",
                                "Forge installer 库",
                                "--installClient"};

bool is_neoforge(const LocalLaunchConfig &config) {
  return config.loader == loaders::LoaderKind::NeoForge;
}

const RoadTexts &texts_of(const LocalLaunchConfig &config) {
  return is_neoforge(config) ? kNeoForgeTexts : kForgeTexts;
}

SharedLibraryRoots roots_of(const InstallerRunSetup &setup) {
  return setup.shared_roots ? *setup.shared_roots : shared_library_roots();
}

// The versions go into the installer's address and file names.
std::expected<void, std::string> check_versions(const LocalLaunchConfig &config) {
  for (auto [field, value] :
       {std::pair<std::string_view, const std::string &>{"loader_version", config.loader_version},
        {"game_version", config.minecraft_version}}) {
    if (auto checked = loaders::check_version_text(field, value); !checked)
      return std::unexpected(checked.error().message());
  }
  return {};
}

std::string io_text(const std::error_code &ec) { return util::io_error_text(ec); }

void remove_quietly(const fs::path &path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// The installer in its cache folder, checked against the repository's checksum: a cached one that
// does not match (or `force`) is deleted and fetched again; a fresh one takes its name only once
// it matches. A checksum that cannot be had keeps a cached installer usable (offline use) but
// never lets an unchecked one in, unless the repository plainly serves none: then the installer
// is taken unchecked, said so, and noted, so that it is checked once a checksum is published.
// True when it was downloaded now.
std::expected<bool, std::string> obtain_installer(const RoadTexts &road, const std::string &url,
                                                  const fs::path &path, bool force,
                                                  std::stop_token stop,
                                                  const InstallerRunSetup &setup) {
  std::error_code ec;
  const fs::path note = loaders::unchecked_installer_note(path);
  if (!force && fs::exists(fs::symlink_status(path, ec))) {
    auto published = loaders::lookup_maven_sha1(url, stop);
    if (stop.stop_requested()) return std::unexpected(std::string(kDownloadCancelled));
    if (published.state != loaders::MavenSha1::State::published) {
      if (fs::exists(fs::symlink_status(note, ec)))
        notice(loaders::unchecked_installer_line(road.name, url));
      return false;
    }
    auto same = util::file_sha1_matches(path, published.sha1);
    if (!same || *same) {
      if (same) remove_quietly(note);
      return false;
    }
    notice("[LAUNCH] " + std::string(road.name) +
           " installer 缓存校验失败，重新下载: " + platform::path_to_utf8(path));
  }
  remove_quietly(path);
  auto published = loaders::lookup_maven_sha1(url, stop);
  if (stop.stop_requested()) return std::unexpected(std::string(kDownloadCancelled));
  if (published.state == loaders::MavenSha1::State::unknown)
    return std::unexpected("获取 " + std::string(road.name) + " installer 校验值失败: " + url +
                           ".sha1");
  const bool unchecked = published.state == loaders::MavenSha1::State::not_served;
  if (unchecked) {
    // The note goes down first: a run cut short after the download never leaves an unchecked
    // installer that looks checked.
    std::error_code made;
    fs::create_directories(path.parent_path(), made);
    if (auto noted = util::write_file_atomic(note, url); !noted)
      return std::unexpected("记录 " + std::string(road.name) +
                             " installer 未校验状态失败: " + io_text(noted.error()));
    notice(loaders::unchecked_installer_line(road.name, url));
  }
  notice("[LAUNCH] 预下载 " + std::string(road.name) + " installer: " + url + " -> " +
         platform::path_to_utf8(path));
  ExpectedFile expected{std::nullopt,
                        unchecked ? std::nullopt : std::optional<std::string>(published.sha1)};
  if (auto downloaded = download_file_with_fallback(url, path, expected, stop, setup.downloader);
      !downloaded) {
    if (unchecked) remove_quietly(note);
    return std::unexpected(std::move(downloaded.error()));
  }
  if (!unchecked) remove_quietly(note);
  return true;
}

// What the installer's install_profile.json says: its libraries (for the processors, fetched
// ahead; an empty array when it has none) and the files a client install writes.
struct ProfileFacts {
  json::Value libraries;
  std::vector<std::string> outputs;
};

std::expected<ProfileFacts, std::string> read_profile(const RoadTexts &road,
                                                      const fs::path &installer) {
  if (auto opened = platform::open_file(installer); !opened)
    return std::unexpected(std::string(road.open) + io_text(opened.error()));
  auto zip = archive::ZipReader::open(installer);
  if (!zip) return std::unexpected(std::string(road.archive) + zip.error().message());
  const auto *entry = zip->find("install_profile.json");
  if (!entry)
    return std::unexpected(
        std::string(road.entry) +
        archive::ArchiveError{archive::ArchiveError::Kind::NotFound, "install_profile.json", {}}
            .message());
  auto bytes = zip->read(*entry);
  if (!bytes) return std::unexpected(std::string(road.entry) + bytes.error().message());
  if (!platform::is_valid_utf8(*bytes))
    return std::unexpected(std::string(road.content) + "stream did not contain valid UTF-8");
  const std::string source = platform::path_to_utf8(installer) + "!/install_profile.json";
  auto profile = loaders::read_install_profile_text(*bytes, source);
  if (!profile) return std::unexpected(std::string(road.parse) + profile.error());
  auto outputs = loaders::installer_client_outputs(*profile, source);
  if (!outputs) return std::unexpected(std::string(road.parse) + outputs.error());
  ProfileFacts facts{json::Value::array(), std::move(*outputs)};
  // The same text read again as a generic value, for the predownload of its libraries.
  if (auto value = json::parse_value(*bytes); value && value->is_object())
    if (auto it = value->find("libraries"); it != value->end() && it->is_array())
      facts.libraries = std::move(*it);
  return facts;
}

// The outputs with their sizes, or the first that is not a file with something in it.
std::expected<std::vector<InstallerOutput>, std::string>
sized_outputs(const fs::path &game_dir, const std::vector<std::string> &outputs) {
  std::vector<InstallerOutput> files;
  files.reserve(outputs.size());
  for (const auto &relative : outputs) {
    const fs::path path = game_dir / platform::path_from_utf8(relative);
    auto size = platform::regular_file_size(path);
    if (!size || *size == 0) return std::unexpected(platform::path_to_utf8(path));
    files.push_back({relative, *size});
  }
  return files;
}

} // namespace

std::expected<void, std::string> ensure_launcher_profiles(const fs::path &game_dir) {
  const fs::path path = game_dir / "launcher_profiles.json";
  std::error_code ec;
  if (fs::exists(fs::symlink_status(path, ec))) return {};
  // Created exclusively: a file that appears meanwhile is not overwritten.
  auto file = platform::open_file(path, {.access = platform::OpenAccess::write,
                                         .creation = platform::OpenCreation::create_new});
  if (!file) {
    if (file.error() == std::errc::file_exists) return {};
    return std::unexpected("创建 launcher_profiles.json 失败: " + io_text(file.error()));
  }
  auto written = file->write_all(kLauncherProfilesStub);
  auto close = file->close();
  std::error_code closed = close ? std::error_code() : close.error();
  if (!written || closed) {
    remove_quietly(path);
    return std::unexpected("创建 launcher_profiles.json 失败: " +
                           io_text(written ? closed : written.error()));
  }
  return {};
}

std::string installer_url(const LocalLaunchConfig &config) {
  if (is_neoforge(config))
    return loaders::neoforge_installer_address(net::endpoint_base(net::Endpoint::neoforge_maven),
                                               config.minecraft_version, config.loader_version);
  std::string both = config.minecraft_version + "-" + config.loader_version;
  return net::endpoint_base(net::Endpoint::forge_maven) + "/net/minecraftforge/forge/" + both +
         "/forge-" + both + "-installer.jar";
}

fs::path installer_jar_path(const LocalLaunchConfig &config) {
  if (is_neoforge(config)) // the one the NeoForge metadata fetch caches, too
    return loaders::neoforge_installer_file({.loader = loaders::LoaderKind::NeoForge,
                                             .loader_version = config.loader_version,
                                             .game_dir = config.game_dir});
  return forge_installer_path(config.game_dir, config.minecraft_version, config.loader_version);
}

std::expected<std::string, std::string> run_loader_installer(const LocalLaunchConfig &config,
                                                             const fs::path &java_path,
                                                             bool trust_present_outputs,
                                                             std::stop_token stop,
                                                             const InstallerRunSetup &setup) {
  const RoadTexts &road = texts_of(config);
  if (auto checked = check_versions(config); !checked) return std::unexpected(checked.error());
  const fs::path &game_dir = config.game_dir;
  const fs::path installer = installer_jar_path(config);
  const std::string url = installer_url(config);
  const SharedLibraryRoots roots = roots_of(setup);

  if (is_neoforge(config)) {
    std::error_code ec;
    fs::create_directories(installer.parent_path(), ec);
    if (ec) return std::unexpected("创建 NeoForge 缓存目录失败: " + io_text(ec));
  }
  auto fresh = obtain_installer(road, url, installer, false, stop, setup);
  if (!fresh) return std::unexpected(std::move(fresh.error()));
  auto profile = read_profile(road, installer);
  if (!profile && !*fresh) {
    // A damaged cached installer gets one fresh download before the launch fails.
    notice("[LAUNCH] " + std::string(road.name) +
           " installer 缓存已损坏，重新下载: " + profile.error());
    if (auto again = obtain_installer(road, url, installer, true, stop, setup); !again)
      return std::unexpected(std::move(again.error()));
    profile = read_profile(road, installer);
  }
  if (!profile) return std::unexpected(std::move(profile.error()));
  const std::string document = profile->outputs.front();

  auto jobs =
      build_library_predownload_jobs(profile->libraries, game_dir / "libraries", road.label, roots);
  (void)run_library_predownloads(jobs, road.label, true, roots, stop, setup.downloader);
  if (stop.stop_requested()) return std::unexpected(std::string(kDownloadCancelled));

  if (auto stub = ensure_launcher_profiles(game_dir); !stub) return std::unexpected(stub.error());
  if (trust_present_outputs) {
    if (auto files = sized_outputs(game_dir, profile->outputs)) {
      notice("[LAUNCH] " + std::string(road.name) +
             " installer 的输出均已就绪，记录后不再执行: " + platform::path_to_utf8(game_dir));
      if (auto saved = write_installer_outputs_record(config, {true, std::move(*files)}); !saved)
        return std::unexpected(saved.error());
      return document;
    }
  }
  // Pending until every output is there: a run cut short is run again.
  if (auto saved = write_installer_outputs_record(config, {false, {}}); !saved)
    return std::unexpected(saved.error());

  notice("[LAUNCH] 执行 " + std::string(road.name) + " installer " + std::string(road.flag) + ": " +
         platform::path_to_utf8(installer) + " -> " + platform::path_to_utf8(game_dir));
  // No console window for the installer, and no javaw beside java here: java itself runs it.
  ChildCommand command = hidden_window_command(platform::path_to_utf8(java_path));
  command.args = {"-jar", platform::path_to_utf8(installer), std::string(road.flag),
                  platform::path_to_utf8(game_dir)};
  // What the installer prints (hundreds of lines) is no part of the launcher's answer, which
  // standard output carries alone under --json.
  command.options.stdout_mode = platform::Stdio::launcher_stderr;
  auto child = start_command(command);
  if (!child)
    return std::unexpected("执行 " + std::string(road.name) +
                           " installer 失败: " + io_text(child.error()));
  auto code = child->wait_or_kill_tree(stop, setup.time_limit);
  if (!code) {
    if (code.error() == std::errc::timed_out)
      return std::unexpected(std::string(road.name) + " installer 运行超时，已终止");
    return std::unexpected("执行 " + std::string(road.name) +
                           " installer 失败: " + io_text(code.error()));
  }
  if (*code != 0)
    return std::unexpected(std::string(road.name) + " installer " + std::string(road.flag) +
                           " 执行失败，Java: " + platform::path_to_utf8(java_path));
  auto files = sized_outputs(game_dir, profile->outputs);
  if (!files)
    return std::unexpected(std::string(road.name) +
                           " installer 执行后缺少输出文件: " + files.error());
  if (auto saved = write_installer_outputs_record(config, {true, std::move(*files)}); !saved)
    return std::unexpected(saved.error());
  return document;
}

namespace {

// The installer's document (below the game folder) under the instance's name: NeoForge's as it
// is, Forge's with the launcher's loader fields.
std::expected<void, std::string> place_installed_document(const LocalLaunchConfig &config,
                                                          const std::string &document) {
  const fs::path source = config.game_dir / platform::path_from_utf8(document);
  if (!is_neoforge(config)) return write_generated_version_json(config, source);
  // Written only when it differs, so an unchanged instance keeps its document's time (which the
  // install marker records).
  return place_patched_document(source, instance_version_json_path(config), config.version_name,
                                "同步 NeoForge 标准版本 JSON 失败: ");
}

} // namespace

std::expected<void, std::string> ensure_forge_install(const LocalLaunchConfig &config,
                                                      const fs::path &java_path,
                                                      std::stop_token stop,
                                                      const InstallerRunSetup &setup) {
  const bool neoforge = is_neoforge(config);
  if (!neoforge && config.loader != loaders::LoaderKind::Forge) return {};
  if (auto checked = check_versions(config); !checked) return checked;
  auto outputs = check_installer_outputs(config);
  switch (outputs.state) {
  case InstallerOutputsState::not_needed:
    // Older Forge runs through launchwrapper straight from its document; its libraries come with
    // the game files. Its installers know no client-install mode.
    notice("[LAUNCH] skip Forge installer for a launchwrapper version document: " +
           platform::path_to_utf8(config.version_json_path));
    return {};
  case InstallerOutputsState::recorded:
    return place_installed_document(config, outputs.document);
  case InstallerOutputsState::derived:
    notice("[LAUNCH] skip " + std::string(texts_of(config).name) +
           " installer: the files its version document names are there: " +
           platform::path_to_utf8(config.version_json_path));
    return {};
  case InstallerOutputsState::missing:
    break;
  }
  auto document = run_loader_installer(config, java_path, outputs.unrecorded, stop, setup);
  if (!document) return std::unexpected(std::move(document.error()));
  return place_installed_document(config, *document);
}

} // namespace corvane::launch
