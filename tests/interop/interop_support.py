"""Shared tools of the interoperability tests: running quillora (natively or
under Wine), making audio and images with lame and ffmpeg, and asking
ffprobe and ffmpeg about the results.

Only the standard library here; the tag checks that need mutagen live in
id3_expect.py.
"""

import concurrent.futures
import hashlib
import json
import os
import shlex
import shutil
import struct
import subprocess
import sys
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from wine_session import WineSession, run_program  # noqa: E402

TOOL_TIMEOUT = 120


class ToolMissing(Exception):
    pass


def need_tools(*names):
    missing = [n for n in names if shutil.which(n) is None]
    if missing:
        raise ToolMissing("missing tools: %s (scripts/setup.sh installs them)" % " ".join(missing))


def call(args, cwd=None, env=None, stdin=None):
    """Runs a tool and returns its standard output; raises with its message on failure."""
    proc = subprocess.run(args, cwd=cwd, env=env, input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=TOOL_TIMEOUT)
    if proc.returncode != 0:
        raise RuntimeError("%s failed (exit %d): %s" % (" ".join(args), proc.returncode,
                                                        proc.stderr.decode("utf-8", "replace")))
    return proc.stdout


# ---------------------------------------------------------------------------
# quillora

class Quillora:
    """The program under test: QUILLORA, run through EMULATOR on the Windows
    builds. Every call runs in the given folder with relative file names, so
    the same names work natively and under Wine."""

    def __init__(self, program, emulator):
        self.program = os.path.abspath(program)
        self.emulator = [a for a in emulator if a]
        if self.emulator and os.path.exists(self.emulator[0]):
            self.emulator[0] = os.path.abspath(self.emulator[0])
        self.session = WineSession([])

    @property
    def under_emulator(self):
        return bool(self.emulator)

    def env(self):
        env = dict(os.environ)
        # Arguments and file names are UTF-8 bytes; Wine converts them by
        # the locale, so it must be a UTF-8 one.
        env["LC_ALL"] = "C.UTF-8"
        return env

    def run(self, args, cwd):
        proc = run_program(self.emulator + [self.program] + list(args), bool(self.emulator),
                           cwd=cwd, env=self.env(), timeout=TOOL_TIMEOUT if not self.emulator else 60)
        return proc.returncode, proc.stdout, proc.stderr.decode("utf-8", "replace")

    def show(self, names, cwd):
        """`show --json` of the files, one call; a dict per name, in order."""
        code, out, err = self.run(["show", "--json", "--"] + list(names), cwd)
        lines = out.decode("utf-8").split("\n")
        if lines[-1] != "" or len(lines) - 1 != len(names):
            raise AssertionError("show --json gave %d lines for %d files (exit %d)\n%s\n%s"
                                 % (len(lines) - 1, len(names), code, out.decode("utf-8", "replace"), err))
        records = [json.loads(line) for line in lines[:-1]]
        for name, record in zip(names, records):
            if record["file"] != name:
                raise AssertionError("show --json answered %r for %r" % (record["file"], name))
        return records

    def start_session(self):
        """Under Wine, keeps one program running so that Wine's server and
        services stay up between the runs (seconds per run otherwise)."""
        self.session = WineSession(self.emulator, self.env())
        self.session.start()

    def stop_session(self):
        self.session.stop()


def main(doc, have_mutagen, tools, start):
    """The main program of an interoperability script: QUILLORA [EMULATOR...]
    on the command line, options for unittest in QUILLORA_TEST_ARGS. Checks
    that mutagen and the tools are there, calls start(quillora) (which makes
    the script's files and returns what to call at the end, or None), runs
    the script's tests with quillora's Wine session up, and exits with their
    result."""
    if len(sys.argv) < 2:
        sys.exit(doc)
    if not have_mutagen:
        sys.exit("mutagen is missing: the interoperability tests need python3-mutagen")
    try:
        need_tools(*tools)
    except ToolMissing as e:
        sys.exit(str(e))
    quillora = Quillora(sys.argv[1], sys.argv[2:])
    finish = start(quillora)
    quillora.start_session()
    try:
        argv = [sys.argv[0]] + shlex.split(os.environ.get("QUILLORA_TEST_ARGS", ""))
        program = unittest.main(module="__main__", argv=argv, exit=False)
    finally:
        quillora.stop_session()
        if finish is not None:
            finish()
    sys.exit(0 if program.result.wasSuccessful() else 1)


def parallel_map(function, items):
    """function over the items, a few at a time (the tools are separate
    processes, so threads suffice); results in the order of the items."""
    items = list(items)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(2, os.cpu_count() or 2)) as pool:
        return list(pool.map(function, items))


