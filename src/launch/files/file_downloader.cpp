// The launcher file downloader: a streamed GET into a temporary file on the launcher's client, the
// system curl program as the second way, checks before the rename, and sibling-instance reuse.
#include "launch/files/file_downloader.h"

#include <cerrno>
#include <cstdlib>

#include "install/hash.h"
#include "launch/road/launch_events.h"
#include "net/endpoints.h"
#include "net/status.h"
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

// Names the built-in downloader in the client attempt's messages.
constexpr std::string_view L = "HTTP";

std::string io_text(const std::error_code &ec) { return util::io_error_text(ec); }

// The result is a view into the caller's text and must not outlive it. Text of blanks only gives
// an empty view.
std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && space(s.back()))
    s.remove_suffix(1);
  return s;
}

void remove_quietly(const fs::path &path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// target's folder / "{name}.download-{pid}.tmp", the name cut short so that it stays a valid one
fs::path temporary_file_for(const fs::path &target) {
  // The name depends only on the target and the process id, so two downloads of one target must
  // not run at once in a process. A name that is empty or not valid UTF-8 is replaced by
  // "download".
  std::string name = util::temporary_name_base(target);
  if (name.empty() || !platform::is_valid_utf8(name)) name = "download";
  name += ".download-" + std::to_string(platform::current_pid()) + ".tmp";
  return target.parent_path() / platform::path_from_utf8(name);
}

// `phrase` opens the error message, so each caller can say which folder failed. A target without a
// folder part needs nothing made and succeeds.
std::expected<void, std::string> create_parent(const fs::path &target, std::string_view phrase) {
  if (!target.has_parent_path()) return {};
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec)
    return std::unexpected(std::string(phrase) +
                           util::create_folder_error_text(target.parent_path(), ec));
  return {};
}

// Words the first difference found, the size before the digest, since a wrong length explains a
// wrong digest. A 90-byte file where 100 were expected gives "expected 100 bytes, got 90". If the
// file cannot be read, that error is the text.
std::string mismatch_text(const fs::path &file, const ExpectedFile &expected) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (ec) return io_text(ec);
  if (expected.size && size != *expected.size)
    return "expected " + std::to_string(*expected.size) + " bytes, got " + std::to_string(size);
  auto digest = util::sha1_file_hex(file);
  if (!digest) return io_text(digest.error());
  return "expected SHA1 " + expected.sha1.value_or("") + ", got " + *digest;
}

// An absent expectation matches every digest.
bool sha1_matches(std::string_view actual, const std::optional<std::string> &expected) {
  return !expected || util::sha1_hex_equal(actual, *expected);
}

// Renames the checked temporary file over the target; the temporary file never stays behind.
std::expected<void, std::string> commit(const fs::path &temporary, const fs::path &target) {
  // The caller must have closed and checked the temporary file before this, as nothing is examined
  // here.
  if (auto replaced = platform::replace_file(temporary, target); !replaced) {
    remove_quietly(temporary);
    return std::unexpected("保存下载文件失败: " + io_text(replaced.error()));
  }
  return {};
}

// What stopped a streamed transfer from our side.
enum class Halt { none, status, too_large, create_failed, exceeded, write_failed };

// The state of one transfer, filled by the sink's two callbacks. A callback ends the transfer by
// returning false and leaves the reason in `halt`, with `status` or `io` as its detail, and
// client_attempt turns that into the message. The callbacks hold a reference to it, so it must
// outlive the transfer.
struct Stream {
  fs::path temporary;
  std::uint64_t limit = 0;
  platform::File file;
  std::uint64_t total = 0;
  util::Sha1 sha1;
  bool head_seen = false;
  Halt halt = Halt::none;
  int status = 0;
  std::error_code io;

  ~Stream() { close(); }
  // Gives an empty code on success. client_attempt looks at it before the rename, because a write
  // error may show only when the file is closed.
  std::error_code close() {
    auto closed = file.close();
    return closed ? std::error_code() : closed.error();
  }

