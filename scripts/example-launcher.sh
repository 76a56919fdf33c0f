#!/usr/bin/env bash
# Prepares an example launcher folder: example-launcher.sh <folder> <corvane-cli binary>
# It holds the binary, a config.json with accounts and an own modpack, that modpack's game
# folders (two of them launchable: Meadow, vanilla 1.20.1, and Workshop, Fabric on 1.20.1, whose
# files come from the metadata services or the local mirror), a loose game folder, a PCL2 root with favourites and a Prism data folder (run the
# binary with APPDATA=<folder>/appdata to find it), and the installation's modpack catalogue
# data/versions.json (found when <folder> is the working folder). An existing folder is replaced.
set -euo pipefail
dir=$1
binary=$2
rm -rf "$dir"
mkdir -p "$dir/launcher"
cp "$binary" "$dir/launcher/corvane-cli"
l=$dir/launcher

cat >"$l/config.json" <<JSON
{
  "launcher": {
    "auto_check_update": true,
    "show_announcements_on_startup": true,
    "dark_mode": true,
    "animations_enabled": true,
    "pcl2_root_dir": "$dir/pcl2"
  },
  "java": {"jvm_path": "java", "max_memory_mb": 4096, "java_args": ""},
  "accounts": [
    {"id": "acc-1", "username": "Steve", "account_type": "offline", "uuid": "8667ba71-b85a-4004-af54-457a9734eed7"},
    {"id": "acc-2", "username": "Alex", "account_type": "official"}
  ],
  "instances": [],
  "modpacks": [{"id": "skyblock", "name": "Sky Block", "icon": ""}],
  "selected_account": {"id": "acc-1", "type": "offline"}
}
JSON

# The own modpack: one complete game folder, one whose download stopped early.
m=$l/.modpacks
mkdir -p "$m/Sky Block/Island/libraries/org/lwjgl" "$m/Sky Block/Island/versions/1.20.1" \
  "$m/Sky Block/Nether/mods"
: >"$m/Sky Block/Island/libraries/org/lwjgl/lwjgl.jar"
: >"$m/Sky Block/Island/versions/1.20.1/1.20.1.jar"
# Launchable game folders: the version document lies in the folder itself, the launcher fetches
# and installs everything else.
mkdir -p "$m/Sky Block/Meadow/libraries" "$m/Sky Block/Workshop/libraries"
echo '{"id": "1.20.1", "type": "release", "mainClass": "net.minecraft.client.main.Main", "libraries": []}' \
  >"$m/Sky Block/Meadow/1.20.1.json"
echo '{"id": "1.20.1-fabric", "inheritsFrom": "1.20.1", "mainClass": "net.fabricmc.loader.impl.launch.knot.KnotClient", "launcherGenerated": true, "launcherLoader": "fabric", "launcherLoaderVersion": "0.16.5", "launcherMinecraftVersion": "1.20.1", "libraries": []}' \
  >"$m/Sky Block/Workshop/1.20.1-fabric.json"
# A game folder copied straight into the modpacks folder.
mkdir -p "$m/Creative/config" "$m/Creative/libraries"
: >"$m/Creative/libraries/lib.jar"

# PCL2: a Forge version and a Fabric one, the latter a favourite.
v=$dir/pcl2/.minecraft/versions
mkdir -p "$v/1.20.1-Forge" "$v/Fabric 1.21/PCL"
echo '{"id": "1.20.1-forge-47.2.0", "mainClass": "cpw.mods.bootstraplauncher.BootstrapLauncher"}' \
  >"$v/1.20.1-Forge/1.20.1-Forge.json"
: >"$v/1.20.1-Forge/1.20.1-Forge.jar"
printf 'CardKey1:-1\r\nCardValue1:Fabric 1.21:\r\n' >"$dir/pcl2/.minecraft/PCL.ini"

# Prism: a Quilt instance.
p=$dir/appdata/PrismLauncher/instances/Quilted
mkdir -p "$p/minecraft/mods"
printf '[General]\nname=Quilted World\n' >"$p/instance.cfg"
echo '{"components": [{"uid": "net.minecraft", "version": "1.20.4"}, {"uid": "org.quiltmc.quilt-loader", "version": "0.26.0"}]}' \
  >"$p/mmc-pack.json"

# The installation's catalogue of modpack versions.
mkdir -p "$dir/data"
echo '{"modpacks": {"skyblock": {"latest_version": "1.4.0", "channels": [{"versions": [{"game_version": "1.20.1"}]}]}}}' \
  >"$dir/data/versions.json"
