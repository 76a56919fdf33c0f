#!/usr/bin/env bash
# Installs what is missing, builds corvane-cli, and runs it in an example launcher folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
"$root/build/src/cli/corvane-cli" --help

example=$root/build/example-launcher
bash "$root/scripts/example-launcher.sh" "$example" "$root/build/src/cli/corvane-cli"
cd "$example"
export APPDATA=$example/appdata
for args in "list-instances" "list-instances --json" "list-accounts" "list-accounts --json"; do
  echo
  echo "\$ corvane-cli $args"
  read -ra argv <<<"$args"
  # The configuration loader reports its steps on stderr; the answer is on stdout.
  launcher/corvane-cli "${argv[@]}" 2>/dev/null
done
