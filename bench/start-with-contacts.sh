#!/bin/bash
# The whole program's start with a big address book beside an empty one: a portable copy in a
# temporary folder, its contact file holding N contacts, started offscreen; the figure is the
# process time of the main window's "main window shown" line (the pages made, the contact file read,
# the window shown), median of RUNS starts. Each start is ended with a second start's /exit.
# The program binds the SIP port: run it under the shared lock, as the sip tests are.
# Usage: bench/start-with-contacts.sh BUILD_DIR [CONTACTS] [RUNS]
set -u
BUILD=${1:?build dir}
COUNT=${2:-100000}
RUNS=${3:-5}
PROGRAM="$BUILD/src/velmarodin"
[ -x "$PROGRAM" ] || { echo "no $PROGRAM (build the velmarodin target)" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# A contact file of n contacts in the program's own layout.
make_contacts() {
  awk -v n="$1" 'BEGIN {
    printf "<?xml version=\"1.0\"?>\r\n<contacts>\n";
    for (i = 0; i < n; i++) {
      printf "\t<contact name=\"First%d Last%d\" number=\"+4930%07d\" firstname=\"First%d\" lastname=\"Last%d\" ", i, i % 977, i, i, i % 977;
      printf "phone=\"\" mobile=\"\" email=\"\" address=\"\" city=\"\" state=\"\" zip=\"\" comment=\"\" id=\"\" ";
      printf "info=\"\" presence=\"%d\" starred=\"%d\" directory=\"0\" />\n", (i % 10 == 0), (i % 100 == 0);
    }
    printf "</contacts>\n";
  }'
}

# Milliseconds from the process start to the window shown, for one start of a copy in $1.
one_start() {
  local copy=$1 home=$1/home
  mkdir -p "$home/config" "$home/state" "$home/run"
  chmod 700 "$home/run"
  HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/run" \
    QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="velmarodin.*=true" \
    QT_MESSAGE_PATTERN='%{time process} %{category}: %{message}' \
    "$copy/velmarodin" >"$copy/out" 2>&1 &
  local pid=$!
  local line=""
  for _ in $(seq 1 600); do
    line=$(grep -m1 'main window shown' "$copy/out")
    [ -n "$line" ] && break
    sleep 0.05
  done
  HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/run" \
    QT_QPA_PLATFORM=offscreen "$copy/velmarodin" /exit >/dev/null 2>&1
  wait "$pid" 2>/dev/null
  [ -n "$line" ] || { echo "the program did not show its window" >&2; cat "$copy/out" >&2; return 1; }
  awk '{ printf "%d\n", $1 * 1000 }' <<<"$line"
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

for n in 0 "$COUNT"; do
  copy="$WORK/copy$n"
  mkdir -p "$copy"
  cp "$PROGRAM" "$copy/velmarodin"
  make_contacts "$n" >"$copy/Contacts.xml"
  one_start "$copy" >/dev/null || exit 1 # the first start writes the settings file
  times=()
  for _ in $(seq 1 "$RUNS"); do
    times+=("$(one_start "$copy")") || exit 1
  done
  printf '%7d contacts: start to window shown %s ms (median of %d: %s)\n' \
    "$n" "$(printf '%s\n' "${times[@]}" | median)" "$RUNS" "${times[*]}"
done
