#!/usr/bin/env python3
"""Starts and stops the real software that stands between players and the
update server, for the tests (ctest fixtures): Debian's Squid as the
player's proxy, and Debian's HAProxy in front of two reference servers as a
publisher's mirrors. Everything runs on free loopback ports, with its
configuration, logs, pid files and shared memory names under STATE_DIR;
nothing of the system's own instances or files is used.

  intermediaries.py squid STATE_DIR DEMO_DIR REPO_DIR
      Squid on 127.0.0.2 (another host than the server: under Wine a proxy
      on the server's own address is sent paths instead of URLs), with two
      ports: squid.port lets everyone from loopback through, login.port asks
      for a login (407) that no one has. Also dead.port, where nothing
      listens; a reference server (REPO_DIR/server) for DEMO_DIR's content
      on 127.0.0.1 (server.port), and the fault proxy (fault_proxy.py) in
      front of it (faulty.port), through which Squid answers a connection
      lost as a gateway does; and a static server on 127.0.0.1
      (pac.port) for the files that the tests put in STATE_DIR/pac/. A
      SOCKS5 proxy (socks_proxy.py) on 127.0.0.2, socks.port without a
      login and socks-login.port asking for one; the update server on
      [::1] too (server6.port, a relay).
      squid/access.log has one line a request: "LOCAL_PORT METHOD URL
      STATUS BYTES RANGE".
  intermediaries.py mirrors STATE_DIR DEMO_DIR REPO_DIR
      two reference servers (REPO_DIR/server) with the same content
      (DEMO_DIR/content), one copy a day older than the other, so that each
      has its own ETag and Last-Modified; HAProxy on haproxy.port sends
      successive requests to alternating machines (round robin); the fault
      proxy (fault_proxy.py) in front of it on proxy.port. HAProxy also
      stands as a gateway (gateway.port) in front of another fault proxy
      (slow.port, in front of the first machine), waiting for its server
      for no more than 300 ms: an answer held back longer is its 504. The servers'
      logs are mirror-a/run/access.log and mirror-b/run/access.log.
  intermediaries.py stop STATE_DIR
      stops whatever the other two started there.
"""
import hashlib
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROXY_HOST = "127.0.0.2"
READY_S = 20


def free_port(host="127.0.0.1"):
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def answers(host, port):
    try:
        with socket.create_connection((host, port), timeout=0.5):
            return True
    except OSError:
        return False


def wait_until(ready, seconds=READY_S):
    end = time.time() + seconds
    while time.time() < end:
        if ready():
            return True
        time.sleep(0.05)
    return False


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]


def as_nobody(folder):
    """Run as root, the servers drop to nobody, who then owns their folder;
    where nobody cannot reach it (a build under a private home), they stay
    root. Nothing to drop otherwise."""
    if os.getuid() != 0:
        return []
    subprocess.check_call(["chown", "-R", "nobody:nogroup", folder])
    if subprocess.call(NOBODY + ["test", "-r", folder, "-a", "-w", folder, "-a", "-x", folder]) != 0:
        return None
    return NOBODY


def spawn(state, name, argv, log):
    """A background process of the fixture; its pid goes to STATE_DIR/pids.
    Nothing of ctest's may stay open in it, or ctest waits for it."""
    with open(log, "ab") as out:
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                             start_new_session=True, close_fds=True)
    with open(os.path.join(state, "pids"), "a") as f:
        f.write("%s %d\n" % (name, p.pid))
    return p


def fail(message, log=None):
    if log and os.path.exists(log):
        sys.stderr.write(open(log, errors="replace").read()[-4000:])
    sys.exit("intermediaries.py: " + message)


# ---- Squid --------------------------------------------------------------

SQUID_CONF = """\
# Written by tests/net/intermediaries.py: every path in the test's folder.
http_port {host}:{open_port} name=open
http_port {host}:{login_port} name=login
pid_filename {dir}/squid.pid
cache_log {dir}/cache.log
logformat netup %>lp %rm %ru %>Hs %<st %{{Range}}>h
access_log stdio:{dir}/access.log netup
strip_query_terms off
cache_store_log none
coredump_dir {dir}
netdb_filename none
pinger_enable off
icp_port 0
htcp_port 0
shutdown_lifetime 0 seconds
# Passed through, not kept: each request reaches the server.
cache deny all
cache_mem 8 MB
memory_cache_shared off
auth_param basic program /usr/lib/squid/basic_ncsa_auth {dir}/passwd
auth_param basic children 1 startup=0 idle=1
auth_param basic realm netup tests
acl loopback src 127.0.0.0/8
acl login_port myportname login
acl logged_in proxy_auth REQUIRED
http_access deny login_port !logged_in
http_access allow loopback
http_access deny all
"""