  bool on_head(const net::ResponseHead &head) {
    head_seen = true;
    // Refused before any file is opened, so an error page never lands in the temporary file.
    if (!head.is_success()) {
      halt = Halt::status;
      status = head.status;
      return false;
    }
    // An early refusal that saves the transfer when the stated length is already too large. A
    // missing or unreadable header is no error, because on_data counts the real bytes anyway.
    if (auto length = head.header("Content-Length")) {
      auto text = trim_ascii(*length);
      char *end = nullptr;
      std::string digits(text);
      // strtoull sets errno only on overflow, so an old value must be cleared first.
      errno = 0;
      unsigned long long stated = std::strtoull(digits.c_str(), &end, 10);
      // strtoull would turn "-5" into a huge number, so a leading minus is ruled out, and text
      // after the digits as well. With a limit of 1000, "2000" is too large, "900" passes, and
      // "-5" or "12x" is ignored. Digits beyond 64 bits count as too large through ERANGE.
      bool numeric = !digits.empty() && digits.front() != '-' && end && *end == '\0';
      if (numeric && (errno == ERANGE || stated > limit)) {
        halt = Halt::too_large;
        return false;
      }
    }
    // A leftover of the same name is removed first, so the body starts in a new file.
    remove_quietly(temporary);
    auto opened =
        platform::open_file(temporary, {.access = platform::OpenAccess::write,
                                        .creation = platform::OpenCreation::create_or_truncate});
    if (!opened) {
      io = opened.error();
      halt = Halt::create_failed;
      return false;
    }
    file = std::move(*opened);
    return true;
  }

  bool on_data(std::string_view chunk) {
    // Counted before writing, so the chunk that crosses the limit is not written. With a limit of
    // 10 and 8 bytes received, a chunk of 4 makes 12 and halts, leaving 8 bytes in the file. A
    // total equal to the limit is still allowed.
    total += chunk.size();
    if (total > limit) {
      halt = Halt::exceeded;
      return false;
    }
    // Hashed as it arrives, so that the finished file need not be read again for its digest.
    sha1.update(chunk);
    if (auto written = file.write_all(chunk); !written) {
      io = written.error();
      halt = Halt::write_failed;
      return false;
    }
    return true;
  }
};

// One GET of the validated `url` to `target` through the client, at that address only: the
// caller goes through the address's sources itself.
std::expected<void, std::string> client_attempt(const net::UrlParts &url, const fs::path &target,
                                                const ExpectedFile &expected, std::stop_token stop,
                                                const DownloaderSetup &setup) {
  if (auto made = create_parent(target, "创建下载目录失败: "); !made) return made;
  net::HttpClient &client = setup.client ? *setup.client : download_client();
  Stream stream;
  stream.temporary = temporary_file_for(target);
  stream.limit = setup.size_limit;
  net::BodySink sink;
  sink.on_head = [&stream](const net::ResponseHead &head) { return stream.on_head(head); };
  sink.on_data = [&stream](std::string_view chunk) { return stream.on_data(chunk); };
  net::HttpRequest request{
      net::Method::get, url.text, {{"User-Agent", std::string(kLauncherDownloadUserAgent)}}};
  request.map_address = false;
  auto result = client.stream(std::move(request), std::move(sink), stop);

  // Every failure after the transfer goes through here, so no temporary file is left. It is closed
  // first because some systems refuse to delete an open file.
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    stream.close();
    remove_quietly(stream.temporary);
    return std::unexpected(std::move(text));
  };
  if (!result) {
    // Our own reason comes before the client's error, which would only say that the sink ended the
    // transfer.
    switch (stream.halt) {
    case Halt::status:
      return fail(std::string(L) +
                  " 下载请求失败，HTTP 状态码: " + net::status_text(stream.status));
    case Halt::too_large:
      return fail("Launcher download is too large: " + url.text);
    case Halt::create_failed:
      return fail("创建临时下载文件失败: " + io_text(stream.io));
    case Halt::exceeded:
      return fail("Launcher download exceeded size limit: " + url.text);
    case Halt::write_failed:
      return fail("写入临时下载文件失败: " + io_text(stream.io));
    case Halt::none:
      break;
    }
    // A stop can also surface as some other network error, so the token is asked as well. The
    // exact text matters: download_file_with_fallback compares against it to end without trying
    // further sources.
    if (result.error().kind == net::HttpErrorKind::cancelled || stop.stop_requested())
      return fail(std::string(kDownloadCancelled));
    // Once a head has arrived the failure lies in reading the body; before that, in the request
    // itself.
    if (stream.head_seen)
      return fail("读取 " + std::string(L) + " 下载响应失败: " + result.error().message());
    return fail(std::string(L) + " 下载请求失败: " + result.error().message());
  }
  if (!stream.file.is_open()) { // a response whose head the sink never saw cannot happen; be safe
    return fail(std::string(L) + " 下载未生成文件: " + url.text);
  }
  // Closed before the checks and the rename, so that the last write error cannot be missed.
  if (auto ec = stream.close(); ec) return fail("刷新临时下载文件失败: " + io_text(ec));
  if (expected.sha1 && !sha1_matches(stream.sha1.hex_digest(), expected.sha1)) {
    // The streamed digest settles it without reading the file again.
    auto why = mismatch_text(stream.temporary, expected);
    return fail(std::string(L) + " 下载文件校验失败: " + url.text + ": " + why);
  }
  // Compares the bytes received, so the file need not be asked for its length.
  if (expected.size && stream.total != *expected.size)
    return fail(std::string(L) + " 下载文件校验失败: " + url.text + ": expected " +
                std::to_string(*expected.size) + " bytes, got " + std::to_string(stream.total));
  auto committed = commit(stream.temporary, target);
  // Checked as it streamed: the game-file install that follows need not read it again.
  if (committed && expected.sha1) install::note_verified_file(target, *expected.sha1);
  return committed;
}

