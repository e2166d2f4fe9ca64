# Sourced by the test scripts: a private Wine prefix for this run, booted once, with a
# persistent wineserver so that each test's wine start is fast. wine_stop ends it.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="${QUILLET_WINE_PREFIX:-$(mktemp -d "${TMPDIR:-/tmp}/quillet-wine.XXXXXX")}"
export WINEARCH=win64

# Debian's wine64 only suggests its preloader (package wine64-preloader), and without
# it Wine reserves the low address ranges a Windows process needs only after ld.so and
# libc have run. By then the heap may lie over them, and that start exits with 1 and,
# under WINEDEBUG=-all, says nothing: about one start in 2,500, so a test run, which
# starts Wine hundreds of times, loses a test now and then. tests/e2e/conftest.py
# makes the same check.
wine_check_preloader() {
  if [ -e /usr/lib/wine/wine64 ] && [ ! -e /usr/lib/wine/wine64-preloader ]; then
    echo "wine-env: /usr/lib/wine/wine64-preloader is missing (Debian package wine64-preloader, which" \
      "scripts/setup.sh installs): without it some Wine starts fail at random with exit code 1" >&2
    return 1
  fi
}

wine_start() {
  wine_check_preloader || return 1
  wineserver -p >/dev/null 2>&1
  wineboot -i >/dev/null 2>&1
}

wine_stop() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -z "${QUILLET_WINE_PREFIX:-}" ]; then rm -rf "$WINEPREFIX"; fi
}
