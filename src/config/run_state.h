// run-state.json: the game processes that `launch` started and that have not been seen to end.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/json.h"

namespace corvane::config {

struct CliRunStateEntry {
  std::uint32_t instance_id = 0;
  std::string instance_name;
  std::uint32_t pid = 0;
  std::string started_at; // local time, RFC 3339 with the offset
  std::string log_file;   // empty when the launch has none
  // The folder the game was started in (its "--gameDir" lies in it): what tells the game from
  // another process that has the pid now. Empty in entries of older launchers.
  std::string game_dir;
  bool operator==(const CliRunStateEntry &) const = default;
};

struct CliRunStateFile {
  std::vector<CliRunStateEntry> instances; // oldest first
  bool operator==(const CliRunStateFile &) const = default;
};

// The folder of config.json, created when missing.
std::expected<std::filesystem::path, std::string> config_dir_path();
std::expected<std::filesystem::path, std::string> run_state_file_path();

// A missing or damaged file reads as an empty list; only a file that cannot be read is an error.
std::expected<CliRunStateFile, std::string> read_run_state();
// Replaces the whole file with exactly `entries`, through run-state.json.tmp and a rename.
std::expected<void, std::string> write_run_state(const std::vector<CliRunStateEntry> &entries);
// Removes every entry of the instance; writes only when one was dropped.
std::expected<void, std::string> remove_run_state_entries(std::uint32_t instance_id);
// Removes the entries that `drop` selects (one game by its pid, say, so that another game of the
// same instance keeps its entry); writes only when one was dropped.
std::expected<void, std::string>
remove_run_state_entries_where(const std::function<bool(const CliRunStateEntry &)> &drop);
void push_run_state_entry(std::vector<CliRunStateEntry> &entries, CliRunStateEntry entry);

// The same on a file path given directly.
std::expected<CliRunStateFile, std::string> read_run_state_file(const std::filesystem::path &file);
std::expected<void, std::string> write_run_state_file(const std::filesystem::path &file,
                                                      const std::vector<CliRunStateEntry> &entries);
std::expected<void, std::string>
remove_run_state_entries_where_file(const std::filesystem::path &file,
                                    const std::function<bool(const CliRunStateEntry &)> &drop);

// Reads the entries, lets `change` alter them and writes them back when it returns true, with the
// file's folder locked meanwhile, so that two updates at once (two launcher processes) never undo
// one another. The removals above go this way too.
std::expected<void, std::string>
update_run_state_file(const std::filesystem::path &file,
                      const std::function<bool(std::vector<CliRunStateEntry> &)> &change);
std::expected<void, std::string>
update_run_state(const std::function<bool(std::vector<CliRunStateEntry> &)> &change);

} // namespace corvane::config

namespace corvane::json {

template <> struct Record<config::CliRunStateEntry> {
  static constexpr std::string_view name = "CliRunStateEntry";
  static auto fields() {
    using E = config::CliRunStateEntry;
    return std::make_tuple(required("instance_id", &E::instance_id),
                           required("instance_name", &E::instance_name), required("pid", &E::pid),
                           required("started_at", &E::started_at),
                           required("log_file", &E::log_file), defaulted("game_dir", &E::game_dir));
  }
};

template <> struct Record<config::CliRunStateFile> {
  static constexpr std::string_view name = "CliRunStateFile";
  static auto fields() {
    return std::make_tuple(required("instances", &config::CliRunStateFile::instances));
  }
};

} // namespace corvane::json
