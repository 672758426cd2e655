"""Interoperability of the FLAC, Ogg Vorbis, Opus and Speex support.

Usage: test_vorbis_interop.py QUILLORA [EMULATOR...]

Makes files with flac, oggenc, opusenc, speexenc and ffmpeg, tags them with
metaflac and mutagen (covers of several picture types in both Ogg styles,
repeated fields, track and disc totals, a comment packet over several pages,
big padding, a leading ID3v2 tag), then checks the built quillora:
its load against mutagen and ffprobe, and its saves with flac -t, the audio
ffmpeg decodes, mutagen, and a page and checksum check of every Ogg page.
"""

import base64
import json
import os
import shutil
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import interop_support as support  # noqa: E402

try:
    import mutagen
    from mutagen.flac import FLAC, Picture
    from mutagen.oggvorbis import OggVorbis
    from mutagen.oggopus import OggOpus
    from mutagen.oggspeex import OggSpeex
    from mutagen.id3 import ID3, TIT2
except ImportError:  # pragma: no cover
    mutagen = None

Q = None
W = None

OGG_CLASSES = {".ogg": OggVorbis, ".opus": OggOpus, ".spx": OggSpeex}


def open_tags(path):
    ext = os.path.splitext(path)[1]
    return FLAC(path) if ext == ".flac" else OGG_CLASSES[ext](path)


def probe(path):
    """Sample rate, channels and duration (seconds) of the first audio stream, by ffprobe."""
    out = support.call(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                        "stream=sample_rate,channels:format=duration", "-of", "json", path])
    info = json.loads(out)
    stream = info["streams"][0]
    return {"Samplerate": int(stream["sample_rate"]), "channels": int(stream["channels"]),
            "duration": float(info["format"]["duration"])}


def picture(kind, data, mime):
    p = Picture()
    p.type = kind
    p.mime = mime
    p.desc = "d"
    p.data = data
    return p


def mbp(p):
    return base64.b64encode(p.write()).decode("ascii")


def joined(tags, key):
    return "/".join(tags.get(key, [])).rstrip()


def with_total(tags, number_key, total_key):
    number = joined(tags, number_key)
    total = joined(tags, total_key)
    after = number.split("/", 1)[1].strip() if "/" in number else ""
    has_total = after.isdigit() and int(after) > 0
    if not has_total and total.strip():
        number += "/" + total
    return number


def shown_cover(path):
    """The image bytes a load shows, by the rules of the mapping (default options)."""
    tags = open_tags(path)
    if isinstance(tags, FLAC):
        pics = [p for p in tags.pictures if p.write()]
        front = [p for p in pics if p.type == 3]
        chosen = front[0] if front else (pics[0] if pics else None)
        return chosen.data if chosen else None
    old = joined(tags, "COVERART").strip() and joined(tags, "COVERARTMIME").strip()
    new = tags.get("METADATA_BLOCK_PICTURE", [""])[0].strip()
    if not old and not new:
        return None
    if not old:
        return Picture(base64.b64decode(new)).data
    return base64.b64decode(joined(tags, "COVERART"))


def expected_fields(path):
    tags = open_tags(path)
    return {
        "Title": joined(tags, "TITLE"), "Artist": joined(tags, "ARTIST"), "Album": joined(tags, "ALBUM"),
        "Year": joined(tags, "DATE"), "Genre": joined(tags, "GENRE"), "Comment": joined(tags, "COMMENT"),
        "TrackNr": with_total(tags, "TRACKNUMBER", "TRACKTOTAL"),
        "DiscNr": with_total(tags, "DISCNUMBER", "DISCTOTAL"),
        "Composer": joined(tags, "COMPOSER"),
    }