def squid_folder(state):
    """Squid's folder, STATE_DIR/squid. Squid will not run as root: where
    nobody cannot reach the build folder, its folder is a private one in the
    temporary folder, and STATE_DIR/squid a link to it."""
    folder = os.path.join(state, "squid")
    os.makedirs(folder)
    drop = as_nobody(folder)
    if drop is not None:
        return folder, drop
    os.rmdir(folder)
    private = tempfile.mkdtemp(prefix="netup-squid-")
    os.symlink(private, folder)
    return private, as_nobody(private) or []


def start_squid(state, demo, repo):
    stop(state)
    shutil.rmtree(state, ignore_errors=True)
    os.makedirs(state)
    write(os.path.join(state, "repo"), repo)
    server = start_mirror(state, "origin", demo, repo, 0)
    folder, drop = squid_folder(state)
    write(os.path.join(folder, "passwd"), "")
    for _ in range(5):  # a port may be taken between choosing and binding
        open_port, login_port = free_port(PROXY_HOST), free_port(PROXY_HOST)
        write(os.path.join(folder, "squid.conf"),
              SQUID_CONF.format(host=PROXY_HOST, open_port=open_port, login_port=login_port, dir=folder))
        # The service name keeps Squid's shared memory apart from any other Squid's.
        service = "netup" + hashlib.sha1(folder.encode()).hexdigest()[:10]
        if drop:
            subprocess.check_call(["chown", "-R", "nobody:nogroup", folder])
        log = os.path.join(folder, "squid.out")
        p = spawn(state, "squid", drop + ["/usr/sbin/squid", "-N", "-n", service, "-f",
                                          os.path.join(folder, "squid.conf")], log)
        if wait_until(lambda: p.poll() is not None or (answers(PROXY_HOST, open_port) and
                                                      answers(PROXY_HOST, login_port))) and p.poll() is None:
            break
        stop_pids(state)
    else:
        fail("Squid did not start", os.path.join(folder, "cache.log"))
    faulty = start_fault_proxy(state, "faulty", server)
    dead = free_port(PROXY_HOST)  # nothing listens there once the socket is gone
    pac = os.path.join(state, "pac")
    os.makedirs(pac, exist_ok=True)
    pac_port = free_port()
    spawn(state, "pac", [sys.executable, "-m", "http.server", "--bind", "127.0.0.1", "--directory", pac,
                         str(pac_port)], os.path.join(state, "pac.out"))
    if not wait_until(lambda: answers("127.0.0.1", pac_port)):
        fail("the static server did not start", os.path.join(state, "pac.out"))
    socks_file = os.path.join(state, "socks.ports")
    spawn(state, "socks", [sys.executable, os.path.join(HERE, "socks_proxy.py"), PROXY_HOST, str(server), socks_file],
          os.path.join(state, "socks.out"))
    if not wait_until(lambda: os.path.exists(socks_file)):
        fail("the SOCKS proxy did not start", os.path.join(state, "socks.out"))
    socks_open, socks_login, relay6 = (int(p) for p in open(socks_file).read().split())
    for name, port in (("squid.port", open_port), ("login.port", login_port), ("dead.port", dead), ("faulty.port", faulty),
                       ("server.port", server), ("pac.port", pac_port), ("socks.port", socks_open),
                       ("socks-login.port", socks_login), ("server6.port", relay6)):
        write(os.path.join(state, name), "%d\n" % port)
    print("Squid on %s:%d (login on %d), nothing on %d, the update server on 127.0.0.1:%d (and [::1]:%d), "
          "static files on :%d, SOCKS5 on %d (login on %d)"
          % (PROXY_HOST, open_port, login_port, dead, server, relay6, pac_port, socks_open, socks_login))


# ---- Mirrors ----------------------------------------------------------------

HAPROXY_CONF = """\
# Written by tests/net/intermediaries.py.
global
  maxconn 256
  log stdout format raw local0
defaults
  mode http
  log global
  option httplog
  timeout connect 5s
  timeout client 120s
  timeout server 120s
frontend mirrors
  bind 127.0.0.1:{port}
  default_backend origins
backend origins
  balance roundrobin
  server a 127.0.0.1:{a}
  server b 127.0.0.1:{b}
frontend gateway
  bind 127.0.0.1:{gateway}
  default_backend slow
backend slow
  timeout server 300ms
  server s 127.0.0.1:{slow}
"""


