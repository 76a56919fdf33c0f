#!/usr/bin/env bash
# corvane-cli.exe end to end under wine, in the example launcher folder under a Chinese path and
# with a Chinese instance name: --help, list-instances --json (the PCL2 and Prism imports
# included) and list-accounts --json answer as the Linux build does on the same folder; in a copy
# under an ASCII path (wine cannot make the junction a non-ASCII game folder is launched through),
# the vanilla instance launches cold (the Java runtime downloaded from the local mirror is the fake
# java.exe) and then on the install marker, as the Linux build's launches do; `status` and `stop`
# from a second wine process while the game waits, once with a game that ends within the grace
# period and once with one forced after it, both reported as a stop by the command.
# Usage: windows-e2e.sh [build-win folder] [Linux build folder]; the Windows build must hold
# corvane-cli and the fake java, the Linux one corvane-cli and corvane-mirror. Exits non-zero
# with the failed checks listed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
win=$(cd "${1:-$root/build-win}" && pwd)
linux=$(cd "${2:-$root/build}" && pwd)
exe=$win/src/cli/corvane-cli.exe
fake_java=$win/tools/fake-java/java.exe
for f in "$exe" "$fake_java" "$linux/src/cli/corvane-cli" "$linux/tools/mirror/corvane-mirror"; do
  [[ -f $f ]] || { echo "windows-e2e: missing $f" >&2; exit 2; }
done
source "$root/scripts/wine-env.sh" "$win"
start=$(date +%s)

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
check_eq() { # what expected actual
  if [[ $2 != "$3" ]]; then
    fail "$1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | head -n 40 >&2 || true
  fi
}
has_line() { grep -Fxq -- "$2" "$1" 2>/dev/null; }
expect_line() { # file line
  has_line "$1" "$2" || { fail "no line \"$2\" in $1:"; tail -n 30 "$1" >&2 || true; }
}

tmp=$(mktemp -d)
mirror_pid=
cleanup() {
  [[ -n $mirror_pid ]] && { kill "$mirror_pid" 2>/dev/null || true; wait "$mirror_pid" 2>/dev/null || true; }
  # A game left behind by a failed check must not outlive the step.
  [[ -n ${release_all:-} ]] && : >"$release_all"
  rm -rf "${wine_state[@]}" 2>/dev/null || true
  [[ -n ${keep:-} ]] || rm -rf "$tmp"
}
trap cleanup EXIT
release_all=

# The folder: a Chinese path with a space, the vanilla instance renamed to a Chinese name.
dir="$tmp/启动器 测试"
bash "$root/scripts/example-launcher.sh" "$dir" "$linux/src/cli/corvane-cli"
cp "$exe" "$dir/launcher/corvane-cli.exe"
# The launches run in copies under ASCII paths: a game folder whose path is not ASCII is
# launched through a junction alias, which wine cannot make (see the README).
cp -a "$dir" "$tmp/launch-win"
cp -a "$dir" "$tmp/launch-linux"
instance=草原
mv "$dir/launcher/.modpacks/Sky Block/Meadow" "$dir/launcher/.modpacks/Sky Block/$instance"

