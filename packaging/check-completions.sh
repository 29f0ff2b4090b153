#!/usr/bin/env bash
# Whether the shells' completions of verbmill-cli know the options its --help gives, no more
# and no fewer, and which of them take a value: each option line of the help (read as
# help2man reads it) against what the bash completion offers and the option entries of the zsh one.
# Prints each disagreement and ends with 1 if there is one.
#   packaging/check-completions.sh PROGRAM BASH_COMPLETION ZSH_COMPLETION
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 PROGRAM BASH_COMPLETION ZSH_COMPLETION" >&2; exit 2; }
program=$1
bash_file=$(realpath "$2")
zsh_file=$(realpath "$3")
disagreements=0
Disagree() {
  echo "check-completions: $*" >&2
  disagreements=$((disagreements + 1))
}

# The help's options: a line of two blanks and a dash, its names up to the next two blanks
# ("-j, --jobs N"); a word after the long name is its value, one in brackets a separate
# argument ("--undo [N]").
declare -A help_takes
while IFS= read -r line; do
  [[ $line =~ ^\ \ (-[^\ ].*)$ ]] || continue
  head=${BASH_REMATCH[1]%%  *}
  [ "$head" = "--" ] && continue
  long=${head##*, }
  value=0
  if [[ $long == *" "* ]]; then
    [[ ${long#* } == \[* ]] || value=1
    long=${long%% *}
  fi
  help_takes[$long]=$value
  [[ $head == *", "* ]] && help_takes[${head%%, *}]=$value
done < <(LC_ALL=C.UTF-8 "$program" --help)
[ ${#help_takes[@]} -gt 0 ] || { echo "check-completions: no option in $program --help" >&2; exit 1; }

# What the bash completion offers: after WORDS..., for the word being typed, in an empty
# folder (no file name mixes in).
empty=$(mktemp -d)
trap 'rm -rf "$empty"' EXIT
BashOffers() {
  (cd "$empty" && bash -c 'source "$1"; shift; COMP_WORDS=(verbmill-cli "$@"); COMP_CWORD=$#;
    _verbmill_cli; printf "%s\n" "${COMPREPLY[@]}"' _ "$bash_file" "$@")
}
declare -A bash_names
while IFS= read -r name; do
  [ -n "$name" ] && bash_names[$name]=1
done < <(BashOffers -)
for name in "${!help_takes[@]}"; do
  [ -n "${bash_names[$name]:-}" ] || Disagree "bash does not complete $name"
done
for name in "${!bash_names[@]}"; do
  [ -n "${help_takes[$name]:-}" ] || Disagree "bash completes $name, which --help does not give"
done
# After an option that takes a value, the next word is that value, not another option.
for name in "${!help_takes[@]}"; do
  after=$(BashOffers "$name" -)
  if [ "${help_takes[$name]}" = 1 ] && grep -qx -- --help <<< "$after"; then
    Disagree "bash offers options after $name, which takes a value"
  elif [ "${help_takes[$name]}" = 0 ] && ! grep -qx -- --help <<< "$after"; then
    Disagree "bash offers no option after $name, which takes no value"
  fi
done

# The zsh option entries, a line each: '(-x --name)'{-x,--name}'[...]:value...' or '--name[...]'.
declare -A zsh_takes
while IFS= read -r line; do
  [[ $line =~ ^\ \ \' ]] || continue
  [[ $line == "  '*:"* ]] && continue
  if [[ $line =~ \{([^}]*)\} ]]; then
    names=${BASH_REMATCH[1]//,/ }
  elif [[ $line =~ ^\ \ \'(\(-\ \*\))?\*?(-[^[]+)\[ ]]; then
    names=${BASH_REMATCH[2]}
  else
    Disagree "a zsh line read as no option: $line"
    continue
  fi
  rest=${line#*]}
  value=0
  [[ $rest == :* ]] && value=1
  for name in $names; do
    zsh_takes[$name]=$value
  done
done < "$zsh_file"
for name in "${!help_takes[@]}"; do
  if [ -z "${zsh_takes[$name]:-}" ]; then
    Disagree "zsh does not complete $name"
  elif [ "${zsh_takes[$name]}" != "${help_takes[$name]}" ]; then
    Disagree "zsh and --help disagree on whether $name takes a value"
  fi
done
for name in "${!zsh_takes[@]}"; do
  [ -n "${help_takes[$name]:-}" ] || Disagree "zsh completes $name, which --help does not give"
done
if command -v zsh >/dev/null 2>&1 && ! zsh -n "$zsh_file"; then
  Disagree "$zsh_file is not valid zsh"
fi
bash -n "$bash_file" || Disagree "$bash_file is not valid bash"

if [ "$disagreements" -gt 0 ]; then
  echo "check-completions: $disagreements disagreement(s) between the completions and --help" >&2
  exit 1
fi
echo "check-completions: the completions agree with --help on ${#help_takes[@]} option names"
