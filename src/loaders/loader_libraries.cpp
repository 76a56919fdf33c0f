// Loader library paths, checksum and size lookups, and the keyed merge with the vanilla list.
#include "loaders/loader_libraries.h"

#include <charconv>
#include <limits>
#include <unordered_map>

#include "util/paths.h"
#include "util/text.h"

namespace corvane::loaders {

namespace {

std::vector<std::string_view> split_colons(std::string_view name) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = name.find(':', start);
    if (end == std::string_view::npos) {
      pieces.push_back(name.substr(start));
      return pieces;
    }
    pieces.push_back(name.substr(start, end - start));
    start = end + 1;
  }
}

} // namespace

MavenLocation maven_library_location(std::string_view name, std::string_view base) {
  auto pieces = split_colons(name);
  if (pieces.size() < 3) return {};
  std::string path;
  for (char c : pieces[0])
    path.push_back(c == '.' ? '/' : c);
  path.append("/").append(pieces[1]).append("/").append(pieces[2]).append("/");
  path.append(pieces[1]).append("-").append(pieces[2]).append(".jar");
  // The path is later joined below a libraries folder: it must stay inside it.
  if (path.find('\\') != std::string::npos || !util::confined_join("libraries", path)) return {};
  while (!base.empty() && base.back() == '/')
    base.remove_suffix(1);
  std::string url(base);
  url.append("/").append(path);
  return {std::move(path), std::move(url)};
}

std::optional<std::string> checksum_file_word(std::string_view body) {
  // The first run of code points without Unicode white space.
  std::size_t pos = 0, start = std::string_view::npos, end = body.size();
  while (pos < body.size()) {
    std::size_t here = pos;
    auto cp = util::next_code_point(body, pos);
    if (!cp) return std::nullopt; // not text
    if (util::is_unicode_white_space(*cp)) {
      if (start != std::string_view::npos) {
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
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t size = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), size);
  if (ec != std::errc{} || end != value.data() + value.size()) return std::nullopt;
  return size;
}

std::string library_group_artifact_key(std::string_view name) {
  auto pieces = split_colons(name);
  if (pieces.size() < 2) return std::string(name);
  std::string key(pieces[0]);
  key.append(":").append(pieces[1]);
  return key;
}

std::vector<Library> merge_loader_libraries(const std::vector<Library> &vanilla,
                                            const std::vector<Library> &loader) {
  std::vector<Library> merged;
  merged.reserve(vanilla.size() + loader.size());
  std::unordered_map<std::string, std::size_t> position;
  position.reserve(vanilla.size() + loader.size());
  auto put = [&](const Library &library) {
    auto [it, fresh] =
        position.try_emplace(library_group_artifact_key(library.name), merged.size());
    if (fresh)
      merged.push_back(library);
    else
      merged[it->second] = library;
  };
  for (const auto &library : vanilla)
    put(library);
  for (const auto &library : loader)
    put(library);
  return merged;
}

} // namespace corvane::loaders
