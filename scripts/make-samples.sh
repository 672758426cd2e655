#!/usr/bin/env bash
# Regenerates the small tagged music files in samples/.
#
# Every file holds about one second of a quiet sine tone or chord, encoded
# with the usual Debian encoders at a low bit rate, then tagged with the
# encoder's own options, metaflac or python3-mutagen. The output is
# deterministic: fixed Ogg serial numbers, bit-exact ffmpeg output, covers
# without time stamps. A different encoder version may still change the
# audio bytes, so commit the files and regenerate them only on purpose.
#
# Usage: scripts/make-samples.sh [OUTPUT_DIR]   (default: samples/)
#
# Installs its own tools with apt-get when they are missing. CI does not run
# this script; the files it makes are committed.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-$root/samples}
py=/usr/bin/python3

export LC_ALL=C.UTF-8 TZ=UTC

# --- tools -----------------------------------------------------------------

packages=(lame flac vorbis-tools opus-tools speex wavpack musepack-tools default-jre-headless libjmac-java
          ffmpeg python3-mutagen imagemagick)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  echo "make-samples: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/src     # uncompressed sources and covers
stage=$work/out   # finished files, copied to $out at the end
mkdir -p "$src" "$stage"

# --- sources ---------------------------------------------------------------

# ffmpeg without version strings or time stamps in its output
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
bitexact=(-fflags +bitexact -flags:a +bitexact)

# A 20 ms fade at both ends keeps the tone free of clicks.
envelope='min(1,min(t,1-t)/0.02)'
sine="0.1*sin(2*PI*440*t)*$envelope"
# A minor chord: A3, C4, E4
chord="(0.05*sin(2*PI*220*t)+0.05*sin(2*PI*261.63*t)+0.05*sin(2*PI*329.63*t))*$envelope"

# tone NAME EXPR RATE CODEC: one second of mono audio into $src/NAME.wav
tone() {
  ff -f lavfi -i "aevalsrc='$2':s=$3:d=1" -ac 1 -c:a "$4" "${bitexact[@]}" "$src/$1.wav"
}
tone sine8k     "$sine"  8000  pcm_s16le
tone sine8k_u8  "$sine"  8000  pcm_u8
tone chord8k    "$chord" 8000  pcm_s16le
tone sine16k    "$sine"  16000 pcm_s16le
tone chord22k   "$chord" 22050 pcm_s16le
tone sine44k    "$sine"  44100 pcm_s16le
tone chord48k   "$chord" 48000 pcm_s16le

# Covers: a 64x64 JPEG and a 48x48 PNG, no profiles, comments or dates.
im=/usr/bin/convert
$im -size 64x64 gradient:'#1e3c72-#f2a65a' -fill '#ffffff' -draw 'circle 32,32 32,20' \
  -fill '#1e3c72' -draw 'circle 32,32 32,29' -strip -sampling-factor 2x2 -quality 80 "$src/cover.jpg"
$im -size 48x48 gradient:'#0f766e-#fde68a' -fill '#7c2d12' -draw 'rectangle 10,10 37,37' \
  -depth 8 -strip -define png:exclude-chunk=date,time "$src/cover.png"

# --- encoders --------------------------------------------------------------

# MP3: MPEG-1 Layer III, 32 kbit/s CBR mono; its frames are too small for an Info frame
lame --quiet -m m -b 32 --cbr --resample 44.1 "$src/sine44k.wav" "$stage/sample.mp3"
# MP3: MPEG-2 Layer III at 22.05 kHz, VBR (Xing header)
lame --quiet -m m -V 7 "$src/chord22k.wav" "$stage/sample-vbr.mp3"

