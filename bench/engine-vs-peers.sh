#!/bin/bash
# Start-to-registered time and idle memory of the engine beside linphonec and baresip, one run.
# Usage: bench/engine-vs-peers.sh BUILD_DIR [RUNS]
#   BUILD_DIR holds bench/EngineRegisterBench. A test SIP server (kamailio) is started on a free
#   loopback address; each program registers its own user from its own address. "Registered" is
#   what the server's location table says, polled every 10 ms; the resident memory (RSS) is read
#   2 s later. Prints one line per run and a side-by-side table of the medians.
set -u
HERE="$(cd "$(dirname "$0")" && pwd)"
PEERS="$HERE/../tests/peers"
BUILD=${1:?build dir}
RUNS=${2:-3}
ENGINE="$BUILD/bench/EngineRegisterBench"
[ -x "$ENGINE" ] || { echo "no $ENGINE (build the EngineRegisterBench target)" >&2; exit 1; }
. "$HERE/peer-kit.sh"

K=$(free_address); E=$(free_address "$K"); L=$(free_address "$K" "$E"); B=$(free_address "$K" "$E" "$L")
start_kamailio "$K"

unregister() { kamcmd -s "unix:$RUN/ctl" ul.rm location "s:$1" >/dev/null 2>&1; }
elapsed() { echo "$(date +%s.%N) - $1" | bc; }
rss() { ps -o rss= -p "$1" | tr -d ' '; }

declare -A TIMES MEMS
measure() {  # name user stdin command...
  local name=$1 user=$2 input=$3; shift 3
  unregister "$user"
  local t0; t0=$(date +%s.%N)
  "$@" 0<>"$input" >"$RUN/$name.out" 2>&1 &
  local pid=$!; PIDS+=("$pid")
  local t=FAIL m=-
  if wait_reg "$user" 1000; then t=$(elapsed "$t0"); sleep 2; m=$(rss "$pid"); fi
  stop "$pid" 60
  echo "$name run: registered after ${t} s, idle RSS ${m} KiB"
  TIMES[$name]+="$t "; MEMS[$name]+="$m "
}

mkdir -p "$RUN/ml/.local/share/linphone" "$RUN/mb"
sed -e "s/@USER@/1002/g" -e "s/@PASS@/pass1002/" -e "s/@ADDR@/$L/g" -e "s/@SERVER@/$K/g" \
    -e "s/@RTP_PORT@/25700/" -e "s/@VRTP_PORT@/25702/" "$PEERS/linphone/linphonerc.in" > "$RUN/ml/linphonerc"
mkfifo "$RUN/ml/stdin"
sed -e "s/@ADDR@/$B/g" -e "s/@RTP_PORTS@/25800-25820/" "$PEERS/baresip/config.in" > "$RUN/mb/config"
printf '<sip:1003@%s;transport=udp>;auth_pass=pass1003;regint=300;mwi=no;pubint=0\n' "$K" > "$RUN/mb/accounts"
: > "$RUN/mb/contacts"
mkfifo "$RUN/mb/stdin"

for i in $(seq 1 "$RUNS"); do
  measure velmarodin 1001 /dev/null "$ENGINE" --register "$K" "$E" 1001 pass1001
  measure linphonec 1002 "$RUN/ml/stdin" env HOME="$RUN/ml" linphonec -c "$RUN/ml/linphonerc" -a -d 0
  measure baresip 1003 "$RUN/mb/stdin" baresip -f "$RUN/mb"
done

echo
printf '%-12s %22s %18s\n' program "start to registered" "idle RSS"
for name in velmarodin linphonec baresip; do
  t=$(echo "${TIMES[$name]}" | tr ' ' '\n' | grep -v '^$' | grep -v FAIL | median)
  m=$(echo "${MEMS[$name]}" | tr ' ' '\n' | grep -v '^$' | grep -v -- - | median)
  [ "$t" != "-" ] && t=$(printf '%.0f ms' "$(echo "$t * 1000" | bc)")
  [ "$m" != "-" ] && m=$(printf '%.1f MB' "$(echo "$m / 1024" | bc -l)")
  printf '%-12s %22s %18s\n' "$name" "$t" "$m"
done
