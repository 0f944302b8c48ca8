#!/usr/bin/python3
# Small clients of the sharing listener for what curl cannot do: silent and
# slow connections, a kept-alive connection across a stop, many connections
# at once, HTTP/2 with prior knowledge, a TLS server that redirects, and a
# paired machine of fixed answers.
# Each prints what it saw, one fact a line, for the test to compare.
import os
import socket
import ssl
import sys
import time

try:
    import h2.config
    import h2.connection
    import h2.events
    import h2.exceptions
    import h2.settings
except ImportError:  # only the HTTP/2 clients need it
    pass


def tls_context():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


def connect(host, port, source=None):
    s = socket.create_connection((host, port), timeout=60, source_address=(source, 0) if source else None)
    return tls_context().wrap_socket(s, server_hostname=host)


def hello_request(token=None):
    auth = b"Authorization: Bearer " + token.encode() + b"\r\n" if token else b""
    return b"GET /hello HTTP/1.1\r\nHost: x\r\n" + auth + b"\r\n"


def greet_once(host, port, source, token=None):
    """One greeting on a connection of its own: the status line, or "refused"
    when the connection is closed before any TLS byte."""
    try:
        c = connect(host, port, source)
    except (OSError, ssl.SSLError):
        return "refused"
    c.sendall(hello_request(token))
    status, _ = read_response(c)
    c.close()
    return status or "no answer"


def count_closed(socks, want):
    """How many of the sockets the server has closed, once at least `want`
    are (or after a minute, a guard against hanging); with `want` 0, how
    many are closed now."""
    import select
    closed, start = set(), time.monotonic()
    raws = {s.fileno(): s for s in socks}
    while True:
        ready, _, _ = select.select([fd for fd in raws if fd not in closed], [], [], 0.05)
        for fd in ready:
            try:
                raws[fd].setblocking(False)
                if not raws[fd].recv(1):
                    closed.add(fd)
            except (ssl.SSLWantReadError, BlockingIOError):
                pass
            except (ConnectionResetError, ssl.SSLError, OSError):
                closed.add(fd)
            finally:
                raws[fd].setblocking(True)
        if len(closed) >= want or time.monotonic() - start > 60:
            return len(closed)


def wait_closed(sock):
    start = time.monotonic()
    try:
        while True:
            data = sock.recv(4096)
            if not data:
                break
    except (ConnectionResetError, ssl.SSLError, OSError):
        pass
    return time.monotonic() - start


def read_response(sock):
    data = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
            head, sep, body = data.partition(b"\r\n\r\n")
            if sep:
                length = 0
                for line in head.split(b"\r\n")[1:]:
                    k, _, v = line.partition(b":")
                    if k.strip().lower() == b"content-length":
                        length = int(v.strip())
                if len(body) >= length:
                    return head.split(b"\r\n")[0].decode(), body[:length].decode()
    except (ConnectionResetError, ssl.SSLError, OSError):
        pass
    return None, None


def h2_connect(host, port, source=None):
    s = connect(host, port, source)
    conn = h2.connection.H2Connection(config=h2.config.H2Configuration(client_side=True))
    conn.initiate_connection()
    return s, conn


def h2_answer(s, conn):
    """Reads until the stream ends or is reset: the answer's fields and body."""
    headers, body, done = {}, b"", False
    while not done:
        data = s.recv(65536)
        if not data:
            break
        for ev in conn.receive_data(data):
            if isinstance(ev, h2.events.ResponseReceived):
                headers = {k.decode(): v.decode() for k, v in ev.headers}
            elif isinstance(ev, h2.events.DataReceived):
                body += ev.data
                conn.acknowledge_received_data(ev.flow_controlled_length, ev.stream_id)
            elif isinstance(ev, (h2.events.StreamEnded, h2.events.StreamReset)):
                done = True
        s.sendall(conn.data_to_send())
    return headers, body


def h2_watch(s, conn):
    """Prints the answer's status and whether the server then reset the stream."""
    status, seen = None, "left open"
    try:
        while seen == "left open":
            data = s.recv(65536)
            if not data:
                seen = "connection closed"
                break
            for ev in conn.receive_data(data):
                if isinstance(ev, h2.events.ResponseReceived):
                    status = dict((k.decode(), v.decode()) for k, v in ev.headers).get(":status")
                elif isinstance(ev, h2.events.DataReceived):
                    conn.acknowledge_received_data(ev.flow_controlled_length, ev.stream_id)
                elif isinstance(ev, h2.events.StreamReset):
                    seen = "reset %d" % ev.error_code
            s.sendall(conn.data_to_send())
    except OSError:
        pass
    print("status %s" % status, flush=True)
    print(seen, flush=True)


def goaway_codes(conn):
    """The error codes of the GOAWAY frames read on the connection, recorded
    as each is read: h2 raises on a frame the server sent after it (a
    stream's reset), and the event would be lost with the exception."""
    import hyperframe.frame
    codes, table = [], conn._frame_dispatch_table
    receive = table[hyperframe.frame.GoAwayFrame]

    def capture(frame):
        codes.append(frame.error_code)
        return receive(frame)

    table[hyperframe.frame.GoAwayFrame] = capture
    return codes


def h2_until_ended(s, conn, codes, between=None):
    """Reads the connection until the server ends it and says how: "goaway
    N", "closed without goaway", or "still open" when nothing ended it for
    20 quiet seconds. CODES is goaway_codes(conn). BETWEEN, when given, is
    called between reads; when it answers true the quiet time starts again."""
    import select
    quiet_since = time.monotonic()
    try:
        while time.monotonic() - quiet_since < 20:
            if between and between():
                quiet_since = time.monotonic()
            ready, _, _ = select.select([s], [], [], 0.05)
            if not ready:
                continue
            data = s.recv(65536)
            if not data:
                return "closed without goaway"
            try:
                conn.receive_data(data)
                s.sendall(conn.data_to_send())
            except h2.exceptions.ProtocolError:
                pass
            if codes:
                return "goaway %d" % codes[0]
    except OSError:
        return "closed without goaway"
    return "still open"


def wait_for_file(path):
    while not os.path.exists(path):
        time.sleep(0.02)


