#!/bin/bash
# Auto-answered calls to the whole program (registered at the test SIP server), with its RSS and
# CPU read before, during and after:
#   1. two calls 100 ms apart, PAIRS times: both must be answered;
#   2. CALLS calls, IN_FLIGHT at a time, each CALL_MS long: answered calls, RSS and the CPU spent
#      for each BLOCK calls, and RSS after a rest.
# Usage: bench/call-soak.sh BUILD_DIR [CALLS] [CALL_MS] [IN_FLIGHT] [BLOCK] [PAIRS]
#   defaults: 1000 calls of 2000 ms, one at a time, blocks of 200, 3 pairs. Every sipp run has a
#   time-out, so the script ends by itself.
set -u
HERE="$(cd "$(dirname "$0")" && pwd)"
PEERS="$HERE/../tests/peers"
BUILD=${1:?build dir}
CALLS=${2:-1000}
CALL_MS=${3:-2000}
IN_FLIGHT=${4:-1}
BLOCK=${5:-200}
PAIRS=${6:-3}
[ -x "$BUILD/src/velmarodin" ] || { echo "no $BUILD/src/velmarodin" >&2; exit 1; }
. "$HERE/peer-kit.sh"
. "$HERE/program-kit.sh"

K=$(free_address)
CALLERS=()
for _ in $(seq 1 $((IN_FLIGHT > 2 ? IN_FLIGHT : 2))); do CALLERS+=("$(free_address "$K" "${CALLERS[@]:-}")"); done
start_kamailio "$K"
program_start "$K" autoAnswer=all autoAnswerDelay=0 callWaiting=1 maxConcurrentCalls=0
sleep 3
sample "idle"

# n calls in a row from caller i (its own address and user); prints how many were answered.
calls_from() {  # i n
  local dir="$RUN/c$1"; mkdir -p "$dir"
  (cd "$dir" && sipp "$K:5060" -sf "$PEERS/sipp/uac_call.xml" -s 1001 -key from "sip:caller$1@test.invalid" \
     -key hdr1 "X-Dummy: 1" -key hdr2 "X-Dummy2: 1" -i "${CALLERS[$1]}" -p 5060 -m "$2" -l 1 -r 1000 \
     -d "$CALL_MS" -nostdin -trace_err -timeout $(($2 * (CALL_MS / 1000 + 10) + 30))s -timeout_error >"$dir/sipp.log" 2>&1 &
   echo $! >"$dir/sipp.pid"; wait $!)
  # sipp's closing statistics: the cumulative count of successful calls.
  awk '/Successful call/ {n = $NF} END {print n + 0}' "$dir/sipp.log"
}

# ---- 1. two calls 100 ms apart
echo "two calls 100 ms apart, $PAIRS times:"
for p in $(seq 1 "$PAIRS"); do
  [ "$PAIRS" -gt 0 ] || break
  calls_from 0 1 >"$RUN/pair0" & A=$!
  sleep 0.1
  calls_from 1 1 >"$RUN/pair1" & B=$!
  wait $A $B
  echo "  pair $p: answered $(cat "$RUN/pair0") + $(cat "$RUN/pair1") of 2"
  sleep 1
done
sample "after the pairs"

# ---- 2. the soak
echo "soak: $CALLS calls of $CALL_MS ms, $IN_FLIGHT at a time, reported every $BLOCK calls"
done_calls=0; answered=0; CPU0=$(cpu_all_s "$PROGRAM_PID"); T0=$SECONDS
printf '%-8s %-9s %-10s %-16s %-8s %s\n' calls answered "RSS MB" "CPU of block s" "wall s" restarts
while [ "$done_calls" -lt "$CALLS" ]; do
  n=$((CALLS - done_calls < BLOCK ? CALLS - done_calls : BLOCK))
  per=$(((n + IN_FLIGHT - 1) / IN_FLIGHT))
  pids=(); left=$n
  for i in $(seq 0 $((IN_FLIGHT - 1))); do
    m=$((left < per ? left : per)); [ "$m" -le 0 ] && break
    calls_from "$i" "$m" >"$RUN/block$i" & pids+=($!)
    left=$((left - m))
  done
  # A program that ended fails the calls left: stop them rather than wait for their time-outs.
  while kill -0 "${pids[@]}" 2>/dev/null; do
    kill -0 "$PROGRAM_PID" 2>/dev/null || { for f in "$RUN"/c*/sipp.pid; do kill -TERM "$(cat "$f")" 2>/dev/null; done; break; }
    sleep 1
  done
  wait "${pids[@]}"
  for i in $(seq 0 $((${#pids[@]} - 1))); do answered=$((answered + $(cat "$RUN/block$i"))); done
  done_calls=$((done_calls + n))
  kill -0 "$PROGRAM_PID" 2>/dev/null || { echo "the program ended" >&2; exit 1; }
  CPU1=$(cpu_all_s "$PROGRAM_PID")
  printf '%-8s %-9s %-10s %-16s %-8s %s\n' "$done_calls" "$answered" "$(rss_mb "$PROGRAM_PID")" \
    "$(echo "$CPU1 - $CPU0" | bc)" "$((SECONDS - T0))" "$(restarts)"
  CPU0=$CPU1; T0=$SECONDS
done
sleep 10
sample "10 s after the soak"
stop "$PROGRAM_PID"
