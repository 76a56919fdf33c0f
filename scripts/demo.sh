#!/usr/bin/env bash
# Installs what is missing, builds corvane-cli, runs it in an example launcher folder, then starts
# the local mirror (an offline copy of the game's services on 127.0.0.1) and launches a vanilla and
# a Fabric instance of that folder with the demo game, showing `status` and the game's log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
# Only the launcher and the mirror (with the demo game and the fake installer); the compiler's
# output goes to a log, shown only when the build fails.
echo "Building corvane-cli and the local mirror (compiler output: build/demo-build.log)"
mkdir -p "$root/build"
if ! CORVANE_BUILD_TARGETS="corvane-cli corvane-mirror" bash "$root/scripts/build.sh" \
  "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$root/build/demo-build.log" 2>&1; then
  tail -n 40 "$root/build/demo-build.log"
  exit 1
fi
"$root/build/src/cli/corvane-cli" --help

example=$root/build/example-launcher
bash "$root/scripts/example-launcher.sh" "$example" "$root/build/src/cli/corvane-cli"
cd "$example"
# The per-user folders (Prism's data, the Java path cache, the launch-root aliases) stay inside.
export APPDATA=$example/appdata LOCALAPPDATA=$example/localappdata USERPROFILE=$example/home
mkdir -p "$LOCALAPPDATA" "$USERPROFILE"
show() {
  echo
  echo "\$ corvane-cli $*"
  # The configuration loader reports its steps on stderr; the answer is on stdout.
  launcher/corvane-cli "$@" 2>/dev/null
}
for args in "list-instances" "list-instances --json" "list-accounts" "list-accounts --json"; do
  read -ra argv <<<"$args"
  show "${argv[@]}"
done

# The local mirror: it prints its address and the endpoint variables, then closes its output.
echo
echo "Starting the local mirror (release 1.20.1, Fabric, Quilt, NeoForge, Java runtimes)"
coproc MIRROR { exec "$root/build/tools/mirror/corvane-mirror" --dir "$root/build/demo-mirror" \
  --print-env --assets 200; }
mirror_pid=$MIRROR_PID
trap 'kill "$mirror_pid" 2>/dev/null || true; wait "$mirror_pid" 2>/dev/null || true' EXIT
read -r mirror_url <&"${MIRROR[0]}"
while read -r line; do
  [[ $line == export\ * ]] && export "${line#export }" && echo "  ${line#export }"
done <&"${MIRROR[0]}"
echo "Mirror at $mirror_url; the variables above point the launcher at it."

instance_id() {
  launcher/corvane-cli list-instances 2>/dev/null | awk -F'\t' -v n="$1" '$2 == n { print $1 }'
}
vanilla=$(instance_id Meadow)
fabric=$(instance_id Workshop)

# A launch's stdout is shown; its stderr (the configuration loader's steps, and the error answer
# if it fails) goes to a file that is shown only when the launch fails.
launch() {
  local err=$example/launch-$1.err
  shift
  if ! launcher/corvane-cli launch "$@" 2>"$err"; then
    cat "$err" >&2
    exit 1
  fi
}

echo
echo "== A vanilla instance, cold: Java, metadata, libraries, assets and the client are prepared"
echo "   (LAUNCHER_STREAM_GAME_LOGS echoes the game's output; it always goes to the log file;"
echo "   the configuration loader's own lines on stderr go to $example/launch-*.err)"
echo "\$ corvane-cli launch --instance-id $vanilla"
touch "$example/.before-cold-launch"
LAUNCHER_STREAM_GAME_LOGS=1 launch cold --instance-id "$vanilla"
echo
echo "== The game's native library: unpacked from the mirror's native archive for this machine"
echo "   into the instance's natives folder, loaded by the game with System.loadLibrary and called"
find "$example" -path '*/natives/*' -type f -newer "$example/.before-cold-launch" -printf '  %P\n'
native_line=$(find "$example" -type f -name 'instance-*' -newer "$example/.before-cold-launch" \
  -exec grep -h '^native: ' {} + | tail -n 1)
echo "  the game's log: ${native_line:-no native line}"
if [[ $native_line != "native: corvane_demo_native 6*7=42" ]]; then
  echo "the game did not load this machine's native library" >&2
  exit 1
fi
echo
echo "== The same instance again: the install cache marker lets it start at once"
echo "\$ corvane-cli launch --instance-id $vanilla"
launch marker --instance-id "$vanilla"

echo
echo "== A Fabric instance whose game waits until it is told to end"
release=$example/release-fabric
rm -f "$release"
DEMO_GAME_WAIT=file:$release launcher/corvane-cli launch --instance-id "$fabric" --json \
  >"$example/fabric-launch.out" 2>"$example/fabric-launch.err" &
launch_pid=$!
# Poll until the game is recorded as running (a demo may poll; it has no event to wait on).
for _ in $(seq 600); do
  launcher/corvane-cli status --json 2>/dev/null | grep -q '"instance_id"' && break
  kill -0 "$launch_pid" 2>/dev/null || break
  sleep 0.1
done
show status
show status --json
log=$(launcher/corvane-cli status --json 2>/dev/null | sed -n 's/.*"log_file":"\([^"]*\)".*/\1/p')
echo
echo "(the demo now tells the game to end; the launch waits for it and answers)"
touch "$release"
fabric_status=0
wait "$launch_pid" || fabric_status=$?
echo
echo "\$ cat $log"
cat "$log"
if [[ $fabric_status != 0 ]]; then
  cat "$example/fabric-launch.err" >&2
  exit 1
fi
# With --json the launch's own lines go to stderr and stdout holds the answer alone.
echo
echo "The Fabric launch's standard error (its [LAUNCH] and [LAUNCH TIMING] lines, the"
echo "configuration loader's steps and the game's end):"
sed 's/^/  /' "$example/fabric-launch.err"
echo
echo "Its standard output, the one line of its JSON answer:"
cat "$example/fabric-launch.out"
show status
