// The pieces the mirror's world is written with: the writer of served files, Maven paths, and
// JARs that hold real packages (so that a module layer built from them fails where a real one
// does).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/zip_writer.h"
#include "mirror/world.h"

namespace corvane::mirror {

using Json = nlohmann::ordered_json;

// A Maven coordinate "group:artifact:version[:classifier][@extension]" as a repository path
// (extension "jar" unless given).
std::string maven_path(std::string_view name);

class Writer {
public:
  Writer(std::filesystem::path www, std::string base) : www_(std::move(www)), base_(std::move(base)) {}

  // Writes the file served at `route` ("/a/b"); returns its absolute address.
  std::expected<std::string, std::string> put(const std::string &route, std::string_view bytes);

  // A Maven artifact with its ".sha1" beside it, as repositories publish them.
  std::expected<std::string, std::string> put_maven(std::string_view prefix, const std::string &path,
                                                    std::string_view bytes);

  const std::string &base() const { return base_; }
  World world() const {
    World w = world_;
    w.www = www_;
    return w;
  }

private:
  std::filesystem::path www_;
  std::string base_;
  World world_;
};

// A class file of an empty public class `internal_name` ("a/b/C"), as javac would write it for
// Java 8: enough for a module system that takes a JAR's packages from its class entries.
std::string class_file(std::string_view internal_name);

// What a mirror JAR holds beyond its manifest and its one text entry (which makes its bytes
// unique): an empty class in each package, and the module name its manifest gives.
struct JarShape {
  std::vector<std::string> packages;     // "org.objectweb.asm"
  std::optional<std::string> module_name; // Automatic-Module-Name
  std::size_t padding = 0; // a stored entry of this many bytes that do not compress
};

std::expected<std::string, std::string> small_jar(const std::string &name, const JarShape &shape = {});

// Adds the entries of the archive `bytes` to `out` (folders as folders, each file with its own
// method), except META-INF/MANIFEST.MF when `manifest` is given: that entry gets `manifest`.
std::expected<void, std::string> copy_jar_entries(std::string_view bytes, archive::ZipWriter &out,
                                                  std::optional<std::string_view> manifest = {});

// The entries of the installer program (options.installer_jar) into `out`; nothing without one.
std::expected<void, std::string> installer_base(const WorldOptions &options,
                                                archive::ZipWriter &out);

// A library's "downloads"."artifact" entry for `bytes` served at `url`.
Json artifact(const std::string &path, const std::string &url, std::string_view bytes);

} // namespace corvane::mirror
