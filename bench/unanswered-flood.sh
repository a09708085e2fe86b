#!/bin/bash
# Incoming calls that never end: sipp sends INVITEs it never acknowledges or cancels to the whole
# program (registered at the test SIP server, auto-answering only calls that ask for it), then a
# real call that asks to be answered. Prints the program's RSS and CPU before, during and after,
# and whether the real call was answered.
# Usage: bench/unanswered-flood.sh BUILD_DIR [INVITES] [RATE] [WATCH_SECONDS] [VIA]
#   BUILD_DIR holds src/velmarodin. INVITES (default 5000) at RATE per second (default 500), then
#   WATCH_SECONDS (default 160) of samples every 10 s. VIA "direct" (default) sends to the
#   program's registered contact, as a hostile sender does; "server" through the test server,
#   which answers ACKs itself and cancels a call ringing for longer than a minute.
set -u
HERE="$(cd "$(dirname "$0")" && pwd)"
PEERS="$HERE/../tests/peers"
BUILD=${1:?build dir}
INVITES=${2:-5000}
RATE=${3:-500}
WATCH=${4:-160}
VIA=${5:-direct}
[ -x "$BUILD/src/velmarodin" ] || { echo "no $BUILD/src/velmarodin" >&2; exit 1; }
. "$HERE/peer-kit.sh"
. "$HERE/program-kit.sh"

K=$(free_address); S1=$(free_address "$K"); S2=$(free_address "$K" "$S1")
start_kamailio "$K"
program_start "$K" autoAnswer=header autoAnswerDelay=0 callWaiting=1
sleep 3
sample "idle"

if [ "$VIA" = direct ]; then
  TARGET=$(program_contact)
  [ -n "$TARGET" ] || { echo "no contact of the program at the server" >&2; exit 1; }
else
  TARGET="$K:5060"
fi
echo "flood: $INVITES INVITEs at $RATE/s to $TARGET ($VIA), never acknowledged or cancelled"
T0=$SECONDS
(cd "$RUN" && timeout $((INVITES / RATE + 60)) sipp "$TARGET" -sf "$PEERS/sipp/uac_invite_only.xml" -s 1001 \
   -i "$S1" -p 5060 -m "$INVITES" -r "$RATE" -l "$INVITES" -nostdin -nr >"$RUN/flood.log" 2>&1)
sample "flood sent (+$((SECONDS - T0)) s)"
while [ $((SECONDS - T0)) -lt "$WATCH" ]; do
  sleep 10
  kill -0 "$PROGRAM_PID" 2>/dev/null || { echo "the program ended" >&2; exit 1; }
  sample "+$((SECONDS - T0)) s"
done

# A real call through the server that asks to be answered at once, 1 s long.
if (cd "$RUN" && sipp "$K:5060" -sf "$PEERS/sipp/uac_call.xml" -s 1001 -key from sip:real@test.invalid \
      -key hdr1 "X-AutoAnswer: true" -key hdr2 "X-Dummy: 1" -i "$S2" -p 5060 -m 1 -d 1000 -nostdin \
      -timeout 20s -timeout_error >"$RUN/real.log" 2>&1); then
  echo "real call after the flood: answered"
else
  echo "real call after the flood: NOT answered ($(grep -o 'SIP/2.0 [0-9]* [A-Za-z ]*' "$RUN/real.log" | sort | uniq -c | tr '\n' ' '))"
fi
sleep 2
sample "after the real call"
stop "$PROGRAM_PID"
