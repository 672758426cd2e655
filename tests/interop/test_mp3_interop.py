#!/usr/bin/python3
"""Interoperability of our MPEG audio support with other tools.

    test_mp3_interop.py QUILLORA [EMULATOR...]

QUILLORA is the built quillora program; on the Windows builds EMULATOR is the
command that runs it under Wine (scripts/wine-run.sh win64), natively it is
empty. QUILLORA_TEST_ARGS passes options to unittest ("-v -k Remove").

Audio comes from lame (constant and variable bit rate, MPEG-1, MPEG-2 and
MPEG-2.5, stereo and mono) and ffmpeg (Layer II); the tags from mutagen
(versions 2.3 and 2.4, every text encoding), eyeD3 and id3v2, plus layouts
that mutagen reads but does not write, made from its tags (id3_craft.py: an
unsynchronised 2.3 tag, a 2.4 footer, extended headers, compressed frames,
a version 2.2 tag). Each source file is made once per run and copied per
case. The checks:

- our load gives, field by field, what mutagen reads, through our mapping of
  frames onto the record;
- our duration, bit rate, sample rate and channels agree with ffprobe (and
  mutagen for the header flags);
- after `quillora set` mutagen reads every field we wrote and every frame we
  did not touch, and ffmpeg decodes the same audio as before;
- `quillora remove` gives back the untagged audio byte for byte;
- an APEv2 tag with a cover before the ID3v1 tag is not audio for our
  duration, and a save keeps it and the ID3v1 fields.
"""

import os
import shutil
import struct
import sys
import tempfile
import unittest

# The helpers beside this script; no bytecode caches in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import interop_support as support  # noqa: E402

try:
    import mutagen.id3 as id3
    from mutagen.mp3 import MP3, BitrateMode
    import id3_expect as expect
    import id3_craft
except ImportError:  # reported by main()
    id3 = None

Q = None        # the program under test (support.Quillora)
W = None        # the material of the run (World)

# Fields that `quillora set` changes in the round trip: Chinese, accented
# and non-BMP texts, a rating and a cover.
SET_TEXTS = {
    "Title": "新的标题 Nouveau titre",
    "Artist": "Zoë & 王菲",
    "Album": "Ålbum 新 🎵𠀀",
    "Year": "2021",
    "TrackNr": "5/9",
    "Genre": "Jazz",
    "AlbumArtist": "Ensemble Ü",
    "Composer": "作曲家 Dvořák",
    "Comment": "Neuer Kommentar – 评论",
    "Lyrics": "La la la 啦啦啦",
    "Mood": "Fröhlich",
    "CatalogNr": "NEW-001",
    "Sorting.Artist": "Zoe",
}
SET_RATING = 4
# The text frames that carry them in the version 2.3 tag we write.
SET_TEXT_FRAMES = {"Title": "TIT2", "Artist": "TPE1", "Album": "TALB", "Year": "TYER",
                   "TrackNr": "TRCK", "Genre": "TCON", "AlbumArtist": "TPE2", "Composer": "TCOM",
                   "Sorting.Artist": "TSOP"}


def set_arguments():
    args = ["--%s=%s" % (k, v) for k, v in SET_TEXTS.items()]
    return args + ["--Rating=%d" % SET_RATING, "--cover=new_cover.png"]


def touched_by_set(key):
    """Keys of mutagen's reading (2.4 names) that the round trip's `set` may
    change; every other frame must come back as it was."""
    fid = key[:4]
    if fid in ("TIT2", "TPE1", "TALB", "TDRC", "TYER", "TRCK", "TCON", "TPE2", "TCOM", "TSOP",
               "USLT", "POPM", "APIC"):
        return True
    if key.startswith(("COMM::", "COMM:MusicMatch_Mood:", "COMM:Catalog Number:", "PRIV:WM/Mood:")):
        return True
    # Other taggers' frames of the fields set follow them.
    if expect.touched_by_other_frames(key, SET_TEXTS):
        return True
    # The rating's other sources are cleared or rewritten with the rating.
    return key.startswith("COMM:MusicMatch_Preference:") or key == "TXXX:#Helium2 Rating"


# ---------------------------------------------------------------------------
# the tagged inputs

def text_frames(enc, values):
    return [getattr(id3, fid)(encoding=enc, text=text) for fid, text in values]


