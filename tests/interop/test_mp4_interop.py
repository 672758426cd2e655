#!/usr/bin/python3
"""Interoperability of our MP4 support with other tools.

    test_mp4_interop.py QUILLORA [EMULATOR...]

QUILLORA is the built quillora program; on the Windows builds EMULATOR is the
command that runs it under Wine (scripts/wine-run.sh win64), natively it is
empty. QUILLORA_TEST_ARGS passes options to unittest ("-v -k Remove").

ffmpeg makes AAC and ALAC .m4a files with the movie atom before and after the
media data and at 96 and 192 kHz, .m4b files and an .m4v whose first track is
video; mutagen and AtomicParsley tag them (JPEG and PNG covers, freeform
items, track and disc pairs, compilation, tempo, sort names, podcast and TV
items). The checks:

- our load gives what mutagen reads, field by field, and the duration and
  sample rate that ffprobe reports;
- after `quillora set` with a tag that outgrows the padding, ffmpeg decodes
  the same audio as before, ffprobe reads the file, and mutagen reads every
  item we wrote and every item we did not touch;
- a second, small change is written in place; `quillora remove` keeps the
  audio and the items that remove leaves alone.
"""

import os
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import interop_support as support  # noqa: E402

try:
    from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
except ImportError:  # reported by main()
    MP4 = None

Q = None
W = None

# name, ffmpeg arguments after the inputs, the tool that tags it
SOURCES = [
    ("aac_end.m4a", ["-map", "0:a", "-c:a", "aac", "-b:a", "64k"], "mutagen"),
    ("aac_front.m4a", ["-map", "0:a", "-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart"], "mutagen"),
    ("alac_end.m4a", ["-map", "0:a", "-c:a", "alac"], "mutagen"),
    ("alac_front.m4a", ["-map", "0:a", "-c:a", "alac", "-movflags", "+faststart"], "mutagen"),
    ("book.m4b", ["-map", "0:a", "-c:a", "aac", "-b:a", "32k", "-f", "ipod", "-movflags", "+faststart"], "mutagen"),
    ("video.m4v", ["-map", "1:v", "-map", "0:a", "-c:v", "mpeg4", "-c:a", "aac", "-b:a", "64k", "-f", "mp4"],
     "mutagen"),
    ("ap_aac_front.m4a", ["-map", "0:a", "-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart"], "AtomicParsley"),
    ("ap_alac_end.m4b", ["-map", "0:a", "-c:a", "alac", "-f", "ipod"], "AtomicParsley"),
    # Rates above 65535 Hz, which the sample entry's 16-bit field cannot hold.
    ("alac_192k.m4a", ["-map", "0:a", "-c:a", "alac", "-ar", "192000"], "mutagen"),
    ("aac_96k.m4a", ["-map", "0:a", "-c:a", "aac", "-b:a", "64k", "-ar", "96000"], "mutagen"),
]


def tag_with_atomicparsley(path, cover_path):
    support.call(["AtomicParsley", path, "--title", "AP Title – 标题", "--artist", "AP Artist",
                  "--album", "AP Album", "--year", "2018", "--tracknum", "4/11", "--disk", "2/2",
                  "--compilation", "true", "--bpm", "99", "--genre", "Jazz", "--albumArtist", "AP AA",
                  "--composer", "AP Composer", "--comment", "AP comment", "--grouping", "AP Group",
                  "--lyrics", "AP lyrics", "--podcastFlag", "true", "--category", "Talk",
                  "--description", "AP description", "--podcastURL", "http://example.com/ap",
                  "--podcastGUID", "ap-guid", "--TVShowName", "AP Show", "--TVEpisode", "E7",
                  "--TVSeasonNum", "3", "--TVEpisodeNum", "7",
                  # AtomicParsley renames a file marked as an audiobook to .m4b
                  "--stik", "Audiobook" if path.endswith(".m4b") else "Normal",
                  "--sortOrder", "artist", "AP Sort Artist", "--sortOrder", "name", "AP Sort Name",
                  "--rDNSatom", "Em", "name=INITIALKEY", "domain=com.apple.iTunes",
                  "--rDNSatom", "kept", "name=OTHER", "domain=com.apple.iTunes",
                  "--artwork", cover_path, "--overWrite"])

