// The remote services the launcher talks to: each base address is a setting with a public default
// that an environment variable replaces (a mirror, or the local mirror of the tests).
#pragma once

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
};

struct EndpointSetting {
  Endpoint endpoint;
  std::string_view variable;
  std::string_view default_base;
};

// Every endpoint with its variable and default, in declaration order.
std::span<const EndpointSetting> endpoint_settings();

// The base address of `endpoint`: the variable's value when it is set and not empty, else the
// default; without a trailing "/", so callers append paths that start with "/".
std::string endpoint_base(Endpoint endpoint);

} // namespace corvane::net
