#!/usr/bin/python3
"""End-to-end tests of the quillora command-line tool.

    test_cli.py QUILLORA [EMULATOR...]

QUILLORA is the built program. On the Windows builds EMULATOR is the command
that runs it under Wine (scripts/wine-run.sh win64); natively it is empty.
Every test runs the program in a fresh temporary folder with relative file
names. QUILLORA_TEST_ARGS passes options to unittest ("-v -k Usage").

The JSON checks here are the contract that scripts rely on: the keys, their
order and their types. Format tests are rows of FORMAT_SAMPLES below.
"""

import json
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from wine_session import WineSession, run_program  # noqa: E402

QUILLORA = None
EMULATOR = []
SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

# ---------------------------------------------------------------------------
# The record as `show --json` gives it, in order.

TOP_FIELDS = [
    "TagExists", "PartOfACompilation", "Artist", "Title", "Album", "Year", "Genre", "Comment",
    "TrackNr", "Composer", "OrigArtist", "Copyright", "URL", "EncodedBy", "BPM", "Lyrics", "Rating",
    "Mood", "DiscNr", "AlbumArtist", "Conductor", "Lyricist", "OrigLyricist", "FilePage",
    "ArtistPage", "SourcePage", "RadioName", "RadioPage", "BuyPage", "ISRC", "LabelTitle",
    "CatalogNr", "RemixedBy", "Grouping", "Subtitle", "ReleaseTime", "Podcast", "PodcastCategory",
    "PodcastDescription", "PodcastID", "PodcastURL", "VideoKind", "ShowTitle", "EpisodeID",
    "SeasonNumber", "EpisodeNumber", "InitialKey",
]
GROUPS = [
    ("FileProperties", ["Channels", "Duration", "Bitrate", "IsVBR", "Samplerate", "FileSize",
                        "Encoder", "BitDepth", "AdditionalPropertyName", "AdditionalPropertyData",
                        "TagVersion"]),
    ("CoverImageProperties", ["IsExists", "ImageType", "FileSize", "Width", "Heigth"]),
    ("Sorting", ["Title", "Artist", "AlbumArtist", "Album", "Composer", "Show"]),
]
BOOLEANS = {"TagExists", "PartOfACompilation", "Podcast", "FileProperties.IsVBR",
            "CoverImageProperties.IsExists"}
NUMBERS = {"Rating", "VideoKind", "FileProperties.Duration", "FileProperties.Bitrate",
           "FileProperties.Samplerate", "FileProperties.FileSize", "FileProperties.BitDepth",
           "CoverImageProperties.FileSize", "CoverImageProperties.Width",
           "CoverImageProperties.Heigth"}
IMAGE_TYPES = {"citJpeg", "citPng", "citBmp", "citGif", "citUnknown"}

# Fields that `set` may change, and those it must refuse.
SETTABLE = [f for f in TOP_FIELDS if f != "TagExists"] + ["Sorting." + f for f in GROUPS[2][1]]
READ_ONLY = ["TagExists"] + ["%s.%s" % (g, f) for g, fields in GROUPS[:2] for f in fields]

EXTENSIONS = [
    "MPEG audio: .MP1 .MP2 .MP3",
    "ASF: .ASF .WMA .WMV",
    "Vorbis comment: .OGG .FLAC .SPX .OPUS",
    "MP4: .M4A .M4P .MP4 .M4B .M4V .3GP .M4R",
    "APEv2: .MPC .MP+ .APE .OFR .OFS .WV .TTA",
    "AIFF: .AIFF .AIF",
    "WAV: .WAV",
    "DSF: .DSF",
]


def field_type(name):
    if name in BOOLEANS:
        return bool
    if name in NUMBERS:
        return int
    return str


def cleared_record():
    """What a failed load leaves: every text empty, every flag and number 0."""
    record = {}
    for name in TOP_FIELDS:
        record[name] = field_type(name)()
    for group, fields in GROUPS:
        record[group] = {f: field_type(group + "." + f)() for f in fields}
    record["CoverImageProperties"]["ImageType"] = "citUnknown"
    return record