LONG_LYRICS = "Lyrics line – 歌词\n" * 300


def tag_with_mutagen(path, index, jpeg, png):
    m = MP4(path)
    m["\xa9nam"] = "Title %d – 标题" % index
    m["\xa9ART"] = "Artist Ü"
    m["\xa9alb"] = "Album"
    m["\xa9day"] = "2019"
    m["\xa9gen"] = "Chill Hop" if index % 2 else "Jazz"
    m["\xa9cmt"] = "A comment"
    m["\xa9wrt"] = "Composer"
    m["\xa9grp"] = "Grouping"
    m["\xa9lyr"] = "la la"
    m["aART"] = "Album Artist"
    m["trkn"] = [(index + 1, 12)]
    m["disk"] = [(1, 2)]
    m["tmpo"] = [120 + index]
    m["cpil"] = bool(index % 2)
    m["sonm"] = "Sort Title"
    m["soar"] = "Sort Artist"
    m["soaa"] = "Sort Album Artist"
    m["soal"] = "Sort Album"
    m["soco"] = "Sort Composer"
    m["----:com.apple.iTunes:INITIALKEY"] = MP4FreeForm(b"Am")
    m["----:com.apple.iTunes:OTHER"] = MP4FreeForm("keep me ✓".encode("utf-8"))
    if path.endswith(".m4b"):
        m["pcst"] = True
        m["catg"] = "Talk"
        m["desc"] = "Short description"
        m["purl"] = "http://example.com/feed"
        m["egid"] = "guid-1"
        m["stik"] = [2]
    if path.endswith(".m4v"):
        m["tvsh"] = "Show"
        m["tven"] = "E05"
        m["tvsn"] = [2]
        m["tves"] = [5]
        m["sosn"] = "Sort Show"
        m["stik"] = [10]
    cover = jpeg if index % 2 == 0 else png
    kind = MP4Cover.FORMAT_JPEG if index % 2 == 0 else MP4Cover.FORMAT_PNG
    m["covr"] = [MP4Cover(cover, kind)]
    m.save()


class World:
    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="quillora-mp4-interop-")
        self.png = support.make_png(24, 16)
        self.jpeg = support.make_jpeg(os.path.join(self.folder, "cover.jpg"), 20, 20)
        self.new_png = support.make_png(40, 30)
        with open(os.path.join(self.folder, "new_cover.png"), "wb") as f:
            f.write(self.new_png)
        wav = os.path.join(self.folder, "source.wav")
        support.make_wav(wav, "1.3")
        video = ["-f", "lavfi", "-i", "color=c=blue:s=32x32:r=10:d=1.3"]
        for index, (name, args, tagger) in enumerate(SOURCES):
            path = os.path.join(self.folder, name)
            support.call(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav] + video + args + [path])
            if tagger == "mutagen":
                tag_with_mutagen(path, index, self.jpeg, self.png)
            else:
                tag_with_atomicparsley(path, os.path.join(self.folder, "cover.jpg"))
        os.remove(wav)
        self.names = [name for name, _, _ in SOURCES]
        self.pcm = dict(zip(self.names, support.parallel_map(
            support.pcm_hash, [os.path.join(self.folder, n) for n in self.names])))

    def path(self, name):
        return os.path.join(self.folder, name)

    def copy(self, name, into):
        os.makedirs(into, exist_ok=True)
        shutil.copy(self.path(name), os.path.join(into, name))
        return os.path.join(into, name)


def text(m, key):
    v = m.tags.get(key) if m.tags else None
    return str(v[0]).rstrip() if v else ""


