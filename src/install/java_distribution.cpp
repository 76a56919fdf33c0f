// Runtime archives of the Java distributions and their published checksums: Temurin's assets
// answer, the GraalVM pattern with its ".sha256" file, and the first package of the Zulu and
// package-discovery services with its details.
#include "install/java_distribution.h"

#include <optional>
#include <vector>

#include "install/download_engine.h"
#include "net/endpoints.h"
#include "net/status.h"
#include "util/sha256.h"
#include "util/text.h"
#include "json/json.h"

namespace corvane::install {

// Temurin's assets answer: releases, each with its binaries; a binary's package is the archive.
struct TemurinPackage {
  std::string link;
  // Stays optional because it is passed through published_sha256: an absent or malformed digest
  // makes the package's sha256 empty, while the link is still returned.
  std::optional<std::string> checksum;
  std::optional<std::uint64_t> size;
};
// temurin_package compares os, architecture and image_type with what it asked for before it takes
// the package. A binary without a package is skipped.
struct TemurinBinary {
  std::string os;
  std::string architecture;
  std::string image_type;
  std::optional<TemurinPackage> package;
};
struct TemurinRelease {
  std::vector<TemurinBinary> binaries;
};
struct ZuluPackage {
  std::string download_url;
  // Key to the second request of zulu_package. Without it no details are asked for, and the
  // package goes out with neither checksum nor size.
  std::optional<std::string> package_uuid;
};
// A Zulu package's details.
struct ZuluPackageDetails {
  std::optional<std::string> sha256_hash;
  std::optional<std::uint64_t> size;
};
// The first link becomes the package's url. The second is the full address of the information
// request in liberica_package, and without it the checksum stays empty.
struct FoojayLinks {
  std::string pkg_download_redirect;
  std::optional<std::string> pkg_info_uri;
};
struct FoojayPackage {
  FoojayLinks links;
  // The size comes from this list answer; the information request adds only the checksum.
  std::optional<std::uint64_t> size;
};
struct FoojayResponse {
  std::vector<FoojayPackage> result;
};
// A package-discovery package's information: where it is and its checksum.
struct FoojayPackageInfo {
  // Used only when checksum_type names SHA-256, so the two fields have to be read together.
  std::optional<std::string> checksum;
  std::optional<std::string> checksum_type;
};
struct FoojayInfoResponse {
  std::vector<FoojayPackageInfo> result;
};

} // namespace corvane::install

namespace corvane::json {

// The Record specialisations tie JSON keys to struct members for json::from_json. They have to be
// declared before the first decode of their type further down, because a template cannot be
// specialised after it has been instantiated. The key is the string literal, so renaming a member
// leaves the JSON format as it is, while changing the literal does not. Members bound with
// optional() are std::optional.
template <> struct Record<install::TemurinPackage> {
  static constexpr std::string_view name = "TemurinPackage";
  static auto fields() {
    using T = install::TemurinPackage;
    return std::make_tuple(required("link", &T::link), optional("checksum", &T::checksum),
                           optional("size", &T::size));
  }
};
template <> struct Record<install::TemurinBinary> {
  static constexpr std::string_view name = "TemurinBinary";
  static auto fields() {
    using T = install::TemurinBinary;
    return std::make_tuple(required("os", &T::os), required("architecture", &T::architecture),
                           required("image_type", &T::image_type),
                           optional("package", &T::package));
  }
};
template <> struct Record<install::TemurinRelease> {
  static constexpr std::string_view name = "TemurinRelease";
  static auto fields() {
    return std::make_tuple(required("binaries", &install::TemurinRelease::binaries));
  }
};
template <> struct Record<install::ZuluPackage> {
  static constexpr std::string_view name = "ZuluPackage";
  static auto fields() {
    using T = install::ZuluPackage;
    return std::make_tuple(required("download_url", &T::download_url),
                           optional("package_uuid", &T::package_uuid));
  }
};
template <> struct Record<install::ZuluPackageDetails> {
  static constexpr std::string_view name = "ZuluPackageDetails";
  static auto fields() {
    using T = install::ZuluPackageDetails;
    return std::make_tuple(optional("sha256_hash", &T::sha256_hash), optional("size", &T::size));
  }
};
template <> struct Record<install::FoojayLinks> {
  static constexpr std::string_view name = "FoojayLinks";
  static auto fields() {
    using T = install::FoojayLinks;
    return std::make_tuple(required("pkg_download_redirect", &T::pkg_download_redirect),
                           optional("pkg_info_uri", &T::pkg_info_uri));
  }
};
template <> struct Record<install::FoojayPackage> {
  static constexpr std::string_view name = "FoojayPackage";
  static auto fields() {
    using T = install::FoojayPackage;
    return std::make_tuple(required("links", &T::links), optional("size", &T::size));
  }
};
template <> struct Record<install::FoojayResponse> {
  static constexpr std::string_view name = "FoojayResponse";
  static auto fields() {
    return std::make_tuple(required("result", &install::FoojayResponse::result));
  }
};
template <> struct Record<install::FoojayPackageInfo> {
  static constexpr std::string_view name = "FoojayPackageInfo";
  static auto fields() {
    using T = install::FoojayPackageInfo;
    return std::make_tuple(optional("checksum", &T::checksum),
                           optional("checksum_type", &T::checksum_type));
  }
};
template <> struct Record<install::FoojayInfoResponse> {
  static constexpr std::string_view name = "FoojayInfoResponse";
  static auto fields() {
    return std::make_tuple(required("result", &install::FoojayInfoResponse::result));
  }
};

} // namespace corvane::json

