#!/usr/bin/env python3
"""A loopback HTTP server for the tests: answers a table of canned responses and echoes each
request it gets (method, target, header lines in order, body bytes). It listens on 127.0.0.1 on
a free port, writes that port to the file named by its first argument, and stops on GET /quit
or after its second argument's seconds (60 by default), whichever comes first.

Faulty answers too: text that is no HTTP response (/garbage), a malformed status line
(/bad-status), a redirect to itself (/loop), a body announced at 4 GiB + 10 bytes of which 10 come
(/huge), a body that drips 2 bytes every half second for a minute (/drip), no answer at all for a
minute (/silent), and a plain HTTP answer to a TLS handshake."""
import socket
import sys
import threading
import time

CANNED = {
    "/text": (200, [("Content-Type", "text/plain; charset=UTF-8")], "héllo\nwörld\n".encode()),
    "/missing": (404, [("Content-Type", "text/plain")], b"not here"),
    "/teapot": (418, [], b"short and stout"),
    "/repeated": (200, [("Set-Cookie", "a=1"), ("X-One", "only"), ("Set-Cookie", "b=2"),
                        ("Set-Cookie", "c=3")], b"ok"),
    "/tight": (200, [("X-Tight:value", None), ("X-Spaced", "  two  words")], b"ok"),
    "/empty": (200, [("X-Empty:", None), ("X-Next", "after")], b"ok"),
    "/redirect": (302, [("Location", "/text"), ("X-Hop", "first")], b"moved"),
    "/binary": (200, [("Content-Type", "application/octet-stream")], bytes([0, 255, 13, 10, 65])),
    "/lines": (200, [], b"one\r\ntwo\r\nthree"),
    "/script": (200, [("Content-Type", "text/plain")], b"Kov [title: \"remote\"] 6 * 7"),
    "/data": (200, [("Content-Type", "text/plain")], b"[a b 3]"),
}


def reply(conn, status, headers, body, chunked=False):
    out = [f"HTTP/1.1 {status} Status".encode()]
    for name, value in headers:
        out.append(name.encode() if value is None else f"{name}: {value}".encode())
    if chunked:
        out.append(b"Transfer-Encoding: chunked")
    else:
        out.append(f"Content-Length: {len(body)}".encode())
    out.append(b"Connection: close")
    data = b"\r\n".join(out) + b"\r\n\r\n"
    if chunked:
        for i in range(0, len(body), 4):
            part = body[i:i + 4]
            data += f"{len(part):x}\r\n".encode() + part + b"\r\n"
        data += b"0\r\n\r\n"
    else:
        data += body
    conn.sendall(data)


def read_request(conn):
    data = conn.recv(65536)
    if data[:1] == b"\x16":
        return "tls", data  # a TLS handshake record
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    lines = head.split(b"\r\n")
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        body += chunk
    return lines, body


def handle(conn, stop):
    with conn:
        req = read_request(conn)
        if req is None:
            return
        lines, body = req
        if lines == "tls":
            conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
            return
        method, target, _ = lines[0].decode().split(" ", 2)
        path = target.split("?", 1)[0]
        if path == "/quit":
            reply(conn, 200, [], b"bye")
            stop.set()
        elif path == "/chunked":
            reply(conn, 200, [], b"a chunked body in pieces", chunked=True)
        elif path.startswith("/big/"):
            n = int(path[5:])
            head = f"HTTP/1.1 200 OK\r\nContent-Length: {n}\r\nConnection: close\r\n\r\n"
            conn.sendall(head.encode())
            block = b"x" * 65536
            while n > 0:
                conn.sendall(block[:min(n, len(block))])
                n -= len(block)
        elif path == "/garbage":
            conn.sendall(b"this is not a response\r\n\r\n")
        elif path == "/bad-status":
            conn.sendall(b"HTTP/1.1 OK fine\r\nContent-Length: 2\r\n\r\nok")
        elif path == "/loop":
            reply(conn, 302, [("Location", "/loop")], b"")
        elif path == "/huge":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 4294967306\r\n\r\n0123456789")
        elif path == "/drip":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 240\r\n\r\n")
            for _ in range(120):
                if stop.is_set():
                    break
                conn.sendall(b"..")
                time.sleep(0.5)
        elif path == "/silent":
            stop.wait(60)
        elif path in CANNED:
            reply(conn, *CANNED[path])
        else:
            # Echo: the request as received, header lines in order, then the body bytes.
            echo = b"\n".join([lines[0]] + lines[1:]) + b"\nbody:" + body
            reply(conn, 200, [("Content-Type", "text/plain")], echo)


def main():
    port_file = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    server.settimeout(0.2)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.getsockname()[1]))
    import os
    os.rename(port_file + ".tmp", port_file)
    stop = threading.Event()
    deadline = time.time() + seconds
    while not stop.is_set() and time.time() < deadline:
        try:
            conn, _ = server.accept()
        except socket.timeout:
            continue
        conn.settimeout(30)
        threading.Thread(target=handle, args=(conn, stop), daemon=True).start()
    server.close()


if __name__ == "__main__":
    main()