def pair(m, key):
    v = m.tags.get(key) if m.tags else None
    if not v:
        return ""
    n, t = v[0]
    s = "%02d" % n if n else ""
    return s + ("/%02d" % t if t else "")


def expected_record(path):
    m = MP4(path)
    return {
        "Title": text(m, "\xa9nam"), "Artist": text(m, "\xa9ART"), "Album": text(m, "\xa9alb"),
        "Year": text(m, "\xa9day"), "Genre": text(m, "\xa9gen"), "Comment": text(m, "\xa9cmt"),
        "Composer": text(m, "\xa9wrt"), "Grouping": text(m, "\xa9grp"),
        "Lyrics": text(m, "\xa9lyr").replace("\r\n", "\n").replace("\n", "\r\n"),
        "AlbumArtist": text(m, "aART"), "TrackNr": pair(m, "trkn"), "DiscNr": pair(m, "disk"),
        "BPM": str(m["tmpo"][0]) if "tmpo" in m else "",
        "PartOfACompilation": bool(m.get("cpil", False)),
        "Podcast": bool(m.get("pcst", False)), "PodcastCategory": text(m, "catg"),
        "PodcastDescription": text(m, "desc"), "PodcastURL": text(m, "purl"),
        "PodcastID": text(m, "egid"), "ShowTitle": text(m, "tvsh"), "EpisodeID": text(m, "tven"),
        "SeasonNumber": str(m["tvsn"][0]) if "tvsn" in m else "",
        "EpisodeNumber": str(m["tves"][0]) if "tves" in m else "",
        "VideoKind": m["stik"][0] if "stik" in m else 0,
        "InitialKey": bytes(m["----:com.apple.iTunes:INITIALKEY"][0]).decode("utf-8")
        if "----:com.apple.iTunes:INITIALKEY" in m else "",
        "Sorting": {"Title": text(m, "sonm"), "Artist": text(m, "soar"), "AlbumArtist": text(m, "soaa"),
                    "Album": text(m, "soal"), "Composer": text(m, "soco"), "Show": text(m, "sosn")},
    }


