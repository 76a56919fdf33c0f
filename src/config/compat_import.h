// Import of PCL2 versions and Prism instances, grouped under the modpacks "pcl2" and "prism".
#pragma once

#include <string>

#include "config/app_config.h"

namespace corvane::config {

// Both read the other launcher's folders without changing them; neither fails.
void import_pcl2_instances(AppConfig &config);
void import_prism_instances(AppConfig &config);

// What a Prism instance's mmc-pack.json says: the game version and the loader ("Fabric 0.15.7").
struct PrismComponents {
  std::string game;
  std::string loader;
};
PrismComponents prism_components(std::string_view mmc_pack_text);

} // namespace corvane::config
