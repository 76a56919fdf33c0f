# Sourced: a wine of our own for the Windows tests. The prefix lives in the Windows build folder
# (WINEPREFIX), is made once, and its server is kept warm so each program starts in about 0.1 s.
# Usage: source scripts/wine-env.sh [build-win folder]
_wine_win=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build-win}
export WINEPREFIX=$_wine_win/wine-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >"$_wine_win/wineboot.log" 2>&1 || { cat "$_wine_win/wineboot.log" >&2; return 1; }
  # A new prefix goes on updating itself during its first programs, which then may not end:
  # one harmless program first, before the build lists the tests by running them.
  timeout 120 wine cmd /c exit >/dev/null 2>&1 || true
fi
# Stays up while the tests start one program after another, and ends a minute after the last.
wineserver --persistent=60 2>/dev/null || true
unset _wine_win
