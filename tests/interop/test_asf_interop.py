#!/usr/bin/python3
"""Interoperability of our ASF support with other tools.

    test_asf_interop.py QUILLORA [EMULATOR...]

QUILLORA is the built quillora program; on the Windows builds EMULATOR is the
command that runs it under Wine (scripts/wine-run.sh win64), natively it is
empty. QUILLORA_TEST_ARGS passes options to unittest ("-v -k Remove").

ffmpeg makes Windows Media Audio 2 files (stereo 44.1 kHz and mono 22.05
kHz); mutagen tags them (JPEG and PNG pictures, a second picture, a picture
over 64 KiB, WM/AlbumArtist, WM/TrackNumber as a number and as a text,
WM/SharedUserRating, texts beyond Latin-1 and attributes of its own), kid3-cli
tags one (a picture, rating and disc number) and ffmpeg tags one with
-metadata. The checks:

- our load gives what mutagen reads, field by field, the cover mutagen
  holds, and the duration, sample rate and bit rate that ffprobe reports;
- after `quillora set` (new texts, rating, track, a new cover) ffmpeg decodes
  the same audio as before, ffprobe reads the file, mutagen reads every value
  we wrote and every attribute we did not touch, the other pictures included;
- a second, small change is written in place; `quillora remove` keeps the
  audio and leaves mutagen no attribute with a value.
"""

import json
import os
import shutil
import struct
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import interop_support as support  # noqa: E402

try:
    from mutagen.asf import ASF, ASFByteArrayAttribute, ASFDWordAttribute
except ImportError:  # reported by main()
    ASF = None

Q = None
W = None

WAV_LONG = ("2.3", 44100, 2)
WAV_SHORT = ("1.7", 22050, 1)

# name, source wav, ffmpeg arguments, the tool that tags it
SOURCES = [
    ("mutagen_dword.wma", WAV_LONG, ["-c:a", "wmav2", "-b:a", "64k"], "mutagen"),
    ("mutagen_text.wma", WAV_SHORT, ["-c:a", "wmav2", "-b:a", "32k"], "mutagen"),
    ("kid3.wma", WAV_LONG, ["-c:a", "wmav2", "-b:a", "96k"], "kid3"),
    ("ffmpeg_meta.asf", WAV_SHORT, ["-c:a", "wmav2", "-b:a", "32k", "-f", "asf"], "ffmpeg"),
]

# Attributes of our mapping; every other one must come through a save untouched.
MAPPED = {
    "date", "Title", "Author", "Copyright", "Description", "Rating", "WM/PartOfACompilation", "WM/AlbumTitle", "WM/Year",
    "WM/Genre", "WM/GenreID", "WM/Composer", "WM/OriginalArtist", "WM/URL", "WM/UserWebURL", "WM/EncodedBy",
    "WM/CodedBy", "WM/TrackNumber", "WM/Track", "WM/ModifiedBy", "WM/BeatsPerMinute", "WM/BPM", "WM/Lyrics",
    "WM/SharedUserRating", "WM/Mood", "WM/PartOfSet", "WM/AlbumArtist", "WM/Conductor", "WM/Writer",
    "WM/OriginalLyricist", "WM/AudioFileURL", "WM/AuthorURL", "WM/AudioSourceURL", "WM/RadioStationName",
    "WM/RadioStationURL", "WM/MusicBuyUrl", "WM/ISRC", "WM/Publisher", "WM/CatalogNumber", "WM/InitialKey",
    "WM/ContentGroupDescription", "WM/SubTitle", "WM/OriginalReleaseTime", "WM/ItunesPodcast",
    "WM/ItunesPodcastCategory", "WM/ItunesPodcastDesc", "WM/ItunesPodcastID", "WM/ItunesPodcastURL",
    "WM/TitleSortOrder", "WM/ArtistSortOrder", "WM/AlbumArtistSortOrder", "WM/AlbumSortOrder",
    "WM/ComposerSortOrder", "WM/ShowSortOrder", "WM/VideoKind", "WM/Show", "WM/EpisodeID", "WM/SeasonNumber",
    "WM/EpisodeNumber", "WM/Picture", "ID3",
}


def picture_value(kind, mime, description, data):
    return (struct.pack("<BI", kind, len(data)) + (mime + "\0").encode("utf-16-le")
            + (description + "\0").encode("utf-16-le") + data)


def picture_data(value):
    """The image bytes of a WM/Picture value."""
    raw = bytes(value.value) if hasattr(value, "value") else bytes(value)
    length = struct.unpack_from("<I", raw, 1)[0]
    pos = 5
    for _ in range(2):  # MIME type, description
        while raw[pos:pos + 2] != b"\0\0":
            pos += 2
        pos += 2
    return raw[pos:pos + length]


