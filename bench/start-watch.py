#!/usr/bin/python3
# Used by bench/start-vs-linphonec.sh: prints one line per event, with the wall-clock time it was
# seen (the clock of bash's $EPOCHREALTIME):
#   <time> reg <user>   the test server sent 200 to a REGISTER of <user> (read off the loopback
#                       interface, so no polling delay)
#   <time> map <window> a top-level window was mapped on $DISPLAY (xev on the root window)
# Runs until it is ended. Needs root for the packet socket.
import socket
import subprocess
import sys
import threading
import time

SERVER = sys.argv[1]
ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4
out_lock = threading.Lock()


def emit(kind, detail):
    with out_lock:
        sys.stdout.write("%.6f %s %s\n" % (time.time(), kind, detail))
        sys.stdout.flush()


def sniff():
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.ntohs(ETH_P_ALL))
    s.bind(("lo", 0))
    server = socket.inet_aton(SERVER)
    while True:
        frame, address = s.recvfrom(65535)
        if address[2] == PACKET_OUTGOING:
            continue  # loopback frames are seen twice
        ip = frame[14:]
        if len(ip) < 28 or ip[0] >> 4 != 4 or ip[9] != 17 or ip[12:16] != server:
            continue
        payload = ip[(ip[0] & 15) * 4 + 8:]
        if not payload.startswith(b"SIP/2.0 200"):
            continue
        headers = payload.split(b"\r\n\r\n", 1)[0].split(b"\r\n")
        cseq = [h for h in headers if h.lower().startswith(b"cseq:")]
        to = [h for h in headers if h.lower().startswith((b"to:", b"t:"))]
        if not cseq or b"REGISTER" not in cseq[0] or not to:
            continue
        user = to[0].split(b"sip:", 1)[-1].split(b"@", 1)[0].decode("ascii", "replace")
        emit("reg", user)


def watch_maps():
    xev = subprocess.Popen(["xev", "-root", "-event", "substructure"], stdout=subprocess.PIPE, text=True,
                           bufsize=1)
    for line in xev.stdout:
        if line.startswith("MapNotify event"):
            emit("map", "-")


threading.Thread(target=sniff, daemon=True).start()
threading.Thread(target=watch_maps, daemon=True).start()
emit("ready", "-")
threading.Event().wait()
