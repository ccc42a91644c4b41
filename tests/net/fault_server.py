#!/usr/bin/env python3
"""A small HTTP server that misbehaves on request, for the transfer tests.

Listens on 127.0.0.1 only, on a port chosen at start. Every request's exact
bytes (request line and headers) are recorded, keyed by listening port and
request target, and can be read back through /__recorded.

Faults, chosen by path (every response closes its connection):
  /fault/body?n=N[&status=S]        N pattern bytes with Content-Length
  /fault/chunks?sizes=A,B,..&gap=MS[&chunked=1]
                                    headers, then each piece after a pause
  /fault/cut?cl=N&send=M            Content-Length N, M bytes, then FIN
  /fault/reset?cl=N&send=M          Content-Length N, M bytes, then RST
  /fault/stall?cl=N&send=M          M bytes, then nothing (until the client goes)
  /fault/stallhead                  reads the request, answers nothing
  /fault/headtrickle?gap=MS         a status line, then a header line every MS ms,
                                    and never the header's end
  /fault/hex?b=HEX                  exactly these bytes
  /fault/redirect?to=PATH[&port=P&status=S]
                                    S (302) to PATH on this server, or on port P
  /__recorded?port=P&target=T       the recorded request bytes, or 404
  /__targets?port=P                 the request targets recorded on port P
  /__spawn?status=S&hex=HEX[&location=URL]
                                    a new listener answering every request so
                                    (with that Location, "{self}" in it its own
                                    port); the reply is its port
  /fault/file?name=X&n=N&cut=A,B,..&mode=M[&etag=E][&trickle=MS]
                                    a file of N pattern bytes that answers ranges:
                                    request k of name X (0, 1, ...) is cut after
                                    the k-th listed file offset (none once the
                                    list is used up; "r" before an offset resets);
                                    mode honest (206 for "Range: bytes=S-" or "bytes=S-E" when
                                    If-Range is the ETag, else 200), wrongstart,
                                    wrongtotal, partial (a 206 even without Range),
                                    newetag (another ETag each request), splice
                                    (the rest from version 2 of the file, same
                                    ETag), switch (version 2 after the first
                                    request, same ETag), resetrest (every ranged
                                    request reset), unsatisfiable (416 to
                                    every ranged request),
                                    unavailable (503, Retry-After: 1, for the first
                                    request), ignore (never 206);
                                    trickle: then one byte every MS ms;
                                    length=none (ended by closing) or chunked;
                                    gw=S&gwat=K,..[&ra=SECONDS]: requests K, .. (0)
                                    answered S by a gateway (Via, Server,
                                    Retry-After); rest=wrong|portal|404&restn=N:
                                    the first N ranged requests answered with the
                                    rest as a 200, the sign-in page, or a 404
  /fault/portal?form=F[&to=PATH]    a network's sign-in page in place of any
                                    answer: F length (200, text/html, with a
                                    length), chunked, typeless (no Content-Type,
                                    a length), typelesschunked, 511, or redirect
                                    (302 to the page at localhost, or to PATH there)
  /__file?name=X                    "REQUESTS BYTES" served for name X so far, and
                                    the Range header of each request, one a line
Pattern byte i is (i * 31 + 7) mod 256.

  fault_server.py serve STATE_DIR   run in the foreground
The state file STATE_DIR/fault_server.port holds "PORT REFUSED_PORT": the
second is a port bound without listening, so connections to it are refused.
"""
import os
import re
import socket
import sys
import threading
import time
import urllib.parse

MAX_LIFETIME_S = 1800      # an orphaned server ends by itself
HOLD_S = 30                # longest a stalled reply holds its connection
HEAD_LIMIT = 65536

recorded = {}              # (port, target) -> bytes
recorded_lock = threading.Lock()


ENDLESS_S = 60

files_state = {}           # name -> {"requests": k, "bytes": n, "ranges": [...]}
files_lock = threading.Lock()


def version_bytes(n, version, start=0):
    """Pattern bytes of version 1, or of another version (each byte + 1)."""
    data = pattern(n - start, start)
    if version == 1:
        return data
    return bytes((b + 1) & 0xFF for b in data)


