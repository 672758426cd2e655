#!/usr/bin/python3
"""Makes the read benchmark's set of files: a folder per format and a mixed
folder, tagged the many ways real collections are.

    /usr/bin/python3 bench/make_bench_set.py --out build/bench-set [--count 60] [--seconds 60]

Each format's audio is encoded once by Debian's encoders (lame, ffmpeg, flac,
oggenc, opusenc, speexenc, wavpack, mpcenc, the Java encoder of libjmac-java)
from a generated WAVE file; every file of the set is a copy of that audio with
a tag of its own. The ID3 tags of MP3 and MP2 files are written here byte by
byte (mutagen writes no ID3v2.2 and no unsynchronisation); every other tag is
written by mutagen. Covers are JPEG pictures made by ImageMagick, 10 KB to
about 1 MB, some 3000 x 3000.

Variety, file number n of a format:
  - texts in Latin-1, in Chinese or in plain ASCII, one file in eleven without a tag;
  - a cover on five files of six: mostly 10 to 150 KB, one in twelve 400 KB,
    one in ten the 3000 x 3000 picture;
  - MP3/MP2: ID3v2.2, 2.3 and 2.4 in turn, every text encoding the version
    allows, one tag in four unsynchronised, one in nine with 256 KB of padding,
    APEv2 and ID3v1 trailers; MP3 VBR (lame -V 2) and CBR (lame -b 192) in turn;
  - Ogg Vorbis, Opus and Speex: the cover as METADATA_BLOCK_PICTURE, so that
    the comment packet spans several pages;
  - MP4 with moov before and after the audio; APEv2 formats with and without
    an ID3v1 trailer; WAV and AIFF with ID3v2.3 and 2.4 chunks; FLAC with
    large padding on one file in nine.

Writes manifest.tsv in the output folder: one line per file with its path
(relative), format, title as written, the size of its tag area (the bytes
that are not audio data: the tags, the headers and metadata a reader has to
look at) and the size of its cover. The set is complete when manifest.tsv
exists; the script writes it last.
"""

import argparse
import hashlib
import math
import os
import shutil
import struct
import subprocess
import sys
import time

import mutagen
from mutagen import apev2, asf, flac, mp4, oggopus, oggspeex, oggvorbis
from mutagen import aiff as maiff
from mutagen import wave as mwave
from mutagen.id3 import APIC, COMM, ID3, TALB, TCON, TDRC, TIT2, TPE1, TRCK, TYER

FORMATS = ["mp3", "mp2", "flac", "ogg", "opus", "spx", "m4a", "wma", "wav", "aiff", "wv", "mpc", "tta", "ape"]


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def write_wave(path, rate, channels, seconds):
    """A chord that swells and fades, with a little noise, so that the
    encoders meet a signal that changes."""
    frames = rate * seconds
    out = bytearray()
    notes = (220.0, 261.63, 329.63)
    seed = 12345
    for i in range(frames):
        t = i / rate
        swell = 0.6 + 0.4 * math.sin(2 * math.pi * t / 7.0)
        for ch in range(channels):
            v = sum(math.sin(2 * math.pi * f * (1.0 + 0.002 * ch) * t) for f in notes)
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            s = int(v * swell * 3000.0) + (seed >> 20) - 1024
            out += struct.pack("<h", max(-32768, min(32767, s)))
    data_size = len(out)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + data_size) + b"WAVEfmt ")
        f.write(struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * channels * 2, channels * 2, 16))
        f.write(b"data" + struct.pack("<I", data_size))
        f.write(out)


