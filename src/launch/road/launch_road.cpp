// Choosing a launch's road from its facts.
#include "launch/road/launch_road.h"

namespace corvane::launch {

// Maps the facts of a launch to one road by testing them in order of precedence, and gives a road
// its printable name. Forcing wins even over a matching marker, and the installer matters only
// when neither marker nor files were found.
LaunchRoad choose_launch_road(const LaunchRoadFacts &facts) {
  if (facts.forced) return LaunchRoad::forced;
  if (facts.marker_matches) return LaunchRoad::install_marker;
  if (facts.files_present) return LaunchRoad::warm_files;
  return facts.loader_has_installer ? LaunchRoad::cold_installer : LaunchRoad::cold_overlapped;
}

std::string_view launch_road_name(LaunchRoad road) {
  switch (road) {
  case LaunchRoad::install_marker:
    return "install_marker";
  case LaunchRoad::warm_files:
    return "warm_files";
  case LaunchRoad::cold_overlapped:
    return "cold_overlapped";
  case LaunchRoad::cold_installer:
    return "cold_installer";
  case LaunchRoad::forced:
    return "forced";
  }
  return "unknown";
}

} // namespace corvane::launch
