"""Compares the merged tags of `spinvert-cli info --json` with mutagen's
reading of the same files. Reads the JSON lines on stdin; prints one line
per difference and exits 1 when there is any.

mutagen reads each kind of tag apart: ID3v2 (without its ID3v1 merge),
APEv2, and the ID3v1 block through ParseID3v1. They are merged the way
players do: ID3v2, then APE, then ID3v1.
"""
import json
import sys

from mutagen import id3
from mutagen.apev2 import APEv2, error as ApeError


def split_pair(text):
    number, _, total = text.partition("/")
    to_int = lambda t: int(t) if t.strip().isdigit() and int(t) else None
    return to_int(number), to_int(total)


def from_id3(frames):
    got = {}
    text = lambda key: str(frames[key].text[0]).strip() if key in frames and frames[key].text else None
    got["title"], got["artist"], got["album"] = text("TIT2"), text("TPE1"), text("TALB")
    got["album_artist"] = text("TPE2")
    got["date"] = text("TDRC")
    if "TCON" in frames and frames["TCON"].genres:
        got["genre"] = " / ".join(frames["TCON"].genres)
    comments = [f for f in frames.getall("COMM") if f.text and str(f.text[0])]
    plain = [f for f in comments if f.desc == ""] or [f for f in comments
                                                      if not f.desc.startswith("iTun")]
    if plain:
        got["comment"] = str(plain[0].text[0]).strip()
    for key, frame in (("track", "TRCK"), ("disc", "TPOS")):
        if text(frame):
            got[key], got[key + "_total"] = split_pair(text(frame))
    pictures = frames.getall("APIC")
    front = [p for p in pictures if p.type == 3] or pictures
    if front:
        got["picture"] = {"type": int(front[0].type), "mime": front[0].mime,
                          "size": len(front[0].data)}
    return got


def from_ape(path):
    try:
        tag = APEv2(path)
    except ApeError:
        return {}
    got = {}
    for key, field in (("title", "Title"), ("artist", "Artist"), ("album", "Album"),
                       ("album_artist", "Album Artist"), ("date", "Year"), ("genre", "Genre"),
                       ("comment", "Comment")):
        if field in tag:
            got[key] = str(tag[field]).strip()
    for key, field in (("track", "Track"), ("disc", "Disc")):
        if field in tag:
            got[key], got[key + "_total"] = split_pair(str(tag[field]))
    return got


def read(path):
    merged = {}
    layers = []
    try:
        layers.append(from_id3(id3.ID3(path, load_v1=False)))
    except id3.ID3NoHeaderError:
        pass
    layers.append(from_ape(path))
    with open(path, "rb") as fh:
        fh.seek(0, 2)
        if fh.tell() >= 128:
            fh.seek(-128, 2)
            v1 = id3.ParseID3v1(fh.read(128))
            if v1:
                tags = id3.ID3()
                for frame in v1.values():
                    tags.add(frame)
                layers.append(from_id3(tags))
    for layer in layers:
        for key, value in layer.items():
            if merged.get(key) in (None, "") and value not in (None, ""):
                merged[key] = value
    return merged


KEYS = ("title", "artist", "album", "album_artist", "date", "genre", "comment", "track",
        "track_total", "disc", "disc_total")
differences = 0
for line in sys.stdin:
    info = json.loads(line)
    want = read(info["path"])
    tags = info["tags"]
    for key in KEYS:
        if tags[key] != want.get(key):
            print(f"{info['path']}: {key}: spinvert {tags[key]!r}, mutagen {want.get(key)!r}")
            differences += 1
    picture = tags["picture"]
    if picture is not None:
        picture = {k: picture[k] for k in ("type", "mime", "size")}
    if picture != want.get("picture"):
        print(f"{info['path']}: picture: spinvert {picture!r}, mutagen {want.get('picture')!r}")
        differences += 1
sys.exit(1 if differences else 0)
