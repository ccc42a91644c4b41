#!/usr/bin/env python3
# A time-stamp authority for the release test: RFC 3161 over HTTP on a free
# loopback port, answered by `openssl ts -reply` with the test's TSA key.
#   tsa_server.py CONFIG PORT_FILE   (CONFIG: an openssl ts configuration)
# Writes the port to PORT_FILE once it listens; counts the requests it
# answered in PORT_FILE.requests.
import http.server
import subprocess
import sys
import tempfile

config, port_file = sys.argv[1:3]


class Tsa(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        with tempfile.NamedTemporaryFile() as f:
            f.write(query)
            f.flush()
            reply = subprocess.run(['openssl', 'ts', '-reply', '-config', config, '-queryfile', f.name],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        ok = reply.returncode == 0 and reply.stdout
        self.send_response(200 if ok else 500)
        self.send_header('Content-Type', 'application/timestamp-reply')
        self.send_header('Content-Length', str(len(reply.stdout)))
        self.end_headers()
        self.wfile.write(reply.stdout)
        if ok:
            with open(port_file + '.requests', 'a') as log:
                log.write('reply\n')

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(('127.0.0.1', 0), Tsa)
with open(port_file, 'w') as f:
    f.write(str(server.server_address[1]))
server.serve_forever()
