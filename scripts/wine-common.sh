# Sourced by scripts/wine-tests.sh and scripts/package-windows.sh: Wine's programs, a fresh Wine
# prefix, and the Linux simulator serving RTU on pseudo-terminals mapped to Wine COM ports and
# Modbus TCP on loopback. The sourcing script defines fail().

# Sets wine and wineserver (Debian installs wine64 outside PATH).
find_wine() {
  wine=""
  local candidate
  for candidate in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then
      wine=$candidate
      break
    fi
  done
  [ -n "$wine" ] || fail "Wine is missing (scripts/install-deps.sh)"
  wineserver=$(dirname "$wine")/wineserver
  [ -x "$wineserver" ] || wineserver=$(command -v wineserver)
}

# Boots a fresh prefix in the given folder and exports WINEPREFIX for what follows.
new_wine_prefix() {
  export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  "$wine" wineboot --init >/dev/null 2>&1 || fail "wineboot failed"
  "$wineserver" -w
  mkdir -p "$WINEPREFIX/dosdevices"
}

# Starts the simulator ($sim) with the arguments; its endpoint lines go to the named file. Waits
# for "ready" and stores the process id in the named variable.
start_sim() {
  local var=$1 out=$2
  shift 2
  mkfifo "$out.in"
  "$sim" "$@" <"$out.in" >"$out" 2>&1 &
  printf -v "$var" '%s' "$!"
  exec {holder}>"$out.in"  # keeps the simulator's standard input open
  for _ in $(seq 100); do
    grep -q '^ready' "$out" 2>/dev/null && return 0
    sleep 0.1
  done
  cat "$out" >&2
  fail "the simulator did not start"
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'; }

# What velmora-cli read --json prints for a QX-4CV-R1 unit of the simulator with values=fixed.
fixed_unit="QX-4CV-R1:values=fixed"
fixed_values='"current":\[1(\.0)?,2(\.0)?,3(\.0)?,4(\.0)?\].*"voltage":\[220(\.0)?,220(\.0)?,220(\.0)?,220(\.0)?\]'