// The second way: the system curl program with a fixed argument vector (no shell, no user
// configuration file), into the same temporary file and through the same checks.
enum class FallbackOutcome { done, failed, not_started, cancelled };

// `error` is empty when the outcome is done. The default is failed, so a result left unset does
// not pass as success.
struct FallbackResult {
  FallbackOutcome outcome = FallbackOutcome::failed;
  std::string error;
};

FallbackResult fallback_attempt(const std::string &url, const fs::path &target,
                                const ExpectedFile &expected, std::stop_token stop,
                                const DownloaderSetup &setup) {
  const fs::path temporary = temporary_file_for(target);
  // An old file of this name must be gone, or the test for a written file below could take it for
  // curl's output.
  remove_quietly(temporary);
  ChildCommand command = hidden_window_command(setup.fallback_program);
  // Bodies are decoded as the client decodes them (--compressed), so both ways write the same;
  // redirects are not checked hop by hop here, so they may lead to https only.
  command.args = {
      "--disable",
      "--silent",
      "--show-error",
      "--fail",
      "--globoff",
      "--compressed",
      "--location",
      "--max-redirs",
      "10",
      "--proto",
      "=http,https",
      "--proto-redir",
      "=https",
      "--connect-timeout",
      "30",
      "--speed-limit",
      "1",
      "--speed-time",
      std::to_string(net::download_stall_limit().count()),
      "--max-filesize",
      std::to_string(setup.size_limit),
      "--user-agent",
      std::string(kLauncherDownloadUserAgent),
      "--output",
      platform::path_to_utf8(temporary), // its own bytes: a lossy text names another file
      "--url",
      url};
  // Without input the child cannot wait for anything typed at a terminal.
  command.options.stdin_mode = platform::Stdio::null;
  auto child = start_command(command);
  if (!child)
    return {FallbackOutcome::not_started, "启动 PowerShell 下载失败: " + io_text(child.error())};
  // Blocks until curl ends, or until the stop token ends it together with its child processes.
  auto code = child->wait_or_kill_tree(stop);
  // Kept apart from a failure: only the temporary file is removed, and the caller stops instead of
  // trying the next source.
  if (!code && code.error() == std::errc::operation_canceled) {
    remove_quietly(temporary);
    return {FallbackOutcome::cancelled, std::string(kDownloadCancelled)};
  }
  std::error_code ec;
  bool written = code && *code == 0 && fs::is_regular_file(temporary, ec);
  // The size is tested again because curl may not know the length beforehand, and --compressed can
  // write more than was transferred. The commit stands last in the chain, so only a file that
  // passed the other tests is renamed over the target.
  if (written && fs::file_size(temporary, ec) <= setup.size_limit && !ec &&
      file_matches(temporary, expected) && commit(temporary, target))
    return {FallbackOutcome::done, {}};
  remove_quietly(temporary);
  // After a failure the target is removed too, so a file that was there before does not look like
  // the result of this download.
  remove_quietly(target);
  return {FallbackOutcome::failed, "PowerShell 下载失败: " + url};
}