def rich_frames(enc, v24, images):
    """Nearly every frame our mapping knows, plus frames it does not know and
    must keep."""
    frames = text_frames(enc, [
        ("TIT2", "中文标题 – Ünïcödé"),
        ("TPE1", ["Zoë Keating", "Björk"] if v24 else "Zoë Keating/Björk"),
        ("TPE2", "Various Ärtists"), ("TALB", "专辑 Ålbum"),
        ("TDRC", "2009-11-20") if v24 else ("TYER", "2011"),
        ("TRCK", "3/12"), ("TPOS", "1/2"),
        ("TCON", "(13)" if v24 else "(17)Rock"),
        ("TCOM", "Сергей Прокофьев"), ("TOPE", "Original Ärtist"), ("TCOP", "© 2009 Label"),
        ("TENC", "Encoder Person"), ("TBPM", "128"), ("TPE3", "Dirigent Ö"), ("TEXT", "作词 Lyricist"),
        ("TOLY", "Orig Lyricist"), ("TRSN", "Radio Ü"), ("TSRC", "USRC17607839"),
        ("TPUB", "Label 唱片"), ("TPE4", "Remixer"), ("TIT1", "Grouping"), ("TIT3", "Subtitle ß 🎶"),
        ("TDRL", "2010-01-02"), ("TCMP", "1"), ("TCAT", "Technology"),
        ("TDES", "Episode description"), ("TGID", "podcast-id-1"), ("TOAL", "Show Title"),
        ("TKEY", "Am"), ("TSOT", "Title sort"), ("TSOP", "Keating, Zoë"), ("TSO2", "Various"),
        ("TSOA", "Album sort"), ("TSOC", "Prokofiev"),
        # not mapped: kept as they are
        ("TLEN", "2300"), ("TSSE", "LAME 3.100"), ("TMED", "CD"),
    ])
    frames += [
        id3.TXXX(encoding=enc, desc="EpisodeID", text="S02E07"),
        id3.TXXX(encoding=enc, desc="SeasonNumber", text="Season 2"),
        id3.TXXX(encoding=enc, desc="EpisodeNumber", text="7"),
        id3.TXXX(encoding=enc, desc="VideoKind", text="10"),
        id3.TXXX(encoding=enc, desc="MusicBrainz Album Id", text="0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"),
        id3.COMM(encoding=enc, lang="eng", desc="", text="Line one\nLine two — ü"),
        id3.COMM(encoding=enc, lang="fra", desc="", text="Deuxième commentaire"),
        id3.COMM(encoding=enc, lang="eng", desc="Catalog Number", text="CAT-0042"),
        id3.COMM(encoding=enc, lang="eng", desc="Sort Show", text="Show, The"),
        id3.USLT(encoding=enc, lang="eng", desc="", text="第一行\n第二行\nThird line"),
        id3.USLT(encoding=enc, lang="deu", desc="", text="Zweiter Liedtext"),
        id3.POPM(email="rater@example.org", rating=140, count=7),
        id3.PRIV(owner="WM/Mood", data="Calm 平静".encode("utf-16-le") + b"\0\0"),
        id3.PRIV(owner="com.example.app", data=b"\x00\x01\x02\xff"),
        id3.WOAF(url="http://example.com/file"),
        id3.WOAR(url="http://example.com/artist-a"),
        id3.WOAR(url="http://example.com/artist-b"),
        id3.WOAS(url="http://example.com/source"), id3.WORS(url="http://radio.example.com/"),
        id3.WCOM(url="http://shop.example.com/buy"), id3.WFED(url="http://example.com/feed.xml"),
        id3.WXXX(encoding=0, desc="", url="http://example.com/user"),
        id3.PCST(value=0),
        id3.UFID(owner="http://musicbrainz.org", data=b"5a6b7c8d"),
        id3.PCNT(count=42),
        id3.GEOB(encoding=enc, mime="application/octet-stream", filename="blob.bin", desc="blob",
                 data=bytes(range(256))),
        id3.APIC(encoding=enc, mime="image/png", type=4, desc="back", data=images["back"]),
        id3.APIC(encoding=enc, mime="image/jpeg", type=3, desc="front", data=images["front"]),
    ]
    if v24:
        frames += [id3.TDOR(encoding=enc, text="1999"), id3.TMOO(encoding=enc, text="Happy"),
                   id3.TIPL(encoding=enc, people=[["producer", "Prod Ü"], ["engineer", "Eng"]])]
    else:
        frames += [id3.TORY(encoding=enc, text="1998"),
                   id3.IPLS(encoding=enc, people=[["mixer", "Mix Person"]])]
    return frames


def latin1_frames(images):
    return text_frames(0, [("TIT2", "Café Olé"), ("TPE1", "Björn Ångström"), ("TALB", "Über"),
                           ("TYER", "2003"), ("TRCK", "2"), ("TCON", "Jazz"),
                           ("TCOM", "Señor Compositor")]) + [
        id3.COMM(encoding=0, lang="eng", desc="", text="Ça va très bien"),
        id3.COMM(encoding=0, lang="eng", desc="MusicMatch_Mood", text="Gelassen"),
        id3.USLT(encoding=0, lang="deu", desc="", text="Première ligne\nDeuxième"),
        id3.POPM(email=expect.WMP, rating=64),
        id3.TXXX(encoding=0, desc="Note", text="Français"),
        id3.WXXX(encoding=0, desc="", url="http://example.com/latin"),
        id3.APIC(encoding=0, mime="image/png", type=3, desc="", data=images["back"]),
    ]


def utf16_frames(enc, images):
    """A smaller tag in one of the UTF-16 encodings (1 with a byte-order
    mark, 2 big-endian without one)."""
    return text_frames(enc, [("TIT2", "日本語のタイトル"), ("TPE1", "Ærø Ñandú"), ("TALB", "Ålbum"),
                             ("TDRC", "2007"), ("TRCK", "7/8"), ("TCON", "Synthpop")]) + [
        id3.COMM(encoding=enc, lang="eng", desc="", text="UTF-16 comment 注释"),
        id3.USLT(encoding=enc, lang="jpn", desc="", text="歌詞"),
        id3.TXXX(encoding=enc, desc="EpisodeNumber", text="Ep. 12"),
        id3.COMM(encoding=0, lang="eng", desc="MusicMatch_Preference", text="very Good"),
        # the link without description in a frame with a Unicode description
        id3.WXXX(encoding=enc, desc="", url="http://example.com/unicode-wxxx"),
        id3.APIC(encoding=enc, mime="image/png", type=0, desc="", data=images["back"]),
    ]


def tag_with_mutagen(path, frames, version, padding=None):
    tags = id3.ID3()
    for frame in frames:
        tags.add(frame)
    tags.save(path, v2_version=version, v1=0, padding=None if padding is None else (lambda info: padding))


def craft(path, frames, version, compress=(), unsync_frames=(), **layout):
    """Tags with mutagen, then rewrites the tag: the frames named in
    compress deflated, those in unsync_frames unsynchronised on their own
    (2.4), and the layout options of id3_craft.write_tagged."""
    tag_with_mutagen(path, frames, version, padding=0)
    major, raw, rest = id3_craft.read_tagged(path)
    out = []
    for frame in raw:
        if frame[0] in compress:
            frame = id3_craft.compressed(major, frame)
        if frame[0] in unsync_frames:
            frame = id3_craft.frame_unsynchronised(frame)
        out.append(frame)
    id3_craft.write_tagged(path, major, out, rest, **layout)


