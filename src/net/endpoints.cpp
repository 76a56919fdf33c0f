// The endpoints table.
#include "net/endpoints.h"

#include "platform/platform.h"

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
};

} // namespace

std::span<const EndpointSetting> endpoint_settings() { return settings; }

std::string endpoint_base(Endpoint endpoint) {
  const auto &setting = settings[static_cast<std::size_t>(endpoint)];
  std::string base(setting.default_base);
  if (auto value = platform::env_var(std::string(setting.variable)); value && !value->empty())
    base = *value;
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  return base;
}

} // namespace corvane::net