// The URL itself, and for NeoForge's copy of the ASM libraries the same path on Maven Central
// (named by its public address or by the configured one).
std::vector<std::string> download_candidates(std::string_view url) {
  // The given URL is the first element, so a copy elsewhere is asked only after it has failed.
  std::vector<std::string> out{std::string(url)};
  constexpr std::string_view asm_path = "/releases/org/ow2/asm/";
  for (const std::string &base : {net::endpoint_base(net::Endpoint::neoforge_maven),
                                  std::string("https://maven.neoforged.net")}) {
    const std::string prefix = base + std::string(asm_path);
    if (!url.starts_with(prefix)) continue;
    // Only the part after the prefix is carried over: for a URL that ends in
    // "/releases/org/ow2/asm/asm-x/1/a.jar", it is "asm-x/1/a.jar".
    out.push_back("https://repo1.maven.org/maven2/org/ow2/asm/" +
                  std::string(url.substr(prefix.size())));
    // One extra candidate at most, even when the configured base is the public address and both
    // prefixes would match.
    break;
  }
  return out;
}

// Where one candidate is fetched, in order: its mapped address and, under a mirror preset, its
// other source (the download engine's order), each validated.
struct Source {
  // Holds the validation error in place of the address when a source is refused, so the caller can
  // report it or pass the source over.
  std::expected<net::UrlParts, std::string> parsed;
};

std::vector<Source> sources_of(std::string_view candidate) {
  auto sources = net::url_sources(candidate);
  std::vector<Source> out;
  // Always added, valid or not: download_file_with_fallback reads the first element without
  // testing for an empty list.
  out.push_back({validate_download_url(sources.primary)});
  if (sources.fallback) out.push_back({validate_download_url(*sources.fallback)});
  return out;
}

// The separator goes only between errors, so a single one stays as it is and an empty list gives
// an empty text.
std::string joined(const std::vector<std::string> &errors) {
  std::string out;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) out += "；";
    out += errors[i];
  }
  return out;
}

// Case is ignored, so "Run" and "ModPacks" match too. A name that is not valid UTF-8 never
// matches.
bool is_run_or_modpacks(const fs::path &folder) {
  auto name = platform::path_to_utf8(folder.filename());
  return platform::is_valid_utf8(name) && (util::equals_ignore_ascii_case(name, "run") ||
                                           util::equals_ignore_ascii_case(name, "modpacks"));
}

// Copies `source` over `target` through a temporary file, so that a copy cut short never
// replaces what was there.
std::expected<void, std::error_code> copy_whole(const fs::path &source, const fs::path &target) {
  const fs::path temporary = temporary_file_for(target);
  std::error_code ec;
  if (auto copied = platform::copy_file_over(source, temporary); !copied) ec = copied.error();
  if (!ec)
    if (auto replaced = platform::replace_file(temporary, target); !replaced) ec = replaced.error();
  if (ec) {
    remove_quietly(temporary);
    return std::unexpected(ec);
  }
  return {};
}

} // namespace

// The connect time, stall limit and number of redirects equal those given to curl in
// fallback_attempt, so both ways give up alike. Change them together.
net::HttpClientSettings download_client_settings() {
  net::HttpClientSettings settings;
  settings.connect_timeout = std::chrono::seconds(30);
  settings.total_timeout = std::chrono::milliseconds(0);
  settings.stall_timeout = net::download_stall_limit();
  settings.max_redirects = 10;
  return settings;
}

