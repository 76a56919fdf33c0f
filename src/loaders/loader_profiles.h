// The Fabric and Quilt loader profiles as their metadata services publish them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::loaders {

struct FabricArguments {
  std::vector<std::string> game;
  std::vector<std::string> jvm;
};

struct FabricLibrary {
  std::string name;               // group:artifact:version
  std::optional<std::string> url; // repository root; absent: the Fabric Maven repository
  std::optional<std::string> md5;
  std::optional<std::string> sha1;
  std::optional<std::string> sha256;
  std::optional<std::string> sha512;
  std::optional<std::uint64_t> size;
};

struct FabricMetaData {
  FabricArguments arguments;
  std::string id;
  std::string inherits_from;
  std::vector<FabricLibrary> libraries;
  std::string main_class;
  std::string release_time;
  std::string time;
  std::string type;
};

struct QuiltGame {
  std::vector<std::string> game;
  std::optional<std::vector<std::string>> jvm; // absent from most profiles
};

struct QuiltLibrary {
  std::string name;
  std::string url; // repository root; Quilt has no default repository
};

struct QuiltMetaData {
  std::string id;
  std::string inherits_from;
  std::string type;
  std::string main_class;
  QuiltGame arguments;
  std::vector<QuiltLibrary> libraries;
  std::string release_time;
  std::string time;
};

} // namespace corvane::loaders
