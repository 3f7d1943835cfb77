#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What the package installs, checked against the programs the build made:

  version     korvex-cli --version and korvex --version give the project's version and the checkout's
              description; the changelog and the AppStream releases name the same version
  man_pages   the manual pages render without a warning and describe every command and option that
              the programs' --help lists
  completion  the bash completion offers what the programs' --help lists, and the values, folders and
              files that each position takes
  metadata    the desktop entry and the AppStream metadata validate, the screenshots they name are
              pictures the screenshot tour takes, and every icon has the size its folder says

Usage: check_packaging.py CHECK --version V --source DIR --build DIR --cli PATH [--gui PATH]
Exits 0 when the check passes, 1 with the faults on stderr, 77 when a tool it needs is missing."""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

SKIP = 77
BASH_COMPLETION = Path("/usr/share/bash-completion/bash_completion")


class Faults(list):
    def check(self, condition, text):
        if not condition:
            self.append(text)


def run(command, **kwargs):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    return subprocess.run(command, capture_output=True, text=True, env=env, **kwargs)


def need(tool):
    if shutil.which(tool) is None:
        print(f"skipped: {tool} is not installed", file=sys.stderr)
        sys.exit(SKIP)


# --help of korvex-cli (CLI11): option lines are indented by two spaces; "Subcommands:" lists the commands.
def cli_help(cli, command=None):
    out = run([cli] + ([command] if command else []) + ["--help"]).stdout
    options, commands, section = set(), [], None
    for line in out.splitlines():
        if line and not line.startswith(" "):
            section = line.rstrip(":")
            continue
        match = re.match(r"^  (?:-\w,)?(--[\w-]+)", line)
        if section == "Options" and match:
            options.add(match.group(1))
        match = re.match(r"^  (\w+)\s", line)
        if section == "Subcommands" and match:
            commands.append(match.group(1))
    return options, commands


# --help of korvex (Qt): "  -h, --help   ..." lines.
def gui_help(gui):
    out = run([gui, "--help"]).stdout
    return {m.group(1) for m in re.finditer(r"^\s+(?:-\w, )?(--[\w-]+)", out, re.M)}


def roff(option):
    return option.replace("-", "\\-")


def check_version(args, faults):
    checkout = (Path(args.source) / ".git").exists() and shutil.which("git") is not None
    programs = [("korvex-cli", args.cli)] + ([("korvex", args.gui)] if args.gui else [])
    for name, path in programs:
        result = run([path, "--version"])
        faults.check(result.returncode == 0, f"{name} --version exits {result.returncode}")
        match = re.fullmatch(rf"{re.escape(name)} (\S+)(?: \(git (\S+)\))?\n", result.stdout)
        if not match:
            faults.append(f"{name} --version printed {result.stdout!r}")
            continue
        faults.check(match.group(1) == args.version,
                     f"{name} --version says {match.group(1)}, the project is {args.version}")
        if not checkout:
            faults.check(match.group(2) is None, f"{name} names a revision outside a checkout")
            continue
        # A description of a commit of this checkout (the newest when the program was built after it).
        revision = (match.group(2) or "").removesuffix("-dirty")
        known = run(["git", "-C", args.source, "rev-parse", "--verify", "--quiet", revision + "^{commit}"])
        faults.check(revision and known.returncode == 0,
                     f"{name} names revision {revision!r}, which is no commit of the checkout")

    packaging = Path(args.source) / "packaging"
    first = (packaging / "changelog").read_text().splitlines()[0]
    faults.check(first.startswith(f"korvex ({args.version}) "),
                 f"packaging/changelog starts with {first!r}, not version {args.version}")
    releases = re.findall(r'<release version="([^"]+)"', (packaging / "korvex.metainfo.xml.in").read_text())
    faults.check(releases[:1] == [args.version],
                 f"the newest AppStream release is {releases[:1]}, not {args.version}")


def man_sections(text):
    """The text of each subsection (.SS) of COMMANDS by its command, and of GLOBAL OPTIONS and OPTIONS."""
    sections, name = {}, None
    for line in text.splitlines():
        if line.startswith(".SH"):
            name = line[4:].strip().strip('"')
        elif line.startswith(".SS"):
            name = line[4:].strip().strip('"').split()[0]
        elif name:
            sections[name] = sections.get(name, "") + line + "\n"
    return sections


def check_man_pages(args, faults):
    need("groff")
    pages = [("korvex-cli", args.cli)] + ([("korvex", args.gui)] if args.gui else [])
    for name, _ in pages:
        page = Path(args.build) / "packaging" / "man" / f"{name}.1"
        result = run(["groff", "-ww", "-z", "-man", str(page)])
        faults.check(result.returncode == 0 and not result.stderr,
                     f"groff warns about {page.name}: {result.stderr.strip()}")
        faults.check("@" not in page.read_text().split("\n", 4)[3], f"{page.name}: .TH line not configured")

    sections = man_sections((Path(args.build) / "packaging" / "man" / "korvex-cli.1").read_text())
    options, commands = cli_help(args.cli)
    faults.check(commands, "korvex-cli --help lists no commands")
    for option in options:
        faults.check(roff(option) in sections.get("GLOBAL OPTIONS", ""),
                     f"korvex-cli.1: GLOBAL OPTIONS does not describe {option}")
    for command in commands:
        if command not in sections:
            faults.append(f"korvex-cli.1: no .SS section for the command {command}")
            continue
        for option in cli_help(args.cli, command)[0] - {"--help"}:
            faults.check(roff(option) in sections[command],
                         f"korvex-cli.1: the section of {command} does not describe {option}")
    for heading in ("EXIT STATUS", "FILES", "EXAMPLES", "ENVIRONMENT"):
        faults.check(heading in sections, f"korvex-cli.1: no {heading} section")

    if args.gui:
        sections = man_sections((Path(args.build) / "packaging" / "man" / "korvex.1").read_text())
        gui_options = gui_help(args.gui)
        faults.check("--image" in gui_options, f"korvex --help lists {sorted(gui_options)}")
        for option in gui_options:
            faults.check(roff(option) in sections.get("OPTIONS", ""), f"korvex.1: OPTIONS does not describe {option}")


def complete(args, line, folder):
    """What the completion offers for `line` (the cursor at its end), run in `folder`."""
    words = line.split(" ")
    script = "\n".join([
        f"source {BASH_COMPLETION}",
        f"source {Path(args.source) / 'packaging' / 'korvex-cli.bash'}",
        "COMP_WORDS=(" + " ".join(f"'{w}'" for w in words) + ")",
        f"COMP_CWORD={len(words) - 1}",
        f"COMP_LINE='{line}'",
        f"COMP_POINT={len(line)}",
        "_korvex_cli",
        'printf "%s\\n" "${COMPREPLY[@]}"',
    ])
    result = run(["bash", "--norc", "--noprofile", "-c", script], cwd=folder)
    return {w for w in result.stdout.split("\n") if w}


def check_completion(args, faults):
    need("bash")
    if not BASH_COMPLETION.exists():
        print(f"skipped: {BASH_COMPLETION} is missing (package bash-completion)", file=sys.stderr)
        sys.exit(SKIP)
    with tempfile.TemporaryDirectory() as folder:
        Path(folder, "saved").mkdir()
        Path(folder, "card.img").write_bytes(b"\0" * 512)
        Path(folder, "ts1.rs").write_bytes(b"")
        options, commands = cli_help(args.cli)
        cases = [
            ("korvex-cli ", set(commands)),
            ("korvex-cli s", {"scan", "scripts", "states"}),
            ("korvex-cli --", options),
            ("korvex-cli --codepage 850 pa", {"partitions"}),
            ("korvex-cli --codepage 8", {"850", "852", "866"}),
            ("korvex-cli scan --from r", {"raw"}),
            ("korvex-cli info --sector-size ", {"512", "4096"}),
            ("korvex-cli recover --type pi", {"picture"}),
            ("korvex-cli recover --type picture,v", {"picture,video"}),
            ("korvex-cli recover --partition ", {"all", "raw"}),
            ("korvex-cli recover card.img --out ", {"saved"}),
            ("korvex-cli scan --scripts ", {"saved"}),
            ("korvex-cli info ", {"card.img", "saved", "ts1.rs"}),
            ("korvex-cli partitions c", {"card.img"}),
            ("korvex-cli scan card.img --save-state t", {"ts1.rs"}),
            ("korvex-cli recover --state t", {"ts1.rs"}),
            ("korvex-cli drives --image c", {"card.img"}),
            ("korvex-cli drives ", set()),
            ("korvex-cli recover --volume ", set()),
        ]
        # Every option of every command, as its --help lists it.
        for command in commands:
            cases.append((f"korvex-cli {command} --", cli_help(args.cli, command)[0] | {"--codepage"}))
        for line, expected in cases:
            offered = complete(args, line, folder)
            faults.check(offered == expected,
                         f"completion of {line!r}: offers {sorted(offered)}, expected {sorted(expected)}")


def png_size(path):
    data = path.read_bytes()[:24]
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", data[16:24])


def check_metadata(args, faults):
    if not args.gui:
        print("skipped: the wizard is not built", file=sys.stderr)
        sys.exit(SKIP)
    need("desktop-file-validate")
    need("appstreamcli")
    desktop = Path(args.source) / "src" / "ui" / "korvex.desktop"
    result = run(["desktop-file-validate", str(desktop)])
    faults.check(result.returncode == 0 and not result.stdout.strip(),
                 f"desktop-file-validate: {result.stdout.strip()}")
    metainfo = list((Path(args.build) / "packaging").glob("*.metainfo.xml"))
    faults.check(len(metainfo) == 1, f"configured metainfo files: {metainfo}")
    for path in metainfo:
        result = run(["appstreamcli", "validate", "--no-net", "--pedantic", str(path)])
        faults.check(result.returncode == 0, f"appstreamcli validate {path.name}: {result.stdout.strip()}")
        text = path.read_text()
        component = re.search(r"<id>([^<]+)</id>", text).group(1)
        faults.check(path.name == f"{component}.metainfo.xml", f"{path.name} holds the component {component}")
        faults.check("<launchable type=\"desktop-id\">korvex.desktop</launchable>" in text,
                     "the metainfo does not launch korvex.desktop")
        tour = (Path(args.source) / "src" / "ui" / "screenshot_tour.cpp").read_text()
        shots = re.findall(r"<image>[^<]*/([^/<]+)\.png</image>", text)
        faults.check(shots, "the metainfo names no screenshot")
        for shot in shots:
            faults.check(f'Shot("{shot}")' in tour, f"the screenshot tour takes no picture named {shot}.png")
    icons = sorted((Path(args.build) / "packaging" / "icons").glob("*/korvex.png"))
    faults.check(icons, "no PNG icon was made")
    for icon in icons:
        side = int(icon.parent.name.split("x")[0])
        faults.check(png_size(icon) == (side, side), f"{icon.parent.name}/korvex.png is {png_size(icon)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=["version", "man_pages", "completion", "metadata"])
    parser.add_argument("--version", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--gui")
    args = parser.parse_args()
    args.source, args.build = str(Path(args.source).resolve()), str(Path(args.build).resolve())
    faults = Faults()
    globals()[f"check_{args.check}"](args, faults)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
