// The roads a launch can take, and the one function that picks a launch's road from its facts.
#pragma once

#include <string_view>

namespace corvane::launch {

enum class LaunchRoad {
  install_marker,  // a marker that matches the instance's document: a quick scan, no install
  warm_files,      // an earlier launch's files without a matching marker: the scan decides
  cold_overlapped, // a loader without an installer: Java, libraries, metadata and files at once
  cold_installer,  // a loader with an installer: Java and libraries, then the installer
  forced,          // LAUNCHER_FORCE_INSTALL_CHECK: the cold road, every file installed
};

// What the road is chosen by. The marker and the files are looked at only when not forced.
struct LaunchRoadFacts {
  bool forced = false;
  bool marker_matches = false;
  bool files_present = false;
  bool loader_has_installer = false; // Forge and NeoForge
};

LaunchRoad choose_launch_road(const LaunchRoadFacts &facts);

// The road's name in the "[LAUNCH DEBUG]" line: "install_marker", "cold_overlapped", ...
std::string_view launch_road_name(LaunchRoad road);

} // namespace corvane::launch