namespace corvane::install {

namespace {

// Sent with each metadata request made through ask, by way of add_user_agent_header.
constexpr std::string_view kUserAgent = "Pellix-Launcher-Agent";

// The spelling used in DistributionError texts. It differs from distribution_name, whose
// lower-case names go into folder names, so the two are not interchangeable. Temurin leaves the
// switch and shares the final return with values outside the enumeration.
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
  return "Temurin";
}

// One GET to a metadata service, with its User-Agent. A failed exchange is the API error, a body
// that cannot be read the JSON error.
std::expected<net::HttpResponse, DistributionError>
ask(net::HttpClient &client, std::string url, const std::string &label, std::stop_token stop) {
  // An HTTP error status still arrives here as a response, so each caller decides what a status
  // means: temurin_package and graalvm_sha256 read 404 in their own way, and query_metadata
  // ignores the status. The url is moved into the request, so later error texts take the address
  // from the response.
  auto response =
      client.send(add_user_agent_header(net::HttpRequest{net::Method::get, std::move(url), {}}),
                  std::move(stop));
  if (!response) {
    auto kind = response.error().kind;
    // These two kinds mean that an answer came but its body could not be read, which is reported
    // like unparsable JSON. The other kinds fall through to the API error.
    if (kind == net::HttpErrorKind::body || kind == net::HttpErrorKind::decode)
      return std::unexpected(DistributionError::json_error(label, response.error().message()));
    return std::unexpected(DistributionError::api_error(label, response.error().message()));
  }
  return std::move(*response);
}

// Parses the body as T without looking at the status, so a caller that cares about the status has
// to check it first. A parse error is worded through net::HttpError, as the texts from ask are.
template <class T>
std::expected<T, DistributionError> decode(const net::HttpResponse &response,
                                           const std::string &label) {
  auto decoded = json::from_json<T>(response.body);
  if (!decoded)
    return std::unexpected(DistributionError::json_error(
        label, net::HttpError::decoding(decoded.error().to_string()).message()));
  return std::move(*decoded);
}

// A request of the package query's list: the status is not looked at, so a service that answers
// an error status with a valid body is taken at its word.
template <class T>
std::expected<T, DistributionError> query_metadata(net::HttpClient &client, std::string url,
                                                   const std::string &label, std::stop_token stop) {
  auto response = ask(client, std::move(url), label, std::move(stop));
  if (!response) return std::unexpected(std::move(response.error()));
  return decode<T>(*response, label);
}

// A request for what the service says of one package (its checksum): an error status is no
// answer.
std::expected<net::HttpResponse, DistributionError> ask_details(net::HttpClient &client,
                                                                std::string url,
                                                                const std::string &label,
                                                                std::stop_token stop) {
  auto response = ask(client, std::move(url), label, std::move(stop));
  // The response is tested before its status because a failed ask holds no response to read. A
  // failed ask is then returned unchanged, with the API or JSON error it already carries.
  if (response && response->status >= 400)
    return std::unexpected(DistributionError::api_error(
        label, net::status_error_text(response->status, response->url)));
  return response;
}

// A published SHA-256 as we keep it; anything else is no SHA-256.
std::optional<std::string> published_sha256(const std::optional<std::string> &text) {
  // Trimming comes before the check, so a digest followed by a line break still passes. Lower case
  // comes last and gives equal digests one spelling, for example "AB12..." and "ab12...". Text
  // that fails the check becomes an empty optional, the same result as no text at all, so a caller
  // that must tell the two apart has to do so itself, as graalvm_sha256 does.
  if (!text) return std::nullopt;
  std::string digest(util::trim(*text));
  if (!util::is_sha256_hex(digest)) return std::nullopt;
  return util::to_lower_ascii(digest);
}

// A package id that can stand as one path component of the details address.
bool is_package_id(std::string_view id) {
  // An empty id would leave the details address ending in "/". Letters, digits and hyphens are
  // enough for a 36-character UUID, while "a/b", ".." or "x?y=1" are refused because they would
  // change the path or the query of the address.
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
      return false;
  return true;
}

// Needs a single request, since the assets answer carries link, checksum and size together. An
// empty release list, a release without a matching binary and a 404 all end as NoPackagesFound.
std::expected<RuntimePackage, DistributionError>
temurin_package(net::HttpClient &client, const platform::TargetPlatform &target,
                const std::string &m, const std::string &label, std::stop_token stop) {
  const std::string os(target.java_os), arch(target.java_arch);
  // The release query behind the binary service's "latest" address: newest GA release first.
  auto response = ask(client,
                      net::endpoint_base(net::Endpoint::temurin) + "/v3/assets/feature_releases/" +
                          m + "/ga?architecture=" + arch +
                          "&heap_size=normal&image_type=jre&jvm_impl=hotspot&os=" + os +
                          "&page=0&page_size=1&project=jdk&sort_order=DESC&vendor=eclipse",
                      label, std::move(stop));
  if (!response) return std::unexpected(std::move(response.error()));
  // The service answers 404 when no release matches.
  if (response->status == 404) return std::unexpected(DistributionError::no_packages_found(label));
  // Has to follow the 404 test, because 404 would also satisfy this condition and be reported as
  // an API error. It also comes before the decoding, so an error page is not reported as bad JSON.
  if (response->status >= 400)
    return std::unexpected(DistributionError::api_error(
        label, net::status_error_text(response->status, response->url)));
  auto releases = decode<std::vector<TemurinRelease>>(*response, label);
  if (!releases) return std::unexpected(std::move(releases.error()));
  if (releases->empty()) return std::unexpected(DistributionError::no_packages_found(label));
  // Only the first release is read, matching the page size of 1 in the query. Each binary is
  // checked again for OS, architecture and image type even though the query names them, so an
  // entry for another platform is passed over. The reference is not const because the link is
  // moved out.
  for (auto &binary : releases->front().binaries) {
    if (binary.os != os || binary.architecture != arch || binary.image_type != "jre" ||
        !binary.package)
      continue;
    return RuntimePackage{std::move(binary.package->link),
                          published_sha256(binary.package->checksum), binary.package->size};
  }
  return std::unexpected(DistributionError::no_packages_found(label));
}

// The ".sha256" file beside a GraalVM archive holds the digest (alone, or before the file name).
std::expected<std::optional<std::string>, DistributionError>
graalvm_sha256(net::HttpClient &client, const std::string &archive_url, const std::string &label,
               std::stop_token stop) {
  const std::string url = archive_url + ".sha256";
  auto response = ask(client, url, label, std::move(stop));
  if (!response) return std::unexpected(std::move(response.error()));
  // This is a success with an empty digest, not an error: the outer expected says whether the
  // service could be asked, the inner optional whether it publishes a checksum.
  if (response->status == 404 || response->status == 410) return std::nullopt; // none published
  if (response->status >= 400)
    return std::unexpected(DistributionError::api_error(
        label, net::status_error_text(response->status, response->url)));
  // Trimming first keeps a leading line break from making the first word empty. The text is then
  // cut at the first blank, so "ab12...  name.tar.gz" leaves "ab12..."; with no blank,
  // find_first_of returns npos and substr keeps the whole text.
  std::string_view text = util::trim(response->body);
  auto digest = published_sha256(std::string(text.substr(0, text.find_first_of(" \t\r\n"))));
  // The file exists but does not begin with a digest, for example because a web page was served in
  // its place. That is an error, so it cannot be mistaken for a checksum that was not published.
  if (!digest)
    return std::unexpected(
        DistributionError::api_error(label, "no SHA-256 digest in " + response->url));
  return digest;
}

// Works in two steps: the list query gives the download address and an id, then the id gives the
// checksum and size. The stop token is copied into each request rather than moved, since both need
// it.
std::expected<RuntimePackage, DistributionError>
zulu_package(net::HttpClient &client, const platform::TargetPlatform &target, const std::string &m,
             const std::string &label, std::stop_token stop) {
  const std::string os(target.java_os), arch(target.java_arch), archive(target.java_archive);
  const std::string packages_url =
      net::endpoint_base(net::Endpoint::zulu) + "/metadata/v1/zulu/packages";
  auto packages = query_metadata<std::vector<ZuluPackage>>(
      client,
      packages_url + "?os=" + os + "&arch=" + arch + "&archive_type=" + archive +
          "&java_package_type=jre&release_status=ga&java_version=" + m + "&latest=true",
      label, stop);
  if (!packages) return std::unexpected(std::move(packages.error()));
  if (packages->empty()) return std::unexpected(DistributionError::no_packages_found(label));
  // A reference into the list, so packages has to stay alive while it is used. Only download_url
  // is moved out below; package_uuid is still intact for the second request.
  ZuluPackage &first = packages->front();
  RuntimePackage package{std::move(first.download_url), std::nullopt, std::nullopt};
  // A missing or unusable id is not a failure: the address is returned without checksum and size,
  // and the caller decides what to do with it.
  if (!first.package_uuid || !is_package_id(*first.package_uuid)) return package;
  auto response = ask_details(client, packages_url + "/" + *first.package_uuid, label, stop);
  // Once an id is there, failing to get its details fails the whole call. Returning the package
  // here would make a network error look like a checksum that was not published.
  if (!response) return std::unexpected(std::move(response.error()));
  auto details = decode<ZuluPackageDetails>(*response, label);
  if (!details) return std::unexpected(std::move(details.error()));
  package.sha256 = published_sha256(details->sha256_hash);
  package.size = details->size;
  return package;
}

// Works in two steps like zulu_package, but the size is already in the list answer and the address
// of the second request is supplied whole by the service instead of being built from an id.
std::expected<RuntimePackage, DistributionError>
liberica_package(net::HttpClient &client, const platform::TargetPlatform &target,
                 const std::string &m, const std::string &label, std::stop_token stop) {
  const std::string os(target.java_os), arch(target.java_arch), archive(target.java_archive);
  auto answer = query_metadata<FoojayResponse>(
      client,
      net::endpoint_base(net::Endpoint::foojay) + "/disco/v3.0/packages?distro=liberica&version=" +
          m + "&operating_system=" + os + "&architecture=" + arch + "&archive_type=" + archive +
          "&package_type=jre&release_status=ga&latest=available",
      label, stop);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->result.empty()) return std::unexpected(DistributionError::no_packages_found(label));
  FoojayPackage &first = answer->result.front();
  RuntimePackage package{std::move(first.links.pkg_download_redirect), std::nullopt, first.size};
  // Without an information address the package is returned as a success, with its size if the list
  // gave one and an empty checksum.
  if (!first.links.pkg_info_uri) return package;
  auto response = ask_details(client, *first.links.pkg_info_uri, label, stop);
  if (!response) return std::unexpected(std::move(response.error()));
  auto info = decode<FoojayInfoResponse>(*response, label);
  if (!info) return std::unexpected(std::move(info.error()));
  // Only a SHA-256 counts: some packages are published with a weaker digest.
  if (!info->result.empty() && info->result.front().checksum_type &&
      util::equals_ignore_ascii_case(*info->result.front().checksum_type, "sha256"))
    package.sha256 = published_sha256(info->result.front().checksum);
  return package;
}

} // namespace