def crafted_frames(enc, images):
    return text_frames(enc, [("TIT2", "非同步 Ünsync ÿ"), ("TPE1", "ÿÿ Ÿ"), ("TALB", "Álbum"),
                             ("TRCK", "9")]) + [
        id3.COMM(encoding=enc, lang="eng", desc="", text="ÿ comment ÿ"),
        id3.USLT(encoding=enc, lang="eng", desc="", text="Lyrics ÿ\nsecond line"),
        id3.POPM(email="r@x.org", rating=255, count=0xFFFF),
        id3.TXXX(encoding=enc, desc="Compressed note", text="A long note " * 40),
        id3.GEOB(encoding=enc, mime="application/octet-stream", filename="blob.bin", desc="blob",
                 data=bytes(range(256)) * 4),
        id3.PRIV(owner="com.example.app", data=b"\xff\xe0\xff\x00\xff"),
        id3.APIC(encoding=enc, mime="image/jpeg", type=3, desc="", data=images["front"]),
    ]


def v22_frames(images):
    """A version 2.2 tag with every kind of frame our mapping reads, in both
    encodings of that version."""
    c = id3_craft
    texts = [("TT2", 1, "二点二 Title"), ("TP1", 0, "Artïst"), ("TAL", 1, "Albüm 专辑"), ("TYE", 0, "1995"),
             ("TRK", 0, "1/5"), ("TCO", 0, "(17)"), ("TCM", 1, "Compösér"), ("TP2", 0, "Band 22"),
             ("TXT", 1, "Ly Ricist"), ("TPB", 0, "Publisher"), ("TRC", 0, "ISRC00000022"),
             ("TKE", 0, "C#m"), ("TT1", 0, "Group 22"), ("TT3", 1, "Sub 22"), ("TP3", 0, "Conductor 22"),
             ("TP4", 0, "Remix 22"), ("TEN", 0, "Encoded 22"), ("TCR", 0, "(C) 22"), ("TBP", 0, "99"),
             ("TPA", 0, "2/3"), ("TCP", 0, "1"), ("TOA", 0, "Orig Artist 22"), ("TOL", 0, "Orig Lyr 22"),
             ("TLE", 0, "2000"), ("TSS", 0, "Some encoder")]
    frames = [c.v22_text(fid, enc, text) for fid, enc, text in texts]
    frames += [
        c.v22_comment("COM", 0, "eng", "", "Comment 2.2"),
        c.v22_comment("COM", 1, "eng", "Catalog Number", "CAT-22"),
        c.v22_comment("ULT", 1, "eng", "", "Lyrics\nzwei"),
        c.v22_popularimeter("user@example.org", 200, 3),
        ("CNT", struct.pack(">I", 17)),
        c.v22_user_text(0, "EpisodeID", "E22"),
        c.v22_user_text(1, "Custom22", "keep ü"),
        c.v22_user_link(0, "", "http://example.com/22"),
        c.v22_link("WAR", "http://artist22.example.org/"),
        c.v22_link("WAF", "http://example.com/file22"),
        c.v22_link("WCM", "http://shop22.example.com/"),
        ("UFI", b"http://example.org/ids\0" + b"id-22"),
        c.v22_picture(0, "JPG", 3, "front", images["front"]),
        c.v22_picture(1, "PNG", 4, "", images["back"]),
    ]
    return frames


def tag_apev2_and_id3v1(path, cover):
    """An APEv2 tag with a title and a cover after the audio, then an ID3v1 tag."""
    from mutagen.apev2 import APEv2, APEValue, BINARY
    tag = APEv2()
    tag["Title"] = "APE title"
    tag["Cover Art (Front)"] = APEValue(b"cover.jpg\0" + cover, BINARY)
    tag.save(path)
    with open(path, "ab") as f:
        f.write(b"TAG" + b"Version one title".ljust(30, b"\0") + b"Version one artist".ljust(30, b"\0")
                + bytes(62) + bytes([0, 3, 17]))


class Input:
    """A tagged copy of a source: its file name and the source."""

    def __init__(self, name, source):
        self.name = name + source.path[-4:]
        self.source = source


# Ratings: a file with only these rating frames (popularimeters in file
# order, or the other places the mapping reads) and the stars we show.
RATING_CASES = [
    # name, frames, stars
    ("wmp196", [(expect.WMP, 196, None)], 4),
    ("other64_wmp196", [("a@x.org", 64, None), (expect.WMP, 196, None)], 4),
    ("wmp196_other64", [(expect.WMP, 196, None), ("someone.with.a.long.address@example.org", 64, None)], 4),
    ("others_64_196", [("p1@x.org", 64, None), ("p2@x.org", 196, None)], 2),
    ("byte1", [("r@x.org", 1, None)], 1),
    ("byte29", [("r@x.org", 29, None)], 1),
    ("byte30", [("r@x.org", 30, None)], 2),
    ("byte89", [("r@x.org", 89, None)], 2),
    ("byte90", [("r@x.org", 90, None)], 3),
    ("byte129", [("r@x.org", 129, None)], 3),
    ("byte130", [("r@x.org", 130, None)], 4),
    ("byte199", [("r@x.org", 199, None)], 4),
    ("byte200", [("r@x.org", 200, None)], 5),
    ("byte255", [("r@x.org", 255, None)], 5),
    ("zero_with_count_then_preference", [("r@x.org", 0, 5), "pref:Excellent"], 5),
    ("preference_very_good", ["pref:very GOOD"], 4),
    ("helium_3", ["helium:3"], 3),
    ("helium_7", ["helium:7"], 0),
]


def rating_frames(items):
    frames = []
    for item in items:
        if isinstance(item, str):
            kind, value = item.split(":", 1)
            if kind == "pref":
                frames.append(id3.COMM(encoding=0, lang="eng", desc="MusicMatch_Preference", text=value))
            else:
                frames.append(id3.TXXX(encoding=0, desc="#Helium2 Rating", text=value))
        else:
            email, rating, count = item
            if count is None:
                frames.append(id3.POPM(email=email, rating=rating))
            else:
                frames.append(id3.POPM(email=email, rating=rating, count=count))
    return frames