def check_ogg_pages(data):
    """Every page: capture pattern, checksum, and page numbers that follow
    each other within each logical stream. Returns the bytes after the last page."""
    pos, following = 0, {}
    while pos + 27 <= len(data) and data[pos:pos + 4] == b"OggS":
        flags, serial, number, crc, segments = data[pos + 5], *struct.unpack_from("<IIIB", data, pos + 14)
        lacing = data[pos + 27:pos + 27 + segments]
        size = 27 + segments + sum(lacing)
        page = bytearray(data[pos:pos + size])
        page[22:26] = b"\0\0\0\0"
        if ogg_crc(bytes(page)) != crc:
            raise AssertionError("bad checksum on the page at %d" % pos)
        if not flags & 2 and following.get(serial, 0) != number:
            raise AssertionError("page %d of stream %x where %d was due" % (number, serial, following.get(serial)))
        following[serial] = number + 1
        pos += size
    return data[pos:]


def _crc_table():
    table = []
    for i in range(256):
        r = i << 24
        for _ in range(8):
            r = ((r << 1) ^ 0x04C11DB7) if r & 0x80000000 else (r << 1)
        table.append(r & 0xFFFFFFFF)
    return table


CRC_TABLE = _crc_table()


def ogg_crc(data):
    crc = 0
    for b in data:
        crc = ((crc << 8) & 0xFFFFFFFF) ^ CRC_TABLE[((crc >> 24) ^ b) & 0xFF]
    return crc


