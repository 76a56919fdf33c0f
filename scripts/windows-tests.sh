#!/usr/bin/env bash
# The Windows pass: cross-builds the launcher and the test programs that build for Windows, then
# runs them under wine through ctest. Test names that match CORVANE_WINDOWS_TEST_EXCLUDE (a ctest
# regular expression) are left out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
win=${CORVANE_WIN_BUILD:-$root/build-win}
jobs=${CORVANE_TEST_JOBS:-4}
start=$(date +%s)

# The launcher and the test programs of every area, which pass under wine (CORVANE_WINDOWS_TEST_TARGETS
# names others). The test files of POSIX alone are listed in tests/CMakeLists.txt, each with its
# reason, and run in the Linux passes.
targets=${CORVANE_WINDOWS_TEST_TARGETS:-"corvane-cli util_tests json_tests platform_tests net_tests archive_tests config_tests loaders_tests install_tests cli_tests launch_tests e2e_tests"}
# Listing a program's tests runs it under wine, which on a prefix that is still new can hang at
# the program's end: a build that failed there is tried once more (it then lists them again).
CORVANE_BUILD_TARGETS="$targets" bash "$root/scripts/build-windows.sh" ||
  CORVANE_BUILD_TARGETS="$targets" bash "$root/scripts/build-windows.sh"

source "$root/scripts/wine-env.sh" "$win"
# The Linux fixtures of the Windows tests (the mirror, nginx, the test authority, the CONNECT
# proxy) are made by the test bridge of the Linux build on 127.0.0.1, whose address reaches the
# tests in CORVANE_TEST_BRIDGE (tests/testkit/linux_bridge.h); its messages go to a log.
linux_build=${CORVANE_LINUX_BUILD:-$root/build}
CORVANE_BUILD_TARGETS="corvane-test-bridge corvane-mirror" bash "$root/scripts/build.sh" \
  "$linux_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
