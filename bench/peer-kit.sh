# Shared by the side-by-side benchmark scripts; sourced, not run. Expects PEERS (tests/peers) to
# be set. Gives RUN (a scratch folder removed on exit unless KEEP_RUN is set), PIDS (processes to
# end on exit), free_address, start_kamailio, registered, wait_reg, stop and median.
RUN=$(mktemp -d)
PIDS=()

cleanup() {
  for p in "${PIDS[@]:-}"; do [ -n "$p" ] && kill -TERM "$p" 2>/dev/null; done
  sleep 0.3
  for p in "${PIDS[@]:-}"; do [ -n "$p" ] && kill -KILL "$p" 2>/dev/null; done
  [ -f "$RUN/kam.pid" ] && kill -TERM "$(cat "$RUN/kam.pid")" 2>/dev/null
  sleep 0.3
  [ -n "${KEEP_RUN:-}" ] && echo "kept $RUN" >&2 || rm -rf "$RUN"
}
trap cleanup EXIT

free_address() {  # a loopback address whose port 5060 nobody uses, other than the ones given
  local a
  for third in $(seq 240 254); do
    for fourth in $(seq 2 250); do
      a="127.0.$third.$fourth"
      case " $* " in *" $a "*) continue ;; esac
      ss -Hlnu "src = $a:5060" 2>/dev/null | grep -q . && continue
      ss -Hlnt "src = $a:5060" 2>/dev/null | grep -q . && continue
      echo "$a"; return 0
    done
  done
  return 1
}

start_kamailio() {  # address; exits when the server does not answer
  mkdir -p "$RUN/db"; cp "$PEERS"/kamailio/db/* "$RUN/db/"
  kamailio -DD -E -f "$PEERS/kamailio/kamailio.cfg" -Y "$RUN" -m 32 -M 8 -A "SIP_ADDR=$1" -A SIP_PORT=5060 \
    -A "DBURL=\"text://$RUN/db\"" -A "CTLSOCK=\"unix:$RUN/ctl\"" >"$RUN/kamailio.log" 2>&1 &
  echo $! > "$RUN/kam.pid"
  for _ in $(seq 1 200); do "$PEERS/sip-ping.sh" "$1" && break; sleep 0.02; done
  "$PEERS/sip-ping.sh" "$1" || { echo "kamailio did not start" >&2; exit 1; }
}

registered() { kamcmd -s "unix:$RUN/ctl" ul.lookup location "s:$1" 2>&1 | grep -q "AoR: $1"; }
wait_reg() {  # user [tries of 10 ms]
  for _ in $(seq 1 "${2:-500}"); do registered "$1" && return 0; sleep 0.01; done; return 1
}
stop() {  # pid [tries of 50 ms before the kill]
  kill -TERM "$1" 2>/dev/null
  for _ in $(seq 1 "${2:-40}"); do kill -0 "$1" 2>/dev/null || break; sleep 0.05; done
  kill -KILL "$1" 2>/dev/null; wait "$1" 2>/dev/null
}
median() { sort -g | awk '{a[NR]=$1} END {if (NR == 0) print "-"; else print a[int((NR + 1) / 2)]}'; }