class World:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="quillora-vorbis-")
        self.inputs = {}
        src = os.path.join(self.dir, "src")
        os.mkdir(src)
        wav = os.path.join(src, "a.wav")
        support.make_wav(wav, "2.3", rate=44100, channels=2)
        mono = os.path.join(src, "m.wav")
        support.make_wav(mono, "1.7", rate=16000, channels=1, frequency=660)
        self.png = support.make_png(40, 30)
        self.jpeg = support.make_jpeg(os.path.join(src, "c.jpg"), 64, 48)
        self.big_path = os.path.join(src, "big.jpg")
        self.big = support.make_jpeg(self.big_path, 400, 400, noise=True)
        self.new_cover = os.path.join(self.dir, "new.jpg")
        support.make_jpeg(self.new_cover, 20, 10)

        def encode(name, args):
            path = os.path.join(src, name)
            support.call(args(path))
            return path

        raw = {
            "flac": encode("flac.flac", lambda p: ["flac", "-s", "-f", "--padding=65536", "-o", p, wav]),
            "ffflac": encode("ff.flac", lambda p: ["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav, p]),
            "ogg": encode("oggenc.ogg", lambda p: ["oggenc", "-Q", "-o", p, wav]),
            "ffogg": encode("ff.ogg", lambda p: ["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav,
                                                   "-c:a", "libvorbis", p]),
            "opus": encode("opusenc.opus", lambda p: ["opusenc", "--quiet", wav, p]),
            "ffopus": encode("ff.opus", lambda p: ["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav,
                                                     "-c:a", "libopus", p]),
            "spx": encode("speexenc.spx", lambda p: ["speexenc", "--quiet", mono, p]),
        }
        self.raw = raw

        def make(name, source, tagger):
            path = os.path.join(self.dir, name)
            shutil.copyfile(raw[source], path)
            tagger(path)
            self.inputs[name] = path

        def basic(t):
            t["TITLE"] = ["Tïtle 标题"]
            t["ARTIST"] = ["One", "Two"]
            t["ALBUM"] = ["Album"]
            t["DATE"] = ["2009-11-20"]
            t["TRACKNUMBER"] = ["3"]
            t["TRACKTOTAL"] = ["12"]
            t["DISCNUMBER"] = ["1"]
            t["DISCTOTAL"] = ["2"]
            t["REPLAYGAIN_TRACK_GAIN"] = ["-3.5 dB"]
            t["CUSTOMKEY"] = ["kept as it is"]

        def metaflac(path):
            support.call(["metaflac", "--set-tag=TITLE=Metaflac", "--set-tag=ARTIST=A", "--set-tag=ARTIST=B",
                          "--set-tag=TRACKNUMBER=2/5", "--set-tag=TRACKTOTAL=9", "--set-tag=GENRE=Rock",
                          "--set-tag=WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x3",
                          "--import-picture-from=4|image/jpeg|back||" + os.path.join(src, "c.jpg"), path])

        def flac_pictures(path):
            t = FLAC(path)
            basic(t)
            t.add_picture(picture(8, self.png, "image/png"))
            t.add_picture(picture(3, self.jpeg, "image/jpeg"))
            t.save()

        def flac_id3(path):
            t = FLAC(path)
            basic(t)
            t.save()
            tag = ID3()
            tag.add(TIT2(encoding=3, text="id3 title"))
            tag.save(path, padding=lambda info: 300)

        def ogg_new(kind):
            def tagger(path):
                t = open_tags(path)
                basic(t)
                t["METADATA_BLOCK_PICTURE"] = [mbp(picture(kind, self.png, "image/png"))]
                t.save()
            return tagger

        def ogg_old(path):
            t = open_tags(path)
            basic(t)
            t["COVERARTMIME"] = ["image/jpeg"]
            t["COVERART"] = [base64.b64encode(self.jpeg).decode("ascii")]
            t.save()

        def ogg_big(path):
            t = open_tags(path)
            basic(t)
            t["METADATA_BLOCK_PICTURE"] = [mbp(picture(3, self.big, "image/jpeg"))]
            t.save()

        make("metaflac.flac", "flac", metaflac)
        make("pictures.flac", "flac", flac_pictures)
        make("ffmpeg.flac", "ffflac", flac_pictures)
        make("id3.flac", "flac", flac_id3)
        make("big.flac", "flac", ogg_big)
        make("new_back.ogg", "ogg", ogg_new(4))
        make("old.ogg", "ogg", ogg_old)
        make("big.ogg", "ogg", ogg_big)
        make("ffmpeg.ogg", "ffogg", ogg_new(3))
        make("new.opus", "opus", ogg_new(3))
        make("old.opus", "ffopus", ogg_old)
        make("big.opus", "opus", ogg_big)
        make("new.spx", "spx", ogg_new(3))
        make("old.spx", "spx", ogg_old)
        self.pcm = dict(zip(self.inputs, support.parallel_map(support.pcm_hash, self.inputs.values())))
        self.probe = {n: probe(p) for n, p in self.inputs.items()}

    def folder(self, name):
        folder = os.path.join(self.dir, name)
        os.mkdir(folder)
        for n, p in self.inputs.items():
            shutil.copyfile(p, os.path.join(folder, n))
        shutil.copyfile(self.new_cover, os.path.join(folder, "new.jpg"))
        shutil.copyfile(self.big_path, os.path.join(folder, "big.jpg"))
        return folder

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def setUpModule():
    global W
    W = World()


def tearDownModule():
    if W is not None:
        W.remove()


class VorbisCase(unittest.TestCase):
    maxDiff = None

    def run_ok(self, args, folder):
        code, out, err = Q.run(args, folder)
        self.assertEqual(code, 0, "%s: %s" % (args, err))
        return out

    def cover(self, folder, name):
        code, out, _ = Q.run(["cover", name, "--out", "-"], folder)
        return out if code == 0 else None

    def check_file_intact(self, path, name):
        """The audio decodes as before; FLAC passes flac -t; Ogg pages check out."""
        self.assertEqual(support.pcm_hash(path), W.pcm[name], name)
        if path.endswith(".flac"):
            support.call(["flac", "-t", "-s", path])
        else:
            with open(path, "rb") as f:
                data = f.read()
            self.assertEqual(check_ogg_pages(data), b"", name)


class Load(VorbisCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = W.folder("load")
        cls.names = sorted(W.inputs)
        cls.records = dict(zip(cls.names, Q.show(cls.names, cls.folder)))

    def test_fields_match_mutagen(self):
        for name in self.names:
            with self.subTest(file=name):
                record = self.records[name]
                self.assertTrue(record["ok"], record["error"])
                expected = expected_fields(os.path.join(self.folder, name))
                expected["Year"] = expected["Year"][:4] if len(expected["Year"]) == 10 else expected["Year"]
                got = {k: record[k] for k in expected}
                self.assertEqual(got, expected)
                self.assertEqual(record["FileProperties"]["TagVersion"], "VorbisComment")

    def test_stream_properties_match_ffprobe(self):
        for name in self.names:
            with self.subTest(file=name):
                props, probe = self.records[name]["FileProperties"], W.probe[name]
                self.assertEqual(props["Duration"], round(probe["duration"]))
                if not name.endswith(".opus"):  # Opus reports the encoder's input rate
                    self.assertEqual(props["Samplerate"], probe["Samplerate"])
                self.assertEqual(props["Channels"], {1: "mono", 2: "stereo"}[probe["channels"]])

    def test_cover_matches_mutagen(self):
        for name in self.names:
            with self.subTest(file=name):
                expected = shown_cover(os.path.join(self.folder, name))
                self.assertEqual(self.records[name]["CoverImageProperties"]["IsExists"], expected is not None)
                if expected is not None:
                    self.assertEqual(self.cover(self.folder, name), expected)


class Save(VorbisCase):
    """`set` with small and large changes, a new cover and a removed one."""

    def saved(self, folder, name, args):
        self.run_ok(["set", name] + args, folder)
        path = os.path.join(folder, name)
        self.check_file_intact(path, name)
        return path

    def test_fields_round_trip_and_untouched_comments_stay(self):
        folder = W.folder("save")
        for name in sorted(W.inputs):
            with self.subTest(file=name):
                before = open_tags(os.path.join(folder, name))
                pictures = [p.write() for p in before.pictures] if isinstance(before, FLAC) else None
                for args in (["--Album=Short"], ["--Title=新的 title", "--Lyrics=" + "ly" * 6000,
                                                 "--TrackNr=4/9", "--Rating=4"]):
                    path = self.saved(folder, name, args)
                after = open_tags(path)
                self.assertEqual(after["TITLE"], ["新的 title"])
                self.assertEqual(after["ALBUM"], ["Short"])
                self.assertEqual(after["TRACKNUMBER"], ["4/9"])
                self.assertEqual(after["LYRICS"], ["ly" * 6000])
                self.assertEqual(after["RATING"], ["4"])
                for key in ("REPLAYGAIN_TRACK_GAIN", "CUSTOMKEY", "WAVEFORMATEXTENSIBLE_CHANNEL_MASK",
                            "METADATA_BLOCK_PICTURE", "COVERART", "COVERARTMIME"):
                    self.assertEqual(after.get(key), before.get(key), key)
                if pictures is not None:
                    self.assertEqual([p.write() for p in after.pictures], pictures)
                self.assertEqual(after.tags.vendor, before.tags.vendor)
                if name == "id3.flac":
                    self.assertEqual(str(ID3(path)["TIT2"]), "id3 title")

    def test_new_and_removed_cover(self):
        folder = W.folder("cover")
        with open(W.new_cover, "rb") as f:
            new = f.read()
        for name in sorted(W.inputs):
            with self.subTest(file=name):
                # A big image grows FLAC metadata past its padding and Ogg
                # comment packets over more pages.
                path = self.saved(folder, name, ["--cover=big.jpg"])
                self.assertEqual(shown_cover(path), W.big)
                path = self.saved(folder, name, ["--cover=new.jpg"])
                self.assertEqual(shown_cover(path), new)
                self.assertEqual(self.cover(folder, name), new)
                shown_before = shown_cover(path)
                path = self.saved(folder, name, ["--remove-cover"])
                self.assertNotEqual(shown_cover(path), shown_before)

    def test_remove(self):
        folder = W.folder("remove")
        for name in sorted(W.inputs):
            with self.subTest(file=name):
                vendor = open_tags(os.path.join(folder, name)).tags.vendor
                self.run_ok(["remove", name], folder)
                path = os.path.join(folder, name)
                self.check_file_intact(path, name)
                after = open_tags(path)
                self.assertEqual(list(after.keys()), [])
                self.assertEqual(after.tags.vendor, vendor)
                if isinstance(after, FLAC):
                    self.assertEqual(after.pictures, [])


def start(quillora):
    global Q
    Q = quillora


if __name__ == "__main__":
    support.main(__doc__, mutagen is not None,
                 ["flac", "metaflac", "oggenc", "opusenc", "speexenc", "ffmpeg", "ffprobe"], start)