def tag_with_mutagen(path, world, dword_track):
    m = ASF(path)
    t = m.tags
    t["Title"] = "Mutagen Title – 标题 🎵" if dword_track else "Ünïcødé Title ✓"
    t["Author"] = "Zoë & 王菲"
    t["WM/AlbumTitle"] = "Album Ω"
    t["WM/AlbumArtist"] = "Album Artist Ü"
    t["WM/Year"] = "2019"
    t["WM/Genre"] = "Jazz"
    t["Description"] = "A comment\r\nwith two lines"
    t["WM/Composer"] = "Composer"
    t["WM/PartOfSet"] = "1/2"
    t["WM/Lyrics"] = "la la\r\nli li"
    t["WM/Mood"] = "Calm"
    t["WM/BeatsPerMinute"] = "120"
    t["WM/Publisher"] = "Label"
    t["WM/ArtistSortOrder"] = "Sort Artist"
    t["MyApp/Kept"] = "keep me ✓"
    t["MyApp/Number"] = [ASFDWordAttribute(4242)]
    if dword_track:
        t["WM/TrackNumber"] = [ASFDWordAttribute(3)]
        t["WM/SharedUserRating"] = [ASFDWordAttribute(75)]
        # Two pictures: the first is the cover, the second must survive a new one.
        t["WM/Picture"] = [ASFByteArrayAttribute(picture_value(3, "image/jpeg", "", world.jpeg)),
                           ASFByteArrayAttribute(picture_value(4, "image/png", "back", world.png))]
    else:
        t["WM/TrackNumber"] = "7/12"
        t["WM/SharedUserRating"] = [ASFDWordAttribute(99)]
        # Over 64 KiB: mutagen puts it into the Metadata Library.
        t["WM/Picture"] = [ASFByteArrayAttribute(picture_value(3, "image/jpeg", "big", world.big_jpeg))]
    m.save()


def tag_with_kid3(path, folder):
    support.call(["kid3-cli", "-c", "set title 'Kid3 Title ✓'", "-c", "set artist 'Kid3 Artist'",
                  "-c", "set album 'Kid3 Album'", "-c", "set tracknumber 4", "-c", "set genre Rock",
                  "-c", "set 'album artist' 'Kid3 AA'", "-c", "set comment 'kid3 comment'",
                  "-c", "set date 2015", "-c", "set 'disc number' 2/3", "-c", "set bpm 99",
                  "-c", "set rating 50", "-c", "set composer 'Kid3 Composer'",
                  "-c", "set picture:'%s' 'Front'" % os.path.join(folder, "cover.jpg"),
                  "-c", "save", path])


FFMPEG_METADATA = ["-metadata", "title=FFmpeg Title ✓", "-metadata", "artist=FFmpeg Artist",
                   "-metadata", "album=FFmpeg Album", "-metadata", "album_artist=FFmpeg AA",
                   "-metadata", "genre=Pop", "-metadata", "track=6", "-metadata", "comment=ffmpeg comment",
                   "-metadata", "composer=FFmpeg Composer", "-metadata", "copyright=(c) FF",
                   "-metadata", "date=2011", "-metadata", "MyApp/Custom=kept"]


class World:
    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="quillora-asf-interop-")
        self.png = support.make_png(24, 16)
        self.jpeg = support.make_jpeg(self.path("cover.jpg"), 20, 20)
        self.big_jpeg = support.make_jpeg(self.path("big.jpg"), 400, 400, noise=True)
        assert len(self.big_jpeg) > 70000, len(self.big_jpeg)
        self.new_png = support.make_png(40, 30)
        with open(self.path("new_cover.png"), "wb") as f:
            f.write(self.new_png)
        wavs = {}
        for seconds, rate, channels in (WAV_LONG, WAV_SHORT):
            wav = self.path("source_%d.wav" % rate)
            support.make_wav(wav, seconds, rate=rate, channels=channels)
            wavs[(seconds, rate, channels)] = wav
        for name, wav, args, tagger in SOURCES:
            path = self.path(name)
            extra = FFMPEG_METADATA if tagger == "ffmpeg" else []
            support.call(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wavs[wav]] + args + extra + [path])
            if tagger == "mutagen":
                tag_with_mutagen(path, self, name == "mutagen_dword.wma")
            elif tagger == "kid3":
                tag_with_kid3(path, self.folder)
        for wav in wavs.values():
            os.remove(wav)
        self.names = [name for name, _, _, _ in SOURCES]
        self.pcm = dict(zip(self.names, support.parallel_map(pcm_hash, [self.path(n) for n in self.names])))

    def path(self, name):
        return os.path.join(self.folder, name)

    def copy(self, name, into):
        os.makedirs(into, exist_ok=True)
        shutil.copy(self.path(name), os.path.join(into, name))
        return os.path.join(into, name)


