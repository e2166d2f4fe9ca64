// The bash script. bash splits the typed line at the characters of COMP_WORDBREAKS,
// "=" among them by default, so that "--arch=x64" arrives as "--arch", "=", "x64";
// the walk reads both forms. Candidates are added to COMPREPLY one by one (never by
// word splitting), and a list's words are quoted with printf %q.
#include "args/completion_scripts.h"

namespace quillet::args::completion {

namespace {

constexpr std::string_view kFunctions = R"bash(
# Adds to COMPREPLY the candidates of value FORM ($1) that begin with what was
# typed ($2), each after $3.
_quillet_add_value() {
  local form=$1 typed=$2 before=$3 word
  local -a words
  case $form in
    @*)
      while IFS= read -r word; do
        if [[ $word == "$typed"* ]]; then COMPREPLY+=("$before$(printf '%q' "$word")"); fi
      done < <("$_quillet_program" @LIST_COMMAND@ "${form#@}" 2>/dev/null) ;;
    :*)
      IFS=, read -ra words <<< "${form#:}"
      for word in "${words[@]}"; do
        if [[ $word == "$typed"* ]]; then COMPREPLY+=("$before$word"); fi
      done ;;
    /)
      compopt -o filenames 2>/dev/null
      while IFS= read -r word; do COMPREPLY+=("$before$word"); done < <(compgen -f -- "$typed") ;;
  esac
}

# Adds the words of the list $1 that begin with $2.
_quillet_add_words() {
  local word
  for word in $1; do
    if [[ $word == "$2"* ]]; then COMPREPLY+=("$word"); fi
  done
}

# The name of the subcommand that the word $1 enters, in _quillet_name; false when
# it enters none.
_quillet_enters() {
  local entry
  for entry in $_quillet_enter; do
    if [[ ${entry%%=*} == "$1" ]]; then _quillet_name=${entry#*=}; return 0; fi
  done
  return 1
}

# The value FORM of the option $1, in _quillet_value; false for a flag or a word
# that is no option of the command.
_quillet_option_value() {
  local entry
  for entry in $_quillet_opt; do
    if [[ $entry == "$1="* ]]; then _quillet_value=${entry#*=}; return 0; fi
  done
  return 1
}

_quillet() {
  local IFS=$' \t\n'
  COMPREPLY=()
  local cur=${COMP_WORDS[COMP_CWORD]} _quillet_program=${COMP_WORDS[0]}
  if [[ $_quillet_program == "~/"* ]]; then _quillet_program=$HOME/${_quillet_program#"~/"}; fi
  local _quillet_sub _quillet_enter _quillet_opt _quillet_pos _quillet_rest _quillet_name _quillet_value
  local first_prefix=@FIRST_PREFIX@ first_form=@FIRST_FORM@ elsewhere=@ELSEWHERE@
  local path='' expect='' escaped=0 positional=0 i word entry
  local -a forms
  _quillet_command ''
  if (( COMP_CWORD == 1 )); then
    if [[ -n $first_prefix && $cur == "$first_prefix"* ]]; then
      _quillet_add_value "$first_form" "${cur#"$first_prefix"}" "$first_prefix"
    else
      _quillet_add_words "$_quillet_sub" "$cur"
    fi
    return 0
  fi
  if ! _quillet_enters "${COMP_WORDS[1]}"; then
    if (( elsewhere )); then _quillet_add_value / "$cur" ''; fi
    return 0
  fi
  for (( i = 1; i < COMP_CWORD; i++ )); do
    word=${COMP_WORDS[i]}
    if [[ -n $expect ]]; then
      if [[ $word != = ]]; then expect=''; fi
      continue
    fi
    if (( ! escaped )); then
      if [[ $word == -- ]]; then escaped=1; continue; fi
      if [[ $word == -?* ]]; then
        if _quillet_option_value "$word"; then expect=$word; fi
        continue
      fi
      if _quillet_enters "$word"; then
        path=${path:+$path }$_quillet_name
        _quillet_command "$path"
        positional=0
        continue
      fi
    fi
    positional=$(( positional + 1 ))
  done

  if [[ -n $expect ]]; then
    _quillet_option_value "$expect"
    if [[ $cur == = ]]; then cur=''; fi
    _quillet_add_value "$_quillet_value" "$cur" ''
    return 0
  fi
  if (( ! escaped )) && [[ $cur == --*=* ]]; then
    if _quillet_option_value "${cur%%=*}"; then _quillet_add_value "$_quillet_value" "${cur#*=}" "${cur%%=*}="; fi
    return 0
  fi
  if (( ! escaped )) && [[ $cur == -* ]]; then
    for entry in $_quillet_opt; do
      if [[ ${entry%%=*} == "$cur"* ]]; then COMPREPLY+=("${entry%%=*}"); fi
    done
    return 0
  fi
  if (( ! escaped )); then _quillet_add_words "$_quillet_sub" "$cur"; fi
  read -ra forms <<< "$_quillet_pos"
  if (( positional >= ${#forms[@]} && _quillet_rest > 0 )); then positional=$(( _quillet_rest - 1 )); fi
  if (( positional < ${#forms[@]} )); then _quillet_add_value "${forms[positional]}" "$cur" ''; fi
  return 0
}

complete -F _quillet @PROGRAM_NAMES@
)bash";

}  // namespace

std::string bash_script(const Data& data) {
  return "# The completions of " + data.program_names.front() + " for bash, written from its command table\n"
         "# by `" + data.script_command + " bash`. To load them in every shell, add this line\n"
         "# to ~/.bashrc:\n"
         "#   source <(" + data.script_command + " bash)\n\n"
         "# The command at path $1: the subcommands offered, the words that enter one, the\n"
         "# options (SPELLING or SPELLING=FORM), the positionals' FORMs, and which positional\n"
         "# takes every word that remains (1-based; 0: none). A FORM is \"-\" (nothing), \"/\"\n"
         "# (files), \"@LIST\" (the words of the program's list LIST) or \":a,b\" (those words).\n" +
         sh_command_function(data) + fill(kFunctions, data);
}

}  // namespace quillet::args::completion