# FLAC: tags from the encoder, cover from metaflac
flac --silent --best --padding=512 --no-utf8-convert \
  -T "TITLE=Café del Mar" \
  -T "ARTIST=Élodie Marchand" \
  -T "ALBUM=Soirées à Ibiza" \
  -T "ALBUMARTIST=Various Artists" \
  -T "DATE=2003" \
  -T "GENRE=Chill-out" \
  -T "TRACKNUMBER=3" \
  -T "TRACKTOTAL=12" \
  -T "DISCNUMBER=1" \
  -T "DISCTOTAL=2" \
  -T "COMMENT=Mezcla al atardecer, versión instrumental" \
  -T "COMPOSER=Andrés Muñoz" \
  -o "$stage/sample.flac" "$src/chord8k.wav"
metaflac --no-utf8-convert --import-picture-from="3|image/png|Front cover||$src/cover.png" "$stage/sample.flac"

# Ogg Vorbis: tags from the encoder, cover added below
oggenc --quiet --utf8 --serial 20240101 -q -1 \
  -t "茉莉花" -a "周小雨" -l "江南小调" -d "1998" -G "Folk" -N "5/10" \
  -c "ALBUMARTIST=周小雨" -c "DISCNUMBER=1" -c "COMPOSER=佚名" \
  -c "COMMENT=民歌改编，钢琴独奏版" \
  -o "$stage/sample.ogg" "$src/sine16k.wav"

# Ogg Opus: tags and cover from the encoder
opusenc --quiet --serial 20240102 --bitrate 16 \
  --title "Noche de San Juan" --artist "Lucía Fernández" --album "Canciones del Sur" \
  --date "2015-06-23" --genre "Flamenco" --tracknumber "3" \
  --comment "TRACKTOTAL=12" --comment "ALBUMARTIST=Lucía Fernández" \
  --comment "DISCNUMBER=2" --comment "DISCTOTAL=2" --comment "COMPOSER=Ángel Muñoz" \
  --comment "COMMENT=Grabado en directo en Sevilla" \
  --picture "3||Portada||$src/cover.png" \
  "$src/chord48k.wav" "$stage/sample.opus"

# Ogg Speex: narrowband; speexenc picks a random serial, fixed below
speexenc -n --quality 4 \
  --title "晨间新闻 片头" --author "城市之声电台" \
  --comment "ARTIST=城市之声电台" --comment "ALBUM=晨间新闻" --comment "DATE=2020" \
  --comment "GENRE=Speech" --comment "TRACKNUMBER=1/3" \
  --comment "COMMENT=Speex 窄带示例" \
  "$src/sine8k.wav" "$stage/sample.spx" 2>/dev/null

# MP4 (AAC-LC, moov before mdat), tags added below
ff -i "$src/chord22k.wav" -c:a aac -b:a 24k -movflags +faststart "${bitexact[@]}" "$stage/sample.m4a"

# ASF (Windows Media Audio 2), tags added below
ff -i "$src/chord22k.wav" -c:a wmav2 -b:a 32k "${bitexact[@]}" "$stage/sample.wma"

# ASF with a small video stream (Windows Media Video 8 and Audio 2), tags added below
ff -f lavfi -i "color=c=0x1e3c72:s=32x32:r=5:d=1" -i "$src/chord22k.wav" -map 0:v -map 1:a \
  -c:v wmv2 -b:v 16k -c:a wmav2 -b:a 32k "${bitexact[@]}" "$stage/sample.wmv"

# ASF audio tagged by ffmpeg itself (it keeps some texts as attributes too)
ff -i "$src/sine8k.wav" -ar 22050 -c:a wmav2 -b:a 32k "${bitexact[@]}" -f asf \
  -metadata title="Tiefsee" -metadata artist="Lena Vogt" -metadata album="Unter Wasser" \
  -metadata album_artist="Lena Vogt" -metadata genre="Ambient" -metadata track="2" \
  -metadata comment="Ein Ton, eine Sekunde" -metadata composer="Lena Vogt" \
  "$stage/sample.asf"