# ---------------------------------------------------------------------------
# Formats whose routines are wired in, one row each (a sample under samples/):
#   sample: the file;  expect: what `show --json` gives for it (a subset, nested
#   groups as dicts);  cover: the format can store a cover image;  mutagen:
#   mutagen reads the title back through its easy interface;  extension: the
#   copies get this extension instead of the sample's own.
FORMAT_SAMPLES = [
    dict(sample="samples/sample.mp3",
         expect={"TagExists": True, "Title": "月亮代表我的心", "Artist": "林小月", "TrackNr": "3/12",
                 "DiscNr": "1/2", "Year": "1977", "Genre": "Pop",
                 "FileProperties": {"Samplerate": 44100, "Bitrate": 32, "Channels": "mono",
                                    "TagVersion": "ID3v2.3"},
                 "CoverImageProperties": {"IsExists": True, "ImageType": "citJpeg", "Width": 64}},
         cover=True, mutagen=True),
    dict(sample="samples/sample-vbr.mp3",
         expect={"TagExists": True, "Title": "Noël à Montréal", "Composer": "François Côté",
                 "FileProperties": {"Samplerate": 22050, "IsVBR": True, "TagVersion": "ID3v2.4"},
                 "CoverImageProperties": {"IsExists": False}},
         cover=True, mutagen=True),
    dict(sample="samples/sample.wma",
         expect={"TagExists": True, "Title": "海边的星空", "Artist": "陈思远", "Album": "夏夜", "TrackNr": "3",
                 "DiscNr": "1/1", "Year": "2008", "Genre": "Pop", "AlbumArtist": "陈思远", "Composer": "李明",
                 "FileProperties": {"Samplerate": 22050, "Bitrate": 32, "Channels": "mono", "Duration": 1,
                                    "AdditionalPropertyName": "Protected: ", "AdditionalPropertyData": "no",
                                    "TagVersion": "ASF"},
                 "CoverImageProperties": {"IsExists": False}},
         cover=True),
    dict(sample="samples/sample.wmv",
         expect={"TagExists": True, "Title": "Ночной город", "Artist": "Анна Белова", "TrackNr": "2/8",
                 "Rating": 4, "Comment": "Короткий клип",
                 "FileProperties": {"Samplerate": 22050, "Channels": "mono", "TagVersion": "ASF"},
                 "CoverImageProperties": {"IsExists": True, "ImageType": "citJpeg", "Width": 64}},
         cover=True),
    dict(sample="samples/sample.asf",
         expect={"TagExists": True, "Title": "Tiefsee", "Artist": "Lena Vogt", "Album": "Unter Wasser",
                 "Comment": "Ein Ton, eine Sekunde", "TrackNr": "2",
                 "FileProperties": {"Samplerate": 22050, "Bitrate": 32, "TagVersion": "ASF"}},
         cover=True),
    dict(sample="samples/sample.wav",
         expect={"TagExists": False, "Title": "Morning Light", "TrackNr": "3", "LabelTitle": "Quiet Hours Music",
                 "FileProperties": {"Samplerate": 8000, "BitDepth": 16, "Duration": 1, "Bitrate": 128,
                                    "Encoder": "PCM/uncompressed", "TagVersion": "LIST INFO"}},
         cover=True),
    dict(sample="samples/sample-id3.wav",
         expect={"TagExists": True, "Title": "Café Lumière", "TrackNr": "4/9",
                 "FileProperties": {"BitDepth": 8, "TagVersion": "ID3v2.3/LIST INFO"}},
         cover=True),
    dict(sample="samples/sample.aiff",
         expect={"TagExists": True, "Title": "Wiegenlied für Lena", "Artist": "Jürgen Weiß",
                 "FileProperties": {"Samplerate": 8000, "BitDepth": 16, "Channels": "mono", "Duration": 1,
                                    "TagVersion": "ID3v2.3"},
                 "CoverImageProperties": {"IsExists": True, "ImageType": "citPng", "Width": 48}},
         cover=True),
    dict(sample="samples/sample.dsf",
         expect={"TagExists": True, "Title": "さくら さくら", "TrackNr": "2/8",
                 "FileProperties": {"Samplerate": 2822400, "BitDepth": 1, "Encoder": "DSD raw", "Duration": 1,
                                    "TagVersion": "ID3v2.3"},
                 "CoverImageProperties": {"IsExists": True, "ImageType": "citJpeg", "Width": 64}},
         cover=True),
    # The APEv2 group: its seven extensions.
    dict(sample="samples/sample.wv",
         expect={"TagExists": True, "Title": "Nocturne en ré mineur", "TrackNr": "3/12", "DiscNr": "1/1",
                 "AlbumArtist": "Amélie Rousseau",
                 "FileProperties": {"Samplerate": 8000, "Channels": "mono", "Duration": 1, "BitDepth": 16,
                                    "Encoder": "WAV Pack 4 Lossless", "TagVersion": "APEv2"},
                 "CoverImageProperties": {"IsExists": True, "ImageType": "citJpeg", "Width": 64}},
         cover=True),
    dict(sample="samples/sample.tta",
         expect={"TagExists": True, "Title": "春江花月夜", "TrackNr": "3/12", "DiscNr": "1/2",
                 "FileProperties": {"Samplerate": 8000, "Channels": "mono", "Duration": 1, "BitDepth": 16,
                                    "Encoder": "True Audio", "TagVersion": "APEv2"},
                 "CoverImageProperties": {"IsExists": False}},
         cover=True),
    dict(sample="samples/sample.mpc",
         expect={"TagExists": True, "Title": "Lied ohne Worte", "Artist": "Jörg Müller", "TrackNr": "2/8",
                 "FileProperties": {"Samplerate": 44100, "Channels": "mono", "Duration": 1, "BitDepth": 16,
                                    "Encoder": "Musepack, profile: Standard", "TagVersion": "APEv2"},
                 "CoverImageProperties": {"IsExists": True, "ImageType": "citPng", "Width": 48}},
         cover=True),
    dict(sample="samples/sample.mpc", extension=".mp+",
         expect={"TagExists": True, "Title": "Lied ohne Worte",
                 "FileProperties": {"Encoder": "Musepack, profile: Standard", "TagVersion": "APEv2"}},
         cover=True),
    dict(sample="samples/sample.ape",
         expect={"TagExists": True, "Title": "Canción de cuna", "Artist": "María José Ortega", "TrackNr": "4/10",
                 "FileProperties": {"Samplerate": 8000, "Channels": "mono", "Duration": 1, "BitDepth": 16,
                                    "Encoder": "Monkey's Audio 3.99", "TagVersion": "APEv2"}},
         cover=True),
    # No free encoder makes OptimFROG files: the tag routines are those of the
    # whole group, so a TTA file under these names shows its tag and no stream.
    dict(sample="samples/sample.tta", extension=".ofr",
         expect={"TagExists": True, "Title": "春江花月夜",
                 "FileProperties": {"Encoder": "", "Duration": 0, "TagVersion": "APEv2"}},
         cover=True),
    dict(sample="samples/sample.tta", extension=".ofs",
         expect={"TagExists": True, "Title": "春江花月夜",
                 "FileProperties": {"Encoder": "", "Duration": 0, "TagVersion": "APEv2"}},
         cover=True),
]

def row_extension(row):
    return row.get("extension") or os.path.splitext(row["sample"])[1]


# One file name of each extension group, for checks that hold for any format.
ONE_PER_GROUP = ["song.mp3", "song.wma", "song.flac", "song.m4a", "song.ape", "song.aiff",
                 "song.wav", "song.dsf"]