def start_fault_proxy(state, name, upstream):
    """The fault proxy in front of 127.0.0.1:upstream; its port."""
    port_file = os.path.join(state, name + ".proxy-port")
    spawn(state, name, [sys.executable, os.path.join(HERE, "fault_proxy.py"), str(upstream), port_file],
          os.path.join(state, name + ".out"))
    if not wait_until(lambda: os.path.exists(port_file)):
        fail("the fault proxy did not start")
    return int(open(port_file).read())


def start_mirror(state, name, demo, repo, age_s):
    folder = os.path.join(state, name)
    content = os.path.join(folder, "content")
    shutil.copytree(os.path.join(demo, "content"), content)
    shutil.copy(os.path.join(demo, "allow-list.conf"), os.path.join(folder, "allow-list.conf"))
    # The same bytes, copied at another time: nginx's validators differ.
    stamp = time.time() - age_s
    for root, dirs, files in os.walk(content):
        for f in files:
            os.utime(os.path.join(root, f), (stamp, stamp))
    for _ in range(5):
        port = free_port()
        if subprocess.call([os.path.join(repo, "server", "start.sh"), str(port), content, os.path.join(folder, "run")],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL) == 0:
            return port
    fail("nginx did not start for " + name)


def start_mirrors(state, demo, repo):
    stop(state)
    shutil.rmtree(state, ignore_errors=True)
    os.makedirs(state)
    write(os.path.join(state, "repo"), repo)
    a = start_mirror(state, "mirror-a", demo, repo, 2 * 86400)
    b = start_mirror(state, "mirror-b", demo, repo, 86400)
    slow = start_fault_proxy(state, "slow", a)
    folder = os.path.join(state, "haproxy")
    for _ in range(5):
        port, gateway = free_port(), free_port()
        write(os.path.join(folder, "haproxy.cfg"), HAPROXY_CONF.format(port=port, a=a, b=b, gateway=gateway, slow=slow))
        drop = as_nobody(folder) or []
        log = os.path.join(folder, "haproxy.log")
        p = spawn(state, "haproxy", drop + ["/usr/sbin/haproxy", "-db", "-f", os.path.join(folder, "haproxy.cfg")], log)
        if wait_until(lambda: p.poll() is not None or (answers("127.0.0.1", port) and answers("127.0.0.1", gateway))) \
                and p.poll() is None:
            break
        p.terminate()
        p.wait()
    else:
        fail("HAProxy did not start", os.path.join(folder, "haproxy.log"))
    write(os.path.join(state, "haproxy.port"), "%d\n" % port)
    write(os.path.join(state, "gateway.port"), "%d\n" % gateway)
    write(os.path.join(state, "slow.port"), "%d\n" % slow)
    proxy_port_file = os.path.join(state, "proxy.port")
    spawn(state, "fault_proxy", [sys.executable, os.path.join(HERE, "fault_proxy.py"), str(port), proxy_port_file],
          os.path.join(state, "fault_proxy.out"))
    if not wait_until(lambda: os.path.exists(proxy_port_file)):
        fail("the fault proxy did not start")
    print("mirrors on 127.0.0.1:%d and :%d, HAProxy on :%d, the fault proxy on :%s"
          % (a, b, port, open(proxy_port_file).read().strip()))


# ---- Stopping ---------------------------------------------------------------

def alive(pid):
    """Whether the process runs: an ended one may wait a while as a zombie
    for whoever adopted it."""
    try:
        os.kill(pid, 0)
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def stop_pids(state):
    path = os.path.join(state, "pids")
    if not os.path.exists(path):
        return
    for line in open(path).read().split("\n"):
        if not line:
            continue
        pid = int(line.split()[1])
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            continue
        for _ in range(100):  # Squid takes a moment to let go of its shared memory
            if not alive(pid):
                break
            time.sleep(0.05)
        else:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
    os.remove(path)


def stop(state):
    stop_pids(state)
    squid = os.path.join(state, "squid")
    if os.path.islink(squid):
        shutil.rmtree(os.path.realpath(squid), ignore_errors=True)
        os.remove(squid)
    repo_file = os.path.join(state, "repo")
    if os.path.exists(repo_file):
        repo = open(repo_file).read().strip()
        for name in ("mirror-a", "mirror-b", "origin"):
            subprocess.call([os.path.join(repo, "server", "stop.sh"), os.path.join(state, name, "run")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    args = sys.argv[1:]
    if len(args) == 4 and args[0] == "squid":
        start_squid(os.path.abspath(args[1]), os.path.abspath(args[2]), os.path.abspath(args[3]))
    elif len(args) == 4 and args[0] == "mirrors":
        start_mirrors(os.path.abspath(args[1]), os.path.abspath(args[2]), os.path.abspath(args[3]))
    elif len(args) == 2 and args[0] == "stop":
        stop(os.path.abspath(args[1]))
    else:
        sys.exit(__doc__)