def pcm_hash(path):
    return support.pcm_hash(path)


def values(m, key):
    return m.tags.get(key, []) if m.tags else []


def text(m, key):
    v = values(m, key)
    return str(v[0]).rstrip() if v else ""


def stars(m):
    v = values(m, "WM/SharedUserRating")
    if not v:
        return 0
    try:
        b = int(str(v[0]))
    except ValueError:
        return 0
    if isinstance(v[0], ASFDWordAttribute):
        b &= 0xFF
    elif not 0 <= b <= 255:
        return 0
    if b == 0 or b == 98:
        return 0
    for limit, n in ((24, 1), (48, 2), (73, 3), (97, 4)):
        if b <= limit:
            return n
    return 5


def first_picture(m):
    v = values(m, "WM/Picture")
    return picture_data(v[0]) if v else b""


def expected_record(path):
    m = ASF(path)
    return {
        "Title": text(m, "Title"), "Artist": text(m, "Author"), "Album": text(m, "WM/AlbumTitle"),
        "Year": text(m, "WM/Year") or text(m, "date"), "Genre": text(m, "WM/Genre"),
        "Comment": text(m, "Description"), "Copyright": text(m, "Copyright"),
        "Composer": text(m, "WM/Composer"), "AlbumArtist": text(m, "WM/AlbumArtist"),
        "TrackNr": text(m, "WM/TrackNumber"), "DiscNr": text(m, "WM/PartOfSet"),
        "Lyrics": text(m, "WM/Lyrics"), "Mood": text(m, "WM/Mood"),
        "BPM": text(m, "WM/BeatsPerMinute") or text(m, "WM/BPM"), "LabelTitle": text(m, "WM/Publisher"),
        "Rating": stars(m) or (int(text(m, "Rating")) if text(m, "Rating").isdigit() else 0),
        "Sorting": {"Artist": text(m, "WM/ArtistSortOrder")},
    }


MAPPED_LOWER = {name.lower() for name in MAPPED}


def untouched(m):
    """The attributes outside our mapping, as mutagen reads them (names are
    matched without regard to case, as the format does)."""
    return {k: [(type(v).__name__, v.value) for v in vs] for k, vs in (m.tags or {}).items()
            if k.lower() not in MAPPED_LOWER}