def serve_file(conn, q, request_head):
    def arg(name, default=None):
        return q.get(name, [default])[0]

    name = arg("name", "")
    n = int(arg("n", "0"))
    mode = arg("mode", "honest")
    cuts = [c for c in arg("cut", "").split(",") if c]
    trickle_ms = int(arg("trickle", "0"))
    headers = {}
    for line in request_head.decode("latin-1").split("\r\n")[1:]:
        if ":" in line:
            k, v = line.split(":", 1)
            headers[k.strip().lower()] = v.strip()
    with files_lock:
        st = files_state.setdefault(name, {"requests": 0, "bytes": 0, "ranges": []})
        k = st["requests"]
        st["requests"] += 1
        st["ranges"].append(headers.get("range", "-"))
    etag = arg("etag", '"v1"')
    if mode == "newetag":
        etag = '"v1-%d"' % k
    if mode == "unavailable" and k == 0:
        conn.sendall(head(503, ["Retry-After: 1", "Content-Length: 0"]))
        return
    if arg("gw") and str(k) in arg("gwat", "0").split(","):
        fields = ["Via: 1.1 gw.test (Gateway/1.0)", "Server: Gateway/1.0", "Content-Type: text/html",
                  "Content-Length: %d" % len(GATEWAY_PAGE)]
        if arg("ra"):
            fields.append("Retry-After: " + arg("ra"))
        conn.sendall(head(int(arg("gw")), fields) + GATEWAY_PAGE)
        return
    start, status, version = 0, 200, 1
    rng = headers.get("range", "")
    if rng and arg("rest"):
        with files_lock:
            st["ranged"] = st.get("ranged", 0) + 1
            faulty = st["ranged"] <= int(arg("restn", "1000"))
        if faulty and arg("rest") == "portal":
            conn.sendall(head(200, ["Content-Type: text/html", "Content-Length: %d" % len(PORTAL_PAGE)]) + PORTAL_PAGE)
            return
        if faulty and arg("rest") == "404":
            conn.sendall(head(404, ["Content-Length: 0"]))
            return
        if faulty and arg("rest") == "wrong":  # the rest, sent as if it were the whole file
            rest = version_bytes(n, 1, int(rng[6:-1]))
            conn.sendall(head(200, ["Content-Length: %d" % len(rest)]) + rest)
            return
    # "bytes=S-", or "bytes=S-E" for a block's range.
    ranged = re.match(r"bytes=(\d+)-(\d*)$", rng)
    last = n - 1
    if ranged and mode != "ignore":
        asked = int(ranged.group(1))
        if ranged.group(2):
            last = min(int(ranged.group(2)), n - 1)
        if_range = headers.get("if-range")
        if mode == "resetrest":
            reset(conn)
            return
        if mode == "unsatisfiable":
            conn.sendall(head(416, ["Content-Range: bytes */%d" % n, "Content-Length: 0"]))
            return
        if asked < n and (if_range is None or if_range == etag or mode in ("splice", "switch")):
            start, status = asked, 206
            if mode == "splice":
                version = 2
    elif mode == "partial":
        status = 206
    if status != 206 or last < start:
        last = n - 1
    if mode == "switch" and k > 0:
        version = 2
    first = start
    if mode == "wrongstart" and status == 206:
        first = start + 1
    total = n + 1 if mode == "wrongtotal" else n
    fields = ["ETag: %s" % etag, "Last-Modified: Tue, 15 Dec 2026 10:00:00 GMT", "Accept-Ranges: bytes"]
    if status == 206:
        fields.append("Content-Range: bytes %d-%d/%d" % (first, last, total))
    framing = arg("length", "")
    if framing == "chunked":
        fields.append("Transfer-Encoding: chunked")
    elif framing != "none":
        fields.append("Content-Length: %d" % (last + 1 - start))
    body = version_bytes(n, version, start)[:last + 1 - start]
    cut_at = None
    if k < len(cuts):
        c = cuts[k]
        hard = c.startswith("r")
        cut_at = (int(c[1:] if hard else c), hard)
    try:
        conn.sendall(head(status, fields))
        sent = 0
        limit = len(body) if cut_at is None else max(0, min(len(body), cut_at[0] - start))
        step = 1 if trickle_ms and cut_at is None else 65536
        while sent < limit:
            piece = body[sent:min(limit, sent + step)]
            conn.sendall(b"%x\r\n" % len(piece) + piece + b"\r\n" if framing == "chunked" else piece)
            sent += len(piece)
            with files_lock:
                st["bytes"] += len(piece)
            if trickle_ms and cut_at is None:
                time.sleep(trickle_ms / 1000.0)
        if cut_at is not None:
            time.sleep(0.05)
            if cut_at[1]:
                reset(conn)
        elif framing == "chunked":
            conn.sendall(b"0\r\n\r\n")
    except OSError:
        pass


