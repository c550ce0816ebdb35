# bash completion for korvan-cli
_korvan_cli() {
    local cur prev words cword
    # bash-completion's helpers where it is installed; bash's own words otherwise.
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
    fi

    local globals="-p --port --device --settings --timeout --json -v --verbose -h --help --version"
    case $prev in
        -p|--port)
            # The numbers bound in [Ports], read without running anything that writes.
            local ini=${XDG_CONFIG_HOME:-$HOME/.config}/korvan/korvan.ini n
            n=$(awk -F= 'tolower($0) ~ /^\[/ { s = tolower($0) ~ /^\[ports\]/ }
                         s && $1 ~ /^[0-9]+$/ { print $1 }' "$ini" 2>/dev/null)
            COMPREPLY=($(compgen -W "$n" -- "$cur"))
            return ;;
        --device)
            COMPREPLY=($(compgen -f -- "${cur:-/dev/tty}"))
            return ;;
        --settings)
            COMPREPLY=($(compgen -W "19200,n,8,1 9600,n,8,1 38400,n,8,1 115200,n,8,1" -- "$cur"))
            return ;;
        --timeout|--for|--start|--max|--ramp)
            return ;;
        --step-mode)
            COMPREPLY=($(compgen -W "full wave half" -- "$cur"))
            return ;;
    esac

    # The command is the first word that is neither an option nor an option's value.
    local i command="" command_at=0
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            -p|--port|--device|--settings|--timeout|--for|--start|--max|--ramp|--step-mode)
                ((i++)) ;;
            -*) ;;
            *) command=${words[i]}; command_at=$i; break ;;
        esac
    done

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$globals" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "ports find mode demo run set pot status pins jog upload play send ramp-time" -- "$cur"))
        fi
        return
    fi

    local nth=$((cword - command_at))
    case $command in
        mode) ((nth == 1)) && COMPREPLY=($(compgen -W "pc pulse pot teach" -- "$cur")) ;;
        demo) ((nth == 1)) && COMPREPLY=($(compgen -W "on off" -- "$cur")) ;;
        pot) ((nth == 1)) && COMPREPLY=($(compgen -W "270 720 voltage" -- "$cur")) ;;
        run)
            if [[ $cur == -* && ! $cur =~ ^-[0-9] ]]; then
                COMPREPLY=($(compgen -W "--start --max --ramp --step-mode $globals" -- "$cur"))
            elif ((nth == 1)); then
                COMPREPLY=($(compgen -W "IE ID PF PG PH PJ PK IM IN CQ CR" -- "$cur"))
            fi ;;
        set)
            if ((nth == 1)); then
                COMPREPLY=($(compgen -W "start max ramp step-mode power" -- "$cur"))
            elif ((nth == 2)); then
                case ${words[command_at + 1]} in
                    step-mode) COMPREPLY=($(compgen -W "full wave half" -- "$cur")) ;;
                    power) COMPREPLY=($(compgen -W "on off" -- "$cur")) ;;
                esac
            fi ;;
        jog)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--for $globals" -- "$cur"))
            elif ((nth == 1)); then
                COMPREPLY=($(compgen -W "cw ccw" -- "$cur"))
            fi ;;
        upload)
            if declare -F _filedir >/dev/null; then
                _filedir
            else
                local IFS=$'\n'
                COMPREPLY=($(compgen -f -- "$cur"))
            fi ;;
        send) [[ $cur == -* ]] && COMPREPLY=($(compgen -W "--reply $globals" -- "$cur")) ;;
        ports) [[ $cur == -* ]] && COMPREPLY=($(compgen -W "--watch $globals" -- "$cur")) ;;
        find) [[ $cur == -* ]] && COMPREPLY=($(compgen -W "--no-probe $globals" -- "$cur")) ;;
        *) [[ $cur == -* ]] && COMPREPLY=($(compgen -W "$globals" -- "$cur")) ;;
    esac
}
complete -F _korvan_cli korvan-cli
