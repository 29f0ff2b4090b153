# bash completion for verbmill-cli
_verbmill_cli()
{
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --list|--ini)
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        --report)
            COMPREPLY=($(compgen -W 'tsv json' -- "$cur"))
            return ;;
        --color)
            COMPREPLY=($(compgen -W 'auto always never' -- "$cur"))
            return ;;
        --encoding)
            COMPREPLY=($(compgen -W 'auto auto:koi8-r auto:cp866 cp1251 koi8-r cp866 iso-8859-5 utf-8' -- "$cur"))
            return ;;
        --mask|--exclude|--template|--jobs|-j)
            return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--mask --no-recurse --hidden --no-ignore --exclude
            --follow --binary --include-backups --list --null -0 --template --ini --ignore-case -i --word -w
            --regex -E --backup --dry-run --diff --color --quiet -q --no-journal --encoding
            --report --undo --jobs -j --help -h --version -V' -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _verbmill_cli verbmill-cli
