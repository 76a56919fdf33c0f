// Line-oriented key/value texts of PCL2 and Prism.
#include "config/ini_text.h"

#include <unordered_set>

#include "util/text.h"

namespace corvane::config {

// Reads simple key/value texts by cutting them into lines and each line into a trimmed key and
// value, from which two readers pick what they need. pcl_favourite_names goes over the lines
// twice, first for the marked cards and then for their names, while instance_cfg_name stops at its
// first match. Lines and halves are views into the caller's text, which must outlive them; the two
// readers return copies.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::pair<std::string_view, std::string_view>> split_key_value(std::string_view line,
                                                                             char separator) {
  line = util::trim(line);
  auto at = line.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{util::trim(line.substr(0, at)), util::trim(line.substr(at + 1))};
}

std::set<std::string> pcl_favourite_names(std::string_view ini_text) {
  constexpr std::string_view kCardKey = "CardKey", kCardValue = "CardValue";
  auto lines = text_lines(ini_text);
  // The keys "CardValue<n>" of the favourites cards: one look-up per line, whatever their number.
  std::unordered_set<std::string> card_value_keys;
  // The marked keys get a pass of their own, so a value line may stand before its key line.
  // "CardKey3:-1" puts "CardValue3" in the set.
  for (auto line : lines) {
    auto kv = split_key_value(line, ':');
    if (!kv || !kv->first.starts_with(kCardKey) || kv->second != "-1") continue;
    auto card = kv->first.substr(kCardKey.size());
    if (!card.empty()) card_value_keys.insert(std::string(kCardValue) + std::string(card));
  }
  std::set<std::string> names;
  if (card_value_keys.empty()) return names;
  for (auto line : lines) {
    auto kv = split_key_value(line, ':');
    if (!kv || !card_value_keys.contains(std::string(kv->first))) continue;
    // The names are the ":"-separated pieces after the key, which may hold ":" itself.
    std::string_view rest = util::trim(line);
    // "CardValue3:A: :B" leaves "A: :B" here; the loop then adds A and B and skips the blank
    // piece.
    rest.remove_prefix(rest.find(':') + 1);
    while (true) {
      auto at = rest.find(':');
      auto piece = util::trim(rest.substr(0, at));
      if (!piece.empty()) names.emplace(piece);
      if (at == std::string_view::npos) break;
      rest.remove_prefix(at + 1);
    }
  }
  return names;
}

std::optional<std::string> instance_cfg_name(std::string_view cfg_text) {
  for (auto line : text_lines(cfg_text)) {
    auto kv = split_key_value(line, '=');
    // A blank value does not end the search: a later "name" line can still give the name.
    if (kv && kv->first == "name" && !kv->second.empty()) return std::string(kv->second);
  }
  return std::nullopt;
}

} // namespace corvane::config
