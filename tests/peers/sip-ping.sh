#!/bin/bash
# sip-ping.sh HOST [PORT]: one OPTIONS over UDP; exit 0 when a SIP 200 comes back within 0.3 s.
HOST=${1:?host}; PORT=${2:-5060}
exec 3<>"/dev/udp/$HOST/$PORT" || exit 2
b="z9hG4bK$RANDOM$RANDOM"
msg="OPTIONS sip:$HOST:$PORT SIP/2.0"$'\r\n'
msg+="Via: SIP/2.0/UDP $HOST:9;branch=$b;rport"$'\r\n'
msg+="Max-Forwards: 5"$'\r\n'
msg+="From: <sip:probe@test.invalid>;tag=$RANDOM"$'\r\n'
msg+="To: <sip:$HOST:$PORT>"$'\r\n'
msg+="Call-ID: $b@probe"$'\r\n'
msg+="CSeq: 1 OPTIONS"$'\r\n'
msg+="Content-Length: 0"$'\r\n\r\n'
# One datagram: write a file and send it in one go.
tmp=$(mktemp); trap 'rm -f "$tmp"' EXIT
printf '%s' "$msg" >"$tmp"
cat "$tmp" >&3 2>/dev/null || exit 1
reply=$(timeout 0.3 dd bs=65536 count=1 <&3 2>/dev/null | head -c 11)
[[ "$reply" == "SIP/2.0 200" ]]
