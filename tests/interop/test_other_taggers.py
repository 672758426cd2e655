#!/usr/bin/python3
"""What other taggers wrote, under their own keys: shown, and kept in step.

    test_other_taggers.py QUILLORA [EMULATOR...]

ffmpeg makes MP3, FLAC, Ogg Vorbis, Opus, WavPack and MP4 files and tags some of them
itself (ffmpeg keeps comments, lyrics, moods and more under keys of its own);
kid3-cli, eyeD3, id3v2, AtomicParsley, metaflac, vorbiscomment and mutagen
tag the others with the keys those programs use. The checks:

- `show` gives each value in its field;
- after `quillora set` of those fields, mutagen finds the new value under the
  other tagger's key too, and after clearing the field the key is gone;
- keys of fields we did not set stay as they were.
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
    import mutagen
    from mutagen.apev2 import APEv2
    from mutagen.easyid3 import EasyID3
    from mutagen.id3 import ID3, POPM, TXXX
    from mutagen.mp4 import MP4, MP4FreeForm
except ImportError:  # reported by main()
    mutagen = None

Q = None
W = None

FFMPEG_FIELDS = {"title": "T", "comment": "Ffmpeg comment", "lyrics": "Ffmpeg lyrics", "mood": "Calm",
                 "lyricist": "Ffmpeg lyricist", "isrc": "USRC17607839", "publisher": "Ffmpeg label",
                 "encoded_by": "Ffmpeg encoder", "copyright": "Ffmpeg copyright", "compilation": "1"}


def ffmpeg_tags(path):
    args = []
    for key, value in FFMPEG_FIELDS.items():
        args += ["-metadata", "%s=%s" % (key, value)]
    return args


def kid3(path, *commands):
    args = ["kid3-cli"]
    for c in commands:
        args += ["-c", c]
    support.call(args + [path])


def mutagen_mp3(path):
    tags = EasyID3()
    tags["title"] = "T"
    tags["mood"] = "Mélancolique"  # TMOO
    tags["catalognumber"] = "CAT-7"  # TXXX:CATALOGNUMBER
    tags.save(path, v2_version=4)
    raw = ID3(path)
    raw.add(POPM(email="users@musicbrainz.org", rating=204, count=3))
    raw.add(TXXX(encoding=3, desc="KEEP", text="keep me"))
    raw.save(v2_version=4)


def mutagen_vorbis(path, fields):
    f = mutagen.File(path)
    for key, value in fields.items():
        f[key] = value
    f.save()


def mutagen_ape(path):
    tags = APEv2()
    for key, value in (("Title", "T"), ("Publisher", "Label Ü"), ("Catalog", "CAT-3"), ("Disc", "2"),
                       ("MixArtist", "DJ"), ("KEEP", "keep me")):
        tags[key] = value
    tags.save(path)


def mutagen_mp4(path):
    m = MP4(path)
    for name, value in (("SUBTITLE", "Live take"), ("ENCODEDBY", "Someone"), ("REMIXER", "DJ Ü"),
                        ("KEEP", "keep me")):
        m["----:com.apple.iTunes:" + name] = [MP4FreeForm(value.encode("utf-8"))]
    m.save()


# name, source, how it is tagged (a list of command lines, or a function of
# the path), and what it shows: field -> (value, the other tagger's key as
# mutagen names it, what that key holds after the field was set to NEW).
NEW = "Nouveau ✓"
ROWS = [
    ("ffmpeg.mp3", "mp3", "ffmpeg", {
        "Comment": ("Ffmpeg comment", "TXXX:comment", NEW), "Lyrics": ("Ffmpeg lyrics", "TXXX:USLT", NEW),
        "Mood": ("Calm", "TXXX:mood", NEW), "Lyricist": ("Ffmpeg lyricist", "TXXX:lyricist", NEW),
        "ISRC": ("USRC17607839", "TXXX:isrc", NEW)}),
    ("kid3.mp3", "mp3", lambda p: kid3(p, "set title T", "set mood Ruhig", "set catalognumber CN-1"), {
        "Mood": ("Ruhig", "TMOO", NEW), "CatalogNr": ("CN-1", "TXXX:CATALOGNUMBER", NEW)}),
    ("eyed3.mp3", "mp3", [["eyeD3", "-Q", "--to-v2.3", "--user-text-frame", "MOOD:Happy",
                           "--user-text-frame", "LABEL:Indie"]], {
        "Mood": ("Happy", "TXXX:MOOD", NEW), "LabelTitle": ("Indie", "TXXX:LABEL", NEW)}),
    ("id3v2.mp3", "mp3", [["id3v2", "--TXXX", "CONDUCTOR:Karajan"]], {
        "Conductor": ("Karajan", "TXXX:CONDUCTOR", NEW)}),
    ("mutagen.mp3", "mp3", mutagen_mp3, {
        "Mood": ("Mélancolique", "TMOO", NEW), "CatalogNr": ("CAT-7", "TXXX:CATALOGNUMBER", NEW),
        "Rating": (4, "POPM:users@musicbrainz.org", 102)}),
    ("ffmpeg.flac", "flac", "ffmpeg", {
        "Comment": ("Ffmpeg comment", "description", NEW), "EncodedBy": ("Ffmpeg encoder", "encoded_by", NEW),
        "LabelTitle": ("Ffmpeg label", "publisher", NEW)}),
    ("metaflac.flac", "flac", [["metaflac", "--set-tag=TRACKNUMBER=3", "--set-tag=TOTALTRACKS=12",
                                "--set-tag=DISCNUMBER=1", "--set-tag=TOTALDISCS=2", "--set-tag=FMPS_RATING=0.8",
                                "--set-tag=CATALOGNUMBER=CAT-9", "--set-tag=KEY=F#m",
                                "--set-tag=UNSYNCEDLYRICS=la la", "--set-tag=KEEP=keep me"]], {
        "TrackNr": ("3/12", "TOTALTRACKS", "12"), "DiscNr": ("1/2", "TOTALDISCS", "2"),
        "Rating": (4, "FMPS_RATING", "0.4"), "CatalogNr": ("CAT-9", "CATALOGNUMBER", NEW),
        "InitialKey": ("F#m", "KEY", NEW), "Lyrics": ("la la", "UNSYNCEDLYRICS", NEW)}),
    ("ffmpeg.ogg", "ogg", "ffmpeg", {
        "Comment": ("Ffmpeg comment", "description", NEW), "LabelTitle": ("Ffmpeg label", "publisher", NEW)}),
    ("vorbiscomment.ogg", "ogg", [["vorbiscomment", "-w", "-t", "TITLE=T", "-t", "RATING=80", "-t", "YEAR=1999",
                                   "-t", "REMIXER=DJ", "-t", "KEEP=keep me"]], {
        "Rating": (4, "RATING", "2"), "Year": ("1999", "YEAR", "2024"), "RemixedBy": ("DJ", "REMIXER", NEW)}),
    ("mutagen.opus", "opus", lambda p: mutagen_vorbis(p, {"LABEL": "Label Ü", "ENCODED-BY": "Enc",
                                                          "KEEP": "keep me"}), {
        "LabelTitle": ("Label Ü", "LABEL", NEW), "EncodedBy": ("Enc", "ENCODED-BY", NEW)}),
    ("mutagen.wv", "wv", mutagen_ape, {
        "LabelTitle": ("Label Ü", "Publisher", NEW), "CatalogNr": ("CAT-3", "Catalog", NEW),
        "DiscNr": ("2", "Disc", "3/4"), "RemixedBy": ("DJ", "MixArtist", NEW)}),
    ("ffmpeg.m4a", "m4a", "ffmpeg", {"Copyright": ("Ffmpeg copyright", "cprt", NEW)}),
    ("kid3.m4a", "m4a", lambda p: kid3(p, "set mood Calm", "set conductor Cnd", "set lyricist Lyr",
                                       "set isrc IS1", "set publisher Pub", "set catalognumber CN"), {
        "Mood": ("Calm", "----:com.apple.iTunes:MOOD", NEW),
        "Conductor": ("Cnd", "----:com.apple.iTunes:CONDUCTOR", NEW),
        "Lyricist": ("Lyr", "----:com.apple.iTunes:LYRICIST", NEW),
        "ISRC": ("IS1", "----:com.apple.iTunes:ISRC", NEW),
        "LabelTitle": ("Pub", "----:com.apple.iTunes:PUBLISHER", NEW),
        "CatalogNr": ("CN", "----:com.apple.iTunes:CATALOGNUMBER", NEW)}),
    ("atomicparsley.m4a", "m4a", [["AtomicParsley", "{path}", "--overWrite", "--rDNSatom", "Sad", "name=MOOD",
                                   "domain=com.apple.iTunes", "--rDNSatom", "Lbl", "name=LABEL",
                                   "domain=com.apple.iTunes"]], {
        "Mood": ("Sad", "----:com.apple.iTunes:MOOD", NEW), "LabelTitle": ("Lbl", "----:com.apple.iTunes:LABEL", NEW)}),
    ("mutagen.m4a", "m4a", mutagen_mp4, {
        "Subtitle": ("Live take", "----:com.apple.iTunes:SUBTITLE", NEW),
        "EncodedBy": ("Someone", "----:com.apple.iTunes:ENCODEDBY", NEW),
        "RemixedBy": ("DJ Ü", "----:com.apple.iTunes:REMIXER", NEW)}),
]

SOURCE_ARGS = {"mp3": ["-c:a", "libmp3lame", "-b:a", "64k"], "flac": [], "ogg": ["-c:a", "libvorbis"], "wv": [],
               "opus": ["-c:a", "libopus"], "m4a": ["-c:a", "aac", "-b:a", "64k"]}


def other_value(path, key):
    """What mutagen finds under the key (letter case aside), or None."""
    f = mutagen.File(path)
    tags = f.tags
    if tags is None:
        return None
    if isinstance(f, MP4):
        for k, v in tags.items():
            if k.upper() == key.upper():
                return bytes(v[0]).decode("utf-8") if k.startswith("----") else str(v[0])
        return None
    if key.startswith("POPM:"):
        frame = tags.get(key)
        return frame.rating if frame is not None else None
    if key.startswith(("TXXX:", "TMOO")):
        for k, v in tags.items():
            if k.upper() == key.upper():
                return str(v.text[0])
        return None
    values = tags.get(key)
    return values[0] if values else None


class World:
    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="quillora-other-taggers-")
        wav = self.path("source.wav")
        support.make_wav(wav, "1.2")
        for name, ext, tagger, _ in ROWS:
            path = self.path(name)
            # ffmpeg's own tags; for kid3-cli the version 2.4 tag that ffmpeg
            # leaves (kid3-cli writes its mood into a 2.4 tag only); an
            # untagged file for the other taggers.
            if tagger == "ffmpeg":
                extra = ffmpeg_tags(path)
            elif name.startswith("kid3"):
                extra = []
            else:
                extra = ["-map_metadata", "-1", "-fflags", "+bitexact"]
                if ext == "mp3":
                    extra += ["-id3v2_version", "0", "-write_xing", "0"]
            support.call(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav] + SOURCE_ARGS[ext] + extra + [path])
            if callable(tagger):
                tagger(path)
            elif isinstance(tagger, list):
                for command in tagger:
                    if "{path}" in command:
                        support.call([path if a == "{path}" else a for a in command])
                    else:
                        support.call(command + [path])
        os.remove(wav)
        self.names = [name for name, _, _, _ in ROWS]

    def path(self, name):
        return os.path.join(self.folder, name)


class OtherTaggers(unittest.TestCase):
    def test_1_show_gives_what_the_taggers_wrote(self):
        records = dict(zip(W.names, Q.show(W.names, W.folder)))
        for name, _, _, fields in ROWS:
            for field, (value, _, _) in fields.items():
                with self.subTest(file=name, field=field):
                    self.assertTrue(records[name]["ok"], records[name]["error"])
                    self.assertEqual(records[name][field], value)

    def test_2_a_save_keeps_the_other_keys_in_step(self):
        folder = os.path.join(W.folder, "set")
        os.makedirs(folder)
        for name, _, _, fields in ROWS:
            shutil.copy(W.path(name), folder)
            args = []
            for field in fields:
                args.append("--%s=%s" % (field, {"Rating": "2", "TrackNr": "4/12",
                                                  "DiscNr": "3/4" if name.endswith(".wv") else "2/2",
                                                  "Year": "2024"}.get(field, NEW)))
            code, _, err = Q.run(["set", name] + args, folder)
            self.assertEqual(code, 0, err)
            for field, (_, key, after) in fields.items():
                with self.subTest(file=name, field=field):
                    self.assertEqual(other_value(os.path.join(folder, name), key), after)
            # Keys of fields we did not set stay as they were.
            self.assertEqual(other_value(os.path.join(folder, name), "TXXX:KEEP" if name.endswith(".mp3") else
                                         "----:com.apple.iTunes:KEEP" if name.endswith(".m4a") else "KEEP"),
                             other_value(W.path(name), "TXXX:KEEP" if name.endswith(".mp3") else
                                         "----:com.apple.iTunes:KEEP" if name.endswith(".m4a") else "KEEP"))

    def test_3_clearing_a_field_removes_the_other_key(self):
        folder = os.path.join(W.folder, "clear")
        os.makedirs(folder)
        for name, _, _, fields in ROWS:
            shutil.copy(W.path(name), folder)
            cleared = [f for f in fields if f not in ("TrackNr", "DiscNr", "Rating")]
            code, _, err = Q.run(["set", name] + ["--%s=" % f for f in cleared], folder)
            self.assertEqual(code, 0, err)
            (record,) = Q.show([name], folder)
            for field in cleared:
                with self.subTest(file=name, field=field):
                    self.assertIsNone(other_value(os.path.join(folder, name), fields[field][1]))
                    self.assertEqual(record[field], "")


def start(quillora):
    global Q, W
    Q, W = quillora, World()
    return lambda: shutil.rmtree(W.folder, ignore_errors=True)


if __name__ == "__main__":
    support.main(__doc__, mutagen is not None,
                 ["ffmpeg", "kid3-cli", "eyeD3", "id3v2", "AtomicParsley", "metaflac", "vorbiscomment"], start)
