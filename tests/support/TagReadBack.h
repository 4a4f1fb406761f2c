#pragma once

// A file's tags read back by programs others wrote: mutagen, through names of the tests' own
// that mean the same field in every format, and ffprobe.
#include <map>
#include <string>

using TFound = std::map<std::string, std::string>;

// What mutagen finds in File of Kind (mp3, wav, flac, ogg, ape, wma), by names of our own:
// title, artist, albumartist, label, catalognumber, releasecountry, releasetype, releasestatus,
// originaldate, media, script, artistsort, albumartistsort, artistid, albumartistid,
// releasegroupid, releasetrackid, trackgain, trackpeak, albumgain, albumpeak, disc; each field's
// values joined by '|'. The front cover is "picture": its MIME type (an APEv2 cover's file
// name), picture type, size and first four bytes in hexadecimal; FLAC and Ogg add
// "picturesize": width, height and depth.
TFound MutagenRead(const std::string& File, const std::string& Kind);

// ffprobe's format and stream tags (names in lower case, as ffmpeg names them), and the
// streams' codecs, sides and attached-picture flags, as "streams.stream.1.codec_name" and so on.
TFound FfprobeRead(const std::string& File);
