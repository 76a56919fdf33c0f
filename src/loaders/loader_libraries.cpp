// Loader library paths, checksum and size lookups, and the keyed merge with the vanilla list.
#include "loaders/loader_libraries.h"

#include <charconv>
#include <limits>
#include <unordered_map>

#include "net/endpoints.h"
#include "net/http_client.h"
#include "platform/utf8.h"
#include "util/paths.h"
#include "util/text.h"

namespace corvane::loaders {

// Turns Maven coordinates into library paths and URLs, fills in missing SHA-1 sums and sizes over
// HTTP, and merges two library lists by key. The resolve functions share one course: start_job
// works out a library's location and starts the requests it needs, and finish_jobs then collects
// the answers in list order. Paths are first put together as plain text and tested for confinement
// afterwards, so a new caller of the joining step has to make that test too. Failures show up as
// absent fields or empty locations, not as errors.
std::string maven_path(std::string_view group, std::string_view artifact, std::string_view version,
                       std::optional<std::string_view> classifier, std::string_view extension) {
  std::string path;
  for (char c : group)
    path.push_back(c == '.' ? '/' : c);
  path.append("/").append(artifact).append("/").append(version).append("/");
  path.append(artifact).append("-").append(version);
  if (classifier) path.append("-").append(*classifier);
  path.append(".").append(extension);
  return path;
}

// The backslash is refused separately because Windows reads it as a separator, so that what looks
// like one piece, "a\..\b", could climb to a parent folder. The joined path itself is not kept;
// only whether the join succeeded counts.
bool is_confined_library_path(std::string_view path) {
  // The path is later joined below a libraries folder: it must stay inside it.
  return path.find('\\') == std::string_view::npos && util::confined_join("libraries", path);
}

// For example, "net.x:tool:1.2:client@zip" gives "net/x/tool/1.2/tool-1.2-client.zip". Pieces
// after the fourth are ignored.
std::optional<std::string> maven_artifact_path(std::string_view name) {
  std::string_view coordinate = name, extension = "jar";
  if (auto at = name.find('@'); at != std::string_view::npos) {
    coordinate = name.substr(0, at);
    extension = name.substr(at + 1);
  }
  auto pieces = util::split(coordinate, ':');
  if (pieces.size() < 3) return std::nullopt;
  std::optional<std::string_view> classifier;
  if (pieces.size() > 3 && !pieces[3].empty()) classifier = pieces[3];
  auto path = maven_path(pieces[0], pieces[1], pieces[2], classifier, extension);
  if (!is_confined_library_path(path)) return std::nullopt;
  return path;
}

MavenLocation maven_library_location(std::string_view name, std::string_view base) {
  auto pieces = util::split(name, ':');
  if (pieces.size() < 3) return {};
  auto path = maven_path(pieces[0], pieces[1], pieces[2], std::nullopt, "jar");
  if (!is_confined_library_path(path)) return {};
  // All trailing slashes go, so that exactly one stands between base and path: "repo//" becomes
  // "repo".
  while (!base.empty() && base.back() == '/')
    base.remove_suffix(1);
  // The URL takes its copy of the path here, before the path is moved into the result.
  std::string url(base);
  url.append("/").append(path);
  return {std::move(path), std::move(url)};
}

std::optional<std::string> checksum_file_word(std::string_view body) {
  // The first run of code points without Unicode white space.
  std::size_t pos = 0, start = std::string_view::npos, end = body.size();
  while (pos < body.size()) {
    // next_code_point moves pos past the character, so its start is kept: a word ends where the
    // white space begins, not after it.
    std::size_t here = pos;
    auto cp = platform::next_code_point(body, pos);
    if (!cp) return std::nullopt; // not text
    if (util::is_unicode_white_space(*cp)) {
      if (start != std::string_view::npos) {
        // Stopping here leaves the rest undecoded, so a file name after the sum does not matter.
        // With two leading spaces and a 40-byte sum, start is 2 and end is 42; without white space
        // after the sum, end stays at the body's size.
        end = here;
        break;
      }
    } else if (start == std::string_view::npos) {
      start = here;
    }
  }
  if (start == std::string_view::npos || end - start != 40) return std::nullopt;
  return std::string(body.substr(start, end - start));
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if ((u < 32 || u > 126) && c != '\t') return std::nullopt;
  }
  // from_chars accepts no plus sign, so one is taken off by hand; "++5" still fails.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t size = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), size);
  // from_chars succeeds on a leading number alone, so "12abc" is refused only by the end test. A
  // number too large for 64 bits is refused through ec.
  if (ec != std::errc{} || end != value.data() + value.size()) return std::nullopt;
  return size;
}

// Leaving out the version makes two versions of one library share a key: "a:b:1" and "a:b:2" both
// give "a:b".
std::string library_group_artifact_key(std::string_view name) {
  auto pieces = util::split(name, ':');
  if (pieces.size() < 2) return std::string(name);
  std::string key(pieces[0]);
  key.append(":").append(pieces[1]);
  return key;
}

namespace {

// group:artifact, with ":classifier" when the name has one: "org.lwjgl:lwjgl:3.3.1" and
// "org.lwjgl:lwjgl:3.3.1:natives-linux" are two files the game needs, not two versions of one.
std::string library_merge_key(std::string_view name) {
  auto key = library_group_artifact_key(name);
  auto pieces = util::split(name, ':');
  if (pieces.size() < 4) return key;
  // The extension is no part of the key: "a:b:1:natives@zip" gives "a:b:natives".
  auto classifier = pieces[3].substr(0, pieces[3].find('@'));
  if (!classifier.empty()) key.append(":").append(classifier);
  return key;
}

} // namespace