exec {bridge_out}< <(exec "$linux_build/tools/test-bridge/corvane-test-bridge" 2>"$win/test-bridge.log")
bridge_pid=$!
trap 'kill "$bridge_pid" 2>/dev/null || true' EXIT
read -r -u "$bridge_out" CORVANE_TEST_BRIDGE || {
  echo "windows pass: the test bridge did not start:" >&2
  cat "$win/test-bridge.log" >&2
  exit 1
}
exec {bridge_out}<&-
export CORVANE_TEST_BRIDGE
# The tests that run "java" find the fake java.exe first on the Windows PATH, and those of the
# download fallback the curl.exe that Windows 10 ships, here the one of the Windows libraries.
outer_winepath=${WINEPATH-}
export WINEPATH="Z:$win/tools/fake-java;Z:$win/deps/bin${WINEPATH:+;$WINEPATH}"
# Left out by name, each for its reason (printed with the result).
skips=(
  # What Windows itself does not have:
  "ReadFile.FifosAndDevicesAreRefusedAndProcFilesRead|Windows has no FIFOs, /dev devices or /proc"
  "GameLogWriter.AFolderIsNoLogAndAFailingLogWarnsOnceWhileTheTailGoesOn|Windows has no device that refuses writes as /dev/full does"
  "AtomicWrite.TemporaryFilesHaveTheModeAskedFor|Windows files have no mode bits"
  "AtomicWrite.ModesAndLinks|Windows files have no mode bits"
  "TarGzExtract.ExecutablesKeepTheirBitButNeverSetUserId|Windows files have no mode bits"
  "TextAndPaths.PosixPathsKeepTheirBytes|a Windows path is UTF-16: it has no bytes of its own to keep"
  "JavaErrors.QuotedPathShowsBytesThatAreNoText|a Windows path is UTF-16: it has no bytes that are no text"
  "DownloadFile.TheSecondWayWritesBelowAFolderNamedInAnyBytes|a Windows path is UTF-16: it has no bytes that are no text"
  "ArgumentRules.BytesThatAreNoTextAreRefused|a Windows command line is UTF-16: it has no bytes that are no text"
  "LoadConfig.RewriteKeepsTheFilePermissions|Windows files have no mode bits"
  # What wine cannot do:
  "HttpClient.VerifiesCertificates|wine's Schannel accepts a certificate that no authority signed"
  "CaTrustTest.WithoutTheVariablesTheServerIsNotTrusted|wine's Schannel accepts a certificate that no authority signed"
  "DownloadEngineTls.CarriesTheFilesAsStreamsOfFewHttp2Connections|curl turns ALPN off under wine (curl bug #983), so no HTTP/2 over TLS there"
  "HttpClient.HoldsAHostToItsConnectionsAndStartsUrgentRequestsFirst|wine on a loaded machine opens its 64 connections over tens of seconds (its resolver threads time out), so the peak it counts never forms"
  "DownloadEngineTls.UrgentDocumentsHaveAConnectionApartFromTheBulk|curl turns ALPN off under wine (curl bug #983), so no HTTP/2 over TLS there"
  "UnicodeTables.GeneratorMakesTheCommittedFiles|it runs the Linux python3, and a Linux program started under wine has no pipes and no exit code"
  "DirectoryLinks\\..*|wine makes no junctions (neither FSCTL_SET_REPARSE_POINT nor mklink /J)"
  "RemoveTreeNoFollow.RemovesEverythingButWhatLinksPointAt|wine makes no directory symbolic links (its CreateSymbolicLinkW is not implemented for them)"
  "InstallCompleteness.JarSearchIsBoundedAndFollowsNoLinks|wine makes no junctions (neither FSCTL_SET_REPARSE_POINT nor mklink /J)"
  "FindVersionsFolderJson.FollowsALinkedVersionFolder|wine makes no directory symbolic links (its CreateSymbolicLinkW is not implemented for them)"
  "ExtractAllNatives.LeavesAReadyFolderAloneAndKeepsALinkedOne|wine makes no directory symbolic links (its CreateSymbolicLinkW is not implemented for them)"
  "ExtractAllNatives.ALinkedFolderKeepsWhatTheLauncherDidNotUnpack|wine makes no directory symbolic links (its CreateSymbolicLinkW is not implemented for them)"
  "DocumentStore.ALinkInTheCopysPlaceIsReplacedNeverWrittenThrough|wine makes no symbolic links to files (its CreateSymbolicLinkW is not implemented for them)"
  "FindJavaExecutables.DepthFirstInListingOrderSkippingStagingAndLoops|wine makes no directory symbolic links (its CreateSymbolicLinkW is not implemented for them)"
  "JavaResolution.OneProgramReachedByTwoPathsIsProbedOnce|wine makes no directory symbolic links (its CreateSymbolicLinkW is not implemented for them)"
  "RuntimeDownload.LaterDownloadRemovesFoldersOfEndedDownloads|wine makes no directory symbolic links (its CreateSymbolicLinkW is not implemented for them)"
  # The launch program's (launch_tests):
  "LaunchRootAlias\\..*|the launch-root alias is a junction, and wine makes none"
  "BuildLocalLaunchConfig.ResolvesInstancesThroughAnAlias|its game folders are launch-root aliases, junctions, and wine makes none"
  "BuildLocalLaunchConfig.TheChosenDocumentStaysWhenAnInstallerAddsVersions|its instance is reached through a launch-root alias, a junction, and wine makes none"
  "BuildLocalLaunchConfig.NamesThatAreNotUtf8|its instances are reached through launch-root aliases, junctions, and wine makes none"
  "MaterializePrismInstance\\..*|the Prism instance's assets folder is a junction, and wine makes none (nor the file links the real packs' test sets up)"
  "BuildLocalLaunchConfig.LinkLoopsInTheInstanceEndNothing|wine makes no directory symbolic links (its CreateSymbolicLinkW answers success and makes nothing)"
  # The launch tests (e2e_tests):
  "LaunchInstancesE2E.AnAliasInstanceColdThenWarmThenWarmLeavesItsNativesAlone|its instance's path is not ASCII, so it is launched through a junction alias, and wine makes none"
  "LaunchGoldenE2E\\..*|the golden files hold the Linux program's output (its paths, natives and Java); the Windows program prints its own"
  "DownloadFilesParallel.InFlightGrowsFromFiftyToTheHostsLimit|on a loaded machine wine sends a new connection's first request after the test server's 1 s wait for it, and the server closes it unanswered"
  "DownloadFilesParallel.AFailedAttemptThatWouldBeRetriedIsNotADownloadFailure|on a loaded machine wine sends a new connection's first request after the test server's 1 s wait for it, and the server closes it unanswered"
  "LaunchE2E.VanillaLaunchLoadsAndCallsTheNativeLibraryOfThisMachine|under wine no Java loads the game's native library: the fake java.exe runs no JAR and loads none"
  # The run-state tests (e2e_tests):
  "RunState.PlantedLinksAreNotFollowed|wine makes no symbolic links to files (its CreateSymbolicLinkW is not implemented for them)"
  "Stop.KillRefusalNamesTheParent|a program that wine starts from Linux has no Windows parent process (its parent pid is 0)"
)
exclude="_NOT_BUILT\$"
for skip in "${skips[@]}"; do exclude="$exclude|^${skip%%|*}\$"; done
if [[ -n ${CORVANE_WINDOWS_TEST_EXCLUDE:-} ]]; then exclude="$exclude|$CORVANE_WINDOWS_TEST_EXCLUDE"; fi
# A program that has finished sometimes never leaves a wine prefix that is new (its first
# start-ups still update it), and a rare run under wine fails where the same test passes at once
# again: one program runs alone first, and a failed test gets one more run, so only a test that
# fails twice fails the pass (ctest names each one that needed the second run).
wine cmd /c exit >/dev/null 2>&1 || true
status=0
(cd "$win" && ctest --output-on-failure --timeout 120 --repeat until-pass:2 -j "$jobs" -E "$exclude") ||
  status=$?
kill "$bridge_pid" 2>/dev/null || true
wait "$bridge_pid" 2>/dev/null || true
echo "windows pass: skipped under wine, each by name:"
for skip in "${skips[@]}"; do echo "  ${skip%%|*}: ${skip#*|}"; done

# ---- Step: corvane-cli.exe end to end under wine (scripts/windows-e2e.sh) ----
# Its first launch finds no Java and downloads one: the fake java.exe leaves the PATH again.
export WINEPATH=$outer_winepath
[[ -n $WINEPATH ]] || unset WINEPATH
# Beside the Linux build's corvane-cli and the local mirror (already built by the Linux pass in CI).
CORVANE_BUILD_TARGETS="corvane-cli corvane_fake_java" bash "$root/scripts/build-windows.sh"
CORVANE_BUILD_TARGETS="corvane-cli corvane-mirror" bash "$root/scripts/build.sh" \
  "${CORVANE_LINUX_BUILD:-$root/build}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
bash "$root/scripts/windows-e2e.sh" "$win" "${CORVANE_LINUX_BUILD:-$root/build}" || status=$?
echo "windows pass: $(( $(date +%s) - start )) s"
exit $status
