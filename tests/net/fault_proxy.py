#!/usr/bin/env python3
"""A proxy in front of the update server that lets the connection down on
purpose, for the end-to-end tests of a bad connection.

  fault_proxy.py UPSTREAM_PORT STATE_FILE

Listens on a free 127.0.0.1 port (written to STATE_FILE) and passes each
request to 127.0.0.1:UPSTREAM_PORT, each answer back. Its own paths:
  /__proxy/reset?drops=K&seed=S[&cutat=C][&hold=F&holdtarget=T][&pace=B][&damage=D&kind=W]
      from now on the first K answers to each file request (a query with
      "f=") are cut at a point of their body chosen from S, or at the
      fraction C of it (the connection closed, or every other time reset);
      with hold, an answer to a request
      whose target holds T stops after the fraction F of the file and the
      connection stays open, silent, until the client goes; with pace (and
      holdtarget), such an answer's body flows at B bytes a second, a
      hundredth of that every 10 ms; with damage,
      a request whose target holds D is answered as if the served file were
      damaged so (W): flip (its middle byte changed), longer (a byte more at
      its end), shorter (its last byte gone), behead (its first byte gone),
      ranges and all, the served tree staying as it is. The counts start
      again from zero.
      Also: nohead=K, the first K answers to each request whose target holds
      T (target=T, "f=" unless given) closed before a byte of them is sent;
      slow=K&slowms=MS, those answers held back MS ms first; portal=FORM,
      each of those requests answered with a network's sign-in page instead
      (FORM length, chunked or redirect: a 302 to the page at localhost).
  /__proxy/stats
      one line per request target: "TARGET ANSWERS BODY_BYTES", the bytes of
      body passed on since the last reset.
"""
import os
import random
import socket
import sys
import threading
import time
import urllib.parse

from fault_server import hold

MAX_LIFETIME_S = 3600
HOLD_S = 60

lock = threading.Lock()
config = {"drops": 0, "seed": 1, "cutat": None, "hold": None, "holdtarget": "", "pace": None, "damage": "", "kind": "",
          "nohead": 0, "slow": 0, "slowms": 0, "target": "f=", "portal": ""}
PORTAL_PAGE = (b"<!DOCTYPE html>\n<html><head><title>Welcome aboard</title></head>"
               b"<body><form action=\"/login\">Seat number: <input name=\"seat\"></form></body></html>\n")
