#!/bin/bash
# The whole program's start beside linphonec's, in one run under Xvfb, against a test SIP server:
# the time from the process start to its main window mapped on the X screen, to the server's 200
# to its REGISTER, and its resident size 5 s after that. The two start one after the other in each
# run (order alternating), each registering its own user from its own address; the events are
# read off the X server and the loopback interface as they happen (bench/start-watch.py, root).
# Usage: bench/start-vs-linphonec.sh BUILD_DIR [RUNS]
#   BUILD_DIR holds src/velmarodin (the RelWithDebInfo build of scripts/build). RUNS default 11;
#   one start of each before them is not counted (it warms the file cache and writes the settings
#   a later start finds). No session bus, no tray, no sound card, for both.
set -u
HERE="$(cd "$(dirname "$0")" && pwd)"
PEERS="$HERE/../tests/peers"
BUILD=${1:?build dir}
RUNS=${2:-11}
PROGRAM="$BUILD/src/velmarodin"
[ -x "$PROGRAM" ] || { echo "no $PROGRAM (build the velmarodin target)" >&2; exit 1; }
for tool in Xvfb xev linphonec; do
  command -v "$tool" >/dev/null || { echo "no $tool" >&2; exit 1; }
done
. "$HERE/peer-kit.sh"

K=$(free_address); L=$(free_address "$K")
start_kamailio "$K"

for n in $(seq 90 140); do [ -e "/tmp/.X11-unix/X$n" ] || { DISPLAY_NUMBER=$n; break; }; done
Xvfb ":$DISPLAY_NUMBER" -screen 0 1280x1024x24 -nolisten tcp >"$RUN/xvfb.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$DISPLAY_NUMBER" ] && break; sleep 0.02; done
export DISPLAY=":$DISPLAY_NUMBER"

python3 "$HERE/start-watch.py" "$K" >"$RUN/events" 2>"$RUN/watch.err" &
PIDS+=($!)
for _ in $(seq 1 200); do grep -q ' ready ' "$RUN/events" 2>/dev/null && break; sleep 0.02; done
grep -q ' ready ' "$RUN/events" || { echo "the event watcher did not start" >&2; cat "$RUN/watch.err" >&2; exit 1; }

# The program: a portable copy with its settings beside it, user 1001, no local account (so it
# takes any free UDP port and listens on no TCP port).
mkdir -p "$RUN/v/home" "$RUN/v/runtime"
chmod 700 "$RUN/v/runtime"
cp "$PROGRAM" "$RUN/v/velmarodin"
printf '[Settings]\r\naccountId=1\r\nenableLocalAccount=0\r\nupdatesInterval=never\r\ndisableVideo=1\r\nheadsetSupport=0\r\n[Account1]\r\nlabel=Bench\r\nserver=%s\r\ndomain=%s\r\nusername=1001\r\npassword=pass1001\r\ntransport=udp\r\nregisterRefresh=300\r\n' \
  "$K" "$K" > "$RUN/v/velmarodin.ini"
V_ENV=(HOME="$RUN/v/home" XDG_CONFIG_HOME="$RUN/v/home/.config" XDG_STATE_HOME="$RUN/v/home/.local/state"
       XDG_DATA_HOME="$RUN/v/home/.local/share" XDG_RUNTIME_DIR="$RUN/v/runtime" QT_QPA_PLATFORM=xcb
       DBUS_SESSION_BUS_ADDRESS="unix:path=$RUN/no-bus")

# linphonec: the peer kit's configuration, user 1002 from its own address.
mkdir -p "$RUN/ml/.local/share/linphone"
sed -e "s/@USER@/1002/g" -e "s/@PASS@/pass1002/" -e "s/@ADDR@/$L/g" -e "s/@SERVER@/$K/g" \
    -e "s/@RTP_PORT@/25700/" -e "s/@VRTP_PORT@/25702/" "$PEERS/linphone/linphonerc.in" > "$RUN/ml/linphonerc"
