#!/usr/bin/env bash
# The Windows pass: cross-builds the launcher and the test programs that build for Windows, then
# runs them under wine through ctest. Test names that match CORVANE_WINDOWS_TEST_EXCLUDE (a ctest
# regular expression) are left out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
win=${CORVANE_WIN_BUILD:-$root/build-win}
jobs=${CORVANE_TEST_JOBS:-4}
start=$(date +%s)

# The launcher and the test programs that build for Windows today (the other areas' tests still
# call POSIX themselves or need the Linux-only testkit); the rest of the suite runs in the Linux
# passes.
targets=${CORVANE_WINDOWS_TEST_TARGETS:-"corvane-cli json_tests platform_tests"}
# Listing a program's tests runs it under wine, which on a prefix that is still new can hang at
# the program's end: a build that failed there is tried once more (it then lists them again).
CORVANE_BUILD_TARGETS="$targets" bash "$root/scripts/build-windows.sh" ||
  CORVANE_BUILD_TARGETS="$targets" bash "$root/scripts/build-windows.sh"

source "$root/scripts/wine-env.sh" "$win"
# Left out by name, each for its reason:
#   PlatformFile.FactsOfAFile: its fixture sets the time with std::filesystem::last_write_time,
#   which mingw's C++ library stores to whole seconds only.
exclude="_NOT_BUILT\$|^PlatformFile\.FactsOfAFile\$"
if [[ -n ${CORVANE_WINDOWS_TEST_EXCLUDE:-} ]]; then exclude="$exclude|$CORVANE_WINDOWS_TEST_EXCLUDE"; fi
# A program that has finished sometimes never leaves a wine prefix that is new (its first
# start-ups still update it), and a rare run under wine fails where the same test passes at once
# again: one program runs alone first, and a failed test gets one more run, so only a test that
# fails twice fails the pass (ctest names each one that needed the second run).
wine cmd /c exit >/dev/null 2>&1 || true
(cd "$win" && ctest --output-on-failure --timeout 120 --repeat until-pass:2 -j "$jobs" -E "$exclude")

# ---- Step: corvane-cli.exe end to end under wine (scripts/windows-e2e.sh) ----
# Beside the Linux build's corvane-cli and the local mirror (already built by the Linux pass in CI).
CORVANE_BUILD_TARGETS="corvane-cli corvane_fake_java" bash "$root/scripts/build-windows.sh"
CORVANE_BUILD_TARGETS="corvane-cli corvane-mirror" bash "$root/scripts/build.sh" \
  "${CORVANE_LINUX_BUILD:-$root/build}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
bash "$root/scripts/windows-e2e.sh" "$win" "${CORVANE_LINUX_BUILD:-$root/build}"
echo "windows pass: $(( $(date +%s) - start )) s"