def tiny_png(width=2, height=3):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    rows = b"".join(b"\x00" + b"\xff\x00\x00" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class Result:
    def __init__(self, proc):
        self.code = proc.returncode
        self.raw_out = proc.stdout
        self.err = proc.stderr.decode("utf-8")  # the tool writes UTF-8 only

    @property
    def out(self):
        return self.raw_out.decode("utf-8")

    def __repr__(self):
        out = self.raw_out.decode("utf-8", "backslashreplace")
        return "exit %d\n--- stdout\n%s--- stderr\n%s" % (self.code, out, self.err)


def run(args, cwd):
    env = dict(os.environ)
    # Arguments and file names are UTF-8 bytes; Wine converts them to UTF-16
    # by the locale, so it must be a UTF-8 one.
    env["LC_ALL"] = "C.UTF-8"
    proc = run_program(EMULATOR + [QUILLORA] + list(args), bool(EMULATOR), cwd=cwd, env=env)
    return Result(proc)


def on_windows():
    return bool(EMULATOR) or QUILLORA.lower().endswith(".exe")


class CliTestCase(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quillora-cli-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def run_cli(self, *args):
        return run(args, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def snapshot(self):
        """Every file of the folder with its bytes."""
        return {name: self.read(name) for name in sorted(os.listdir(self.dir))}

    def json_lines(self, result):
        """The objects of `show --json`, each checked against the contract."""
        lines = result.out.split("\n")
        self.assertEqual(lines[-1], "", "output ends with a line break")
        objects = []
        for line in lines[:-1]:
            pairs = json.loads(line, object_pairs_hook=lambda p: p)
            self.check_contract(pairs)
            objects.append(json.loads(line))
        return objects

    def check_contract(self, pairs):
        keys = [k for k, _ in pairs]
        self.assertEqual(keys, ["file", "ok", "error"] + TOP_FIELDS + [g for g, _ in GROUPS])
        values = dict(pairs)
        self.assertIs(type(values["file"]), str)
        self.assertIs(type(values["ok"]), bool)
        if values["ok"]:
            self.assertIsNone(values["error"])
        else:
            self.assertIs(type(values["error"]), str)
            self.assertNotEqual(values["error"].strip(), "")
        for name in TOP_FIELDS:
            self.assertIs(type(values[name]), field_type(name), name)
        for group, fields in GROUPS:
            self.assertEqual([k for k, _ in values[group]], fields, group)
            for key, value in values[group]:
                self.assertIs(type(value), field_type(group + "." + key), group + "." + key)
        self.assertIn(dict(values["CoverImageProperties"])["ImageType"], IMAGE_TYPES)

    def assert_usage_error(self, result, *words):
        self.assertEqual(result.code, 2, result)
        self.assertEqual(result.out, "", result)
        self.assertTrue(result.err.startswith("quillora: "), result)
        self.assertRegex(result.err, r"Try 'quillora( \w+)? --help'", result)
        for word in words:
            self.assertIn(word, result.err, result)

    def assert_failed_files(self, result, names):
        """Exit 1 and one message on standard error per failed file, prefixed with its name."""
        self.assertEqual(result.code, 1, result)
        for name in names:
            self.assertTrue(any(line.startswith(name + ": ") for line in result.err.split("\n")),
                            "no message for %s\n%r" % (name, result))


# ---------------------------------------------------------------------------

class CommandLine(CliTestCase):
    """Usage errors, help texts, version and the extension list."""

    USAGE_ERRORS = [
        # (arguments, words the message must hold)
        ([], ["no command"]),
        (["frobnicate"], ["frobnicate"]),
        (["--frob"], ["--frob"]),
        (["show"], ["no file"]),
        (["show", "--xml", "song.mp3"], ["--xml"]),
        (["show", "--json=1", "song.mp3"], ["--json"]),
        (["show", "-j", "song.mp3"], ["-j"]),
        (["set", "song.mp3"], ["nothing to change"]),
        (["set", "--Title=x"], ["no file"]),
        (["set", "song.mp3", "--NoSuchField=1"], ["NoSuchField"]),
        (["set", "song.mp3", "--Title"], ["Title"]),
        (["set", "song.mp3", "--Rating=6"], ["Rating"]),
        (["set", "song.mp3", "--Rating=-1"], ["Rating"]),
        (["set", "song.mp3", "--Rating=3.5"], ["Rating"]),
        (["set", "song.mp3", "--Rating="], ["Rating"]),
        (["set", "song.mp3", "--VideoKind=99999999999"], ["VideoKind"]),
        (["set", "song.mp3", "--VideoKind= 1"], ["VideoKind"]),
        (["set", "song.mp3", "--VideoKind=0x10"], ["VideoKind"]),
        (["set", "song.mp3", "--Podcast=yes"], ["Podcast"]),
        (["set", "song.mp3", "--Podcast=2"], ["Podcast"]),
        (["set", "song.mp3", "--Title=a", "--title=b"], ["twice"]),
        (["set", "song.mp3", "--cover=front.png", "--remove-cover"], ["--remove-cover"]),
        (["set", "song.mp3", "--remove-cover=1"], ["--remove-cover"]),
        (["set", "song.mp3", "--cover="], ["--cover"]),
        (["set", "song.mp3", "--Title=x", "-t"], ["-t"]),
        (["remove"], ["no file"]),
        (["remove", "--force", "song.mp3"], ["--force"]),
        (["cover", "song.mp3"], ["--out"]),
        (["cover", "song.mp3", "--out"], ["--out"]),
        (["cover", "--out", "x.jpg"], ["no file"]),
        (["cover", "song.mp3", "song.flac", "--out", "x.jpg"], ["one file"]),
        (["extensions", "song.mp3"], ["song.mp3"]),
        (["help", "frobnicate"], ["frobnicate"]),
        (["rename", "song.mp3"], ["--mask"]),
        (["rename", "--mask"], ["--mask"]),
        (["rename", "--mask", "%2"], ["no file"]),
        (["rename", "--mask=", "song.mp3"], ["--mask"]),
        (["rename", "--mask", "%1", "--mask", "%2", "song.mp3"], ["twice"]),
        (["rename", "--mask", "%2", "--dry-run=1", "song.mp3"], ["--dry-run"]),
        (["rename", "--mask", "%2", "--force", "song.mp3"], ["--force"]),
    ] + [
        (["set", "song.mp3", "--%s=1" % name], [name]) for name in READ_ONLY
    ]

    def test_usage_errors_exit_2_and_change_nothing(self):
        self.write("song.mp3", b"ID3 not really" * 10)
        self.write("front.png", tiny_png())
        before = self.snapshot()
        for args, words in self.USAGE_ERRORS:
            with self.subTest(args=args):
                self.assert_usage_error(self.run_cli(*args), *words)
        self.assertEqual(self.snapshot(), before)

    def test_field_names_ignore_letter_case(self):
        # A known field in any case gets past the parser to the file itself.
        for option in ["--title=x", "--TITLE=x", "--sorting.artist=x", "--RATING=5", "--podcast=0"]:
            with self.subTest(option=option):
                result = self.run_cli("set", "missing.mp3", option)
                self.assert_failed_files(result, ["missing.mp3"])

    def test_help_for_the_tool_and_every_command(self):
        cases = [
            (["--help"], "Usage: quillora COMMAND"),
            (["-h"], "Usage: quillora COMMAND"),
            (["help"], "Usage: quillora COMMAND"),
            (["help", "show"], "Usage: quillora show"),
        ]
        for command in ["show", "set", "remove", "cover", "extensions", "props", "thumbnail", "rename"]:
            cases.append(([command, "--help"], "Usage: quillora " + command))
        # --help wins wherever it stands, except after "--".
        cases.append((["set", "a.mp3", "--Title=x", "--help"], "Usage: quillora set"))
        for args, start in cases:
            with self.subTest(args=args):
                result = self.run_cli(*args)
                self.assertEqual((result.code, result.err), (0, ""), result)
                self.assertRegex(result.out, "^" + re.escape(start) + r"\b", result)
        main_help = self.run_cli("--help").out
        for command in ["show", "set", "remove", "cover", "extensions", "props", "thumbnail", "rename",
                        "--version"]:
            self.assertIn(command, main_help)

        set_help = self.run_cli("set", "--help").out
        listed = set(set_help.split("Fields:")[1].split("Examples:")[0].split())
        self.assertEqual(listed, set(SETTABLE))

        result = self.run_cli("show", "--", "--help")
        self.assert_failed_files(result, ["--help"])

    def test_version(self):
        result = self.run_cli("--version")
        self.assertEqual(result.code, 0, result)
        self.assertRegex(result.out, r"^quillora \d+\.\d+\.\d+\n$")

    def test_extensions_lists_every_group(self):
        result = self.run_cli("extensions")
        self.assertEqual((result.code, result.err), (0, ""), result)
        self.assertEqual(result.out, "\n".join(EXTENSIONS) + "\n")


class FailedFiles(CliTestCase):
    """Files that cannot be read, written or found: exit 1, a message per file,
    the JSON contract with a cleared record, and no file changed."""

    def test_show_json_gives_the_contract_with_a_cleared_record(self):
        names = ["missing-" + n for n in ONE_PER_GROUP] + ["notes.txt", "noextension"]
        self.write("notes.txt", b"not music")
        self.write("noextension", b"not music")
        result = self.run_cli("show", "--json", *names)
        self.assert_failed_files(result, names)
        objects = self.json_lines(result)
        self.assertEqual([o["file"] for o in objects], names)
        for obj in objects:
            with self.subTest(file=obj["file"]):
                self.assertFalse(obj["ok"])
                record = {k: v for k, v in obj.items() if k not in ("file", "ok", "error")}
                self.assertEqual(record, cleared_record())
        # A file of no known type says so rather than keeping an old message.
        self.assertIn("extensions", objects[-2]["error"])
        self.assertIn("extensions", objects[-1]["error"])

    def test_show_listing_reports_failures_on_standard_error_only(self):
        result = self.run_cli("show", "missing.mp3", "missing.flac")
        self.assert_failed_files(result, ["missing.mp3", "missing.flac"])
        self.assertEqual(result.out, "")

    def test_set_remove_and_cover_go_on_past_a_failed_file_and_change_nothing(self):
        self.write("notes.txt", b"not music at all")
        self.write("front.png", tiny_png())
        before = self.snapshot()
        files = ["missing.mp3", "notes.txt", "missing.m4a"]
        for args in (["set"] + files + ["--Title=x", "--Rating=2", "--Sorting.Artist=y"],
                     ["set"] + files + ["--cover=front.png"],
                     ["set"] + files + ["--remove-cover"],
                     ["remove"] + files):
            with self.subTest(args=args):
                result = self.run_cli(*args)
                self.assert_failed_files(result, files)
                self.assertEqual(result.out, "")
                self.assertEqual(self.snapshot(), before)

        result = self.run_cli("cover", "missing.flac", "--out", "cover.jpg")
        self.assert_failed_files(result, ["missing.flac"])
        result = self.run_cli("cover", "notes.txt", "--out=-")
        self.assert_failed_files(result, ["notes.txt"])
        self.assertEqual(result.raw_out, b"")
        self.assertEqual(self.snapshot(), before)

    def test_a_damaged_file_is_reported_on_one_line_with_the_reason(self):
        """The reason as the library gives it, its lines joined: not the text of
        the editor's message box, which names the file a second time."""
        # A comment block whose vendor length runs past it; a movie atom whose
        # child runs past it; a first page that is not a whole page.
        self.write("bad.flac", b"fLaC" + bytes([0x84, 0, 0, 8]) + b"\xff\xff\xff\x7f" + bytes(4)
                   + b"\xff\xf8" + bytes(100))
        self.write("bad.m4a", struct.pack(">I", 16) + b"ftypM4A " + bytes(4)
                   + struct.pack(">I", 16) + b"moov" + struct.pack(">I", 255) + b"trak")
        self.write("bad.ogg", b"OggS" + bytes(27))
        reasons = {
            "bad.flac": "VORBIS_COMMENT block: a length runs past the end of the data",
            "bad.m4a": "Error #1 reading file.",
            "bad.ogg": "Error in OGG frame - bad file! bad.ogg",
        }
        names = list(reasons)
        before = self.snapshot()
        for args in (["show"] + names, ["set"] + names + ["--Title=x"], ["remove"] + names):
            with self.subTest(args=args[0]):
                result = self.run_cli(*args)
                self.assertEqual(result.code, 1, result)
                self.assertEqual(result.err.split("\n"),
                                 ["%s: %s" % (n, reasons[n]) for n in names] + [""], result)
        self.assertEqual(self.snapshot(), before)
        result = self.run_cli("show", "--json", *names)
        self.assertEqual({o["file"]: o["error"] for o in self.json_lines(result)}, reasons)
        # A file that cannot be opened: the platform's reason, on one line.
        result = self.run_cli("show", "missing.flac")
        self.assertEqual(result.code, 1, result)
        self.assertTrue(result.err.startswith("missing.flac: "), result)
        self.assertEqual(result.err.count("\n"), 1, result)
        self.assertEqual(result.err.count("missing.flac"), 2, result)  # the prefix and the open error

    def test_a_bad_cover_image_stops_set_before_any_file(self):
        self.write("notes.txt", b"not music")
        self.write("empty.png", b"")
        self.write("text.png", b"just some text, not an image")
        before = self.snapshot()
        for image in ["missing.png", "empty.png", "text.png"]:
            with self.subTest(image=image):
                result = self.run_cli("set", "notes.txt", "missing.mp3", "--cover=" + image)
                self.assertEqual(result.code, 1, result)
                self.assertTrue(result.err.startswith(image + ": "), result)
                # It stopped before the files: none of them is mentioned.
                self.assertNotIn("notes.txt", result.err)
                self.assertNotIn("missing.mp3", result.err)
        self.assertEqual(self.snapshot(), before)

    def test_cover_refuses_to_write_over_the_music_file(self):
        self.write("song.mp3", b"ID3 not really" * 10)
        before = self.snapshot()
        result = self.run_cli("cover", "song.mp3", "--out", "song.mp3")
        self.assert_failed_files(result, ["song.mp3"])
        self.assertEqual(self.snapshot(), before)


def mpeg_frames(count):
    """MPEG-1 Layer III frames, 128 kbit/s at 44.1 kHz, 417 bytes each."""
    return (b"\xff\xfb\x90\x64" + b"\x55" * 413) * count


def id3v1_tag(title, artist, album, year, comment, track, genre):
    """An ID3v1.1 tag: 30-byte fields, the track in the comment's last byte."""
    def field(text, size):
        return text.encode("latin-1").ljust(size, b"\0")
    return (b"TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4)
            + field(comment, 28) + bytes([0, track, genre]))


class Id3v1OnlyFiles(CliTestCase):
    """An MPEG file whose only tag is ID3v1: a save keeps what the tag held."""

    FIELDS = dict(Title="Old Title", Artist="Old Artist", Album="Old Album", Year="1988",
                  Comment="old comment")

    def test_set_keeps_every_id3v1_field(self):
        audio = mpeg_frames(40)
        f = self.FIELDS
        self.write("old.mp3", audio + id3v1_tag(f["Title"], f["Artist"], f["Album"], f["Year"],
                                                f["Comment"], 5, 17))  # 17: Rock
        result = self.run_cli("set", "old.mp3", "--Genre=Jazz")
        self.assertEqual((result.code, result.err), (0, ""), result)

        data = self.read("old.mp3")
        v1 = data[-128:]
        self.assertEqual(v1[:3], b"TAG")
        texts = [v1[3:33], v1[33:63], v1[63:93], v1[93:97], v1[97:125]]
        self.assertEqual([t.rstrip(b"\0 ").decode("latin-1") for t in texts],
                         [f["Title"], f["Artist"], f["Album"], f["Year"], f["Comment"]])
        self.assertEqual((v1[125], v1[126], v1[127]), (0, 5, 8))  # track 5, genre 8: Jazz
        # The new ID3v2 tag leads the untouched audio.
        self.assertEqual(data[:3], b"ID3")
        size = 10 + sum(b << (7 * (3 - i)) for i, b in enumerate(data[6:10]))
        self.assertEqual(data[size:-128], audio)

        (obj,) = self.json_lines(self.run_cli("show", "--json", "old.mp3"))
        self.assertTrue(obj["TagExists"])
        self.assertEqual({k: obj[k] for k in f}, f)
        self.assertEqual((obj["Genre"], obj["TrackNr"]), ("Jazz", "5"))


class FileNames(CliTestCase):
    """File names reach the file system and the output unchanged."""

    SONG = "歌曲 测试.mp3"
    IMAGE = "封面 图片.png"

    def test_chinese_names_in_show_set_and_cover(self):
        self.write(self.SONG, b"\xff\xfb\x90\x00" + b"\x00" * 400)
        self.write(self.IMAGE, tiny_png())
        before = self.snapshot()

        result = self.run_cli("show", "--json", self.SONG, "缺少.flac")
        objects = self.json_lines(result)
        self.assertEqual([o["file"] for o in objects], [self.SONG, "缺少.flac"])
        self.assertEqual(result.out.encode("utf-8"), result.raw_out)
        for obj in objects:
            if not obj["ok"]:
                # A name mangled through a code page shows as "?" or U+FFFD.
                self.assertNotIn("\ufffd", obj["error"])
                self.assertNotIn("??", obj["error"])

        # The image with a Chinese name is read: what follows is about the song.
        result = self.run_cli("set", self.SONG, "--Title=新的标题", "--cover=" + self.IMAGE)
        self.assertFalse(result.err.startswith(self.IMAGE), result)
        if result.code != 0:
            self.assert_failed_files(result, [self.SONG])
            self.assertEqual(self.snapshot(), before)
        before = self.snapshot()

        result = self.run_cli("set", self.SONG, "--cover=不存在.png")
        self.assertEqual(result.code, 1, result)
        self.assertTrue(result.err.startswith("不存在.png: "), result)
        self.assertEqual(self.read(self.SONG), before[self.SONG])

        result = self.run_cli("cover", "缺少.flac", "--out", "封面输出.jpg")
        self.assert_failed_files(result, ["缺少.flac"])
        self.assertFalse(os.path.exists(self.path("封面输出.jpg")))

    def test_quotes_backslashes_and_blanks_survive(self):
        names = ['say "hi".mp3', "back\\slash.flac", "  blanks  .wav"]
        if on_windows():
            names = ['it\'s "x".mp3', "a  b.flac"]  # "\" separates folders there
        result = self.run_cli("show", "--json", *names)
        self.assertEqual([o["file"] for o in self.json_lines(result)], names)

    def test_control_characters_and_invalid_utf8_on_posix(self):
        if on_windows():
            self.skipTest("POSIX file names only")
        names = [b"tab\there\x01\x1f.mp3", b"new\nline.flac", b"bad\xff\xfe.ogg"]
        for name in names:
            self.write(name.decode("utf-8", "surrogateescape"), b"x")
        result = self.run_cli("show", "--json", *names)
        files = [o["file"] for o in self.json_lines(result)]
        self.assertEqual(files, ["tab\there\x01\x1f.mp3", "new\nline.flac", "bad\ufffd\ufffd.ogg"])
        for line in result.out.split("\n")[:-1]:
            self.assertNotRegex(line, r"[\x00-\x1f]")
        # Messages never pass control characters to the terminal.
        result = self.run_cli("show", *names)
        self.assertEqual(result.code, 1)
        self.assert_failed_files(result, ["tab\there\ufffd\ufffd.mp3", "new\ufffdline.flac"])
        self.assertNotRegex(result.err, r"[\x00-\x08\x0b-\x1f]")


class Formats(CliTestCase):
    """Show, set, remove and cover on real files, one row per format."""

    def rows(self):
        if not FORMAT_SAMPLES:
            self.skipTest("no format samples yet")
        return FORMAT_SAMPLES

    def copy_sample(self, row, name=None):
        sample = os.path.join(SOURCE_DIR, row["sample"])
        name = name or "测试 " + os.path.splitext(os.path.basename(sample))[0] + row_extension(row)
        shutil.copyfile(sample, self.path(name))
        return name

    def show(self, *names):
        result = self.run_cli("show", "--json", *names)
        self.assertEqual(result.code, 0, result)
        objects = self.json_lines(result)
        for obj in objects:
            self.assertTrue(obj["ok"], obj)
        return objects

    def assert_subset(self, expected, actual):
        for key, value in expected.items():
            if isinstance(value, dict):
                self.assert_subset(value, actual[key])
            else:
                self.assertEqual(actual[key], value, key)

    def test_show(self):
        for row in self.rows():
            with self.subTest(sample=row["sample"], extension=row_extension(row)):
                name = self.copy_sample(row)
                (obj,) = self.show(name)
                self.assertEqual(obj["file"], name)
                self.assert_subset(row["expect"], obj)
                listing = self.run_cli("show", name)
                self.assertEqual(listing.code, 0, listing)
                self.assertTrue(listing.out.startswith(name + "\n"), listing)

    def test_set_changes_every_file_and_keeps_the_rest(self):
        for row in self.rows():
            with self.subTest(sample=row["sample"], extension=row_extension(row)):
                names = [self.copy_sample(row, "a" + row_extension(row)),
                         self.copy_sample(row)]
                before = self.show(*names)
                result = self.run_cli("set", *names, "--Title=新的 \"标题\"", "--artist=Somebody",
                                      "--Rating=4", "--Sorting.Artist=Body, Some", "--Comment=")
                self.assertEqual((result.code, result.err), (0, ""), result)
                for old, new in zip(before, self.show(*names)):
                    changed = dict(old, Title="新的 \"标题\"", Artist="Somebody", Rating=4, Comment="")
                    changed["Sorting"] = dict(old["Sorting"], Artist="Body, Some")
                    for volatile in ("FileProperties", "TagExists"):
                        changed.pop(volatile)
                        new.pop(volatile)
                    self.assertEqual(new, changed)
                if row.get("mutagen"):
                    import mutagen
                    tags = mutagen.File(self.path(names[1]), easy=True)
                    self.assertEqual(tags["title"], ["新的 \"标题\""])

    def test_cover_set_extract_remove(self):
        for row in self.rows():
            with self.subTest(sample=row["sample"], extension=row_extension(row)):
                if not row.get("cover"):
                    continue
                name = self.copy_sample(row)
                self.write("front.png", tiny_png(5, 7))
                self.write("out.png", b"an older and longer file " * 100)
                self.assertEqual(self.run_cli("set", name, "--cover=front.png").code, 0)
                result = self.run_cli("cover", name, "--out", "out.png")
                self.assertEqual(result.code, 0, result)
                self.assertEqual(self.read("out.png"), tiny_png(5, 7))
                result = self.run_cli("cover", name, "--out=-")
                self.assertEqual((result.code, result.raw_out), (0, tiny_png(5, 7)), result)
                (obj,) = self.show(name)
                self.assertEqual(obj["CoverImageProperties"],
                                 {"IsExists": True, "ImageType": "citPng", "FileSize": len(tiny_png(5, 7)),
                                  "Width": 5, "Heigth": 7})
                self.assertEqual(self.run_cli("set", name, "--remove-cover").code, 0)
                self.assertEqual(self.run_cli("cover", name, "--out", "gone.png").code, 1)
                self.assertFalse(os.path.exists(self.path("gone.png")))

    def test_remove(self):
        for row in self.rows():
            with self.subTest(sample=row["sample"], extension=row_extension(row)):
                name = self.copy_sample(row)
                result = self.run_cli("remove", name)
                self.assertEqual((result.code, result.err), (0, ""), result)
                (obj,) = self.show(name)
                self.assertEqual((obj["Title"], obj["Artist"]), ("", ""))


def png_size(data):
    """Width and height of a PNG image, after checking its signature."""
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise AssertionError("not a PNG image")
    return struct.unpack(">II", data[16:24])


class ShellHandlers(CliTestCase):
    """props and thumbnail: what the shell extension's handlers answer."""

    rows = Formats.rows
    copy_sample = Formats.copy_sample

    def props(self, *names):
        result = self.run_cli("props", "--json", *names)
        lines = result.out.split("\n")
        self.assertEqual(lines[-1], "", "output ends with a line break")
        objects = [json.loads(line) for line in lines[:-1]]
        for obj in objects:
            self.assertEqual(list(obj), ["file", "ok", "error", "properties"])
        return result, objects

    def test_props_gives_the_36_keys_of_every_format(self):
        for row in self.rows():
            with self.subTest(sample=row["sample"], extension=row_extension(row)):
                name = self.copy_sample(row)
                result, (obj,) = self.props(name)
                self.assertEqual((result.code, result.err), (0, ""), result)
                self.assertEqual(list(obj), ["file", "ok", "error", "properties"])
                self.assertEqual((obj["file"], obj["ok"], obj["error"]), (name, True, None))
                props = obj["properties"]
                self.assertEqual([p["index"] for p in props], list(range(36)))
                by_name = {p["name"]: p for p in props}
                expect = row["expect"]
                (record,) = self.json_lines(self.run_cli("show", "--json", name))
                fp = record["FileProperties"]
                for field, key in (("Title", "System.Title"), ("Title", "(music set: song title)"),
                                   ("Artist", "System.Music.Artist"), ("Genre", "System.Music.Genre"),
                                   ("DiscNr", "System.Music.PartOfSet"), ("Comment", "System.Comment")):
                    self.assertEqual(by_name[key]["value"], record[field] or None, field)
                self.assertEqual(by_name["System.Media.CreatorApplication"]["value"], "Quillora 2.3.6")
                self.assertEqual(by_name["System.Audio.SampleRate"]["value"], fp["Samplerate"])
                self.assertEqual(by_name["System.Audio.EncodingBitrate"]["value"], fp["Bitrate"] * 1000)
                self.assertEqual(by_name["System.Media.Duration"]["value"], fp["Duration"] * 10000000)
                self.assertEqual(by_name["System.Audio.IsVariableBitRate"]["value"], fp["IsVBR"])
                self.assertEqual(by_name["System.Audio.ChannelCount"]["value"],
                                 1 if fp["Channels"].lower() == "mono" else 2)
                if expect.get("TrackNr"):
                    track = by_name["System.Music.TrackNumber"]
                    self.assertEqual(track["kind"], "VT_UI4")
                    self.assertEqual(track["value"], int(expect["TrackNr"].split("/")[0]))
                    self.assertEqual(track["hresult"],
                                     "0x000401A0" if "/" in expect["TrackNr"] else "0x00000000")
                self.assertEqual(by_name["System.Media.Duration"]["kind"], "VT_UI8")
                read_only = [p["index"] for p in props if not p["writable"]]
                self.assertEqual(read_only, [24, 25, 26, 27, 28, 34])
                self.assertEqual(props[35]["name"], "System.Comment")

                listing = self.run_cli("props", name)
                self.assertEqual(listing.code, 0, listing)
                self.assertIn("System.Media.CreatorApplication", listing.out)
                self.assertIn(name, listing.out)

    def test_props_follow_set_and_report_failures(self):
        row = self.rows()[0]
        name = self.copy_sample(row, "song.mp3")
        self.assertEqual(self.run_cli("set", name, "--Rating=3", "--Year=ca. 1999").code, 0)
        _, (obj,) = self.props(name)
        values = {p["name"]: (p["kind"], p["value"], p["hresult"]) for p in obj["properties"]}
        self.assertEqual(values["System.Rating"], ("VT_UI4", 62, "0x00000000"))
        self.assertEqual(values["System.Media.Year"], ("VT_UI4", 1999, "0x00000000"))
        self.write("broken.txt", b"not music at all" * 10)
        result, objs = self.props("broken.txt", name)
        self.assertEqual(result.code, 1, result)
        self.assertFalse(objs[0]["ok"])
        self.assertTrue(objs[0]["error"])
        self.assertTrue(all(p["kind"] in ("VT_EMPTY", "VT_UI4", "VT_UI8", "VT_BOOL", "VT_LPWSTR")
                            for p in objs[0]["properties"]))
        self.assertTrue(objs[1]["ok"])
        self.assertIn("broken.txt", result.err)

    def test_thumbnail_shrinks_the_cover_and_never_enlarges_it(self):
        row = self.rows()[0]
        name = self.copy_sample(row, "song.mp3")
        cases = [((300, 150), 96, (96, 48)), ((150, 300), 96, (48, 96)), ((1001, 3), 256, (256, 1)),
                 ((300, 301), 300, (299, 300)), ((40, 30), 256, (40, 30))]
        for (w, h), edge, expected in cases:
            with self.subTest(cover=(w, h), edge=edge):
                self.write("cover.png", tiny_png(w, h))
                self.assertEqual(self.run_cli("set", name, "--cover=cover.png").code, 0)
                result = self.run_cli("thumbnail", name, "--size", str(edge), "--out", "thumb.png")
                self.assertEqual((result.code, result.err), (0, ""), result)
                self.assertEqual(png_size(self.read("thumb.png")), expected)
        # The sample's own JPEG cover, written to standard output.
        name = self.copy_sample(row, "jpeg.mp3")
        result = self.run_cli("thumbnail", name, "--size=16", "--out=-")
        self.assertEqual(result.code, 0, result)
        self.assertEqual(max(png_size(result.raw_out)), 16)

    def test_thumbnail_without_a_cover_or_with_a_bad_one_fails(self):
        row = self.rows()[0]
        name = self.copy_sample(row, "song.mp3")
        self.assertEqual(self.run_cli("set", name, "--remove-cover").code, 0)
        result = self.run_cli("thumbnail", name, "--size", "96", "--out", "thumb.png")
        self.assertEqual(result.code, 1, result)
        self.assertIn("No cover image", result.err)
        self.assertFalse(os.path.exists(self.path("thumb.png")))
        for args in (["thumbnail", name, "--out", "t.png"], ["thumbnail", name, "--size", "0", "--out", "t.png"],
                     ["thumbnail", name, "--size", "96"], ["thumbnail", "--size", "9", "--out", "t.png"]):
            with self.subTest(args=args):
                self.assertEqual(self.run_cli(*args).code, 2)
        result = self.run_cli("thumbnail", name, "--size", "96", "--out", name)
        self.assertEqual(result.code, 1, result)


class Rename(CliTestCase):
    """rename: names from the tags, in the same folder, never over another file."""

    def tagged(self, name, *fields):
        shutil.copyfile(os.path.join(SOURCE_DIR, "samples", "sample.flac"), self.path(name))
        result = self.run_cli("set", name, *fields)
        self.assertEqual(result.code, 0, result)

    def test_rename_by_mask_with_duplicates_and_a_dry_run(self):
        self.tagged("a.flac", "--Title=Intro", "--TrackNr=3/12")
        self.tagged("b.flac", "--Title=Intro", "--TrackNr=3")
        self.tagged("c.flac", "--Title=")
        before = self.snapshot()

        result = self.run_cli("rename", "--dry-run", "--mask", "%6. %2", "a.flac", "b.flac")
        self.assertEqual((result.code, result.err), (0, ""), result)
        self.assertEqual(result.out, "a.flac -> 03. Intro.flac\nb.flac -> 03. Intro (1).flac\n")
        self.assertEqual(self.snapshot(), before)

        result = self.run_cli("rename", "--mask=%6. %2", "a.flac", "b.flac")
        self.assertEqual((result.code, result.err), (0, ""), result)
        self.assertEqual(result.out, "a.flac -> 03. Intro.flac\nb.flac -> 03. Intro (1).flac\n")
        # An empty title gives no name; a missing file is reported too.
        result = self.run_cli("rename", "--mask", "%2", "c.flac", "missing.flac")
        self.assert_failed_files(result, ["c.flac", "missing.flac"])
        self.assertEqual(result.out, "")
        self.assertEqual(self.snapshot(), {"03. Intro.flac": before["a.flac"],
                                           "03. Intro (1).flac": before["b.flac"], "c.flac": before["c.flac"]})

        # The same mask again leaves every name as it is.
        result = self.run_cli("rename", "--mask", "%6. %2", "03. Intro.flac", "03. Intro (1).flac")
        self.assertEqual((result.code, result.err), (0, ""), result)
        self.assertEqual(result.out, "03. Intro.flac -> 03. Intro.flac\n03. Intro (1).flac -> 03. Intro (1).flac\n")
        self.assertEqual(sorted(os.listdir(self.dir)), ["03. Intro (1).flac", "03. Intro.flac", "c.flac"])

    def test_cleaned_names_and_another_file_in_the_way(self):
        self.tagged("x.flac", "--Artist=AC/DC", "--Title=Back\\Black")
        self.write("ACDC - Back_Black.flac", b"someone else's file")
        song = self.read("x.flac")
        result = self.run_cli("rename", "--mask", "%1 - %2", "x.flac")
        self.assertEqual((result.code, result.err), (0, ""), result)
        self.assertEqual(result.out, "x.flac -> ACDC - Back_Black (1).flac\n")
        self.assertEqual(self.read("ACDC - Back_Black.flac"), b"someone else's file")
        self.assertEqual(self.read("ACDC - Back_Black (1).flac"), song)

    def test_a_file_that_cannot_be_read_is_reported(self):
        self.write("broken.flac", b"fLaC" + b"\x00" * 20)
        result = self.run_cli("rename", "--mask", "%2", "broken.flac")
        self.assert_failed_files(result, ["broken.flac"])
        self.assertEqual(result.out, "")
        self.assertEqual(os.listdir(self.dir), ["broken.flac"])


def main():
    global QUILLORA, EMULATOR
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    QUILLORA = os.path.abspath(sys.argv[1])
    EMULATOR = [a for a in sys.argv[2:] if a]
    session = WineSession(EMULATOR)
    session.start()
    try:
        # The first run under Wine may set up the prefix and print about it.
        run(["--version"], tempfile.gettempdir())
        argv = [sys.argv[0]] + shlex.split(os.environ.get("QUILLORA_TEST_ARGS", ""))
        program = unittest.main(argv=argv, exit=False)
    finally:
        session.stop()
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