DAMAGES = {
    "flip": lambda b: b[:len(b) // 2] + bytes([b[len(b) // 2] ^ 1]) + b[len(b) // 2 + 1:] if b else b,
    "longer": lambda b: b + b"x",
    "shorter": lambda b: b[:-1],
    "behead": lambda b: b[1:],
}
stats = {}  # target -> [answers, body bytes]


def recv_head(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = sock.recv(65536)
        if not piece:
            break
        data += piece
    return data


def reply(conn, status, body):
    conn.sendall(("HTTP/1.1 %d X\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % (status, len(body))).encode()
                 + body)


def control(conn, target):
    url = urllib.parse.urlsplit(target)
    q = urllib.parse.parse_qs(url.query)
    if url.path == "/__proxy/reset":
        with lock:
            config["drops"] = int(q.get("drops", ["0"])[0])
            config["seed"] = int(q.get("seed", ["1"])[0])
            config["cutat"] = float(q["cutat"][0]) if "cutat" in q else None
            config["hold"] = float(q["hold"][0]) if "hold" in q else None
            config["holdtarget"] = q.get("holdtarget", [""])[0]
            config["pace"] = int(q["pace"][0]) if "pace" in q else None
            config["damage"] = q.get("damage", [""])[0]
            config["kind"] = q.get("kind", ["flip"])[0]
            config["nohead"] = int(q.get("nohead", ["0"])[0])
            config["slow"] = int(q.get("slow", ["0"])[0])
            config["slowms"] = int(q.get("slowms", ["0"])[0])
            config["target"] = q.get("target", ["f="])[0]
            config["portal"] = q.get("portal", [""])[0]
            if config["damage"] and config["kind"] not in DAMAGES:
                config["damage"] = ""
                reply(conn, 400, b"no such damage\n")
                return
            stats.clear()
        reply(conn, 200, b"ok\n")
    elif url.path == "/__proxy/stats":
        with lock:
            body = "".join("%s %d %d\n" % (t, a, b) for t, (a, b) in sorted(stats.items())).encode("latin-1")
        reply(conn, 200, body)
    else:
        reply(conn, 404, b"")


def fetch(upstream_port, target, host):
    """The upstream's whole answer to a plain GET of `target`: status line,
    headers (name -> value, lower case names) and body."""
    up = socket.create_connection(("127.0.0.1", upstream_port))
    up.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % (target, host)).encode("latin-1"))
    data = b""
    while True:
        piece = up.recv(65536)
        if not piece:
            break
        data += piece
    up.close()
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    headers = {}
    for l in lines[1:]:
        name, _, value = l.partition(b":")
        headers[name.strip().lower()] = value.strip()
    return lines[0], headers, body


def serve_damaged(conn, head, target, upstream_port, kind, st):
    """Answers as the server would if the file behind `target` were damaged
    (`kind`): a whole 200, a 206 for "Range: bytes=S-" or "bytes=S-E" inside
    it, a 416 past its end; an If-Range that is not this file's validator
    gets the whole file."""
    request = {}
    for l in head.split(b"\r\n\r\n", 1)[0].split(b"\r\n")[1:]:
        name, _, value = l.partition(b":")
        request[name.strip().lower()] = value.strip().decode("latin-1")
    status, headers, body = fetch(upstream_port, target, request.get(b"host", "127.0.0.1"))
    if b" 200 " not in status + b" ":
        conn.sendall(status + b"\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
        return
    body = DAMAGES[kind](body)
    etag = '"damaged-%s-%x"' % (kind, len(body))
    common = "ETag: %s\r\nLast-Modified: %s\r\nAccept-Ranges: bytes\r\nContent-Type: %s\r\nConnection: close\r\n" % (
        etag, headers.get(b"last-modified", b"").decode("latin-1"),
        headers.get(b"content-type", b"application/octet-stream").decode("latin-1"))
    answer, part = "200 OK", body
    ranged = request.get(b"range", "")
    if ranged.startswith("bytes=") and request.get(b"if-range", etag) == etag:
        first, _, last = ranged[6:].partition("-")
        try:
            first = int(first)
            last = min(int(last), len(body) - 1) if last else len(body) - 1
        except ValueError:
            first = None
        if first is not None and first >= len(body):
            conn.sendall(("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */%d\r\nContent-Length: 0\r\n"
                          % len(body) + common + "\r\n").encode("latin-1"))
            return
        if first is not None and first <= last:
            answer, part = "206 Partial Content", body[first:last + 1]
            common = "Content-Range: bytes %d-%d/%d\r\n" % (first, last, len(body)) + common
    conn.sendall(("HTTP/1.1 %s\r\nContent-Length: %d\r\n" % (answer, len(part)) + common + "\r\n").encode("latin-1")
                 + part)
    with lock:
        st[1] += len(part)


def serve_portal(conn, form, target):
    if form == "redirect" and not target.startswith("/__proxy/login"):
        port = conn.getsockname()[1]
        conn.sendall(("HTTP/1.1 302 Found\r\nLocation: http://localhost:%d/__proxy/login\r\nContent-Length: 0\r\n"
                      "Connection: close\r\n\r\n" % port).encode())
    elif form == "chunked":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n"
                     b"Connection: close\r\n\r\n")
        for piece in (PORTAL_PAGE[:30], PORTAL_PAGE[30:]):
            conn.sendall(b"%x\r\n" % len(piece) + piece + b"\r\n")
        conn.sendall(b"0\r\n\r\n")
    else:
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                     % len(PORTAL_PAGE) + PORTAL_PAGE)


