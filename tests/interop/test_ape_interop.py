#!/usr/bin/python3
"""Interoperability of our APE tag support and lossless stream readers.

    test_ape_interop.py QUILLORA [EMULATOR...]

QUILLORA is the built quillora program; on the Windows builds EMULATOR is the
command that runs it under Wine (scripts/wine-run.sh win64), natively it is
empty. QUILLORA_TEST_ARGS passes options to unittest ("-v -k Remove").

The files: WavPack lossless, hybrid and float files made by wavpack, Musepack
(stream version 8) by mpcenc, TTA by ffmpeg, Monkey's Audio by the Java
encoder of libjmac-java, and OptimFROG integer and float files built from the
published header layout (no encoder of it is free), as is a Monkey's Audio
file with the header of versions before 3.98. They are tagged by
mutagen or by wvtag (texts, a JPEG cover, an item unknown to us), some with
an ID3v1 tag after the APE tag. An MP3 file made by lame carries an APE tag
and an ID3v1 tag, as some taggers leave them. The checks:

- our load gives what mutagen reads, key by key, and the stream properties
  the encoders' own tools report (wvunpack -s, mpcdec, ffprobe);
- after `quillora set` (more text and a new cover, so the tag grows) mutagen
  reads back every item we wrote and every item we did not touch, the bytes
  in front of the old tag are unchanged, the ID3v1 tag is still last and
  ffmpeg decodes the same audio;
- `quillora remove` leaves exactly the bytes in front of the tag;
- an MP3 file keeps its APE tag untouched through a save of its ID3 tags.
"""

import hashlib
import os
import re
import shutil
import struct
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import interop_support as support  # noqa: E402

try:
    from mutagen.apev2 import APEv2, APEValue, BINARY
    from mutagen.id3 import ID3
except ImportError:  # reported by main()
    APEv2 = None

Q = None
W = None

JMAC = "/usr/share/java/jmac.jar"

# name, how it is made, the tagger, with an ID3v1 tag after the APE tag
SOURCES = [
    ("lossless.wv", "wavpack", "mutagen", False),
    ("hybrid.wv", "wavpack-hybrid", "wvtag", True),
    ("float.wv", "wavpack-float", "wvtag", False),
    ("mono.wv", "wavpack-mono", "mutagen", True),
    ("standard.mpc", "mpcenc", "mutagen", False),
    ("mono.mpc", "mpcenc-mono", "mutagen", True),
    ("stereo.tta", "ffmpeg-tta", "mutagen", True),
    ("mono24.tta", "ffmpeg-tta-24", "mutagen", False),
    ("normal.ape", "jmac-2", "mutagen", False),
    ("extra.ape", "jmac-4", "mutagen", True),
    ("integer.ofr", "ofr-int", "mutagen", False),
    ("float.ofs", "ofr-float", "mutagen", True),
    ("old3950.ape", "mac-old", "mutagen", True),
]

# Keys our mapping reads, as the taggers write them (any case).
TAG_TEXTS = {
    "Title": "Nocturne – 夜曲",
    "Artist": "Amélie Rousseau",
    "Album": "Pièces",
    "Year": "2017",
    "Genre": "Classical",
    "Comment": "Prise unique",
    "Track": "3/12",
    "Composer": "Chopin",
    "Album Artist": "Ensemble Ü",
    "DISCNUMBER": "1/2",
    "Lyrics": "la la",
    "BPM": "96",
}
UNTOUCHED = {"REPLAYGAIN_TRACK_GAIN": "-3.20 dB", "Custom Key": "keep me ✓"}

# record field -> (key, rule): "as" as stored, "right" trimmed right
FIELD_KEYS = [
    ("Title", "TITLE", "as"), ("Artist", "ARTIST", "as"), ("Album", "ALBUM", "as"), ("Year", "YEAR", "as"),
    ("Genre", "GENRE", "as"), ("Comment", "COMMENT", "as"), ("TrackNr", "TRACK", "as"),
    ("Composer", "COMPOSER", "as"), ("AlbumArtist", "ALBUM ARTIST", "right"), ("DiscNr", "DISCNUMBER", "right"),
    ("Lyrics", "LYRICS", "as"), ("BPM", "BPM", "as"),
]

SET_FIELDS = {
    "Title": "新的标题 Nouveau titre, plus long que l'ancien",
    "Artist": "Zoë & 王菲",
    "Album": "Ålbum 🎵",
    "Year": "2021",
    "TrackNr": "5/9",
    "DiscNr": "2/3",
    "AlbumArtist": "Ensemble Ö",
    "Comment": "Un commentaire nettement plus long " * 20,
}


