#!/usr/bin/env bash
# Usage: subcommands.sh PROGRAM OUTPUT
# Writes a help2man include file whose SUBCOMMANDS section holds the --help text of each
# subcommand of PROGRAM, and of their subcommands, as the program prints it (up to the footer
# that every --help repeats), so that the man page has every option.
set -euo pipefail
program=$1
output=$2
name=$(basename "$program")

# The names under "Subcommands:" of a --help text.
subcommands_of() {
    awk '/^Subcommands:/ { listed = 1; next }
         listed && /^$/ { exit }
         listed && /^  [a-z]/ { print $1 }' <<<"$1"
}

# Text made safe for roff: backslashes, dots and quotes at the start of a line, and no control
# characters.
roff_text() {
    tr -d '\000-\010\013-\037' | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
}

# One subcommand's help: what it does (the lines before "Usage:", wrapped by the program) as a
# paragraph, the rest up to the footer preformatted, without the blank lines at its end.
section() {
    local help
    help=$("$program" "$@" --help)
    printf '.SS "%s %s"\n' "$name" "$*"
    awk '/^Usage:/ { exit } { print }' <<<"$help" | roff_text
    printf '.nf\n'
    awk '/^Usage:/ { usage = 1 } !usage { next } /^Exit status:/ { exit } { print }' <<<"$help" |
        roff_text |
        sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
    printf '.fi\n'
}

{
    printf '[SUBCOMMANDS]\n'
    printf 'Each subcommand has its own options; \\fB%s\\fR \\fISUBCOMMAND\\fR \\fB\\-\\-help\\fR prints them.\n' "$name"
    top_help=$("$program" --help)
    for command in $(subcommands_of "$top_help"); do
        section "$command"
        command_help=$("$program" "$command" --help)
        for sub in $(subcommands_of "$command_help"); do
            section "$command" "$sub"
        done
    done
} >"$output.tmp"
mv "$output.tmp" "$output"
