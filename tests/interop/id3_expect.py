"""What our reading of an ID3v2 tag must give, worked out from what mutagen
reads in the same file, and helpers that compare tags frame by frame.

The record follows our ID3v2 mapping: which frame feeds which field, the
rating thresholds, the genre references, the trimming of texts. Order
matters in a few rules (the first front cover, the first popularimeter);
mutagen keeps frames in file order as long as the file holds no two frames
with the same key, which is true of every file the tests tag.
"""

import re
import struct

from mutagen._constants import GENRES
from mutagen.id3 import ID3, ID3NoHeaderError

# ---------------------------------------------------------------------------
# the record

TEXT_FIELDS = [
    # field, frame
    ("Title", "TIT2"), ("Artist", "TPE1"), ("AlbumArtist", "TPE2"), ("Album", "TALB"),
    ("TrackNr", "TRCK"), ("Genre", "TCON"), ("Composer", "TCOM"), ("OrigArtist", "TOPE"),
    ("Copyright", "TCOP"), ("EncodedBy", "TENC"), ("BPM", "TBPM"), ("DiscNr", "TPOS"),
    ("Conductor", "TPE3"), ("Lyricist", "TEXT"), ("OrigLyricist", "TOLY"), ("RadioName", "TRSN"),
    ("ISRC", "TSRC"), ("LabelTitle", "TPUB"), ("RemixedBy", "TPE4"), ("Grouping", "TIT1"),
    ("Subtitle", "TIT3"), ("ReleaseTime", "TDRL"), ("PodcastCategory", "TCAT"),
    ("PodcastDescription", "TDES"), ("PodcastID", "TGID"), ("ShowTitle", "TOAL"),
    ("InitialKey", "TKEY"),
    ("Sorting.Title", "TSOT"), ("Sorting.Artist", "TSOP"), ("Sorting.AlbumArtist", "TSO2"),
    ("Sorting.Album", "TSOA"), ("Sorting.Composer", "TSOC"),
]
URL_FIELDS = [("FilePage", "WOAF"), ("ArtistPage", "WOAR"), ("SourcePage", "WOAS"),
              ("RadioPage", "WORS"), ("BuyPage", "WCOM"), ("PodcastURL", "WFED")]

TOP_TEXTS = ["Artist", "Title", "Album", "Year", "Genre", "Comment", "TrackNr", "Composer",
             "OrigArtist", "Copyright", "URL", "EncodedBy", "BPM", "Lyrics", "Mood", "DiscNr",
             "AlbumArtist", "Conductor", "Lyricist", "OrigLyricist", "FilePage", "ArtistPage",
             "SourcePage", "RadioName", "RadioPage", "BuyPage", "ISRC", "LabelTitle", "CatalogNr",
             "RemixedBy", "Grouping", "Subtitle", "ReleaseTime", "PodcastCategory",
             "PodcastDescription", "PodcastID", "PodcastURL", "ShowTitle", "EpisodeID",
             "SeasonNumber", "EpisodeNumber", "InitialKey"]
SORT_NAMES = ["Title", "Artist", "AlbumArtist", "Album", "Composer", "Show"]

WMP = "Windows Media Player 9 Series"

_BLANKS = "".join(chr(c) for c in range(33))


def rtrim(text):
    """Right trim as the mapping does it: every character up to the blank."""
    return text.rstrip(_BLANKS)


def trim(text):
    return text.strip(_BLANKS)


def crlf(text):
    return re.sub(r"\r\n|\r|\n", "\r\n", text)


def text_of(frame):
    """A text frame's value as one text: several values (a version 2.4 list)
    joined by "/"."""
    return "/".join(str(v) for v in frame.text)


def trim_year(year):
    """A date of the form 2009-11 or 2009-11-20... shortened to its year."""
    if (len(year) >= 7 and year[:4].isdigit() and year[4] == "-" and year[5:7].isdigit()
            and (len(year) == 7 or year[7] == "-")):
        return year[:4]
    return year


