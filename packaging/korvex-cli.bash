# SPDX-License-Identifier: GPL-3.0-or-later
# bash completion for korvex-cli: its commands, each command's options, the values of the options that
# take a fixed set, folders after --out and --scripts, and file names (disk images, devices, states)
# for the target and the options that name a file.

_korvex_cli() {
  local cur prev words cword
  _init_completion || return

  local commands="info drives scan recover partitions image scripts states"
  local global="--codepage --help --version"

  # The command is the first word that names one; a value of --codepage before it is skipped.
  local i command=
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --codepage) ((i++)) ;;
      info | drives | scan | recover | partitions | image | scripts | states)
        command=${words[i]}
        break
        ;;
    esac
  done

  case $prev in
    --codepage)
      COMPREPLY=($(compgen -W "437 850 852 866 CP1250 CP1251 CP1252" -- "$cur"))
      return
      ;;
    --sector-size)
      COMPREPLY=($(compgen -W "512 4096" -- "$cur"))
      return
      ;;
    --from)
      COMPREPLY=($(compgen -W "fs raw all" -- "$cur"))
      return
      ;;
    --type)
      # A list separated by commas: the kinds are offered after the last comma.
      local done=${cur%"${cur##*,}"}
      COMPREPLY=($(compgen -P "$done" -W "picture video document archive other" -- "${cur##*,}"))
      return
      ;;
    --partition)
      COMPREPLY=($(compgen -W "all raw" -- "$cur"))
      return
      ;;
    --out | --scripts)
      _filedir -d
      return
      ;;
    --image | --state | --resume | --map)
      _filedir
      return
      ;;
    --volume | --gap | --part | --ext | --retries | --map-interval)
      return
      ;;
  esac

  local options
  case $command in
    "")
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$global" -- "$cur"))
      else
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
      fi
      return
      ;;
    info) options="--sector-size --json" ;;
    drives) options="--image --images-only --json" ;;
    scan)
      options="--sector-size --volume --gap --map --from --deleted --with-copies --list --json --scripts --save-state"
      options+=" --resume"
      ;;
    recover)
      options="--out --sector-size --volume --gap --map --type --ext --from --deleted --skip-damaged"
      options+=" --partition --json --scripts --state --save-state --force --with-copies"
      ;;
    image) options="--map --retries --map-interval --sector-size --volume --gap --json" ;;
    partitions) options="--sector-size --part --json" ;;
    scripts) options="--scripts --json" ;;
    states) options="--json --clean --yes" ;;
  esac

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options --help --codepage" -- "$cur"))
    return
  fi
  # The target of the commands that take one (after --save-state, its optional file as well).
  case $command in
    info | scan | recover | partitions) _filedir ;;
  esac
} && complete -F _korvex_cli korvex-cli
