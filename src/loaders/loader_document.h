// A mod loader's version document, as its installer (or its metadata service) writes it for the
// game's own launcher, and the way the version format joins a document that names the game's
// version in "inheritsFrom" to that version. Every loader (Forge old and new, NeoForge, Fabric,
// Quilt) is read and joined by this one rule.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loaders/version.h"
#include "platform/target.h"
#include "json/reader.h"

namespace corvane::loaders {

struct LoaderDocument {
  std::string main_class; // empty: the game's
  std::vector<std::string> game;
  // Absent when the document has no "arguments"."jvm" list.
  std::optional<std::vector<std::string>> jvm;
  // An older document's "minecraftArguments": the whole game command line, the game's own part
  // included, so it takes the place of the game's arguments.
  std::optional<std::vector<std::string>> minecraft_arguments;
  std::vector<Library> libraries;
  bool operator==(const LoaderDocument &) const = default;
};

// Reads a loader's document for `target`. Arguments that are neither a text nor a ruled object
// are passed over, as for the game's own document, and so are libraries whose rules leave them
// out. What cannot be read is an error that names `source` (the document's file): a top level or
// list of the wrong kind, a library name with fewer than three pieces, a library path that would
// leave the libraries folder.
std::expected<LoaderDocument, std::string>
read_loader_document(const json::Value &document, std::string_view source,
                     const platform::TargetPlatform &target = platform::host_target());

// The game's version with the loader's document joined to it: the loader's libraries, then the
// game's whose group:artifact[:classifier] the loader does not name; the loader's main class;
// the game's arguments, then the loader's (the loader's "minecraftArguments" in place of the
// game's); every other field the game's. There is a JVM list when either has one.
Version merge_loader_document(const Version &game, const LoaderDocument &loader);

} // namespace corvane::loaders