PORTAL_PAGE = (b"<!DOCTYPE html>\n<html><head><title>Welcome to the hotel</title></head>"
               b"<body><form action=\"/login\">Room number: <input name=\"room\"></form></body></html>\n")
GATEWAY_PAGE = b"<html><body>The server did not answer in time.</body></html>\n"


def serve_portal(conn, port, q):
    form = q.get("form", ["length"])[0]
    if form == "redirect":
        to = q.get("to", ["/fault/portal?form=length"])[0]
        conn.sendall(head(302, ["Location: http://localhost:%d%s" % (port, to), "Content-Length: 0"]))
    elif form in ("chunked", "typelesschunked"):
        typed = ["Content-Type: text/html; charset=utf-8"] if form == "chunked" else []
        conn.sendall(head(200, typed + ["Transfer-Encoding: chunked"]))
        send_chunks(conn, [PORTAL_PAGE[:40], PORTAL_PAGE[40:]], 0, True)
    else:
        status = 511 if form == "511" else 200
        typed = [] if form == "typeless" else ["Content-Type: text/html"]
        conn.sendall(head(status, typed + ["Content-Length: %d" % len(PORTAL_PAGE)]) + PORTAL_PAGE)


def pattern(n, start=0):
    return bytes(((i * 31 + 7) & 0xFF) for i in range(start, start + n))


def head(status, fields):
    reason = {200: "OK", 301: "Moved Permanently", 302: "Found", 404: "Not Found", 408: "Request Timeout",
              429: "Too Many Requests", 500: "Internal Server Error", 502: "Bad Gateway", 504: "Gateway Timeout",
              511: "Network Authentication Required"}.get(status, "Status")
    lines = ["HTTP/1.1 %d %s" % (status, reason)] + fields + ["Connection: close", "", ""]
    return "\r\n".join(lines).encode("ascii")


def read_head(conn):
    data = b""
    conn.settimeout(10)
    while b"\r\n\r\n" not in data and len(data) < HEAD_LIMIT:
        piece = conn.recv(4096)
        if not piece:
            break
        data += piece
    return data


def hold(conn, seconds=HOLD_S):
    """Keeps the connection open, silent, until the client closes it."""
    conn.settimeout(0.2)
    end = time.time() + seconds
    while time.time() < end:
        try:
            if not conn.recv(4096):
                return
        except socket.timeout:
            continue
        except OSError:
            return


def reset(conn):
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    conn.close()


def send_chunks(conn, pieces, gap_s, chunked):
    for piece in pieces:
        time.sleep(gap_s)
        if chunked:
            conn.sendall(b"%x\r\n" % len(piece) + piece + b"\r\n")
        else:
            conn.sendall(piece)
    if chunked:
        conn.sendall(b"0\r\n\r\n")