# ---------------------------------------------------------------------------
# OptimFROG files: the 23-byte header of the published layout, then bytes
# that stand for the compressed stream.

def make_ofr(path, samples_per_channel, channels, rate, sample_type):
    total = samples_per_channel * channels
    header = b"OFR " + struct.pack("<IIHBBIHB", 15, total & 0xFFFFFFFF, total >> 32, sample_type,
                                   channels - 1, rate, 0x0130, 40)
    body = bytes((i * 37 + 11) % 256 for i in range(30000))
    with open(path, "wb") as f:
        f.write(header + body)


def make_old_mac(path):
    """Monkey's Audio before version 3980: "MAC ", the version and the
    30-byte header (Normal, 16 bit stereo at 44.1 kHz, two frames of which
    the last holds 100000 blocks: 294912 + 100000 samples, 8.95 s)."""
    header = b"MAC " + struct.pack("<HHHHIIIIII", 3950, 2000, 0, 2, 44100, 44, 0, 2, 100000, 0)
    body = bytes((i * 53 + 7) % 256 for i in range(30000))
    with open(path, "wb") as f:
        f.write(header + body)


def make_source(folder, name, how):
    path = os.path.join(folder, name)
    wav = os.path.join(folder, "stereo.wav")
    mono = os.path.join(folder, "mono.wav")
    if how.startswith("wavpack"):
        extra = {"wavpack": [], "wavpack-hybrid": ["-b256"], "wavpack-float": [], "wavpack-mono": []}[how]
        source = {"wavpack-float": os.path.join(folder, "float.wav"), "wavpack-mono": mono}.get(how, wav)
        support.call(["wavpack", "-q", "-y"] + extra + [source, "-o", path])
    elif how.startswith("mpcenc"):
        source = mono if how.endswith("mono") else wav
        support.call(["mpcenc", "--silent", "--overwrite", "--standard", source, path])
    elif how.startswith("ffmpeg-tta"):
        args = ["-i", wav] if how == "ffmpeg-tta" else ["-i", os.path.join(folder, "mono24.wav")]
        support.call(["ffmpeg", "-nostdin", "-v", "error", "-y"] + args + ["-c:a", "tta", path])
    elif how.startswith("jmac"):
        support.call(["java", "-jar", JMAC, "c" + how[-1], wav, path])
    elif how == "ofr-int":
        make_ofr(path, 101430, 2, 44100, 2)
    elif how == "ofr-float":
        make_ofr(path, 96000, 1, 48000, 8)
    elif how == "mac-old":
        make_old_mac(path)
    return path


def tag_with_mutagen(path, jpeg, id3v1):
    tag = APEv2()
    for key, value in TAG_TEXTS.items():
        tag[key] = value
    for key, value in UNTOUCHED.items():
        tag[key] = value
    tag["Cover Art (Front)"] = APEValue(b"cover.jpg\x00" + jpeg, BINARY)
    tag.save(path)
    if id3v1:
        add_id3v1(path)


def tag_with_wvtag(path, cover_path, id3v1):
    args = ["wvtag", "-q"]
    for key, value in list(TAG_TEXTS.items()) + list(UNTOUCHED.items()):
        args += ["-w", "%s=%s" % (key, value)]
    args += ["--write-binary-tag", "Cover Art (Front)=@" + cover_path, path]
    support.call(args)
    if id3v1:
        add_id3v1(path)


def add_id3v1(path):
    v1 = b"TAG" + b"ID3v1 title".ljust(30, b"\0") + b"ID3v1 artist".ljust(30, b"\0") + b"".ljust(30, b"\0")
    v1 += b"2001" + b"v1 comment".ljust(28, b"\0") + b"\0\x07\x0d"
    with open(path, "ab") as f:
        f.write(v1)


def ape_tag_start(data):
    """Offset of the APE tag (its header included) at the end of the data,
    in front of an ID3v1 tag; the length of the data when there is none."""
    end = len(data) - 128 if data[-128:-125] == b"TAG" else len(data)
    if data[end - 32:end - 24] != b"APETAGEX":
        return end
    start = end - struct.unpack("<I", data[end - 20:end - 16])[0]
    return start - 32 if data[start - 32:start - 24] == b"APETAGEX" else start


def audio_hash(path):
    """SHA-256 of the bytes in front of the APE tag."""
    with open(path, "rb") as f:
        data = f.read()
    return hashlib.sha256(data[:ape_tag_start(data)]).hexdigest()


