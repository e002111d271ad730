#!/bin/sh
# Runs a command with a private home and runtime folder and one of four secret stores:
#   unlocked   its own session bus and a gnome-keyring unlocked with a test password
#   nobus      no session bus at all
#   nokeyring  its own session bus on which nothing provides secrets
#   silent     its own session bus where the secret service never answers (SILENT_SERVICE)
# Each run has its own bus, so runs in parallel never meet.
set -eu
row=$1
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/run"
chmod 700 "$tmp/run"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config"
export XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/run" TW_KEYRING_ROW="$row"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL 2>/dev/null || true
# A session bus that starts no services of its own (no service folders).
cat >"$tmp/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$tmp/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
case "$row" in
nobus)
  exec "$@" ;;
nokeyring)
  exec dbus-run-session --config-file="$tmp/bus.conf" -- "$@" ;;
unlocked)
  exec dbus-run-session --config-file="$tmp/bus.conf" -- sh -c '
    printf %s tidewell-test-unlock | gnome-keyring-daemon --replace --unlock \
      --components=secrets >/dev/null 2>&1
    "$@"' sh "$@" ;;
silent)
  exec dbus-run-session --config-file="$tmp/bus.conf" -- sh -c '
    "$SILENT_SERVICE" >"$XDG_RUNTIME_DIR/silent.out" 2>&1 &
    service=$!
    i=0
    until grep -q ready "$XDG_RUNTIME_DIR/silent.out" 2>/dev/null; do
      i=$((i + 1))
      if [ "$i" -gt 200 ]; then echo "the silent service did not start" >&2; exit 1; fi
      sleep 0.05
    done
    status=0
    "$@" || status=$?
    kill "$service" 2>/dev/null || true
    exit "$status"' sh "$@" ;;
*)
  echo "unknown row $row" >&2
  exit 2 ;;
esac