// runtime_install_folder builds folder names from these strings, so changing one makes it point to
// a different folder from the one used before. The switch has no default label, which lets a
// compiler warn when a new enumerator is not handled; the last return covers values outside the
// enumeration.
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
  // std::to_string promotes the 8-bit number to int, so 21 is written as "21" and not as the
  // character with that code.
  return runtimes_folder /
         (std::string(distribution_name(distribution)) + "_" + std::to_string(major));
}

// Takes the request by value and returns the changed copy. The header is appended without looking
// for an existing one, so a request that already has a User-Agent would carry two.
net::HttpRequest add_user_agent_header(net::HttpRequest request) {
  request.headers.push_back({"User-Agent", std::string(kUserAgent)});
  return request;
}

std::expected<RuntimePackage, DistributionError> distribution_package(JavaDistribution distribution,
                                                                      std::uint8_t major,
                                                                      std::stop_token stop,
                                                                      net::HttpClient *client) {
  return distribution_package(platform::host_target(), distribution, major, std::move(stop),
                              client);
}

std::expected<RuntimePackage, DistributionError>
distribution_package(const platform::TargetPlatform &target, JavaDistribution distribution,
                     std::uint8_t major, std::stop_token stop, net::HttpClient *client) {
  // A null client selects the library's shared one. From here on the client is a reference, so the
  // helpers need no null check.
  net::HttpClient &http = client ? *client : library_http_client();
  const std::string m = std::to_string(major);
  const std::string os(target.java_os), arch(target.java_arch), archive(target.java_archive);
  const std::string label = label_of(distribution);
  switch (distribution) {
  case JavaDistribution::Temurin:
    return temurin_package(http, target, m, label, std::move(stop));
  case JavaDistribution::GraalVM: {
    // Refused before any request is made. The other distributions have no lower limit here; their
    // service's answer decides whether a version exists.
    if (major < 17) return std::unexpected(DistributionError::unsupported_version(major, label));
    const std::string base = net::endpoint_base(net::Endpoint::graalvm);
    // Version 17 has a fixed address with 17.0.12 in it, under "archive". Later versions use the
    // "latest" folder: 21 gives "/graalvm/21/latest/graalvm-jdk-21_{os}-{arch}_bin.{archive}". The
    // url has to be complete before graalvm_sha256 is called, which appends ".sha256" to it. The
    // size stays empty in this branch.
    RuntimePackage package;
    package.url = major == 17 ? base + "/graalvm/17/archive/graalvm-jdk-17.0.12_" + os + "-" +
                                    arch + "_bin." + archive
                              : base + "/graalvm/" + m + "/latest/graalvm-jdk-" + m + "_" + os +
                                    "-" + arch + "_bin." + archive;
    auto sha256 = graalvm_sha256(http, package.url, label, std::move(stop));
    if (!sha256) return std::unexpected(std::move(sha256.error()));
    package.sha256 = std::move(*sha256);
    return package;
  }
  case JavaDistribution::Zulu:
    return zulu_package(http, target, m, label, std::move(stop));
  case JavaDistribution::Liberica:
    return liberica_package(http, target, m, label, std::move(stop));
  }
  // Reached only with a value outside the enumeration, as each enumerator returns above.
  return std::unexpected(DistributionError::unsupported_version(major, label));
}

} // namespace corvane::install