# WAV with a LIST INFO chunk (ASCII values: INFO texts are single-byte)
ff -i "$src/sine8k.wav" -c:a pcm_s16le "${bitexact[@]}" \
  -metadata title="Morning Light" -metadata artist="The Quiet Hours" \
  -metadata album="Field Recordings" -metadata genre="Ambient" -metadata date="2021" \
  -metadata ITRK="3" -metadata comment="Recorded at dawn, one take" \
  -metadata copyright="Quiet Hours Music" \
  "$stage/sample.wav"

# WAV, 8-bit, with LIST INFO here and an "id3 " chunk added below
ff -i "$src/sine8k_u8.wav" -c:a pcm_u8 "${bitexact[@]}" \
  -metadata title="Cafe Lumiere" -metadata artist="Noemie Laurent" \
  -metadata album="Petites heures" -metadata genre="Jazz" -metadata date="2016" \
  -metadata ITRK="4" -metadata comment="INFO copy without accents" \
  "$stage/sample-id3.wav"

# AIFF, ID3 chunk added below
ff -i "$src/chord8k.wav" -c:a pcm_s16be "${bitexact[@]}" "$stage/sample.aiff"

# WavPack (lossless) with an APEv2 tag and cover from the encoder
wavpack -q -y -h \
  -w "Title=Nocturne en ré mineur" -w "Artist=Amélie Rousseau" -w "Album=Pièces pour piano" \
  -w "Album Artist=Amélie Rousseau" -w "Year=2017" -w "Genre=Classical" \
  -w "Track=3/12" -w "DISCNUMBER=1/1" -w "Comment=Prise unique, sans montage" \
  -w "Composer=Amélie Rousseau" \
  --write-binary-tag "Cover Art (Front)=@$src/cover.jpg" \
  "$src/sine8k.wav" -o "$stage/sample.wv"

# True Audio, APEv2 tag added below
ff -i "$src/chord8k.wav" -c:a tta "${bitexact[@]}" "$stage/sample.tta"

# Musepack (stream version 8, profile Standard), APEv2 tag added below
mpcenc --silent --overwrite --standard "$src/sine44k.wav" "$stage/sample.mpc"

# Monkey's Audio (version 3.99, Normal), by the Java encoder; APEv2 tag added below
java -jar /usr/share/java/jmac.jar c2 "$src/chord8k.wav" "$stage/sample.ape" >/dev/null

# --- tags ------------------------------------------------------------------

"$py" - "$src" "$stage" <<'PY'
import base64
import os
import struct
import sys

from mutagen import aiff, apev2, asf, dsf, flac, id3, mp4, ogg, oggvorbis, wave

src, stage = sys.argv[1], sys.argv[2]
jpeg = open(os.path.join(src, "cover.jpg"), "rb").read()
png = open(os.path.join(src, "cover.png"), "rb").read()


def path(name):
    return os.path.join(stage, name)


def id3v1(title, artist, album, year, comment, track, genre):
    """An ID3v1.1 tag: Latin-1 fields padded with zero bytes."""
    def field(text, size):
        raw = text.encode("latin-1")
        assert len(raw) <= size, text
        return raw.ljust(size, b"\0")
    return (b"TAG" + field(title, 30) + field(artist, 30) + field(album, 30) +
            field(year, 4) + field(comment, 28) + b"\0" + bytes([track, genre]))


# sample.mp3: ID3v2.3 (UTF-16 where needed), front cover, then an ID3v1.1 tag
# written by hand with transliterated texts, as older taggers did.
t = id3.ID3()
t.add(id3.TIT2(encoding=1, text="月亮代表我的心"))
t.add(id3.TPE1(encoding=1, text="林小月"))
t.add(id3.TALB(encoding=1, text="夜来香 — 经典老歌"))
t.add(id3.TPE2(encoding=1, text="林小月"))
t.add(id3.TYER(encoding=0, text="1977"))
t.add(id3.TCON(encoding=0, text="Pop"))
t.add(id3.TRCK(encoding=0, text="3/12"))
t.add(id3.TPOS(encoding=0, text="1/2"))
t.add(id3.COMM(encoding=1, lang="eng", desc="", text="示例文件：一秒钟的正弦波"))
t.add(id3.TCOM(encoding=1, text="王志明"))
t.add(id3.APIC(encoding=0, mime="image/jpeg", type=3, desc="", data=jpeg))
t.save(path("sample.mp3"), v1=0, v2_version=3)
with open(path("sample.mp3"), "ab") as f:
    f.write(id3v1("Yueliang Daibiao Wo De Xin", "Lin Xiaoyue", "Ye Lai Xiang",
                  "1977", "Sample file", 3, 13))

