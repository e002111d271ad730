#!/usr/bin/env bash
# The whole program under Xvfb against curl: Tidewell is started with a settings file naming a
# loopback vsftpd as the site "Bench", and its built-in bench driver (TIDEWELL_BENCH_SCRIPT,
# src/app/bench_hook.h) opens the site with Go, downloads a 1 GiB file with the Download
# button, and double-clicks a folder of 100,000 files. curl fetches the same file and lists the
# same folder in the same rounds, the order alternating per round. Medians are printed as
# "name: value" lines; notes go to stderr.
#
# Usage: bench/gui_bench.sh [build-dir]    (default build/guibench-release, Release, no tests)
#   TW_BENCH_ROUNDS=3        rounds (medians are printed)
#   TW_BENCH_SIZE_MIB=1024   size of the downloaded file
#   TW_BENCH_WRAP="perf record -g -o /tmp/x.data"   runs Tidewell under a profiler
#
# The server: as root, vsftpd chroots every (anonymous) session into a root-owned folder and
# runs it as the "ftp" user, with writing switched off; the benchmark needs nothing else.
# As another user it cannot chroot: it then runs as that user, still without writing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/guibench-release}
rounds=${TW_BENCH_ROUNDS:-3}
size_mib=${TW_BENCH_SIZE_MIB:-1024}
files=100000
bytes=$((size_mib * 1024 * 1024))

note() { echo "$*" >&2; }

if [ ! -f "$build/CMakeCache.txt" ]; then
  note "configuring $build ..."
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIDEWELL_TESTS=OFF \
    -DTIDEWELL_GUI=ON >/dev/null
fi
note "building tidewell in $build ..."
cmake --build "$build" --target tidewell >"$build/build-tidewell.log" 2>&1 ||
  { note "tidewell did not build (see $build/build-tidewell.log)"; exit 1; }
bin=$build/src/app/tidewell