def resolve_genre(genre):
    if trim(genre) and genre.lstrip(_BLANKS).startswith("("):
        start, end = genre.find("("), genre.find(")")
        try:
            n = int(genre[start + 1:end]) if end > start else 256
        except ValueError:
            n = 256
        if 0 <= n <= 148:
            return GENRES[n] if n < 148 else ""
    return genre


def popm_stars(byte):
    for limit, stars in ((0, 0), (29, 1), (89, 2), (129, 3), (199, 4), (255, 5)):
        if byte <= limit:
            return stars
    return 0


# Popularimeters of these owners count 0 to 255 evenly (51 a star).
EVEN_SCALE_OWNERS = ("users@musicbrainz.org", "quodlibet@lists.sacredchao.net")


def popularimeter_stars(frame):
    if frame.email.strip().lower() in EVEN_SCALE_OWNERS:
        return 0 if frame.rating == 0 else max(1, (frame.rating * 5 + 127) // 255)
    return popm_stars(frame.rating)


def fraction_stars(text):
    """Stars from a rating of 0 to 1 ("0.8" is four)."""
    try:
        value = float(trim(text))
    except ValueError:
        return 0
    return max(1, int(round(value * 5))) if 0 < value <= 1 else 0


# Frames of other taggers, read where the field's own frame gives nothing: a
# text frame by id, or "TXXX:" and a description (any letter case).
OTHER_FRAMES = [
    ("Mood", ["TMOO", "TXXX:MOOD"]), ("Comment", ["TXXX:COMMENT"]),
    ("Lyrics", ["TXXX:LYRICS", "TXXX:UNSYNCEDLYRICS", "TXXX:USLT"]), ("Conductor", ["TXXX:CONDUCTOR"]),
    ("Lyricist", ["TXXX:LYRICIST"]), ("ISRC", ["TXXX:ISRC"]), ("CatalogNr", ["TXXX:CATALOGNUMBER"]),
    ("LabelTitle", ["TXXX:LABEL", "TXXX:PUBLISHER"]), ("Subtitle", ["TXXX:SUBTITLE"]),
    ("AlbumArtist", ["TXXX:ALBUMARTIST", "TXXX:ALBUM ARTIST"]),
    ("EncodedBy", ["TXXX:ENCODEDBY", "TXXX:ENCODED BY"]), ("InitialKey", ["TXXX:KEY", "TXXX:INITIALKEY"]),
]
OTHER_COMPILATION_FRAMES = ["TXXX:TCMP", "TXXX:COMPILATION"]


def other_frame_text(tags, key):
    if key.startswith("TXXX:"):
        for f in tags.getall("TXXX"):
            if trim(f.desc).upper() == key[5:]:
                text = rtrim(text_of(f))
                if trim(text):
                    return text
        return ""
    frame = tags.get(key)
    return rtrim(text_of(frame)) if frame is not None else ""


def touched_by_other_frames(key, fields):
    """Whether mutagen's key names another tagger's frame of one of the
    fields (a save keeps those in step with the field)."""
    for field, keys in OTHER_FRAMES + [("Rating", ["TXXX:FMPS_RATING"]),
                                       ("PartOfACompilation", OTHER_COMPILATION_FRAMES)]:
        if field in fields and key.upper() in keys:
            return True
    return False


def preference_stars(text):
    return {"EXCELLENT": 5, "VERY GOOD": 4, "GOOD": 3, "FAIR": 2, "POOR": 1}.get(trim(text).upper(), 0)


def load_raw(path):
    """mutagen's reading of the ID3v2 tag alone, frames as stored (no
    conversion between versions, the ID3v1 tag left out)."""
    return ID3(path, translate=False, load_v1=False)


def load_or_empty(path):
    """load_raw, or an empty tag for a file without one."""
    try:
        return load_raw(path)
    except ID3NoHeaderError:
        return ID3()


def comm_text(tags, desc):
    """The text of the first Unicode comment with this description, else of
    the first single-byte one."""
    frames = [f for f in tags.getall("COMM") if f.desc == desc]
    for f in frames:
        if f.encoding != 0:
            text = rtrim("".join(f.text))
            if text:
                return text
            break
    for f in frames:
        if f.encoding == 0:
            return rtrim("".join(f.text))
    return ""


def txxx_text(tags, desc):
    frame = tags.get("TXXX:" + desc)
    return rtrim(text_of(frame)) if frame is not None else ""


def int_or_zero(text):
    try:
        return int(trim(text))
    except ValueError:
        return 0


def cover_frame(tags):
    """The front cover, else the first picture."""
    pictures = tags.getall("APIC")
    for f in pictures:
        if f.type == 3:
            return f
    return pictures[0] if pictures else None


def wm_mood(tags):
    mood = ""
    for f in tags.getall("PRIV"):
        if f.owner == "WM/Mood":
            data = f.data[:len(f.data) // 2 * 2]
            mood = rtrim(data.decode("utf-16-le", "replace"))
    return mood


def expected_rating(tags):
    rating = 0
    for f in tags.getall("POPM"):
        if rating != 0 and trim(f.email) != WMP:
            continue
        rating = popularimeter_stars(f)
    if rating == 0:
        rating = preference_stars(comm_text(tags, "MusicMatch_Preference"))
    if rating == 0:
        frame = tags.get("TXXX:#Helium2 Rating")
        if frame is not None and frame.encoding == 0:
            rating = int_or_zero(text_of(frame))
    if rating == 0:
        rating = fraction_stars(other_frame_text(tags, "TXXX:FMPS_RATING"))
    return rating if 0 <= rating <= 5 else 0


def expected_record(path):
    """The tag fields (a dict shaped like `show --json`, without the stream
    properties) and the cover bytes (None without cover) that our load must
    give for the file."""
    try:
        tags = load_raw(path)
    except ID3NoHeaderError:
        tags = None
    record = {name: "" for name in TOP_TEXTS}
    record.update(TagExists=False, PartOfACompilation=False, Podcast=False, Rating=0, VideoKind=0)
    record["Sorting"] = {name: "" for name in SORT_NAMES}
    record["FileProperties"] = {"TagVersion": ""}
    if tags is None:
        return record, None

    def put(field, value):
        if field.startswith("Sorting."):
            record["Sorting"][field[8:]] = value
        else:
            record[field] = value

    record["TagExists"] = True
    record["FileProperties"]["TagVersion"] = "ID3v2.%d" % tags.version[1]
    for field, fid in TEXT_FIELDS:
        frame = tags.get(fid)
        if frame is not None:
            put(field, rtrim(text_of(frame)))
    year = tags.get("TYER") or tags.get("TDRC")
    if year is not None:
        record["Year"] = trim_year(rtrim(text_of(year)))
    if "TCMP" in tags:
        record["PartOfACompilation"] = int_or_zero(text_of(tags["TCMP"])) == 1
    record["EpisodeID"] = txxx_text(tags, "EpisodeID")
    record["SeasonNumber"] = "".join(c for c in txxx_text(tags, "SeasonNumber") if c.isdigit())
    record["EpisodeNumber"] = "".join(c for c in txxx_text(tags, "EpisodeNumber") if c.isdigit())
    record["VideoKind"] = int_or_zero(txxx_text(tags, "VideoKind"))
    record["Podcast"] = bool(tags.getall("PCST"))
    for field, fid in URL_FIELDS:
        frames = tags.getall(fid)
        if frames:
            # A repeated link frame: any one of them (the test says which it accepts).
            put(field, [trim(f.url) for f in frames] if len(frames) > 1 else trim(frames[0].url))
    record["Mood"] = wm_mood(tags) or comm_text(tags, "MusicMatch_Mood")
    record["Rating"] = expected_rating(tags)
    record["CatalogNr"] = comm_text(tags, "Catalog Number")
    record["Sorting"]["Show"] = comm_text(tags, "Sort Show")
    # The link without description. Of two such frames (one with a
    # single-byte, one with a Unicode description: the only way a tag can
    # hold two) we show the first, and a save writes it back in place of
    # both, so that the tag never ends up with two links of one description.
    for f in tags.getall("WXXX"):
        if f.desc == "":
            record["URL"] = rtrim(f.url)
            break
    record["Comment"] = crlf(comm_text(tags, ""))
    lyrics = tags.getall("USLT")
    if lyrics:
        record["Lyrics"] = crlf(lyrics[0].text)
    for field, keys in OTHER_FRAMES:
        for key in keys:
            if not trim(record[field]):
                record[field] = other_frame_text(tags, key)
                if field in ("Comment", "Lyrics"):
                    record[field] = crlf(record[field])
    if "TCMP" not in tags:
        for key in OTHER_COMPILATION_FRAMES:
            flag = other_frame_text(tags, key)
            if trim(flag):
                record["PartOfACompilation"] = int_or_zero(flag) == 1
                break
    record["Genre"] = resolve_genre(record["Genre"])
    record["Year"] = trim_year(record["Year"])
    cover = cover_frame(tags)
    return record, (cover.data if cover is not None else None)


def image_properties(data, width, height):
    """The cover summary for image bytes of known size."""
    if not data:
        return {"IsExists": False, "ImageType": "citUnknown", "FileSize": 0, "Width": 0, "Heigth": 0}
    kind = ("citJpeg" if data[:3] == b"\xff\xd8\xff" else "citPng" if data[:4] == b"\x89PNG"
            else "citGif" if data[:3] == b"GIF" else "citBmp" if data[:2] == b"BM" else "citUnknown")
    return {"IsExists": True, "ImageType": kind, "FileSize": len(data), "Width": width, "Heigth": height}


# ---------------------------------------------------------------------------
# frames as stored

def syncsafe(b):
    return (b[0] << 21) | (b[1] << 14) | (b[2] << 7) | b[3]


def raw_frames(path):
    """The ID3v2 tag at the start of the file as (major version, header
    flags, [(frame id, flags, body)]) in file order, duplicates included;
    None without tag. Reads version 2.3 and 2.4 tags without
    unsynchronisation, which is what every writer in these tests makes."""
    with open(path, "rb") as f:
        header = f.read(10)
        if len(header) < 10 or header[:3] != b"ID3":
            return None
        major, flags, size = header[3], header[5], syncsafe(header[6:10])
        body = f.read(size)
    if major not in (3, 4) or flags & 0x80:
        raise ValueError("raw_frames reads 2.3 and 2.4 tags without unsynchronisation")
    pos = 0
    if flags & 0x40:
        ext = struct.unpack(">I", body[:4])[0]
        pos = ext if major == 4 else ext + 4
    frames = []
    while pos + 10 <= len(body) and body[pos] != 0:
        fid = body[pos:pos + 4].decode("latin-1")
        n = syncsafe(body[pos + 4:pos + 8]) if major == 4 else struct.unpack(">I", body[pos + 4:pos + 8])[0]
        frame_flags = body[pos + 8:pos + 10]
        if pos + 10 + n > len(body):
            raise ValueError("frame %r at %d runs past the tag" % (fid, pos))
        frames.append((fid, frame_flags, body[pos + 10:pos + 10 + n]))
        pos += 10 + n
    if any(body[pos:]):
        raise ValueError("bytes after the last frame are not padding")
    return major, flags, frames


def normalized_frames(path):
    """mutagen's frames of the tag, each reduced to what a conversion
    between versions and text encodings keeps: key -> value. Loaded the way
    a player loads them (version 2.3 tags upgraded to 2.4 names), so that a
    2.4 tag and its 2.3 rewrite compare equal."""
    try:
        tags = ID3(path, load_v1=False)
    except ID3NoHeaderError:
        return {}
    result = {}
    for key, frame in tags.items():
        result[key] = normalize(frame)
    return result


def normalize(frame):
    value = {}
    for name, v in vars(frame).items():
        if name == "encoding":
            continue
        if name == "text" and isinstance(v, list):
            # several values, or one value holding "/": the same text.
            v = "/".join(str(x) for x in v if str(x) != "")
        elif name == "people":
            v = [list(p) for p in v]
        elif isinstance(v, list):
            v = [str(x) for x in v]
        elif not isinstance(v, (bytes, int, str)):
            v = str(v)
        value[name] = v
    return value
