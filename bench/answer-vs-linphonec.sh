#!/bin/bash
# The main window answering calls, beside linphonec, in one run under Xvfb: with automatic answer
# on, the time from an INVITE (sipp through the test SIP server) to the callee's 200; then, with it
# off, the time from the incoming-call report to the ringing window exposed on the X screen.
# Usage: bench/answer-vs-linphonec.sh BUILD_DIR [CALLS]
#   BUILD_DIR holds bench/WindowAnswerBench (a Release build gives the figures worth reporting).
#   CALLS INVITEs per callee (default 20); the 200's response time is sipp's (-trace_rtt).
set -u
HERE="$(cd "$(dirname "$0")" && pwd)"
PEERS="$HERE/../tests/peers"
BUILD=${1:?build dir}
CALLS=${2:-20}
PROGRAM="$BUILD/bench/WindowAnswerBench"
[ -x "$PROGRAM" ] || { echo "no $PROGRAM (build the WindowAnswerBench target)" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "no Xvfb (package xvfb)" >&2; exit 1; }
. "$HERE/peer-kit.sh"

K=$(free_address); E=$(free_address "$K"); L=$(free_address "$K" "$E")
S1=$(free_address "$K" "$E" "$L"); S2=$(free_address "$K" "$E" "$L" "$S1")
start_kamailio "$K"

for n in $(seq 90 140); do [ -e "/tmp/.X11-unix/X$n" ] || { DISPLAY_NUMBER=$n; break; }; done
Xvfb ":$DISPLAY_NUMBER" -screen 0 1280x1024x24 -nolisten tcp >"$RUN/xvfb.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$DISPLAY_NUMBER" ] && break; sleep 0.02; done
export DISPLAY=":$DISPLAY_NUMBER" QT_QPA_PLATFORM=xcb

start_program() {  # extra arguments: --auto
  "$PROGRAM" "$K" "$E" 1001 pass1001 600 "$@" >"$RUN/program.out" 2>"$RUN/program.err" &
  PROGRAM_PID=$!; PIDS+=("$PROGRAM_PID")
  wait_reg 1001 || { echo "the program did not register" >&2; cat "$RUN/program.err" >&2; exit 1; }
}
start_linphonec() {
  mkdir -p "$RUN/ml/.local/share/linphone"
  sed -e "s/@USER@/1002/g" -e "s/@PASS@/pass1002/" -e "s/@ADDR@/$L/g" -e "s/@SERVER@/$K/g" \
      -e "s/@RTP_PORT@/25700/" -e "s/@VRTP_PORT@/25702/" "$PEERS/linphone/linphonerc.in" > "$RUN/ml/linphonerc"
  mkfifo "$RUN/ml/stdin"
  (exec 3<>"$RUN/ml/stdin"; HOME="$RUN/ml" exec linphonec -c "$RUN/ml/linphonerc" -a -d 0 <&3) \
    >"$RUN/ml/out" 2>&1 &
  LINPHONEC_PID=$!; PIDS+=("$LINPHONEC_PID")
  wait_reg 1002 1000 || { echo "linphonec did not register" >&2; exit 1; }
}
answer_times() {  # name user sipp-address: CALLS answered calls, the 200's response times in ms
  local dir="$RUN/answer-$1"; mkdir -p "$dir"
  (cd "$dir" && sipp "$K:5060" -sf "$PEERS/sipp/uac_call.xml" -s "$2" -key from sip:tester@test.invalid \
     -key hdr1 "X-Dummy: 1" -key hdr2 "X-Dummy2: 1" -i "$3" -p 5060 -m "$CALLS" -r 4 -l 1 -d 200 -nostdin \
     -timeout 90s -timeout_error -trace_rtt -rtt_freq 1 >"$dir/sipp.log" 2>&1) \
    || echo "$1: sipp reported failures (see $dir)" >&2
  cat "$dir"/*_rtt.csv 2>/dev/null | awk -F';' 'NR > 1 && $2 != "" {print $2}'
}

# ---- INVITE to 200 with automatic answer
start_program --auto
start_linphonec
PROGRAM_ANSWER=$(answer_times velmarodin 1001 "$S1")
LINPHONEC_ANSWER=$(answer_times linphonec 1002 "$S2")
stop "$PROGRAM_PID"; stop "$LINPHONEC_PID"
echo "velmarodin INVITE to 200 (ms): $(echo $PROGRAM_ANSWER)"
echo "linphonec  INVITE to 200 (ms): $(echo $LINPHONEC_ANSWER)"

# ---- the ringing window on the screen
start_program
dir="$RUN/ring"; mkdir -p "$dir"
(cd "$dir" && sipp "$K:5060" -sf "$PEERS/sipp/uac_ring.xml" -s 1001 -key from sip:tester@test.invalid \
   -i "$S1" -p 5060 -m "$CALLS" -r 2 -l 1 -nostdin -timeout 90s -timeout_error >"$dir/sipp.log" 2>&1) \
  || echo "ringing: sipp reported failures (see $dir)" >&2
sleep 0.5
stop "$PROGRAM_PID"
MAPPED=$(awk '$1 == "mapped_ms" {print $2}' "$RUN/program.out")
echo "velmarodin incoming-call report to ringing window exposed (ms): $(echo $MAPPED)"

echo
printf '%-12s %22s %28s\n' program "INVITE to 200 (median)" "ringing window shown (median)"
printf '%-12s %19s ms %25s ms\n' velmarodin "$(echo "$PROGRAM_ANSWER" | median)" "$(echo "$MAPPED" | median)"
printf '%-12s %19s ms %28s\n' linphonec "$(echo "$LINPHONEC_ANSWER" | median)" "-"
