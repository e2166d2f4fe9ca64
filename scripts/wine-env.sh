# Sourced by the test scripts: a private Wine prefix for this run, booted once, with a
# persistent wineserver so that each test's wine start is fast. wine_stop ends it.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="${QUILLET_WINE_PREFIX:-$(mktemp -d "${TMPDIR:-/tmp}/quillet-wine.XXXXXX")}"
export WINEARCH=win64

wine_start() {
  wineserver -p >/dev/null 2>&1
  wineboot -i >/dev/null 2>&1
}

wine_stop() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -z "${QUILLET_WINE_PREFIX:-}" ]; then rm -rf "$WINEPREFIX"; fi
}