def handle(conn, upstream_port):
    try:
        head = recv_head(conn)
        line = head.split(b"\r\n", 1)[0].decode("latin-1")
        parts = line.split(" ")
        target = parts[1] if len(parts) == 3 else ""
        if target.startswith("/__proxy/") and not target.startswith("/__proxy/login"):
            control(conn, target)
            return
        with lock:
            st = stats.setdefault(target, [0, 0])
            k = st[0]
            st[0] += 1
            drops, seed, cutat = config["drops"], config["seed"], config["cutat"]
            # Not `hold`: that name is the fault server's hold, called below.
            held = config["holdtarget"] and config["holdtarget"] in target
            hold_at = config["hold"] if held else None
            pace = config["pace"] if held else None
            damage = config["kind"] if config["damage"] and config["damage"] in target else None
            portal = config["portal"]
            chosen = config["target"] in target
            nohead = chosen and k < config["nohead"]
            slow_s = config["slowms"] / 1000.0 if chosen and k < config["slow"] else 0
        if portal and (chosen or target.startswith("/__proxy/login")):
            serve_portal(conn, portal, target)
            return
        if nohead:
            return
        if slow_s:
            time.sleep(slow_s)
        if damage:
            serve_damaged(conn, head, target, upstream_port, damage, st)
            return
        up = socket.create_connection(("127.0.0.1", upstream_port))
        # One answer per connection, so that its end is the end of the body.
        lines = [l for l in head.split(b"\r\n\r\n", 1)[0].split(b"\r\n") if not l.lower().startswith(b"connection:")]
        up.sendall(b"\r\n".join(lines + [b"Connection: close"]) + b"\r\n\r\n")
        resp = recv_head(up)
        head_end = resp.index(b"\r\n\r\n") + 4
        resp_head, body = resp[:head_end], resp[head_end:]
        length, first, total = None, 0, None
        for l in resp_head.split(b"\r\n")[1:]:
            name, _, value = l.partition(b":")
            name, value = name.strip().lower(), value.strip()
            if name == b"content-length":
                length = int(value)
            if name == b"content-range":  # bytes FIRST-LAST/TOTAL
                content_range = value.split(b" ")[1]
                first = int(content_range.split(b"-")[0])
                total = int(content_range.split(b"/")[1])
        if total is None:
            total = length
        cut = None
        if "f=" in target and k < drops and length and length > 1:
            cut = random.Random("%d %s %d" % (seed, target, k)).randrange(1, length)
            if cutat is not None:
                cut = min(max(1, int(length * cutat)), length - 1)
        stop = None
        if hold_at is not None and total:
            stop = max(0, int(total * hold_at) - first)
        conn.sendall(resp_head)
        sent = 0
        began = time.monotonic()
        while True:
            if not body:
                body = up.recv(65536)
                if not body:
                    break
            limit = min(x for x in (cut, stop, sent + len(body), sent + max(1, pace // 100) if pace else None)
                        if x is not None)
            if pace:
                time.sleep(max(0.0, began + sent / pace - time.monotonic()))
            piece = body[:limit - sent]
            if piece:
                conn.sendall(piece)
                sent += len(piece)
                with lock:
                    st[1] += len(piece)
            body = body[len(piece):]
            if cut is not None and sent >= cut:
                if k % 2:
                    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
                break
            if stop is not None and sent >= stop:
                hold(conn, HOLD_S)
                break
        up.close()
    except (OSError, ValueError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    upstream_port, state_file = int(sys.argv[1]), sys.argv[2]
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    sock.listen(64)
    with open(state_file + ".tmp", "w") as f:
        f.write("%d\n" % sock.getsockname()[1])
    os.replace(state_file + ".tmp", state_file)

    def loop():
        while True:
            conn, _ = sock.accept()
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=handle, args=(conn, upstream_port), daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()
    time.sleep(MAX_LIFETIME_S)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main()
