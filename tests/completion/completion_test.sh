#!/usr/bin/env bash
# varnok's bash completion, loaded as bash-completion loads it:
#   - its table holds every subcommand that `varnok --help` lists (groups' subcommands too), each
#     with exactly the options and the number of arguments of its --help, and an option takes a
#     value in the table when it does in --help: adding a subcommand or an option to varnok
#     without its line fails here;
#   - completing typical command lines gives the subcommands, options, ports, rates, slots,
#     formats and files expected.
# Usage: completion_test.sh VARNOK COMPLETION_SCRIPT
set -uo pipefail
varnok=$1
script=$2
failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}

# shellcheck source=/dev/null
. /usr/share/bash-completion/bash_completion || { echo "bash-completion is not installed"; exit 1; }
# As bash-completion loads it: by the command's name, from its completions folder.
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
mkdir "$folder/completions"
cp "$script" "$folder/completions/varnok"
BASH_COMPLETION_USER_DIR=$folder __load_completion varnok ||
    { echo "FAILED: bash-completion did not load $script"; exit 1; }
[[ $(complete -p varnok) == "complete -F _varnok varnok" ]] ||
    { echo "FAILED: no completion function for varnok: $(complete -p varnok 2>&1)"; exit 1; }

# --- the table against varnok's own help --------------------------------------------------------

# Sections of CLI11's help: "NAME:" alone on a line, entries indented by two spaces.
help_section() {  # help_section SECTION < help
    awk -v section="$1:" '$0 == section { inside = 1; next }
        inside && /^[^ ]/ { inside = 0 }
        inside && /^  [^ ]/ { print }'
}

check_command() {  # check_command "mifare dump" (the words after varnok)
    local command=$1 help
    # shellcheck disable=SC2086
    help=$("$varnok" $command --help) || { fail "varnok $command --help"; return; }
    local key="varnok${command:+ $command}"

    # Options: "  -o,--output TEXT REQUIRED  ..." gives -o=value and --output=value; a flag has no
    # type after its names.
    local expected=() line names type name
    while IFS= read -r line; do
        names=${line#  }
        names=${names%%[[:space:]]*}
        # The word after the names, when it is a type (TEXT, UINT:{...}, INT:INT in [...]).
        type=$(sed -E 's/^  [^ ]+ ?//; s/ .*//' <<<"$line" | grep -E '^[A-Z][A-Z0-9]*([:=]|$)')
        [[ $names == "-h,--help" ]] && continue
        IFS=, read -ra parts <<<"$names"
        for name in "${parts[@]}"; do
            if [[ -n $type ]]; then expected+=("$name=value"); else expected+=("$name"); fi
        done
    done < <(help_section Options <<<"$help")
    local actual=() spec
    for spec in ${_varnok_options[$key]}; do
        [[ $spec == *=* ]] && actual+=("${spec%%=*}=value") || actual+=("$spec")
    done
    if [[ -z $command ]]; then
        # The program's own help and version options are part of its table line.
        expected+=(-h --help)
    fi
    local want got
    want=$(printf '%s\n' "${expected[@]}" | sort)
    got=$(printf '%s\n' "${actual[@]}" | sort)
    [[ $want == "$got" ]] ||
        fail "varnok${command:+ $command}: options in --help: $(echo $want); in the completion: $(echo $got)"

    # Arguments: one entry a positional.
    local positionals kinds
    positionals=$(help_section Positionals <<<"$help" | grep -c '^  [A-Z]')
    kinds=$(wc -w <<<"${_varnok_arguments[$key]:-}")
    [[ $positionals == "$kinds" ]] ||
        fail "varnok${command:+ $command}: $positionals arguments in --help, $kinds in the completion"

    # Subcommands, and each of theirs.
    local subcommands listed
    subcommands=$(help_section Subcommands <<<"$help" | awk '{ print $1 }' | sort)
    listed=$(tr ' ' '\n' <<<"${_varnok_subcommands[$key]:-}" | sed '/^$/d' | sort)
    [[ $subcommands == "$listed" ]] ||
        fail "varnok${command:+ $command}: subcommands in --help: $(echo $subcommands); in the completion: $(echo $listed)"
    local subcommand
    for subcommand in $subcommands; do
        check_command "${command:+$command }$subcommand"
    done
}
check_command ""

# --- completions ---------------------------------------------------------------------------------

mkdir "$folder/files" && cd "$folder/files" || exit 1
mkdir dumps
touch card.mfd card.json notes.txt script.scr dumps/old.bin
complete_line() {  # complete_line WORD... (the last word is the one being completed)
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _varnok varnok "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
# "line|expected" (the line's words separated by blanks; a last blank: completing an empty word).
cases=(
    "varnok |apdu beep decode info led mifare ports power-off power-on rf script search selftest set-rate watch"
    "varnok po|ports power-off power-on"
    "varnok mifare |access dump read restore value write"
    "varnok --port COM1 -r 9600 mifare --key FFFFFFFFFFFF |access dump read restore value write"
    "varnok --rate |115200 19200 38400 57600 9600"
    "varnok --rate=1|115200 19200"
    "varnok -p CO|COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8 COM9"
    "varnok power-on |sam1 sam2"
    "varnok apdu |cl sam1 sam2"
    "varnok apdu sam1 00 |"
    "varnok rf |off on"
    "varnok set-rate 5|57600"
    "varnok script --slot |cl sam1 sam2"
    "varnok mifare value |copy dec get inc set"
    "varnok mifare value inc |"
    "varnok mifare dump --format |bin eml json mct mfd"
    "varnok mifare dump --format=m|mct mfd"
    "varnok mifare dump -o |card.json card.mfd dumps"
    "varnok mifare restore |card.json card.mfd dumps"
    "varnok mifare restore dumps/|dumps/old.bin"
    "varnok mifare --size |1k 2k 4k mini"
    "varnok decode n|notes.txt"
    "varnok script s|script.scr"
    "varnok search --|--forever --help --json --port --quiet --rate --time --timeout --verbose --version"
    "varnok mifare dump --k|--key --key-b --keys"
    "varnok led --|--green --help --json --port --quiet --rate --red --timeout --verbose --version"
    "varnok info x|"
)
for case in "${cases[@]}"; do
    line=${case%|*}
    expected=${case##*|}
    read -ra words <<<"$line"
    [[ $line == *" " ]] && words+=("")
    got=$(complete_line "${words[@]}")
    [[ $got == "$expected" ]] || fail "'$line': expected '$expected', got '$got'"
done

[[ $failed == 0 ]] || exit 1
echo "varnok completion: the table matches varnok --help; ${#cases[@]} command lines complete as expected"
