#!/usr/bin/env python3
"""Writes the fuzz targets' starting seeds (fuzz/corpus/NAME/seed-*) from the unit tests' cases.

A target reads its input with libFuzzer's FuzzedDataProvider: bytes and strings from the front, numbers and
choices from the back (the last byte first). Seed builds an input the same way. Run it again after changing an
input layout; the inputs that runs added (other names) stay. Usage: fuzz/seeds.py
"""
import os
import struct

ROOT = os.path.dirname(os.path.abspath(__file__))


class Seed:
    """An input as a FuzzedDataProvider reads it."""

    def __init__(self):
        self.front = b""
        self.back = []  # in the order they are consumed

    def number(self, value, size=1):
        for i in range(size):
            self.back.append((value >> (8 * (size - 1 - i))) & 0xFF)
        return self

    def bytes(self, data):
        self.front += data
        return self

    def string(self, data, last=False):
        """A ConsumeRandomLengthString: a backslash doubled, a backslash and another byte end it."""
        self.front += data.replace(b"\\", b"\\\\") + (b"" if last else b"\\e")
        return self

    def build(self):
        return self.front + bytes(reversed(self.back))


def write(target, name, data):
    folder = os.path.join(ROOT, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def splits(seed, points):
    """The read cuts: a count, then each 16-bit point."""
    seed.number(len(points))
    for point in points:
        seed.number(point, 2)
    return seed


# ---- Raw TCP framing (tests/net/Framing_test.cpp, Socket_server_test.cpp) ----
BODY = b'{"jsonrpc":"2.0","method":"conn_init","params":{"app_name":"fuzz"},"id":1}'
def prefixed(body, length=None):
    return struct.pack("<i", len(body) if length is None else length) + body

raw_streams = {
    "one": prefixed(BODY),
    "pipelined": prefixed(BODY) + prefixed(BODY.replace(b"1}", b"2}")),
    "short": prefixed(b"x" * 45),
    "negative": prefixed(b"", -1) + BODY,
    "int-min": prefixed(b"", -(2**31)) + BODY,
    "too-long": prefixed(b"", 1024 * 1024 + 1) + BODY,
    "zero": prefixed(b"", 0),
    "partial": prefixed(BODY)[:30],
}
for name, stream in raw_streams.items():
    write("raw_framing", name, splits(Seed().number(0), []).bytes(stream).build())
    write("raw_framing", name + "-cut", splits(Seed().number(0), [1, 3, 5, 40]).bytes(stream).build())
write("raw_framing", "round-trip", splits(Seed().number(1), [2, 7]).string(BODY).string("привет".encode(), True)
      .build())

# ---- HTTP (tests/net/Framing_test.cpp, Socket_server_test.cpp, WebSocket_framing_test.cpp) ----
def post(headers, body=BODY):
    return b"POST / HTTP/1.1\r\nHost: x\r\n" + headers + b"Content-Length: %d\r\n\r\n" % len(body) + body

http_streams = {
    "post": post(b""),
    "pipelined": post(b"") + post(b"Connection: keep-alive\r\n"),
    "continue": post(b"Expect: 100-continue\r\n"),
    "form": b"POST / HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded; charset=utf-8\r\nContent-Length: %d"
            b"\r\n\r\n" % (len(BODY) + 5) + b"data=" + BODY,
    "forwarded": post(b"X-Forwarded-For: 10.1.2.3\r\nX-Forwarded-For: 6.6.6.6, 10.0.0.9\r\n"),
    "forwarded-junk": post(b"X-Forwarded-For: 6.6.6.6, junk, 10.0.0.9\r\n"),
    "two-lengths": post(b"Content-Length: 61\r\n"),
    "chunked": post(b"Transfer-Encoding: chunked\r\n"),
    "folded": post(b"X-A: 1\r\n folded\r\n"),
    "blank-before-colon": post(b"Transfer-Encoding : chunked\r\n"),
    "no-length": b"POST / HTTP/1.1\r\nHost: x\r\n\r\n" + BODY,
    "bad-length": b"POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\n" + BODY,
    "origin": post(b"Origin: https://chat.example.org\r\n"),
    "foreign-origin": post(b"Origin: https://evil.example\r\n"),
    "preflight": b"OPTIONS / HTTP/1.1\r\nOrigin: https://chat.example.org\r\nAccess-Control-Request-Method: POST\r\n\r\n"
                 + post(b"Origin: https://chat.example.org\r\n"),
    "upgrade": b"GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
               b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
    "upgrade-version": b"GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n\r\n",
}
for name, stream in http_streams.items():
    for choice in (0, 3):
        write("http", "%s-%d" % (name, choice), splits(Seed().number(choice), [4, 20, 41]).bytes(stream).build())


# ---- WebSocket (tests/net/WebSocket_framing_test.cpp) ----
def client_frame(opcode, payload, fin=True, rsv=0, mask=b"\x37\xfa\x21\x3d", masked=True):
    frame = bytes([(0x80 if fin else 0) | rsv | opcode])
    bit = 0x80 if masked else 0
    if len(payload) < 126:
        frame += bytes([bit | len(payload)])
    elif len(payload) <= 0xFFFF:
        frame += bytes([bit | 126]) + struct.pack(">H", len(payload))
    else:
        frame += bytes([bit | 127]) + struct.pack(">Q", len(payload))
    if masked:
        frame += mask
    return frame + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)) if masked else frame + payload

