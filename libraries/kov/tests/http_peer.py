#!/usr/bin/env python3
"""Peers of the HTTP layer tests, standard library only.

  http_peer.py httpserver DIR       HTTP/1.1 server on a free loopback port (prints "port N")
  http_peer.py wsserver [wrong]     WebSocket echo server (prints "port N"); "wrong" answers a wrong accept
  http_peer.py wsclient PORT CASE   WebSocket client scenario against the layer; prints "ok" or what failed
  http_peer.py pipeline PORT        two requests in one send, answers read in order
"""
import base64
import gzip
import hashlib
import http.server
import os
import socket
import struct
import sys

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
STAGE = ""


def fail(text):
    print("FAIL " + text, flush=True)
    sys.exit(1)


def recv_exact(s, n):
    out = b""
    while len(out) < n:
        b = s.recv(n - len(out))
        if not b:
            fail("connection closed after %d of %d bytes" % (len(out), n))
        out += b
    return out


def read_http_head(s):
    data = b""
    while b"\r\n\r\n" not in data:
        b = s.recv(4096)
        if not b:
            fail("closed during the header: %r" % data)
        data += b
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def read_frame(s, buf=b""):
    def need(n):
        nonlocal buf
        while len(buf) < n:
            b = s.recv(65536)
            if not b:
                fail("closed while reading a frame")
            buf += b
    need(2)
    b0, b1 = buf[0], buf[1]
    n = b1 & 0x7F
    pos = 2
    if n == 126:
        need(4)
        n = struct.unpack(">H", buf[2:4])[0]
        pos = 4
    elif n == 127:
        need(10)
        n = struct.unpack(">Q", buf[2:10])[0]
        pos = 10
    if b1 & 0x80:
        fail("server frame is masked")
    need(pos + n)
    return b0, buf[:pos], buf[pos:pos + n], buf[pos + n:]


def frame(op, payload, fin=True, mask=b"\x11\x22\x33\x44", rsv=0):
    b0 = (0x80 if fin else 0) | rsv | op
    n = len(payload)
    mbit = 0x80 if mask else 0
    if n <= 125:
        head = bytes([b0, mbit | n])
    elif n <= 0xFFFF:
        head = bytes([b0, mbit | 126]) + struct.pack(">H", n)
    else:
        head = bytes([b0, mbit | 127]) + struct.pack(">Q", n)
    if not mask:
        return head + payload
    return head + mask + bytes(c ^ mask[i % 4] for i, c in enumerate(payload))


def expect_closed(s):
    s.settimeout(5)
    try:
        while True:
            b = s.recv(4096)
            if not b:
                return
            # a close frame may come first
    except (ConnectionResetError, BrokenPipeError):
        return
    except socket.timeout:
        fail("connection not closed")