net::HttpClient &download_client() {
  // Built once and never destroyed: a download may still run while the process exits.
  static net::HttpClient *client = [] {
    // The initializer of a function's static runs once even when several workers arrive together.
    // A failure ends the process, so callers get a usable client or do not return.
    auto built = net::HttpClient::create(download_client_settings());
    if (!built) {
      warning("failed to create launcher download client: " + built.error());
      std::exit(1);
    }
    return built->release();
  }();
  return *client;
}

// The size is compared first, since it costs no reading and rules out most wrong files before the
// digest is computed. With neither value expected, any regular file matches. A file that cannot be
// read counts as not matching.
bool file_matches(const fs::path &path, const ExpectedFile &expected) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  if (expected.size) {
    auto size = fs::file_size(path, ec);
    if (ec || size != *expected.size) return false;
  }
  if (expected.sha1) {
    auto same = util::file_sha1_matches(path, *expected.sha1);
    if (!same || !*same) return false;
  }
  return true;
}

std::expected<net::UrlParts, std::string> validate_download_url(std::string_view url) {
  // An old document's plain address of another host is fetched over https.
  auto parsed = net::parse_url(net::upgrade_plain_http(trim_ascii(url)));
  // The checks run on the parsed URL, and the parsed form is what callers fetch, so what was
  // checked and what is requested are the same.
  if (!parsed) return std::unexpected("Invalid launcher download URL: " + parsed.error());
  if (!parsed->user.empty() || !parsed->password.empty())
    return std::unexpected(std::string("Launcher download URL must not include credentials"));
  if (parsed->host.empty())
    return std::unexpected(std::string("Launcher download URL must include a host"));
  if (parsed->scheme == "https") return parsed;
  if (parsed->scheme == "http") {
    // Plain http that is still left after the upgrade is accepted only for this machine itself.
    if (net::is_loopback_host(parsed->host)) return parsed;
    return std::unexpected(
        std::string("Plain HTTP launcher downloads are only allowed for localhost"));
  }
  return std::unexpected(std::string("Launcher download URL must use http or https"));
}

// Finds the instance folder by walking up from the target, then looks for the same relative path
// in the folders beside it. False means that there was nothing to reuse; an error means that the
// listing broke off or a matching file could not be copied.
std::expected<bool, std::string> reuse_instance_cache_file(const fs::path &target,
                                                           const ExpectedFile &expected) {
  fs::path instance;
  // The instance lies two levels below a "run" or "modpacks" folder. For
  // /g/run/versions/A/libraries/x.jar the walk stops at /g/run/versions/A, the relative path is
  // libraries/x.jar, and /g/run/versions/B/libraries/x.jar is one candidate. The match nearest to
  // the target wins.
  for (fs::path a = target;; a = a.parent_path()) {
    if (is_run_or_modpacks(a.parent_path().parent_path())) {
      instance = a;
      break;
    }
    // The parent of a root is the root itself, so without this test the walk would not end.
    if (!a.has_relative_path() || a.parent_path() == a) return false;
  }
  if (!instance.has_parent_path() || instance.parent_path() == instance) return false;
  fs::path relative = target.lexically_relative(instance);
  // The target is then the instance folder itself, and there is no path to look for in a sibling.
  if (relative.empty() || relative == ".") return false;

  std::error_code ec;
  fs::directory_iterator it(instance.parent_path(), ec);
  // A folder that cannot be opened means no reuse, and the download goes on. An error later in the
  // listing is reported instead.
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected("读取实例缓存目录失败: " + io_text(ec));
    // A separate code, so that one unreadable sibling is skipped without looking like a failed
    // listing.
    std::error_code kind_ec;
    if (!it->is_directory(kind_ec) || it->path() == instance) continue;
    fs::path candidate = it->path() / relative;
    if (!fs::is_regular_file(candidate, kind_ec)) continue;
    // A sibling's copy may be stale or damaged: it counts only when it is what is expected.
    if (!file_matches(candidate, expected)) continue;
    // Made only once a match is found, so a search without success leaves no empty folders behind.
    if (auto made = create_parent(target, "创建缓存目标目录失败: "); !made)
      return std::unexpected(made.error());
    if (auto copied = copy_whole(candidate, target); !copied)
      return std::unexpected("复用实例缓存文件失败: " + io_text(copied.error()));
    notice("[LAUNCH] 复用本地实例缓存: " + platform::path_to_utf8(candidate) + " -> " +
           platform::path_to_utf8(target));
    return true;
  }
  // A failing increment turns the iterator into the end iterator, so the loop ends normally and
  // the error has to be looked for here.
  if (ec) return std::unexpected("读取实例缓存目录失败: " + io_text(ec));
  return false;
}

