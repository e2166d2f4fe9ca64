// The PowerShell script, for Windows PowerShell 5.1 and PowerShell 7: one native
// argument completer (Register-ArgumentCompleter -Native), which gets the command's
// syntax tree and offers CompletionResults; when it offers none, PowerShell offers
// the names of files. It holds no `using` statement, which PowerShell takes only at
// the start of a script: a profile that begins with one can load it with
// Invoke-Expression. Everything it defines lives inside its script block, and it
// reads no variable it has not set, as Set-StrictMode -Version Latest requires.
#include "args/completion_scripts.h"

#include "support/text.h"

namespace quillet::args::completion {

namespace {

constexpr std::string_view kCompleter = R"ps1(
    # The text of the words before the one under the cursor, the program's first.
    $words = [System.Collections.Generic.List[string]]::new()
    foreach ($element in $commandAst.CommandElements) {
        if ($element.Extent.StartOffset -ge $cursorPosition) { break }
        if ($element -is [System.Management.Automation.Language.StringConstantExpressionAst]) {
            $words.Add($element.Value)
        } else {
            $words.Add($element.Extent.Text)
        }
    }
    if ($wordToComplete -ne '' -and $words.Count -gt 1) { $words.RemoveAt($words.Count - 1) }
    $program = $words[0]
    $cur = $wordToComplete
    $candidates = [System.Collections.Generic.List[string]]::new()

    function Get-QuilletEntry([string] $Text, [string] $Word) {
        foreach ($entry in $Text -split ' ') {
            $pair = $entry -split '=', 2
            if ($pair.Count -eq 2 -and $pair[0] -ceq $Word) { return $pair[1] }
        }
        return $null
    }

    # Adds the candidates of value FORM that begin with what was typed, each after $Before.
    function Add-QuilletValue([string] $Form, [string] $Typed, [string] $Before) {
        $found = @()
        if ($Form.StartsWith('@')) {
            # The program writes UTF-8, and Windows PowerShell reads a program's output
            # in the console's code page unless told (a host without a console refuses).
            $encoding = $null
            try {
                $encoding = [Console]::OutputEncoding
                [Console]::OutputEncoding = [System.Text.UTF8Encoding]::new($false)
            } catch { }
            $list = $Form.Substring(1)
            try { $found = @(& $program @LIST_COMMAND@ $list 2>$null) } catch { $found = @() }
            if ($null -ne $encoding) {
                try { [Console]::OutputEncoding = $encoding } catch { }
            }
        } elseif ($Form.StartsWith(':')) {
            $found = @($Form.Substring(1) -split ',')
        }
        foreach ($word in $found) {
            if ($word -is [string] -and $word -ne '' -and $word.StartsWith($Typed, [System.StringComparison]::Ordinal)) {
                $candidates.Add($Before + $word)
            }
        }
    }

