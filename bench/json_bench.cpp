// Reads a generated 5 MB asset-index document into typed records, into the generic value, and
// with nlohmann::json::parse as the reference, in the same run; prints MB/s (median of 5).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json.h"

namespace {

// Builds one JSON text in memory and times three readers over it, one after another. The two
// structs hold the typed result, and the Record specialisations below tie their members to JSON
// keys. The typed reader runs first because it stores the object count that the other two readers
// must match; a mismatch ends the program with exit code 1.
struct AssetObject {
  std::string hash;
  std::uint64_t size = 0;
};

struct AssetIndexDocument {
  std::unordered_map<std::string, AssetObject> objects;
};

} // namespace

namespace corvane::json {
// An explicit specialisation has to sit in a namespace enclosing its template, so the unnamed
// namespace is closed here and reopened afterwards.
template <> struct Record<AssetObject> {
  static constexpr std::string_view name = "AssetObject";
  static auto fields() {
    return std::make_tuple(required("hash", &AssetObject::hash),
                           required("size", &AssetObject::size));
  }
};
template <> struct Record<AssetIndexDocument> {
  static constexpr std::string_view name = "AssetIndex";
  static auto fields() {
    return std::make_tuple(required("objects", &AssetIndexDocument::objects));
  }
};
} // namespace corvane::json

namespace {

// An asset index shaped document of at least `bytes` bytes, the same on every run.
std::string generate(std::size_t bytes) {
  static const char *words[] = {"ambient", "cave", "block",   "stone", "step",  "mob",     "zombie",
                                "music",   "game", "records", "lang",  "icons", "textures"};
  std::uint64_t state = 42;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of this generator repeat quickly (the lowest four every 16 steps), so they are
    // dropped; the 31 bits left serve the small moduli below.
    return state >> 33;
  };
  std::string out = "{\"objects\": {";
  std::size_t n = 0;
  // Size is tested before each entry, so the text overshoots by at most one entry plus the closing
  // braces.
  while (out.size() < bytes) {
    if (n++ > 0) out += ", ";
    out += "\"minecraft/";
    for (int i = 0; i < 3; ++i) {
      out += words[next() % 13];
      out += '/';
    }
    // n is already incremented, so names start at file1, and it keeps every key unique even when
    // the three random words repeat.
    out += "file" + std::to_string(n) + ".ogg\": {\"hash\": \"";
    for (int i = 0; i < 40; ++i)
      out += "0123456789abcdef"[next() % 16];
    out += "\", \"size\": " + std::to_string(next() % 5000000) + "}";
  }
  out += "}}";
  return out;
}

// Each timing includes destroying the parsed result, which is local to the callable. MB means 10^6
// bytes: 5 MB in 0.05 s gives 100.
template <class F> double median_mb_per_s(const std::string &doc, F &&run) {
  std::vector<double> rates;
  for (int i = 0; i < 5; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    run();
    std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    rates.push_back(static_cast<double>(doc.size()) / 1e6 / dt.count());
  }
  std::sort(rates.begin(), rates.end());
  // Index 2 is the middle of exactly five sorted rates; change it together with the loop count.
  return rates[2];
}

} // namespace

int main() {
  const std::string doc = generate(5 * 1000 * 1000);
  std::size_t entries = 0;

  double typed = median_mb_per_s(doc, [&] {
    auto r = corvane::json::from_json<AssetIndexDocument>(doc);
    if (!r) {
      std::fprintf(stderr, "typed read failed: %s\n", r.error().to_string().c_str());
      std::exit(1);
    }
    entries = r->objects.size();
  });
  double generic = median_mb_per_s(doc, [&] {
    auto r = corvane::json::parse_value(doc);
    // The failure test comes first so that an empty result is never dereferenced.
    if (!r || (*r)["objects"].size() != entries) {
      std::fprintf(stderr, "generic read failed\n");
      std::exit(1);
    }
  });
  double reference = median_mb_per_s(doc, [&] {
    auto r = nlohmann::json::parse(doc);
    if (r["objects"].size() != entries) {
      std::fprintf(stderr, "reference parse disagrees\n");
      std::exit(1);
    }
  });

  std::printf("document: %.2f MB, %zu objects\n", static_cast<double>(doc.size()) / 1e6, entries);
  std::printf("typed records (corvane::json::from_json): %8.1f MB/s\n", typed);
  std::printf("generic value (corvane::json::parse_value): %6.1f MB/s\n", generic);
  std::printf("reference (nlohmann::json::parse):         %6.1f MB/s\n", reference);
  std::printf("typed / reference: %.2fx\n", typed / reference);
  return 0;
}