tmp=$(mktemp -d /tmp/tidewell-guibench-XXXXXX)
server_pid=""
xvfb_pid=""
app_pid=""
stop() { # pid [group]: TERM, then KILL after 5 s
  local pid=$1 target=$1
  [ "${2:-}" = group ] && target=-$1
  kill -TERM -- "$target" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL -- "$target" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  [ -z "$app_pid" ] || stop "$app_pid"
  [ -z "$xvfb_pid" ] || stop "$xvfb_pid"
  [ -z "$server_pid" ] || stop "$server_pid" group
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
greets() { # the server answers with 220
  local line
  exec 3<>"/dev/tcp/127.0.0.1/$1" || return 1
  read -r -t 2 line <&3 || true
  exec 3<&- 3>&-
  [ "${line:0:3}" = 220 ]
}

# The served folder belongs to root and is not writable by the session's user, as vsftpd
# demands of a chroot.
root=$tmp/root
mkdir -p "$root/many" "$tmp/empty" "$tmp/down" "$tmp/work"
mkdir -m 700 "$tmp/runtime"
chmod 755 "$tmp" "$root" "$root/many" "$tmp/empty"
note "making $size_mib MiB file and $files empty files ..."
head -c "${size_mib}M" /dev/urandom >"$root/big.bin"
/usr/bin/python3 - "$root/many" "$files" <<'PY'
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    os.close(os.open(os.path.join(d, "file%06d.dat" % i), os.O_WRONLY | os.O_CREAT, 0o644))
PY
chmod 644 "$root/big.bin"

start_vsftpd() {
  local conf=$tmp/vsftpd.conf
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    {
      echo "listen=YES"
      echo "listen_ipv6=NO"
      echo "listen_address=127.0.0.1"
      echo "listen_port=$port"
      echo "background=NO"
      echo "seccomp_sandbox=NO"
      echo "isolate=NO"
      echo "isolate_network=NO"
      echo "anonymous_enable=YES"
      echo "local_enable=NO"
      echo "anon_root=$root"
      echo "write_enable=NO"
      echo "port_enable=YES"
      echo "pasv_enable=YES"
      echo "connect_from_port_20=NO"
      echo "dirmessage_enable=NO"
      echo "use_localtime=NO"
      echo "xferlog_enable=NO"
      echo "secure_chroot_dir=$tmp/empty"
      if [ "$(id -u)" = 0 ]; then
        echo "ftp_username=ftp"
        echo "nopriv_user=nobody"
      else
        echo "run_as_launching_user=YES"
      fi
    } >"$conf"
    setsid /usr/sbin/vsftpd "$conf" >"$tmp/vsftpd.log" 2>&1 </dev/null &
    server_pid=$!
    for _ in $(seq 100); do
      if greets "$port" 2>/dev/null; then
        return 0
      fi
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.05
    done
    stop "$server_pid" group
    server_pid=""
  done
  note "vsftpd did not start:"
  cat "$tmp/vsftpd.log" >&2
  return 1
}
[ "$(id -u)" = 0 ] || note "not root: vsftpd cannot chroot; it serves read-only as $(id -un)"
start_vsftpd

start_xvfb() {
  Xvfb -displayfd 4 -screen 0 1280x1024x24 -nolisten tcp 4>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    if [ -s "$tmp/display" ]; then
      display=":$(head -n 1 "$tmp/display")"
      return 0
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  note "Xvfb did not start:"
  cat "$tmp/xvfb.log" >&2
  return 1
}
start_xvfb
note "vsftpd on 127.0.0.1:$port, Xvfb on $display; $(nproc) cores; $(date -u '+%Y-%m-%d %H:%M UTC')"

write_settings() {
  local line
  for line in "Lanternix Data File 0004" bench@example.invalid 0 "$tmp/work/" "$tmp/down/" 1 0 \
    proxy 21 30 1 0 0 400 350 "" \
    "[SiteEntry]" Bench 127.0.0.1 "$port" anonymous bench@example.invalid ""; do
    printf '%s\r\n' "$line"
  done >"$tmp/Settings.dat"
}

# Wall time of a command in seconds; it must succeed.
timed() {
  local t0=$EPOCHREALTIME
  "$@" || return 1
  echo "$t0 $EPOCHREALTIME" | awk '{ printf "%.4f\n", $2 - $1 }'
}

value() { # key file
  sed -n "s/^$1: //p" "$2" | tail -n 1
}

run_tidewell() { # round
  local out=$tmp/tidewell.$1.out err=$tmp/tidewell.$1.err
  write_settings
  rm -f "$tmp/down/big.bin"
  sync
  DISPLAY=$display QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$tmp/runtime TIDEWELL_AUTO_ANSWER=1 \
    TIDEWELL_BENCH_SCRIPT="open Bench; download big.bin $bytes; list many $files" \
    timeout -k 5 600 ${TW_BENCH_WRAP:-} "$bin" "$tmp/Settings.dat" >"$out" 2>"$err" </dev/null &
  app_pid=$!
  local rc=0
  wait "$app_pid" || rc=$?
  app_pid=""
  if grep -q '^bench_error:' "$out" || [ -z "$(value list_s "$out")" ]; then
    note "Tidewell round $1 failed (exit $rc):"
    cat "$out" "$err" >&2
    return 1
  fi
  [ "$rc" = 0 ] || note "Tidewell round $1 ended with exit code $rc"
  note "Tidewell round $1: $(paste -sd ' ' "$out")"
  gui_down+=("$(value download_s "$out")")
  gui_list+=("$(value list_s "$out")")
  lag_p99+=("$(value ui_lag_p99_ms "$out")")
  lag_max+=("$(value ui_lag_max_ms "$out")")
  rm -f "$tmp/down/big.bin"
}

run_curl() {
  local t size
  sync
  t=$(timed curl -s -o "$tmp/work/curl.bin" "ftp://127.0.0.1:$port/big.bin") ||
    { note "curl download failed"; return 1; }
  size=$(stat -c %s "$tmp/work/curl.bin")
  [ "$size" = "$bytes" ] || { note "curl fetched $size bytes"; return 1; }
  rm -f "$tmp/work/curl.bin"
  curl_down+=("$t")
  t=$(timed curl -s -o /dev/null "ftp://127.0.0.1:$port/many/") || { note "curl LIST failed"; return 1; }
  curl_list+=("$t")
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
max() { printf '%s\n' "$@" | sort -g | tail -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a / b }'; }

gui_down=() gui_list=() lag_p99=() lag_max=() curl_down=() curl_list=()
for r in $(seq "$rounds"); do
  if [ $((r % 2)) = 1 ]; then
    run_tidewell "$r"
    run_curl
  else
    run_curl
    run_tidewell "$r"
  fi
  note "round $r: download ${gui_down[-1]} s vs curl ${curl_down[-1]} s; list ${gui_list[-1]} s vs curl ${curl_list[-1]} s; ui lag p99 ${lag_p99[-1]} ms, max ${lag_max[-1]} ms"
done

gd=$(median "${gui_down[@]}") cd=$(median "${curl_down[@]}")
gl=$(median "${gui_list[@]}") cl=$(median "${curl_list[@]}")
echo "gui_download_mib_s: $(awk -v s="$gd" -v m="$size_mib" 'BEGIN { printf "%.0f\n", m / s }')"
echo "gui_curl_download_mib_s: $(awk -v s="$cd" -v m="$size_mib" 'BEGIN { printf "%.0f\n", m / s }')"
echo "gui_download_vs_curl: $(ratio "$cd" "$gd")"
echo "ui_lag_p99_ms: $(median "${lag_p99[@]}")"
echo "ui_lag_p99_worst_ms: $(max "${lag_p99[@]}")"
echo "ui_lag_max_ms: $(max "${lag_max[@]}")"
echo "list_100k_s: $gl"
echo "list_100k_curl_s: $cl"
echo "list_100k_vs_curl: $(ratio "$gl" "$cl")"
