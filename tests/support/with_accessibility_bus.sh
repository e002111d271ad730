#!/bin/sh
# Runs a command as on a desktop where a screen reader listens: its own X server (xvfb-run -a
# picks a free display), its own D-Bus session and an AT-SPI bus. Qt's accessibility bridge is
# then active, so accessibility events really go out.
set -eu
exec xvfb-run -a -s "-screen 0 1280x1000x24 -nolisten tcp" dbus-run-session -- sh -c '
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  launcher=$!
  status=0
  "$@" || status=$?
  kill "$launcher" 2>/dev/null || true
  exit "$status"' sh "$@"