def decodable(name):
    """ffmpeg decodes the file up to its tags. Not OptimFROG (our files are
    headers only), nor Musepack with an ID3v1 tag after the APE tag: there
    ffmpeg does not find the APE tag and takes it for audio packets."""
    if name.endswith((".ofr", ".ofs")) or name.startswith("old"):
        return False
    return not (name.endswith(".mpc") and any(n == name and v1 for n, _, _, v1 in SOURCES))


class World:
    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="quillora-ape-interop-")
        f = self.folder
        self.jpeg = support.make_jpeg(os.path.join(f, "cover.jpg"), 20, 20)
        self.new_png = support.make_png(40, 30)
        with open(os.path.join(f, "new_cover.png"), "wb") as out:
            out.write(self.new_png)
        # 2.3 seconds: a rounded duration of 2 shows that it is rounded, not truncated.
        support.make_wav(os.path.join(f, "stereo.wav"), "2.3")
        support.make_wav(os.path.join(f, "mono.wav"), "1.7", rate=48000, channels=1, frequency=660)
        support.call(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", os.path.join(f, "stereo.wav"),
                      "-c:a", "pcm_f32le", os.path.join(f, "float.wav")])
        support.call(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", os.path.join(f, "mono.wav"),
                      "-c:a", "pcm_s24le", "-ar", "96000", os.path.join(f, "mono24.wav")])
        self.names = [name for name, _, _, _ in SOURCES]
        self.untagged = {}
        for name, how, tagger, id3v1 in SOURCES:
            path = make_source(f, name, how)
            with open(path, "rb") as src:
                self.untagged[name] = src.read()
            if tagger == "mutagen":
                tag_with_mutagen(path, self.jpeg, id3v1)
            else:
                tag_with_wvtag(path, os.path.join(f, "cover.jpg"), id3v1)
        self.pcm = dict(zip(self.names, support.parallel_map(
            lambda n: support.pcm_hash(self.path(n)) if decodable(n) else None, self.names)))
        self.make_mp3()

    def make_mp3(self):
        self.mp3 = "ape_id3v1.mp3"
        path = self.path(self.mp3)
        support.call(["lame", "--quiet", "-b", "128", os.path.join(self.folder, "stereo.wav"), path])
        tag = APEv2()
        tag["Title"] = "APE title of an MP3"
        tag["Custom Key"] = "keep me"
        tag.save(path)
        add_id3v1(path)
        self.mp3_pcm = support.pcm_hash(path)

    def path(self, name):
        return os.path.join(self.folder, name)


def record_from_mutagen(path):
    tag = APEv2(path)
    values = {k.upper(): str(v) for k, v in reversed(list(tag.items())) if v.kind != BINARY}
    expected = {}
    for field, key, rule in FIELD_KEYS:
        value = values.get(key, "")
        expected[field] = value.rstrip("".join(chr(c) for c in range(33))) if rule == "right" else value
    expected["Lyrics"] = expected["Lyrics"].replace("\r\n", "\n").replace("\n", "\r\n")
    return expected


def wvunpack_report(path):
    out = support.call(["wvunpack", "-s", path]).decode("utf-8", "replace")
    source = re.search(r"source:\s+(\d+)-bit (ints|floats) at (\d+) Hz", out)
    duration = re.search(r"duration:\s+(\d+):(\d+):([\d.]+)", out)
    return {"Bits": int(source.group(1)), "Samplerate": int(source.group(3)),
            "Channels": int(re.search(r"channels:\s+(\d+)", out).group(1)),
            "Duration": int(duration.group(1)) * 3600 + int(duration.group(2)) * 60 + float(duration.group(3)),
            "Bitrate": int(re.search(r"ave bitrate:\s+(\d+) kbps", out).group(1))}


