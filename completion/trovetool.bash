# bash completion for trovetool                           -*- shell-script -*-
#
# Options come from the tool's own --help, package types from --list-types,
# and the identifiers of installed packages from --list, so that what is
# offered is what the tool in use knows. Works with bash-completion's helpers
# when they are loaded, and with plain bash otherwise.

# The option names that "$1 --help" lists.
_trovetool_options()
{
    "$1" --help 2>/dev/null |
        sed -n 's/^  \(-[^ ,<]*\(, -[^ ,<]*\)*\).*/\1/p' | sed 's/, /\n/g'
}

# The package types in the tables of "$1 --list-types": the first column of
# the lines after each rule of dashes, up to the empty line that ends a table.
_trovetool_types()
{
    "$1" --list-types 2>/dev/null | awk '/^-+ / { rows = 1; next } /^$/ { rows = 0 } rows { print $1 }'
}

# The identifiers of the installed packages of the type and root that the
# command line names so far; of every type when it names none, as -s, -r and
# -u then find the type by themselves. The type is never left to the tool,
# which would take it from the package in the current directory.
_trovetool_installed()
{
    local tool=$1 i value
    local -a which=(--all-types) where=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        # Readline makes "--type=T" three words: "--type", "=" and "T".
        value=${COMP_WORDS[i + 1]-}
        [[ $value == = ]] && value=${COMP_WORDS[i + 2]-}
        case ${COMP_WORDS[i]} in
            -t | --type) which=(-t "$value") ;;
            -p | --packageroot) where=(-p "$value") ;;
            -g | --global) where=(-g) ;;
        esac
    done
    # Each listing's first line names its type and root, in English under the
    # C locale; the identifiers follow, which hold no spaces.
    LC_ALL=C.UTF-8 "$tool" --list "${which[@]}" "${where[@]}" 2>/dev/null | grep -v '^Listing service types: ' | sort -u
}

# Files and directories (or, given -d, directories only) that begin with $cur.
_trovetool_paths()
{
    if declare -F _filedir >/dev/null; then
        _filedir "$@"
        return
    fi
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    if [[ ${1-} == -d ]]; then
        COMPREPLY=($(compgen -d -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}

_trovetool()
{
    local cur prev words cword split=false
    if declare -F _init_completion >/dev/null; then
        _init_completion -s || return
    else
        # The value of "--type=T" is the word after "=", a word of its own.
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        if [[ $cur == = ]]; then
            cur=
            split=true
        elif [[ $prev == = ]]; then
            prev=${COMP_WORDS[COMP_CWORD - 2]}
            split=true
        fi
    fi
    local tool=${COMP_WORDS[0]} IFS=$'\n'

    case $prev in
        -t | --type)
            COMPREPLY=($(compgen -W "$(_trovetool_types "$tool")" -- "$cur"))
            return
            ;;
        -r | --remove | --files | --rollback)
            COMPREPLY=($(compgen -W "$(_trovetool_installed "$tool")" -- "$cur"))
            return
            ;;
        -s | --show)
            # A package directory as well as an installed identifier.
            if [[ $cur == */* || $cur == .* || $cur == '~'* ]]; then
                _trovetool_paths -d
            else
                COMPREPLY=($(compgen -W "$(_trovetool_installed "$tool")" -- "$cur"))
            fi
            return
            ;;
        -i | --install | -u | --upgrade | --hash | --lint | --appstream-metainfo | --appstream-metainfo-output | \
            --pack-output | --verify | --sign | --password-file | --trusted-key | --signature)
            # Packages are directories as well as archives; keys and signatures are files.
            _trovetool_paths
            return
            ;;
        -p | --packageroot | --pack)
            _trovetool_paths -d
            return
            ;;
    esac
    $split && return

    # What --verify-installed compares comes as arguments after the options.
    local word
    if [[ $cur != -* ]]; then
        for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
            if [[ $word == --verify-installed ]]; then
                COMPREPLY=($(compgen -W "$(_trovetool_installed "$tool")" -- "$cur"))
                return
            fi
        done
    fi

    COMPREPLY=($(compgen -W "$(_trovetool_options "$tool")" -- "$cur"))
}

complete -F _trovetool trovetool
