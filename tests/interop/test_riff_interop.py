#!/usr/bin/python3
"""Interoperability of the WAV, AIFF and DSF support.

    test_riff_interop.py QUILLORA [EMULATOR...]

QUILLORA is the built quillora program; on the Windows builds EMULATOR is the
command that runs it under Wine (scripts/wine-run.sh win64), natively it is
empty. QUILLORA_TEST_ARGS passes options to unittest ("-v -k Remove").

sox and ffmpeg make WAVE files (8-bit unsigned, 16 and 24-bit, 32-bit float,
WAVE_FORMAT_EXTENSIBLE, four channels), AIFF and AIFF-C files (16, 24-bit,
'NONE' and 'fl32'); DSF files, which no Debian tool writes, are built here
from the published layout. ffmpeg (INFO list; ID3v2.4 in AIFF), mutagen (ID3
chunk, with covers) and kid3-cli (ID3 chunk and INFO list) tag them. The
checks:

- our load gives the fields mutagen reads in the ID3 chunk, or, for a WAVE
  file with an INFO list alone, the fields ffprobe reads there; the stream
  properties agree with ffprobe; the cover is mutagen's;
- after `quillora set` ffmpeg decodes the same audio, ffprobe reads the file,
  mutagen reads every field we wrote and every frame we did not touch, and
  the INFO list holds the new texts and keeps the sub-chunks we do not map;
- `quillora remove` leaves the audio and no tag.
"""

import io
import json
import os
import random
import shutil
import struct
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import interop_support as support  # noqa: E402

try:
    import id3_expect
    from mutagen.aiff import AIFF
    from mutagen.dsf import DSF
    from mutagen.id3 import APIC, COMM, TALB, TCOM, TCON, TDRC, TIT2, TPE1, TPE2, TPUB, TRCK, TXXX, TYER
    from mutagen.wave import WAVE
except ImportError:  # reported by main()
    WAVE = None

Q = None
W = None


# ---------------------------------------------------------------------------
# containers, read here for the checks

def chunks(data):
    """(id, content offset, content size) of the top-level chunks of a RIFF
    (little-endian sizes) or FORM (big-endian) file; DSF is read apart."""
    big = data[:4] == b"FORM"
    fmt = ">I" if big else "<I"
    found, pos = [], 12
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack(fmt, data[pos + 4:pos + 8])[0]
        found.append((cid, pos + 8, size))
        pos += 8 + size + (size & 1)
    return found


def chunk_content(data, wanted):
    """The content of the last chunk whose id is one of `wanted`, or None."""
    content = None
    for cid, start, size in chunks(data):
        if cid in wanted:
            content = data[start:start + size]
    return content


