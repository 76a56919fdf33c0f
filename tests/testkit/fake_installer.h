// Installer JARs for tests: the fake Forge/NeoForge installer (tools/fake-installer) with an install
// profile, a version document and its script added, as a loader's Maven repository serves it.
// Header-only: testkit itself does not link the archive module; the tests that include this do.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "archive/zip_reader.h"
#include "archive/zip_writer.h"

namespace corvane::testkit {

// The built fake installer program (its classes and manifest only).
inline std::string fake_installer_program_jar() { return CORVANE_FAKE_INSTALLER_JAR; }

struct FakeInstallerJar {
  std::string install_profile = R"({"libraries":[]})"; // install_profile.json
  std::string version_json = "{}";                     // version.json
  // fake-installer.txt: the steps of the run (see FakeInstaller.java).
  std::string script;
};

// The bytes of an installer JAR: the program's entries, then the three documents.
inline std::string make_fake_installer_jar(const FakeInstallerJar &jar) {
  auto program = archive::ZipReader::open(fake_installer_program_jar());
  if (!program) throw std::runtime_error("cannot open the fake installer program");
  archive::ZipWriter writer;
  for (const auto &entry : program->entries()) {
    if (entry.is_directory()) {
      (void)writer.add_directory(entry.name);
      continue;
    }
    auto content = program->read(entry);
    if (!content) throw std::runtime_error("cannot read " + entry.name);
    (void)writer.add(entry.name, *content);
  }
  (void)writer.add("install_profile.json", jar.install_profile);
  (void)writer.add("version.json", jar.version_json);
  (void)writer.add("fake-installer.txt", jar.script);
  auto bytes = writer.finish();
  if (!bytes) throw std::runtime_error("cannot write the installer JAR");
  return std::move(*bytes);
}

} // namespace corvane::testkit
