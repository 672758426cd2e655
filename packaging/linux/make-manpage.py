#!/usr/bin/python3
"""Writes the manual page quillora(1) from the help the built program prints.

make-manpage.py QUILLORA --changelog CHANGELOG --out FILE

The page has the main help as its description and one subsection per
command (each command's own --help), so it never says anything the program
does not. Its date is that of the changelog's newest entry, so the same
program gives the same page on every build.
"""
import argparse
import email.utils
import re
import subprocess
import sys


def run(program, *args):
    return subprocess.run([program, *args], check=True, capture_output=True, text=True).stdout


def escape(text):
    """Roff text: backslashes, minus signs of options, and no line that
    starts like a request."""
    text = text.replace("\\", "\\e")
    # A hyphen at the start of a word is a minus sign (options, "-" for
    # standard output); inside words it stays a hyphen.
    text = re.sub(r"(?<![A-Za-z0-9-])-+", lambda m: "\\-" * len(m.group(0)), text)
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


OPTION = re.compile(r"^  (\S.*?)(?:\s{2,}(\S.*))?$")


def body(lines):
    """The help text after its usage line, as roff: paragraphs, option
    lists as tagged paragraphs, examples and name lists kept as printed."""
    out = []
    section = None
    item_indent = None
    for line in lines:
        if not line.strip():
            section = None if section in ("text", "item") else section
            item_indent = None
            continue
        if line.endswith(":") and not line.startswith(" "):
            out += close(section)
            section = line[:-1]
            out.append(".PP")
            out.append(".B " + escape(line))
            if section == "Examples":
                out += [".RS 2", ".nf"]
            elif section == "Fields":
                # A list of names: filled, never hyphenated.
                out += [".RS 2", ".nh", ".na"]
            continue
        if section in ("Examples", "Fields"):
            if line.startswith(" "):
                out.append(escape(line.strip()))
                continue
            out += close(section)
            section = None
        m = OPTION.match(line)
        if line.startswith("  ") and m and (item_indent is None or not line.startswith(" " * (item_indent + 1))):
            out.append(".TP")
            out.append(escape(m.group(1)))
            if m.group(2):
                out.append(escape(m.group(2)))
                item_indent = line.index(m.group(2))
            else:
                item_indent = 2
            section = "item"
            continue
        if section == "item" and line.startswith("   "):
            out.append(escape(line.strip()))
            continue
        if section != "text":
            out.append(".PP")
            section = "text"
        out.append(escape(line.strip()))
    return out + close(section)


def close(section):
    """The requests that end a block of examples or names."""
    return {"Examples": [".fi", ".RE"], "Fields": [".ad", ".hy", ".RE"]}.get(section, [])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--changelog", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    version = run(args.program, "--version").split()[-1]
    main_help = run(args.program, "--help").splitlines()
    commands = []
    in_commands = False
    for line in main_help:
        if line == "Commands:":
            in_commands = True
        elif in_commands and not line.strip():
            break
        elif in_commands and re.match(r"^  [a-z]", line):
            commands.append(line.split()[0])
    if not commands:
        sys.exit("make-manpage.py: no commands found in the help of " + args.program)

    with open(args.changelog, encoding="utf-8") as f:
        trailer = next(line for line in f if line.startswith(" -- "))
    date = email.utils.parsedate_to_datetime(trailer.split("  ", 1)[1].strip()).strftime("%Y-%m-%d")

    page = [
        '.TH QUILLORA 1 "%s" "quillora %s" "User Commands"' % (date, version),
        ".SH NAME",
        "quillora \\- read and write the tags of music files",
        ".SH SYNOPSIS",
    ]
    helps = {}
    for command in commands:
        text = run(args.program, command, "--help").splitlines()
        usage = text[0]
        if not usage.startswith("Usage: "):
            sys.exit("make-manpage.py: the help of '%s' does not begin with its usage" % command)
        helps[command] = text[1:]
        page += [".br" if len(page) > 4 else ".nh", escape(usage[len("Usage: "):])]
    page += [".br", "quillora \\-\\-help | \\fICOMMAND\\fR \\-\\-help | \\-\\-version", ".hy"]

    # The main help: its description, then the options and exit status
    # (the command list is replaced by the subsections below).
    description, rest, skipping = [], [], False
    for line in main_help[1:]:
        if line == "Commands:":
            skipping = True
            continue
        if skipping:
            if not line.strip():
                skipping = False
            continue
        (rest if rest or line.endswith(":") else description).append(line)
    options = [line for line in rest if line != "Options:"]
    # The paragraph on the exit status gets a section of its own.
    status = next((i for i, line in enumerate(options) if line.startswith("Exit status:")), len(options))
    options, status = options[:status], options[status:]
    if status:
        status[0] = status[0][len("Exit status:"):].strip()
    page += [".SH DESCRIPTION"] + body(description)
    page.append(".SH COMMANDS")
    for command in commands:
        page += [".SS " + command] + body(helps[command])
    page += [".SH OPTIONS"] + body(options)
    if status:
        page += [".SH EXIT STATUS"] + body(status)
    page += [
        ".SH ENVIRONMENT",
        ".TP",
        ".B QUILLORA_ANSI_CODEPAGE",
        "The code page of ID3v1 and other single-byte tag texts, windows-1252 when",
        "unset (for example 936 for Chinese GBK tags).",
        ".SH FILES",
        ".TP",
        ".I /usr/share/thumbnailers/quillora.thumbnailer",
        "Makes file managers that follow the freedesktop.org thumbnail standard",
        "run",
        ".B quillora thumbnail",
        "for the music files they show, so that the embedded album cover becomes",
        "the file's thumbnail.",
    ]
    with open(args.out, "w", encoding="utf-8") as f:
        f.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()
