// The records of config.json, how a text is read into them and the exact form they are written in.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/json.h"

namespace corvane::config {

struct LauncherPaths {
  std::string root_dir;
  std::string modpacks_dir;
  std::string user_data_dir;
  std::string config_file;
};

struct LauncherTestCode {
  std::string id;
  std::string code;
};

struct LauncherSettings {
  bool auto_check_update = false;
  bool show_announcements_on_startup = false;
  bool dark_mode = false;
  bool animations_enabled = false;
  std::string skin;
  std::vector<LauncherTestCode> test_codes;
  std::string pcl2_root_dir;  // empty: not set
  std::string prism_root_dir; // empty: not set
  std::string modpack_update_strategy;
};

struct JavaConfig {
  std::string jvm_path;
  std::uint32_t max_memory_mb = 0;
  bool auto_memory = false;
  std::string java_args;
};

struct Account {
  std::string id;
  std::string username;
  std::optional<std::string> avatar;
  std::string account_type; // free text; the AccountType names are the ones with a meaning
  std::optional<std::string> uuid;
  std::optional<std::string> access_token;
};

enum class AccountType { official, offline, thirdparty };

struct SelectedAccount {
  std::optional<std::string> id;
  AccountType type = AccountType::official;
};

enum class InstallState { not_installed, installing, installed, update_available, error };

struct InstancePartialFailure {
  std::uint64_t failure_count = 0;
  std::optional<std::string> record_path;
  std::optional<std::uint64_t> updated_at;
};

struct Instance {
  std::uint32_t id = 0;
  std::string name;
  std::string version;
  std::string game_version;
  std::string instance_name;
  std::string modpack_id; // a StringIdValue, held as text
  InstallState install_state = InstallState::not_installed;
  std::optional<std::uint8_t> install_progress;
  std::optional<std::string> target_version;
  std::optional<std::string> last_error;
  std::optional<InstancePartialFailure> partial_failure;
};

struct Modpack {
  std::string id; // a StringIdValue, held as text
  std::string name;
  std::string icon;
};

struct AppConfig {
  LauncherPaths paths;
  LauncherSettings launcher;
  JavaConfig java;
  std::vector<Account> accounts;
  std::vector<Instance> instances;
  std::vector<Modpack> modpacks;
  std::optional<std::uint32_t> selected_instance_id;
  std::string selected_modpack_id; // empty when none
  SelectedAccount selected_account;
};

// An identifier given as a string or an integer and held as text: a string as it is, an integer
// as its decimal digits (with "-" when negative). Use as required<StringIdValue>(key, &T::text).
struct StringIdValue {};
// The same, where null (and absence) also mean empty text.
struct OptionalStringId {};

// Reads the whole text of config.json. A missing `paths` takes the default launcher paths.
std::expected<AppConfig, json::Error> read_app_config(std::string_view text);

// The written form: two-space pretty JSON, every field in declaration order, no final line break.
std::string app_config_to_pretty_json(const AppConfig &config);

// One StringIdValue at the reader's position, as text; fails with
// "data did not match any variant of untagged enum StringIdValue" for any other value.
bool read_string_or_number_id(json::Reader &r, std::string &out);

// The readers behind read_app_config, one per record or field type, each at the reader's position.
bool read_launcher_paths(json::Reader &r, LauncherPaths &out);
bool read_launcher_settings(json::Reader &r, LauncherSettings &out);
bool read_launcher_test_code_list(json::Reader &r, std::vector<LauncherTestCode> &out);
bool read_java_config(json::Reader &r, JavaConfig &out);
bool read_account_list(json::Reader &r, std::vector<Account> &out);
bool read_selected_account(json::Reader &r, SelectedAccount &out);
bool read_account_type(json::Reader &r, AccountType &out);
bool read_instance_list(json::Reader &r, std::vector<Instance> &out);
bool read_install_state(json::Reader &r, InstallState &out);
bool read_install_progress(json::Reader &r, std::optional<std::uint8_t> &out);
bool read_instance_partial_failure(json::Reader &r, std::optional<InstancePartialFailure> &out);
bool read_modpack_list(json::Reader &r, std::vector<Modpack> &out);
bool read_optional_string_id(json::Reader &r, std::string &out);
bool read_string_id_value(json::Reader &r, std::string &out);

// The defaults that reading needs (defaults.h holds the rest): the launcher paths computed from
// the launcher folder, and "balanced".
LauncherPaths default_launcher_paths();
std::string default_modpack_update_strategy();

// The name of an enumeration value as it is written.
std::string_view account_type_name(AccountType type);
std::string_view install_state_name(InstallState state);

} // namespace corvane::config

