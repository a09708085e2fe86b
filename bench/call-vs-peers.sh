#!/bin/bash
# Incoming calls of the engine beside baresip, in one run: the time from an INVITE (sipp through
# the test SIP server) to the callee's 180, and the CPU time each process spends on a call.
# Usage: bench/call-vs-peers.sh BUILD_DIR [CALLS] [CALL_SECONDS]
#   BUILD_DIR holds bench/EngineCallBench (a Release build gives the figures worth reporting).
#   CALLS INVITEs per callee (default 20), each rung and cancelled; the 180's response time is
#   sipp's (-trace_rtt). Then one call of CALL_SECONDS (default 60) to each callee at the same
#   time, sipp echoing the RTP; the CPU time (user + system) of each process over the call is read
#   from /proc. Prints the runs and a side-by-side table.
set -u
HERE="$(cd "$(dirname "$0")" && pwd)"
PEERS="$HERE/../tests/peers"
BUILD=${1:?build dir}
CALLS=${2:-20}
SECS=${3:-60}
ENGINE="$BUILD/bench/EngineCallBench"
[ -x "$ENGINE" ] || { echo "no $ENGINE (build the EngineCallBench target)" >&2; exit 1; }
. "$HERE/peer-kit.sh"

K=$(free_address); E=$(free_address "$K"); B=$(free_address "$K" "$E")
S1=$(free_address "$K" "$E" "$B"); S2=$(free_address "$K" "$E" "$B" "$S1")
start_kamailio "$K"

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
mean() { awk '{s+=$1; n++} END {if (n == 0) print "-"; else printf "%.2f", s / n}'; }
TICK=$(getconf CLK_TCK)

start_engine() {  # extra arguments: --accept
  "$ENGINE" --answer "$K" "$E" 1001 pass1001 --seconds $((SECS + 120)) "$@" >"$RUN/engine.out" 2>&1 &
  ENGINE_PID=$!; PIDS+=("$ENGINE_PID")
  wait_reg 1001 || { echo "the engine did not register" >&2; cat "$RUN/engine.out" >&2; exit 1; }
}
start_baresip() {  # answer mode
  mkdir -p "$RUN/b"
  sed -e "s/@ADDR@/$B/g" -e "s/@RTP_PORTS@/30000-30040/" -e "/module[[:space:]]*stdio.so/d" \
      "$PEERS/baresip/config.in" > "$RUN/b/config"
  printf '<sip:1002@%s;transport=udp>;auth_pass=pass1002;answermode=%s;regint=300;mwi=no;pubint=0\n' "$K" "$1" \
    > "$RUN/b/accounts"
  : > "$RUN/b/contacts"
  baresip -f "$RUN/b" </dev/null >"$RUN/b/baresip.log" 2>&1 &
  BARESIP_PID=$!; PIDS+=("$BARESIP_PID")
  wait_reg 1002 || { echo "baresip did not register" >&2; exit 1; }
}
ring_times() {  # name user sipp-address: CALLS rung calls, the 180's response times in ms
  local dir="$RUN/ring-$1"; mkdir -p "$dir"
  (cd "$dir" && sipp "$K:5060" -sf "$PEERS/sipp/uac_ring.xml" -s "$2" -key from sip:tester@test.invalid \
     -i "$3" -p 5060 -m "$CALLS" -r 5 -l 1 -nostdin -timeout 60s -timeout_error -trace_rtt -rtt_freq 1 \
     >"$dir/sipp.log" 2>&1) || echo "$1: sipp reported failures (see $dir)" >&2
  cat "$dir"/*_rtt.csv 2>/dev/null | awk -F';' 'NR > 1 && $2 != "" {print $2}'
}

# ---- INVITE to 180
start_engine
start_baresip manual
ENGINE_RING=$(ring_times velmarodin 1001 "$S1")
BARESIP_RING=$(ring_times baresip 1002 "$S2")
stop "$ENGINE_PID"; stop "$BARESIP_PID"
echo "velmarodin INVITE to 180 (ms): $(echo $ENGINE_RING)"
echo "baresip    INVITE to 180 (ms): $(echo $BARESIP_RING)"

# ---- one call of SECS seconds to each, at the same time
start_engine --accept
start_baresip auto
sleep 1
E0=$(cpu_ticks "$ENGINE_PID"); B0=$(cpu_ticks "$BARESIP_PID")
for target in "1001 $S1" "1002 $S2"; do
  set -- $target
  sipp "$K:5060" -sf "$PEERS/sipp/uac_call.xml" -s "$1" -key from sip:tester@test.invalid -key hdr1 "X-Dummy: 1" \
    -key hdr2 "X-Dummy2: 1" -i "$2" -p 5060 -mp 26000 -rtp_echo -m 1 -d $((SECS * 1000)) -nostdin \
    -timeout $((SECS + 30))s -timeout_error >"$RUN/call-$1.log" 2>&1 &
  PIDS+=($!)
done
wait "${PIDS[-1]}" "${PIDS[-2]}"
E1=$(cpu_ticks "$ENGINE_PID"); B1=$(cpu_ticks "$BARESIP_PID")
ENGINE_CPU=$(echo "scale=2; ($E1 - $E0) / $TICK" | bc)
BARESIP_CPU=$(echo "scale=2; ($B1 - $B0) / $TICK" | bc)
echo "velmarodin CPU over a ${SECS} s call: ${ENGINE_CPU} s"
echo "baresip    CPU over a ${SECS} s call: ${BARESIP_CPU} s"

echo
printf '%-12s %16s %16s %22s\n' program "180 median" "180 mean" "CPU of a ${SECS} s call"
printf '%-12s %13s ms %13s ms %20s s\n' velmarodin "$(echo "$ENGINE_RING" | median)" "$(echo "$ENGINE_RING" | mean)" "$ENGINE_CPU"
printf '%-12s %13s ms %13s ms %20s s\n' baresip "$(echo "$BARESIP_RING" | median)" "$(echo "$BARESIP_RING" | mean)" "$BARESIP_CPU"
