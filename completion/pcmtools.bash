# bash completion for sigmak, ditra, rifcat and aumeter.
# Installed once per command name into bash-completion's completions folder;
# can also be sourced directly from ~/.bashrc.

# Completes the current word with directories and files that have one of the
# given extensions (upper case too), and "-" for the standard streams.
_pcmtools_files() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local ext
  local IFS=$'\n'
  COMPREPLY=()
  if declare -F _filedir >/dev/null 2>&1; then
    local pattern
    if [[ $# -eq 1 ]]; then
      pattern=$1
    else
      pattern="@($(IFS='|'; echo "$*"))"
    fi
    _filedir "$pattern"
  else
    COMPREPLY=($(compgen -d -S / -- "$cur"))
    for ext in "$@"; do
      COMPREPLY+=($(compgen -f -X "!*.$ext" -- "$cur"))
      COMPREPLY+=($(compgen -f -X "!*.${ext^^}" -- "$cur"))
    done
    if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == */ ]]; then
      compopt -o nospace 2>/dev/null
    fi
  fi
  if [[ -z $cur ]]; then
    COMPREPLY+=(-)
  fi
}

# Long options: every program takes --help and --version; those with a
# progress line also --no-progress.
_pcmtools_long() {
  _pcmtools_words "--help --version${1:+ --no-progress}"
}

# Completes the current word from a word list.
_pcmtools_words() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local IFS=$' \t\n'
  COMPREPLY=($(compgen -W "$1" -- "$cur"))
}

_sigmak() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=
  [[ $COMP_CWORD -gt 0 ]] && prev=${COMP_WORDS[COMP_CWORD-1]}
  case $prev in
    -g) _pcmtools_files gen; return ;;
    -o) _pcmtools_files au snd; return ;;
    -eg) _pcmtools_words ".gen"; return ;;
    -ea) _pcmtools_words ".au .snd"; return ;;
    -s) _pcmtools_words "8000 11025 16000 22050 32000 44100 48000 96000"; return ;;
    -c | -a | -ts | -td | -b | -d | -da) COMPREPLY=(); return ;;
  esac
  if [[ $cur == --* ]]; then
    _pcmtools_long progress
  elif [[ $cur == -* ]]; then
    _pcmtools_words "-h -s -c -a -ts -td -g -o -eg -ea -b -d -da"
  else
    # Positional arguments are parameter-set lines, not files.
    COMPREPLY=()
  fi
}

_ditra() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=
  [[ $COMP_CWORD -gt 0 ]] && prev=${COMP_WORDS[COMP_CWORD-1]}
  case $prev in
    -o) _pcmtools_files au snd; return ;;
    -p)
      COMPREPLY=()
      if declare -F _filedir >/dev/null 2>&1; then
        _filedir -d
      else
        local IFS=$'\n'
        COMPREPLY=($(compgen -d -- "$cur"))
      fi
      return ;;
    -di) _pcmtools_words "0 1"; return ;;
    -ns) _pcmtools_words "0 0.5 0.9 1.0"; return ;;
    -nf) _pcmtools_words "e5 ie9 me9 f3 f9 f24"; return ;;
    -dt) _pcmtools_words "rpdf tpdf hp"; return ;;
    -q) _pcmtools_words "2 3 16 256 4096 65536"; return ;;
    -ei) _pcmtools_words ".au .snd"; return ;;
    -eo) _pcmtools_words "_q.au _q.snd"; return ;;
    -ts | -td | -g | -s | -ds | -f | -b | -d | -da) COMPREPLY=(); return ;;
  esac
  if [[ $cur == --* ]]; then
    _pcmtools_long progress
  elif [[ $cur == -* ]]; then
    _pcmtools_words "-h -o -ts -td -g -q -s -di -ns -nf -dt -ds -p -ei -eo -f -b -d -da"
  else
    _pcmtools_files au snd
  fi
}

_rifcat() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  if [[ $cur == --* && $COMP_CWORD -eq 1 ]]; then
    _pcmtools_long
  elif [[ $cur == -* && $COMP_CWORD -eq 1 ]]; then
    _pcmtools_words "-h"
  else
    _pcmtools_files wav
  fi
}

_aumeter() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=
  [[ $COMP_CWORD -gt 0 ]] && prev=${COMP_WORDS[COMP_CWORD-1]}
  case $prev in
    -r) _pcmtools_files au snd; return ;;
    -q) _pcmtools_words "0 2 3 16 256 4096 65536"; return ;;
    -b | -t | -l | -H) _pcmtools_words "0 1"; return ;;
    -tb) _pcmtools_words "0 20000"; return ;;
    -w) _pcmtools_words "0 0.1 1 3 10"; return ;;
    -n) _pcmtools_words "256 512 1024 2048 4096 8192 16384 32768 65536"; return ;;
    -of) _pcmtools_words "text json csv"; return ;;
  esac
  if [[ $cur == --* ]]; then
    _pcmtools_long progress
  elif [[ $cur == -* ]]; then
    _pcmtools_words "-h -r -q -b -n -t -tb -l -H -w -of"
  else
    _pcmtools_files au snd
  fi
}

complete -F _sigmak sigmak
complete -F _ditra ditra
complete -F _rifcat rifcat
complete -F _aumeter aumeter
