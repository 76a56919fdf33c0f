// The launcher's own downloader for single files (installer JARs, pre-downloaded libraries): URL
// rules, reuse of a sibling instance's copy, a streamed download into a temporary file with a size
// limit, the system curl program as the fallback; and child commands without a console window.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "net/http_client.h"
#include "net/url.h"
#include "platform/process.h"

namespace corvane::launch {

inline constexpr std::string_view kLauncherDownloadUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36";

// 512 MiB: a body of exactly this many bytes is accepted, one more is refused.
inline constexpr std::uint64_t kLauncherDownloadSizeLimit = 536870912;

// What the downloaded file must be, when the caller knows it: checked before it takes its name.
struct ExpectedFile {
  std::optional<std::uint64_t> size;
  std::optional<std::string> sha1; // hexadecimal, either case
};

// The launcher download client's settings: at most 10 redirects, 30 s to connect, and a transfer
// that moves nothing for 60 s is given up; there is no limit on the whole download.
net::HttpClientSettings download_client_settings();

// The process's one launcher download client, built on first use. If it cannot be built the
// process ends with "failed to create launcher download client" and the cause.
net::HttpClient &download_client();

// What a download runs with; tests give their own client, fallback program and size limit.
struct DownloaderSetup {
  net::HttpClient *client = nullptr;     // download_client() when null
  std::string fallback_program = "curl"; // a bare name is searched on PATH
  std::uint64_t size_limit = kLauncherDownloadSizeLimit;
};

// The error of a download abandoned on a stop request.
inline constexpr std::string_view kDownloadCancelled = "下载已取消";

// The URL (trimmed) when the launcher may download from it: https, or http to loopback (plain
// http of another host becomes https), no credentials; else the reason.
std::expected<net::UrlParts, std::string> validate_download_url(std::string_view url);

// Copies the same file from a sibling instance (an instance folder below "run" or "modpacks"
// holding it at the same relative path) over `target`. A sibling's copy is used only when it
// matches `expected`. True when a file was copied, false when there is none.
std::expected<bool, std::string> reuse_instance_cache_file(const std::filesystem::path &target,
                                                           const ExpectedFile &expected = {});

// Fetches `url` to `target`: a sibling instance's copy when there is one, else the download
// client, else the fallback program; for NeoForge's ASM libraries also Maven Central's copy. The
// body streams into a temporary file beside `target` that takes its name only once it is within
// the size limit and matches `expected`; a failed download leaves no temporary file behind.
std::expected<void, std::string> download_file_with_fallback(std::string_view url,
                                                             const std::filesystem::path &target,
                                                             const ExpectedFile &expected = {},
                                                             std::stop_token stop = {},
                                                             const DownloaderSetup &setup = {});

// True when the file exists and matches `expected` (its size, then its SHA-1, when known).
bool file_matches(const std::filesystem::path &path, const ExpectedFile &expected);

// The process-creation flag that keeps a child from opening a console window.
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;

// A child process to start: program, arguments and stream options, with its creation flags.
struct ChildCommand {
  std::string program;
  std::vector<std::string> args;
  platform::ProcessOptions options;
  std::uint32_t creation_flags = 0; // no console window exists to hide here: kept for the record
};

// A command for `program` that opens no console window; the caller adds arguments and streams.
ChildCommand hidden_window_command(std::string program);

// Starts the command from its argument vector (never through a shell).
std::expected<platform::Process, std::error_code> start_command(const ChildCommand &command);

} // namespace corvane::launch