def encode_sources(src, seconds):
    """One encoded file per source; returns {key: path} of those that could be made."""
    wav44 = os.path.join(src, "long44.wav")
    wav16 = os.path.join(src, "long16.wav")
    short = min(seconds, 20)  # uncompressed formats: their audio is never read
    if not os.path.exists(wav44):
        write_wave(wav44 + ".tmp", 44100, 2, seconds)
        os.replace(wav44 + ".tmp", wav44)
    if not os.path.exists(wav16):
        write_wave(wav16 + ".tmp", 16000, 1, seconds)
        os.replace(wav16 + ".tmp", wav16)
    ff = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav44, "-map_metadata", "-1", "-fflags", "+bitexact"]
    jobs = {
        "mp3-vbr": ["lame", "--quiet", "-V", "2", wav44],
        "mp3-cbr": ["lame", "--quiet", "-b", "192", wav44],
        "mp2": ff + ["-c:a", "mp2", "-b:a", "192k"],
        "flac": ["flac", "--silent", "-5", "--no-padding", "-o", None, wav44],
        "ogg": ["oggenc", "--quiet", "-q", "4", "-o", None, wav44],
        "opus": ["opusenc", "--quiet", "--bitrate", "96", wav44],
        "spx": ["speexenc", "-w", "--quality", "8", wav16],
        "m4a-last": ff + ["-c:a", "aac", "-b:a", "128k"],
        "m4a-first": ff + ["-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart"],
        "wma": ff + ["-c:a", "wmav2", "-b:a", "128k"],
        "wav": ff + ["-t", str(short), "-c:a", "pcm_s16le"],
        "aiff": ff + ["-t", str(short), "-c:a", "pcm_s16be"],
        "wv": ["wavpack", "-q", "-y", wav44, "-o", None],
        "mpc": ["mpcenc", "--silent", "--overwrite", "--standard", wav44],
        "tta": ff + ["-c:a", "tta"],
        "ape": ["java", "-jar", "/usr/share/java/jmac.jar", "c2", wav44],
    }
    made = {}
    for key, cmd in jobs.items():
        ext = key.split("-")[0]
        out = os.path.join(src, key + "." + ext)
        if not os.path.exists(out):
            # None marks where the output goes; otherwise it comes last.
            cmd = [out if c is None else c for c in cmd] + ([] if None in cmd else [out])
            tool = cmd[0]
            if shutil.which(tool) is None:
                print("  %s: %s not installed, left out" % (key, tool), file=sys.stderr)
                continue
            start = time.time()
            try:
                run(["nice", "-n", "19"] + cmd)
            except subprocess.CalledProcessError:
                print("  %s: %s failed, left out" % (key, tool), file=sys.stderr)
                continue
            print("  encoded %s in %.1f s" % (key, time.time() - start), file=sys.stderr)
        made[key] = out
    return made


def make_covers(src):
    """JPEG covers from about 10 KB to about 1 MB; the last ones 3000 x 3000."""
    specs = [("c10k", 250, 80), ("c40k", 500, 82), ("c150k", 1000, 78), ("c400k", 1600, 85), ("c3000", 3000, 80)]
    covers = {}
    for name, side, quality in specs:
        path = os.path.join(src, name + ".jpg")
        if not os.path.exists(path):
            # Plasma with a little noise: smooth areas and detail, as photographs have.
            run(["nice", "-n", "19", "convert", "-seed", str(side), "-size", "%dx%d" % (side, side),
                 "plasma:fractal", "-attenuate", "0.2", "+noise", "Gaussian",
                 "-sampling-factor", "2x2", "-quality", str(quality), path + ".tmp.jpg"])
            os.replace(path + ".tmp.jpg", path)
        with open(path, "rb") as f:
            covers[name] = (f.read(), side)
    return covers


# ---- per-file choices ------------------------------------------------------------


def has_tag(n):
    return n % 11 != 10


def title_of(n):
    t = "Title %d" % n
    if n % 3 == 0:
        t += " 标题 歌"
    elif n % 3 == 1:
        t += " Café Müller"
    return t


def texts_of(n):
    extra = " 歌手" if n % 3 == 0 else (" Ångström" if n % 3 == 1 else "")
    return {
        "title": title_of(n),
        "artist": "Artist %d%s" % (n % 97, extra),
        "album": "Album %d%s" % (n % 31, extra),
        "year": str(1970 + n % 50),
        "track": "%d/12" % (1 + n % 12),
        "genre": "Genre %d" % (n % 20),
        "comment": "A comment of file %d" % n,
    }


