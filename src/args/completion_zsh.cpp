// The zsh script: a completion function for compsys (zshcompsys(1)), registered
// with compdef. It adds whole words (with the "+" or "--option=" before them) and
// leaves matching, quoting and file names to compadd and _files.
#include "args/completion_scripts.h"

namespace quillet::args::completion {

namespace {

constexpr std::string_view kFunctions = R"zsh(
# Offers the candidates of value FORM ($1), each after $2.
_quillet_add_value() {
  local form=$1 before=$2 word
  local -a found
  case $form in
    @*)
      for word in ${(f)"$($_quillet_program @LIST_COMMAND@ ${form#@} 2>/dev/null)"}; do
        found+=("$before$word")
      done
      compadd -- "${found[@]}" ;;
    :*)
      for word in ${(s:,:)${form#:}}; do found+=("$before$word"); done
      compadd -- "${found[@]}" ;;
    /)
      if [[ -n $before ]]; then compset -P '*='; fi
      _files ;;
  esac
}

# The name of the subcommand that the word $1 enters, in _quillet_name; false when
# it enters none.
_quillet_enters() {
  local entry
  for entry in ${=_quillet_enter}; do
    if [[ ${entry%%=*} == "$1" ]]; then _quillet_name=${entry#*=}; return 0; fi
  done
  return 1
}

# The value FORM of the option $1, in _quillet_value; false for a flag or a word
# that is no option of the command.
_quillet_option_value() {
  local entry
  for entry in ${=_quillet_opt}; do
    if [[ $entry == "$1="* ]]; then _quillet_value=${entry#*=}; return 0; fi
  done
  return 1
}

# compsys runs it with its own options (_comp_options), which the words below rely on.
_quillet() {
  local cur=${words[CURRENT]} _quillet_program=${~words[1]}
  local _quillet_sub _quillet_enter _quillet_opt _quillet_pos _quillet_rest _quillet_name _quillet_value
  local first_prefix=@FIRST_PREFIX@ first_form=@FIRST_FORM@ elsewhere=@ELSEWHERE@
  local path_words='' expect='' escaped=0 positional=0 i word entry
  local -a forms options
  _quillet_command ''
  if (( CURRENT == 2 )); then
    if [[ -n $first_prefix && $cur == "$first_prefix"* ]]; then
      _quillet_add_value $first_form $first_prefix
    else
      compadd -- ${=_quillet_sub}
    fi
    return 0
  fi
  if ! _quillet_enters "${words[2]}"; then
    if (( elsewhere )); then _files; fi
    return 0
  fi
  for (( i = 2; i < CURRENT; i++ )); do
    word=${words[i]}
    if [[ -n $expect ]]; then expect=''; continue; fi
    if (( ! escaped )); then
      if [[ $word == -- ]]; then escaped=1; continue; fi
      if [[ $word == -?* ]]; then
        if _quillet_option_value "$word"; then expect=$word; fi
        continue
      fi
      if _quillet_enters "$word"; then
        path_words=${path_words:+$path_words }$_quillet_name
        _quillet_command "$path_words"
        positional=0
        continue
      fi
    fi
    (( positional++ ))
  done

  if [[ -n $expect ]]; then
    _quillet_option_value "$expect"
    _quillet_add_value $_quillet_value ''
    return 0
  fi
  if (( ! escaped )) && [[ $cur == --*=* ]]; then
    if _quillet_option_value "${cur%%=*}"; then _quillet_add_value $_quillet_value "${cur%%=*}="; fi
    return 0
  fi
  if (( ! escaped )) && [[ $cur == -* ]]; then
    for entry in ${=_quillet_opt}; do options+=("${entry%%=*}"); done
    compadd -- "${options[@]}"
    return 0
  fi
  if (( ! escaped )); then compadd -- ${=_quillet_sub}; fi
  forms=(${=_quillet_pos})
  if (( positional >= ${#forms} && _quillet_rest > 0 )); then positional=$(( _quillet_rest - 1 )); fi
  if (( positional < ${#forms} )); then _quillet_add_value ${forms[positional + 1]} ''; fi
  return 0
}

if (( $+functions[compdef] )); then
  compdef _quillet @PROGRAM_NAMES@
else
  print -u2 -- "@PROGRAM@: load its completions after compinit (autoload -Uz compinit && compinit)"
fi
)zsh";

}  // namespace

std::string zsh_script(const Data& data) {
  return "# The completions of " + data.program_names.front() + " for zsh, written from its command table\n"
         "# by `" + data.script_command + " zsh`. To load them in every shell, add this line\n"
         "# to ~/.zshrc, after compinit:\n"
         "#   source <(" + data.script_command + " zsh)\n\n"
         "# The command at path $1, as in the bash script: the subcommands offered, the words\n"
         "# that enter one, the options (SPELLING or SPELLING=FORM), the positionals' FORMs,\n"
         "# and which positional takes every word that remains (1-based; 0: none).\n" +
         sh_command_function(data) + fill(kFunctions, data);
}

}  // namespace quillet::args::completion