class World:
    """Everything made once per run: the untagged sources, the images and
    the tagged inputs, in one temporary folder."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="quillora-interop-")
        self.src_dir = os.path.join(self.dir, "sources")
        self.in_dir = os.path.join(self.dir, "inputs")
        os.mkdir(self.src_dir)
        os.mkdir(self.in_dir)
        self.sources = support.make_sources(self.src_dir)
        self.images = {
            "front": support.make_jpeg(os.path.join(self.src_dir, "front.jpg"), 40, 30),
            "back": support.make_png(20, 10),
            "big": support.make_jpeg(os.path.join(self.src_dir, "big.jpg"), 400, 400, noise=True),
            "new": support.make_png(24, 18),
        }
        self.image_sizes = {self.images["front"]: (40, 30), self.images["back"]: (20, 10),
                            self.images["big"]: (400, 400), self.images["new"]: (24, 18)}
        self.inputs = []
        self.rating_stars = {}
        # Inputs with an APEv2 tag after the audio: ffmpeg takes the tag for
        # audio (its duration grows, it decodes noise from the cover), and
        # neither we nor the other tools remove such a tag from an MPEG file.
        self.tail_tagged = set()
        self.make_inputs()
        self.expected = {i.name: expect.expected_record(self.input_path(i)) for i in self.inputs}
        self.frames_before = {i.name: expect.normalized_frames(self.input_path(i)) for i in self.inputs}
        # ffprobe on every file but the rating cases (a small tag each in
        # front of the same source: that source's answer stands for them)
        # and the files with tags after the audio (the source's answer is
        # the right one).
        by_source = set(self.rating_stars) | self.tail_tagged
        probed = [i.name for i in self.inputs if i.name not in by_source] + self.source_names()
        paths = [self.input_path(n) if os.path.exists(self.input_path(n)) else self.source_path(n)
                 for n in probed]
        self.probe = dict(zip(probed, support.parallel_map(support.ffprobe, paths)))
        for name in by_source:
            source = self.source_of(name)
            self.probe[name] = self.probe[source.name + source.path[-4:]]
        self.mp3info = {s.name: MP3(s.path).info for s in self.sources.values()}

    def input_path(self, item):
        return os.path.join(self.in_dir, item.name if isinstance(item, Input) else item)

    def source_path(self, name):
        return os.path.join(self.src_dir, name)

    def add(self, name, source, make):
        """Copies the source and tags the copy with make(path)."""
        item = Input(name, self.sources[source])
        path = self.input_path(item)
        shutil.copyfile(item.source.path, path)
        make(path)
        self.inputs.append(item)
        return item

    def make_inputs(self):
        img = self.images
        self.add("mutagen24_utf8_rich", "lame_cbr128",
                 lambda p: tag_with_mutagen(p, rich_frames(3, True, img), 4))
        self.add("mutagen23_utf16_rich", "lame_vbr_v2",
                 lambda p: tag_with_mutagen(p, rich_frames(1, False, img), 3))
        self.add("mutagen23_latin1", "lame_mpeg2_22k_crc",
                 lambda p: tag_with_mutagen(p, latin1_frames(img), 3))
        self.add("mutagen24_utf16", "ffmpeg_mp2",
                 lambda p: tag_with_mutagen(p, utf16_frames(1, img), 4))
        self.add("mutagen24_utf16be", "lame_mpeg25_8k_mono_vbr",
                 lambda p: tag_with_mutagen(p, utf16_frames(2, img), 4))
        self.add("mutagen24_big_cover", "lame_vbr_v2", lambda p: tag_with_mutagen(p, [
            id3.TIT2(encoding=3, text="Big cover"),
            id3.APIC(encoding=3, mime="image/jpeg", type=3, desc="", data=img["big"])], 4))
        # Tag layouts that mutagen reads but does not write.
        self.add("crafted23_unsync", "lame_cbr128", lambda p: craft(
            p, crafted_frames(1, img), 3, unsync=True, padding=200))
        self.add("crafted23_compressed_ext", "lame_mpeg2_22k_crc", lambda p: craft(
            p, crafted_frames(1, img), 3, compress=("TXXX", "GEOB"), extended=True,
            padding=100))
        self.add("crafted24_footer_ext", "lame_vbr_v2", lambda p: craft(
            p, crafted_frames(3, img), 4, footer=True, extended=True))
        self.add("crafted24_compressed_unsync", "lame_mono_vbr", lambda p: craft(
            p, crafted_frames(3, img), 4, compress=("TXXX", "GEOB", "PRIV"), unsync_frames=("APIC", "TPE1"),
            padding=300))
        self.add("crafted24_header_unsync", "lame_mpeg25_8k_mono_vbr", lambda p: craft(
            p, crafted_frames(1, img), 4, unsync=True, padding=50))
        self.add("crafted22", "lame_vbr_v2", lambda p: id3_craft.write_v22(
            p, v22_frames(img), self.sources["lame_vbr_v2"].data))
        self.add("mutagen23_big_cover_cbr", "ffmpeg_mp2", lambda p: tag_with_mutagen(p, [
            id3.TIT2(encoding=1, text="Big cover, constant bit rate"),
            id3.APIC(encoding=1, mime="image/jpeg", type=3, desc="", data=img["big"])], 3))
        lyrics = os.path.join(self.src_dir, "lyrics.txt")
        with open(lyrics, "w", encoding="utf-8") as f:
            f.write("Erste Zeile\nZweite Zeile 歌词\n")
        front = os.path.join(self.src_dir, "front.jpg")
        self.add("eyed3_24", "lame_mono_vbr", lambda p: support.call([
            "eyeD3", "-Q", "--no-config", "--encoding", "utf8", "-a", "Sigur Rós", "-t", "Hoppípolla 希望",
            "-A", "Takk", "-b", "Sigur Rós", "-n", "3", "-N", "11", "-d", "1", "-D", "2", "-G", "Post-Rock",
            "--recording-date", "2005-06-07", "-c", "eyeD3 comment é",
            "--add-comment", "Zweiter Kommentar::deu", "--add-comment", "CAT-77:Catalog Number",
            "--add-lyrics", lyrics, "--add-image", front + ":FRONT_COVER",
            "--add-popularity", "someone@example.org:150:3", "--user-text-frame", "EpisodeID:E-1",
            "--user-text-frame", "Custom Thing:keep me", "--text-frame", "TCOM:Komponist",
            "--url-frame", "WOAR:http://artist.example.org/", "--bpm", "90", "--publisher", "Label Ü",
            p]))
        self.add("eyed3_23", "lame_mpeg25_8k_mono_vbr", lambda p: support.call([
            "eyeD3", "-Q", "--no-config", "--to-v2.3", "--encoding", "utf16", "-a", "Ærø Ñandú",
            "-t", "日本語のタイトル", "-A", "Ålbum", "-n", "7", "-G", "(17)Rock", "--recording-date", "1997",
            "-c", "utf16 comment", "--add-popularity", expect.WMP + ":64",
            "--add-image", front + ":OTHER", p]))
        env = dict(os.environ, LC_ALL="C.UTF-8")
        self.add("id3v1only", "lame_mpeg2_22k_crc", lambda p: support.call([
            "id3v2", "-1", "-a", "Only Version One", "-t", "Títle", p], env=env))
        self.add("id3v2tool", "lame_cbr128", lambda p: support.call([
            "id3v2", "-a", "Artist One", "-t", "Café Title", "-A", "Album Two", "-y", "1999",
            "-T", "4/10", "-g", "17", "-c", "id3v2 comment", "--TCOM", "Some Composer",
            "--TPE2", "Band", "--TBPM", "100", p], env=env))
        item = self.add("apev2_cover_id3v1", "lame_cbr128", lambda p: tag_apev2_and_id3v1(p, img["big"]))
        self.tail_tagged.add(item.name)
        for name, items, stars in RATING_CASES:
            item = self.add("rating_" + name, "lame_mpeg25_8k_mono_vbr",
                            lambda p, items=items: tag_with_mutagen(
                                p, [id3.TIT2(encoding=1, text="rating")] + rating_frames(items), 3))
            self.rating_stars[item.name] = stars

    def source_names(self):
        return [s.name + s.path[-4:] for s in self.sources.values()]

    def source_of(self, name):
        """The source of an input or source file name."""
        for item in self.inputs:
            if item.name == name:
                return item.source
        for s in self.sources.values():
            if s.name + s.path[-4:] == name:
                return s
        raise KeyError(name)

    def folder(self, name, files):
        """A fresh folder holding copies of the named inputs and sources."""
        folder = os.path.join(self.dir, name)
        os.mkdir(folder)
        for f in files:
            origin = self.input_path(f) if os.path.exists(self.input_path(f)) else self.source_path(f)
            shutil.copyfile(origin, os.path.join(folder, f))
        return folder

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def setUpModule():
    global W
    W = World()


def tearDownModule():
    if W is not None:
        W.remove()


# ---------------------------------------------------------------------------

def flatten(record):
    """The record as "Field" and "Group.Field" keys."""
    flat = {}
    for key, value in record.items():
        if isinstance(value, dict):
            for k, v in value.items():
                flat[key + "." + k] = v
        else:
            flat[key] = value
    return flat


def mime_type(mime):
    """A picture's MIME type, compared without letter case; a version 2.2
    picture names only its format (JPG, PNG)."""
    mime = mime.lower()
    return mime if "/" in mime else "image/" + {"jpg": "jpeg"}.get(mime, mime)


class InteropCase(unittest.TestCase):
    maxDiff = None

    def assert_fields(self, got, expected, name):
        """Every field of the expected record; a list means any of them."""
        got = flatten(got)
        for key, value in flatten(expected).items():
            if isinstance(value, list):
                self.assertIn(got[key], value, "%s: %s" % (name, key))
            else:
                self.assertEqual(got[key], value, "%s: %s (ours, then expected)" % (name, key))

    def cover_of(self, folder, name):
        code, out, err = Q.run(["cover", name, "--out", "-"], folder)
        return out if code == 0 else None


class Load(InteropCase):
    """Our load against mutagen and ffprobe, on every input as tagged by the
    other tools and on the untagged sources."""

    @classmethod
    def setUpClass(cls):
        cls.names = [i.name for i in W.inputs] + W.source_names()
        cls.folder = W.folder("load", cls.names)
        cls.records = dict(zip(cls.names, Q.show(cls.names, cls.folder)))

    def test_every_file_loads(self):
        for name in self.names:
            with self.subTest(file=name):
                record = self.records[name]
                self.assertTrue(record["ok"], "%s: %s" % (name, record["error"]))

    def test_fields_match_mutagen(self):
        for item in W.inputs:
            with self.subTest(file=item.name):
                self.assert_fields(self.records[item.name], W.expected[item.name][0], item.name)

    def test_untagged_files_have_no_tag(self):
        empty, _ = expect.expected_record(os.path.join(self.folder, W.source_names()[0]))
        for name in W.source_names():
            with self.subTest(file=name):
                self.assert_fields(self.records[name], empty, name)

    def test_ratings(self):
        for name, stars in W.rating_stars.items():
            with self.subTest(file=name):
                self.assertEqual(W.expected[name][0]["Rating"], stars, "the table disagrees with the mapping")
                self.assertEqual(self.records[name]["Rating"], stars)

    def test_cover_matches_mutagen(self):
        for item in W.inputs:
            with self.subTest(file=item.name):
                data = W.expected[item.name][1]
                width, height = W.image_sizes.get(data, (0, 0))
                self.assertEqual(self.records[item.name]["CoverImageProperties"],
                                 expect.image_properties(data, width, height))
        # The bytes themselves, once per tool and kind of picture frame.
        for name in ["mutagen24_utf8_rich.mp3", "mutagen23_latin1.mp3", "mutagen24_utf16.mp2",
                     "mutagen24_utf16be.mp3", "mutagen24_big_cover.mp3", "eyed3_24.mp3", "eyed3_23.mp3"]:
            with self.subTest(cover=name):
                self.assertEqual(self.cover_of(self.folder, name), W.expected[name][1])

    def test_stream_properties_match_ffprobe(self):
        for name in self.names:
            with self.subTest(file=name):
                self.check_properties(name, self.records[name]["FileProperties"])

    def check_properties(self, name, props):
        source = W.source_of(name)
        probe = W.probe[name]
        info = W.mp3info[source.name]
        self.assertEqual(props["Samplerate"], probe["Samplerate"])
        self.assertEqual(props["Channels"],
                         ["stereo", "joint stereo", "dual channel", "mono"][info.mode])
        # Whole seconds, rounded to the nearest (the sources last 1.7 and
        # 2.3 seconds: truncating or rounding up shows).
        self.assertEqual(props["Duration"], round(probe["duration"]), probe)
        vbr = info.bitrate_mode == BitrateMode.VBR
        self.assertEqual(props["IsVBR"], vbr)
        if vbr:
            # kbit/s from the VBR header's byte and frame counts: the one
            # padding byte per frame we leave out is below 1 kbit/s.
            self.assertLessEqual(abs(props["Bitrate"] * 1000 - probe["bit_rate"]), 1000, probe)
        else:
            self.assertEqual(props["Bitrate"] * 1000, probe["bit_rate"])
        self.assertEqual(props["FileSize"], os.path.getsize(os.path.join(self.folder, name)))
        self.assertEqual(props["BitDepth"], 16)
        version = {1: "1", 2: "2", 2.5: "2.5"}[info.version]
        flags = source.header_flags
        yes = lambda flag: "yes" if flag else "no"  # noqa: E731
        self.assertEqual(props["AdditionalPropertyName"],
                         "MPEG-%s layer %d\r\nCRC: %s; Copyright: %s; Private: %s; Original: %s."
                         % (version, info.layer, yes(info.protected), yes(flags["copyright"]),
                            yes(flags["private"]), yes(flags["original"])))
        self.assertEqual(props["AdditionalPropertyData"], "")
        if source.encoder == "lame" and vbr:
            # "LAME 3.100..." as mutagen reads it; we show four characters of the version.
            self.assertEqual(props["Encoder"], "LAME " + info.encoder_info.split()[1][:4])
        elif source.encoder == "lame":
            self.assertTrue(props["Encoder"].startswith("LAME"), props["Encoder"])


class SaveRoundTrip(InteropCase):
    """`quillora set` with texts in several scripts, a rating and a cover,
    on every input and on the untagged sources."""

    @classmethod
    def setUpClass(cls):
        cls.names = [i.name for i in W.inputs
                     if not i.name.startswith("rating_") and i.name not in W.tail_tagged] + W.source_names()
        cls.folder = W.folder("save", cls.names)
        with open(os.path.join(cls.folder, "new_cover.png"), "wb") as f:
            f.write(W.images["new"])
        cls.before = dict(zip(cls.names, Q.show(cls.names, cls.folder)))
        cls.had_v1 = {n: cls.v1_tag(n) is not None for n in cls.names}
        cls.result = Q.run(["set"] + set_arguments() + ["--"] + cls.names, cls.folder)
        cls.after = dict(zip(cls.names, Q.show(cls.names, cls.folder)))
        cls.pcm = dict(zip(cls.names, support.parallel_map(support.pcm_hash, map(cls.path, cls.names))))

    @classmethod
    def path(cls, name):
        return os.path.join(cls.folder, name)

    @classmethod
    def v1_tag(cls, name):
        with open(cls.path(name), "rb") as f:
            f.seek(0, 2)
            if f.tell() < 128:
                return None
            f.seek(-128, 2)
            tail = f.read()
        return tail if tail[:3] == b"TAG" else None

    def test_set_succeeds(self):
        code, out, err = self.result
        self.assertEqual((code, err), (0, ""))

    def test_mutagen_reads_what_we_wrote(self):
        for name in self.names:
            with self.subTest(file=name):
                tags = expect.load_raw(self.path(name))
                self.assertEqual(tags.version[:2], (2, 3))
                for field, fid in SET_TEXT_FRAMES.items():
                    self.assertEqual(expect.text_of(tags[fid]), SET_TEXTS[field], fid)
                comments = [f for f in tags.getall("COMM") if f.desc == ""]
                self.assertIn(SET_TEXTS["Comment"], ["".join(f.text) for f in comments])
                lyrics = tags.getall("USLT")
                self.assertEqual(lyrics[0].text, SET_TEXTS["Lyrics"])
                self.assertEqual(expect.comm_text(tags, "Catalog Number"), SET_TEXTS["CatalogNr"])
                self.assertEqual(expect.wm_mood(tags), SET_TEXTS["Mood"])
                popms = tags.getall("POPM")
                self.assertTrue(popms)
                self.assertEqual({p.rating for p in popms}, {196})
                front = [f for f in tags.getall("APIC") if f.type == 3]
                self.assertEqual(len(front), 1)
                self.assertEqual((front[0].mime, front[0].data), ("image/png", W.images["new"]))

    def test_popularimeters_keep_their_owner_and_counter(self):
        for item in W.inputs:
            if item.name not in self.names:
                continue
            with self.subTest(file=item.name):
                before = expect.load_or_empty(W.input_path(item)).getall("POPM")
                after = expect.load_raw(self.path(item.name)).getall("POPM")
                if not before:
                    self.assertEqual([(p.email, p.rating) for p in after], [(expect.WMP, 196)])
                else:
                    self.assertEqual([(p.email, getattr(p, "count", None)) for p in after],
                                     [(p.email, getattr(p, "count", None)) for p in before])

    def test_frames_we_did_not_touch_survive(self):
        for item in W.inputs:
            if item.name not in self.names:
                continue
            with self.subTest(file=item.name):
                before = W.frames_before[item.name]
                after = expect.normalized_frames(self.path(item.name))
                for key, value in before.items():
                    if touched_by_set(key):
                        continue
                    if key in ("TXXX:SeasonNumber", "TXXX:EpisodeNumber"):
                        # written back as the digits that we read
                        value = dict(value, text="".join(c for c in value["text"] if c.isdigit()))
                    self.assertIn(key, after)
                    self.assertEqual(after[key], value, key)

    def test_other_comments_and_pictures_survive(self):
        """Of the comments without description, only the one we show may
        change; of the pictures, only the front cover (or, without one, the
        first picture)."""
        for item in W.inputs:
            if item.name not in self.names:
                continue
            with self.subTest(file=item.name):
                before = expect.load_or_empty(W.input_path(item))
                after = expect.load_raw(self.path(item.name))
                shown = W.expected[item.name][0]["Comment"].replace("\r\n", "\n")
                old = [(f.lang, "".join(f.text)) for f in before.getall("COMM")
                       if f.desc == "" and f.encoding != 0]
                new = [(f.lang, "".join(f.text)) for f in after.getall("COMM") if f.desc == ""]
                kept = list(old)
                if shown and any(text == shown for _, text in kept):
                    kept.remove(next(c for c in kept if c[1] == shown))
                for comment in kept:
                    self.assertIn(comment, new)
                lyrics = before.getall("USLT")
                for frame in lyrics[1:]:
                    self.assertIn((frame.lang, frame.desc, frame.text),
                                  [(f.lang, f.desc, f.text) for f in after.getall("USLT")])
                pictures = before.getall("APIC")
                replaced = next((f for f in pictures if f.type == 3), pictures[0] if pictures else None)
                for picture in pictures:
                    if picture is replaced:
                        continue
                    self.assertIn((picture.type, mime_type(picture.mime), picture.data),
                                  [(f.type, mime_type(f.mime), f.data) for f in after.getall("APIC")])

    def test_repeated_link_frames_survive(self):
        tags = expect.load_raw(self.path("mutagen24_utf8_rich.mp3"))
        self.assertEqual(sorted(f.url for f in tags.getall("WOAR")),
                         ["http://example.com/artist-a", "http://example.com/artist-b"])

    def test_audio_is_unchanged(self):
        for name in self.names:
            with self.subTest(file=name):
                self.assertEqual(self.pcm[name], W.source_of(name).pcm_hash)

    def test_tag_is_well_formed(self):
        """A version 2.3 tag whose frames fill it exactly, and no two frames
        of a kind that the standard allows once (per description and
        language)."""
        for name in self.names:
            with self.subTest(file=name):
                tag = expect.raw_frames(self.path(name))
                self.assertIsNotNone(tag, "no ID3v2 tag")
                major, flags, frames = tag
                self.assertEqual((major, flags), (3, 0))
                seen = set()
                for fid, frame_flags, body in frames:
                    self.assertRegex(fid, "^[A-Z0-9]{4}$")
                    if fid[0] == "T" and fid != "TXXX":
                        key = (fid,)
                    elif fid in ("COMM", "USLT"):
                        # encoding, language, description up to its terminator
                        key = (fid, body[1:4], self.description(body[0], body[4:]))
                    elif fid in ("TXXX", "WXXX"):
                        key = (fid, self.description(body[0], body[1:]))
                    else:
                        continue
                    self.assertNotIn(key, seen, "two frames %r" % (key,))
                    seen.add(key)

    @staticmethod
    def description(encoding, data):
        if encoding in (1, 2):
            for i in range(0, len(data) - 1, 2):
                if data[i:i + 2] == b"\0\0":
                    text = data[:i]
                    break
            else:
                text = data
            return text.decode("utf-16" if encoding == 1 else "utf-16-be", "replace")
        return data.split(b"\0", 1)[0].decode("latin-1")

    def test_our_load_shows_the_changes_and_keeps_the_rest(self):
        for name in self.names:
            with self.subTest(file=name):
                before, after = self.before[name], self.after[name]
                self.assertTrue(after["ok"], after["error"])
                expected = dict(before)
                expected["Sorting"] = dict(before["Sorting"])
                expected["FileProperties"] = dict(before["FileProperties"])
                for field, value in SET_TEXTS.items():
                    if field.startswith("Sorting."):
                        expected["Sorting"][field[8:]] = value
                    else:
                        expected[field] = value.replace("\n", "\r\n")
                expected["Rating"] = SET_RATING
                expected["TagExists"] = True
                expected["FileProperties"]["TagVersion"] = "ID3v2.3"
                expected["FileProperties"]["FileSize"] = os.path.getsize(self.path(name))
                expected["CoverImageProperties"] = expect.image_properties(W.images["new"], 24, 18)
                self.assertEqual(after, expected)

    def test_id3v1_follows_only_where_it_was(self):
        for name in self.names:
            with self.subTest(file=name):
                tail = self.v1_tag(name)
                if not self.had_v1[name]:
                    self.assertIsNone(tail)
                    continue
                self.assertIsNotNone(tail)
                title = SET_TEXTS["Title"].encode("cp1252", "replace")[:30]
                self.assertEqual(tail[3:33].rstrip(b"\0"), title)


class SaveAgain(InteropCase):
    """A second save that fits the tag written by the first one: in place,
    and a rating of 0 drops the popularimeters without a play count."""

    @classmethod
    def setUpClass(cls):
        cls.names = ["mutagen24_utf8_rich.mp3", "eyed3_24.mp3", "mutagen23_latin1.mp3"] + W.source_names()
        cls.folder = W.folder("save-again", cls.names)
        with open(os.path.join(cls.folder, "new_cover.png"), "wb") as f:
            f.write(W.images["new"])
        cls.first = Q.run(["set"] + set_arguments() + ["--"] + cls.names, cls.folder)
        cls.sizes = {n: os.path.getsize(os.path.join(cls.folder, n)) for n in cls.names}
        cls.popm = {n: expect.load_raw(os.path.join(cls.folder, n)).getall("POPM") for n in cls.names}
        cls.second = Q.run(["set", "--Title=Zweiter Titel", "--Rating=0", "--Composer=", "--"] + cls.names,
                           cls.folder)
        cls.pcm = dict(zip(cls.names, support.parallel_map(
            support.pcm_hash, [os.path.join(cls.folder, n) for n in cls.names])))

    def test_second_save_is_in_place(self):
        self.assertEqual(self.first[0], 0, self.first[2])
        self.assertEqual(self.second[0], 0, self.second[2])
        for name in self.names:
            with self.subTest(file=name):
                path = os.path.join(self.folder, name)
                self.assertEqual(os.path.getsize(path), self.sizes[name])
                tags = expect.load_raw(path)
                self.assertEqual(expect.text_of(tags["TIT2"]), "Zweiter Titel")
                self.assertEqual(expect.text_of(tags["TALB"]), SET_TEXTS["Album"])
                self.assertNotIn("TCOM", tags)
                self.assertEqual(self.pcm[name], W.source_of(name).pcm_hash)

    def test_rating_zero_keeps_only_counters(self):
        for name in self.names:
            with self.subTest(file=name):
                after = expect.load_raw(os.path.join(self.folder, name)).getall("POPM")
                counted = [(p.email, 0, p.count) for p in self.popm[name] if getattr(p, "count", None) is not None]
                self.assertEqual([(p.email, p.rating, getattr(p, "count", None)) for p in after], counted)


class RemoveCover(InteropCase):
    """`set --remove-cover` drops the front cover and keeps the other pictures."""

    def test_back_cover_stays(self):
        name = "mutagen24_utf8_rich.mp3"
        folder = W.folder("remove-cover", [name])
        code, out, err = Q.run(["set", "--remove-cover", name], folder)
        self.assertEqual((code, err), (0, ""))
        tags = expect.load_raw(os.path.join(folder, name))
        self.assertEqual([(f.type, f.data) for f in tags.getall("APIC")], [(4, W.images["back"])])
        record = Q.show([name], folder)[0]
        self.assertEqual(record["CoverImageProperties"], expect.image_properties(W.images["back"], 20, 10))
        self.assertEqual(support.pcm_hash(os.path.join(folder, name)), W.source_of(name).pcm_hash)


class TagsAfterTheAudio(InteropCase):
    """An APEv2 tag with a cover before the ID3v1 tag: not audio for our
    duration, untouched by a save that keeps the ID3v1 fields."""

    def test_set_keeps_the_apev2_tag_and_the_id3v1_fields(self):
        from mutagen.apev2 import APEv2
        name = "apev2_cover_id3v1.mp3"
        folder = W.folder("tail-tags", [name])
        path = os.path.join(folder, name)
        ape_before = {k: (v.kind, v.value) for k, v in APEv2(path).items()}
        # mutagen counts the frames of the Info header, as we do.
        self.assertEqual(round(MP3(path).info.length), round(W.probe[name]["duration"]))
        code, out, err = Q.run(["set", "--Genre=Jazz", "--", name], folder)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual({k: (v.kind, v.value) for k, v in APEv2(path).items()}, ape_before)
        with open(path, "rb") as f:
            f.seek(-128, 2)
            tail = f.read()
        self.assertEqual(tail[:3], b"TAG")
        self.assertEqual((tail[3:33].rstrip(b"\0"), tail[33:63].rstrip(b"\0")),
                         (b"Version one title", b"Version one artist"))
        self.assertEqual((tail[126], tail[127]), (3, 8))  # track 3; genre 8 is Jazz
        tags = expect.load_raw(path)
        self.assertEqual((expect.text_of(tags["TIT2"]), expect.text_of(tags["TCON"])),
                         ("Version one title", "Jazz"))
        (record,) = Q.show([name], folder)
        self.assertEqual(record["FileProperties"]["Duration"], round(W.probe[name]["duration"]))


class Remove(InteropCase):
    """`quillora remove` leaves exactly the audio the encoder made."""

    @classmethod
    def setUpClass(cls):
        cls.names = [i.name for i in W.inputs if not i.name.startswith("rating_") and i.name not in W.tail_tagged]
        cls.folder = W.folder("remove", cls.names)
        cls.result = Q.run(["remove", "--"] + cls.names, cls.folder)
        cls.after = dict(zip(cls.names, Q.show(cls.names, cls.folder)))

    def test_remove_succeeds(self):
        code, out, err = self.result
        # What the program wrote, should it fail without a message.
        self.assertEqual((code, err), (0, ""), out.decode("utf-8", "replace"))

    def test_untagged_audio_remains(self):
        for name in self.names:
            with self.subTest(file=name):
                with open(os.path.join(self.folder, name), "rb") as f:
                    data = f.read()
                self.assertTrue(data == W.source_of(name).data, "the file is not the untagged source")
                with self.assertRaises(id3.ID3NoHeaderError):
                    id3.ID3(os.path.join(self.folder, name), load_v1=False)

    def test_our_load_finds_no_tag(self):
        for name in self.names:
            with self.subTest(file=name):
                record = self.after[name]
                self.assertTrue(record["ok"], record["error"])
                self.assertFalse(record["TagExists"])
                self.assertEqual(record["FileProperties"]["TagVersion"], "")
                self.assertEqual(record["Title"], "")


def start(quillora):
    global Q
    Q = quillora


if __name__ == "__main__":
    support.main(__doc__, id3 is not None, ["lame", "ffmpeg", "ffprobe", "eyeD3", "id3v2"], start)
