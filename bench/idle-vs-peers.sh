#!/bin/bash
# CPU time of a registered program with no call, beside linphonec and baresip, in one run.
# Usage: bench/idle-vs-peers.sh BUILD_DIR [SECONDS] [RUNS]
#   BUILD_DIR holds bench/EngineRegisterBench. A test SIP server (kamailio) is started on a free
#   loopback address; the three programs start together, each registering its own user (refresh
#   300 s) from its own address. Once all three are registered and 2 s have passed, the CPU time
#   each one spends over SECONDS (default 60) is read and given per minute: the time its threads
#   ran, in nanoseconds, from /proc/<pid>/task/*/schedstat (/proc/<pid>/stat counts in 10 ms ticks,
#   too coarse here). Prints one line per run and a side-by-side table of the medians.
set -u
HERE="$(cd "$(dirname "$0")" && pwd)"
PEERS="$HERE/../tests/peers"
BUILD=${1:?build dir}
SECS=${2:-60}
RUNS=${3:-3}
ENGINE="$BUILD/bench/EngineRegisterBench"
[ -x "$ENGINE" ] || { echo "no $ENGINE (build the EngineRegisterBench target)" >&2; exit 1; }
. "$HERE/peer-kit.sh"

K=$(free_address); E=$(free_address "$K"); L=$(free_address "$K" "$E"); B=$(free_address "$K" "$E" "$L")
start_kamailio "$K"

cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {if (NR == 0) print "-"; else printf "%d", s}'; }
unregister() { kamcmd -s "unix:$RUN/ctl" ul.rm location "s:$1" >/dev/null 2>&1; }

mkdir -p "$RUN/ml/.local/share/linphone" "$RUN/mb"
sed -e "s/@USER@/1002/g" -e "s/@PASS@/pass1002/" -e "s/@ADDR@/$L/g" -e "s/@SERVER@/$K/g" \
    -e "s/@RTP_PORT@/25700/" -e "s/@VRTP_PORT@/25702/" "$PEERS/linphone/linphonerc.in" > "$RUN/ml/linphonerc"
mkfifo "$RUN/ml/stdin"
sed -e "s/@ADDR@/$B/g" -e "s/@RTP_PORTS@/25800-25820/" "$PEERS/baresip/config.in" > "$RUN/mb/config"
printf '<sip:1003@%s;transport=udp>;auth_pass=pass1003;regint=300;mwi=no;pubint=0\n' "$K" > "$RUN/mb/accounts"
: > "$RUN/mb/contacts"
mkfifo "$RUN/mb/stdin"

NAMES=(velmarodin linphonec baresip)
declare -A USERS=([velmarodin]=1001 [linphonec]=1002 [baresip]=1003)
declare -A IDLE
for i in $(seq 1 "$RUNS"); do
  for name in "${NAMES[@]}"; do unregister "${USERS[$name]}"; done
  declare -A PID=()
  "$ENGINE" --register "$K" "$E" 1001 pass1001 $((SECS + 60)) </dev/null >"$RUN/velmarodin.out" 2>&1 &
  PID[velmarodin]=$!
  env HOME="$RUN/ml" linphonec -c "$RUN/ml/linphonerc" -a -d 0 0<>"$RUN/ml/stdin" >"$RUN/linphonec.out" 2>&1 &
  PID[linphonec]=$!
  baresip -f "$RUN/mb" 0<>"$RUN/mb/stdin" >"$RUN/baresip.out" 2>&1 &
  PID[baresip]=$!
  PIDS+=("${PID[@]}")
  ok=1
  for name in "${NAMES[@]}"; do wait_reg "${USERS[$name]}" 1000 || { echo "$name did not register" >&2; ok=0; }; done
  declare -A T0=() T1=()
  if [ "$ok" = 1 ]; then
    sleep 2
    for name in "${NAMES[@]}"; do T0[$name]=$(cpu_ns "${PID[$name]}"); done
    sleep "$SECS"
    for name in "${NAMES[@]}"; do T1[$name]=$(cpu_ns "${PID[$name]}"); done
  fi
  line="run $i:"
  for name in "${NAMES[@]}"; do
    ms=-
    if [ "$ok" = 1 ] && [ "${T0[$name]}" != - ] && [ "${T1[$name]}" != - ]; then
      ms=$(echo "(${T1[$name]} - ${T0[$name]}) / 1000000 * 60 / $SECS" | bc -l | xargs printf '%.1f')
    fi
    IDLE[$name]+="$ms "
    line+=" $name ${ms} ms/min"
  done
  echo "$line"
  for name in "${NAMES[@]}"; do stop "${PID[$name]}" 60; done
done

echo
printf '%-12s %26s\n' program "idle CPU (registered)"
for name in "${NAMES[@]}"; do
  m=$(echo "${IDLE[$name]}" | tr ' ' '\n' | grep -v '^$' | grep -v -- - | median)
  [ "$m" != "-" ] && m="$m ms/min"
  printf '%-12s %26s\n' "$name" "$m"
done
