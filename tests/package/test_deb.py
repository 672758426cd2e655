#!/usr/bin/python3
"""Checks the Debian package of the quillora tool from end to end.

test_deb.py PACKAGE.deb SAMPLES_DIR

- its control fields, its files (owner, modes, nothing else), and that every
  shared library the program needs belongs to a package it depends on;
- lintian: errors fail, warnings are shown;
- that it installs with dpkg into a scratch root whose package database holds
  this machine's packages the .deb depends on (so the dependencies are checked
  against real versions);
- the thumbnailer entry: its command line, with %i %s %o filled in as a file
  manager does, makes a PNG of the asked size from the cover of every sample
  that has one, and of a large cover; its MIME types cover every extension
  the program reads (formats in video containers are left to the video
  thumbnailers);
- that removing and purging the package leaves nothing behind.
"""
import configparser
import json
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)
    return condition


def run(*args, **kwargs):
    kwargs.setdefault("capture_output", True)
    kwargs.setdefault("text", True)
    return subprocess.run(list(args), **kwargs)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def write_png(path, width, height):
    """A small RGB PNG with a gradient (so it is not all one colour)."""
    rows = b"".join(b"\x00" + b"".join(bytes((x * 255 // width, y * 255 // height, 128)) for x in range(width))
                    for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


# ---- the package file --------------------------------------------------------

EXPECTED_FILES = {
    "./usr/bin/quillora": "-rwxr-xr-x",
    "./usr/share/doc/quillora/changelog.Debian.gz": "-rw-r--r--",
    "./usr/share/doc/quillora/copyright": "-rw-r--r--",
    "./usr/share/lintian/overrides/quillora": "-rw-r--r--",
    "./usr/share/man/man1/quillora.1.gz": "-rw-r--r--",
    "./usr/share/mime/packages/quillora.xml": "-rw-r--r--",
    "./usr/share/thumbnailers/quillora.thumbnailer": "-rw-r--r--",
}


def check_package_file(deb, version):
    fields = {}
    for name in ("Package", "Version", "Architecture", "Depends", "Maintainer", "Section", "Description"):
        fields[name] = run("dpkg-deb", "-f", deb, name, check=True).stdout.strip()
    arch = run("dpkg", "--print-architecture", check=True).stdout.strip()
    check(fields["Package"] == "quillora", "package name %r" % fields["Package"])
    check(fields["Version"] == version + "-1", "version %r, the program says %s" % (fields["Version"], version))
    check(fields["Architecture"] == arch, "architecture %r, not %s" % (fields["Architecture"], arch))
    check(re.match(r"^.+ <[^@ ]+@[^> ]+>$", fields["Maintainer"]), "maintainer %r" % fields["Maintainer"])
    depends = {re.split(r"[ (:]", alternative.strip())[0]
               for dependency in fields["Depends"].split(",") for alternative in dependency.split("|")
               if alternative.strip()}
    print("Depends: " + fields["Depends"])

    listing = run("dpkg-deb", "-c", deb, check=True).stdout.splitlines()
    files = {}
    for line in listing:
        parts = line.split(None, 5)
        mode, owner, path = parts[0], parts[1], parts[5].split(" -> ")[0]
        check(owner == "root/root", "%s is owned by %s" % (path, owner))
        if mode.startswith("d"):
            check(mode == "drwxr-xr-x", "folder %s has mode %s" % (path, mode))
        else:
            files[path] = mode
    check(files == EXPECTED_FILES, "the package holds %s, expected %s" % (sorted(files), sorted(EXPECTED_FILES)))
    return depends


def check_libraries_declared(program, depends):
    """Every shared library the program loads belongs to a package the .deb
    depends on (the dynamic loader of libc6 and the vDSO aside)."""
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", run("readelf", "-d", program, check=True).stdout)
    check(needed, "readelf found no NEEDED libraries in " + program)
    resolved = {}
    for line in run("ldd", program, check=True).stdout.splitlines():
        m = re.match(r"\s*(\S+) => (\S+)", line)
        if m:
            resolved[m.group(1)] = m.group(2)
    for library in needed:
        path = resolved.get(library)
        if not check(path, "ldd does not find %s" % library):
            continue
        owner = run("dpkg", "-S", path)
        if owner.returncode != 0:
            owner = run("dpkg", "-S", os.path.realpath(path))
        if not check(owner.returncode == 0, "no package owns %s (%s)" % (path, library)):
            continue
        # "libpng16-16:amd64: /usr/lib/..." (several packages separated by ", ")
        owners = owner.stdout.splitlines()[0].split(": ", 1)[0]
        packages = {p.strip().split(":")[0] for p in owners.split(",")}
        check(packages & depends, "%s comes from %s, which the package does not depend on" %
              (library, ", ".join(sorted(packages))))


def check_lintian(deb):
    result = run("lintian", "--fail-on", "error", "--display-level", ">=info", "--info", deb)
    output = (result.stdout + result.stderr).strip()
    lines = [line for line in output.splitlines() if re.match(r"^[EWIP]: ", line)]
    for line in lines:
        print("lintian: " + line)
    errors = [line for line in lines if line.startswith("E: ")]
    check(result.returncode == 0 and not errors, "lintian reports errors (exit status %d)" % result.returncode)
    if not lines:
        print("lintian: nothing to report")


# ---- a scratch root --------------------------------------------------------

def make_scratch_root(root, depends, arch):
    """A package database holding this machine's entries of the packages
    the .deb depends on, as installed here (of the package's architecture
    where several are installed)."""
    admin = os.path.join(root, "var/lib/dpkg")
    for folder in ("info", "updates", "triggers", "alternatives"):
        os.makedirs(os.path.join(admin, folder))
    stanzas = []
    for package in sorted(depends):
        for name in (package + ":" + arch, package):
            status = run("dpkg-query", "-s", name)
            if status.returncode == 0:
                break
        if not check(status.returncode == 0, "%s, a dependency, is not installed here" % package):
            continue
        stanzas.append(status.stdout.strip() + "\n")
        qualified = run("dpkg-query", "-W", "-f", "${binary:Package}", name, check=True).stdout.strip()
        open(os.path.join(admin, "info", qualified + ".list"), "w").close()
    with open(os.path.join(admin, "status"), "w") as f:
        f.write("\n".join(stanzas))
    open(os.path.join(admin, "available"), "w").close()


def dpkg(root, *args):
    return run("dpkg", "--root=" + root, "--force-not-root", "--force-script-chrootless",
               "--log=" + os.path.join(root, "dpkg.log"), *args)


def files_under(root):
    """The files and folders of the scratch root outside dpkg's own."""
    found = set()
    for folder, dirs, names in os.walk(root):
        relative = os.path.relpath(folder, root)
        if relative == "var/lib/dpkg" or relative.startswith("var/lib/dpkg/"):
            continue
        for name in dirs + names:
            path = os.path.normpath(os.path.join(relative, name))
            if path not in ("var", "var/lib", "var/lib/dpkg", "dpkg.log"):
                found.add(path)
    return found


# ---- the thumbnailer -------------------------------------------------------

def read_thumbnailer(path):
    entry = configparser.ConfigParser(interpolation=None, strict=True)
    entry.optionxform = str
    with open(path, encoding="utf-8") as f:
        entry.read_file(f)
    check(entry.sections() == ["Thumbnailer Entry"], "the thumbnailer's groups are %s" % entry.sections())
    return entry["Thumbnailer Entry"]


def thumbnail_command(exec_line, source, size, output):
    """The Exec line as a file manager runs it: split like a shell, each
    field code replaced by one whole argument."""
    codes = {"%i": source, "%u": "file://" + source, "%s": str(size), "%o": output, "%%": "%"}
    return [codes.get(word, word) for word in shlex.split(exec_line)]


def mime_types_of(extension, package_mime_xml):
    """The MIME types the shared MIME database (with the package's own
    file) gives to a file name ending in .extension."""
    types = set()
    pattern = "*." + extension.lower()
    with open("/usr/share/mime/globs2", encoding="utf-8") as f:
        for line in f:
            if line.startswith("#"):
                continue
            parts = line.rstrip("\n").split(":")
            if len(parts) >= 3 and parts[2].lower() == pattern:
                types.add(parts[1])
    with open(package_mime_xml, encoding="utf-8") as f:
        xml = f.read()
    for mime_type, inner in re.findall(r'<mime-type type="([^"]+)">(.*?)</mime-type>', xml, re.S):
        if re.search(r'<glob pattern="%s"/>' % re.escape(pattern), inner, re.I):
            types.add(mime_type)
    return types


def is_video_container(types):
    return all(t.startswith("video/") or t == "application/vnd.ms-asf" for t in types)


def check_thumbnailer(root, samples, work):
    entry = read_thumbnailer(os.path.join(root, "usr/share/thumbnailers/quillora.thumbnailer"))
    env = dict(os.environ, PATH=os.path.join(root, "usr/bin") + ":/usr/bin:/bin")
    try_exec = entry.get("TryExec", "")
    check(shutil.which(try_exec, path=env["PATH"]) == os.path.join(root, "usr/bin/quillora"),
          "TryExec=%s does not find the installed program" % try_exec)
    exec_line = entry.get("Exec", "")
    check(all(code in exec_line for code in ("%i", "%s", "%o")), "Exec=%s lacks %%i, %%s or %%o" % exec_line)
    listed = set(t for t in entry.get("MimeType", "").split(";") if t)

    # Every extension the program reads is handed to it, save formats in
    # video containers (a video thumbnailer shows a frame of those).
    program = os.path.join(root, "usr/bin/quillora")
    extensions = re.findall(r"\.([A-Za-z0-9+]+)", run(program, "extensions", check=True).stdout)
    check(len(extensions) > 20, "quillora extensions lists %s" % extensions)
    package_xml = os.path.join(root, "usr/share/mime/packages/quillora.xml")
    left_to_video = []
    for extension in extensions:
        types = mime_types_of(extension, package_xml)
        if not check(types, "no MIME type knows the extension .%s" % extension):
            continue
        if types & listed:
            continue
        if is_video_container(types):
            left_to_video.append("%s (%s)" % (extension, ", ".join(sorted(types))))
            continue
        check(False, ".%s (%s) is not in the thumbnailer's MimeType list" % (extension, ", ".join(sorted(types))))
    print("thumbnailer: left to video thumbnailers: " + ", ".join(left_to_video))

    # The command line on real files, in a folder whose name needs quoting.
    folder = os.path.join(work, "Music & more", "专辑 1")
    os.makedirs(folder)
    cases = []
    for name in sorted(os.listdir(samples)):
        if not name.startswith("sample"):
            continue
        shown = run(program, "show", "--json", os.path.join(samples, name), env=env)
        cover = json.loads(shown.stdout.splitlines()[0])["CoverImageProperties"]
        if not cover["IsExists"]:
            continue
        copy = os.path.join(folder, "-" + name.replace("sample", "歌 song"))
        shutil.copyfile(os.path.join(samples, name), copy)
        width, height = cover["Width"], cover["Heigth"]
        # Smaller than the cover: exactly the asked size on the longer side.
        side = max(width, height) // 2
        cases.append((copy, side, (round(width * side / max(width, height)), round(height * side / max(width, height)))))
        # Larger than the cover: the cover as it is (never blown up).
        cases.append((copy, 256, (width, height)))
    check(len(cases) >= 16, "only %d thumbnail cases from the samples" % len(cases))

    # A large cover, put in with the packaged program itself, at the sizes
    # file managers ask for (normal 128, large 256, x-large 512).
    big = os.path.join(work, "front.png")
    write_png(big, 900, 600)
    song = os.path.join(folder, "large cover.flac")
    shutil.copyfile(os.path.join(samples, "sample.flac"), song)
    set_cover = run(program, "set", song, "--cover=" + big, env=env)
    check(set_cover.returncode == 0, "set --cover failed: " + set_cover.stderr)
    for side in (128, 256, 512):
        cases.append((song, side, (side, round(side * 600 / 900))))

    for source, side, expected in cases:
        output = os.path.join(work, "thumb-%d.png" % len(os.listdir(work)))
        command = thumbnail_command(exec_line, source, side, output)
        result = run(*command, env=env)
        label = "%s at %d" % (os.path.basename(source), side)
        if not check(result.returncode == 0, "thumbnailer failed on %s: %s" % (label, result.stderr.strip())):
            continue
        got = png_size(output)
        check(got == expected, "thumbnail of %s: %s, expected a PNG of %s" % (label, got, expected))
    print("thumbnailer: %d thumbnails made through the Exec line" % len(cases))

    # A file without a cover: a failure exit status and no output, so that
    # the file manager shows its own icon.
    bare = os.path.join(folder, "bare.wav")
    shutil.copyfile(os.path.join(samples, "sample.wav"), bare)
    output = os.path.join(work, "none.png")
    result = run(*thumbnail_command(exec_line, bare, 128, output), env=env)
    check(result.returncode != 0 and not os.path.exists(output),
          "a file without a cover gave exit status %d" % result.returncode)


def main():
    deb, samples = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="quillora-deb-") as work:
        unpacked = os.path.join(work, "unpacked")
        run("dpkg-deb", "-x", deb, unpacked, check=True)
        program = os.path.join(unpacked, "usr/bin/quillora")
        version = run(program, "--version", check=True).stdout.split()[-1]
        depends = check_package_file(deb, version)
        check_libraries_declared(program, depends)
        check(b"__asan" not in open(program, "rb").read(), "the packaged program is built with AddressSanitizer")
        check_lintian(deb)

        root = os.path.join(work, "root")
        make_scratch_root(root, depends, run("dpkg", "--print-architecture", check=True).stdout.strip())
        installed = dpkg(root, "--install", deb)
        if check(installed.returncode == 0, "dpkg --install failed: " + installed.stderr):
            status = run("dpkg-query", "--admindir=" + os.path.join(root, "var/lib/dpkg"), "-W",
                         "-f", "${Status} ${Version}", "quillora").stdout
            check(status == "install ok installed %s-1" % version, "after the install dpkg says %r" % status)
            check(run(os.path.join(root, "usr/bin/quillora"), "--version").stdout.strip() == "quillora " + version,
                  "the installed program does not run")
            man = run("man", "--warnings", "-l", "-Tutf8", "-Z", os.path.join(root, "usr/share/man/man1/quillora.1.gz"),
                      env=dict(os.environ, MANWIDTH="80"))
            check(man.returncode == 0 and not man.stderr.strip(), "man reports: " + man.stderr.strip())
            thumbs = os.path.join(work, "thumbs")
            os.makedirs(thumbs)
            check_thumbnailer(root, samples, thumbs)

            removed = dpkg(root, "--remove", "quillora")
            check(removed.returncode == 0, "dpkg --remove failed: " + removed.stderr)
            purged = dpkg(root, "--purge", "quillora")
            check(purged.returncode == 0, "dpkg --purge failed: " + purged.stderr)
            left = files_under(root)
            check(not left, "the package left %s behind" % sorted(left))
            status = run("dpkg-query", "--admindir=" + os.path.join(root, "var/lib/dpkg"), "-W",
                         "-f", "${Status}", "quillora")
            check(status.returncode != 0 or "not-installed" in status.stdout,
                  "after the purge dpkg still knows quillora: %r" % status.stdout)
            leftover_info = [n for n in os.listdir(os.path.join(root, "var/lib/dpkg/info")) if n.startswith("quillora")]
            check(not leftover_info, "dpkg's database keeps %s" % leftover_info)

    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("the package checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