class Load(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.records = dict(zip(W.names, Q.show(W.names, W.folder)))

    def test_fields_match_mutagen(self):
        for name in W.names:
            with self.subTest(name):
                record = self.records[name]
                self.assertTrue(record["ok"], record["error"])
                self.assertTrue(record["TagExists"])
                self.assertEqual(record["FileProperties"]["TagVersion"], "APEv2")
                for field, value in record_from_mutagen(W.path(name)).items():
                    self.assertEqual(record[field], value, field)

    def test_cover_matches_the_item(self):
        for name in W.names:
            with self.subTest(name):
                out = name + ".cover"
                code, _, err = Q.run(["cover", name, "--out", out], W.folder)
                self.assertEqual(code, 0, err)
                with open(W.path(out), "rb") as f:
                    self.assertEqual(f.read(), W.jpeg)

    def test_wavpack_properties_match_wvunpack(self):
        for name in [n for n in W.names if n.endswith(".wv")]:
            with self.subTest(name):
                props = self.records[name]["FileProperties"]
                report = wvunpack_report(W.path(name))
                self.assertEqual(props["Samplerate"], report["Samplerate"])
                self.assertEqual(props["BitDepth"], report["Bits"])
                self.assertEqual(props["Channels"], {1: "mono", 2: "stereo"}[report["Channels"]])
                self.assertEqual(props["Duration"], round(report["Duration"]))
                # Our bit rate counts the tags as well.
                self.assertLessEqual(abs(props["Bitrate"] - report["Bitrate"]), report["Bitrate"] * 0.1 + 2)
                lossy = name.startswith("hybrid")
                self.assertEqual(props["Encoder"], "WAV Pack 4" + (" DualStream" if lossy else " Lossless"))

    def test_other_properties_match_ffprobe_and_mpcdec(self):
        for name in [n for n in W.names if n.endswith((".mpc", ".tta", ".ape")) and decodable(n)]:
            with self.subTest(name):
                props = self.records[name]["FileProperties"]
                out = support.call(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                    "stream=sample_rate,channels,bits_per_raw_sample,duration", "-of",
                                    "default=nw=1", W.path(name)]).decode()
                probe = dict(line.split("=", 1) for line in out.split())
                self.assertEqual(props["Samplerate"], int(probe["sample_rate"]))
                self.assertEqual(props["Channels"], {"1": "mono", "2": "stereo"}[probe["channels"]])
                if name.endswith(".mpc"):
                    # ffprobe's length of version 8 streams is not right; mpcdec counts the samples.
                    proc = support.subprocess.run(["mpcdec", W.path(name), os.devnull],
                                                  stdout=support.subprocess.PIPE, stderr=support.subprocess.PIPE,
                                                  timeout=support.TOOL_TIMEOUT)
                    samples = int(re.search(rb"(\d+) samples decoded", proc.stdout + proc.stderr).group(1))
                    self.assertEqual(props["Duration"], round(samples / props["Samplerate"]))
                    self.assertEqual(props["BitDepth"], 16)
                    self.assertEqual(props["Encoder"], "Musepack, profile: Standard")
                else:
                    self.assertEqual(props["Duration"], round(float(probe["duration"])))
                    self.assertEqual(props["BitDepth"], int(probe["bits_per_raw_sample"]))
                    encoder = "True Audio" if name.endswith(".tta") else "Monkey's Audio 3.99"
                    self.assertEqual(props["Encoder"], encoder)
                size = os.path.getsize(W.path(name))
                self.assertEqual(props["FileSize"], size)
                self.assertLessEqual(abs(props["Bitrate"] - size * 8 / 1000 / props["Duration"]),
                                     size * 8 / 1000 / props["Duration"] * 0.3)

    def test_synthetic_properties_match_the_headers_we_built(self):
        expected = {"integer.ofr": ("Stereo", 44100, 16, 2, "Optim Frog 4.519"),
                    "float.ofs": ("Mono", 48000, 32, 2, "Optim Frog 4.519 DualStream"),
                    "old3950.ape": ("stereo", 44100, 16, 9, "Monkey's Audio 3.95")}
        for name, (channels, rate, bits, duration, encoder) in expected.items():
            with self.subTest(name):
                props = self.records[name]["FileProperties"]
                self.assertEqual(props["Channels"], channels)
                self.assertEqual(props["Samplerate"], rate)
                self.assertEqual(props["BitDepth"], bits)
                self.assertEqual(props["Duration"], duration)
                self.assertEqual(props["Encoder"], encoder)
                size = os.path.getsize(W.path(name))
                if name.endswith(".ape"):  # rounded
                    self.assertEqual(props["Bitrate"], round(size * 8 / 1000 / duration))
                else:  # integer division
                    self.assertEqual(props["Bitrate"], size * 8 // 1000 // duration)


class SaveAndRemove(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(W.folder, "saved")
        os.makedirs(cls.folder, exist_ok=True)
        for name in W.names:
            shutil.copy(W.path(name), os.path.join(cls.folder, name))
        args = ["set"] + W.names + ["--%s=%s" % kv for kv in SET_FIELDS.items()] + ["--cover=../new_cover.png"]
        cls.set_result = Q.run(args, cls.folder)

    def path(self, name):
        return os.path.join(self.folder, name)

    def test_1_set_succeeds_and_the_audio_is_unchanged(self):
        code, _, err = self.set_result
        self.assertEqual(code, 0, err)
        for name in W.names:
            with self.subTest(name):
                self.assertEqual(audio_hash(self.path(name)), audio_hash(W.path(name)))
                if decodable(name):
                    self.assertEqual(support.pcm_hash(self.path(name)), W.pcm[name])

    def test_2_mutagen_reads_what_we_wrote_and_what_we_did_not_touch(self):
        for name in W.names:
            with self.subTest(name):
                after = APEv2(self.path(name))
                self.assertEqual(str(after["TITLE"]), SET_FIELDS["Title"])
                self.assertEqual(str(after["ARTIST"]), SET_FIELDS["Artist"])
                self.assertEqual(str(after["ALBUM"]), SET_FIELDS["Album"])
                self.assertEqual(str(after["YEAR"]), SET_FIELDS["Year"])
                self.assertEqual(str(after["TRACK"]), SET_FIELDS["TrackNr"])
                self.assertEqual(str(after["DISCNUMBER"]), SET_FIELDS["DiscNr"])
                self.assertEqual(str(after["ALBUM ARTIST"]), SET_FIELDS["AlbumArtist"])
                self.assertEqual(str(after["COMMENT"]), SET_FIELDS["Comment"])
                for key in ("Genre", "Composer", "Lyrics", "BPM"):
                    self.assertEqual(str(after[key]), TAG_TEXTS[key], key)
                for key, value in UNTOUCHED.items():
                    self.assertEqual(str(after[key]), value, key)
                cover = after["Cover Art (Front)"]
                self.assertEqual(cover.kind, BINARY)
                self.assertEqual(bytes(cover.value), b"file.png\x00" + W.new_png)

    def test_3_the_id3v1_tag_stays_last_and_is_updated(self):
        for name, _, _, id3v1 in SOURCES:
            with self.subTest(name):
                with open(self.path(name), "rb") as f:
                    data = f.read()
                self.assertEqual(data[-128:-125] == b"TAG", id3v1)
                if id3v1:
                    self.assertEqual(data[-35:-31], b"2021")
                    self.assertEqual(data[-2], 5)  # track 5 of the ID3v1.1 tag

    def test_4_remove_leaves_the_bytes_in_front_of_the_tag(self):
        folder = os.path.join(W.folder, "removed")
        os.makedirs(folder, exist_ok=True)
        for name in W.names:
            shutil.copy(W.path(name), os.path.join(folder, name))
        code, _, err = Q.run(["remove"] + W.names, folder)
        self.assertEqual(code, 0, err)
        for name in W.names:
            with self.subTest(name):
                # ffmpeg writes a tag of its own into TTA files; the taggers replaced it.
                untagged = W.untagged[name]
                with open(os.path.join(folder, name), "rb") as f:
                    self.assertEqual(f.read(), untagged[:ape_tag_start(untagged)])


class Mp3WithApeTag(unittest.TestCase):
    def test_the_ape_tag_of_an_mp3_file_survives_a_save(self):
        folder = os.path.join(W.folder, "mp3")
        os.makedirs(folder, exist_ok=True)
        shutil.copy(W.path(W.mp3), os.path.join(folder, W.mp3))
        path = os.path.join(folder, W.mp3)
        before = APEv2(path)
        (record,) = Q.show([W.mp3], folder)
        self.assertTrue(record["ok"], record["error"])
        self.assertFalse(record["TagExists"])  # the APE tag of an MP3 file is not read
        code, _, err = Q.run(["set", W.mp3, "--Title=ID3 title", "--TrackNr=4"], folder)
        self.assertEqual(code, 0, err)
        after = APEv2(path)
        self.assertEqual(dict(after.items()), dict(before.items()))
        self.assertEqual(str(ID3(path)["TIT2"]), "ID3 title")
        with open(path, "rb") as f:
            data = f.read()
        self.assertEqual(data[-128:-125], b"TAG")
        self.assertEqual(data[-125:-114], b"ID3 title\0\0")
        self.assertEqual(data[-2], 4)
        self.assertEqual(support.pcm_hash(path), W.mp3_pcm)


def start(quillora):
    global Q, W
    if not os.path.exists(JMAC):
        sys.exit("libjmac-java is missing: %s (scripts/setup.sh installs it)" % JMAC)
    Q, W = quillora, World()
    return lambda: shutil.rmtree(W.folder, ignore_errors=True)


if __name__ == "__main__":
    support.main(__doc__, APEv2 is not None,
                 ["ffmpeg", "ffprobe", "wavpack", "wvunpack", "wvtag", "mpcenc", "mpcdec", "lame", "java"], start)