class Load(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.records = dict(zip(W.names, Q.show(W.names, W.folder)))

    def test_fields_match_mutagen(self):
        for name in W.names:
            with self.subTest(name):
                record = self.records[name]
                self.assertTrue(record["ok"], record["error"])
                for key, value in expected_record(W.path(name)).items():
                    self.assertEqual(record[key], value, key)

    def test_stream_properties_match_ffprobe_and_mutagen(self):
        for name in W.names:
            with self.subTest(name):
                props = self.records[name]["FileProperties"]
                probe = support.ffprobe(W.path(name))
                self.assertEqual(props["Samplerate"], probe["Samplerate"])
                self.assertLessEqual(abs(props["Duration"] - probe["duration"]), 0.75)
                self.assertEqual(props["Duration"], round(MP4(W.path(name)).info.length))
                self.assertEqual(props["TagVersion"], "mp4")
                self.assertGreater(props["Bitrate"], 0)

    def test_cover_matches_mutagen(self):
        for name in W.names:
            with self.subTest(name):
                out = name + ".cover"
                code, _, err = Q.run(["cover", name, "--out", out], W.folder)
                self.assertEqual(code, 0, err)
                with open(W.path(out), "rb") as f:
                    self.assertEqual(f.read(), bytes(MP4(W.path(name))["covr"][0]))


SET_FIELDS = {
    "Title": "新的标题 Nouveau titre",
    "Artist": "Zoë & 王菲",
    "Album": "Ålbum 🎵",
    "Year": "2021",
    "TrackNr": "5/9",
    "DiscNr": "2/3",
    "Genre": "Rock",
    "AlbumArtist": "Ensemble Ü",
    "BPM": "98",
    "Sorting.Artist": "Zoe",
}


class SaveAndRemove(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(W.folder, "saved")
        for name in W.names:
            W.copy(name, cls.folder)
        args = ["set"] + W.names + ["--%s=%s" % kv for kv in SET_FIELDS.items()]
        args += ["--Lyrics=" + LONG_LYRICS, "--cover=../new_cover.png"]
        cls.set_result = Q.run(args, cls.folder)

    def path(self, name):
        return os.path.join(self.folder, name)

    def test_1_set_succeeds_and_audio_is_unchanged(self):
        code, _, err = self.set_result
        self.assertEqual(code, 0, err)
        for name in W.names:
            with self.subTest(name):
                self.assertEqual(support.pcm_hash(self.path(name)), W.pcm[name])
                support.ffprobe(self.path(name))  # reads without complaint

    def test_2_mutagen_reads_what_we_wrote_and_what_we_did_not_touch(self):
        for name in W.names:
            with self.subTest(name):
                before, after = MP4(W.path(name)), MP4(self.path(name))
                self.assertEqual(text(after, "\xa9nam"), SET_FIELDS["Title"])
                self.assertEqual(text(after, "\xa9ART"), SET_FIELDS["Artist"])
                self.assertEqual(text(after, "\xa9alb"), SET_FIELDS["Album"])
                self.assertEqual(after["trkn"], [(5, 9)])
                self.assertEqual(after["disk"], [(2, 3)])
                self.assertEqual(after["tmpo"], [98])
                self.assertEqual(text(after, "\xa9gen"), "Rock")  # from gnre
                self.assertEqual(text(after, "aART"), SET_FIELDS["AlbumArtist"])
                self.assertEqual(text(after, "soar"), "Zoe")
                self.assertEqual(after["\xa9lyr"][0].replace("\r\n", "\n"), LONG_LYRICS)
                self.assertEqual(bytes(after["covr"][0]), W.new_png)
                self.assertEqual(after["covr"][0].imageformat, MP4Cover.FORMAT_PNG)
                for key in ("----:com.apple.iTunes:OTHER", "----:com.apple.iTunes:INITIALKEY", "\xa9too",
                            "\xa9cmt", "\xa9wrt", "\xa9grp", "sonm", "soaa", "soal", "soco", "sosn",
                            "tvsh", "tven", "tvsn", "tves", "stik", "pcst", "catg", "desc", "purl", "egid"):
                    self.assertEqual(after.get(key), before.get(key), key)
                self.assertEqual(round(after.info.length, 3), round(before.info.length, 3))

    def test_3_small_change_is_in_place(self):
        sizes = {n: os.path.getsize(self.path(n)) for n in W.names}
        code, _, err = Q.run(["set"] + W.names + ["--Title=Short"], self.folder)
        self.assertEqual(code, 0, err)
        for name in W.names:
            with self.subTest(name):
                self.assertEqual(os.path.getsize(self.path(name)), sizes[name])
                self.assertEqual(text(MP4(self.path(name)), "\xa9nam"), "Short")
                self.assertEqual(support.pcm_hash(self.path(name)), W.pcm[name])

    def test_4_remove_keeps_audio_and_untouched_items(self):
        code, _, err = Q.run(["remove"] + W.names, self.folder)
        self.assertEqual(code, 0, err)
        for name in W.names:
            with self.subTest(name):
                after = MP4(self.path(name))
                for key in ("\xa9nam", "\xa9ART", "trkn", "covr", "\xa9lyr", "----:com.apple.iTunes:INITIALKEY"):
                    self.assertNotIn(key, after)
                for key in ("----:com.apple.iTunes:OTHER", "\xa9grp", "tvsh", "stik", "pcst"):
                    self.assertEqual(after.get(key), MP4(W.path(name)).get(key), key)
                self.assertEqual(support.pcm_hash(self.path(name)), W.pcm[name])
                support.ffprobe(self.path(name))


def start(quillora):
    global Q, W
    Q, W = quillora, World()
    return lambda: shutil.rmtree(W.folder, ignore_errors=True)


if __name__ == "__main__":
    support.main(__doc__, MP4 is not None, ["ffmpeg", "ffprobe", "AtomicParsley"], start)