def h2_request(s, conn, path, token=None):
    """One GET on a new stream, read until it ends; False when the
    connection ended first."""
    sid = conn.get_next_available_stream_id()
    fields = [(":method", "GET"), (":path", path), (":authority", "x"), (":scheme", "https")]
    if token:
        fields.append(("authorization", "Bearer " + token))
    conn.send_headers(sid, fields, end_stream=True)
    s.sendall(conn.data_to_send())
    while True:
        data = s.recv(65536)
        if not data:
            return False
        for ev in conn.receive_data(data):
            if isinstance(ev, h2.events.DataReceived):
                conn.acknowledge_received_data(ev.flow_controlled_length, ev.stream_id)
            elif isinstance(ev, h2.events.StreamEnded) and ev.stream_id == sid:
                s.sendall(conn.data_to_send())
                return True
            elif isinstance(ev, h2.events.ConnectionTerminated):
                return False
        s.sendall(conn.data_to_send())


def h2_flood(s, conn, streams, nbytes, path, token=None):
    """Opens streams that post nbytes each and never end; pushes as much as
    the server takes. Answers the bytes sent and the streams it reset."""
    sids = []
    fields = [(":method", "POST"), (":path", path), (":authority", "x"), (":scheme", "https"),
              ("content-type", "application/json")]
    if token:
        fields.append(("authorization", "Bearer " + token))
    for _ in range(streams):
        sid = conn.get_next_available_stream_id()
        try:
            conn.send_headers(sid, fields, end_stream=False)
        except h2.exceptions.TooManyStreamsError:
            break
        sids.append(sid)
    s.sendall(conn.data_to_send())
    left = {sid: nbytes for sid in sids}
    reset, sent, piece = set(), 0, b"a" * 16384
    while left:
        moved = False
        for sid in list(left):
            if sid in reset:
                del left[sid]
                continue
            try:
                n = min(conn.local_flow_control_window(sid), conn.max_outbound_frame_size, left[sid])
                if n > 0:
                    conn.send_data(sid, piece[:n])
                    left[sid] -= n
                    sent += n
                    moved = True
            except h2.exceptions.StreamClosedError:
                reset.add(sid)
            if left.get(sid) == 0:
                del left[sid]
        s.sendall(conn.data_to_send())
        # What the server said meanwhile: resets and room to send more.
        s.settimeout(0.0 if moved else 10.0)
        try:
            data = s.recv(65536)
        except (ssl.SSLWantReadError, BlockingIOError):
            continue
        except (socket.timeout, OSError):
            break  # the server takes no more: that much is all it holds
        finally:
            s.settimeout(60)
        if not data:
            break
        for ev in conn.receive_data(data):
            if isinstance(ev, h2.events.StreamReset):
                reset.add(ev.stream_id)
        s.sendall(conn.data_to_send())
    return sent, len(reset)


def h2_abuse(host, port, kind, count):
    import hpack
    import hyperframe.frame as hf
    # Little room for what the server sends, so that what it has to send
    # backs up while nothing is read.
    raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    raw.settimeout(60)
    raw.connect((host, port))
    s = tls_context().wrap_socket(raw, server_hostname=host)
    s.sendall(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + hf.SettingsFrame(0).serialize())
    enc = hpack.Encoder()
    base = [(":method", "GET"), (":path", "/hello"), (":authority", "x"), (":scheme", "https"),
            ("authorization", "Bearer not-a-token")]
    out = []

    def headers(sid, block, flags=("END_HEADERS", "END_STREAM")):
        f = hf.HeadersFrame(sid, block)
        f.flags = set(flags)
        return f.serialize()

    if kind == "rapid-reset":
        # Each stream asked, then cancelled at once, COUNT times.
        for i in range(count):
            sid = 1 + 2 * i
            out.append(headers(sid, enc.encode(base)))
            out.append(hf.RstStreamFrame(sid, error_code=8).serialize())
    elif kind == "continuation":
        # A head that never ends: COUNT CONTINUATION frames, none with END_HEADERS.
        out.append(headers(1, enc.encode(base), flags=("END_STREAM",)))
        piece = enc.encode([("x-more", "y" * 1000)])
        for _ in range(count):
            out.append(hf.ContinuationFrame(1, piece).serialize())
    elif kind == "header-bomb":
        # A 4,000-byte field put in the server's table once, then named by
        # its index COUNT times on each of 100 streams: a few hundred bytes
        # on the wire unfold into megabytes of fields.
        big = ("x-big", "z" * 4000)
        out.append(headers(1, enc.encode(base + [big])))
        index = bytes([0x80 | 62])  # the newest entry of the dynamic table
        for i in range(1, 101):
            block = enc.encode(base) + index * count
            f = hf.HeadersFrame(1 + 2 * i, block[:16384])
            rest = block[16384:]
            f.flags = {"END_STREAM"} | (set() if rest else {"END_HEADERS"})
            out.append(f.serialize())
            while rest:
                c = hf.ContinuationFrame(1 + 2 * i, rest[:16384])
                rest = rest[16384:]
                if not rest:
                    c.flags = {"END_HEADERS"}
                out.append(c.serialize())
    elif kind == "settings":
        # Each to be acknowledged, while nothing the server sends is read.
        for _ in range(count):
            out.append(hf.SettingsFrame(0, settings={4: 65535}).serialize())
    elif kind == "ping":
        for i in range(count):
            out.append(hf.PingFrame(0, opaque_data=i.to_bytes(8, "big")).serialize())
    elif kind == "window-overflow":
        for _ in range(count):
            out.append(hf.WindowUpdateFrame(0, window_increment=2**31 - 1).serialize())
    elif kind == "priority":
        # COUNT streams never opened given a place in the priority tree.
        for i in range(count):
            out.append(hf.PriorityFrame(1 + 2 * i, depends_on=max(0, 2 * i - 1), stream_weight=200).serialize())
    elif kind == "empty-data":
        # One pairing's body sent as COUNT frames that carry nothing.
        post = [(":method", "POST"), (":path", "/pair"), (":authority", "x"), (":scheme", "https"),
                ("content-type", "application/json")]
        out.append(headers(1, enc.encode(post), flags=("END_HEADERS",)))
        for _ in range(count):
            out.append(hf.DataFrame(1, b"").serialize())
    elif kind == "many-streams":
        # COUNT pairing streams opened at once, their bodies never sent,
        # past the 200 a connection may hold open.
        post = [(":method", "POST"), (":path", "/pair"), (":authority", "x"), (":scheme", "https"),
                ("content-type", "application/json")]
        for i in range(count):
            out.append(headers(1 + 2 * i, enc.encode(post), flags=("END_HEADERS",)))
    elif kind == "made-you-reset":
        # COUNT pairing streams, each left open and then given a window past
        # the largest there is: a fault of the stream the server answers by
        # resetting it, so that it never counts as open, whatever was begun
        # for it.
        post = [(":method", "POST"), (":path", "/pair"), (":authority", "x"), (":scheme", "https"),
                ("content-type", "application/json")]
        for i in range(count):
            out.append(headers(1 + 2 * i, enc.encode(post), flags=("END_HEADERS",)))
            out.append(hf.WindowUpdateFrame(1 + 2 * i, window_increment=2**31 - 1).serialize())
    # Until the server has refused the streams it should, when it refuses
    # streams rather than end the connection.
    want = {"header-bomb": 100, "many-streams": count - 200, "made-you-reset": count}.get(kind)
    # Where the server goes on serving, a last ping's answer says that it
    # has read everything before it.
    last = b"the-last"
    if kind in ("priority", "empty-data"):
        out.append(hf.PingFrame(0, opaque_data=last).serialize())
    pinged = False
    try:
        s.sendall(b"".join(out))
    except OSError:
        pass  # ended before all was sent: what it said is still read
    buf, resets, refused, codes = b"", 0, 0, []
    s.settimeout(60)
    try:
        while not codes and not pinged and not (want and resets >= want):
            data = s.recv(65536)
            if not data:
                break
            buf += data
            while len(buf) >= 9:
                length = int.from_bytes(buf[:3], "big")
                if len(buf) < 9 + length:
                    break
                f, _ = hf.Frame.parse_frame_header(memoryview(buf[:9]))
                f.parse_body(memoryview(buf[9:9 + length]))
                buf = buf[9 + length:]
                if isinstance(f, hf.RstStreamFrame) and (kind != "many-streams" or f.error_code == 7):
                    resets += 1
                elif isinstance(f, hf.GoAwayFrame):
                    codes.append(f.error_code)
                elif isinstance(f, hf.PingFrame) and "ACK" in f.flags and f.opaque_data == last:
                    pinged = True
    except OSError:
        pass
    s.close()
    if codes and kind == "made-you-reset":
        return "goaway %d after %d resets" % (codes[0], resets)
    if codes:
        return "goaway %d" % codes[0]
    if pinged:
        return "open after the ping"
    return "open resets %d" % resets if want and resets >= want else "closed"


