#!/usr/bin/python3
"""The update tests' HTTPS server on 127.0.0.1, on a port the system picks.

Usage: https_test_server.py CERT KEY ROOT PORT_FILE REQUEST_LOG

Serves the files below ROOT by their path, and a few answers of its own:
  /redirect-http/P  302 to http://127.0.0.1:P/plain (which a client must refuse)
  /redirect/N       302 to /redirect/N-1; /redirect/0 answers "arrived"
  /status/N         status N with an empty body
Every request is appended to REQUEST_LOG before it is answered, as one
line: the path, a tab and the User-Agent header. The chosen port is written to PORT_FILE once the server listens.
"""

import http.server
import os
import ssl
import sys

cert, key, root, port_file, request_log = sys.argv[1:6]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with open(request_log, "a") as log:
            log.write("%s\t%s\n" % (self.path, self.headers.get("User-Agent", "")))
        path = self.path
        if path.startswith("/redirect-http/"):
            target = "http://127.0.0.1:%d/plain" % int(path[len("/redirect-http/"):])
            self.answer(302, headers=[("Location", target)])
        elif path.startswith("/redirect/"):
            left = int(path[len("/redirect/"):])
            if left > 0:
                self.answer(302, headers=[("Location", "/redirect/%d" % (left - 1))])
            else:
                self.answer(200, b"arrived")
        elif path.startswith("/status/"):
            self.answer(int(path[len("/status/"):]))
        else:
            name = os.path.normpath(path.lstrip("/"))
            file = os.path.join(root, name)
            if name.startswith("..") or not os.path.isfile(file):
                self.answer(404)
                return
            with open(file, "rb") as data:
                self.answer(200, data.read())


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".partial", "w") as out:
    out.write(str(server.server_address[1]))
os.replace(port_file + ".partial", port_file)
server.serve_forever()