namespace corvane::json {

template <> struct Codec<config::StringIdValue> {
  static bool read(Reader &r, std::string &out) { return config::read_string_id_value(r, out); }
  static void write(Writer &w, const std::string &text) { w.string(text); }
};
template <> struct Codec<config::OptionalStringId> {
  static bool read(Reader &r, std::string &out) { return config::read_optional_string_id(r, out); }
  static void write(Writer &w, const std::string &text) { w.string(text); }
};

template <> struct Enum<config::AccountType> {
  static constexpr std::array names{std::string_view("official"), std::string_view("offline"),
                                    std::string_view("thirdparty")};
};
template <> struct Enum<config::InstallState> {
  static constexpr std::array names{std::string_view("not_installed"),
                                    std::string_view("installing"), std::string_view("installed"),
                                    std::string_view("update_available"),
                                    std::string_view("error")};
};

template <> struct Record<config::LauncherPaths> {
  using T = config::LauncherPaths;
  static constexpr std::string_view name = "LauncherPaths";
  static auto fields() {
    return std::make_tuple(
        required("root_dir", &T::root_dir), required("modpacks_dir", &T::modpacks_dir),
        required("user_data_dir", &T::user_data_dir), required("config_file", &T::config_file));
  }
};

template <> struct Record<config::LauncherTestCode> {
  using T = config::LauncherTestCode;
  static constexpr std::string_view name = "LauncherTestCode";
  static auto fields() {
    return std::make_tuple(defaulted("id", &T::id), defaulted("code", &T::code));
  }
};

template <> struct Record<config::LauncherSettings> {
  using T = config::LauncherSettings;
  static constexpr std::string_view name = "LauncherSettings";
  static auto fields() {
    return std::make_tuple(
        required("auto_check_update", &T::auto_check_update),
        required("show_announcements_on_startup", &T::show_announcements_on_startup),
        required("dark_mode", &T::dark_mode),
        required("animations_enabled", &T::animations_enabled), defaulted("skin", &T::skin),
        defaulted("test_codes", &T::test_codes), defaulted("pcl2_root_dir", &T::pcl2_root_dir),
        defaulted("prism_root_dir", &T::prism_root_dir),
        defaulted("modpack_update_strategy", &T::modpack_update_strategy,
                  [] { return config::default_modpack_update_strategy(); }));
  }
};

template <> struct Record<config::JavaConfig> {
  using T = config::JavaConfig;
  static constexpr std::string_view name = "JavaConfig";
  static auto fields() {
    return std::make_tuple(
        required("jvm_path", &T::jvm_path), required("max_memory_mb", &T::max_memory_mb),
        defaulted("auto_memory", &T::auto_memory), required("java_args", &T::java_args));
  }
};

template <> struct Record<config::Account> {
  using T = config::Account;
  static constexpr std::string_view name = "Account";
  static auto fields() {
    return std::make_tuple(required("id", &T::id), required("username", &T::username),
                           optional("avatar", &T::avatar),
                           required("account_type", &T::account_type), defaulted("uuid", &T::uuid),
                           defaulted("access_token", &T::access_token));
  }
};

template <> struct Record<config::SelectedAccount> {
  using T = config::SelectedAccount;
  static constexpr std::string_view name = "SelectedAccount";
  static auto fields() {
    return std::make_tuple(optional("id", &T::id), required("type", &T::type));
  }
};

template <> struct Record<config::InstancePartialFailure> {
  using T = config::InstancePartialFailure;
  static constexpr std::string_view name = "InstancePartialFailure";
  static auto fields() {
    return std::make_tuple(required("failure_count", &T::failure_count),
                           defaulted("record_path", &T::record_path),
                           defaulted("updated_at", &T::updated_at));
  }
};

template <> struct Record<config::Instance> {
  using T = config::Instance;
  static constexpr std::string_view name = "Instance";
  static auto fields() {
    return std::make_tuple(
        required("id", &T::id), required("name", &T::name), required("version", &T::version),
        required("game_version", &T::game_version), required("instance_name", &T::instance_name),
        required<config::StringIdValue>("modpack_id", &T::modpack_id),
        defaulted("install_state", &T::install_state),
        defaulted("install_progress", &T::install_progress),
        defaulted("target_version", &T::target_version), defaulted("last_error", &T::last_error),
        defaulted("partial_failure", &T::partial_failure));
  }
};

template <> struct Record<config::Modpack> {
  using T = config::Modpack;
  static constexpr std::string_view name = "Modpack";
  static auto fields() {
    return std::make_tuple(required<config::StringIdValue>("id", &T::id),
                           required("name", &T::name), required("icon", &T::icon));
  }
};

template <> struct Record<config::AppConfig> {
  using T = config::AppConfig;
  static constexpr std::string_view name = "AppConfig";
  static auto fields() {
    return std::make_tuple(
        defaulted("paths", &T::paths, [] { return config::default_launcher_paths(); }),
        required("launcher", &T::launcher), required("java", &T::java),
        required("accounts", &T::accounts), required("instances", &T::instances),
        defaulted("modpacks", &T::modpacks),
        optional("selected_instance_id", &T::selected_instance_id),
        defaulted<config::OptionalStringId>("selected_modpack_id", &T::selected_modpack_id),
        required("selected_account", &T::selected_account));
  }
};

} // namespace corvane::json