def h2_slow_asks(host, port, token, conns, streams, cmd, go):
    """A device that asks on many streams of many connections and opens no
    window for the answers until the file GO appears. Prints how many
    answers began with each status, then, once let read, the answers' sizes
    and the first refusal's body, then the status of one more question."""
    import json
    import select
    question = json.dumps({"cmd": cmd, "args": {}}).encode()
    fields = [(":method", "POST"), (":path", "/ask"), (":authority", "x"), (":scheme", "https"),
              ("content-type", "application/json"), ("authorization", "Bearer " + token)]
    links = []
    for _ in range(conns):
        s, conn = h2_connect(host, port)
        conn.update_settings({h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: 0})
        for _ in range(streams):
            sid = conn.get_next_available_stream_id()
            conn.send_headers(sid, fields)
            conn.send_data(sid, question, end_stream=True)
        s.sendall(conn.data_to_send())
        links.append((s, conn, {}))

    def pump(s, conn, seen, until):
        while not until(seen):
            data = s.recv(65536)
            if not data:
                return False
            for ev in conn.receive_data(data):
                if isinstance(ev, h2.events.ResponseReceived):
                    seen.setdefault(ev.stream_id, {"status": dict(ev.headers)[b":status"].decode(), "body": b""})
                elif isinstance(ev, h2.events.DataReceived):
                    seen[ev.stream_id]["body"] += ev.data
                    conn.acknowledge_received_data(ev.flow_controlled_length, ev.stream_id)
                elif isinstance(ev, h2.events.StreamEnded):
                    seen[ev.stream_id]["ended"] = True
                elif isinstance(ev, h2.events.StreamReset):
                    seen.setdefault(ev.stream_id, {"status": "reset", "body": b""})["ended"] = True
            s.sendall(conn.data_to_send())
        return True

    for s, conn, seen in links:
        pump(s, conn, seen, lambda seen: len(seen) == streams)
    counts = {}
    for _, _, seen in links:
        for one in seen.values():
            counts[one["status"]] = counts.get(one["status"], 0) + 1
    print(" ".join("%s %d" % (k, counts[k]) for k in sorted(counts)), flush=True)
    wait_for_file(go)
    for s, conn, seen in links:
        conn.update_settings({h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: 1 << 20})
        s.sendall(conn.data_to_send())
        pump(s, conn, seen, lambda seen: all(one.get("ended") for one in seen.values()))
    sizes, refused = {}, None
    for _, _, seen in links:
        for one in seen.values():
            if one["status"] == "200":
                sizes[len(one["body"])] = sizes.get(len(one["body"]), 0) + 1
            elif refused is None:
                refused = one["body"].decode()
    print("answers " + " ".join("%d x %d bytes" % (sizes[k], k) for k in sorted(sizes)), flush=True)
    print("refused %s" % refused, flush=True)
    s, conn, _ = links[0]
    sid = conn.get_next_available_stream_id()
    conn.send_headers(sid, fields)
    conn.send_data(sid, question, end_stream=True)
    s.sendall(conn.data_to_send())
    again = {}
    pump(s, conn, again, lambda seen: sid in seen and seen[sid].get("ended"))
    print("again %s %d bytes" % (again[sid]["status"], len(again[sid]["body"])), flush=True)
    for s, _, _ in links:
        s.close()


