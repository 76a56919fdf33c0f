// Generation of the mirror's Java runtimes and the answers of Temurin's release query. Each answer
// is built from the archive it names, so its checksum and size are those of the bytes served.
#include "mirror/java_world.h"

#include <vector>

#include "mirror/world_writer.h"

#include "archive/tar_gz_writer.h"
#include "archive/zip_writer.h"
#include "util/files.h"
#include "util/sha256.h"

namespace corvane::mirror {

namespace fs = std::filesystem;

namespace {

// Builds six Java runtime archives, three releases for two systems, and stores each with a
// checksum file and a prepared JSON answer. write_java_world walks both tables: it packs an
// archive, stores it and hashes the same bytes, and only then can release_answer describe it,
// since the answer needs the link that storing returns. answer_route ties the writing side to the
// reading side: temurin_assets_answer rebuilds the same route to find the stored answer. A fault
// changes only the parsed copy that is returned, and the file under www stays as it was.
struct Release {
  int major;
  std::string folder;          // the archive's one top folder
  std::string release_name;    // Temurin's name of the release
  std::string openjdk_version; // as version_data gives it
  std::string semver;
  // The update number: 12 in 17.0.12+7, but 422 for Java 8, whose version reads 8u422.
  int security;
  int build;
  std::string file_version; // in the archive's file name
  std::string java_version; // JAVA_VERSION of the release file
};

const Release kReleases[] = {
    {8, "jdk8u422-b05-jre", "jdk8u422-b05", "1.8.0_422-b05", "8.0.422+5", 422, 5, "8u422b05",
     "1.8.0_422"},
    {17, "jdk-17.0.12+7-jre", "jdk-17.0.12+7", "17.0.12+7", "17.0.12+7", 12, 7, "17.0.12_7",
     "17.0.12"},
    {21, "jdk-21.0.4+7-jre", "jdk-21.0.4+7", "21.0.4+7", "21.0.4+7", 4, 7, "21.0.4_7", "21.0.4"},
};

// The os value goes into the archive's name, the answer and its route, os_name only into the
// release file, and extension also decides which archive writer is used.
struct System {
  const char *os;      // as Temurin names it
  const char *os_name; // OS_NAME of the release file
  const char *extension;
};
const System kSystems[] = {{"linux", "Linux", "tar.gz"}, {"windows", "Windows", "zip"}};

// Fixed rather than read from the clock, so the times in the answers do not change from run to
// run.
constexpr const char *kTime = "2024-07-17T09:00:00Z";

// Bytes that do not compress, the same for the same seed (splitmix64).
std::string incompressible(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  std::uint64_t x = seed;
  for (std::size_t i = 0; i < size; i += 8) {
    // Each step yields eight bytes. The sum and the products below are meant to wrap, which
    // unsigned arithmetic defines.
    x += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // The low byte of z goes first. The second condition cuts the last step short: with a size of
    // 10, the step at i = 8 writes only two bytes.
    for (std::size_t k = 0; k < 8 && i + k < size; ++k)
      out[i + k] = static_cast<char>(z >> (8 * k));
  }
  return out;
}

// Where the world keeps the release query's answer for a major version, os, architecture and
// image type.
std::string answer_route(std::string_view major, std::string_view os,
                         std::string_view architecture, std::string_view image_type) {
  // For 21, linux, x64 and jre the file name is 21-linux-x64-jre.json.
  return std::string(kTemurinPrefix) + "/assets-answers/" + std::string(major) + "-" +
         std::string(os) + "-" + std::string(architecture) + "-" + std::string(image_type) +
         ".json";
}

// The release file as Temurin's runtimes carry it.
std::string release_file(const Release &r, const System &s) {
  return "IMPLEMENTOR=\"Eclipse Adoptium\"\nIMPLEMENTOR_VERSION=\"Temurin-" + r.openjdk_version +
         "\"\nJAVA_RUNTIME_VERSION=\"" + r.openjdk_version + "\"\nJAVA_VERSION=\"" +
         r.java_version + "\"\nJAVA_VERSION_DATE=\"2024-07-16\"\nOS_ARCH=\"x86_64\"\nOS_NAME=\"" +
         s.os_name + "\"\n";
}

// One release of the release query's answer, with its one binary, as Temurin shapes it.
Json release_answer(const Release &r, const System &s, const std::string &name,
                    const std::string &link, const std::string &sha256, std::uint64_t size) {
  const std::string tag_link = "https://github.com/adoptium/temurin" + std::to_string(r.major) +
                               "-binaries/releases/tag/" + r.release_name;
  Json package = {{"checksum", sha256},
                  {"checksum_link", link + ".sha256.txt"},
                  {"download_count", 1},
                  {"link", link},
                  {"metadata_link", link + ".json"},
                  {"name", name},
                  {"signature_link", link + ".sig"},
                  {"size", size}};
  // The architecture and image type are fixed here and must agree with the "x64" and "jre" that
  // write_java_world passes to answer_route, or a query would find an answer about another binary.
  Json binary = {
      {"architecture", "x64"}, {"download_count", 1},   {"heap_size", "normal"},
      {"image_type", "jre"},   {"jvm_impl", "hotspot"}, {"os", s.os},
      {"package", package},    {"project", "jdk"},      {"scm_ref", r.release_name + "_adopt"},
      {"updated_at", kTime}};
  return Json{{"binaries", Json::array({binary})},
              {"download_count", 1},
              {"id", "corvane-mirror-" + r.release_name},
              {"release_link", tag_link},
              {"release_name", r.release_name},
              {"release_type", "ga"},
              {"timestamp", kTime},
              {"updated_at", kTime},
              {"vendor", "eclipse"},
              {"version_data",
               {{"build", r.build},
                {"major", r.major},
                {"minor", 0},
                {"openjdk_version", r.openjdk_version},
                {"security", r.security},
                {"semver", r.semver}}}};
}

} // namespace

std::expected<void, std::string> write_java_world(Writer &w, const WorldOptions &options) {
  const std::string java =
      options.java_program ? "'" + options.java_program->string() + "'" : std::string("java");
  // The machine's java behind a script that notes each call where the tests ask it to.
  const std::string log_variable(kJavaCallLogVariable);
  // With the variable unset or empty nothing is logged. "$*" joins the arguments into one line for
  // the log, while "$@" hands them on one by one. exec replaces the shell, so the caller gets
  // java's own exit status.
  const std::string script = "#!/bin/sh\n[ -z \"$" + log_variable +
                             "\" ] || printf '%s\\n' \"$*\" >> \"$" + log_variable + "\"\nexec " +
                             java + " \"$@\"\n";
  // Without a Windows program the two .exe entries hold the script's text, which keeps the ZIP's
  // layout the same either way.
  std::string windows_java = script;
  if (options.windows_java_program) {
    auto bytes = util::read_file(*options.windows_java_program);
    if (!bytes)
      return std::unexpected("cannot read " + options.windows_java_program->string() + ": " +
                             bytes.error().message());
    windows_java = std::move(*bytes);
  }
  // The bulk is made once per release and shared by both of its archives. The major version is
  // part of the seed, so releases differ from each other. A runtime_size of 0 leaves modules
  // empty, and then no lib/modules entry is added.
  for (const auto &r : kReleases) {
    const std::string top = r.folder + "/";
    // A real runtime's bulk is lib/modules, which does not compress much.
    const std::string modules =
        options.runtime_size ? incompressible(options.runtime_size, 0x636f7276616e65ULL + r.major)
                             : std::string();
    for (const auto &s : kSystems) {
      const std::string release = release_file(r, s);
      // Starts out as a failure, so the ZIP branch need only assign on success and one check after
      // both branches covers them.
      std::expected<std::string, std::string> archive = std::unexpected(std::string());
      // The string_view makes this a comparison of characters; two const char pointers would be
      // compared by address.
      if (std::string_view(s.extension) == "tar.gz") {
        archive::TarGzWriter tar;
        // The first add that fails ends the chain. Mode 0755 gives bin/java its execute bit,
        // without which the unpacked script could not be started.
        if (!tar.add_directory(top) || !tar.add_directory(top + "bin") ||
            !tar.add(top + "bin/java", script, 0755) || !tar.add(top + "release", release) ||
            (!modules.empty() && !tar.add(top + "lib/modules", modules)))
          return std::unexpected("cannot build the Java runtime archive");
        // Bytes that do not compress gain nothing from the encoder's search, and cost it seconds.
        archive = tar.finish(modules.empty() ? -1 : 0);
      } else {
        archive::ZipWriter zip;
        if (!zip.add_directory(top) || !zip.add_directory(top + "bin") ||
            !zip.add(top + "bin/java.exe", windows_java) ||
            !zip.add(top + "bin/javaw.exe", windows_java) || !zip.add(top + "release", release) ||
            (!modules.empty() && !zip.add(top + "lib/modules", modules, archive::Method::Stored)))
          return std::unexpected("cannot build the Java runtime archive");
        auto bytes = zip.finish();
        if (bytes) archive = std::move(*bytes);
      }
      if (!archive) return std::unexpected("cannot build the Java runtime archive");
      const std::string name = "OpenJDK" + std::to_string(r.major) + "U-jre_x64_" + s.os +
                               "_hotspot_" + r.file_version + "." + s.extension;
      const std::string route = std::string(kTemurinPrefix) + "/binaries/" + name;
      // The archive goes first because the answer carries the link returned here. The bytes are
      // still needed below for the checksum and the size.
      auto link = w.put(route, *archive);
      if (!link) return std::unexpected(link.error());
      const std::string sha256 = util::sha256_hex(*archive);
      if (auto put = w.put(route + ".sha256.txt", sha256 + "  " + name + "\n"); !put)
        return std::unexpected(put.error());
      // The query's answer is a list of releases, so even a single one is wrapped in an array;
      // temurin_assets_answer loops over it.
      const Json answer =
          Json::array({release_answer(r, s, name, *link, sha256, archive->size())});
      if (auto put = w.put(answer_route(std::to_string(r.major), s.os, "x64", "jre"),
                           answer.dump(2));
          !put)
        return std::unexpected(put.error());
    }
  }
  return {};
}

std::optional<RuntimeFault> parse_runtime_fault(std::string_view text) {
  if (text == "none") return RuntimeFault::none;
  if (text == "sha256") return RuntimeFault::sha256;
  if (text == "size") return RuntimeFault::size;
  if (text == "no-checksum") return RuntimeFault::no_checksum;
  return std::nullopt;
}

std::optional<std::string> temurin_assets_answer(const fs::path &www, std::string_view major,
                                                 std::string_view os, std::string_view architecture,
                                                 std::string_view image_type, RuntimeFault fault) {
  // The parts become a file name, so an empty one, or one with a slash, backslash or dot such as
  // "../x", is answered like an unknown release.
  for (std::string_view part : {major, os, architecture, image_type})
    if (part.empty() || part.find_first_of("/\\.") != std::string_view::npos) return std::nullopt;
  auto text = util::read_file(www / answer_route(major, os, architecture, image_type).substr(1));
  if (!text) return std::nullopt;
  // An answer without a fault goes out exactly as stored, with no parsing and no new formatting.
  if (fault == RuntimeFault::none) return std::move(*text);
  Json answer = Json::parse(*text);
  for (auto &release : answer)
    for (auto &binary : release["binaries"]) {
      // A reference, so that the edits reach the answer that is dumped at the end. The wrong
      // checksum is itself a real SHA-256, so it has the right form and fails only when compared.
      // The missing checksum also takes its link along, so the answer does not point to the
      // checksum file either.
      Json &package = binary["package"];
      if (fault == RuntimeFault::sha256)
        package["checksum"] = util::sha256_hex("not the archive");
      else if (fault == RuntimeFault::size)
        package["size"] = package["size"].get<std::uint64_t>() + 1;
      else {
        package.erase("checksum");
        package.erase("checksum_link");
      }
    }
  return answer.dump(2);
}

} // namespace corvane::mirror
