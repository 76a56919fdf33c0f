// Where a NeoForge installer is fetched from and kept: the forge artifact up to 1.20.1, the
// neoforge artifact after it.
#include <gtest/gtest.h>

#include "loaders/neoforge.h"

using namespace corvane::loaders;

// Each row's game and loader version go through neoforge_installer_address, and the result must
// equal the base address plus the row's tail. The end of the test checks the local path the
// installer is kept under.
TEST(NeoForgeInstallerAddress, AroundOnePointTwentyOne) {
  struct Case {
    const char *game;
    const char *loader;
    const char *tail;
  };
  // The forge paths join both versions, as in 1.20.1-47.1.106, while the neoforge paths hold the
  // loader version alone. A game text that is no release number, "snapshot", falls on the neoforge
  // side.
  const Case cases[] = {
      {"1.20.1", "47.1.106",
       "/releases/net/neoforged/forge/1.20.1-47.1.106/forge-1.20.1-47.1.106-installer.jar"},
      {"1.20", "47.0.1",
       "/releases/net/neoforged/forge/1.20-47.0.1/forge-1.20-47.0.1-installer.jar"},
      {"1.20.2", "20.2.88",
       "/releases/net/neoforged/neoforge/20.2.88/neoforge-20.2.88-installer.jar"},
      {"1.21.1", "21.1.77",
       "/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar"},
      {"snapshot", "21.1.77",
       "/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar"},
      // Version texts are percent-encoded in the address.
      {"1.20.1 Pre-Release 1", "47.1.106",
       "/releases/net/neoforged/forge/1.20.1%20Pre-Release%201-47.1.106/"
       "forge-1.20.1%20Pre-Release%201-47.1.106-installer.jar"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(neoforge_installer_address("http://m.test", c.game, c.loader),
              std::string("http://m.test") + c.tail);
  // The kept file is named neoforge and carries only the loader version, even for 1.20.1, whose
  // address names the forge artifact.
  VersionRequest request;
  request.game_dir = "/games/one";
  request.game_version = "1.20.1";
  request.loader_version = "47.1.106";
  EXPECT_EQ(neoforge_installer_file(request),
            "/games/one/.neoforge/neoforge-47.1.106-installer.jar");
}
