// How the Fabric and Quilt loader profiles are read: one field declaration per record.
#pragma once

#include "loaders/loader_profiles.h"
#include "json/json.h"

namespace corvane::json {

// Describes the Fabric and Quilt profiles to the JSON layer by specialising Record for each type,
// with a name and a tuple that ties JSON keys to members. The keys keep the JSON spelling, so
// "inheritsFrom" fills inherits_from. Members declared optional are the std::optional ones, and
// the two must be changed together. C++ needs a specialisation to be declared before its first
// use.
template <> struct Record<loaders::FabricArguments> {
  static constexpr std::string_view name = "FabricArguments";
  static auto fields() {
    using T = loaders::FabricArguments;
    return std::make_tuple(required("game", &T::game), required("jvm", &T::jvm));
  }
};

template <> struct Record<loaders::FabricLibrary> {
  static constexpr std::string_view name = "FabricLibrary";
  static auto fields() {
    using T = loaders::FabricLibrary;
    // An absent "url" makes the resolver use the Fabric Maven repository, and an absent "sha1" or
    // "size" can be looked up. The other sums play no part there.
    return std::make_tuple(required("name", &T::name), optional("url", &T::url),
                           optional("md5", &T::md5), optional("sha1", &T::sha1),
                           optional("sha256", &T::sha256), optional("sha512", &T::sha512),
                           optional("size", &T::size));
  }
};

template <> struct Record<loaders::FabricMetaData> {
  static constexpr std::string_view name = "FabricMetaData";
  static auto fields() {
    using T = loaders::FabricMetaData;
    return std::make_tuple(
        required("arguments", &T::arguments), required("id", &T::id),
        required("inheritsFrom", &T::inherits_from), required("libraries", &T::libraries),
        required("mainClass", &T::main_class), required("releaseTime", &T::release_time),
        required("time", &T::time), required("type", &T::type));
  }
};

template <> struct Record<loaders::QuiltGame> {
  static constexpr std::string_view name = "Game";
  static auto fields() {
    using T = loaders::QuiltGame;
    // Unlike Fabric's arguments, these may come without "jvm", so the two loaders cannot share one
    // record.
    return std::make_tuple(required("game", &T::game), optional("jvm", &T::jvm));
  }
};

template <> struct Record<loaders::QuiltLibrary> {
  static constexpr std::string_view name = "QuiltLibrary";
  static auto fields() {
    using T = loaders::QuiltLibrary;
    // The address is required because the resolver has no default to put in its place.
    return std::make_tuple(required("name", &T::name), required("url", &T::url));
  }
};

template <> struct Record<loaders::QuiltMetaData> {
  static constexpr std::string_view name = "QuiltMetaData";
  static auto fields() {
    using T = loaders::QuiltMetaData;
    // The keys are the same eight as Fabric's; the argument and library types differ.
    return std::make_tuple(required("id", &T::id), required("inheritsFrom", &T::inherits_from),
                           required("type", &T::type), required("mainClass", &T::main_class),
                           required("arguments", &T::arguments),
                           required("libraries", &T::libraries),
                           required("releaseTime", &T::release_time), required("time", &T::time));
  }
};

} // namespace corvane::json
