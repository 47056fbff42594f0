#!/bin/sh
# Writes the decoding fixtures into the folder given: one stereo 48 kHz sine of
# 120037 frames (440 Hz left, 660 Hz right) as 16-bit WAV, and the same audio
# encoded by Debian's own tools. With more arguments, only those formats
# (wav mp3 m4a flac ogg opus limits truncated) are written.
set -eu
dir=$1
shift
formats=${*:-wav mp3 m4a flac ogg opus limits truncated}
frames=120037
mkdir -p "$dir"

# Little-endian integers, as the bytes of a WAV header.
le16() { printf "$(printf '\\%03o\\%03o' $(($1 & 255)) $(($1 >> 8 & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16 & 65535)); }
cd "$dir"

ffmpeg -nostdin -v error -y -f lavfi \
  -i "aevalsrc=0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):s=48000:c=stereo,atrim=end_sample=$frames" \
  -c:a pcm_s16le -fflags +bitexact sine.wav

for format in $formats; do
  case $format in
    wav) ;;
    # LAME writes its Xing/LAME header with the encoder delay and padding.
    mp3) lame --quiet -b 192 sine.wav sine.mp3 ;;
    # The MP4 muxer records the AAC priming and the length in an edit list;
    # the second file also carries an iTunes gapless tag with the exact length.
    m4a)
      ffmpeg -nostdin -v error -y -i sine.wav -c:a aac -b:a 192k sine.m4a
      ffmpeg -nostdin -v error -y -i sine.wav -c:a aac -b:a 192k -movflags use_metadata_tags \
        -metadata iTunSMPB="$(printf ' 00000000 00000400 00000000 %016X 00000000 00000000' $frames)" sine-itunes.m4a
      ;;
    flac) flac --silent --force -o sine.flac sine.wav ;;
    ogg) oggenc --quiet -q 5 -o sine.ogg sine.wav ;;
    opus) opusenc --quiet --bitrate 128 sine.wav sine.opus ;;
    limits)
      # Formats outside what the sample streams accept.
      ffmpeg -nostdin -v error -y -f lavfi -i "anullsrc=r=7999:cl=mono" -t 0.5 -c:a pcm_s16le rate-7999.wav
      ffmpeg -nostdin -v error -y -f lavfi -i "anullsrc=r=8000:cl=mono" -t 0.5 -c:a pcm_s16le rate-8000.wav
      ffmpeg -nostdin -v error -y -f lavfi -i "anullsrc=r=192001:cl=mono" -t 0.1 -c:a pcm_s16le rate-192001.wav
      ffmpeg -nostdin -v error -y -f lavfi -i "aevalsrc=0|0|0|0|0|0|0|0|0:s=8000" -t 0.1 -c:a pcm_s16le channels-9.wav
      ffmpeg -nostdin -v error -y -f lavfi -i "anullsrc=r=8000:cl=mono" -t 0 -c:a pcm_s16le empty.wav
      # Mono 8-bit PCM at the largest body that may be sent, and one frame
      # more; the sample data is a sparse hole.
      for n in 50331648 50331649; do
        {
          printf 'RIFF'; le32 $((36 + n)); printf 'WAVEfmt '
          le32 16; le16 1; le16 1; le32 8000; le32 8000; le16 1; le16 8
          printf 'data'; le32 $n
        } > mono-$n.wav
        truncate -s $((44 + n)) mono-$n.wav
      done
      ;;
    # A FLAC file whose header promises the whole sine but whose frames stop
    # after about a quarter second.
    truncated)
      [ -f sine.flac ] || flac --silent --force -o sine.flac sine.wav
      head -c 20000 sine.flac > truncated.flac
      ;;
    *) echo "unknown fixture format: $format" >&2; exit 2 ;;
  esac
done