ws_streams = {
    "messages": client_frame(1, BODY) + client_frame(1, BODY[:20], False) + client_frame(9, b"p1")
                + client_frame(0, BODY[20:], True) + client_frame(10, b"") + client_frame(8, b"\x03\xe8bye"),
    "medium": client_frame(1, BODY * 5),
    "unmasked": client_frame(1, BODY, masked=False),
    "reserved-bit": client_frame(1, BODY, rsv=0x40),
    "binary": client_frame(2, BODY),
    "continuation-first": client_frame(0, BODY),
    "text-inside-message": client_frame(1, b"a", False) + client_frame(1, BODY),
    "long-ping": client_frame(9, b"x" * 126),
    "fragmented-ping": client_frame(9, b"x", False),
    "close-one-byte": client_frame(8, b"\x03"),
    "close-bad-code": client_frame(8, b"\x03\xed"),
    "close-bad-utf8": client_frame(8, b"\x03\xe8\xff"),
    "bad-utf8": client_frame(1, BODY + b"\xc3"),
    "short": client_frame(1, b"{}"),
    "huge-length": bytes([0x81, 0xFF]) + struct.pack(">Q", 2**63) + b"abcd",
    "too-big": bytes([0x81, 0xFF]) + struct.pack(">Q", 1024 * 1024 + 1) + b"abcd",
}
for name, stream in ws_streams.items():
    write("websocket", name, splits(Seed().number(0), [1, 2, 9]).bytes(stream).build())
rt = Seed().number(1)
splits(rt, [3, 100])
rt.string(BODY)
rt.number(0).number(0)                                    # no long run; one fragment
rt.number(0x37).number(0xfa).number(0x21).number(0x3d)   # its mask
rt.number(1)                                              # the shortest length form
rt.number(0).number(12).bytes(b"ping payload")           # a ping of 12 bytes follows
rt.number(1).number(2).number(3).number(4).number(0)      # its mask; a ping, not a pong
write("websocket", "round-trip", rt.build())