def ws_connect(port, origin=None, key="dGhlIHNhbXBsZSBub25jZQ=="):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    host = "127.0.0.1:%d" % port
    origin = origin or ("http://" + host)
    req = ("GET /chat HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: %s\r\nOrigin: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (host, key, origin))
    s.sendall(req.encode())
    head, rest = read_http_head(s)
    return s, head, rest


def wsclient(port, case):
    if case == "handshake":
        s, head, rest = ws_connect(port)
        if not head.startswith("HTTP/1.1 101"):
            fail("status line: " + head)
        if "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=" not in head:
            fail("accept: " + head)
        if "Connection: upgrade" not in head or "Server:" in head:
            fail("header: " + head)
        # RFC 6455 5.7: a masked "Hello", and the same unmasked back from the echo.
        s.sendall(bytes([0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58]))
        b0, h, p, rest = read_frame(s, rest)
        if h + p != bytes([0x81, 0x05]) + b"Hello":
            fail("echo: %r" % (h + p))
        # Sizes around the length forms; a frame cut after its first byte.
        for n in (125, 126, 65535, 65536):
            data = bytes((i * 7) & 0xFF for i in range(n))
            f = frame(2, data)
            s.sendall(f[:1])
            s.sendall(f[1:])
            b0, h, p, rest = read_frame(s, rest)
            want = bytes([0x82, 0x7E, 0x00, 0x7E]) if n == 126 else None
            if n == 65536:
                want = bytes([0x82, 0x7F, 0, 0, 0, 0, 0, 1, 0, 0])
            if want and h != want:
                fail("header for %d: %r" % (n, h))
            if p != data:
                fail("payload of %d bytes" % n)
        # Two messages in one send come back in order.
        s.sendall(frame(1, b"one") + frame(1, b"two"))
        got = []
        while len(got) < 2:
            b0, h, p, rest = read_frame(s, rest)
            got.append(p)
        if got != [b"one", b"two"]:
            fail("two in one: %r" % got)
        # A data URL is delivered decoded.
        s.sendall(frame(1, b"data:text/plain;base64,SGk="))
        b0, h, p, rest = read_frame(s, rest)
        if p != b"Hi":
            fail("data url: %r" % p)
        # Close: the answer is a close frame with 1000, then the end.
        s.sendall(frame(8, b"\x03\xe8"))
        b0, h, p, rest = read_frame(s, rest)
        if h + p != bytes([0x88, 0x02, 0x03, 0xE8]):
            fail("close answer: %r" % (h + p))
        expect_closed(s)
    elif case == "fragments":
        s, head, rest = ws_connect(port)
        if not head.startswith("HTTP/1.1 101"):
            fail(head)
        # Text without FIN, a ping between the fragments, continuations: the ping is answered alone,
        # the message comes back whole.
        s.sendall(frame(1, b"Hel", fin=False) + frame(9, b"are you there") + frame(0, b"l", fin=False) +
                  frame(0, b"o, world", fin=True))
        b0, h, p, rest = read_frame(s, rest)
        if b0 != 0x8A or p != b"are you there":
            fail("pong: %r %r" % (b0, p))
        b0, h, p, rest = read_frame(s, rest)
        if b0 != 0x81 or p != b"Hello, world":
            fail("message: %r %r" % (b0, p))
        s.close()
    elif case == "refused":
        # Each of these ends the connection.
        bad = {
            "rsv1": frame(1, b"x", rsv=0x40),
            "opcode": frame(3, b"x"),
            "unmasked": frame(1, b"x", mask=None),
            "bigping": frame(9, b"p" * 126),
            "fragmented ping": frame(9, b"p", fin=False),
            "stray continuation": frame(0, b"x"),
            "over the limit": frame(2, b"z" * 5000),
        }
        for name, f in bad.items():
            global STAGE
            STAGE = name
            s, head, rest = ws_connect(port)
            if not head.startswith("HTTP/1.1 101"):
                fail(name + ": " + head)
            try:
                s.sendall(f)
            except OSError:
                continue  # the server already ended it
            expect_closed(s)
    elif case == "origin":
        s, head, rest = ws_connect(port, origin="http://evil.example")
        if not head.startswith("HTTP/1.1 403"):
            fail("foreign origin: " + head)
        expect_closed(s)
        s, head, rest = ws_connect(port, origin="http://friend.example")
        if not head.startswith("HTTP/1.1 101"):
            fail("allowed origin: " + head)
        s.close()
    else:
        fail("unknown case " + case)
    print("ok", flush=True)


def pipeline(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    host = "Host: 127.0.0.1:%d\r\n" % port
    s.sendall(("GET /a.txt HTTP/1.1\r\n" + host + "\r\nGET /api/echo?x=1 HTTP/1.1\r\n" + host +
               "\r\nGET /b.txt HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n").encode())
    data = b""
    try:
        while True:
            b = s.recv(65536)
            if not b:
                break
            data += b
    except socket.timeout:
        fail("no end after %r" % data)
    text = data.decode("latin-1")
    a, e, b = text.find("alpha file"), text.find("echo:GET /api/echo?x=1"), text.find("bravo file")
    if min(a, e, b) < 0 or not a < e < b:
        fail("order: %r" % text)
    if text.count("HTTP/1.1 200") != 3:
        fail("answers: %r" % text)
    print("ok", flush=True)


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def do_GET(self):
        if self.path.startswith("/echo"):
            body = ("path=%s cookie=%s" % (self.path, self.headers.get("Cookie", ""))).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Set-Cookie", "session=abc; Path=/")
            self.end_headers()
            self.wfile.write(body)
        elif self.path.startswith("/gzip"):
            body = gzip.compress(b"inflated by the client " * 50)
            self.send_response(200)
            self.send_header("Content-Encoding", "gzip")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif self.path.startswith("/close"):
            body = b"bye"
            self.send_response(200)
            self.send_header("Connection", "close")
            self.send_header("Content-Length", "3")
            self.end_headers()
            self.wfile.write(body)
            self.close_connection = True
        else:
            super().do_GET()

    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0"))
        body = b"posted:" + self.rfile.read(n)
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def serve_ws(conn, wrong):
    conn.settimeout(10)
    data = b""
    while b"\r\n\r\n" not in data:
        b = conn.recv(4096)
        if not b:
            return
        data += b
    head = data.split(b"\r\n\r\n", 1)[0].decode("latin-1")
    fields = {}
    for line in head.split("\r\n")[1:]:
        k, _, v = line.partition(":")
        fields[k.strip().lower()] = v.strip()
    key = fields.get("sec-websocket-key", "")
    good = len(base64.b64decode(key)) == 16 and "host" in fields
    accept = base64.b64encode(hashlib.sha1(key.encode() + GUID).digest()).decode()
    if wrong or not good:
        accept = "wrongwrongwrongwrongwrong="
    conn.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: %s\r\n\r\n" % accept).encode())
    buf = b""
    while True:
        while len(buf) < 2:
            b = conn.recv(65536)
            if not b:
                return
            buf += b
        b0, b1 = buf[0], buf[1]
        n, pos = b1 & 0x7F, 2
        if n == 126:
            n, pos = struct.unpack(">H", buf[2:4])[0], 4
        elif n == 127:
            n, pos = struct.unpack(">Q", buf[2:10])[0], 10
        masked = b1 & 0x80
        if not masked:
            conn.sendall(bytes([0x88, 0x02, 0x03, 0xEA]))  # 1002: client frames must be masked
            return
        while len(buf) < pos + 4 + n:
            b = conn.recv(65536)
            if not b:
                return
            buf += b
        mask = buf[pos:pos + 4]
        payload = bytes(c ^ mask[i % 4] for i, c in enumerate(buf[pos + 4:pos + 4 + n]))
        buf = buf[pos + 4 + n:]
        op = b0 & 0x0F
        if op == 8:
            conn.sendall(bytes([0x88, 0x02, 0x03, 0xE8]))
            return
        out = b"echo:" + payload
        conn.sendall(bytes([0x80 | op, len(out)]) + out if len(out) <= 125 else
                     bytes([0x80 | op, 126]) + struct.pack(">H", len(out)) + out)


def main():
    mode = sys.argv[1]
    if mode == "httpserver":
        os.chdir(sys.argv[2])
        srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        print("port %d" % srv.server_address[1], flush=True)
        srv.serve_forever()
    elif mode == "wsserver":
        ls = socket.socket()
        ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        ls.bind(("127.0.0.1", 0))
        ls.listen(4)
        print("port %d" % ls.getsockname()[1], flush=True)
        while True:
            conn, _ = ls.accept()
            try:
                serve_ws(conn, len(sys.argv) > 2 and sys.argv[2] == "wrong")
            except OSError:
                pass
            conn.close()
    elif mode == "wsclient":
        try:
            wsclient(int(sys.argv[2]), sys.argv[3])
        except OSError as e:
            fail("%s %s: %r" % (sys.argv[3], STAGE, e))
    elif mode == "pipeline":
        pipeline(int(sys.argv[2]))


if __name__ == "__main__":
    main()