# Wine gives a program the prefix's own APPDATA, LOCALAPPDATA and USERPROFILE whatever the
# environment says: the Prism data folder is linked into the prefix's Roaming folder, and the
# launcher's own per-user folders there are cleared before and after.
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
unix_of() { winepath -u "$1" 2>/dev/null; }
wine_var() { wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
win_roaming=$(wine_var APPDATA)
win_local=$(wine_var LOCALAPPDATA)
win_profile=$(wine_var USERPROFILE)
win_env="$win_roaming $win_local $win_profile"
roaming=$(unix_of "$win_roaming")
local_dir=$(unix_of "$win_local")
profile=$(unix_of "$win_profile")
[[ -d $roaming && -d $local_dir && -d $profile ]] || { echo "windows-e2e: no wine user folders ($win_env)" >&2; exit 2; }
wine_state=("$roaming/PrismLauncher" "$roaming/launcher" "$local_dir/launcher" "$profile/.corvane")
rm -rf "${wine_state[@]}"
ln -s "$dir/appdata/PrismLauncher" "$roaming/PrismLauncher"

# The Linux side: the per-user folders inside the folder, no Java on the search path and none
# installed, so that both builds download the mirror's runtime.
mkdir -p "$dir/localappdata" "$dir/home" "$tmp/no-java"
linux_env=(APPDATA="$dir/appdata" LOCALAPPDATA="$dir/localappdata" USERPROFILE="$dir/home"
  PATH="$tmp/no-java" CORVANE_JVM_DIRS= ProgramFiles= "ProgramFiles(x86)=")
lin() { (cd "$dir" && env "${linux_env[@]}" launcher/corvane-cli "$@"); }
wdir=$dir
wcli() { (cd "$wdir" && wine launcher/corvane-cli.exe "$@"); }

# ---- the catalogue commands ----
# A Windows path as the Linux build writes it: Z:\a\b -> /a/b, the prefix's Roaming folder -> the
# folder's appdata.
to_linux_paths() {
  jq --arg roaming "$win_roaming\\" --arg appdata "$dir/appdata/" '
    walk(if type == "string" then
      (if startswith($roaming) then $appdata + .[($roaming | length):] else . end)
      | (if test("^Z:\\\\") then .[2:] | gsub("\\\\"; "/") else . end)
      | (if startswith($appdata) then gsub("\\\\"; "/") else . end)
    else . end)'
}
lin --help >"$tmp/help.linux" 2>/dev/null
wcli --help >"$tmp/help.win" 2>"$tmp/help.win.err" || fail "--help exit $?"
check_eq "--help answers as on Linux" "$(cat "$tmp/help.linux")" "$(cat "$tmp/help.win")"
if grep -q $'\r' "$tmp/help.win"; then fail "--help has CR line ends"; fi
for cmd in list-instances list-accounts; do
  lin "$cmd" --json >"$tmp/$cmd.linux" 2>/dev/null || fail "Linux $cmd exit $?"
  wcli "$cmd" --json >"$tmp/$cmd.win" 2>"$tmp/$cmd.win.err" || { fail "$cmd exit $?"; cat "$tmp/$cmd.win.err" >&2; }
  [[ $(wc -l <"$tmp/$cmd.win") == 1 ]] || fail "$cmd --json is not one line"
  check_eq "$cmd --json answers as on Linux" "$(jq -S . "$tmp/$cmd.linux")" \
    "$(to_linux_paths <"$tmp/$cmd.win" | jq -S .)"
done
# The own modpack's instance under its Chinese name, and the imports.
imports=$(jq -r '.instances[] | "\(.modpack)/\(.name)"' "$tmp/list-instances.win" | sort | tr '\n' ',')
for n in "Sky Block/$instance" "PCL2/Fabric 1.21" "PCL2/1.20.1-Forge" "Prism/Quilted"; do
  [[ ,$imports == *",$n,"* ]] || fail "list-instances lacks $n (has: $imports)"
done
id_of() { jq -r --arg n "$1" '.instances[] | select(.name == $n) | .id' "$tmp/list-instances.win"; }
id=$(id_of "$instance")
[[ -n $id ]] || { fail "no id for $instance"; exit 1; }

# ---- launch: cold, then on the marker, each beside the same launch by the Linux build ----
coproc MIRROR { exec "$linux/tools/mirror/corvane-mirror" --dir "$tmp/mirror" --print-env \
  --assets 30 --windows-java "$fake_java"; }
mirror_pid=$MIRROR_PID
read -r _ <&"${MIRROR[0]}"
while read -r line; do [[ $line == export\ * ]] && export "${line#export }"; done <&"${MIRROR[0]}"

twin() { (cd "$tmp/launch-linux" && env "${linux_env[@]}" APPDATA="$tmp/launch-linux/appdata" \
  LOCALAPPDATA="$tmp/launch-linux/localappdata" USERPROFILE="$tmp/launch-linux/home" \
  launcher/corvane-cli "$@"); }
wdir=$tmp/launch-win
instance=Meadow
id=$(wcli list-instances --json 2>/dev/null | jq -r --arg n "$instance" '.instances[] | select(.name == $n) | .id')
steps() { sed -n "s/^\[LAUNCH TIMING\] $instance \([^ ]*\) step=.*/\1/p" "$1" | tr '\n' ' '; }
game_dir_win="$(winpath "$wdir/launcher/.modpacks/Sky Block/$instance")"
twin_id=$(twin list-instances --json 2>/dev/null | jq -r --arg n "$instance" '.instances[] | select(.name == $n) | .id')
for road in cold marker; do
  twin launch --instance-id "$twin_id" >"$tmp/$road.linux" 2>"$tmp/$road.linux.err" ||
    { fail "Linux $road launch exit $?"; tail -n 20 "$tmp/$road.linux.err" >&2 || true; }
  wcli launch --instance-id "$id" >"$tmp/$road.win" 2>"$tmp/$road.win.err" ||
    { fail "$road launch exit $?"; tail -n 40 "$tmp/$road.win" "$tmp/$road.win.err" >&2 || true; }
  check_eq "$road launch's steps as on Linux" "$(steps "$tmp/$road.linux")" "$(steps "$tmp/$road.win")"
  expect_line "$tmp/$road.win" "正在启动实例 $instance ($id)..."
  expect_line "$tmp/$road.win" "游戏运行结束"
  [[ $(tail -n 1 "$tmp/$road.win") == "实例启动流程已完成: $instance" ]] || fail "$road launch's last line"
done
expect_line "$tmp/cold.win" "[LAUNCH] 未找到兼容 Java，准备下载 Temurin 17 运行时"
expect_line "$tmp/marker.win" "[LAUNCH] fast install cache ready: $game_dir_win\\.launcher-cache\\1.20.1.install-ok"
# The fake java.exe ran as the game, in the instance's folder, as the offline player.
logs=("$wdir"/launcher/logs/instance-"$id"-*)
[[ ${#logs[@]} == 2 ]] || fail "expected 2 game logs, found ${#logs[@]}"
expect_line "${logs[0]}" "demo-game: started"
expect_line "${logs[0]}" "player=Steve"
expect_line "${logs[0]}" "cwd=$game_dir_win"
expect_line "${logs[0]}" "demo-game: stopped"

# ---- status and stop from a second wine process while the game waits ----
# Case 1: the game ends within the grace period (the step releases it once the launch says it
# waits); case 2: it does not, and is forced once a grace of one second has passed.
wait_for_game() { # launch pid -> pid of the running game, from `status --json`
  local pid
  for _ in $(seq 300); do
    pid=$(wcli status --json 2>/dev/null | jq -r --argjson id "$id" '.running[] | select(.instance_id == $id) | .pid' 2>/dev/null || true)
    [[ -n $pid ]] && { echo "$pid"; return 0; }
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}
for case in within forced; do
  release=$tmp/release-$case
  release_all=$release
  if [[ $case == within ]]; then grace=60000 json=(); else grace=1000 json=(--json); fi
  DEMO_GAME_WAIT="file:$(winpath "$release")" CORVANE_STOP_GRACE_MS=$grace \
    wcli launch --instance-id "$id" "${json[@]}" >"$tmp/stop-$case.out" 2>"$tmp/stop-$case.err" &
  launch_pid=$!
  if ! game_pid=$(wait_for_game "$launch_pid"); then
    fail "$case: the game never showed in status"
    : >"$release"
    wait "$launch_pid" || true
    cat "$tmp/stop-$case.out" "$tmp/stop-$case.err" >&2
    continue
  fi
  status_line=$(wcli status 2>/dev/null)
  [[ $status_line == "$id"$'\t'"$instance"$'\t'"PID $game_pid"$'\t'* ]] || fail "$case: status says \"$status_line\""
  begun=$(date +%s%N)
  wcli stop --instance-id "$id" >"$tmp/stop-$case.cmd" 2>"$tmp/stop-$case.cmd.err" &
  stop_pid=$!
  if [[ $case == within ]]; then
    # The launch was told that the request is the command's, and waits for the game.
    for _ in $(seq 150); do
      grep -q '^正在请求游戏退出' "$tmp/stop-$case.out" && break
      sleep 0.2
    done
    grep -q '^正在请求游戏退出，最多等待 60 秒' "$tmp/stop-$case.out" ||
      fail "within: the launch did not take the stop (no waiting line)"
    : >"$release"
  fi
  stop_status=0 launch_status=0
  wait "$stop_pid" || stop_status=$?
  wait "$launch_pid" || launch_status=$?
  took_ms=$((($(date +%s%N) - begun) / 1000000))
  : >"$release"
  [[ $stop_status == 0 ]] || fail "$case: stop exit $stop_status: $(cat "$tmp/stop-$case.cmd.err")"
  check_eq "$case: stop's answer" "已停止实例 $id" "$(cat "$tmp/stop-$case.cmd")"
  [[ $launch_status == 0 ]] || fail "$case: launch exit $launch_status"
  if grep -q '错误\|Process exited' "$tmp/stop-$case.out" "$tmp/stop-$case.err"; then
    fail "$case: the stop was reported as a failure"
  fi
  if [[ $case == within ]]; then
    [[ $(tail -n 1 "$tmp/stop-$case.out") == "游戏已停止（corvane-cli stop）" ]] ||
      { fail "within: the launch's last line"; tail -n 5 "$tmp/stop-$case.out" >&2; }
  else
    answer=$(tail -n 1 "$tmp/stop-$case.out")
    [[ $(wc -l <"$tmp/stop-$case.out") == 1 ]] || fail "forced: --json stdout is not one line"
    check_eq "forced: the JSON answer" 'true true stop_command true' \
      "$(jq -r '"\(.success) \(.stopped) \(.stopped_by) \(.forced)"' <<<"$answer" 2>&1)"
    expect_line "$tmp/stop-$case.err" "游戏未在 1 秒内退出，已强制停止（corvane-cli stop）"
    ((took_ms >= 1000)) || fail "forced: ended after $took_ms ms, before the grace"
  fi
  [[ $(wcli status 2>/dev/null) == "没有运行中的实例" ]] || fail "$case: status after the stop"
done

echo "windows-e2e: $failures failed check(s), $(($(date +%s) - start)) s"
[[ $failures == 0 ]]
