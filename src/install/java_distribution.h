// The Java distributions the library can download, and where each one's runtime archive for a
// major version on the target platform (its Java OS, architecture and archive type) is found.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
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

// The address of the runtime archive for `target` (its Java OS, architecture and archive type).
// Temurin and GraalVM are built without a request; Zulu and Liberica ask their metadata service
// once (no retry). `client` defaults to the library's.
std::expected<std::string, DistributionError>
distribution_download_url(const platform::TargetPlatform &target, JavaDistribution distribution,
                          std::uint8_t major, std::stop_token stop = {},
                          net::HttpClient *client = nullptr);
// The same for the machine's own platform.
std::expected<std::string, DistributionError>
distribution_download_url(JavaDistribution distribution, std::uint8_t major,
                          std::stop_token stop = {}, net::HttpClient *client = nullptr);

} // namespace corvane::install