def id3_bytes(path):
    """The ID3v2 tag of the file as stored: the ID3 chunk of WAVE and AIFF
    files, the bytes at the metadata pointer of a DSF file; None without."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] == b"DSD ":
        pointer = struct.unpack("<Q", data[20:28])[0]
        return data[pointer:] if pointer else None
    return chunk_content(data, (b"id3 ", b"ID3 "))


def info_list(path):
    """The sub-chunks of the LIST/INFO chunk as (id, value bytes) pairs, in
    file order; None without one."""
    with open(path, "rb") as f:
        data = f.read()
    content = None
    for cid, start, size in chunks(data):
        if cid == b"LIST" and data[start:start + 4] == b"INFO":
            content = data[start + 4:start + size]
    if content is None:
        return None
    items, pos = [], 0
    while pos + 8 <= len(content):
        sid, size = content[pos:pos + 4], struct.unpack("<I", content[pos + 4:pos + 8])[0]
        items.append((sid, content[pos + 8:pos + 8 + size]))
        pos += 8 + size + (size & 1)
    return items


def info_text(items, sid):
    for item_id, value in items or []:
        if item_id == sid:
            return value.rstrip(b"\0").decode("latin-1").rstrip()
    return None


def mutagen_tags(path):
    ext = os.path.splitext(path)[1].lower()
    cls = WAVE if ext == ".wav" else DSF if ext == ".dsf" else AIFF
    return cls(path).tags


# ---------------------------------------------------------------------------
# making the files

def make_dsf(path, seconds, channels, seed):
    """A DSF file: DSD chunk, fmt chunk, data chunk of one 4096-byte block per
    channel for every 32768 samples (sample rate 2,822,400 Hz, 1 bit), no
    metadata. The bits are random, which ffmpeg decodes to noise."""
    rate, block = 2822400, 4096
    samples = int(rate * seconds)
    blocks = -(-samples // (block * 8))
    audio = random.Random(seed).randbytes(blocks * block * channels)
    channel_type = {1: 1, 2: 2}[channels]
    fmt = (b"fmt " + struct.pack("<QIIIIIIQII", 52, 1, 0, channel_type, channels, rate, 1, samples, block, 0))
    data = b"data" + struct.pack("<Q", 12 + len(audio)) + audio
    total = 28 + len(fmt) + len(data)
    with open(path, "wb") as f:
        f.write(b"DSD " + struct.pack("<QQQ", 28, total, 0) + fmt + data)


# name, maker, arguments, tagger. ffmpeg and sox get a generated sine; the
# durations (1.3 and 2.6 s) make truncating and rounding up show.
SOURCES = [
    ("ff_u8_info.wav", "ffmpeg", ["-c:a", "pcm_u8"], "ffmpeg"),
    ("ff_s16_stereo_info.wav", "ffmpeg", ["-c:a", "pcm_s16le", "-ac", "2", "-ar", "44100"], "ffmpeg"),
    ("ff_s24_ext_mutagen.wav", "ffmpeg", ["-c:a", "pcm_s24le"], "mutagen"),
    ("ff_f32_ext_kid3.wav", "ffmpeg", ["-c:a", "pcm_f32le"], "kid3"),
    ("sox_u8_kid3.wav", "sox", ["-b", "8"], "kid3"),
    ("sox_s16_mutagen24.wav", "sox", ["-b", "16"], "mutagen24"),
    ("sox_s24_ext_info.wav", "sox", ["-b", "24"], "ffmpeg"),
    ("sox_float_mutagen.wav", "sox", ["-e", "floating-point", "-b", "32"], "mutagen"),
    ("sox_4ch_mutagen.wav", "sox", ["-b", "16", "-c", "4"], "mutagen"),
    ("ff_s16_mutagen.aiff", "ffmpeg", ["-c:a", "pcm_s16be"], "mutagen"),
    ("ff_s24_id3v24.aiff", "ffmpeg", ["-c:a", "pcm_s24be", "-ac", "2"], "ffmpeg"),
    ("ff_f32_aifc_mutagen.aif", "ffmpeg", ["-c:a", "pcm_f32be"], "mutagen"),
    ("sox_aifc_kid3.aif", "sox", ["-b", "16", "-t", "aifc"], "kid3"),
    ("sox_s16_mutagen24.aif", "sox", ["-b", "16", "-c", "2"], "mutagen24"),
    ("synth_stereo_mutagen.dsf", "dsf", [2, 2.0], "mutagen"),
    ("synth_mono_mutagen24.dsf", "dsf", [1, 1.5], "mutagen24"),
    ("synth_stereo_untagged.dsf", "dsf", [2, 1.0], None),
]

FFMPEG_FIELDS = {"title": "FF Title", "artist": "FF Artist", "album": "FF Album", "date": "2014",
                 "genre": "Ambient", "comment": "FF comment", "track": "6", "copyright": "FF Label",
                 "encoded_by": "FF Encoder"}


def tag_with_mutagen(path, index, version, cover):
    ext = os.path.splitext(path)[1].lower()
    f = (WAVE if ext == ".wav" else DSF if ext == ".dsf" else AIFF)(path)
    f.add_tags()
    t = f.tags
    t.add(TIT2(encoding=3, text="Titre %d – 标题" % index))
    t.add(TPE1(encoding=3, text="Zoë Lefèvre"))
    t.add(TALB(encoding=1, text="Album Ü"))
    t.add(TPE2(encoding=1, text="Album Artist"))
    t.add(TCOM(encoding=0, text="Composer"))
    t.add(TCON(encoding=0, text="(8)"))
    t.add(TRCK(encoding=0, text="%d/12" % (index + 1)))
    t.add(TPUB(encoding=1, text="Label Ö"))
    t.add((TYER if version == 3 else TDRC)(encoding=0, text="2011"))
    t.add(COMM(encoding=1, lang="eng", desc="", text="Un commentaire, 评论"))
    t.add(TXXX(encoding=1, desc="KEEP", text="keep me ✓"))
    if index % 2 == 0:
        t.add(APIC(encoding=0, mime="image/png", type=4, desc="back", data=cover["png"]))
        t.add(APIC(encoding=1, mime="image/jpeg", type=3, desc="front", data=cover["jpeg"]))
    f.save(v2_version=version)


def tag_with_kid3(path):
    commands = ["set title 'Kid Title' 2", "set artist 'Kid Ärtist' 2", "set album 'Kid Album' 2",
                "set date 2008 2", "set tracknumber 3 2", "set genre Jazz 2", "set comment 'Kid comment' 2"]
    if path.endswith(".wav"):
        commands += ["set title 'Info Title' 3", "set artist 'Info Artist' 3", "set album 'Info Album' 3",
                     "set date 2007 3", "set genre Rock 3"]
    args = ["kid3-cli"]
    for c in commands:
        args += ["-c", c]
    support.call(args + [path])


class World:
    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="quillora-riff-interop-")
        self.cover = {"png": support.make_png(24, 16),
                      "jpeg": support.make_jpeg(os.path.join(self.folder, "cover.jpg"), 20, 20)}
        self.new_png = support.make_png(40, 30)
        with open(self.path("new_cover.png"), "wb") as f:
            f.write(self.new_png)
        for index, (name, maker, args, tagger) in enumerate(SOURCES):
            path = self.path(name)
            seconds = "2.6" if index % 2 else "1.3"
            if maker == "ffmpeg":
                meta = []
                if tagger == "ffmpeg":
                    for key, value in FFMPEG_FIELDS.items():
                        meta += ["-metadata", "%s=%s" % (key, value)]
                    if not name.endswith(".wav"):
                        meta += ["-write_id3v2", "1"]
                fmt = ["-f", "aiff"] if not name.endswith(".wav") else []
                support.call(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=8000:duration=" + seconds]
                             + args + meta + fmt + [path])
            elif maker == "sox":
                kind = [] if "-t" in args else ["-t", "wav" if name.endswith(".wav") else "aiff"]
                support.call(["sox", "-n", "-r", "8000"] + args + kind + [path, "synth", seconds, "sine", "440"])
            else:
                make_dsf(path, args[1], args[0], index)
            if tagger and tagger.startswith("mutagen"):
                tag_with_mutagen(path, index, 4 if tagger == "mutagen24" else 3, self.cover)
            elif tagger == "kid3":
                tag_with_kid3(path)
        self.names = [name for name, _, _, _ in SOURCES]
        self.pcm = dict(zip(self.names, support.parallel_map(support.pcm_hash, map(self.path, self.names))))

    def path(self, name):
        return os.path.join(self.folder, name)

    def copy(self, name, into):
        os.makedirs(into, exist_ok=True)
        shutil.copy(self.path(name), os.path.join(into, name))
        return os.path.join(into, name)


def probe(path):
    out = support.call(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                        "stream=sample_rate,channels,bits_per_sample,bit_rate,duration,codec_name"
                        ":format=duration:format_tags", "-of", "json", path])
    info = json.loads(out)
    return info["streams"][0], info["format"]


def expected_fields(path):
    """The tag part of the record: from the ID3 tag as mutagen reads it,
    else (WAVE) from the INFO list as ffprobe reads it."""
    tag = id3_bytes(path)
    info = info_list(path) if path.endswith(".wav") else None
    if tag:
        record, cover = id3_expect.expected_record(io.BytesIO(tag))
    else:
        record, cover = id3_expect.expected_record(io.BytesIO(b""))
        if info is not None:
            tags = probe(path)[1].get("tags", {})
            for field, key in (("Title", "title"), ("Artist", "artist"), ("Album", "album"),
                               ("Genre", "genre"), ("Year", "date"), ("Comment", "comment"),
                               ("LabelTitle", "copyright")):
                record[field] = tags.get(key, "")
            # ffprobe names both ITRK and IPRT (another tagger's id, read
            # where ours is absent) "track"; ITCH "encoded_by".
            record["TrackNr"] = tags.get("track", "")
            record["EncodedBy"] = tags.get("encoded_by", "")
    if info is not None:
        version = record["FileProperties"]["TagVersion"]
        record["FileProperties"]["TagVersion"] = version + "/LIST INFO" if version else "LIST INFO"
    return record, cover


def flatten(record, prefix=""):
    for key, value in record.items():
        if isinstance(value, dict):
            yield from flatten(value, prefix + key + ".")
        else:
            yield prefix + key, value


class Load(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.records = dict(zip(W.names, Q.show(W.names, W.folder)))

    def test_fields_match_mutagen_and_ffprobe(self):
        for name in W.names:
            with self.subTest(name):
                record = self.records[name]
                self.assertTrue(record["ok"], record["error"])
                expected, _ = expected_fields(W.path(name))
                got = dict(flatten(record))
                for key, value in flatten(expected):
                    if isinstance(value, list):
                        self.assertIn(got[key], value, key)
                    else:
                        self.assertEqual(got[key], value, key)

    def test_stream_properties_match_ffprobe(self):
        for name in W.names:
            with self.subTest(name):
                props = self.records[name]["FileProperties"]
                self.assertEqual(props["FileSize"], os.path.getsize(W.path(name)))
                self.assertFalse(props["IsVBR"])
                if name.endswith(".dsf"):
                    # ffprobe gives DSD rates in bytes; mutagen in bits
                    info = DSF(W.path(name)).info
                    self.assertEqual(props["Samplerate"], info.sample_rate)
                    self.assertEqual(props["Channels"], {1: "mono", 2: "stereo"}[info.channels])
                    self.assertEqual(props["Duration"], int(info.length))  # whole seconds, cut
                    self.assertEqual(props["Encoder"], "DSD raw")
                    self.assertEqual(props["BitDepth"], 1)
                    continue
                stream, fmt = probe(W.path(name))
                self.assertEqual(props["Samplerate"], int(stream["sample_rate"]))
                channels = int(stream["channels"])
                self.assertEqual(props["Channels"], {1: "mono", 2: "stereo"}.get(channels, "multichannel"))
                duration = float(stream.get("duration", fmt["duration"]))
                self.assertEqual(props["Duration"], round(duration))
                bits = int(stream["bits_per_sample"])
                self.assertEqual(props["BitDepth"], bits)
                expected_rate = int(stream["sample_rate"]) * channels * bits / 1000
                if name.endswith(".wav"):
                    self.assertEqual(props["Bitrate"], round(expected_rate))
                    self.assertEqual(props["Encoder"], "PCM/float/uncompressed"
                                     if stream["codec_name"].startswith("pcm_f") else "PCM/uncompressed")
                else:
                    # from the SSND size, which counts 8 bytes of its own header
                    self.assertLessEqual(abs(props["Bitrate"] - expected_rate), 1)

    def test_cover_matches_mutagen(self):
        for name in W.names:
            with self.subTest(name):
                _, cover = expected_fields(W.path(name))
                self.assertEqual(self.records[name]["CoverImageProperties"]["IsExists"], cover is not None)
                if cover is None:
                    continue
                out = name + ".cover"
                code, _, err = Q.run(["cover", name, "--out", out], W.folder)
                self.assertEqual(code, 0, err)
                with open(W.path(out), "rb") as f:
                    self.assertEqual(f.read(), cover)


SET_FIELDS = {
    "Title": "Nouveau titre",
    "Artist": "Zoe Lefevre",
    "Album": "Album 2",
    "Year": "2021",
    "TrackNr": "5/9",
    "Genre": "Rock",
    "Comment": "New comment",
    "LabelTitle": "New Label",
    "Composer": "王菲",
    "AlbumArtist": "Ensemble Ü",
}
# The INFO list holds single-byte texts: the fields above it maps are ASCII.
INFO_IDS = {"IART": "Artist", "INAM": "Title", "IPRD": "Album", "IGNR": "Genre", "ITRK": "TrackNr",
            "itrk": "TrackNr", "ICRD": "Year", "ICMT": "Comment", "ICOP": "LabelTitle"}
# Other taggers' ids for a field (kid3-cli and ffmpeg write the track as
# IPRT): kept in step with the field.
OTHER_INFO_IDS = {"IPRT": "TrackNr", "ITCH": "EncodedBy", "IMUS": "Composer"}
UNTOUCHED_FRAMES = ("TXXX:KEEP",)


def text(tags, key):
    frame = tags.get(key) if tags is not None else None
    return str(frame.text[0]) if frame is not None else None


class SaveAndRemove(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(W.folder, "saved")
        for name in W.names:
            W.copy(name, cls.folder)
        args = ["set"] + W.names + ["--%s=%s" % kv for kv in SET_FIELDS.items()]
        cls.set_result = Q.run(args + ["--cover=../new_cover.png"], cls.folder)

    def path(self, name):
        return os.path.join(self.folder, name)

    def test_1_set_succeeds_and_audio_is_unchanged(self):
        code, _, err = self.set_result
        self.assertEqual(code, 0, err)
        for name in W.names:
            with self.subTest(name):
                self.assertEqual(support.pcm_hash(self.path(name)), W.pcm[name])
                probe(self.path(name))  # reads without complaint

    def test_2_mutagen_reads_what_we_wrote_and_what_we_did_not_touch(self):
        for name in W.names:
            with self.subTest(name):
                before, after = mutagen_tags(W.path(name)), mutagen_tags(self.path(name))
                self.assertIsNotNone(after)
                self.assertEqual(after.version[:2], (2, 3))
                for field, fid in (("Title", "TIT2"), ("Artist", "TPE1"), ("Album", "TALB"),
                                   ("TrackNr", "TRCK"), ("Genre", "TCON"), ("LabelTitle", "TPUB"),
                                   ("Composer", "TCOM"), ("AlbumArtist", "TPE2")):
                    self.assertEqual(text(after, fid), SET_FIELDS[field], fid)
                self.assertEqual(text(after, "TDRC"), SET_FIELDS["Year"])  # mutagen shows TYER as TDRC
                self.assertEqual(str(after.getall("COMM")[0].text[0]), SET_FIELDS["Comment"])
                covers = [f for f in after.getall("APIC") if f.type == 3]
                self.assertEqual([f.data for f in covers], [W.new_png])
                for key in UNTOUCHED_FRAMES:
                    self.assertEqual(text(after, key), text(before, key), key)
                # a back cover the file had stays beside the new front cover
                self.assertEqual([f.data for f in after.getall("APIC") if f.type == 4],
                                 [f.data for f in (before.getall("APIC") if before else []) if f.type == 4])

    def test_3_info_list_holds_the_new_texts_and_keeps_the_others(self):
        for name in W.names:
            if not name.endswith(".wav"):
                continue
            with self.subTest(name):
                old, new = info_list(W.path(name)) or [], info_list(self.path(name))
                self.assertIsNotNone(new)
                for sid, field in INFO_IDS.items():
                    self.assertEqual(info_text(new, sid.encode()), SET_FIELDS[field], sid)
                for sid, value in old:
                    field = OTHER_INFO_IDS.get(sid.decode("latin-1"))
                    if field in SET_FIELDS:
                        self.assertEqual(info_text(new, sid), SET_FIELDS[field], sid)
                ours = set(INFO_IDS) | {sid for sid, field in OTHER_INFO_IDS.items() if field in SET_FIELDS}
                kept = [(sid, value) for sid, value in old if sid.decode("latin-1").upper() not in ours]
                self.assertEqual([item for item in new if item[0].decode("latin-1") not in ours], kept)
                self.assertEqual(probe(self.path(name))[1]["tags"]["title"], SET_FIELDS["Title"])

    def test_4_remove_keeps_the_audio_and_no_tag(self):
        code, _, err = Q.run(["remove"] + W.names, self.folder)
        self.assertEqual(code, 0, err)
        for name in W.names:
            with self.subTest(name):
                self.assertIsNone(mutagen_tags(self.path(name)))
                self.assertIsNone(id3_bytes(self.path(name)))
                if name.endswith(".wav"):
                    self.assertIsNone(info_list(self.path(name)))
                self.assertEqual(support.pcm_hash(self.path(name)), W.pcm[name])
        records = Q.show(W.names, self.folder)
        for name, record in zip(W.names, records):
            with self.subTest(name):
                self.assertTrue(record["ok"], record["error"])
                self.assertFalse(record["TagExists"])
                self.assertEqual(record["Title"], "")


def start(quillora):
    global Q, W
    Q, W = quillora, World()
    return lambda: shutil.rmtree(W.folder, ignore_errors=True)


if __name__ == "__main__":
    support.main(__doc__, WAVE is not None, ["ffmpeg", "ffprobe", "sox", "kid3-cli"], start)
