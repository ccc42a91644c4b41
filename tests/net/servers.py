#!/usr/bin/env python3
"""Starts and stops the servers of the transfer tests (a ctest fixture).

  servers.py start STATE_DIR REPO_DIR
  servers.py stop STATE_DIR

start runs the fault server and the reference update server (nginx, from
REPO_DIR/server, over a small content tree made here) on 127.0.0.1 ports
chosen now, and writes them to STATE_DIR/fault_server.port and
STATE_DIR/nginx.port. The test binaries read those files.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# The content tree: the reference configuration's file for every code word.
CONTENT = {
    "directx/dxredist.zip": b"PK\x05\x06" + bytes(18),
    "music/music.rsc": bytes((i * 13 + 1) & 0xFF for i in range(70000)),
    "patches/vrn.rsc.patch": b"game resources patch\n",
    "patches/voices.rsc.patch": b"voice resources patch\n\x00\x01\x02",
    "whole/vrn.rsc": b"game resources, whole\n",
    "whole/voices.rsc": b"voice resources, whole\n\x00\x01",
    "programs/uninstall.exe": b"MZ uninstaller",
    "programs/T/config.exe": b"MZ config tool T",
    "programs/R/config.exe": b"MZ config tool R",
    "programs/T/vrnwin.exe": b"MZ game T",
    "programs/R/vrnwin.exe": b"MZ game R",
    # In the tree, but on no allow-list entry: never served.
    "secret.txt": b"not to be served\n",
}


def wait_for(path, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if os.path.exists(path):
            return True
        time.sleep(0.05)
    return False


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop(state):
    pid_file = os.path.join(state, "fault_server.pid")
    if os.path.exists(pid_file):
        try:
            os.kill(int(open(pid_file).read()), signal.SIGTERM)
        except (OSError, ValueError):
            pass
        os.remove(pid_file)
    repo = open(os.path.join(state, "repo")).read().strip() if os.path.exists(os.path.join(state, "repo")) else None
    if repo:
        subprocess.call([os.path.join(repo, "server", "stop.sh"), os.path.join(state, "nginx-run")])
    for name in ("fault_server.port", "nginx.port"):
        path = os.path.join(state, name)
        if os.path.exists(path):
            os.remove(path)


def start(state, repo):
    os.makedirs(state, exist_ok=True)
    stop(state)
    with open(os.path.join(state, "repo"), "w") as f:
        f.write(repo)

    # Nothing of ctest's may stay open in the server, or ctest waits for it.
    with open(os.path.join(state, "fault_server.log"), "ab") as log:
        server = subprocess.Popen([sys.executable, os.path.join(HERE, "fault_server.py"), "serve", state],
                                  stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                  start_new_session=True, close_fds=True)
    with open(os.path.join(state, "fault_server.pid"), "w") as f:
        f.write(str(server.pid))
    if not wait_for(os.path.join(state, "fault_server.port"), 10):
        sys.exit("servers.py: the fault server did not start")

    content = os.path.join(state, "content")
    shutil.rmtree(content, ignore_errors=True)
    for name, data in CONTENT.items():
        path = os.path.join(content, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    run = os.path.join(state, "nginx-run")
    shutil.rmtree(run, ignore_errors=True)
    for _ in range(5):  # the port may be taken between choosing and binding
        port = free_port()
        if subprocess.call([os.path.join(repo, "server", "start.sh"), str(port), content, run],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL) == 0:
            with open(os.path.join(state, "nginx.port"), "w") as f:
                f.write("%d\n" % port)
            return
    sys.exit("servers.py: nginx did not start")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "start":
        start(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))
    elif len(sys.argv) == 3 and sys.argv[1] == "stop":
        stop(os.path.abspath(sys.argv[2]))
    else:
        sys.exit(__doc__)