def cover_of(n, covers):
    if n % 6 == 5:
        return None
    if n % 10 == 1:
        return covers["c3000"][0]
    if n % 12 == 3:
        return covers["c400k"][0]
    return covers[("c10k", "c40k", "c150k")[n % 3]][0]


# ---- ID3 written byte by byte ----------------------------------------------------


def synchsafe(v):
    return bytes(((v >> 21) & 0x7F, (v >> 14) & 0x7F, (v >> 7) & 0x7F, v & 0x7F))


def unsynchronise(data):
    out = bytearray()
    n = len(data)
    for i, b in enumerate(data):
        out.append(b)
        if b == 0xFF and (i + 1 == n or data[i + 1] == 0 or data[i + 1] >= 0xE0):
            out.append(0)
    return bytes(out)


def encode_text(text, enc):
    if enc == 0:
        return text.encode("latin-1"), b"\0"
    if enc == 1:
        return text.encode("utf-16"), b"\0\0"  # with byte-order mark
    if enc == 2:
        return text.encode("utf-16-be"), b"\0\0"
    return text.encode("utf-8"), b"\0"


def fits_latin1(text):
    try:
        text.encode("latin-1")
        return True
    except UnicodeEncodeError:
        return False


def id3v2(n, version, enc, unsync, padding, cover):
    t = texts_of(n)
    ids = {
        2: dict(title="TT2", artist="TP1", album="TAL", year="TYE", track="TRK", genre="TCO", comment="COM", pic="PIC"),
        3: dict(title="TIT2", artist="TPE1", album="TALB", year="TYER", track="TRCK", genre="TCON", comment="COMM", pic="APIC"),
        4: dict(title="TIT2", artist="TPE1", album="TALB", year="TDRC", track="TRCK", genre="TCON", comment="COMM", pic="APIC"),
    }[version]
    frames = []

    def enc_for(text):
        return 1 if enc == 0 and not fits_latin1(text) else enc

    for key in ("title", "artist", "album", "year", "track", "genre"):
        e = enc_for(t[key])
        body, _ = encode_text(t[key], e)
        frames.append((ids[key], bytes([e]) + body))
    e = enc_for(t["comment"])
    body, term = encode_text(t["comment"], e)
    frames.append((ids["comment"], bytes([e]) + b"eng" + term + body))
    if cover is not None:
        desc, term = encode_text("Cover", enc)
        if version == 2:
            frames.append(("PIC", bytes([enc]) + b"JPG\x03" + desc + term + cover))
        else:
            frames.append(("APIC", bytes([enc]) + b"image/jpeg\0\x03" + desc + term + cover))
    out = bytearray()
    for fid, body in frames:
        if version == 2:
            out += fid.encode() + struct.pack(">I", len(body))[1:] + body
        elif version == 3:
            out += fid.encode() + struct.pack(">I", len(body)) + b"\0\0" + body
        else:
            flags = 0
            if unsync:
                body = unsynchronise(body)
                flags = 0x02
            out += fid.encode() + synchsafe(len(body)) + bytes((0, flags)) + body
    if unsync and version in (2, 3):
        out = bytearray(unsynchronise(bytes(out)))
    out += bytes(padding)
    header = b"ID3" + bytes((version, 0, 0x80 if unsync else 0)) + synchsafe(len(out))
    return header + bytes(out)


def apev2_tag(n, cover):
    t = texts_of(n)
    items = []
    for key, name in (("title", "Title"), ("artist", "Artist"), ("album", "Album"), ("year", "Year"),
                      ("track", "Track"), ("genre", "Genre"), ("comment", "Comment")):
        items.append((name, t[key].encode("utf-8"), 0))
    if cover is not None:
        items.append(("Cover Art (Front)", b"cover.jpg\0" + cover, 2))
    body = bytearray()
    for key, value, flags in items:
        body += struct.pack("<II", len(value), flags) + key.encode("ascii") + b"\0" + value
    size = len(body) + 32
    header = b"APETAGEX" + struct.pack("<IIII", 2000, size, len(items), 0xA0000000) + bytes(8)
    footer = b"APETAGEX" + struct.pack("<IIII", 2000, size, len(items), 0x80000000) + bytes(8)
    return header + bytes(body) + footer


