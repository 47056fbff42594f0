#!/bin/sh
# Makes small tagged audio files and pictures for the tag reader and thumbnail
# tests: make-tag-fixtures.sh <folder>. Uses only Debian's ffmpeg and ImageMagick.
set -eu
out=$1
mkdir -p "$out"
cd "$out"

ff() { ffmpeg -hide_banner -loglevel error -nostdin -y -fflags +bitexact "$@"; }
tone() { printf '%s\n' -f lavfi -i "sine=frequency=440:duration=2:sample_rate=22050"; }

# Pictures: a 400x200 cover (left red, right blue), the same pixels marked as
# rotated by EXIF orientation 6 (shown 200x400, red on top), and a small one.
convert -size 200x200 xc:red -size 200x200 xc:blue +append -quality 90 wide.jpg
{
  # SOI, then an APP1 "Exif" segment of 34 bytes: a big-endian TIFF header and
  # one IFD entry, Orientation (0x0112) = 6. ImageMagick writes no EXIF itself.
  printf '\377\330\377\341\000\042Exif\000\000MM\000\052\000\000\000\010\000\001'
  printf '\001\022\000\003\000\000\000\001\000\006\000\000\000\000\000\000'
  tail -c +3 wide.jpg
} > rotated.jpg
convert -size 100x50 xc:green small.png
printf 'not a picture at all' > broken.jpg

common="-metadata title=Rain -metadata artist=Nina -metadata album=Blue"
mono="-ac 1"

# shellcheck disable=SC2046,SC2086
ff $(tone) -i wide.jpg -map 0:a -map 1:v -c:a libmp3lame -b:a 32k $mono -c:v copy -disposition:v attached_pic \
  -id3v2_version 3 $common -metadata album_artist=Band id3v23.mp3
# Title and album artist (TPE2) only: the album artist stands in for the artist.
ff $(tone) -c:a libmp3lame -b:a 32k $mono -id3v2_version 4 -metadata title=Rain -metadata album_artist=Band id3v24.mp3
ff $(tone) -i wide.jpg -map 0:a -map 1:v -c:a aac -b:a 32k $mono -c:v copy -disposition:v attached_pic \
  $common -metadata album_artist=Band tagged.m4a
ff $(tone) -i small.png -map 0:a -map 1:v -c:a flac $mono -c:v copy -disposition:v attached_pic \
  $common -metadata ALBUMARTIST=Band tagged.flac
ff $(tone) -c:a libvorbis $mono $common -metadata "ALBUM ARTIST=Band" tagged.ogg
ff $(tone) -c:a libopus -b:a 24k $mono $common tagged.opus
ff $(tone) -c:a pcm_s16le $mono -write_id3v2 1 $common -metadata album_artist=Band tagged.wav
ff $(tone) -c:a pcm_s16be $mono -write_id3v2 1 $common tagged.aiff
ff $(tone) -c:a pcm_s16be $mono $common -metadata "album artist=Band" tagged.caf
ff $(tone) -c:a aac -b:a 32k $mono -write_id3v2 1 $common tagged.aac
ff $(tone) -c:a libopus -b:a 24k $mono $common tagged.webm
# Byte-identical embedded pictures in two files, and no tags at all.
ff $(tone) -i wide.jpg -map 0:a -map 1:v -c:a libmp3lame -b:a 32k $mono -c:v copy -disposition:v attached_pic \
  -id3v2_version 3 -metadata title=Other same-picture.mp3
ff $(tone) -c:a libmp3lame -b:a 32k $mono -map_metadata -1 -write_xing 1 untagged.mp3
# A file name that is not UTF-8 (Latin-1 e-acute), as old archives have.
cp untagged.mp3 "$(printf 'caf\351.mp3')"
printf '' > empty.mp3
