// Loader libraries named by Maven coordinates: their paths and addresses, their checksums and sizes
// looked up where the profile lacks them, and the merge of a loader's list into the vanilla list.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "loaders/loader_profiles.h"
#include "loaders/version.h"

namespace corvane::loaders {

struct MavenLocation {
  std::string path; // group/as/folders/artifact/version/artifact-version.jar
  std::string url;  // base, "/", path
};

// group/as/folders/artifact/version/artifact-version[-classifier].extension, put together as
// given (callers check that the result is confined).
std::string maven_path(std::string_view group, std::string_view artifact, std::string_view version,
                       std::optional<std::string_view> classifier, std::string_view extension);

// The path and address of `name` (group:artifact:version[:ignored...]) below `base` (trailing "/"
// removed). Both are empty when the name has fewer than three pieces or the path would not be a
// confined relative path (an empty or dot-led group, "..", "\", characters Windows forbids).
MavenLocation maven_library_location(std::string_view name, std::string_view base);

// The path of a version document's library name, group:artifact:version[:classifier][@extension]
// (extension "jar" by default; an empty classifier counts as none), or nothing when the name has
// fewer than three pieces or the path would not be a confined relative path.
std::optional<std::string> maven_artifact_path(std::string_view name);

// True when `path` is a relative "/"-separated path whose every piece is one safe file name: no
// root, no drive, no ":" or "\", no "." or ".." and no empty piece.
bool is_confined_library_path(std::string_view path);

// What a ".sha1" file says: its first word when that is exactly 40 bytes long.
std::optional<std::string> checksum_file_word(std::string_view body);

// A Content-Length value as a size: an unsigned decimal that fits 64 bits, optionally led by "+",
// and only visible ASCII or tabs in the value.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// Resolution never fails: a lookup that goes wrong leaves the checksum or size absent. A stop
// request abandons the lookups still running (their fields stay absent).
Library resolve_fabric_library(const FabricLibrary &library, std::stop_token stop = {});
Library resolve_quilt_library(const QuiltLibrary &library, std::stop_token stop = {});

// All libraries of a profile at once, in profile order whatever order they finish in. Without
// `look_up` nothing is asked of the network: what the profile does not give stays absent.
std::vector<Library> resolve_fabric_libraries(const std::shared_ptr<const FabricMetaData> &profile,
                                              std::stop_token stop = {}, bool look_up = true);
std::vector<Library> resolve_quilt_libraries(const std::shared_ptr<const QuiltMetaData> &profile,
                                             std::stop_token stop = {}, bool look_up = true);

// group:artifact of a coordinate, or the whole name when it has no ":".
std::string library_group_artifact_key(std::string_view name);

// The libraries of a loader's document joined to the game's: the loader's, then the game's
// whose group:artifact and classifier the loader does not name (a library and its natives JAR
// are two; two versions of one are not). Within one list a later library with a key already
// seen takes the earlier one's place.
std::vector<Library> merge_loader_libraries(const std::vector<Library> &game,
                                            const std::vector<Library> &loader);

} // namespace corvane::loaders