# sample-vbr.mp3: ID3v2.4 in UTF-8, no cover, no ID3v1
t = id3.ID3()
t.add(id3.TIT2(encoding=3, text="Noël à Montréal"))
t.add(id3.TPE1(encoding=3, text="Zoë Lefèvre"))
t.add(id3.TALB(encoding=3, text="Hiver québécois"))
t.add(id3.TPE2(encoding=3, text="Zoë Lefèvre"))
t.add(id3.TDRC(encoding=3, text="2019-12-06"))
t.add(id3.TCON(encoding=3, text="Chanson"))
t.add(id3.TRCK(encoding=3, text="7/10"))
t.add(id3.TPOS(encoding=3, text="1/1"))
t.add(id3.COMM(encoding=3, lang="fra", desc="", text="Enregistré en une prise"))
t.add(id3.TCOM(encoding=3, text="François Côté"))
t.save(path("sample-vbr.mp3"), v1=0, v2_version=4)

# sample.ogg: front cover as METADATA_BLOCK_PICTURE
f = oggvorbis.OggVorbis(path("sample.ogg"))
pic = flac.Picture()
pic.type, pic.mime, pic.desc = 3, "image/jpeg", "封面"
pic.width, pic.height, pic.depth, pic.colors = 64, 64, 24, 0
pic.data = jpeg
f["METADATA_BLOCK_PICTURE"] = [base64.b64encode(pic.write()).decode("ascii")]
f.save()

# sample.spx: speexenc seeds its serial number from the clock
pages = []
with open(path("sample.spx"), "rb") as f:
    while True:
        try:
            pages.append(ogg.OggPage(f))
        except EOFError:
            break
with open(path("sample.spx"), "wb") as f:
    for page in pages:
        page.serial = 20240103
        f.write(page.write())

# sample.m4a: iTunes-style items and a JPEG cover
f = mp4.MP4(path("sample.m4a"))
if f.tags is None:  # ffmpeg leaves an empty item list
    f.add_tags()
f.tags["\xa9nam"] = ["Sérénade d'automne"]
f.tags["\xa9ART"] = ["Chloé Dubois"]
f.tags["\xa9alb"] = ["Paris, la nuit"]
f.tags["aART"] = ["Chloé Dubois"]
f.tags["\xa9day"] = ["2011"]
f.tags["\xa9gen"] = ["Jazz"]
f.tags["trkn"] = [(3, 12)]
f.tags["disk"] = [(1, 1)]
f.tags["\xa9cmt"] = ["Version acoustique, enregistrée à Montmartre"]
f.tags["\xa9wrt"] = ["Hélène Garnier"]
f.tags["covr"] = [mp4.MP4Cover(jpeg, imageformat=mp4.MP4Cover.FORMAT_JPEG)]
f.save()

# sample.wma: attributes as Windows Media programs write them
f = asf.ASF(path("sample.wma"))
f["Title"] = ["海边的星空"]
f["Author"] = ["陈思远"]
f["WM/AlbumTitle"] = ["夏夜"]
f["WM/AlbumArtist"] = ["陈思远"]
f["WM/Year"] = ["2008"]
f["WM/Genre"] = ["Pop"]
f["WM/TrackNumber"] = [asf.ASFDWordAttribute(3)]
f["WM/PartOfSet"] = ["1/1"]
f["Description"] = ["试听片段"]
f["WM/Composer"] = ["李明"]
f.save()
# mutagen grows the header but leaves the File Properties file size as
# ffmpeg wrote it; Windows Media programs keep it equal to the real size.
with open(path("sample.wma"), "r+b") as fh:
    data = fh.read()
    props = data.find(bytes.fromhex("A1DCAB8C47A9CF118EE400C00C205365"))
    assert props > 0
    fh.seek(props + 24 + 16)  # object header, then the file ID
    fh.write(struct.pack("<Q", len(data)))

