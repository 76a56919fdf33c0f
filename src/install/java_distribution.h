// The Java distributions the library can download, and where each one's runtime archive for a
// major version on the target platform (its Java OS, architecture and archive type) is found,
// with the SHA-256 and size its service publishes for it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "install/java_errors.h"
#include "net/http_client.h"
#include "platform/target.h"

namespace corvane::install {

enum class JavaDistribution : std::uint8_t { Temurin, GraalVM, Zulu, Liberica };

// "temurin", "graalvm", "zulu", "liberica": what events carry and install folders are named by.
std::string_view distribution_name(JavaDistribution distribution);

// The folder a runtime of this distribution and major version is unpacked into:
// `runtimes_folder`/{name}_{major}, for example temurin_21.
std::filesystem::path runtime_install_folder(const std::filesystem::path &runtimes_folder,
                                             JavaDistribution distribution, std::uint8_t major);

// The request with the User-Agent the metadata services are asked with.
net::HttpRequest add_user_agent_header(net::HttpRequest request);

// What a distribution publishes for one runtime archive: its address, and its SHA-256 and size
// where the service publishes them.
struct RuntimePackage {
  std::string url;
  std::optional<std::string> sha256; // 64 hexadecimal digits, as published
  std::optional<std::uint64_t> size; // bytes
};

// The runtime archive of the latest GA release of `major` for `target` (its Java OS,
// architecture and archive type), with its published checksum:
//   Temurin: the assets answer of the release query (the binary's package link, checksum, size);
//   GraalVM: the address built from its pattern, the SHA-256 in the ".sha256" file beside it;
//   Zulu: the first package of the package query, the SHA-256 and size in its details;
//   Liberica: the first package of the package-discovery query (its size), the SHA-256 in its
//   package information.
// Each request is made once (no retry). A checksum the service does not publish is left empty
// for the caller to refuse; a service that cannot be asked is an error. `client` defaults to
// the library's.
std::expected<RuntimePackage, DistributionError>
distribution_package(const platform::TargetPlatform &target, JavaDistribution distribution,
                     std::uint8_t major, std::stop_token stop = {},
                     net::HttpClient *client = nullptr);
// The same for the machine's own platform.
std::expected<RuntimePackage, DistributionError>
distribution_package(JavaDistribution distribution, std::uint8_t major, std::stop_token stop = {},
                     net::HttpClient *client = nullptr);

} // namespace corvane::install