# ---------------------------------------------------------------------------
# audio

class Source:
    """An untagged audio file made by an encoder, with what we know of it
    from the way it was made."""

    def __init__(self, name, path, encoder, pcm_digest):
        self.name = name
        self.path = path
        self.encoder = encoder              # "lame" or "ffmpeg"
        with open(path, "rb") as f:
            self.data = f.read()
        self.header_flags = first_frame_flags(self.data[:4])
        self.pcm_hash = pcm_digest


def first_frame_flags(data):
    """The flag bits of the first MPEG audio frame header of an untagged
    stream (it starts at offset 0 for the files we make)."""
    b1, b2, b3 = data[1], data[2], data[3]
    if data[0] != 0xFF or b1 < 0xE0:
        raise ValueError("stream does not start with a frame header")
    return {"crc": (b1 & 1) == 0, "private": bool(b2 & 1), "copyright": bool(b3 & 8),
            "original": bool(b3 & 4)}


def make_wav(path, seconds, rate=44100, channels=2, frequency=440):
    call(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
          "sine=frequency=%d:sample_rate=%d:duration=%s" % (frequency, rate, seconds),
          "-ac", str(channels), path])


# The sources: durations of 2.3 and 1.7 seconds make truncating (1.7 -> 1)
# and rounding up (2.3 -> 3) show; every file lasts about 2 seconds.
SOURCE_RECIPES = [
    # name, extension, encoder, input wav, arguments
    ("lame_cbr128", ".mp3", "lame", "long", ["-b", "128"]),
    ("lame_vbr_v2", ".mp3", "lame", "short", ["-V", "2"]),
    ("lame_mpeg2_22k_crc", ".mp3", "lame", "long", ["-b", "64", "-p", "-c", "-o", "--resample", "22.05"]),
    ("lame_mpeg25_8k_mono_vbr", ".mp3", "lame", "short", ["-m", "m", "-V", "5", "--resample", "8"]),
    ("lame_mono_vbr", ".mp3", "lame", "short", ["-m", "m", "-V", "5"]),
    ("ffmpeg_mp2", ".mp2", "ffmpeg", "long", ["-c:a", "mp2", "-b:a", "192k"]),
]


def make_sources(folder):
    wavs = {"long": os.path.join(folder, "long.wav"), "short": os.path.join(folder, "short.wav")}
    make_wav(wavs["long"], "2.3")
    make_wav(wavs["short"], "1.7", frequency=660)
    sources = {}
    for name, ext, encoder, wav, args in SOURCE_RECIPES:
        path = os.path.join(folder, name + ext)
        if encoder == "lame":
            call(["lame", "--quiet"] + args + [wavs[wav], path])
        else:
            call(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wavs[wav]] + args + [path])
    for wav in wavs.values():
        os.remove(wav)
    paths = [os.path.join(folder, name + ext) for name, ext, _, _, _ in SOURCE_RECIPES]
    hashes = parallel_map(pcm_hash, paths)
    for (name, ext, encoder, _, _), path, digest in zip(SOURCE_RECIPES, paths, hashes):
        sources[name] = Source(name, path, encoder, digest)
    return sources


def ffprobe(path):
    """Sample rate, channels, duration (seconds, float) and bit rate (bit/s)
    of the first audio stream."""
    out = call(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                "stream=sample_rate,channels,duration,bit_rate", "-of", "json", path])
    stream = json.loads(out)["streams"][0]
    return {"Samplerate": int(stream["sample_rate"]), "channels": int(stream["channels"]),
            "duration": float(stream["duration"]), "bit_rate": int(stream["bit_rate"])}


def pcm_hash(path):
    """SHA-256 of the audio that ffmpeg decodes from the file."""
    pcm = call(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-f", "s16le", "-"])
    if not pcm:
        raise RuntimeError("ffmpeg decoded nothing from %s" % path)
    return hashlib.sha256(pcm).hexdigest()


# ---------------------------------------------------------------------------
# images

def make_png(width, height):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    rows = b"".join(b"\x00" + b"".join(bytes((x * 12 % 256, y * 20 % 256, 90)) for x in range(width))
                    for y in range(height))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def make_jpeg(path, width, height, noise=False):
    """A baseline JPEG made by ffmpeg; noise makes it large."""
    if noise:
        source = "nullsrc=s=%dx%d,geq=lum='random(1)*255':cb=128:cr=128" % (width, height)
    else:
        source = "color=c=0x3366cc:s=%dx%d" % (width, height)
    call(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-frames:v", "1",
          "-q:v", "2", "-pix_fmt", "yuvj420p", path])
    with open(path, "rb") as f:
        return f.read()
