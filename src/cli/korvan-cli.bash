# bash completion for korvan-cli: korvan-cli itself says what may come next, from its
# command table.
_korvan_cli() {
    local cur words cword
    # bash-completion's helpers where it is installed; bash's own words otherwise.
    if declare -F _init_completion >/dev/null; then
        _init_completion -n = || return
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${COMP_WORDS[COMP_CWORD]}
    fi

    local cli=${words[0]}
    command -v "$cli" >/dev/null 2>&1 || cli=korvan-cli
    local IFS=$'\n' offered
    offered=($("$cli" --complete -- "${words[@]:1:cword-1}" "$cur" 2>/dev/null))
    case ${offered[0]} in
        :file)
            if declare -F _filedir >/dev/null; then
                _filedir
            else
                COMPREPLY=($(compgen -f -- "$cur"))
            fi ;;
        :device)
            COMPREPLY=($(compgen -f -- "${cur:-/dev/tty}")) ;;
        *)
            COMPREPLY=("${offered[@]}") ;;
    esac
}
complete -F _korvan_cli korvan-cli
