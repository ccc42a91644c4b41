#!/usr/bin/env python3
"""A SOCKS5 proxy for the tests of the player's proxy, and a relay that puts
the update server on the IPv6 loopback address.

  socks_proxy.py HOST UPSTREAM_PORT STATE_FILE

Listens on three free ports and writes "OPEN LOGIN RELAY" to STATE_FILE:
  OPEN   (on HOST) SOCKS5 without a login: CONNECT to an IPv4 or IPv6
         address or a name (looked up here, as for socks5h://), answered
         as the connection to it went: succeeded (then the bytes are
         passed both ways), refused (5), host unreachable (4) for a name
         that does not resolve or a host that cannot be reached, general
         failure (1) for anything else.
  LOGIN  (on HOST) SOCKS5 that takes only a user name and password, and
         so refuses every method a client without one offers (0xFF).
  RELAY  (on ::1) passes every connection on to 127.0.0.1:UPSTREAM_PORT.
"""
import errno
import os
import socket
import struct
import sys
import threading
import time

MAX_LIFETIME_S = 3600


def recv_exactly(conn, n):
    data = b""
    while len(data) < n:
        piece = conn.recv(n - len(data))
        if not piece:
            raise ConnectionError("closed")
        data += piece
    return data


def pump(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def join(a, b):
    threading.Thread(target=pump, args=(a, b), daemon=True).start()
    pump(b, a)
    a.close()
    b.close()


def target_of(conn):
    """The CONNECT request's host and port; None for another command."""
    version, command, _, kind = recv_exactly(conn, 4)
    if kind == 1:
        host = socket.inet_ntop(socket.AF_INET, recv_exactly(conn, 4))
    elif kind == 4:
        host = socket.inet_ntop(socket.AF_INET6, recv_exactly(conn, 16))
    else:
        host = recv_exactly(conn, recv_exactly(conn, 1)[0]).decode("ascii", "replace")
    port = struct.unpack("!H", recv_exactly(conn, 2))[0]
    return (host, port) if version == 5 and command == 1 else None


def answer(conn, code):
    conn.sendall(bytes([5, code, 0, 1, 0, 0, 0, 0, 0, 0]))


def socks(conn, login_only):
    try:
        _, count = recv_exactly(conn, 2)
        methods = recv_exactly(conn, count)
        if login_only or 0 not in methods:
            conn.sendall(b"\x05\xff")
            return
        conn.sendall(b"\x05\x00")
        target = target_of(conn)
        if target is None:
            answer(conn, 7)
            return
        try:
            upstream = socket.create_connection(target, timeout=5)
        except socket.gaierror:
            answer(conn, 4)
            return
        except OSError as e:
            answer(conn, {errno.ECONNREFUSED: 5, errno.EHOSTUNREACH: 4, errno.ENETUNREACH: 3}.get(e.errno, 1))
            return
        upstream.settimeout(None)
        answer(conn, 0)
        join(conn, upstream)
    except (OSError, ConnectionError):
        pass
    finally:
        conn.close()


def relay(conn, upstream_port):
    try:
        join(conn, socket.create_connection(("127.0.0.1", upstream_port)))
    except OSError:
        conn.close()


def listen(family, host, serve):
    sock = socket.socket(family, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((host, 0))
    sock.listen(64)

    def loop():
        while True:
            conn, _ = sock.accept()
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()
    return sock.getsockname()[1]


def main():
    host, upstream_port, state_file = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    ports = (listen(socket.AF_INET, host, lambda c: socks(c, False)),
             listen(socket.AF_INET, host, lambda c: socks(c, True)),
             listen(socket.AF_INET6, "::1", lambda c: relay(c, upstream_port)))
    with open(state_file + ".tmp", "w") as f:
        f.write("%d %d %d\n" % ports)
    os.replace(state_file + ".tmp", state_file)
    time.sleep(MAX_LIFETIME_S)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: socks_proxy.py HOST UPSTREAM_PORT STATE_FILE")
    main()