// Takes a sibling's copy if there is one. Otherwise each candidate's sources are asked through the
// client, and only when all of them have failed through curl, in the same order. With two sources
// that makes up to four attempts before the next candidate.
std::expected<void, std::string> download_file_with_fallback(std::string_view url,
                                                             const fs::path &target,
                                                             const ExpectedFile &expected,
                                                             std::stop_token stop,
                                                             const DownloaderSetup &setup) {
  if (auto made = create_parent(target, "创建下载目录失败: "); !made) return made;
  auto reused = reuse_instance_cache_file(target, expected);
  if (!reused) return std::unexpected(std::move(reused.error()));
  if (*reused) return {};

  // Settings that cannot be used fetch nothing, by either way.
  if (auto mirror = net::mirror_settings(); !mirror) return std::unexpected(mirror.error());
  std::string last_error;
  for (const auto &candidate : download_candidates(url)) {
    if (stop.stop_requested()) return std::unexpected(std::string(kDownloadCancelled));
    // Mapped first, then checked; each way asks the sources in the same order.
    auto sources = sources_of(trim_ascii(candidate));
    // A refused primary address gives up the whole candidate, its other source included.
    if (!sources.front().parsed) {
      last_error = sources.front().parsed.error();
      continue;
    }
    std::vector<std::string> errors;
    for (const auto &source : sources) {
      // A refused second source is skipped without an entry in the errors.
      if (!source.parsed) continue;
      auto attempt = client_attempt(*source.parsed, target, expected, stop, setup);
      if (attempt) {
        std::error_code ec;
        if (fs::exists(target, ec)) return {};
        attempt = std::unexpected(std::string(L) + " 下载未生成文件: " + candidate);
      }
      // A cancellation must not be treated as a failed source, or curl would be started after the
      // user has stopped.
      if (attempt.error() == kDownloadCancelled) return attempt;
      errors.push_back(attempt.error());
      // Clears the target between attempts, so that the existence test above cannot be met by an
      // older file.
      remove_quietly(target);
    }
    for (const auto &source : sources) {
      if (!source.parsed) continue;
      auto fallback = fallback_attempt(source.parsed->text, target, expected, stop, setup);
      switch (fallback.outcome) {
      case FallbackOutcome::done:
        return {};
      // If curl could not be started once, the other sources would fare no better, so the whole
      // download ends with that error alone.
      case FallbackOutcome::not_started:
      case FallbackOutcome::cancelled:
        return std::unexpected(std::move(fallback.error));
      case FallbackOutcome::failed:
        break;
      }
      errors.push_back(std::move(fallback.error));
    }
    // Overwrites what the previous candidate left, so the final message covers only the last one.
    last_error = joined(errors);
  }
  return std::unexpected(std::move(last_error));
}

ChildCommand hidden_window_command(std::string program) {
  ChildCommand command;
  command.program = std::move(program);
  command.creation_flags = kCreateNoWindow;
  return command;
}

// The program goes first and each argument stays its own element, so nothing needs quoting.
std::expected<platform::Process, std::error_code> start_command(const ChildCommand &command) {
  std::vector<std::string> argv;
  argv.reserve(command.args.size() + 1);
  argv.push_back(command.program);
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  return platform::start_process(argv, command.options);
}

} // namespace corvane::launch
