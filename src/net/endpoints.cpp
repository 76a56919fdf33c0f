// The endpoints table and the address mapping.
#include "net/endpoints.h"

#include <algorithm>
#include <charconv>
#include <thread>

#include "net/url.h"
#include "platform/platform.h"
#include "util/text.h"

namespace corvane::net {

namespace {

constexpr EndpointSetting settings[] = {
    {Endpoint::version_manifest, "CORVANE_META_URL", "https://piston-meta.mojang.com"},
    {Endpoint::assets, "CORVANE_ASSETS_URL", "https://resources.download.minecraft.net"},
    {Endpoint::libraries, "CORVANE_LIBRARIES_URL", "https://libraries.minecraft.net"},
    {Endpoint::fabric_meta, "CORVANE_FABRIC_META_URL", "https://meta.fabricmc.net"},
    {Endpoint::fabric_maven, "CORVANE_FABRIC_MAVEN_URL", "https://maven.fabricmc.net"},
    {Endpoint::quilt_meta, "CORVANE_QUILT_META_URL", "https://meta.quiltmc.org"},
    {Endpoint::neoforge_maven, "CORVANE_NEOFORGE_MAVEN_URL", "https://maven.neoforged.net"},
    {Endpoint::forge_maven, "CORVANE_FORGE_MAVEN_URL", "https://maven.minecraftforge.net"},
    {Endpoint::maven_central, "CORVANE_MAVEN_CENTRAL_URL", "https://repo1.maven.org"},
    {Endpoint::temurin, "CORVANE_TEMURIN_URL", "https://api.adoptium.net"},
    {Endpoint::graalvm, "CORVANE_GRAALVM_URL", "https://download.oracle.com"},
    {Endpoint::zulu, "CORVANE_ZULU_URL", "https://api.azul.com"},
    {Endpoint::foojay, "CORVANE_FOOJAY_URL", "https://api.foojay.io"},
    {Endpoint::quilt_maven, "CORVANE_QUILT_MAVEN_URL",
     "https://maven.quiltmc.org/repository/release"},
};

// A public base that documents and answers carry. `kept` is the part of it that stays after a
// variable's base (the NeoForge and Maven Central variables name the host, their repositories
// sit under it); `bmclapi` is the path under the preset's root, or null where the preset keeps
// the public address.
struct PublicBase {
  std::string_view base;
  Endpoint endpoint;
  std::string_view kept;
  const char *bmclapi;
};

// Longer bases before the shorter ones they begin with.
constexpr PublicBase public_bases[] = {
    {"https://piston-meta.mojang.com", Endpoint::version_manifest, "", ""},
    {"https://launchermeta.mojang.com", Endpoint::version_manifest, "", ""},
    {"https://piston-data.mojang.com", Endpoint::version_manifest, "", ""},
    {"https://launcher.mojang.com", Endpoint::version_manifest, "", ""},
    {"https://resources.download.minecraft.net", Endpoint::assets, "", "/assets"},
    {"https://libraries.minecraft.net", Endpoint::libraries, "", "/libraries"},
    {"https://meta.fabricmc.net", Endpoint::fabric_meta, "", "/fabric-meta"},
    {"https://maven.fabricmc.net", Endpoint::fabric_maven, "", "/maven"},
    {"https://meta.quiltmc.org", Endpoint::quilt_meta, "", nullptr},
    {"https://maven.quiltmc.org/repository/release", Endpoint::quilt_maven, "", nullptr},
    {"https://maven.minecraftforge.net", Endpoint::forge_maven, "", "/maven"},
    {"https://files.minecraftforge.net/maven", Endpoint::forge_maven, "", "/maven"},
    {"https://maven.neoforged.net/releases", Endpoint::neoforge_maven, "/releases", "/maven"},
    {"https://maven.neoforged.net", Endpoint::neoforge_maven, "", nullptr},
    {"https://repo1.maven.org/maven2", Endpoint::maven_central, "/maven2", nullptr},
    {"https://repo.maven.apache.org/maven2", Endpoint::maven_central, "/maven2", nullptr},
};

const EndpointSetting &setting_of(Endpoint endpoint) {
  return settings[static_cast<std::size_t>(endpoint)];
}

std::string trimmed(std::string base) {
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  return base;
}

std::optional<std::string> variable_value(std::string_view name) {
  auto value = platform::env_var(std::string(name));
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// The rest of `url` after `base` when `url` lies under it: scheme and host compare without case,
// and the base must end at a path boundary. Old documents name the same bases over plain http,
// so an https base matches its http form too (the client upgrades what stays public).
std::optional<std::string_view> rest_under(std::string_view url, std::string_view base) {
  auto has_scheme = [](std::string_view text, std::string_view scheme) {
    return text.size() >= scheme.size() &&
           util::equals_ignore_ascii_case(text.substr(0, scheme.size()), scheme);
  };
  // Both from "://" on: the host and path compare as below.
  if (has_scheme(url, "http://") && has_scheme(base, "https://"))
    return rest_under(url.substr(4), base.substr(5));
  if (url.size() < base.size()) return std::nullopt;
  auto scheme_end = base.find("://");
  auto host_end = base.find('/', scheme_end + 3);
  if (host_end == std::string_view::npos) host_end = base.size();
  if (!util::equals_ignore_ascii_case(url.substr(0, host_end), base.substr(0, host_end)))
    return std::nullopt;
  if (url.substr(host_end, base.size() - host_end) != base.substr(host_end)) return std::nullopt;
  auto rest = url.substr(base.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#')
    return std::nullopt;
  return rest;
}

} // namespace

std::span<const EndpointSetting> endpoint_settings() { return settings; }

std::string endpoint_base(Endpoint endpoint) {
  const auto &setting = setting_of(endpoint);
  return trimmed(variable_value(setting.variable).value_or(std::string(setting.default_base)));
}

std::expected<MirrorSettings, std::string> mirror_settings() {
  MirrorSettings out;
  auto preset = variable_value("CORVANE_MIRROR");
  auto root = variable_value("CORVANE_MIRROR_URL");
  auto order = variable_value("CORVANE_MIRROR_FALLBACK");
  if (preset) {
    if (*preset != "bmclapi")
      return std::unexpected("未知的镜像预设 CORVANE_MIRROR=" + *preset + "（可用的值: bmclapi）");
    out.bmclapi = true;
    out.root = trimmed(root.value_or(std::string(bmclapi_public_root)));
    if (auto allowed = check_url_allowed(out.root + "/"); !allowed)
      return std::unexpected("镜像地址 CORVANE_MIRROR_URL 不可用: " + allowed.error());
  } else if (root) {
    return std::unexpected(std::string("CORVANE_MIRROR_URL 需要同时设置 CORVANE_MIRROR（可用的值: "
                                       "bmclapi）"));
  }
  if (order) {
    if (*order == "official-first")
      out.official_first = true;
    else if (*order != "mirror-first")
      return std::unexpected("未知的回退顺序 CORVANE_MIRROR_FALLBACK=" + *order +
                             "（可用的值: mirror-first, official-first）");
  }
  return out;
}

UrlSources url_sources(std::string_view url) {
  for (const auto &known : public_bases) {
    auto rest = rest_under(url, known.base);
    if (!rest) continue;
    const auto &setting = setting_of(known.endpoint);
    std::string official(url);
    if (auto variable = variable_value(setting.variable))
      return {trimmed(*variable) + std::string(known.kept) + std::string(*rest), std::nullopt};
    auto mirror = mirror_settings();
    if (!mirror || !mirror->bmclapi || !known.bmclapi) return {std::move(official), std::nullopt};
    std::string mirrored = mirror->root + known.bmclapi + std::string(*rest);
    if (mirror->official_first) return {std::move(official), std::move(mirrored)};
    return {std::move(mirrored), std::move(official)};
  }
  return {std::string(url), std::nullopt};
}

std::size_t download_concurrency(std::size_t own_limit) {
  auto mirror = mirror_settings();
  if (!mirror || !mirror->bmclapi) return own_limit;
  // The public mirror answers 403 to clients that ask too much at once: twice the processors,
  // at least 6, and never more than 16.
  std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min(own_limit, std::clamp<std::size_t>(2 * cores, 6, 16));
}

HostLimits host_limits() {
  // Public servers and mirrors take this many from one client; more connections than 64 to one
  // host only add handshakes and losses.
  constexpr std::size_t max_connections = 64;
  HostLimits limits{256, max_connections};
  // Through the platform layer: on Windows the C library's copy of the environment misses what
  // the process set after its start.
  if (const auto text = platform::env_var("CORVANE_HOST_REQUESTS")) {
    std::size_t requests = 0;
    const std::string_view v(*text);
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), requests);
    if (ec == std::errc() && end == v.data() + v.size() && requests >= 1 && requests <= 1024)
      limits.requests = requests;
  }
  limits.connections = std::min(limits.requests, max_connections);
  return limits;
}

} // namespace corvane::net
