// The remote services the launcher talks to: each base address is a setting with a public default
// that an environment variable replaces (a mirror, or the local mirror of the tests), and the one
// mapping that every fetched address passes through, so that the absolute addresses inside the
// services' own documents reach the configured service too.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::net {

enum class Endpoint {
  version_manifest, // version manifest and version documents
  assets,           // asset object store
  libraries,        // game library repository
  fabric_meta,
  fabric_maven,
  quilt_meta,
  neoforge_maven,
  forge_maven,
  maven_central,
  temurin,
  graalvm,
  zulu,
  foojay, // Java package discovery
  quilt_maven,
};

struct EndpointSetting {
  Endpoint endpoint;
  std::string_view variable;
  std::string_view default_base;
};

// Every endpoint with its variable and default, in declaration order.
std::span<const EndpointSetting> endpoint_settings();

// The base address of `endpoint`: the variable's value when it is set and not empty, else the
// default; without a trailing "/", so callers append paths that start with "/". A mirror preset
// does not change it: the address built on the default is mapped like every other one.
std::string endpoint_base(Endpoint endpoint);

// The mirror preset of CORVANE_MIRROR, its root (CORVANE_MIRROR_URL or the public one) and the
// order of CORVANE_MIRROR_FALLBACK.
struct MirrorSettings {
  bool bmclapi = false;
  std::string root;            // without a trailing "/"; empty without a preset
  bool official_first = false; // else the mirror is asked first
};

inline constexpr std::string_view bmclapi_public_root = "https://bmclapi2.bangbang93.com";

// The settings, or why they cannot be used (an unknown preset or order, a root that may not be
// fetched). While they are wrong, no request is made.
std::expected<MirrorSettings, std::string> mirror_settings();

// Where a request for `url` goes: `primary` first and, when a preset gives the address a second
// source, `fallback` once when the first fails.
struct UrlSources {
  std::string primary;
  std::optional<std::string> fallback;
};

// The one mapping: a URL under a known public base of a service gets that service's configured
// base (its variable, else the preset's layout) with the rest of the path kept; any other URL, and
// one whose service keeps its public address, is returned as it is. Wrong mirror settings count as
// no preset here (requests are refused before they get this far).
UrlSources url_sources(std::string_view url);
inline std::string map_url(std::string_view url) { return url_sources(url).primary; }

// How many downloads run at once: the engine's own limit, lower under a preset whose service
// limits its clients.
std::size_t download_concurrency(std::size_t own_limit);

// What one host gets from the launcher at most: `requests` in flight (streams over HTTP/2) and
// `connections` open. Over HTTP/1.1 a request holds its connection, so there the lower applies.
struct HostLimits {
  std::size_t requests;
  std::size_t connections;
};
// The whole number (1 to 1024) of CORVANE_HOST_REQUESTS when it is set, else 256 requests; the
// connections are as many, up to 64.
HostLimits host_limits();

} // namespace corvane::net
