#!/bin/sh
# Starts the lending desk in the user's own working folder. The desk reads everything relative to
# its working directory (jyxt.ico, lib/ with the cues, the engine library and its local store
# lib/dagldb_c.db), so each user gets a folder of their own: the shipped files are linked in, the
# store is created there by the desk at first start and belongs to that user alone.
set -eu

# The shipped files sit in ../lib/lendingdesk beside this script, wherever it was installed.
shipped="$(dirname "$(readlink -f "$0")")/../lib/lendingdesk"
shipped="$(cd "$shipped" && pwd)"
work="${XDG_DATA_HOME:-${HOME:?HOME is not set}/.local/share}/lendingdesk"

mkdir -p "$work/lib"
# Links are renewed at every start, so an upgraded package's files are used at once.
ln -sfn "$shipped/jyxt.ico" "$work/jyxt.ico"
for cue in "$shipped"/lib/*.mp3; do
    [ -e "$cue" ] && ln -sfn "$cue" "$work/lib/${cue##*/}"
done
if [ -d "$shipped/lib/arm_64" ]; then
    ln -sfn "$shipped/lib/arm_64" "$work/lib/arm_64"
fi

cd "$work"
exec "$shipped/lendingdesk" "$@"
