#!/bin/sh
# Starts the lending desk in the user's own working folder. The desk reads everything relative to
# its working directory (jyxt.ico, lib/ with the cues, the engine library lib/arm_64/libfpengine.so
# and its local store lib/dagldb_c.db), so each user gets a folder of their own: the shipped files
# are linked in, the store is created there by the desk at first start and belongs to that user.
#
# The fingerprint engine library is the reader vendor's, never part of the desk's package. It is
# found in the first of these places that holds one:
#   1. the working folder's lib/arm_64/libfpengine.so, placed there by the user (a file, or a link
#      of the user's own): always kept as it is;
#   2. /usr/local/lib/lendingdesk/arm_64/libfpengine.so, placed by the school for the whole machine;
#   3. the simulated reader of the lendingdesk-demo package, for training rooms.
# For 2 and 3 the launcher keeps a link in the working folder that it renews at every start and
# removes when neither exists. The folder is named arm_64 whatever the processor: the desk looks
# there.
#
# The working folder holds a copy of every enrolled person's fingerprint template, the server
# address and the remembered operator name: it is made private (0700), and an existing one is
# mended at every start. A failure is told where a user who started the desk from the menu sees
# it: on standard error, in the journal, and as a desktop notification where one can be shown.
set -eu

report() {
    echo "lendingdesk: $*" >&2
    logger -t lendingdesk -p user.err -- "$*" 2>/dev/null || true
    if command -v notify-send >/dev/null 2>&1; then
        notify-send --urgency=critical --app-name=lendingdesk "借还客户端 / Lending desk" "$*" 2>/dev/null || true
    fi
}
# Any command that fails below ends the launcher through set -e; this says so.
trap 'status=$?; [ "$status" -eq 0 ] || report "could not start the desk (status $status); see lendingdesk(1)"' EXIT

# The shipped files sit in ../lib/lendingdesk beside this script, wherever it was installed.
prefix="$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)"
shipped="$prefix/lib/lendingdesk"
machine_engine=/usr/local/lib/lendingdesk/arm_64/libfpengine.so
demo_engine="$prefix/lib/lendingdesk-demo/arm_64/libfpengine.so"
work="${XDG_DATA_HOME:-${HOME:?HOME is not set}/.local/share}/lendingdesk"

# The folder is the user's own and private. One made by root for this user (by running the
# set-up as root) cannot be used; say what to do instead of failing later without a word.
mkdir -p "$(dirname "$work")"
(umask 077 && mkdir -p "$work")
if [ ! -O "$work" ]; then
    trap - EXIT
    report "$work belongs to another user ($(stat -c %U "$work")), not to $(id -un). Run as root: chown -R $(id -un): '$work'"
    exit 1
fi
chmod 0700 "$work"
mkdir -p "$work/lib"
# Links are renewed at every start, so an upgraded package's files are used at once.
ln -sfn "$shipped/jyxt.ico" "$work/jyxt.ico"
for cue in "$shipped"/lib/*.mp3; do
    [ -e "$cue" ] && ln -sfn "$cue" "$work/lib/${cue##*/}"
done

engine_dir="$work/lib/arm_64"
# Earlier versions linked the whole folder to the package's own engine, which is gone.
if [ -L "$engine_dir" ] && [ "$(readlink "$engine_dir")" = "$shipped/lib/arm_64" ]; then
    rm -f "$engine_dir"
fi
if [ ! -e "$engine_dir" ] && [ ! -L "$engine_dir" ]; then
    mkdir "$engine_dir"
fi
if [ -d "$engine_dir" ]; then
    engine="$engine_dir/libfpengine.so"
    ours=no
    if [ -L "$engine" ]; then
        case "$(readlink "$engine")" in "$machine_engine" | "$demo_engine") ours=yes ;; esac
    elif [ ! -e "$engine" ]; then
        ours=yes
    fi
    if [ "$ours" = yes ]; then
        if [ -e "$machine_engine" ]; then
            ln -sfn "$machine_engine" "$engine"
        elif [ -e "$demo_engine" ]; then
            ln -sfn "$demo_engine" "$engine"
        else
            rm -f "$engine"
        fi
    fi
fi

# glibc's allocator asks for transparent huge pages for the memory it takes from the system: the
# desk's start, a long records grid and an export touch tens of megabytes of new memory, and one
# fault per 2 MB page instead of per 4 KB page saves time. It is kept because it pays on the
# project's test machine: the start was faster with it in five of five alternated pairs (by 5 to
# 10 %, 2026-12-18), and the 100,000-record query by about a sixth (docs/performance.md). A value
# the user set already comes after this one, so it still holds.
GLIBC_TUNABLES="glibc.malloc.hugetlb=1${GLIBC_TUNABLES:+:$GLIBC_TUNABLES}"
export GLIBC_TUNABLES

cd "$work"
exec "$shipped/lendingdesk" "$@"
