// Download addresses of the Java distributions: built from the Temurin and GraalVM patterns, or
// read from the first package that the Zulu and package-discovery services answer with.
#include "install/java_distribution.h"

#include <optional>
#include <vector>

#include "install/download_engine.h"
#include "net/endpoints.h"
#include "json/json.h"

namespace corvane::install {

struct ZuluPackage {
  std::string download_url;
};
struct FoojayLinks {
  std::string pkg_download_redirect;
};
struct FoojayPackage {
  FoojayLinks links;
};
struct FoojayResponse {
  std::vector<FoojayPackage> result;
};

} // namespace corvane::install

namespace corvane::json {

template <> struct Record<install::ZuluPackage> {
  static constexpr std::string_view name = "ZuluPackage";
  static auto fields() {
    return std::make_tuple(required("download_url", &install::ZuluPackage::download_url));
  }
};
template <> struct Record<install::FoojayLinks> {
  static constexpr std::string_view name = "FoojayLinks";
  static auto fields() {
    return std::make_tuple(
        required("pkg_download_redirect", &install::FoojayLinks::pkg_download_redirect));
  }
};
template <> struct Record<install::FoojayPackage> {
  static constexpr std::string_view name = "FoojayPackage";
  static auto fields() {
    return std::make_tuple(required("links", &install::FoojayPackage::links));
  }
};
template <> struct Record<install::FoojayResponse> {
  static constexpr std::string_view name = "FoojayResponse";
  static auto fields() {
    return std::make_tuple(required("result", &install::FoojayResponse::result));
  }
};

} // namespace corvane::json

namespace corvane::install {

namespace {

constexpr std::string_view kUserAgent = "Pellix-Launcher-Agent";

std::string label_of(JavaDistribution distribution) {
  switch (distribution) {
  case JavaDistribution::GraalVM:
    return "GraalVM";
  case JavaDistribution::Zulu:
    return "Zulu";
  case JavaDistribution::Liberica:
    return "Liberica";
  case JavaDistribution::Temurin:
    break;
  }
  return {};
}

// One GET to a metadata service, its body decoded as T. The status is not looked at: a service
// that answers an error status with a valid body is taken at its word.
template <class T>
std::expected<T, DistributionError> query_metadata(net::HttpClient &client, std::string url,
                                                   const std::string &label, std::stop_token stop) {
  auto response =
      client.send(add_user_agent_header(net::HttpRequest{net::Method::get, std::move(url), {}}),
                  std::move(stop));
  if (!response) {
    auto kind = response.error().kind;
    if (kind == net::HttpErrorKind::body || kind == net::HttpErrorKind::decode)
      return std::unexpected(DistributionError::json_error(label, response.error().message()));
    return std::unexpected(DistributionError::api_error(label, response.error().message()));
  }
  auto decoded = json::from_json<T>(response->body);
  if (!decoded)
    return std::unexpected(DistributionError::json_error(
        label, net::HttpError::decoding(decoded.error().to_string()).message()));
  return std::move(*decoded);
}

} // namespace

std::string_view distribution_name(JavaDistribution distribution) {
  switch (distribution) {
  case JavaDistribution::Temurin:
    return "temurin";
  case JavaDistribution::GraalVM:
    return "graalvm";
  case JavaDistribution::Zulu:
    return "zulu";
  case JavaDistribution::Liberica:
    return "liberica";
  }
  return "temurin";
}

std::filesystem::path runtime_install_folder(const std::filesystem::path &runtimes_folder,
                                             JavaDistribution distribution, std::uint8_t major) {
  return runtimes_folder /
         (std::string(distribution_name(distribution)) + "_" + std::to_string(major));
}

net::HttpRequest add_user_agent_header(net::HttpRequest request) {
  request.headers.push_back({"User-Agent", std::string(kUserAgent)});
  return request;
}

std::expected<std::string, DistributionError>
distribution_download_url(JavaDistribution distribution, std::uint8_t major, std::stop_token stop,
                          net::HttpClient *client) {
  return distribution_download_url(platform::host_target(), distribution, major, std::move(stop),
                                   client);
}

std::expected<std::string, DistributionError>
distribution_download_url(const platform::TargetPlatform &target, JavaDistribution distribution,
                          std::uint8_t major, std::stop_token stop, net::HttpClient *client) {
  const std::string m = std::to_string(major);
  const std::string os(target.java_os), arch(target.java_arch), archive(target.java_archive);
  const std::string label = label_of(distribution);
  switch (distribution) {
  case JavaDistribution::Temurin:
    return net::endpoint_base(net::Endpoint::temurin) + "/v3/binary/latest/" + m + "/ga/" + os +
           "/" + arch + "/jre/hotspot/normal/eclipse?project=jdk";
  case JavaDistribution::GraalVM:
    if (major < 17) return std::unexpected(DistributionError::unsupported_version(major, label));
    if (major == 17)
      return net::endpoint_base(net::Endpoint::graalvm) +
             "/graalvm/17/archive/graalvm-jdk-17.0.12_" + os + "-" + arch + "_bin." + archive;
    return net::endpoint_base(net::Endpoint::graalvm) + "/graalvm/" + m + "/latest/graalvm-jdk-" +
           m + "_" + os + "-" + arch + "_bin." + archive;
  case JavaDistribution::Zulu: {
    auto packages = query_metadata<std::vector<ZuluPackage>>(
        client ? *client : library_http_client(),
        net::endpoint_base(net::Endpoint::zulu) + "/metadata/v1/zulu/packages?os=" + os +
            "&arch=" + arch + "&archive_type=" + archive +
            "&java_package_type=jre&release_status=ga&java_version=" + m + "&latest=true",
        label, std::move(stop));
    if (!packages) return std::unexpected(std::move(packages.error()));
    if (packages->empty()) return std::unexpected(DistributionError::no_packages_found(label));
    return std::move(packages->front().download_url);
  }
  case JavaDistribution::Liberica: {
    auto answer = query_metadata<FoojayResponse>(
        client ? *client : library_http_client(),
        net::endpoint_base(net::Endpoint::foojay) +
            "/disco/v3.0/packages?distro=liberica&version=" + m + "&operating_system=" + os +
            "&architecture=" + arch + "&archive_type=" + archive +
            "&package_type=jre&release_status=ga&latest=available",
        label, std::move(stop));
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (answer->result.empty()) return std::unexpected(DistributionError::no_packages_found(label));
    return std::move(answer->result.front().links.pkg_download_redirect);
  }
  }
  return std::unexpected(DistributionError::unsupported_version(major, label));
}

} // namespace corvane::install
