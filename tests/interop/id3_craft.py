"""Rewrites a tag that mutagen wrote into forms that mutagen and other
players read but do not write: unsynchronised tags (a 2.3 tag as a whole, a
2.4 tag frame by frame under the header's flag), a 2.4 tag with a footer,
extended headers, compressed frames and 2.4 frames with their own
unsynchronisation and data length indicator; and version 2.2 tags.

Every form here is read by mutagen; the tests compare our reading with its.
"""

import struct
import zlib

from id3_expect import raw_frames, syncsafe


def encode_syncsafe(value):
    return bytes(((value >> 21) & 0x7F, (value >> 14) & 0x7F, (value >> 7) & 0x7F, value & 0x7F))


def unsynchronise(data):
    """FF followed by 00 or a byte of E0 and above gets a 00 between; an FF
    at the end gets one after it."""
    out = bytearray()
    for i, b in enumerate(data):
        out.append(b)
        if b == 0xFF and (i + 1 == len(data) or data[i + 1] == 0 or data[i + 1] >= 0xE0):
            out.append(0)
    return bytes(out)


def read_tagged(path):
    """(major version, [(id, flags, body)], the bytes after the tag)."""
    major, flags, frames = raw_frames(path)
    with open(path, "rb") as f:
        header = f.read(10)
        f.seek(10 + syncsafe(header[6:10]))
        rest = f.read()
    return major, frames, rest


def compressed(major, frame):
    """The frame with its body deflated, flagged the way its version says."""
    fid, flags, body = frame
    packed = zlib.compress(body)
    if major == 4:
        # compression needs the data length indicator
        return fid, bytes((flags[0], flags[1] | 0x08 | 0x01)), encode_syncsafe(len(body)) + packed
    return fid, bytes((flags[0], flags[1] | 0x80)), struct.pack(">I", len(body)) + packed


def frame_unsynchronised(frame):
    """A 2.4 frame with its own unsynchronisation and a data length indicator."""
    fid, flags, body = frame
    return fid, bytes((flags[0], flags[1] | 0x02 | 0x01)), encode_syncsafe(len(body)) + unsynchronise(body)


def write_tagged(path, major, frames, rest, unsync=False, footer=False, extended=False, padding=0):
    """Writes the tag and then the bytes that followed the old one."""
    body = bytearray()
    flags = 0
    if extended:
        flags |= 0x40
        if major == 4:
            body += encode_syncsafe(6) + b"\x01\x00"          # size, one flag byte, no flags
        else:
            body += struct.pack(">I", 6) + b"\x00\x00" + struct.pack(">I", padding)
    for fid, frame_flags, data in frames:
        if unsync and major == 4:
            # the header's flag: every frame body is unsynchronised on its own
            data = unsynchronise(data)
        size = encode_syncsafe(len(data)) if major == 4 else struct.pack(">I", len(data))
        body += fid.encode("latin-1") + size + frame_flags + data
    if unsync:
        flags |= 0x80
        if major == 3:
            body = bytearray(unsynchronise(bytes(body)))
    if footer:
        if padding:
            raise ValueError("a tag with a footer has no padding")
        flags |= 0x10
    body += bytes(padding)
    header = b"ID3" + bytes((major, 0, flags)) + encode_syncsafe(len(body))
    with open(path, "wb") as f:
        f.write(header + bytes(body))
        if footer:
            f.write(b"3DI" + bytes((major, 0, flags)) + encode_syncsafe(len(body)))
        f.write(rest)


# ---------------------------------------------------------------------------
# version 2.2 tags, which no tool at hand writes any more

def _text(encoding, text):
    return b"\xff\xfe" + text.encode("utf-16-le") if encoding == 1 else text.encode("latin-1")


def _end(encoding):
    return b"\0\0" if encoding == 1 else b"\0"


def v22_text(fid, encoding, text):
    return fid, bytes((encoding,)) + _text(encoding, text)


def v22_comment(fid, encoding, lang, desc, text):
    """COM or ULT."""
    return fid, bytes((encoding,)) + lang.encode("latin-1") + _text(encoding, desc) + _end(encoding) + _text(encoding, text)


def v22_user_text(encoding, desc, text):
    return "TXX", bytes((encoding,)) + _text(encoding, desc) + _end(encoding) + _text(encoding, text)


def v22_user_link(encoding, desc, url):
    return "WXX", bytes((encoding,)) + _text(encoding, desc) + _end(encoding) + url.encode("latin-1")


def v22_link(fid, url):
    return fid, url.encode("latin-1")


def v22_popularimeter(email, rating, count):
    return "POP", email.encode("latin-1") + b"\0" + bytes((rating,)) + struct.pack(">I", count)


def v22_picture(encoding, image_format, picture_type, desc, data):
    return "PIC", (bytes((encoding,)) + image_format.encode("latin-1") + bytes((picture_type,))
                   + _text(encoding, desc) + _end(encoding) + data)


def write_v22(path, frames, audio, padding=64):
    body = b"".join(fid.encode("latin-1") + struct.pack(">I", len(data))[1:] + data for fid, data in frames)
    body += bytes(padding)
    with open(path, "wb") as f:
        f.write(b"ID3\x02\x00\x00" + encode_syncsafe(len(body)) + body + audio)
