#!/usr/bin/env bash
# Makes the six desk cues in assets/cues/: one short spoken Mandarin word each, synthesised by
# espeak-ng, trimmed of the trailing silence, and encoded by lame to 22050 Hz mono MP3.
# Needs espeak-ng, lame and python3. The MP3s are committed; run this only to remake them.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=$here/cues
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

cues=(
    "kejie:可借"
    "bunengjie:不能借"
    "jiechu:借出成功"
    "meichadao:没查到"
    "qingxuanze:请选择"
    "guihuan:归还成功"
)

for cue in "${cues[@]}"; do
    name=${cue%%:*}
    text=${cue#*:}
    espeak-ng -v cmn -s 210 -w "$work/$name.wav" "$text"

    # Keep 60 ms after the last audible sample and fade that tail out, so a cue ends promptly.
    python3 - "$work/$name.wav" "$work/$name.trim.wav" <<'EOF'
import array, sys, wave

with wave.open(sys.argv[1]) as src:
    params = src.getparams()
    samples = array.array('h', src.readframes(src.getnframes()))
if sys.byteorder == 'big':
    samples.byteswap()
audible = [i for i, s in enumerate(samples) if abs(s) > 200]
tail = int(params.framerate * 0.06)
end = min(len(samples), (audible[-1] + tail) if audible else len(samples))
samples = samples[:end]
for i in range(min(tail, end)):
    k = end - 1 - i
    samples[k] = samples[k] * i // tail
if sys.byteorder == 'big':
    samples.byteswap()
with wave.open(sys.argv[2], 'wb') as dst:
    dst.setnchannels(1)
    dst.setsampwidth(2)
    dst.setframerate(params.framerate)
    dst.writeframes(samples.tobytes())
EOF

    lame --quiet --noreplaygain -m m -b 40 --resample 22.05 "$work/$name.trim.wav" "$out/$name.mp3"
done

ls -l "$out"
