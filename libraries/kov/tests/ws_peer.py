#!/usr/bin/python3
"""A WebSocket peer that is not ours (the websockets package) against kov's echo server.

  ws_peer.py PORT messages    text and binary messages up to several MiB, fragments, ping/pong, close 1000
  ws_peer.py PORT oversized   (server limit 4096) a larger message closes that connection with 1009, the other stays
  ws_peer.py PORT crafted     a frame header announcing 2^62 bytes closes that connection; the server still serves

Prints "ok" or what went wrong; every wait is bounded.
"""
import asyncio
import base64
import os
import socket
import struct
import sys

import websockets

URI = "ws://127.0.0.1:%d/ws"
ORIGIN = "http://127.0.0.1:%d"


def connect(port):
    return websockets.connect(URI % port, origin=ORIGIN % port, compression=None, max_size=None,
                              open_timeout=10, close_timeout=10, ping_interval=None)


async def echo(ws, msg):
    await ws.send(msg)
    got = await asyncio.wait_for(ws.recv(), 20)
    if got != msg:
        raise AssertionError("echo of %s of %d bytes differs (%d bytes back)" %
                             (type(msg).__name__, len(msg), len(got)))


async def messages(port):
    async with connect(port) as ws:
        for n in (1, 125, 126, 65535, 65536, 300000, 3 * 1024 * 1024):
            await echo(ws, ("x%07d" % n * (n // 8 + 1))[:n])
        for n in (1, 70000, 5 * 1024 * 1024):
            await echo(ws, os.urandom(n))
        # A message sent in fragments comes back whole.
        parts = [b"alpha-", os.urandom(100000), b"-omega"]
        await ws.send(iter(parts))
        got = await asyncio.wait_for(ws.recv(), 20)
        if got != b"".join(parts):
            raise AssertionError("fragmented message came back as %d bytes" % len(got))
        await ws.send(iter(["one ", "two ", "three"]))
        got = await asyncio.wait_for(ws.recv(), 20)
        if got != "one two three":
            raise AssertionError("fragmented text came back as %r" % got[:40])
        pong = await ws.ping(b"are you there")
        await asyncio.wait_for(pong, 10)
        await ws.close(code=1000)
        if ws.close_code != 1000:
            raise AssertionError("close code %r" % ws.close_code)


async def oversized(port):
    async with connect(port) as keeper, connect(port) as ws:
        await echo(ws, "small enough")
        await ws.send(b"z" * 5000)
        try:
            await asyncio.wait_for(ws.recv(), 10)
            raise AssertionError("an oversized message was answered")
        except websockets.ConnectionClosed:
            pass
        if ws.close_code != 1009:
            raise AssertionError("oversized message closed with %r, not 1009" % ws.close_code)
        await echo(keeper, "the other connection goes on")


def raw_handshake(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall(("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nOrigin: %s\r\n\r\n" % (port, key, ORIGIN % port)).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        b = s.recv(4096)
        if not b:
            raise AssertionError("no handshake answer")
        head += b
    if not head.startswith(b"HTTP/1.1 101"):
        raise AssertionError("handshake answer %r" % head[:40])
    return s, head.split(b"\r\n\r\n", 1)[1]


async def crafted(port):
    s, rest = raw_handshake(port)
    # FIN + binary, masked, 64-bit length 2^62, a key, and a few payload bytes.
    s.sendall(bytes([0x82, 0xFF]) + struct.pack(">Q", 1 << 62) + b"\x01\x02\x03\x04" + b"abcd")
    data = rest
    try:
        while True:
            b = s.recv(4096)
            if not b:
                break
            data += b
    except socket.timeout:
        raise AssertionError("the connection stayed open")
    s.close()
    if len(data) >= 4 and data[0] == 0x88:
        code = struct.unpack(">H", data[2:4])[0]
        if code != 1009:
            raise AssertionError("closed with %d, not 1009" % code)
    else:
        raise AssertionError("no close frame before the end: %r" % data[:16])
    # The server lives on.
    async with connect(port) as ws:
        await echo(ws, "still here")


def main():
    port, case = int(sys.argv[1]), sys.argv[2]
    try:
        asyncio.run(asyncio.wait_for(globals()[case](port), 60))
        print("ok")
    except Exception as e:  # what failed is the answer
        print("%s: %s" % (type(e).__name__, e))


if __name__ == "__main__":
    main()
