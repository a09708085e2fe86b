# Shared by the flood and soak scripts; sourced after peer-kit.sh. Runs the whole program as user
# 1001 of the test server and reads what it costs: program_start, program_contact, rss_mb, cpu_s,
# sample. Expects BUILD (holding src/velmarodin) and RUN. PROGRAM_WRAPPER, when set, runs the
# program under a tool ("heaptrack -o /tmp/soak"); the figures stay the program's own.

# The program: a portable copy with its settings beside it (extra [Settings] lines as arguments),
# no window system, no session bus, no sound card.
program_start() {  # server extra-settings...
  local server=$1; shift
  local extra=""
  for line in "$@"; do extra="$extra$line\r\n"; done
  mkdir -p "$RUN/v/home" "$RUN/v/runtime"
  chmod 700 "$RUN/v/runtime"
  cp "$BUILD/src/velmarodin" "$RUN/v/velmarodin"
  printf "[Settings]\r\naccountId=1\r\nenableLocalAccount=0\r\nupdatesInterval=never\r\ndisableVideo=1\r\nheadsetSupport=0\r\nlocalDTMF=0\r\n$extra[Account1]\r\nlabel=Bench\r\nserver=%s\r\ndomain=%s\r\nusername=1001\r\npassword=pass1001\r\ntransport=udp\r\nregisterRefresh=300\r\n" \
    "$server" "$server" > "$RUN/v/velmarodin.ini"
  env HOME="$RUN/v/home" XDG_CONFIG_HOME="$RUN/v/home/.config" XDG_STATE_HOME="$RUN/v/home/.local/state" \
      XDG_DATA_HOME="$RUN/v/home/.local/share" XDG_RUNTIME_DIR="$RUN/v/runtime" QT_QPA_PLATFORM=offscreen \
      DBUS_SESSION_BUS_ADDRESS="unix:path=$RUN/no-bus" PULSE_SERVER="unix:$RUN/no-pulse" \
      ${PROGRAM_WRAPPER:-} "$RUN/v/velmarodin" >"$RUN/v/out" 2>&1 &
  PROGRAM_PID=$!; PIDS+=("$PROGRAM_PID")
  if [ -n "${PROGRAM_WRAPPER:-}" ]; then  # the figures are the program's own, not its wrapper's
    for _ in $(seq 1 100); do
      PROGRAM_PID=$(pgrep -n -f "^$RUN/v/velmarodin") && break; sleep 0.1
    done
    PIDS+=("$PROGRAM_PID")
  fi
  wait_reg 1001 1500 || { echo "the program did not register" >&2; tail -20 "$RUN/v/out" >&2; exit 1; }
}

# The address and port of the program's registered contact ("127.0.0.1:40000").
program_contact() {
  kamcmd -s "unix:$RUN/ctl" ul.lookup location s:1001 2>/dev/null \
    | sed -n 's/.*Address: <\{0,1\}sip:1001@\([0-9.]*:[0-9]*\).*/\1/p' | head -1
}

rss_mb() { awk '/^VmRSS:/ {printf "%.1f", $2 / 1024}' "/proc/$1/status" 2>/dev/null || echo -; }
# CPU seconds on the processor of the threads alive now (their schedstat), and of every thread
# since the start, ended ones included (/proc/PID/stat).
cpu_s() {
  cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%.2f", s / 1e9}'
}
cpu_all_s() { awk -v t="$(getconf CLK_TCK)" '{printf "%.2f", ($14 + $15) / t}' "/proc/$1/stat" 2>/dev/null || echo -; }
threads() { ls "/proc/$1/task" 2>/dev/null | wc -l; }
# Crashes so far: the crash handler starts the program again in the same process, so the pid
# lives on with a new start (and new figures).
restarts() { echo $(($(grep -c '^velmarodin.startup: running copy found' "$RUN/v/out" 2>/dev/null) - 1)); }
sample() {  # label
  printf '%-22s RSS %7s MB  CPU(schedstat) %8s s  CPU(all threads) %8s s  threads %3s  restarts %s\n' \
    "$1" "$(rss_mb "$PROGRAM_PID")" "$(cpu_s "$PROGRAM_PID")" "$(cpu_all_s "$PROGRAM_PID")" \
    "$(threads "$PROGRAM_PID")" "$(restarts)"
}
