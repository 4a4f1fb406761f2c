#include "tests/support/TagReadBack.h"

#include "tests/support/Command.h"

#include <cctype>
#include <sstream>

namespace {

const char* ReadScript = R"PY(
import sys, base64, mutagen
from mutagen.flac import Picture
path, kind = sys.argv[1], sys.argv[2]
out = {}
def put(name, values):
    values = [str(v) for v in values if str(v) != ""]
    if values:
        out[name] = values
def picture(mime, ptype, data):
    out["picture"] = [mime, str(int(ptype)), str(len(data)), data[:4].hex()]
names = {
 "id3": {"title": "TIT2", "artist": "TPE1", "albumartist": "TPE2", "label": "TPUB",
         "catalognumber": "TXXX:CATALOGNUMBER", "releasecountry": "TXXX:MusicBrainz Album Release Country",
         "releasetype": "TXXX:MusicBrainz Album Type", "releasestatus": "TXXX:MusicBrainz Album Status",
         "originaldate": "TDOR", "media": "TMED", "script": "TXXX:SCRIPT", "artistsort": "TSOP",
         "albumartistsort": "TSO2", "artistid": "TXXX:MusicBrainz Artist Id",
         "albumartistid": "TXXX:MusicBrainz Album Artist Id",
         "releasegroupid": "TXXX:MusicBrainz Release Group Id",
         "releasetrackid": "TXXX:MusicBrainz Release Track Id",
         "trackgain": "TXXX:REPLAYGAIN_TRACK_GAIN", "trackpeak": "TXXX:REPLAYGAIN_TRACK_PEAK",
         "albumgain": "TXXX:REPLAYGAIN_ALBUM_GAIN", "albumpeak": "TXXX:REPLAYGAIN_ALBUM_PEAK",
         "disc": "TPOS", "preemphasis": "TXXX:PRE_EMPHASIS"},
 "vorbis": {"title": "title", "artist": "artist", "albumartist": "albumartist", "label": "label",
         "catalognumber": "catalognumber", "releasecountry": "releasecountry", "releasetype": "releasetype",
         "releasestatus": "releasestatus", "originaldate": "originaldate", "media": "media",
         "script": "script", "artistsort": "artistsort", "albumartistsort": "albumartistsort",
         "artistid": "musicbrainz_artistid", "albumartistid": "musicbrainz_albumartistid",
         "releasegroupid": "musicbrainz_releasegroupid", "releasetrackid": "musicbrainz_releasetrackid",
         "trackgain": "replaygain_track_gain", "trackpeak": "replaygain_track_peak",
         "albumgain": "replaygain_album_gain", "albumpeak": "replaygain_album_peak",
         "preemphasis": "pre_emphasis"},
 "ape": {"title": "Title", "artist": "Artist", "albumartist": "Album Artist", "label": "Label",
         "catalognumber": "CatalogNumber", "releasecountry": "RELEASECOUNTRY", "releasetype": "MUSICBRAINZ_ALBUMTYPE",
         "releasestatus": "MUSICBRAINZ_ALBUMSTATUS", "originaldate": "ORIGINALYEAR", "media": "Media",
         "script": "Script", "artistsort": "ARTISTSORT", "albumartistsort": "ALBUMARTISTSORT",
         "artistid": "MUSICBRAINZ_ARTISTID", "albumartistid": "MUSICBRAINZ_ALBUMARTISTID",
         "releasegroupid": "MUSICBRAINZ_RELEASEGROUPID", "releasetrackid": "MUSICBRAINZ_RELEASETRACKID",
         "trackgain": "REPLAYGAIN_TRACK_GAIN", "trackpeak": "REPLAYGAIN_TRACK_PEAK",
         "albumgain": "REPLAYGAIN_ALBUM_GAIN", "albumpeak": "REPLAYGAIN_ALBUM_PEAK", "disc": "Disc",
         "preemphasis": "PRE_EMPHASIS"},
 "asf": {"title": "Title", "artist": "Author", "albumartist": "WM/AlbumArtist", "label": "WM/Publisher",
         "catalognumber": "WM/CatalogNo", "releasecountry": "MusicBrainz/Album Release Country",
         "releasetype": "MusicBrainz/Album Type", "releasestatus": "MusicBrainz/Album Status",
         "originaldate": "WM/OriginalReleaseTime", "media": "WM/Media", "script": "WM/Script",
         "artistsort": "WM/ArtistSortOrder", "albumartistsort": "WM/AlbumArtistSortOrder",
         "artistid": "MusicBrainz/Artist Id", "albumartistid": "MusicBrainz/Album Artist Id",
         "releasegroupid": "MusicBrainz/Release Group Id", "releasetrackid": "MusicBrainz/Release Track Id",
         "trackgain": "REPLAYGAIN_TRACK_GAIN", "trackpeak": "REPLAYGAIN_TRACK_PEAK",
         "albumgain": "REPLAYGAIN_ALBUM_GAIN", "albumpeak": "REPLAYGAIN_ALBUM_PEAK",
         "disc": "WM/PartOfSet"},
}
f = mutagen.File(path)
if kind in ("mp3", "wav"):
    tags = f.tags
    for name, key in names["id3"].items():
        if key in tags:
            put(name, tags[key].text)
    for apic in tags.getall("APIC"):
        picture(apic.mime, apic.type, apic.data)
elif kind in ("flac", "ogg"):
    tags = f.tags
    for name, key in names["vorbis"].items():
        put(name, tags.get(key, []))
    if "discnumber" in tags:
        put("disc", [tags["discnumber"][0] + "/" + tags.get("disctotal", ["?"])[0]])
    pictures = f.pictures if kind == "flac" else [Picture(base64.b64decode(v)) for v in tags.get("metadata_block_picture", [])]
    for p in pictures:
        picture(p.mime, p.type, p.data)
        out["picturesize"] = [str(p.width), str(p.height), str(p.depth)]
elif kind == "ape":
    tags = f.tags
    for name, key in names["ape"].items():
        if key in tags:
            put(name, list(tags[key]))
    if "Cover Art (Front)" in tags:
        value = tags["Cover Art (Front)"].value
        filename, data = value.split(b"\0", 1)
        picture(filename.decode(), 3, data)
elif kind == "wma":
    tags = f.tags
    for name, key in names["asf"].items():
        put(name, [a.value for a in tags.get(key, [])])
    for a in tags.get("WM/Picture", []):
        v = a.value
        ptype, size = v[0], int.from_bytes(v[1:5], "little")
        rest = v[5:]
        end = rest.find(b"\0\0")
        while end % 2: end = rest.find(b"\0\0", end + 1)
        mime = rest[:end].decode("utf-16-le")
        rest = rest[end + 2:]
        end = rest.find(b"\0\0")
        while end % 2: end = rest.find(b"\0\0", end + 1)
        data = rest[end + 2:]
        picture(mime, ptype, data)
for name in sorted(out):
    print(name + "=" + "|".join(out[name]))
)PY";

} // namespace

TFound MutagenRead(const std::string& File, const std::string& Kind) {
  std::istringstream Lines(CheckedOutput("PYTHONIOENCODING=utf-8 /usr/bin/python3 -c " +
                                         ShellQuoted(ReadScript) + " " + ShellQuoted(File) + " " +
                                         Kind));
  TFound Found;
  for (std::string Line; std::getline(Lines, Line);)
    Found[Line.substr(0, Line.find('='))] = Line.substr(Line.find('=') + 1);
  return Found;
}

TFound FfprobeRead(const std::string& File) {
  std::istringstream Lines(CheckedOutput(
      "ffprobe -v error -show_entries format_tags:stream_tags:stream=codec_name,width,height:"
      "stream_disposition=attached_pic -of flat " +
      ShellQuoted(File)));
  TFound Found;
  for (std::string Line; std::getline(Lines, Line);) {
    const size_t Equals = Line.find('=');
    std::string Value = Line.substr(Equals + 1);
    if (Value.size() >= 2 && Value.front() == '"')
      Value = Value.substr(1, Value.size() - 2);
    std::string Key = Line.substr(0, Equals);
    for (char& C : Key)
      C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    Found[Key] = Value;
  }
  return Found;
}
