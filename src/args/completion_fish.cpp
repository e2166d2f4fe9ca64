// The fish script: one function that prints the candidates for the token under the
// cursor, which fish then matches, quotes and shows (complete(1)); the command
// table is a switch that sets global lists.
#include "args/completion_scripts.h"

#include "support/text.h"

namespace quillet::args::completion {

namespace {

constexpr std::string_view kFunctions = R"fish(
# Prints the candidates of value FORM ($argv[1]) for the token $argv[2], each after
# $argv[3].
function __quillet_add_value
    set -l form $argv[1]
    set -l before $argv[3]
    switch $form
        case '@*'
            for word in ($__quillet_program @LIST_COMMAND@ (string sub -s 2 -- $form) 2>/dev/null)
                printf '%s\n' "$before$word"
            end
        case ':*'
            for word in (string split , -- (string sub -s 2 -- $form))
                printf '%s\n' "$before$word"
            end
        case /
            for word in (__fish_complete_path (string sub -s (math (string length -- "$before") + 1) -- "$argv[2]"))
                printf '%s\n' "$before$word"
            end
    end
end

# The name of the subcommand that the word $argv[1] enters; false when it enters none.
function __quillet_enters
    for entry in $__quillet_enter
        set -l pair (string split -m 1 = -- $entry)
        if test "$pair[1]" = "$argv[1]"
            echo $pair[2]
            return 0
        end
    end
    return 1
end

# The value FORM of the option $argv[1]; false for a flag or a word that is no option
# of the command.
function __quillet_option_value
    for entry in $__quillet_opt
        set -l pair (string split -m 1 = -- $entry)
        if test (count $pair) -eq 2; and test "$pair[1]" = "$argv[1]"
            echo $pair[2]
            return 0
        end
    end
    return 1
end

function __quillet_complete
    set -l tokens (commandline -opc)
    set -l cur (commandline -ct)
    set -g __quillet_program $tokens[1]
    set -l first_prefix @FIRST_PREFIX@
    set -l first_form @FIRST_FORM@
    set -l elsewhere @ELSEWHERE@
    set -l path_words
    set -l expect
    set -l escaped 0
    set -l positional 0
    __quillet_command ''
    if test (count $tokens) -eq 1
        if test -n "$first_prefix"; and string match -q -- "$first_prefix*" "$cur"
            __quillet_add_value $first_form "$cur" $first_prefix
        else
            printf '%s\n' $__quillet_sub
        end
        return 0
    end
    if not __quillet_enters $tokens[2] >/dev/null
        if test $elsewhere = 1
            __quillet_add_value / "$cur" ''
        end
        return 0
    end
    for word in $tokens[2..-1]
        if test -n "$expect"
            set expect
            continue
        end
        if test $escaped = 0
            if test "$word" = --
                set escaped 1
                continue
            end
            if string match -q -- '-?*' $word
                if __quillet_option_value $word >/dev/null
                    set expect $word
                end
                continue
            end
            set -l name (__quillet_enters $word)
            if test -n "$name"
                set -a path_words $name
                __quillet_command "$path_words"
                set positional 0
                continue
            end
        end
        set positional (math $positional + 1)
    end

    if test -n "$expect"
        __quillet_add_value (__quillet_option_value $expect) "$cur" ''
        return 0
    end
    if test $escaped = 0; and string match -q -- '--*=*' "$cur"
        set -l option (string split -m 1 = -- "$cur")[1]
        if __quillet_option_value $option >/dev/null
            __quillet_add_value (__quillet_option_value $option) "$cur" "$option="
        end
        return 0
    end
    if test $escaped = 0; and string match -q -- '-*' "$cur"
        for entry in $__quillet_opt
            printf '%s\n' (string split -m 1 = -- $entry)[1]
        end
        return 0
    end
    if test $escaped = 0
        printf '%s\n' $__quillet_sub
    end
    if test $positional -ge (count $__quillet_pos); and test $__quillet_rest -gt 0
        set positional (math $__quillet_rest - 1)
    end
    if test $positional -lt (count $__quillet_pos)
        __quillet_add_value $__quillet_pos[(math $positional + 1)] "$cur" ''
    end
end

for name in @PROGRAM_NAMES@
    complete -c $name -e
    complete -c $name -f -a '(__quillet_complete)'
end
)fish";

// The values of a list after its name in `set`, which reads no options there.
std::string list(const std::vector<std::string>& words) { return " " + join(words, " "); }

}  // namespace

std::string fish_script(const Data& data) {
  std::string text = "# The completions of " + data.program_names.front() + " for fish, written from its command table\n"
                     "# by `" + data.script_command + " fish`. To load them in every shell, add this line\n"
                     "# to ~/.config/fish/config.fish:\n"
                     "#   " + data.script_command + " fish | source\n\n"
                     "# The command at path $argv[1], as in the bash script: the subcommands offered, the\n"
                     "# words that enter one, the options (SPELLING or SPELLING=FORM), the positionals'\n"
                     "# FORMs, and which positional takes every word that remains (1-based; 0: none).\n"
                     "function __quillet_command\n"
                     "    set -g __quillet_sub\n"
                     "    set -g __quillet_enter\n"
                     "    set -g __quillet_opt\n"
                     "    set -g __quillet_pos\n"
                     "    set -g __quillet_rest 0\n"
                     "    switch $argv[1]\n";
  for (const Entry& entry : data.entries) {
    text += "        case '" + entry.path + "'\n";
    if (!entry.offered.empty()) text += "            set -g __quillet_sub" + list(entry.offered) + "\n";
    if (!entry.entered.empty()) text += "            set -g __quillet_enter" + list(entry.entered) + "\n";
    if (!entry.options.empty()) text += "            set -g __quillet_opt" + list(entry.options) + "\n";
    if (!entry.positionals.empty()) text += "            set -g __quillet_pos" + list(entry.positionals) + "\n";
    if (entry.rest != 0) text += "            set -g __quillet_rest " + std::to_string(entry.rest) + "\n";
  }
  text += "    end\nend\n";
  return text + fill(kFunctions, data);
}

}  // namespace quillet::args::completion