    $firstPrefix = @FIRST_PREFIX@
    $firstForm = @FIRST_FORM@
    $command = Get-QuilletCommand ''
    $path = ''
    $expect = ''
    $escaped = $false
    $positional = 0
    if ($words.Count -eq 1) {
        if ($firstPrefix -ne '' -and $cur.StartsWith($firstPrefix, [System.StringComparison]::Ordinal)) {
            Add-QuilletValue $firstForm $cur.Substring($firstPrefix.Length) $firstPrefix
        } else {
            Add-QuilletValue (':' + ($command.Sub -replace ' ', ',')) $cur ''
        }
    } elseif ($null -ne (Get-QuilletEntry $command.Enter $words[1])) {
        for ($i = 1; $i -lt $words.Count; $i++) {
            $word = $words[$i]
            if ($expect -ne '') { $expect = ''; continue }
            if (-not $escaped) {
                if ($word -ceq '--') { $escaped = $true; continue }
                if ($word.Length -gt 1 -and $word.StartsWith('-')) {
                    if ($null -ne (Get-QuilletEntry $command.Opt $word)) { $expect = $word }
                    continue
                }
                $name = Get-QuilletEntry $command.Enter $word
                if ($null -ne $name) {
                    $path = if ($path -eq '') { $name } else { $path + ' ' + $name }
                    $command = Get-QuilletCommand $path
                    $positional = 0
                    continue
                }
            }
            $positional++
        }
        $option = ($cur -split '=', 2)[0]
        if ($expect -ne '') {
            Add-QuilletValue (Get-QuilletEntry $command.Opt $expect) $cur ''
        } elseif (-not $escaped -and $cur.StartsWith('--') -and $cur.Contains('=')) {
            $form = Get-QuilletEntry $command.Opt $option
            if ($null -ne $form) { Add-QuilletValue $form $cur.Substring($option.Length + 1) ($option + '=') }
        } elseif (-not $escaped -and $cur.StartsWith('-')) {
            foreach ($entry in $command.Opt -split ' ') {
                $spelling = ($entry -split '=', 2)[0]
                if ($spelling -ne '' -and $spelling.StartsWith($cur, [System.StringComparison]::Ordinal)) {
                    $candidates.Add($spelling)
                }
            }
        } else {
            if (-not $escaped) { Add-QuilletValue (':' + ($command.Sub -replace ' ', ',')) $cur '' }
            $forms = @($command.Pos -split ' ' | Where-Object { $_ -ne '' })
            if ($positional -ge $forms.Count -and $command.Rest -gt 0) { $positional = $command.Rest - 1 }
            if ($positional -lt $forms.Count) { Add-QuilletValue $forms[$positional] $cur '' }
        }
    }
    # After a first word that is none of the commands nothing is offered here, and
    # PowerShell offers the names of files.
    foreach ($text in $candidates) {
        $shown = $text
        if ($text -match '[\s''"`$@(){}\[\];,|&<>#]') { $shown = "'" + ($text -replace "'", "''") + "'" }
        [System.Management.Automation.CompletionResult]::new($shown, $text, 'ParameterValue', $text)
    }
}
)ps1";

// A single-quoted PowerShell string of plain words.
std::string quoted(const std::vector<std::string>& words) { return "'" + join(words, " ") + "'"; }

}  // namespace

std::string powershell_script(const Data& data) {
  std::vector<std::string> names;
  for (const std::string& name : data.program_names) names.push_back("'" + name + "'");
  std::string text =
      "# The completions of " + data.program_names.front() + " for PowerShell (Windows PowerShell 5.1 and\n"
      "# PowerShell 7), written from its command table by `" + data.script_command + " powershell`.\n"
      "# To load them in every session, add this line to $PROFILE (it may follow a `using`\n"
      "# statement, which must come first there):\n"
      "#   " + data.script_command + " powershell | Out-String | Invoke-Expression\n\n"
      "Register-ArgumentCompleter -Native -CommandName " + join(names, ", ") + " -ScriptBlock {\n"
      "    param($wordToComplete, $commandAst, $cursorPosition)\n\n"
      "    # The command at a path, as in the bash script: the subcommands offered, the words\n"
      "    # that enter one, the options (SPELLING or SPELLING=FORM), the positionals' FORMs,\n"
      "    # and which positional takes every word that remains (1-based; 0: none).\n"
      "    function Get-QuilletCommand([string] $Path) {\n"
      "        switch -CaseSensitive ($Path) {\n";
  for (const Entry& entry : data.entries) {
    text += "            '" + entry.path + "' { return @{ Sub = " + quoted(entry.offered) + "; Enter = " +
            quoted(entry.entered) + "; Opt = " + quoted(entry.options) + "; Pos = " + quoted(entry.positionals) +
            "; Rest = " + std::to_string(entry.rest) + " } }\n";
  }
  text += "        }\n"
          "        return @{ Sub = ''; Enter = ''; Opt = ''; Pos = ''; Rest = 0 }\n"
          "    }\n";
  return text + fill(kCompleter, data);
}

}  // namespace quillet::args::completion