def probe_tags(path):
    out = support.call(["ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "json", path])
    return {k.lower(): v for k, v in json.loads(out)["format"].get("tags", {}).items()}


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
                for key, value in expected_record(W.path(name)).items():
                    if isinstance(value, dict):
                        for k, v in value.items():
                            self.assertEqual(record[key][k], v, key + "." + k)
                    else:
                        self.assertEqual(record[key], value, key)

    def test_stream_properties_match_ffprobe_and_mutagen(self):
        for name in W.names:
            with self.subTest(name):
                props = self.records[name]["FileProperties"]
                probe = support.ffprobe(W.path(name))
                info = ASF(W.path(name)).info
                self.assertEqual(props["Samplerate"], probe["Samplerate"])
                self.assertEqual(props["Channels"], {1: "mono", 2: "stereo"}[probe["channels"]])
                # Of the source, not of ffprobe: it estimates from the file size once
                # the File Properties size no longer matches (mutagen leaves it).
                seconds = float([w for n, w, _, _ in SOURCES if n == name][0][0])
                self.assertLessEqual(abs(props["Duration"] - seconds), 0.5)
                self.assertEqual(props["Duration"], round(info.length))
                self.assertEqual(props["Bitrate"], round(probe["bit_rate"] / 1000))
                self.assertEqual(props["TagVersion"], "ASF")
                self.assertEqual(props["AdditionalPropertyName"] + props["AdditionalPropertyData"], "Protected: no")
                self.assertEqual(props["FileSize"], os.path.getsize(W.path(name)))

    def test_cover_matches_mutagen(self):
        for name in W.names:
            with self.subTest(name):
                expected = first_picture(ASF(W.path(name)))
                out = name + ".cover"
                code, _, err = Q.run(["cover", name, "--out", out], W.folder)
                if not expected:
                    self.assertEqual(code, 1, err)
                    continue
                self.assertEqual(code, 0, err)
                with open(W.path(out), "rb") as f:
                    self.assertEqual(f.read(), expected)


SET_FIELDS = {
    "Title": "新的标题 Nouveau titre",
    "Artist": "Zoë & 王菲 🎵",
    "Album": "Ålbum",
    "Year": "2021",
    "TrackNr": "5/9",
    "DiscNr": "2/3",
    "Genre": "Rock",
    "AlbumArtist": "Ensemble Ü",
    "Rating": "4",
    "Sorting.Artist": "Zoe",
}


class SaveAndRemove(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(W.folder, "saved")
        for name in W.names:
            W.copy(name, cls.folder)
        args = ["set"] + W.names + ["--%s=%s" % kv for kv in SET_FIELDS.items()]
        args += ["--cover=../new_cover.png"]
        cls.set_result = Q.run(args, cls.folder)

    def path(self, name):
        return os.path.join(self.folder, name)

    def test_1_set_succeeds_and_audio_is_unchanged(self):
        code, _, err = self.set_result
        self.assertEqual(code, 0, err)
        for name in W.names:
            with self.subTest(name):
                self.assertEqual(pcm_hash(self.path(name)), W.pcm[name])
                probe = support.ffprobe(self.path(name))  # reads without complaint
                self.assertEqual(probe["Samplerate"], support.ffprobe(W.path(name))["Samplerate"])

    def test_2_mutagen_reads_what_we_wrote_and_what_we_did_not_touch(self):
        for name in W.names:
            with self.subTest(name):
                before, after = ASF(W.path(name)), ASF(self.path(name))
                self.assertEqual(text(after, "Title"), SET_FIELDS["Title"])
                self.assertEqual(text(after, "Author"), SET_FIELDS["Artist"])
                self.assertEqual(text(after, "WM/AlbumTitle"), SET_FIELDS["Album"])
                self.assertEqual(text(after, "WM/Year"), "2021")
                if "date" in before.tags:  # ffmpeg's key of the year follows it
                    self.assertEqual(text(after, "date"), "2021")
                self.assertEqual(text(after, "WM/TrackNumber"), "5/9")
                self.assertEqual(text(after, "WM/PartOfSet"), "2/3")
                self.assertEqual(text(after, "WM/Genre"), "Rock")
                self.assertEqual(text(after, "WM/AlbumArtist"), SET_FIELDS["AlbumArtist"])
                self.assertEqual(text(after, "WM/ArtistSortOrder"), "Zoe")
                rating = values(after, "WM/SharedUserRating")
                self.assertIsInstance(rating[0], ASFDWordAttribute)
                self.assertEqual(rating[0].value, 75)
                self.assertEqual(text(after, "Rating"), "4")
                # The fields the record carried through unchanged.
                for key in ("Description", "WM/Composer", "WM/Lyrics", "WM/Mood", "WM/BeatsPerMinute",
                            "WM/Publisher", "Copyright"):
                    self.assertEqual(text(after, key), text(before, key), key)
                self.assertEqual(untouched(after), untouched(before))
                # ffmpeg's own spelling of a Content Description name follows it.
                if "title" in before.tags:
                    self.assertEqual(text(after, "title"), SET_FIELDS["Title"])
                self.assertEqual(probe_tags(self.path(name))["title"], SET_FIELDS["Title"])
                # The new cover replaced the shown one; the other pictures stay.
                pictures = [picture_data(v) for v in values(after, "WM/Picture")]
                self.assertEqual(pictures[0], W.new_png)
                self.assertEqual(pictures[1:], [picture_data(v) for v in values(before, "WM/Picture")][1:])
                self.assertEqual(round(after.info.length, 3), round(before.info.length, 3))

    def test_3_small_change_is_in_place(self):
        sizes = {n: os.path.getsize(self.path(n)) for n in W.names}
        code, _, err = Q.run(["set"] + W.names + ["--Title=Short"], self.folder)
        self.assertEqual(code, 0, err)
        for name in W.names:
            with self.subTest(name):
                self.assertEqual(os.path.getsize(self.path(name)), sizes[name])
                self.assertEqual(text(ASF(self.path(name)), "Title"), "Short")
                self.assertEqual(pcm_hash(self.path(name)), W.pcm[name])

    def test_4_remove_keeps_the_audio(self):
        code, _, err = Q.run(["remove"] + W.names, self.folder)
        self.assertEqual(code, 0, err)
        for name in W.names:
            with self.subTest(name):
                after = ASF(self.path(name))
                left = {k: v for k, v in (after.tags or {}).items() if any(str(x) for x in v)}
                self.assertEqual(left, {})
                self.assertEqual(pcm_hash(self.path(name)), W.pcm[name])
                support.ffprobe(self.path(name))


def start(quillora):
    global Q, W
    Q, W = quillora, World()
    return lambda: shutil.rmtree(W.folder, ignore_errors=True)


if __name__ == "__main__":
    support.main(__doc__, ASF is not None, ["ffmpeg", "ffprobe", "kid3-cli"], start)