def serve_fault(conn, port, path, q, request_head=b""):
    def arg(name, default=None):
        return q.get(name, [default])[0]

    if path == "/fault/file":
        serve_file(conn, q, request_head)
    elif path == "/fault/portal":
        serve_portal(conn, port, q)
    elif path == "/fault/body":
        n = int(arg("n", "0"))
        conn.sendall(head(int(arg("status", "200")), ["Content-Length: %d" % n]) + pattern(n))
    elif path == "/fault/chunks":
        sizes = [int(s) for s in arg("sizes", "").split(",") if s]
        chunked = arg("chunked") == "1"
        pieces, at = [], 0
        for s in sizes:
            pieces.append(pattern(s, at))
            at += s
        field = "Transfer-Encoding: chunked" if chunked else "Content-Length: %d" % at
        conn.sendall(head(200, [field]))
        send_chunks(conn, pieces, int(arg("gap", "100")) / 1000.0, chunked)
    elif path in ("/fault/cut", "/fault/reset", "/fault/stall"):
        conn.sendall(head(200, ["Content-Length: %s" % arg("cl", "0")]) + pattern(int(arg("send", "0"))))
        time.sleep(0.1)
        if path == "/fault/reset":
            reset(conn)
            return
        if path == "/fault/stall":
            hold(conn)
    elif path == "/fault/endless":
        # A body with no end announced that never ends: 64 KiB every 10 ms,
        # until the client goes away (or, to stay bounded, ENDLESS_S passes).
        conn.sendall(head(200, []))
        end, at = time.time() + ENDLESS_S, 0
        piece = pattern(65536)
        while time.time() < end:
            try:
                conn.sendall(piece)
            except OSError:
                return
            at += len(piece)
            time.sleep(0.01)
    elif path == "/fault/stallhead":
        hold(conn)
    elif path == "/fault/headtrickle":
        gap_s = int(arg("gap", "1000")) / 1000.0
        conn.sendall(b"HTTP/1.1 200 OK\r\n")
        end, k = time.time() + HOLD_S, 0
        while time.time() < end:
            time.sleep(gap_s)
            try:
                conn.sendall(b"X-Wait: %d\r\n" % k)
            except OSError:
                return
            k += 1
    elif path == "/fault/hex":
        body = bytes.fromhex(arg("b", ""))
        conn.sendall(head(200, ["Content-Length: %d" % len(body)]) + body)
    elif path == "/fault/redirect":
        to_port = int(arg("port", str(port)))
        conn.sendall(head(int(arg("status", "302")),
                          ["Location: http://127.0.0.1:%d%s" % (to_port, arg("to", "/")), "Content-Length: 0"]))
    elif path == "/__recorded":
        with recorded_lock:
            body = recorded.get((int(arg("port", "0")), arg("target", "")))
        if body is None:
            conn.sendall(head(404, ["Content-Length: 0"]))
        else:
            conn.sendall(head(200, ["Content-Length: %d" % len(body)]) + body)
    elif path == "/__targets":
        with recorded_lock:
            body = "\n".join(t for (p, t) in recorded if p == int(arg("port", "0"))).encode("latin-1")
        conn.sendall(head(200, ["Content-Length: %d" % len(body)]) + body)
    elif path == "/__file":
        with files_lock:
            st = files_state.get(arg("name", ""), {"requests": 0, "bytes": 0, "ranges": []})
            body = ("%d %d\n" % (st["requests"], st["bytes"]) + "".join(r + "\n" for r in st["ranges"])).encode("latin-1")
        conn.sendall(head(200, ["Content-Length: %d" % len(body)]) + body)
    elif path == "/__spawn":
        body = bytes.fromhex(arg("hex", ""))
        location = arg("location", "")

        def spawned(c, p, t, d):
            fields = ["Content-Length: %d" % len(body)]
            if location:
                fields.append("Location: " + location.replace("{self}", str(p)))
            c.sendall(head(int(arg("status", "200")), fields) + body)

        new_port = listen(spawned)
        text = str(new_port).encode("ascii")
        conn.sendall(head(200, ["Content-Length: %d" % len(text)]) + text)
    else:
        conn.sendall(head(404, ["Content-Length: 0"]))


def handle(conn, port, respond):
    try:
        data = read_head(conn)
        request_line = data.split(b"\r\n", 1)[0].decode("latin-1")
        parts = request_line.split(" ")
        target = parts[1] if len(parts) == 3 else ""
        with recorded_lock:
            recorded[(port, target)] = data
        respond(conn, port, target, data)
    except OSError:
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def fault_responder(conn, port, target, data):
    url = urllib.parse.urlsplit(target)
    serve_fault(conn, port, url.path, urllib.parse.parse_qs(url.query), data)


def listen(respond):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    sock.listen(64)
    port = sock.getsockname()[1]

    def loop():
        while True:
            conn, _ = sock.accept()
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=handle, args=(conn, port, respond), daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()
    return port


def serve(state_dir):
    port = listen(fault_responder)
    refused = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    refused.bind(("127.0.0.1", 0))  # bound, never listening: connections are refused
    port_file = os.path.join(state_dir, "fault_server.port")
    with open(port_file + ".tmp", "w") as f:
        f.write("%d %d\n" % (port, refused.getsockname()[1]))
    os.replace(port_file + ".tmp", port_file)
    time.sleep(MAX_LIFETIME_S)


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] != "serve":
        sys.exit("usage: fault_server.py serve STATE_DIR")
    serve(sys.argv[2])
