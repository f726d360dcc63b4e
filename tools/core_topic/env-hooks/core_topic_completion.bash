# Tab completion of core_topic in bash, enabled by sourcing the workspace's setup.bash: commands,
# subcommands and flags as `core_topic ... --help` lists them, so that new ones complete without
# a change here; topic and service names from discovery; type names from `core_topic types`.

# Reads the help of the command words given into _core_topic_subcommands, _core_topic_flags,
# _core_topic_valued (the options that take a value), _core_topic_positionals (their names, in
# order) and _core_topic_repeated (the last one when it takes many).
_core_topic_read_help()
{
  local section="" line names rest
  local -a split
  _core_topic_subcommands=()
  _core_topic_flags=()
  _core_topic_valued=()
  _core_topic_positionals=()
  _core_topic_repeated=""
  while IFS= read -r line; do
    case "$line" in
      Positionals:) section=positionals; continue ;;
      Options:) section=options; continue ;;
      Subcommands:) section=subcommands; continue ;;
    esac
    # An entry starts two spaces in; its description's further lines start further in.
    [[ "$line" =~ ^\ \ ([^\ ]+)(.*)$ ]] || continue
    names="${BASH_REMATCH[1]}"
    rest="${BASH_REMATCH[2]}"
    case "$section" in
      subcommands) _core_topic_subcommands+=("$names") ;;
      positionals)
        _core_topic_positionals+=("$names")
        [[ "$rest" =~ ^\ [A-Z]+[^\ ]*\ \.\.\. ]] && _core_topic_repeated="$names"
        ;;
      options)
        [[ "$names" == -* ]] || continue
        IFS=, read -ra split <<< "$names"
        _core_topic_flags+=("${split[@]}")
        # "--count UINT": one space and the value's kind in capitals; a flag has its description
        # further, or a note such as "Excludes: --no-comments".
        [[ "$rest" =~ ^\ [A-Z][A-Z0-9_]*(:|\ |$) ]] && _core_topic_valued+=("${split[@]}")
        ;;
    esac
  done < <(command core_topic "$@" --help 2> /dev/null)
}

_core_topic_is_one_of()
{
  local word="$1" item
  shift
  for item in "$@"; do
    [[ "$item" == "$word" ]] && return 0
  done
  return 1
}

_core_topic()
{
  local cur="${COMP_WORDS[COMP_CWORD]}" prev="${COMP_WORDS[COMP_CWORD - 1]}"
  local -a path=()
  local i=1 j n=0 kind words
  COMPREPLY=()
  _core_topic_read_help
  # The command, then a group's subcommand ("service list"), as far as they are typed.
  while ((i < COMP_CWORD)) &&
    _core_topic_is_one_of "${COMP_WORDS[i]}" "${_core_topic_subcommands[@]}"; do
    path+=("${COMP_WORDS[i]}")
    _core_topic_read_help "${path[@]}"
    ((i++))
  done
  if [[ "$cur" == -* ]]; then
    ((${#path[@]} > 0)) && COMPREPLY=($(compgen -W "${_core_topic_flags[*]}" -- "$cur"))
    return 0
  fi
  if ((${#_core_topic_subcommands[@]} > 0)); then
    ((i == COMP_CWORD)) && COMPREPLY=($(compgen -W "${_core_topic_subcommands[*]}" -- "$cur"))
    return 0
  fi
  if ((COMP_CWORD > i)) && _core_topic_is_one_of "$prev" "${_core_topic_valued[@]}"; then
    COMPREPLY=($(compgen -f -- "$cur"))
    return 0
  fi
  # Which positional the word is: the words before it, less the options and their values.
  for ((j = i; j < COMP_CWORD; j++)); do
    if [[ "${COMP_WORDS[j]}" == -* ]]; then
      _core_topic_is_one_of "${COMP_WORDS[j]}" "${_core_topic_valued[@]}" && ((j++))
      continue
    fi
    ((n++))
  done
  kind="${_core_topic_positionals[n]:-$_core_topic_repeated}"
  case "${path[*]}:$kind" in
    "interface show:type")
      words="$(command core_topic interface list 2> /dev/null | sed -n 's/^    //p')"
      ;;
    *:topic | *:topics) words="$(command core_topic list --spin-time 0.5 2> /dev/null)" ;;
    *:service) words="$(command core_topic service list --spin-time 0.5 2> /dev/null)" ;;
    *:type) words="$(command core_topic types 2> /dev/null)" ;;
    *)
      COMPREPLY=($(compgen -f -- "$cur"))
      return 0
      ;;
  esac
  COMPREPLY=($(compgen -W "$words" -- "$cur"))
  return 0
}

complete -F _core_topic core_topic
