// The cold preflight: the job list from a "libraries" array, the bounded run of the jobs (eight
// threads, results in end order, fail fast), and the two branches of the preflight.
#include "launch/files/cold_preflight.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "install/download_engine.h"
#include "install/hash.h"
#include "launch/command_line/library_roots.h"
#include "launch/road/launch_events.h"
#include "loaders/branches.h"
#include "loaders/document_readers.h"
#include "loaders/library_rules.h"
#include "platform/file.h"
#include "platform/path_text.h"
#include "platform/target.h"
#include "platform/utf8.h"
#include "util/download_progress.h"
#include "util/files.h"
#include "util/parallel.h"
#include "util/paths.h"
#include "util/sha1.h"
#include "util/text.h"

namespace corvane::launch {

namespace fs = std::filesystem;

namespace {

// Gives null both when `object` is not an object and when the name is missing, so callers can
// chain lookups without testing types first. The pointer leads into `object` and holds only while
// that value lives unchanged.
const json::Value *member(const json::Value &object, const char *name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// A member of another type counts as missing, so a malformed entry drops out through the same null
// test as an incomplete one.
const json::Value *string_member(const json::Value &object, const char *name) {
  auto *v = member(object, name);
  return v && v->is_string() ? v : nullptr;
}

// The order matters: the size goes first, then the SHA-1. Either may be absent, and file_matches
// then leaves that check out.
ExpectedFile expected_of(const LibraryPredownloadJob &job) { return {job.size, job.sha1}; }

// The presence test of the instance's own files: there, and of the stated size when there is one.
bool present(const fs::path &path, const std::optional<std::uint64_t> &size) {
  // fs::status follows symbolic links, so a link whose target is gone counts as absent. Only the
  // size is compared, not a digest, which keeps the test cheap enough to run for each entry. With
  // a stated size of 100, a 90-byte leftover counts as absent and is fetched again.
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return false;
  if (!size) return true;
  auto length = fs::file_size(path, ec);
  return !ec && length == *size;
}

// A missing file or a failed removal is passed over: this is clean-up, and its outcome changes
// nothing for the caller.
void remove_quietly(const fs::path &path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Copies through a temporary file beside the target, so a copy cut short replaces nothing.
std::expected<void, std::error_code> copy_whole(const fs::path &source, const fs::path &target) {
  // The temporary file lies in the target's own folder so that the rename stays within one file
  // system. The process id in its name keeps two launcher processes from writing the same one.
  fs::path temporary = target.parent_path() / (util::temporary_name_base(target) + ".copy-" +
                                               std::to_string(::getpid()) + ".tmp");
  std::error_code ec;
  if (auto copied = platform::copy_file_over(source, temporary); !copied) ec = copied.error();
  if (!ec) fs::rename(temporary, target, ec);
  if (ec) {
    remove_quietly(temporary);
    return std::unexpected(ec);
  }
  return {};
}

// Tries the sources from cheapest to dearest: the file itself, the shared roots, a sibling
// instance, then the network. A source that has nothing usable passes on to the next, but an I/O
// error while copying ends the job. Several threads run this at once, which relies on no two jobs
// having the same target.
std::expected<void, std::string> run_one(const LibraryPredownloadJob &job,
                                         const SharedLibraryRoots &shared_roots,
                                         std::stop_token stop, const DownloaderSetup &setup) {
  const fs::path &target = job.target;
  if (present(target, job.size)) return {};
  if (target.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec)
      return std::unexpected("创建下载目录失败: " +
                             util::create_folder_error_text(target.parent_path(), ec));
  }

  // The target's own path below the library root, not below a "libraries" folder that the
  // artifact path itself may hold.
  if (!job.path.empty()) {
    // The roots are searched in order and the first matching copy is taken. All of them are tried
    // here, while build_library_predownload_jobs looks only at the first.
    for (const auto &root : shared_roots) {
      auto joined = util::confined_join(root, job.path);
      // A path that cannot be joined below a root ends the search of the shared roots, not the
      // job, which goes on to the sibling instances.
      if (!joined) break;
      const fs::path &candidate = *joined;
      // A shared copy is taken only when it is the file the entry names.
      if (!file_matches(candidate, expected_of(job))) continue;
      std::error_code ec;
      fs::create_directories(target.parent_path(), ec);
      if (ec) return std::unexpected("创建库缓存目标目录失败: " + util::io_error_text(ec));
      if (auto copied = copy_whole(candidate, target); !copied)
        return std::unexpected("复用外层 libraries 文件失败: " +
                               util::io_error_text(copied.error()));
      notice("[LAUNCH] 复用外层 libraries 文件: " + platform::path_to_utf8(candidate) + " -> " +
             platform::path_to_utf8(target));
      // The copy is checked at the target as well, since the shared file could have changed after
      // it was matched. If it no longer fits, the job falls through to the other sources.
      if (present(target, job.size)) return {};
      break;
    }
  }

  // An error here means that a sibling folder could not be listed to its end or a matching file
  // could not be copied. Finding no copy is not an error and gives false.
  auto reused = reuse_instance_cache_file(target, expected_of(job));
  if (!reused) return std::unexpected(std::move(reused.error()));
  if (*reused && present(target, job.size)) return {};

  // Whatever is still at the target failed the presence test, so it is cleared before the download
  // starts.
  remove_quietly(target);
  if (auto downloaded = download_file_with_fallback(job.url, target, expected_of(job), stop, setup);
      !downloaded)
    return std::unexpected(std::move(downloaded.error()));
  // Success is reported only for a file that is really in place, because the workers count the job
  // as done on this result alone.
  if (!present(target, job.size))
    return std::unexpected("下载后文件大小不匹配或文件缺失: " + platform::path_to_utf8(target));
  return {};
}

} // namespace

// Works in three passes: the entries are filtered in order into candidates, the candidates' shared
// copies are checked in parallel, and what remains becomes jobs in the same order. An unusable
// entry is skipped and does not fail the whole list.
std::vector<LibraryPredownloadJob>
build_library_predownload_jobs(const json::Value &entries, const fs::path &library_root,
                               std::string_view set_label, const SharedLibraryRoots &shared_roots) {
  struct Candidate {
    LibraryPredownloadJob job;
    std::optional<fs::path> in_shared; // its copy in the first shared root, to be checked
  };
  std::vector<Candidate> candidates;
  if (!entries.is_array()) return {};
  // Only the first shared root can make a job unnecessary, and its file is then left where it is.
  // A file found only in a later root still gives a job, and run_one copies it into the instance.
  const fs::path *shared = shared_roots.empty() ? nullptr : &shared_roots.front();
  for (const auto &entry : entries) {
    auto *downloads = member(entry, "downloads");
    auto *artifact = downloads ? member(*downloads, "artifact") : nullptr;
    if (!artifact) continue;
    auto *url = string_member(*artifact, "url");
    auto *path = string_member(*artifact, "path");
    if (!url || !path) continue;
    // A library for another system or architecture cannot be what this launch needs.
    if (!loaders::rules_allow(entry)) continue;
    // An entry without a name cannot be tested for its architecture and is kept.
    if (auto *name = string_member(entry, "name");
        name && !loaders::classifier_fits_arch(name->get_ref<const std::string &>(),
                                               platform::host_target()))
      continue;
    const auto &relative = path->get_ref<const std::string &>();
    // The artifact path comes from the document, so it is joined in a way that can refuse it. A
    // refused path gives no job at all, not a job with a corrected path.
    auto local = util::confined_join(library_root, relative);
    if (!local) {
      notice("[LAUNCH] 跳过不安全的库路径: " + std::string(set_label) + " " + relative);
      continue;
    }
    // A JSON integer may be held as signed or unsigned, so both are accepted as long as the value
    // is not negative. 1234 gives a size; -1, 12.5 and "1234" leave it absent, and the file is
    // then not compared by size.
    std::optional<std::uint64_t> size;
    if (auto *s = member(*artifact, "size"); s && s->is_number_unsigned())
      size = s->get<std::uint64_t>();
    else if (s && s->is_number_integer() && s->get<std::int64_t>() >= 0)
      size = static_cast<std::uint64_t>(s->get<std::int64_t>());
    std::optional<std::string> sha1;
    if (auto *h = string_member(*artifact, "sha1");
        h && util::is_sha1_hex(h->get_ref<const std::string &>()))
      sha1 = h->get<std::string>();

    // Checked before the shared roots are considered, so a file that the instance already has
    // costs no hashing.
    if (present(*local, size)) continue;
    std::optional<fs::path> in_shared;
    if (shared) {
      if (auto joined = util::confined_join(*shared, relative)) in_shared = std::move(*joined);
    }
    // The braces fill LibraryPredownloadJob by position: size, SHA-1, URL, target, label, path.
    // Reordering its fields would mix up the two strings at the end without a compile error.
    candidates.push_back({{size, std::move(sha1), url->get<std::string>(), std::move(*local),
                           std::string(set_label) + " " + relative, relative},
                          std::move(in_shared)});
  }

  // The shared copies are checked (size, then SHA-1) on several threads: with every library
  // there, reading them all on one would be most of a warm launch's preflight.
  std::vector<char> in_shared_root(candidates.size(), 0);
  // Each index writes only its own element, so no lock is needed. That holds for char but not for
  // std::vector<bool>, whose neighbouring elements share bytes.
  util::for_each_index(candidates.size(), [&](std::size_t i) {
    const auto &c = candidates[i];
    in_shared_root[i] = c.in_shared && file_matches(*c.in_shared, expected_of(c.job)) ? 1 : 0;
  });

  std::vector<LibraryPredownloadJob> jobs;
  std::set<fs::path> taken;
  // `taken` holds only targets that become jobs. Two jobs for one target would let two workers
  // write the same file, and the same temporary file too, as its name comes from the target and
  // the process id.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (in_shared_root[i]) continue;
    if (!taken.insert(candidates[i].job.target).second) continue;
    jobs.push_back(std::move(candidates[i].job));
  }
  return jobs;
}

std::expected<std::size_t, std::string>
run_library_predownloads(const std::vector<LibraryPredownloadJob> &jobs, std::string_view set_label,
                         bool skip_failures, const SharedLibraryRoots &shared_roots,
                         std::stop_token stop, const DownloaderSetup &setup) {
  if (jobs.empty()) return 0;
  notice("[LAUNCH] 并发预下载 " + std::string(set_label) + ": " + std::to_string(jobs.size()) +
         " 个任务，并发度 " + std::to_string(kLibraryPredownloadConcurrency));

  // Counted per finished file: library files are small, so a file's bytes come at once.
  util::DownloadProgressStep progress_step;
  {
    // Jobs without a size add nothing to the planned bytes. Two jobs, one of 500 bytes and one
    // without a size, plan 2 files and 500 bytes.
    std::uint64_t known = 0;
    for (const auto &job : jobs)
      known += job.size.value_or(0);
    util::progress_add_planned(jobs.size(), known);
  }

  // A source of its own lets the first failure stop the other workers without touching the
  // caller's token. The callback passes the caller's stop on, and runs at once if that stop was
  // already requested.
  std::stop_source inner;
  std::stop_callback forward(stop, [&inner] { inner.request_stop(); });
  std::mutex mutex;
  std::condition_variable ended;
  std::deque<std::pair<std::size_t, std::expected<void, std::string>>> results;
  std::size_t running_workers = 0;
  // Hands each index to exactly one worker. Workers count it past the end when the jobs run out,
  // which does no harm.
  std::atomic<std::size_t> next{0};

  auto work = [&] {
    for (;;) {
      // A worker that leaves here delivers no results for the jobs not yet taken, which is how the
      // collecting loop can end with fewer results than jobs.
      if (inner.stop_requested()) break;
      std::size_t i = next.fetch_add(1);
      if (i >= jobs.size()) break;
      auto result = run_one(jobs[i], shared_roots, inner.get_token(), setup);
      if (result) {
        std::uint64_t bytes = jobs[i].size.value_or(0);
        // Without a stated size the length is read from the finished file. The flag passed with
        // the bytes tells whether they were part of the planned sum above.
        if (!jobs[i].size) {
          std::error_code ec;
          auto size = fs::file_size(jobs[i].target, ec);
          bytes = ec ? 0 : size;
        }
        util::progress_add_bytes(bytes, jobs[i].size.has_value());
        util::progress_file_done();
      }
      std::lock_guard lock(mutex);
      results.emplace_back(i, std::move(result));
      ended.notify_all();
    }
    // The worker signs off under the same mutex that the collector waits with, so the last
    // sign-off cannot slip in between its test and its sleep.
    std::lock_guard lock(mutex);
    --running_workers;
    ended.notify_all();
  };

  // Declared after the mutex, the queue and the counters, so it is destroyed before them: on any
  // way out the threads are joined while the state they use still exists.
  std::vector<std::jthread> workers;
  const std::size_t count = std::min(kLibraryPredownloadConcurrency, jobs.size());
  for (std::size_t w = 0; w < count; ++w) {
    {
      // Counted before the thread starts, so that a quick worker cannot sign off before it has
      // been counted.
      std::lock_guard lock(mutex);
      ++running_workers;
    }
    try {
      workers.emplace_back(work);
    } catch (const std::system_error &) {
      // The thread that did not start is taken off the count again, or the collector could wait
      // for it forever. The workers already running share all the jobs among themselves.
      std::lock_guard lock(mutex);
      --running_workers;
      break;
    }
  }
  bool inline_run = workers.empty();
  if (inline_run) { // no thread to be had: one job after the other on this thread
    std::lock_guard lock(mutex);
    ++running_workers;
  }
  // Returns with every result already queued, so the loop below only has to drain them.
  if (inline_run) work();

  std::size_t handled = 0, successes = 0;
  std::optional<std::string> failure;
  std::unique_lock lock(mutex);
  while (handled < jobs.size()) {
    // The second condition ends the wait once no worker is left to deliver anything. Results still
    // queued at that moment are handled first.
    ended.wait(lock, [&] { return !results.empty() || running_workers == 0; });
    if (results.empty()) break; // every worker gave up: a stop request
    auto [index, result] = std::move(results.front());
    results.pop_front();
    ++handled;
    // Released while reporting, so that workers can deliver results in the meantime.
    lock.unlock();
    if (result) {
      ++successes;
      notice("[LAUNCH] 预下载完成: " + jobs[index].label);
    } else {
      std::string f = jobs[index].label + ": " + result.error();
      if (!skip_failures) {
        failure = std::move(f);
        inner.request_stop();
        // Taken again before leaving the loop, because the unlock after it throws on a lock that
        // is not held.
        lock.lock();
        break;
      }
      notice("[LAUNCH] 跳过预下载失败任务: " + f);
    }
    lock.lock();
  }
  lock.unlock();
  inner.request_stop();
  workers.clear(); // joins: what is in flight ends promptly on the stop request
  if (failure) return std::unexpected(std::move(*failure));
  // Reached without a failure only when a stop kept some jobs from being taken, so it is reported
  // as a cancellation and not as a partial success.
  if (handled < jobs.size()) return std::unexpected(std::string(kDownloadCancelled));
  notice("[LAUNCH] " + std::string(set_label) + " 预下载完成: " + std::to_string(successes) +
         " 个");
  return successes;
}

namespace {

// Reading, encoding and parsing fail with messages of their own. The encoding is checked before
// the parser sees the text.
std::expected<json::Value, std::string> read_instance_document(const fs::path &version_json) {
  auto text = util::read_file(version_json);
  if (!text) return std::unexpected("读取实例版本元数据失败: " + util::io_error_text(text.error()));
  if (!platform::is_valid_utf8(*text))
    return std::unexpected(
        std::string("读取实例版本元数据失败: stream did not contain valid UTF-8"));
  auto document = json::parse_value(*text);
  if (!document) return std::unexpected("解析实例版本元数据失败: " + document.error().to_string());
  return std::move(*document);
}

// Failures are not skipped here: one missing library fails the whole set. A document without a
// "libraries" array is an error too, while an empty array succeeds with 0.
std::expected<std::size_t, std::string>
predownload_libraries_of(const json::Value &document, const PreflightInstance &instance,
                         const SharedLibraryRoots &shared_roots, std::stop_token s,
                         const DownloaderSetup &setup) {
  auto *libraries = member(document, "libraries");
  if (!libraries || !libraries->is_array())
    return std::unexpected(std::string("实例版本元数据缺少 libraries 字段"));
  auto jobs = build_library_predownload_jobs(*libraries, instance.game_dir / "libraries",
                                             kVersionLibrariesLabel, shared_roots);
  return run_library_predownloads(jobs, kVersionLibrariesLabel, false, shared_roots, s, setup);
}

std::expected<std::size_t, std::string>
predownload_document_libraries(const PreflightInstance &instance,
                               const SharedLibraryRoots &shared_roots, std::stop_token s,
                               const DownloaderSetup &setup) {
  auto document = read_instance_document(instance.version_json_path);
  if (!document) return std::unexpected(std::move(document.error()));
  return predownload_libraries_of(*document, instance, shared_roots, s, setup);
}

// The client JAR the instance's document names, when it names all of address, SHA-1 and size and
// the file is not there yet: where the install puts it, by the install's own downloader.
std::optional<install::DownloadTask> client_download(const json::Value &document,
                                                     const LocalLaunchConfig &config) {
  auto *downloads = member(document, "downloads");
  auto *client = downloads ? member(*downloads, "client") : nullptr;
  if (!client) return std::nullopt;
  auto *url = string_member(*client, "url");
  auto *sha1 = string_member(*client, "sha1");
  auto *size = member(*client, "size");
  if (!url || !sha1 || !util::is_sha1_hex(sha1->get_ref<const std::string &>()) || !size ||
      !size->is_number_unsigned())
    return std::nullopt;
  const std::string file = config.version_name + ".jar";
  // The version name becomes a file name, so one that is not a plain path component gives no task.
  if (!util::is_safe_path_component(file)) return std::nullopt;
  fs::path target = config.game_dir / platform::path_from_utf8(file);
  std::error_code ec;
  // The link itself is examined, not what it points to, so even a dangling link counts as there
  // and is not replaced.
  auto status = fs::symlink_status(target, ec);
  if (status.type() != fs::file_type::not_found) return std::nullopt; // there, or unknown
  return install::DownloadTask{url->get<std::string>(), std::move(target), sha1->get<std::string>(),
                               size->get<std::uint64_t>()};
}

} // namespace

std::expected<fs::path, std::string>
cold_preflight_parallel_downloads(std::uint8_t java_major, const PreflightInstance &instance,
                                  const SharedLibraryRoots &shared_roots,
                                  const JavaResolver &resolve_java, std::stop_token stop,
                                  const DownloaderSetup &setup) {
  // The launcher folders are looked up inside the branch, so a failure there is reported like any
  // other failure of the Java branch.
  auto java_branch = [&](std::stop_token s) -> std::expected<fs::path, std::string> {
    const auto &dirs = config::get_launcher_dirs();
    if (!dirs) return std::unexpected(dirs.error());
    return resolve_java(java_major, *dirs, s);
  };
  auto library_branch = [&](std::stop_token s) {
    return predownload_document_libraries(instance, shared_roots, s, setup);
  };
  // Both branches get the token that run_both hands them, not the outer one, so that one failing
  // can end the other.
  auto both = loaders::run_both(stop, java_branch, library_branch);
  if (!both) return std::unexpected(std::move(both.error()));
  // The library count is dropped; callers need only the Java executable.
  return std::move(both->first);
}

std::expected<fs::path, std::string>
cold_preflight_parallel_downloads(std::uint8_t java_major, const LocalLaunchConfig &config,
                                  const JavaResolver &resolve_java, std::stop_token stop) {
  return cold_preflight_parallel_downloads(java_major, {config.version_json_path, config.game_dir},
                                           shared_library_roots(), resolve_java, stop);
}

std::expected<void, std::string> predownload_version_libraries(const LocalLaunchConfig &config,
                                                               std::stop_token stop) {
  auto document = read_instance_document(config.version_json_path);
  if (!document) return std::unexpected(std::move(document.error()));
  // The client JAR comes beside the libraries instead of after them with the assets. Quietly: a
  // failure here leaves the file to the install, which fetches it again and says what failed.
  std::stop_source client_stop;
  // Lets a stop by the caller reach the client download, whose thread watches only `client_stop`.
  std::stop_callback forward(stop, [&client_stop] { client_stop.request_stop(); });
  // Joined when the function returns, so a successful return also waits for the client JAR to
  // finish or fail. It stays empty when there is nothing to fetch.
  std::jthread client;
  if (auto task = client_download(*document, config)) {
    client = std::jthread([task = std::move(*task), token = client_stop.get_token()]() mutable {
      install::DownloadContext context;
      context.stop = token;
      // Copied out first, because the task is moved into the download and both values are needed
      // after it.
      const fs::path target = task.destination;
      const std::string sha1 = *task.sha1;
      if (install::download_file_with_retry(std::move(task), nullptr, context))
        install::note_verified_file(target, sha1);
    });
  }
  auto done = predownload_libraries_of(*document, {config.version_json_path, config.game_dir},
                                       shared_library_roots(), stop, {});
  if (!done) {
    // Requested before returning, since the thread is joined on the way out and the error would
    // otherwise wait for the whole client JAR.
    client_stop.request_stop();
    return std::unexpected(std::move(done.error()));
  }
  return {};
}

} // namespace corvane::launch