std::vector<Library> merge_loader_libraries(const std::vector<Library> &game,
                                            const std::vector<Library> &loader) {
  std::vector<Library> merged;
  merged.reserve(game.size() + loader.size());
  std::unordered_map<std::string, std::size_t> position;
  position.reserve(game.size() + loader.size());
  // A later library of one list with a key already seen in that list takes the earlier one's
  // place; one the other list named first is passed over.
  auto put = [&](const Library &library, std::size_t first_of_list) {
    // The index stored for a new key is the slot that push_back is about to fill. For a known key
    // try_emplace changes nothing and gives the earlier slot.
    auto [it, fresh] = position.try_emplace(library_merge_key(library.name), merged.size());
    if (fresh)
      merged.push_back(library);
    else if (it->second >= first_of_list)
      merged[it->second] = library;
  };
  for (const auto &library : loader)
    put(library, 0);
  // Slots below this mark belong to the loader. With loader [A1, B1] and game [A2, C1, C2] the
  // mark is 2: A2 finds slot 0 and is passed over, C1 takes slot 2, C2 replaces it there, and the
  // result is [A1, B1, C2].
  const std::size_t game_start = merged.size();
  for (const auto &library : game)
    put(library, game_start);
  return merged;
}

namespace {

// One library's lookups, started at once with all others of its profile.
struct Job {
  Library library;
  // Set only when a request was started; an empty handle means that the library's own value
  // stands.
  std::optional<net::PendingRequest> checksum;
  std::optional<net::PendingRequest> size;
};

Job start_job(std::string name, std::string_view base, std::optional<std::string> sha1,
              std::optional<std::uint64_t> size, bool look_up = true) {
  // This must come before the name is moved into the library below.
  auto location = maven_library_location(name, base);
  Job job;
  job.library = {std::move(name), location.url, location.path, std::move(sha1), size};
  if (!look_up || (job.library.sha1 && job.library.size)) return job; // nothing to look up
  auto &client = net::get_library_http_client();
  if (!job.library.sha1)
    job.checksum = client.start({net::Method::get, location.url + ".sha1", {}});
  // HEAD brings the length in the headers without downloading the library.
  if (!job.library.size) job.size = client.start({net::Method::head, location.url, {}});
  return job;
}

// The status is tested first because an error page has a first word as well.
std::optional<std::string> checksum_from(net::HttpResult result) {
  if (!result || !result->is_success()) return std::nullopt;
  return checksum_file_word(result->text());
}

// A size counts only from a successful answer: an error page's length is not the file's.
std::optional<std::uint64_t> size_from(const net::HttpResult &result) {
  if (!result || !result->is_success()) return std::nullopt;
  auto value = result->header("Content-Length");
  if (!value) return std::nullopt;
  return parse_content_length(*value);
}

std::vector<Library> finish_jobs(std::vector<Job> jobs, std::stop_token stop) {
  // A stop ends every lookup still running; their fields stay absent. The callback only reads
  // the request handles, which the loop below never changes.
  std::stop_callback on_stop(stop, [&] {
    for (auto &job : jobs) {
      if (job.checksum) job.checksum->cancel();
      if (job.size) job.size->cancel();
    }
  });
  std::vector<Library> out;
  out.reserve(jobs.size());
  for (auto &job : jobs) {
    Library library = job.library;
    // Assigning an absent answer loses nothing, since start_job asks only for values the library
    // lacks.
    if (job.checksum) library.sha1 = checksum_from(job.checksum->take());
    if (job.size) library.size = size_from(job.size->take());
    out.push_back(std::move(library));
  }
  return out;
}

} // namespace

Library resolve_fabric_library(const FabricLibrary &library, std::stop_token stop) {
  std::string base = library.url ? *library.url : net::endpoint_base(net::Endpoint::fabric_maven);
  std::vector<Job> jobs;
  jobs.push_back(start_job(library.name, base, library.sha1, library.size));
  // One job gives one library, so front() always has an element.
  return std::move(finish_jobs(std::move(jobs), stop).front());
}

Library resolve_quilt_library(const QuiltLibrary &library, std::stop_token stop) {
  std::vector<Job> jobs;
  // A Quilt profile carries neither checksum nor size, so both are always looked up here.
  jobs.push_back(start_job(library.name, library.url, std::nullopt, std::nullopt));
  return std::move(finish_jobs(std::move(jobs), stop).front());
}

// The profile must not be null: it is dereferenced without a test.
std::vector<Library> resolve_fabric_libraries(const std::shared_ptr<const FabricMetaData> &profile,
                                              std::stop_token stop, bool look_up) {
  const std::string fabric_maven = net::endpoint_base(net::Endpoint::fabric_maven);
  std::vector<Job> jobs;
  jobs.reserve(profile->libraries.size());
  for (const auto &library : profile->libraries)
    jobs.push_back(start_job(library.name, library.url ? *library.url : fabric_maven, library.sha1,
                             library.size, look_up));
  return finish_jobs(std::move(jobs), stop);
}

std::vector<Library> resolve_quilt_libraries(const std::shared_ptr<const QuiltMetaData> &profile,
                                             std::stop_token stop, bool look_up) {
  std::vector<Job> jobs;
  jobs.reserve(profile->libraries.size());
  for (const auto &library : profile->libraries)
    jobs.push_back(start_job(library.name, library.url, std::nullopt, std::nullopt, look_up));
  return finish_jobs(std::move(jobs), stop);
}

} // namespace corvane::loaders