# ---- Host buffers (tests/host/Cf_events_test.cpp, Cf_functions_test.cpp, host_buffer_test.cpp) ----
def s16(text):
    data = text.encode("utf-16-le")
    return struct.pack("<i", len(data) // 2) + data

def i32(value):
    return struct.pack("<i", value)

EVENTS = [1062, 1070, 1071, 1072, 1073, 1076, 1077, 1078, 1079, 1081, 1090]
def event(index, buffer, answers=()):
    seed = Seed().number(index).number(len(buffer), 2).bytes(buffer)
    for answer in answers:
        seed.number(len(answer), 2).bytes(answer)
    return seed.build()

user_info = s16("10.9.9.9") + s16("") + s16("PC-9") + i32(1) + s16("busy") + s16("x1") + i32(1) + i32(5) + s16("x2")
channel_info = s16("topic") + s16("ann") + struct.pack("<d", 25569.5) + s16("hello") + i32(7) + i32(1) + i32(0) + i32(1)
members = i32(2) + s16("bot") + s16("1.1.1.1") + i32(0) + s16("zed") + s16("1.1.1.3") + i32(0)
host_seeds = {
    "virtual-join": event(0, s16("bot") + s16("side") + s16("") + s16(""), [channel_info, members]),
    "message": event(1, s16("bot") + s16("bob") + s16("ip") + i32(0) + s16("main") + i32(1) + s16("hi") + i32(0)),
    "message-image": event(1, s16("bot") + s16("bob") + s16("ip") + i32(0) + s16("main") + i32(1) + s16("hi")
                           + i32(4) + b"\xff\xd8\xff\xd9"),
    "message-image-long": event(1, s16("bot") + s16("bob") + s16("ip") + i32(0) + s16("main") + i32(1) + s16("hi")
                                + i32(400) + b"\xff\xd8"),
    "topic": event(2, s16("bot") + s16("main") + s16("ann") + s16("ip") + i32(0) + s16("new topic")),
    "user-joined": event(3, s16("bot") + s16("main") + s16("zed") + s16("ip") + i32(0)),
    "user-left-channel": event(4, s16("bot") + s16("main") + s16("ann")),
    "watcher-left-channel": event(4, s16("bot") + s16("main") + s16("bot")),
    "icon": event(5, s16("ann") + s16("ip") + i32(0) + i32(1)),
    "status": event(6, s16("ann") + s16("ip") + i32(0) + s16("away")),
    "entered": event(7, s16("ann") + s16("1.2.3.4") + i32(-1), [user_info]),
    "left-chat": event(8, s16("bot")),
    "registered": event(9, s16("newbie") + s16("10.1.1.1") + i32(1)),
    "refused": event(10, s16("bot") + i32(3)),
    "negative-count": event(0, s16("bot") + i32(-3)),
    "huge-count": event(7, s16("ann") + i32(0x7FFFFFFF)),
}
for name, data in host_seeds.items():
    write("host_buffer", name, data)
QUERIES = ["directory", "channels", "chat-users", "registered-users", "ip-hidden", "computer-id", "user-info",
           "channel-info", "channel-members"]
query_answers = [s16("C:\\Chat\\"), i32(1) + s16("main") + i32(3) + s16("topic"),
                 i32(2) + s16("ann") + s16("1.1.1.1") + i32(1) + s16("bob") + s16("1.1.1.2") + i32(0),
                 i32(0x7FFFFFFF) + i32(-3), i32(1), s16("PC-1"), user_info, channel_info, members]
for index, (name, answer) in enumerate(zip(QUERIES, query_answers)):
    write("host_buffer", "query-" + name, Seed().number(len(EVENTS) + 1 + index).number(1).number(len(answer), 2)
          .bytes(answer).build())
codec = Seed().number(250)
for kind, value in ((0, i32(-5)), (2, "Привет"), (1, struct.pack("<d", 25569.5)), (2, "")):
    codec.number(kind)
    if kind == 0:
        codec.number(struct.unpack("<I", value)[0], 4)
    elif kind == 1:
        codec.number(struct.unpack("<Q", value)[0], 8)
    else:
        codec.string(value.encode("utf-16-le"))
write("host_buffer", "codec", codec.build())

# ---- INI files (tests/common/Translation_test.cpp, the settings tests) ----
settings = b"[Settings]\r\nPort = 9751\r\nPassword=\r\n\r\n[Other]\r\nKey=x\r\n"
write("ini", "settings", Seed().number(0).string(b"Settings").string(b"Port").string(b"9752").bytes(settings).build())
write("ini", "settings-new-section", Seed().number(0).string(b"New").string(b"Key").string(b"value")
      .bytes(settings).build())
write("ini", "settings-no-end", Seed().number(0).string(b"Settings").string(b"Password").string(b"p")
      .bytes(b"[Settings]\rPort=1\r\n[settings]\nPassword=old").build())
russian = ("; comment\r\n[Logging errors]\r\n  LogFileOpenError =  Не удаётся открыть файл \r\nLogFileOpenError = second\r\n"
           "[LOGGING ERRORS]\r\nlastloghint=Последняя запись\r\n[Other]\r\nLogFileCloseError=elsewhere\r\n"
           "NewVersionRunTip=Первая строка\\nвторая строка\r\nno equals sign\r\n")
for name, data in (("utf8", b"\xef\xbb\xbf" + russian.encode()), ("utf16le", b"\xff\xfe" + russian.encode("utf-16-le")),
                   ("utf16be", b"\xfe\xff" + russian.encode("utf-16-be")), ("ansi", russian.encode("cp1251"))):
    write("ini", "language-" + name, Seed().number(1).bytes(data).build())

# ---- Version answer (tests/update/Version_answer_test.cpp) ----
answers = {
    "latest": b"2.00\n2_00\n", "older": b"1.99\n1_99\n", "empty-first": b"\n2_01\n", "new": b"2.01\n2_01",
    "new-changes": b"2.01\r\n2_01\r\nfirst\r\n\r\nthird", "evil-file": b"2.01\n..\\evil\n", "no-file": b"2.01\n",
    "html": b"<html>\n2_01\n", "bom": b"\xef\xbb\xbf2.10.3\r2_10_3\rchange", "long-version": b"1.2.3.4.5.6.7.8.9\nx\n",
}
for name, body in answers.items():
    write("version_answer", name, body + bytes([0]))
key = ("MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE/0F9ej6bMCmmYLWPcC+5bx8gWngLcWXWqjBrFJPx8CcN0fOjO1YdImtVjMl0xQHtn31l/"
       "oQBR16W/X39WcR3aA==")
write("version_answer", "key-base64", key.encode() + bytes([2]))
write("version_answer", "key-pem", ("-----BEGIN PUBLIC KEY-----\n" + key[:64] + "\n" + key[64:] +
                                    "\n-----END PUBLIC KEY-----\n").encode() + bytes([2]))
write("version_answer", "key-other", b"QUJDRA==" + bytes([2]))
signature = b"\x30\x44\x02\x20" + b"\x11" * 32 + b"\x02\x20" + b"\x22" * 32
write("version_answer", "signature", signature + bytes([3]))
write("version_answer", "signature-padded", b"\x30\x45\x02\x21\x00" + b"\x81" * 32 + b"\x02\x20" + b"\x22" * 32
      + bytes([3]))