# sample.wmv: a front cover (WM/Picture), a rating and the track as a text
f = asf.ASF(path("sample.wmv"))
f["Title"] = ["Ночной город"]
f["Author"] = ["Анна Белова"]
f["WM/AlbumTitle"] = ["Огни"]
f["WM/AlbumArtist"] = ["Анна Белова"]
f["WM/Year"] = ["2014"]
f["WM/Genre"] = ["Electronic"]
f["WM/TrackNumber"] = ["2/8"]
f["WM/SharedUserRating"] = [asf.ASFDWordAttribute(75)]
f["Description"] = ["Короткий клип"]
f["WM/Picture"] = [asf.ASFByteArrayAttribute(
    struct.pack("<BI", 3, len(jpeg)) + "image/jpeg\0".encode("utf-16-le") + "\0".encode("utf-16-le") + jpeg)]
f.save()
with open(path("sample.wmv"), "r+b") as fh:
    data = fh.read()
    props = data.find(bytes.fromhex("A1DCAB8C47A9CF118EE400C00C205365"))
    assert props > 0
    fh.seek(props + 24 + 16)
    fh.write(struct.pack("<Q", len(data)))

# sample-id3.wav: an "id3 " chunk (ID3v2.3) next to the LIST INFO chunk
f = wave.WAVE(path("sample-id3.wav"))
f.add_tags()
t = f.tags
t.add(id3.TIT2(encoding=1, text="Café Lumière"))
t.add(id3.TPE1(encoding=1, text="Noémie Laurent"))
t.add(id3.TALB(encoding=0, text="Petites heures"))
t.add(id3.TYER(encoding=0, text="2016"))
t.add(id3.TCON(encoding=0, text="Jazz"))
t.add(id3.TRCK(encoding=0, text="4/9"))
t.add(id3.COMM(encoding=1, lang="fra", desc="", text="Trio, prise directe"))
t.add(id3.TCOM(encoding=1, text="Noémie Laurent"))
f.save(v2_version=3)

