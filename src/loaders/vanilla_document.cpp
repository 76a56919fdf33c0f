// The document readers of the version manifest and the version document.
#include "loaders/vanilla_document_json.h"

namespace corvane::loaders {

std::expected<PistonMetaManifest, json::Error> read_piston_manifest(std::string_view text) {
  return json::from_json<PistonMetaManifest>(text);
}

std::expected<VanillaMetaData, json::Error> read_vanilla_metadata(std::string_view text) {
  return json::from_json<VanillaMetaData>(text);
}

} // namespace corvane::loaders