def main():
    mode, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if mode == "silent-tcp":
        s = socket.create_connection((host, port), timeout=60)
        print("closed after %.1f" % wait_closed(s), flush=True)
    elif mode == "silent-tls":
        s = connect(host, port)
        print("handshake done", flush=True)
        print("closed after %.1f" % wait_closed(s), flush=True)
    elif mode == "trickle":
        # A body declared at 5,000 bytes, sent one byte a second.
        s = connect(host, port)
        s.sendall(b"POST /pair HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 5000\r\n\r\n")
        s.settimeout(1.0)
        start = time.monotonic()
        got = b""
        while time.monotonic() - start < 30:
            try:
                s.sendall(b" ")
            except OSError:
                pass
            try:
                chunk = s.recv(4096)
                if not chunk:
                    break
                got += chunk
                if b"\r\n\r\n" in got and got.endswith(b"}"):
                    break
            except socket.timeout:
                continue
            except OSError:
                break
        head, _, body = got.partition(b"\r\n\r\n")
        print(head.split(b"\r\n")[0].decode() if head else "nothing", flush=True)
        print(body.decode(), flush=True)
    elif mode == "trailer":
        # A chunked question whose token comes only as a trailing field.
        token = sys.argv[4]
        s = connect(host, port)
        body = b'{"cmd":"list_sessions"}'
        s.sendall(b"POST /ask HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                  b"Transfer-Encoding: chunked\r\nTrailer: Authorization\r\n\r\n" +
                  b"%x\r\n" % len(body) + body + b"\r\n0\r\nAuthorization: Bearer " + token.encode() + b"\r\n\r\n")
        status, body = read_response(s)
        print(status, flush=True)
        print(body, flush=True)
    elif mode == "chunk-line":
        # A chunked POST whose first chunk's size line is N bytes long: an
        # extension ("ext") or leading zeros ("zeros") before a 5-byte chunk.
        path, how, n = sys.argv[4], sys.argv[5], int(sys.argv[6])
        token = sys.argv[7] if len(sys.argv) > 7 else None
        auth = b"Authorization: Bearer " + token.encode() + b"\r\n" if token else b""
        line = b"5;" + b"e" * n if how == "ext" else b"0" * n + b"5"
        s = connect(host, port)
        try:
            s.sendall(b"POST " + path.encode() + b" HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
                      auth + b"Transfer-Encoding: chunked\r\n\r\n" + line + b"\r\n\"abc\"\r\n0\r\n\r\n")
        except (OSError, ssl.SSLError):
            pass
        status, body = read_response(s)
        print(status, flush=True)
        print(body, flush=True)
    elif mode == "h2-post":
        # A POST over HTTP/2 with a body of n bytes, or declared and never sent.
        path, n = sys.argv[4], int(sys.argv[5])
        token = sys.argv[6] if len(sys.argv) > 6 else None
        s, conn = h2_connect(host, port)
        sid = conn.get_next_available_stream_id()
        conn.send_headers(sid, [(":method", "POST"), (":path", path), (":authority", host), (":scheme", "https"),
                                ("content-type", "application/json")] +
                          ([("authorization", "Bearer " + token)] if token else []), end_stream=False)
        s.sendall(conn.data_to_send())
        if n >= 0:
            body = b'"' + b"a" * (n - 2) + b'"'
            sent = 0
            while sent < len(body):
                window = conn.local_flow_control_window(sid)
                piece = body[sent:sent + min(window, conn.max_outbound_frame_size)]
                if not piece:
                    for ev in conn.receive_data(s.recv(65536)):
                        pass
                    s.sendall(conn.data_to_send())
                    continue
                conn.send_data(sid, piece, end_stream=sent + len(piece) == len(body))
                sent += len(piece)
                s.sendall(conn.data_to_send())
        headers, got = h2_answer(s, conn)
        status = headers.get(":status")
        print("status %s" % status, flush=True)
        print(got.decode()[:200], flush=True)
    elif mode == "idle-after-answer":
        s = connect(host, port)
        s.sendall(b"GET /hello HTTP/1.1\r\nHost: x\r\n\r\n")
        status, _ = read_response(s)
        print("first: %s" % status, flush=True)
        print("closed after %.1f" % wait_closed(s), flush=True)
    elif mode == "keepalive":
        # One answered request, then a second once the flag file exists.
        flag = sys.argv[4]
        s = connect(host, port)
        s.sendall(b"GET /hello HTTP/1.1\r\nHost: x\r\n\r\n")
        status, _ = read_response(s)
        print("first: %s" % status, flush=True)
        while not os.path.exists(flag):
            time.sleep(0.05)
        try:
            s.sendall(b"GET /hello HTTP/1.1\r\nHost: x\r\n\r\n")
            status, _ = read_response(s)
        except OSError:
            status = None
        print("second: %s" % (status or "no answer"), flush=True)
    elif mode == "many":
        # Holds connections from the addresses given (ADDRESS:COUNT,...), as
        # bare TCP ("tcp"), through their handshakes ("-"), or greeted with a
        # token, and says how many it holds; then greets once from each of
        # EXTRAS (ADDRESS or ADDRESS/TOKEN, comma-separated); then how many
        # held connections the server closed once WANT are; then, given
        # AFTER (not "-"), lets one held connection go and greets from AFTER.
        # Given GATE, waits for that file before the extras greet.
        spec, how, extras, want = sys.argv[4], sys.argv[5], sys.argv[6], int(sys.argv[7])
        after = sys.argv[8] if len(sys.argv) > 8 and sys.argv[8] != "-" else None
        gate = sys.argv[9] if len(sys.argv) > 9 else None
        held, refused = [], 0
        for part in spec.split(","):
            addr, count = part.rsplit(":", 1)
            for _ in range(int(count)):
                try:
                    if how == "tcp":
                        held.append(socket.create_connection((host, port), timeout=60, source_address=(addr, 0)))
                        continue
                    c = connect(host, port, addr)
                    if how != "-":
                        c.sendall(hello_request(how))
                        status, _ = read_response(c)
                        if status != "HTTP/1.1 200 OK":
                            raise OSError("greeted with %s" % status)
                    held.append(c)
                except (OSError, ssl.SSLError):
                    refused += 1
        print("held %d refused %d" % (len(held), refused), flush=True)
        if gate:
            wait_for_file(gate)
        for extra in extras.split(","):
            addr, _, token = extra.partition("/")
            print("extra %s: %s" % (addr, greet_once(host, port, addr, token or None)), flush=True)
        print("closed by the server: %d" % count_closed(held, want), flush=True)
        if after:
            addr, _, token = after.partition("/")
            held.pop(0).close()
            while True:
                got = greet_once(host, port, addr, token or None)
                if got != "refused":
                    print("after one ended: %s" % got, flush=True)
                    break
                time.sleep(0.05)
        for h in held:
            h.close()
    elif mode == "h2":
        path = sys.argv[4]
        s, conn = h2_connect(host, port)
        sid = conn.get_next_available_stream_id()
        conn.send_headers(sid, [(":method", "GET"), (":path", path), (":authority", host), (":scheme", "https")],
                          end_stream=True)
        s.sendall(conn.data_to_send())
        headers, body = h2_answer(s, conn)
        status = headers.get(":status")
        print("status %s" % status, flush=True)
        print("date %s" % ("yes" if "date" in headers else "no"), flush=True)
        print(body.decode(), flush=True)
    elif mode == "h2-loop":
        # N HTTP/2 connections one after another, each asking for the door
        # page and closing once it has the answer.
        n = int(sys.argv[4])
        for _ in range(n):
            s, conn = h2_connect(host, port)
            h2_request(s, conn, "/")
            s.close()
        print("done %d" % n, flush=True)
    elif mode == "h2-unended":
        # A request whose stream the client never ends, with n header fields
        # of 1,000 bytes each: what comes back, and whether the server then
        # closes the stream itself.
        path, fields = sys.argv[4], int(sys.argv[5])
        s, conn = h2_connect(host, port)
        sid = conn.get_next_available_stream_id()
        extra = [("x-filler-%d" % i, "v" * 1000) for i in range(fields)]
        conn.send_headers(sid, [(":method", "GET"), (":path", path), (":authority", host), (":scheme", "https"),
                                ("content-type", "application/json")] + extra, end_stream=False)
        s.sendall(conn.data_to_send())
        h2_watch(s, conn)
    elif mode == "no-read":
        # Asks for a path, then never reads the answer until the flag file
        # exists.
        path, flag = sys.argv[4], sys.argv[5]
        raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        raw.settimeout(60)
        raw.connect((host, port))
        s = tls_context().wrap_socket(raw, server_hostname=host)
        s.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: x\r\n\r\n")
        print("sent", flush=True)
        while not os.path.exists(flag):
            time.sleep(0.05)
    elif mode == "h2-trailer":
        # A question over HTTP/2 whose token comes only as a trailing field.
        token = sys.argv[4]
        s, conn = h2_connect(host, port)
        sid = conn.get_next_available_stream_id()
        conn.send_headers(sid, [(":method", "POST"), (":path", "/ask"), (":authority", host), (":scheme", "https"),
                                ("content-type", "application/json")], end_stream=False)
        conn.send_data(sid, b'{"cmd":"list_sessions"}', end_stream=False)
        conn.send_headers(sid, [("authorization", "Bearer " + token)], end_stream=True)
        s.sendall(conn.data_to_send())
        headers, got = h2_answer(s, conn)
        status = headers.get(":status")
        print("status %s" % status, flush=True)
        print(got.decode(), flush=True)
    elif mode == "h2-no-window":
        # Asks for a path and opens no flow-control window for the answer.
        path = sys.argv[4]
        s = connect(host, port)
        conn = h2.connection.H2Connection(config=h2.config.H2Configuration(client_side=True))
        conn.local_settings = h2.settings.Settings(
            client=True, initial_values={h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: 0})
        conn.initiate_connection()
        sid = conn.get_next_available_stream_id()
        conn.send_headers(sid, [(":method", "GET"), (":path", path), (":authority", host), (":scheme", "https")],
                          end_stream=True)
        s.sendall(conn.data_to_send())
        h2_watch(s, conn)
    elif mode == "h2-idle":
        s, conn = h2_connect(host, port)
        s.sendall(conn.data_to_send())
        seen = "closed without goaway"
        try:
            while True:
                data = s.recv(65536)
                if not data:
                    break
                for ev in conn.receive_data(data):
                    if isinstance(ev, h2.events.ConnectionTerminated):
                        seen = "goaway %d" % ev.error_code
                s.sendall(conn.data_to_send())
        except OSError:
            pass
        print(seen, flush=True)
    elif mode == "h2-idle-probe":
        # From SOURCE: an HTTP/2 connection that says it is ready once the
        # server has answered a PING; asks for a path when the file 1 in
        # FOLDER appears (the door page, or with TOKEN its greeting), and
        # again when 2 appears; then says how the connection ended.
        source, token, folder = sys.argv[4], sys.argv[5], sys.argv[6]
        token = None if token == "-" else token
        path = "/hello" if token else "/"
        s, conn = h2_connect(host, port, source)
        codes = goaway_codes(conn)
        conn.ping(b"ready???")
        s.sendall(conn.data_to_send())
        acked = False
        while not acked:
            for ev in conn.receive_data(s.recv(65536)):
                acked = acked or isinstance(ev, h2.events.PingAckReceived)
            s.sendall(conn.data_to_send())
        print("connected", flush=True)
        wait_for_file(os.path.join(folder, "1"))
        print("answered" if h2_request(s, conn, path, token) else "ended before the answer", flush=True)
        asked_again = False

        def ask_again():
            nonlocal asked_again
            if asked_again or not os.path.exists(os.path.join(folder, "2")):
                return False
            asked_again = True
            print("answered again" if h2_request(s, conn, path, token) else "ended before the answer", flush=True)
            return True

        print(h2_until_ended(s, conn, codes, ask_again), flush=True)
    elif mode == "h2-after-forget":
        # From SOURCE: an HTTP/2 connection greeted with TOKEN; once the file
        # FOLDER/forgotten appears, it asks for the door page with no window
        # open for the answer, so that the stream stays until the server
        # gives up on it; then says how the connection ended, or "still open"
        # when nothing ended it for 20 seconds.
        source, token, folder = sys.argv[4], sys.argv[5], sys.argv[6]
        s, conn = h2_connect(host, port, source)
        codes = goaway_codes(conn)
        s.sendall(conn.data_to_send())
        print("greeted" if h2_request(s, conn, "/hello", token) else "ended before the greeting", flush=True)
        wait_for_file(os.path.join(folder, "forgotten"))
        conn.update_settings({h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: 0})
        sid = conn.get_next_available_stream_id()
        conn.send_headers(sid, [(":method", "GET"), (":path", "/"), (":authority", "x"), (":scheme", "https")],
                          end_stream=True)
        s.sendall(conn.data_to_send())
        print(h2_until_ended(s, conn, codes), flush=True)
    elif mode == "churn":
        # The owner's device greets from DEVICE on a connection it keeps;
        # strangers then take every other slot, one connection from each of
        # as many addresses of PREFIX; the device opens a new connection,
        # and strangers go on opening connections from fresh addresses, one
        # at a time, each once the server has closed one of the connections
        # it left open. Says what became of the device's new connection.
        import select
        # Given "pair:CODE" for TOKEN, the device pairs on that connection
        # first, and greets with the token it is given.
        import json
        device, token, prefix = sys.argv[4], sys.argv[5], sys.argv[6]
        first = connect(host, port, device)
        if token.startswith("pair:"):
            body = json.dumps({"code": token[5:], "name": "phone"}).encode()
            first.sendall(b"POST /pair HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                          b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
            status, answer = read_response(first)
            token = json.loads(answer)["token"]
            print("paired %s" % status, flush=True)
        else:
            first.sendall(hello_request(token))
            print("greeted %s" % read_response(first)[0], flush=True)
        # Given a file FLAG, nothing more is done until it appears.
        if len(sys.argv) > 7:
            wait_for_file(sys.argv[7])
        watched = []

        def bare(addr):
            s = socket.create_connection((host, port), timeout=60, source_address=(addr, 0))
            watched.append(s)
            return s

        def one_more_closed(closed):
            """Waits until the server has closed one more watched socket."""
            while True:
                ready, _, _ = select.select([s for s in watched if s not in closed], [], [], 60)
                if not ready:
                    return False
                for s in ready:
                    try:
                        if s.recv(1):
                            continue
                    except OSError:
                        pass
                    closed.add(s)
                    return True

        for i in range(63):
            bare("%s.3.%d" % (prefix, i + 1))
        closed = set()
        fresh = bare(device)
        one_more_closed(closed)
        for i in range(63):
            bare("%s.4.%d" % (prefix, i + 1))
            if not one_more_closed(closed):
                break
        if fresh in closed:
            print("the device's new connection: closed", flush=True)
        else:
            c = tls_context().wrap_socket(fresh, server_hostname=host)
            c.sendall(hello_request(token))
            print("the device's new connection: %s" % read_response(c)[0], flush=True)
        print("strangers' connections closed: %d" % len(closed - {fresh}), flush=True)
        for s in watched:
            s.close()
        first.close()
    elif mode == "pair-churn":
        # Strangers take every slot, one connection from each of as many
        # addresses of PREFIX: bare TCP ("tcp") or through their handshakes
        # and one greeting without a token ("tls"). A device connects from DEVICE and, with an answer that
        # shows the server has it that far, either greets once without a
        # token ("greet"), or sends the head of its pairing with CODE and
        # waits for leave to send the body ("head"), or over HTTP/2 sends the
        # head and all but the body's last byte, then a PING, whose answer
        # comes once the head has been judged ("h2head"). Strangers go on from
        # fresh addresses, one at a time, each once the server has closed one
        # connection; then the device pairs on the connection it has.
        import json
        import select
        code, device, prefix, how, step = sys.argv[4:9]
        watched = []

        def stranger(addr):
            try:
                s = socket.create_connection((host, port), timeout=60, source_address=(addr, 0))
                if how == "tls":
                    # Answered once, so that the server has it through its
                    # handshake before the next comes.
                    s = tls_context().wrap_socket(s, server_hostname=host)
                    s.sendall(hello_request())
                    if read_response(s)[0] is None:
                        return
            except (OSError, ssl.SSLError):
                return
            watched.append(s)

        def gone(s):
            try:
                s.setblocking(False)
                return not s.recv(1)
            except (ssl.SSLWantReadError, BlockingIOError):
                return False
            except OSError:
                return True
            finally:
                s.setblocking(True)

        def one_more_closed(closed, d):
            # "device" when the device's connection is the one closed: it
            # is sent nothing until it asks.
            while True:
                ready, _, _ = select.select([s for s in watched if s not in closed] + [d], [], [], 60)
                if not ready:
                    return "none"
                if d in ready:
                    return "device"
                for s in ready:
                    if gone(s):
                        closed.add(s)
                        return "stranger"

        for i in range(64):
            stranger("%s.3.%d" % (prefix, i + 1))
        print("strangers hold %d" % len(watched), flush=True)
        body = json.dumps({"code": code, "name": "phone"}).encode()
        head = (b"POST /pair HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                % len(body))
        if step == "h2head":
            d, h2c = h2_connect(host, port, device)
            h2c.send_headers(1, [(":method", "POST"), (":path", "/pair"), (":authority", "x"), (":scheme", "https"),
                                 ("content-type", "application/json"), ("content-length", str(len(body)))])
            h2c.send_data(1, body[:-1])
            h2c.ping(b"judged!!")
            d.sendall(h2c.data_to_send())
            answered = False
            while not answered:
                data = d.recv(65536)
                if not data:
                    break
                for ev in h2c.receive_data(data):
                    answered = answered or isinstance(ev, h2.events.PingAckReceived)
                d.sendall(h2c.data_to_send())
            print("device: %s" % ("ping answered" if answered else "closed"), flush=True)
        else:
            d = connect(host, port, device)
            if step == "greet":
                d.sendall(hello_request())
                rest = head + b"\r\n" + body
            else:
                d.sendall(head + b"Expect: 100-continue\r\n\r\n")
                rest = body
            print("device: %s" % read_response(d)[0], flush=True)
        closed = set()
        got = one_more_closed(closed, d)
        for i in range(64):
            if got != "stranger":
                break
            stranger("%s.4.%d" % (prefix, i + 1))
            got = one_more_closed(closed, d)
        if got == "device":
            print("the device's connection: closed", flush=True)
        elif step == "h2head":
            h2c.send_data(1, body[-1:], end_stream=True)
            d.sendall(h2c.data_to_send())
            fields, answer = h2_answer(d, h2c)
            print("paired: HTTP/2 %s %s" % (fields.get(":status"), "with a token" if b"token" in answer else answer),
                  flush=True)
        else:
            d.sendall(rest)
            status, answer = read_response(d)
            print("paired: %s %s" % (status, "with a token" if answer and "token" in answer else answer), flush=True)
        print("strangers' connections closed: %d" % len(closed), flush=True)
        for s in watched:
            s.close()
        d.close()
    elif mode == "pair-race":
        # N pairings with the same CODE, each sent but for its last byte on
        # a connection of its own, then all let go at once. Says how many
        # answers of each kind came.
        import json
        code, n = sys.argv[4], int(sys.argv[5])
        conns = []
        for i in range(n):
            body = json.dumps({"code": code, "name": "racer %d" % i}).encode()
            request = (b"POST /pair HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n"
                       % len(body)) + body
            c = connect(host, port)
            c.sendall(request[:-1])
            conns.append((c, request[-1:]))
        for c, last in conns:
            c.sendall(last)
        counts = {}
        for c, _ in conns:
            _, body = read_response(c)
            answer = json.loads(body)
            kind = "paired" if "token" in answer else answer.get("refused")
            counts[kind] = counts.get(kind, 0) + 1
            c.close()
        print(" ".join("%s %d" % (k, counts[k]) for k in sorted(counts)), flush=True)
    elif mode == "slow-asks":
        token, conns, streams, cmd, go = sys.argv[4], int(sys.argv[5]), int(sys.argv[6]), sys.argv[7], sys.argv[8]
        h2_slow_asks(host, port, token, conns, streams, cmd, go)
    elif mode == "guess":
        # Wrong pairing codes from many addresses: COUNT addresses from
        # PREFIX.1.1 on (250 to a /24), TRIES codes each on one kept-alive
        # connection; then the refusals, counted by their code.
        prefix, count, tries = sys.argv[4], int(sys.argv[5]), int(sys.argv[6])
        import collections
        import json
        seen = collections.Counter()
        for i in range(count):
            addr = "%s.%d.%d" % (prefix, 1 + i // 250, 1 + i % 250)
            c = connect(host, port, addr)
            for t in range(tries):
                body = json.dumps({"code": "%06d" % (999999 - t), "name": "guesser"}).encode()
                c.sendall(b"POST /pair HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                          b"Content-Length: %d\r\n\r\n" % len(body) + body)
                _, answer = read_response(c)
                seen[json.loads(answer)["refused"] if answer else "no answer"] += 1
            c.close()
        for code in sorted(seen):
            print("%s %d" % (code, seen[code]), flush=True)
    elif mode == "flood":
        # From each of SPEC (ADDRESS:CONNECTIONS,...): HTTP/2 connections
        # with STREAMS streams that post BYTES each to PATH without a token
        # (or with TOKEN) and never end; says what was sent, holds
        # everything until the file FLAG appears, and then lets go.
        spec, streams, nbytes, path, flag = sys.argv[4], int(sys.argv[5]), int(sys.argv[6]), sys.argv[7], sys.argv[8]
        token = sys.argv[9] if len(sys.argv) > 9 else None
        held, sent, reset, refused = [], 0, 0, 0
        for part in spec.split(","):
            addr, count = part.rsplit(":", 1)
            for _ in range(int(count)):
                try:
                    s, conn = h2_connect(host, port, addr)
                except (OSError, ssl.SSLError):
                    refused += 1
                    continue
                n, r = h2_flood(s, conn, streams, nbytes, path, token)
                sent, reset = sent + n, reset + r
                held.append(s)
        print("connections %d refused %d" % (len(held), refused), flush=True)
        print("sent %d reset %d" % (sent, reset), flush=True)
        wait_for_file(flag)
        for s in held:
            s.close()
        print("let go", flush=True)
    elif mode == "wide-open":
        # CONNS HTTP/2 connections, each opening every flow-control window as
        # wide as HTTP/2 allows and asking for PATH on STREAMS streams; reads
        # only until the first answer's data begins on each, then holds
        # everything unread until the file FLAG appears.
        conns, streams, path, flag = int(sys.argv[4]), int(sys.argv[5]), sys.argv[6], sys.argv[7]
        widest = 2**31 - 1
        fields = [(":method", "GET"), (":path", path), (":authority", "x"), (":scheme", "https")]
        held = []
        for _ in range(conns):
            raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            raw.settimeout(60)
            raw.connect((host, port))
            s = tls_context().wrap_socket(raw, server_hostname=host)
            conn = h2.connection.H2Connection(config=h2.config.H2Configuration(client_side=True))
            conn.local_settings = h2.settings.Settings(
                client=True, initial_values={h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: widest})
            conn.initiate_connection()
            conn.increment_flow_control_window(widest - 65535)
            for _ in range(streams):
                conn.send_headers(conn.get_next_available_stream_id(), fields, end_stream=True)
            s.sendall(conn.data_to_send())
            began = False
            while not began:
                data = s.recv(4096)
                if not data:
                    break
                began = any(isinstance(ev, h2.events.DataReceived) for ev in conn.receive_data(data))
            held.append(s)
            if not began:
                print("connection ended before any data", flush=True)
        print("data began on %d" % len(held), flush=True)
        wait_for_file(flag)
        for s in held:
            s.close()
        print("let go", flush=True)
    elif mode == "h2-abuse":
        # One stranger's connection doing KIND, written as raw frames so that
        # no client library holds it to the rules; then reads what the server
        # says until it ends the connection: "goaway N" or "closed", and the
        # streams it reset.
        print(h2_abuse(host, port, sys.argv[4], int(sys.argv[5])), flush=True)
    elif mode == "h2-stop":
        # One answered stream, then whatever ends the connection.
        s, conn = h2_connect(host, port)
        sid = conn.get_next_available_stream_id()
        conn.send_headers(sid, [(":method", "GET"), (":path", "/hello"), (":authority", host), (":scheme", "https")],
                          end_stream=True)
        s.sendall(conn.data_to_send())
        seen, said = "closed without goaway", False
        try:
            while True:
                data = s.recv(65536)
                if not data:
                    break
                for ev in conn.receive_data(data):
                    if isinstance(ev, h2.events.StreamEnded) and not said:
                        print("answered", flush=True)
                        said = True
                    elif isinstance(ev, h2.events.ConnectionTerminated):
                        seen = "goaway %d" % ev.error_code
                s.sendall(conn.data_to_send())
        except OSError:
            pass
        print(seen, flush=True)
    elif mode == "redirect-server":
        import http.server
        import threading
        cert, key = sys.argv[4], sys.argv[5]

        class Redirect(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(302)
                self.send_header("Location", "http://127.0.0.1:9/elsewhere")
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        server = http.server.HTTPServer((host, port), Redirect)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
        print(server.server_address[1], flush=True)
        server.timeout = 60
        server.handle_request()  # one answer, then the server ends

    elif mode == "machine-peer":
        # A paired machine that answers every request with one status and a
        # body of one kind padded with blanks to exactly SIZE bytes (still one
        # JSON document if read whole). GET /connections answers how many
        # connections it accepted, GET /resumed how many of them resumed an
        # earlier TLS session, GET /close answers and closes. Given a
        # second certificate, every connection after the first shows that one.
        # The kinds "silent" and "stall" hold every request: "silent" answers
        # nothing, "stall" sends the head and the body's first bytes; both
        # then write "asked" on stdout and keep the connection open, sending
        # nothing more. The kind "trickle" holds them too, and goes on sending
        # the body a blank at a time, without end. The kind "many" is a list
        # of as many zeros as fit. The kinds "reading..." are answers of
        # read_rows, well or badly shaped. The kind "twice" answers the Nth
        # POST with {"n":N}; a GET /stale then sends, on the connection of the
        # latest POST, a second answer nobody asked for, {"stale":N}, and
        # answers "sent" once it is written (or once that connection is found
        # closed by the dial). GET /cut/N sends the first N bytes
        # of the answer 'HTTP/1.1 STATUS OK', with a Content-Type and a
        # Content-Length of 7 and the body {"a":1}, then closes the connection
        # as TLS closes one cleanly (its close_notify): an answer broken off
        # anywhere, its head included, with no lost connection to show it.
        # POST /drop is read whole the first time and its connection closed
        # without a word, as a machine whose idle limit struck just then
        # does; it is answered after that. GET /drops answers how many came.
        import base64
        import http.server
        import threading
        status, size, kind = int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
        bodies = {
            "apperror": b'{"kind":"Refused","data":{"message":"the peer\'s own refusal"}}',
            "list": b"[]",
            "paired": b'{"id":"peer-device","token":"peer-token"}',
            "doc": b'{"a":1}',
            "reading": b'{"chunks":[{"a":[1,"]"]},{"b":{}}],"outcome":{"rows":1}}',
            "reading-no-outcome": b'{"chunks":[{"a":1}]}',
            "reading-text-chunks": b'{"chunks":"[{}]","outcome":{"rows":0}}',
            "reading-number-chunk": b'{"chunks":[{"a":1},2],"outcome":{"rows":0}}',
            "reading-null-outcome": b'{"chunks":[],"outcome":null}',
            "reading-null": b'null',
            "reading-number-row": b'{"chunks":[{"data":{"columns":null,"rows":[5]}}],"outcome":{}}',
            "reading-number-cell": b'{"chunks":[{"data":{"columns":null,"rows":[["a",7]]}}],"outcome":{}}',
            "reading-text-rows": b'{"chunks":[{"data":{"columns":null,"rows":"ab"}}],"outcome":{}}',
            "reading-object-columns": b'{"chunks":[{"data":{"columns":{"length":2},"rows":[]}}],"outcome":{}}',
            "reading-rows": b'{"chunks":[{"data":{"columns":[{}],"rows":[["a",null],[]]},"x":[1]}],"outcome":{}}',
        }
        holding = kind in ("silent", "stall", "trickle", "h2-pings")
        posts = [0]
        drops = [0]
        if kind == "twice":
            body = b""
        elif kind == "many":
            # As many values as the size holds, and not in the written form.
            many = b"[" + b"0," * ((size - 3) // 2) + b"0]"
            body = many + b" " * (size - len(many))
        else:
            body = b"" if holding else bodies[kind] + b" " * (size - len(bodies[kind]))

        def context(cert_der, key_der):
            folder = os.path.dirname(cert_der)
            pem = os.path.join(folder, os.path.basename(cert_der) + ".pem")
            with open(pem, "w") as out:
                out.write(ssl.DER_cert_to_PEM_cert(open(cert_der, "rb").read()))
                key = base64.encodebytes(open(key_der, "rb").read()).decode()
                out.write("-----BEGIN PRIVATE KEY-----\n" + key + "-----END PRIVATE KEY-----\n")
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(pem)
            return ctx

        first = context(sys.argv[7], sys.argv[8])
        later = context(sys.argv[9], sys.argv[10]) if len(sys.argv) > 10 else first
        accepted = [0]
        resumed = [0]
        if kind == "h2-pings":
            # Chooses HTTP/2 by ALPN, begins its answer, then sends nothing of
            # it: only PINGs and WINDOW_UPDATEs, without end.
            import threading
            first.set_alpn_protocols(["h2"])

            def serve_h2(sock):
                conn = h2.connection.H2Connection(config=h2.config.H2Configuration(client_side=False))
                conn.initiate_connection()
                sock.sendall(conn.data_to_send())
                while True:
                    data = sock.recv(65536)
                    if not data:
                        return
                    for ev in conn.receive_data(data):
                        if isinstance(ev, h2.events.RequestReceived):
                            conn.send_headers(ev.stream_id, [(":status", str(status)),
                                                             ("content-type", "application/json"),
                                                             ("content-length", str(size))])
                            conn.send_data(ev.stream_id, b'{"a":1}')
                            sock.sendall(conn.data_to_send())
                            print("asked", flush=True)
                            try:
                                while True:
                                    time.sleep(0.05)
                                    conn.ping(b"12345678")
                                    conn.increment_flow_control_window(1)
                                    sock.sendall(conn.data_to_send())
                            except OSError:
                                return  # the dial let go
                    sock.sendall(conn.data_to_send())

            listening = socket.create_server((host, port))
            print(listening.getsockname()[1], flush=True)
            while True:
                raw, _ = listening.accept()
                threading.Thread(target=serve_h2, args=(first.wrap_socket(raw, server_side=True),),
                                 daemon=True).start()

        class Peer(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def answer(self, code, data, close=False):
                self.send_response(code)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                if close:
                    self.send_header("Connection", "close")
                    self.close_connection = True
                self.end_headers()
                self.wfile.write(data)

            def hold(self):
                if kind in ("stall", "trickle"):
                    self.send_response(status)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(size))
                    self.end_headers()
                    self.wfile.write(b'{"a":1}')
                    self.wfile.flush()
                print("asked", flush=True)
                while kind == "trickle":
                    time.sleep(0.05)
                    try:
                        self.wfile.write(b" ")
                        self.wfile.flush()
                    except OSError:
                        break  # the dial let go
                threading.Event().wait()

            def cut(self, n):
                data = b'{"a":1}'
                whole = (b"HTTP/1.1 %d OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s"
                         % (status, len(data), data))
                self.wfile.write(whole[:n])
                self.wfile.flush()
                self.close_connection = True
                try:
                    # Waits at most this long for the dial's own close_notify.
                    self.connection.settimeout(5)
                    self.connection.unwrap()
                except (OSError, ValueError):
                    pass

            def do_GET(self):
                if self.path.startswith("/cut/"):
                    self.cut(int(self.path[5:]))
                elif kind == "twice" and self.path == "/stale":
                    stale = b'{"stale":%d}' % posts[0]
                    try:
                        posts[-1].write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                        b"Content-Length: %d\r\n\r\n%s" % (len(stale), stale))
                        posts[-1].flush()
                    except OSError:
                        pass  # the dial closed that connection already
                    self.answer(200, b"sent", close=True)
                elif holding and self.path not in ("/connections", "/resumed", "/close"):
                    self.hold()
                elif self.path == "/connections":
                    self.answer(200, str(accepted[0]).encode())
                elif self.path == "/drops":
                    self.answer(200, str(drops[0]).encode())
                elif self.path == "/resumed":
                    self.answer(200, str(resumed[0]).encode())
                elif self.path == "/close":
                    self.answer(200, b"{}", close=True)
                else:
                    self.answer(status, body)

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", "0")))
                if self.path == "/drop":
                    drops[0] += 1
                    if drops[0] == 1:
                        self.close_connection = True
                        return
                if holding:
                    self.hold()
                if kind == "twice":
                    posts[0] += 1
                    self.answer(status, b'{"n":%d}' % posts[0])
                    self.wfile.flush()
                    posts.append(self.wfile)
                    return
                self.answer(status, body)

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def get_request(self):
                sock, addr = self.socket.accept()
                accepted[0] += 1
                ctx = first if accepted[0] == 1 else later
                wrapped = ctx.wrap_socket(sock, server_side=True)
                if wrapped.session_reused:
                    resumed[0] += 1
                return wrapped, addr

        server = Server((host, port), Peer)
        print(server.server_address[1], flush=True)
        server.serve_forever()


main()
