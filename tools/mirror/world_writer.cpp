// The writer of the mirror's files, Maven paths and the JARs it serves.
#include "mirror/world_writer.h"

#include <fstream>
#include <functional>

#include "archive/zip_reader.h"
#include "util/files.h"
#include "util/sha1.h"

namespace corvane::mirror {

namespace fs = std::filesystem;

// Writes files under the path they are served at and builds the small archives among them. A Maven
// name becomes a path in maven_path, and put_maven passes that path on to put, which returns the
// URL that callers store in their documents. The Writer keeps running counts of files and bytes.
// The JAR helpers work in memory: class_file feeds small_jar, and installer_base uses
// copy_jar_entries to start an archive from an existing one.
std::string maven_path(std::string_view name) {
  std::string extension = "jar";
  // The extension is cut off before the split, or it would end up in the last piece:
  // a.b:c:1.0:client@lzma becomes a/b/c/1.0/c-1.0-client.lzma.
  if (auto at = name.find('@'); at != std::string_view::npos) {
    extension = std::string(name.substr(at + 1));
    name = name.substr(0, at);
  }
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    auto end = name.find(':', start);
    pieces.emplace_back(name.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // A name needs at least group, artifact and version: with fewer pieces, at throws
  // std::out_of_range. Only the group has its dots turned into slashes.
  std::string group = pieces.at(0);
  for (char &c : group)
    if (c == '.') c = '/';
  std::string file = pieces.at(1) + "-" + pieces.at(2);
  if (pieces.size() > 3) file += "-" + pieces[3];
  return group + "/" + pieces[1] + "/" + pieces[2] + "/" + file + "." + extension;
}

std::expected<std::string, std::string> Writer::put(const std::string &route,
                                                    std::string_view bytes) {
  // The leading slash must go: joining an absolute path would replace www_ instead of extending
  // it.
  fs::path file = www_ / route.substr(1);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec)
    return std::unexpected("cannot create " + file.parent_path().string() + ": " + ec.message());
  // A generated world is thrown away on the next start: no need to sync each file to disk.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the one check after it catches a failed open, write or flush.
  // The counts grow only when it passes.
  out.close();
  if (!out) return std::unexpected("cannot write " + file.string());
  ++world_.file_count;
  world_.byte_count += bytes.size();
  return base_ + route;
}

std::expected<std::string, std::string>
Writer::put_maven(std::string_view prefix, const std::string &path, std::string_view bytes) {
  const std::string route = std::string(prefix) + "/" + path;
  // The checksum file holds the bare hex digest of the same bytes and counts as a file of its own.
  // The URL returned in the end is that of the artifact.
  if (auto sha = put(route + ".sha1", util::sha1_hex(bytes)); !sha) return sha;
  return put(route, bytes);
}

std::string class_file(std::string_view internal_name) {
  std::string out;
  auto u1 = [&](unsigned v) { out.push_back(static_cast<char>(v & 0xFF)); };
  auto u2 = [&](unsigned v) {
    u1(v >> 8);
    u1(v);
  };
  auto utf8 = [&](std::string_view text) {
    u1(1);
    // The length field has two bytes, so a name can be at most 65535 bytes long.
    u2(static_cast<unsigned>(text.size()));
    out.append(text);
  };
  for (unsigned byte : {0xCAu, 0xFEu, 0xBAu, 0xBEu})
    u1(byte);
  u2(0);  // minor version
  u2(52); // Java 8
  // The format stores one more than the number of entries, as index 0 is not used.
  u2(5);  // constant pool entries 1 to 4
  u1(7);  // #1 Class #2
  u2(2);
  utf8(internal_name);
  u1(7); // #3 Class #4
  u2(4);
  utf8("java/lang/Object");
  u2(0x0021); // public, super
  u2(1);      // this class
  u2(3);      // super class
  u2(0);      // interfaces
  u2(0);      // fields
  u2(0);      // methods
  u2(0);      // attributes
  return out;
}

std::expected<std::string, std::string> small_jar(const std::string &name, const JarShape &shape) {
  archive::ZipWriter zip;
  std::string manifest = "Manifest-Version: 1.0\r\n";
  if (shape.module_name) manifest += "Automatic-Module-Name: " + *shape.module_name + "\r\n";
  bool ok = zip.add("META-INF/MANIFEST.MF", manifest + "\r\n").has_value() &&
            zip.add("corvane-mirror/" + name + ".txt", "corvane mirror artifact " + name + "\n")
                .has_value();
  // An automatic module takes its packages from the class files in the JAR, so one class is enough
  // to make a package exist.
  for (const auto &package : shape.packages) {
    std::string folder = package;
    for (char &c : folder)
      if (c == '.') c = '/';
    ok = ok && zip.add(folder + "/Mirror.class", class_file(folder + "/Mirror")).has_value();
  }
  if (shape.padding > 0) {
    std::string bytes(shape.padding, '\0');
    // A xorshift generator never leaves state 0, so the lowest bit is set. Seeding from the name
    // lets the padding of different JARs differ, and storing it uncompressed keeps the archive
    // close to the size asked for.
    std::uint64_t state = std::hash<std::string>{}(name) | 1;
    for (auto &b : bytes) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      b = static_cast<char>(state);
    }
    ok = ok && zip.add("corvane-mirror/padding.bin", bytes, archive::Method::Stored).has_value();
  }
  if (!ok) return std::unexpected("cannot build the JAR of " + name);
  auto bytes = zip.finish();
  if (!bytes) return std::unexpected("cannot build the JAR of " + name);
  return std::move(*bytes);
}

std::expected<void, std::string> copy_jar_entries(std::string_view bytes, archive::ZipWriter &out,
                                                  std::optional<std::string_view> manifest) {
  auto reader = archive::ZipReader::open_memory(bytes);
  if (!reader) return std::unexpected("cannot read a JAR: " + reader.error().message());
  bool replaced_any = false;
  for (const auto &entry : reader->entries()) {
    if (entry.is_directory()) {
      if (!out.add_directory(entry.name))
        return std::unexpected("cannot copy the JAR entry " + entry.name);
      continue;
    }
    const bool replaced = manifest && entry.name == "META-INF/MANIFEST.MF";
    replaced_any = replaced_any || replaced;
    auto content = replaced ? std::expected<std::string, archive::ArchiveError>(*manifest)
                            : reader->read(entry);
    auto method = entry.method == 0 ? archive::Method::Stored : archive::Method::Deflate;
    if (!content || !out.add(entry.name, *content, method))
      return std::unexpected("cannot copy the JAR entry " + entry.name);
  }
  // Reached when a manifest was given but the source JAR had none to replace; otherwise the new
  // text already took the old entry's place in the order.
  if (manifest && !replaced_any && !out.add("META-INF/MANIFEST.MF", *manifest))
    return std::unexpected(std::string("cannot add a JAR's manifest"));
  return {};
}

std::expected<void, std::string> installer_base(const WorldOptions &options,
                                                archive::ZipWriter &out) {
  if (!options.installer_jar) return {};
  auto bytes = util::read_file(*options.installer_jar);
  if (!bytes)
    return std::unexpected("cannot read the installer " + options.installer_jar->string() + ": " +
                           bytes.error().message());
  return copy_jar_entries(*bytes, out);
}

// The hash and size come from bytes, so pass exactly what was put at url.
Json artifact(const std::string &path, const std::string &url, std::string_view bytes) {
  return Json{
      {"path", path}, {"sha1", util::sha1_hex(bytes)}, {"size", bytes.size()}, {"url", url}};
}

} // namespace corvane::mirror