mkfifo "$RUN/ml/stdin"

unregister() { kamcmd -s "unix:$RUN/ctl" ul.rm location "s:$1" >/dev/null 2>&1; }
event_after() {  # kind detail start: seconds from start to the first such event after it, or -
  awk -v k="$1" -v d="$2" -v t="$3" '$2 == k && ($3 == d || d == "-") && $1 >= t {printf "%.1f", ($1 - t) * 1000; found = 1; exit} END {if (!found) print "-"}' "$RUN/events"
}
wait_event() {  # kind detail start [tries of 10 ms]
  for _ in $(seq 1 "${4:-1500}"); do [ "$(event_after "$1" "$2" "$3")" != - ] && return 0; sleep 0.01; done; return 1
}
rss_kb() { awk '/^VmRSS:/ {print $2}' /proc/"$1"/status 2>/dev/null || echo -; }

declare -A MAP REG RSS
start_one() {  # name counted
  local name=$1 t0 pid user
  if [ "$name" = velmarodin ]; then
    user=1001
    unregister 1001
    t0=$EPOCHREALTIME
    env "${V_ENV[@]}" "$RUN/v/velmarodin" >"$RUN/v/out" 2>&1 &
    pid=$!
  else
    user=1002
    unregister 1002
    t0=$EPOCHREALTIME
    (exec 3<>"$RUN/ml/stdin"; HOME="$RUN/ml" DBUS_SESSION_BUS_ADDRESS="unix:path=$RUN/no-bus" \
       exec linphonec -c "$RUN/ml/linphonerc" -a -d 0 <&3) >"$RUN/ml/out" 2>&1 &
    pid=$!
  fi
  PIDS+=("$pid")
  local map=- reg=- rss=-
  if wait_event reg "$user" "$t0"; then
    reg=$(event_after reg "$user" "$t0")
    [ "$name" = velmarodin ] && map=$(event_after map - "$t0")
    sleep 5
    rss=$(rss_kb "$pid")
  else
    echo "$name did not register" >&2
  fi
  stop "$pid" 200
  if [ "$2" = 1 ]; then
    MAP[$name]+="$map "; REG[$name]+="$reg "; RSS[$name]+="$rss "
    printf '  %-11s window %8s ms  registered %8s ms  RSS %8s kB\n' "$name" "$map" "$reg" "$rss"
  fi
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
start_one velmarodin 0
start_one linphonec 0
for i in $(seq 1 "$RUNS"); do
  echo "run $i (load $(cut -d' ' -f1-3 /proc/loadavg)):"
  if [ $((i % 2)) = 1 ]; then order="velmarodin linphonec"; else order="linphonec velmarodin"; fi
  for name in $order; do start_one "$name" 1; done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

med() { echo "$1" | tr ' ' '\n' | grep -v '^$' | grep -v -- '^-$' | median; }
echo
printf '%-12s %18s %18s %14s   (medians of %s runs)\n' program "window mapped" registered "RSS at +5 s" "$RUNS"
for name in velmarodin linphonec; do
  w=$(med "${MAP[$name]:-}"); [ "$name" = linphonec ] && w="(none)" || w="$w ms"
  printf '%-12s %18s %15s ms %11s kB\n' "$name" "$w" "$(med "${REG[$name]}")" "$(med "${RSS[$name]}")"
done
rv=$(med "${REG[velmarodin]}"); rl=$(med "${REG[linphonec]}")
mv=$(med "${RSS[velmarodin]}"); ml=$(med "${RSS[linphonec]}")
if [ "$rv" != - ] && [ "$rl" != - ] && [ "$mv" != - ] && [ "$ml" != - ]; then
  printf 'ratios: registered %.2f x linphonec (target <= 0.8), RSS %.2f x linphonec (target <= 1.3)\n' \
    "$(echo "$rv / $rl" | bc -l)" "$(echo "$mv / $ml" | bc -l)"
fi
