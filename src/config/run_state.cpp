// Reading, writing and pruning run-state.json beside config.json.
#include "config/run_state.h"

#include <algorithm>
#include <set>

#include "config/defaults.h"
#include "platform/file.h"
#include "platform/utf8.h"
#include "util/files.h"
#include "util/text.h"

namespace corvane::config {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoConfigDir = "无法解析配置文件目录";
constexpr std::string_view kCreateConfigDirFailed = "创建配置目录失败: ";
constexpr std::string_view kReadFailed = "读取运行状态失败: ";
constexpr std::string_view kWriteFailed = "写入运行状态失败: ";
constexpr std::string_view kRenameFailed = "更新运行状态失败: ";
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

std::string with_cause(std::string_view phrase, const std::error_code &ec) {
  return std::string(phrase) + util::io_error_text(ec);
}

} // namespace

std::expected<fs::path, std::string> config_dir_path() {
  auto file = config_file_path();
  if (!file) return std::unexpected(file.error());
  if (!file->has_parent_path()) return std::unexpected(std::string(kNoConfigDir));
  fs::path dir = file->parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(with_cause(kCreateConfigDirFailed, ec));
  return dir;
}

std::expected<fs::path, std::string> run_state_file_path() {
  auto dir = config_dir_path();
  if (!dir) return std::unexpected(dir.error());
  return *dir / "run-state.json";
}

std::expected<CliRunStateFile, std::string> read_run_state_file(const fs::path &file) {
  std::error_code ec;
  auto status = fs::status(file, ec);
  if (status.type() == fs::file_type::not_found) return CliRunStateFile{};
  if (ec) return std::unexpected(with_cause(kReadFailed, ec));
  auto text = util::read_file(file);
  if (!text) return std::unexpected(with_cause(kReadFailed, text.error()));
  if (!platform::is_valid_utf8(*text))
    return std::unexpected(std::string(kReadFailed) + std::string(kNotUtf8));
  // A damaged file counts as empty and stays as it is until the next write replaces it.
  auto parsed = json::from_json<CliRunStateFile>(*text);
  if (!parsed) return CliRunStateFile{};
  return std::move(*parsed);
}

std::expected<void, std::string>
write_run_state_file(const fs::path &file, const std::vector<CliRunStateEntry> &entries) {
  std::string bytes = json::to_pretty_json(CliRunStateFile{entries});
  // Through an unpredictable temporary name beside the file: a fixed one could be planted as a
  // link. The temporary file never outlives a failed write; one left by a killed process is swept.
  util::sweep_stale_temporary_files(file.parent_path());
  auto target = util::final_link_target(file);
  if (!target) return std::unexpected(with_cause(kWriteFailed, target.error()));
  auto temporary = util::create_temporary_file(*target);
  if (!temporary) return std::unexpected(with_cause(kWriteFailed, temporary.error()));
  auto written = temporary->file.write_all(bytes);
  if (written) written = temporary->file.sync();
  if (auto closed = temporary->file.close(); !closed && written)
    written = std::unexpected(closed.error());
  if (!written) {
    (void)platform::remove_file(temporary->path);
    return std::unexpected(with_cause(kWriteFailed, written.error()));
  }
  if (auto replaced = platform::replace_file(temporary->path, *target); !replaced) {
    (void)platform::remove_file(temporary->path);
    return std::unexpected(with_cause(kRenameFailed, replaced.error()));
  }
  return {};
}

std::expected<CliRunStateFile, std::string> read_run_state() {
  auto file = run_state_file_path();
  if (!file) return std::unexpected(file.error());
  return read_run_state_file(*file);
}

std::expected<void, std::string> write_run_state(const std::vector<CliRunStateEntry> &entries) {
  auto file = run_state_file_path();
  if (!file) return std::unexpected(file.error());
  return write_run_state_file(*file, entries);
}

namespace {

// The file's folder locked for one read-change-write, against the same update by another
// launcher process or thread. A folder that cannot be locked leaves the update unguarded.
class RunStateLock {
public:
  explicit RunStateLock(const fs::path &file) {
    const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
    if (auto locked = platform::lock_directory(dir)) lock_ = std::move(*locked);
  }
  RunStateLock(const RunStateLock &) = delete;
  RunStateLock &operator=(const RunStateLock &) = delete;

private:
  platform::File lock_; // closed with the object, and with it the lock
};

} // namespace

std::expected<void, std::string>
update_run_state_file(const fs::path &file,
                      const std::function<bool(std::vector<CliRunStateEntry> &)> &change) {
  RunStateLock lock(file);
  auto state = read_run_state_file(file);
  if (!state) return std::unexpected(state.error());
  if (!change(state->instances)) return {};
  return write_run_state_file(file, state->instances);
}

std::expected<void, std::string>
update_run_state(const std::function<bool(std::vector<CliRunStateEntry> &)> &change) {
  auto file = run_state_file_path();
  if (!file) return std::unexpected(file.error());
  return update_run_state_file(*file, change);
}

std::expected<void, std::string> remove_run_state_entries(std::uint32_t instance_id) {
  return remove_run_state_entries_where(
      [&](const CliRunStateEntry &e) { return e.instance_id == instance_id; });
}

std::expected<void, std::string>
remove_run_state_entries_where_file(const fs::path &file,
                                    const std::function<bool(const CliRunStateEntry &)> &drop) {
  // Nothing dropped, nothing written: a missing file is not created, a damaged one not touched.
  return update_run_state_file(file, [&](std::vector<CliRunStateEntry> &entries) {
    return std::erase_if(entries, drop) > 0;
  });
}

std::expected<void, std::string>
remove_run_state_entries_where(const std::function<bool(const CliRunStateEntry &)> &drop) {
  auto file = run_state_file_path();
  if (!file) return std::unexpected(file.error());
  return remove_run_state_entries_where_file(*file, drop);
}

void push_run_state_entry(std::vector<CliRunStateEntry> &entries, CliRunStateEntry entry) {
  entries.push_back(std::move(entry));
}

} // namespace corvane::config