def id3v1_tag(n):
    t = texts_of(n)

    def field(s, size):
        return s.encode("latin-1", "replace")[:size].ljust(size, b"\0")

    return (b"TAG" + field(t["title"], 30) + field(t["artist"], 30) + field(t["album"], 30) + field(t["year"], 4)
            + field(t["comment"], 28) + b"\0" + bytes((1 + n % 12, n % 80)))


def strip_id3(data):
    if data[:3] == b"ID3":
        size = 10 + ((data[6] & 0x7F) << 21 | (data[7] & 0x7F) << 14 | (data[8] & 0x7F) << 7 | (data[9] & 0x7F))
        if data[3] == 4 and data[5] & 0x10:
            size += 10
        data = data[size:]
    if data[-128:-125] == b"TAG":
        data = data[:-128]
    return data


def make_mpeg(n, audio, covers):
    """An MP3 or MP2 file: ID3v2 (version, encoding, unsynchronisation and
    padding by n), the audio, maybe an APEv2 and an ID3v1 trailer."""
    if not has_tag(n):
        return audio, 0
    version = (2, 3, 4)[n % 3]
    encs = (0, 1) if version < 4 else (0, 1, 2, 3)
    enc = encs[(n // 3) % len(encs)]
    unsync = n % 4 == 1
    padding = 256 * 1024 if n % 9 == 0 else 1024 * (1 + n % 4)
    head = id3v2(n, version, enc, unsync, padding, cover_of(n, covers))
    tail = b""
    if n % 5 == 2:
        tail += apev2_tag(n, None)
    if n % 4 == 3 or n % 5 == 2:
        tail += id3v1_tag(n)
    return head + audio + tail, len(head) + len(tail)


# ---- mutagen for the other formats ----------------------------------------------


def flac_picture(cover, side):
    pic = flac.Picture()
    pic.type = 3
    pic.mime = "image/jpeg"
    pic.desc = "Cover"
    pic.width = pic.height = side
    pic.depth = 24
    pic.data = cover
    return pic


def cover_side(cover, covers):
    for data, side in covers.values():
        if data is cover:
            return side
    return 0


def id3_frames(tags, n, cover, version):
    t = texts_of(n)
    enc = 1 if version == 3 else 3
    tags.add(TIT2(encoding=enc, text=t["title"]))
    tags.add(TPE1(encoding=enc, text=t["artist"]))
    tags.add(TALB(encoding=enc, text=t["album"]))
    tags.add((TYER if version == 3 else TDRC)(encoding=enc, text=t["year"]))
    tags.add(TRCK(encoding=enc, text=t["track"]))
    tags.add(TCON(encoding=enc, text=t["genre"]))
    tags.add(COMM(encoding=enc, lang="eng", desc="", text=t["comment"]))
    if cover is not None:
        tags.add(APIC(encoding=enc, mime="image/jpeg", type=3, desc="Cover", data=cover))


def tag_with_mutagen(key, path, n, covers):
    if not has_tag(n):
        return
    t = texts_of(n)
    cover = cover_of(n, covers)
    big_padding = n % 9 == 0
    pad = (lambda info: 256 * 1024) if big_padding else (lambda info: 1024)
    if key == "flac":
        f = flac.FLAC(path)
        for k in ("title", "artist", "album", "comment", "genre"):
            f[k] = t[k]
        f["date"] = t["year"]
        f["tracknumber"] = t["track"]
        if cover is not None:
            f.add_picture(flac_picture(cover, cover_side(cover, covers)))
        f.save(padding=pad)
    elif key in ("ogg", "opus", "spx"):
        cls = {"ogg": oggvorbis.OggVorbis, "opus": oggopus.OggOpus, "spx": oggspeex.OggSpeex}[key]
        f = cls(path)
        for k in ("title", "artist", "album", "comment", "genre"):
            f[k] = t[k]
        f["date"] = t["year"]
        f["tracknumber"] = t["track"]
        if cover is not None:
            import base64
            f["metadata_block_picture"] = base64.b64encode(
                flac_picture(cover, cover_side(cover, covers)).write()).decode("ascii")
        f.save()
    elif key == "m4a":
        f = mp4.MP4(path)
        f["\xa9nam"] = t["title"]
        f["\xa9ART"] = t["artist"]
        f["\xa9alb"] = t["album"]
        f["\xa9day"] = t["year"]
        f["\xa9gen"] = t["genre"]
        f["\xa9cmt"] = t["comment"]
        f["trkn"] = [(1 + n % 12, 12)]
        if cover is not None:
            f["covr"] = [mp4.MP4Cover(cover, imageformat=mp4.MP4Cover.FORMAT_JPEG)]
        f.save(padding=pad)
    elif key == "wma":
        f = asf.ASF(path)
        f["Title"] = t["title"]
        f["Author"] = t["artist"]
        f["WM/AlbumTitle"] = t["album"]
        f["WM/Year"] = t["year"]
        f["WM/TrackNumber"] = str(1 + n % 12)
        f["WM/Genre"] = t["genre"]
        f["Description"] = t["comment"]
        if cover is not None:
            mime = "image/jpeg".encode("utf-16-le") + b"\0\0"
            desc = "Cover".encode("utf-16-le") + b"\0\0"
            value = struct.pack("<BI", 3, len(cover)) + mime + desc + cover
            f["WM/Picture"] = [asf.ASFByteArrayAttribute(value)]
        f.save()
    elif key in ("wav", "aiff"):
        f = (mwave.WAVE if key == "wav" else maiff.AIFF)(path)
        f.add_tags()
        version = 3 if n % 2 == 0 else 4
        id3_frames(f.tags, n, cover, version)
        f.save(v2_version=version, padding=pad)
    elif key in ("wv", "mpc", "tta", "ape"):
        with open(path, "ab") as out:
            out.write(apev2_tag(n, cover))
            if n % 4 == 3:
                out.write(id3v1_tag(n))
    else:
        raise ValueError(key)


# ---- the tag area of a file: what is not audio -----------------------------------


def tag_area(key, path):
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        data = f.read(min(size, 4 << 20))
        f.seek(max(0, size - (4 << 20)))
        end = f.read()
    area = 0
    if key in ("mp3", "mp2", "wv", "mpc", "tta", "ape"):
        if data[:3] == b"ID3":
            area += 10 + ((data[6] & 0x7F) << 21 | (data[7] & 0x7F) << 14 | (data[8] & 0x7F) << 7 | (data[9] & 0x7F))
        pos = len(end)
        if end[pos - 128:pos - 125] == b"TAG":
            area += 128
            pos -= 128
        if end[pos - 32:pos - 24] == b"APETAGEX":
            ape_size, _, flags = struct.unpack("<III", end[pos - 20:pos - 8])
            area += ape_size + (32 if flags & 0x80000000 else 0)
        if key == "ape":
            # The descriptor and header of a Monkey's Audio file, seek table included.
            if data[:4] == b"MAC ":
                desc_bytes, header_bytes, seek_bytes = struct.unpack("<III", data[8:20])
                area += desc_bytes + header_bytes + seek_bytes
        return area
    if key == "flac":
        pos = 4
        while pos + 4 <= len(data):
            last = data[pos] & 0x80
            pos += 4 + int.from_bytes(data[pos + 1:pos + 4], "big")
            if last:
                break
        return pos
    if key in ("ogg", "opus", "spx"):
        pos = 0
        while data[pos:pos + 4] == b"OggS":
            granule = struct.unpack("<q", data[pos + 6:pos + 14])[0]
            if granule not in (0, -1):
                break
            segs = data[pos + 26]
            pos += 27 + segs + sum(data[pos + 27:pos + 27 + segs])
        return pos
    if key == "m4a":
        pos = 0
        with open(path, "rb") as f:
            while pos + 8 <= size:
                f.seek(pos)
                h = f.read(16)
                length = int.from_bytes(h[:4], "big")
                if length == 1:
                    length = int.from_bytes(h[8:16], "big")
                if length < 8:
                    break
                if h[4:8] != b"mdat":
                    area += length
                pos += length
        return area
    if key == "wma":
        return int.from_bytes(data[16:24], "little")
    if key in ("wav", "aiff"):
        little = key == "wav"
        pos = 12
        area = 12
        with open(path, "rb") as f:
            while pos + 8 <= size:
                f.seek(pos)
                h = f.read(8)
                length = int.from_bytes(h[4:8], "little" if little else "big")
                if h[:4] not in (b"data", b"SSND"):
                    area += 8 + length + (length & 1)
                else:
                    area += 8
                pos += 8 + length + (length & 1)
        return area
    raise ValueError(key)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--count", type=int, default=60, help="files per format (default 60)")
    parser.add_argument("--seconds", type=int, default=60, help="length of the encoded audio (default 60)")
    parser.add_argument("--formats", default=",".join(FORMATS))
    args = parser.parse_args()
    formats = [f for f in args.formats.split(",") if f]
    out = os.path.abspath(args.out)
    src = os.path.join(out, "sources")
    os.makedirs(src, exist_ok=True)
    manifest = os.path.join(out, "manifest.tsv")
    if os.path.exists(manifest):
        os.remove(manifest)
    start = time.time()
    print("bench set: encoding the sources in %s ..." % src, file=sys.stderr)
    sources = encode_sources(src, args.seconds)
    covers = make_covers(src)
    print("  covers: " + ", ".join("%s %d KB" % (k, len(v[0]) // 1024) for k, v in covers.items()), file=sys.stderr)
    lines = []
    for key in formats:
        keys = [k for k in sources if k.split("-")[0] == key]
        if not keys:
            continue
        folder = os.path.join(out, key)
        if os.path.isdir(folder):
            shutil.rmtree(folder)
        os.makedirs(folder)
        started = time.time()
        if key in ("mp3", "mp2"):
            audios = [strip_id3(open(sources[k], "rb").read()) for k in sorted(keys, reverse=True)]
        for n in range(args.count):
            name = os.path.join(folder, "%s-%04d.%s" % (key, n, key))
            if key in ("mp3", "mp2"):
                data, _ = make_mpeg(n, audios[n % len(audios)], covers)
                with open(name, "wb") as f:
                    f.write(data)
            else:
                shutil.copyfile(sources[sorted(keys)[n % len(keys)]], name)
                tag_with_mutagen(key, name, n, covers)
            cover = cover_of(n, covers) if has_tag(n) else None
            lines.append("%s\t%s\t%s\t%d\t%d" % (os.path.relpath(name, out), key,
                                                 title_of(n) if has_tag(n) else "", tag_area(key, name),
                                                 len(cover) if cover is not None else 0))
        print("  %s: %d files in %.1f s" % (key, args.count, time.time() - started), file=sys.stderr)
    # The mixed folder: every file again (hard links, no extra disk), in an
    # order that interleaves the formats as a user's folder sorted by name does.
    mixed = os.path.join(out, "mixed")
    if os.path.isdir(mixed):
        shutil.rmtree(mixed)
    os.makedirs(mixed)
    mixed_lines = []
    for line in lines:
        rel = line.split("\t", 1)[0]
        digest = hashlib.sha1(rel.encode()).hexdigest()[:8]
        name = os.path.join(mixed, digest + "-" + os.path.basename(rel))
        os.link(os.path.join(out, rel), name)
        mixed_lines.append(os.path.relpath(name, out) + "\t" + line.split("\t", 1)[1])
    with open(manifest + ".tmp", "w", encoding="utf-8") as f:
        f.write("\n".join(lines + mixed_lines) + "\n")
    os.replace(manifest + ".tmp", manifest)
    print("bench set: %d files a format, %d in the mixed folder, made in %.0f s" %
          (args.count, len(lines), time.time() - start), file=sys.stderr)


if __name__ == "__main__":
    main()
