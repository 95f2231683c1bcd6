#!/usr/bin/env bash
# The bench program's translation against its sources: lupdate over the sources (with the
# program's options) changes nothing in a copy of the .ts, so the .ts holds every text marked
# UI_TEXT and no text the sources no longer have, and every message in it is translated.
# Usage: translation_test.sh LUPDATE TS [LUPDATE OPTION...] -- SOURCE...
set -uo pipefail
lupdate=$1
ts=$2
shift 2
options=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    options+=("$1")
    shift
done
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy="$work/$(basename "$ts")"
cp "$ts" "$copy"
# lupdate warns that id-based messages have no source text of their own: that is how they are.
"$lupdate" "${options[@]}" "$@" -ts "$copy" 2>&1 | grep -v 'has no source' || true
status=0
if ! diff -u "$ts" "$copy"; then
    echo "FAILED: $ts is not in step with the sources (the diff above is what lupdate would change;"
    echo "        'cmake --build build --target update_translations' does it, then translate)"
    status=1
fi
unfinished=$(grep -c 'type="unfinished"' "$ts")
if [ "$unfinished" != 0 ]; then
    echo "FAILED: $unfinished messages of $ts have no translation"
    status=1
fi
messages=$(grep -c '<message ' "$ts")
[ "$status" = 0 ] && echo "$ts: $messages messages, every one translated and in the sources"
exit "$status"
