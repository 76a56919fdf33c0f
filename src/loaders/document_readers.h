// Readers of version documents taken as generic JSON: which document of a folder is the one to
// launch, and the libraries, arguments and rules of a parsed document. Stateless; they never fail.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loaders/version.h"
#include "platform/target.h"
#include "json/reader.h"

namespace corvane::loaders {

// Lower is better: 2 for a launcher-generated document, 1 for a main class without
// "BootstrapLauncher", 4 for a document without its JAR beside it.
unsigned version_document_score(const json::Value &document, bool jar_beside);

// The best version document lying directly in `folder`: files with the extension "json" (exactly)
// whose top level has a string "mainClass", by score and then path. A ".json" file that cannot be
// read or parsed voids the whole folder.
std::optional<std::filesystem::path> read_version_json_info(const std::filesystem::path &folder);

// The best document of the sub-folder of `folder`/"versions" that sorts first (component-wise)
// among those that hold one.
std::optional<std::filesystem::path> find_versions_folder_json(const std::filesystem::path &folder);

bool has_version_metadata(const std::filesystem::path &folder);

// Both of a folder's documents from one reading of its files: resolution needs the answer of
// has_version_metadata and then the document itself, and reads each folder only once.
struct FolderVersionDocuments {
  std::optional<std::filesystem::path> versions_folder; // find_versions_folder_json
  std::optional<std::filesystem::path> own;             // read_version_json_info
  std::string own_text; // the text of `own` as it was read (valid UTF-8)
  bool any() const { return versions_folder || own; }
  // The launch's choice: the folder's own document, else the versions-folder one. A folder that
  // holds its own document keeps it when a loader's installer later adds "versions/": the
  // instance keeps one name and root across launches.
  const std::optional<std::filesystem::path> &chosen() const { return own ? own : versions_folder; }
};
FolderVersionDocuments folder_version_documents(const std::filesystem::path &folder);

// True when the paths are in order component by component ("1.20.1/x" before "1.20.1-forge/x").
bool path_component_less(const std::filesystem::path &a, const std::filesystem::path &b);

// The texts of "arguments".`section` ("game" or "jvm"): strings as they are, and the "value" of
// objects whose rules allow them.
std::vector<std::string>
read_version_arguments(const json::Value &document, std::string_view section,
                       const platform::TargetPlatform &target = platform::host_target());

// One element of a document's "libraries": its artifact when it has "downloads"."artifact", else
// the path of its name below its "url" or the game's library repository. Nothing when its rules
// forbid it, its name is not a string, its classifier names another architecture, or (without an
// artifact) its name gives no path. A path that would leave the libraries folder counts as no path.
std::optional<Library>
library_entry_from_json(const json::Value &element,
                        const platform::TargetPlatform &target = platform::host_target());

// Whether the "rules" of `object` let it apply on `target`, by the format's rule evaluation
// (rules_allow of library_rules); rules that cannot be read disallow, no list allows.
bool rules_allow(const json::Value &object,
                 const platform::TargetPlatform &target = platform::host_target());

} // namespace corvane::loaders