# sample.dsf: no Debian tool writes DSF, so the file is built from its
# published layout: one second of the sine at 2,822,400 Hz, 1 bit, mono, made
# by a first-order sigma-delta modulator (bits least significant first, the
# last 4096-byte block filled up with the DSD idle pattern 0x69), then an
# ID3v2.3 tag with a JPEG cover at the metadata pointer, added by mutagen.
import math
rate, block = 2822400, 4096
bits, acc, out = bytearray(rate // 8), 0.0, 0.0
for n in range(rate):
    t = n / rate
    x = 0.1 * math.sin(2 * math.pi * 440 * t) * min(1.0, min(t, 1 - t) / 0.02)
    acc += x - out
    out = 1.0 if acc >= 0 else -1.0
    if out > 0:
        bits[n >> 3] |= 1 << (n & 7)
blocks = -(-len(bits) // block)
audio = bytes(bits) + b"\x69" * (blocks * block - len(bits))
fmt = b"fmt " + struct.pack("<QIIIIIIQII", 52, 1, 0, 1, 1, rate, 1, rate, block, 0)
data = b"data" + struct.pack("<Q", 12 + len(audio)) + audio
with open(path("sample.dsf"), "wb") as fh:
    fh.write(b"DSD " + struct.pack("<QQQ", 28, 28 + len(fmt) + len(data), 0) + fmt + data)
f = dsf.DSF(path("sample.dsf"))
f.add_tags()
t = f.tags
t.add(id3.TIT2(encoding=1, text="さくら さくら"))
t.add(id3.TPE1(encoding=1, text="山田 花子"))
t.add(id3.TALB(encoding=1, text="日本の歌"))
t.add(id3.TPE2(encoding=1, text="山田 花子"))
t.add(id3.TYER(encoding=0, text="2012"))
t.add(id3.TCON(encoding=0, text="Folk"))
t.add(id3.TRCK(encoding=0, text="2/8"))
t.add(id3.TPOS(encoding=0, text="1/1"))
t.add(id3.COMM(encoding=1, lang="jpn", desc="", text="DSD 一秒の正弦波"))
t.add(id3.TCOM(encoding=1, text="日本古謡"))
t.add(id3.APIC(encoding=0, mime="image/jpeg", type=3, desc="", data=jpeg))
f.save(v2_version=3)

# sample.aiff: "ID3 " chunk (ID3v2.3) with a PNG cover
f = aiff.AIFF(path("sample.aiff"))
f.add_tags()
t = f.tags
t.add(id3.TIT2(encoding=1, text="Wiegenlied für Lena"))
t.add(id3.TPE1(encoding=1, text="Jürgen Weiß"))
t.add(id3.TALB(encoding=0, text="Nachtmusik"))
t.add(id3.TPE2(encoding=1, text="Jürgen Weiß"))
t.add(id3.TYER(encoding=0, text="1995"))
t.add(id3.TCON(encoding=0, text="Classical"))
t.add(id3.TRCK(encoding=0, text="3/12"))
t.add(id3.TPOS(encoding=0, text="1/1"))
t.add(id3.COMM(encoding=1, lang="deu", desc="", text="Für Klavier, ruhig"))
t.add(id3.TCOM(encoding=1, text="Jürgen Weiß"))
t.add(id3.APIC(encoding=0, mime="image/png", type=3, desc="", data=png))
f.save(v2_version=3)

# sample.tta: APEv2 tag at the end of the file
t = apev2.APEv2()
t["Title"] = "春江花月夜"
t["Artist"] = "江南丝竹乐团"
t["Album"] = "国乐精选"
t["Album Artist"] = "江南丝竹乐团"
t["Year"] = "2005"
t["Genre"] = "Folk"
t["Track"] = "3/12"
t["DISCNUMBER"] = "1/2"
t["Comment"] = "古曲新编，合奏版"
t["Composer"] = "张景华"
t.save(path("sample.tta"))

# sample.mpc: APEv2 tag with a PNG cover
t = apev2.APEv2()
t["Title"] = "Lied ohne Worte"
t["Artist"] = "Jörg Müller"
t["Album"] = "Klavierstücke"
t["Album Artist"] = "Jörg Müller"
t["Year"] = "1999"
t["Genre"] = "Classical"
t["Track"] = "2/8"
t["DISCNUMBER"] = "1/1"
t["Comment"] = "Eine Aufnahme, ungeschnitten"
t["Composer"] = "Felix Mendelssohn"
t["Cover Art (Front)"] = apev2.APEValue(b"cover.png\0" + png, apev2.BINARY)
t.save(path("sample.mpc"))

# sample.ape: APEv2 tag, no cover
t = apev2.APEv2()
t["Title"] = "Canción de cuna"
t["Artist"] = "María José Ortega"
t["Album"] = "Nanas del Sur"
t["Album Artist"] = "María José Ortega"
t["Year"] = "2012"
t["Genre"] = "Folk"
t["Track"] = "4/10"
t["DISCNUMBER"] = "1/1"
t["Comment"] = "Grabada en casa"
t["Composer"] = "Popular"
t.save(path("sample.ape"))
PY

# --- install ---------------------------------------------------------------

mkdir -p "$out"
for f in "$stage"/*; do
  cp "$f" "$out/"
done
ls -l "$out"
du -cb "$stage"/* | tail -1
