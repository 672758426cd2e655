"""The Windows installer and uninstaller under Wine, silently (/S):

1. install: the files in the program folder (the builds' own bytes, the
   64-bit programs on 64-bit Windows), both DLLs registered per machine (the
   class keys in the 64-bit and the 32-bit view, each naming its own DLL, the
   approval entries, the context menu key, the type library), the Start menu
   shortcut and the Apps and Features entry; with an X display, the user
   then chooses every extension in "QuilloraApp -i" (as an interactive
   installation offers), which registers Quillora for them over another
   program's handlers; the uninstaller removes every one of them and puts
   the per-extension entries back as they were;
2. install, then into another folder (/D=) while a host process keeps the
   first folder's Quillora.dll loaded (as Explorer keeps a shell extension
   loaded), then again over that (an upgrade in place) while the new one is
   kept loaded: each installation succeeds, registers the new folder's DLLs, and
   moves the DLL in use aside to be deleted at the restart with its folder;
   the uninstaller, with the DLL still in use, removes the rest, and after a
   restart (wineboot -r) nothing is left.

The installer is a 32-bit program. Where 32-bit programs cannot run (a
kernel without 32-bit support), the same scenarios run with its 64-bit
test-only build (package-windows.sh --target amd64) under wine64, and the
checks that need 32-bit programs are skipped, with one line saying so:
Quillora.dll's registration by the 32-bit regsvr32 (its entries in the
32-bit view) and a 32-bit host keeping Quillora.dll loaded (a 64-bit host
keeps Quillora64.dll loaded instead).

usage: test_installer.py INSTALLER AMD64_TEST_INSTALLER WIN64_BIN WIN32_BIN
                         HOLD_LIBRARY32_EXE HOLD_LIBRARY64_EXE CHOOSE_EXTENSIONS64_EXE
                         VERSION README EMULATOR...
(EMULATOR: scripts/wine-run.sh win32.)
"""

import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from wine_session import SKIP_EXIT_CODE, WineSession, run_program  # noqa: E402

CLSIDS = {
    "{A4C641EB-9C0D-4476-98BE-F0BEDE4F8E5A}": "QuilloraContextMenu Object",
    "{E5B15851-2CAF-4463-8499-A7557EFB5F29}": "QuilloraPropertyStore Object",
    "{83D80C29-5C34-4AC5-9E3B-88EBD9DAC6AE}": "QuilloraThumbnailProvider Object",
}
LIBID = "{D6AD862B-8C4F-4900-AF32-3B99C863A2DA}"
CONTEXT_MENU_KEY = r"HKLM\Software\Classes\*\shellex\ContextMenuHandlers\QuilloraContextMenu"
APPROVED_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Shell Extensions\Approved"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillora"
APP_KEY = r"HKCU\Software\Veltrane\Quillora"
PENDING_KEY = r"HKLM\System\CurrentControlSet\Control\Session Manager"
THUMBNAIL_SHELLEX = "{e357fccd-a995-4576-b01f-234630154e96}"
SHORTCUT = r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Quillora.lnk"
# What a user's system may hold for a file type before Quillora comes: another
# program's thumbnail and property handlers and property lists.
FOREIGN_CLSID = "{0D1E2F30-4152-6374-8596-A7B8C9DAEBFC}"
EXTENSIONS = [".flac", ".ogg", ".mp3"]
# A file in use moved aside by the installer or the uninstaller (GetTempFileName).
MOVED_ASIDE = re.compile(r"ns[^.\\]*\.tmp", re.I)

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, file=sys.stderr)
    return condition


class Wine:
    def __init__(self, emulator32, bits32):
        wine_run = emulator32[0]
        # The registry is read with the 64-bit reg.exe, which sees both views.
        self.emulator64 = [wine_run, "win64"]
        # Whether 32-bit programs run: the installer's own kind, else the
        # 64-bit test-only build's.
        self.bits32 = bits32
        self.setup_emulator = list(emulator32) if bits32 else self.emulator64
        here = os.path.dirname(os.path.abspath(wine_run))
        self.prefix = os.path.realpath(os.environ.get("WINEPREFIX") or
                                       os.path.join(here, "..", "build", "wineprefix"))
        # No window may wait for an answer in a silent installation.
        self.env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        self.env["LC_ALL"] = "C.UTF-8"

    def unix_path(self, windows_path):
        drive, rest = windows_path[0].lower(), windows_path[2:].lstrip("\\")
        root = os.path.join(self.prefix, "dosdevices", drive + ":")
        return os.path.join(os.path.realpath(root), *rest.split("\\")) if rest else root

    def run_setup(self, *args, timeout=300):
        """Runs the installer or the uninstaller."""
        return run_program(self.setup_emulator + list(args), True, env=self.env, timeout=timeout)

    def run64(self, *args, timeout=300):
        return run_program(self.emulator64 + list(args), True, env=self.env, timeout=timeout)

    def batch(self, lines):
        """Runs the lines in one cmd of the 64-bit side (one Wine start for
        many reg queries) and returns its output."""
        with tempfile.TemporaryDirectory(prefix="quillora-installer-") as folder:
            path = os.path.join(folder, "q.bat")
            with open(path, "w", newline="\r\n") as f:
                f.write("@echo off\n" + "\n".join(lines) + "\n")
            proc = self.run64("cmd", "/c", "Z:" + path.replace("/", "\\"))
        return proc.stdout.decode("utf-8", "replace").replace("\r", "")

    def query(self, requests):
        """requests: list of (key, view, recursive). Returns one dict per
        request: the key paths found (lower case) to {value name: (type,
        data)}; an empty dict when the key does not exist."""
        lines = []
        for i, (key, view, recursive) in enumerate(requests):
            lines.append("echo ==== %d" % i)
            lines.append('reg query "%s"%s /reg:%s 2>nul' % (key, " /s" if recursive else "", view))
        sections = re.split(r"^==== (\d+)\n", self.batch(lines), flags=re.M)
        results = [None] * len(requests)
        for index, text in zip(sections[1::2], sections[2::2]):
            found = {}
            current = None
            for line in text.split("\n"):
                if line.startswith("HKEY_"):
                    current = found.setdefault(line.lower(), {})
                elif line.startswith("    ") and current is not None:
                    parts = line[4:].split("    ", 2)
                    if len(parts) >= 2:
                        current[parts[0]] = (parts[1], parts[2] if len(parts) == 3 else "")
            results[int(index)] = found
        if None in results:
            raise OSError("reg queries did not all answer:\n" + "\n".join(sections))
        return results

    def short_names(self, windows_folder):
        """The 8.3 names of a folder's files as Wine makes them (the DLLs
        register their short path when the path holds a space): dir /x."""
        out = self.batch(['cd /d "%s"' % windows_folder, "dir /x /a-d"])
        names = {}
        for line in out.split("\n"):
            # "<date> <time>  <size>  <short name, 12 wide> <name>"
            m = re.match(r"^.*?\s[\d,.]+  (.{12}) (.+)$", line)
            if m:
                names[m.group(2).strip().lower()] = (m.group(1).strip() or m.group(2).strip()).lower()
        folder_short = self.batch(['for %%I in ("' + windows_folder + '") do echo %%~sI']).strip()
        return folder_short.lower(), names


def registration_requests():
    requests = []
    for view in ("64", "32"):
        for clsid in CLSIDS:
            requests.append((r"HKLM\Software\Classes\CLSID" + "\\" + clsid, view, True))
        requests.append((APPROVED_KEY, view, False))
        requests.append((CONTEXT_MENU_KEY, view, False))
        requests.append((r"HKLM\Software\Classes\TypeLib" + "\\" + LIBID, view, True))
    requests.append((UNINSTALL_KEY, "64", False))
    requests.append((APP_KEY, "64", False))
    return requests


def per_extension_requests():
    requests = []
    for ext in EXTENSIONS:
        for view in ("64", "32"):
            requests.append((r"HKCR" + "\\" + ext + r"\shellex" + "\\" + THUMBNAIL_SHELLEX, view, True))
            requests.append((r"HKCR\SystemFileAssociations" + "\\" + ext, view, False))
            requests.append((r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\PropertySystem\PropertyHandlers"
                             + "\\" + ext, view, True))
    return requests


def seed_foreign_entries(wine):
    """Another program's handlers for .flac, in both views."""
    lines = []
    for view in ("64", "32"):
        lines += [
            'reg add "HKCR\\.flac\\shellex\\%s" /ve /d "%s" /f /reg:%s >nul' % (THUMBNAIL_SHELLEX, FOREIGN_CLSID, view),
            'reg add "HKCR\\SystemFileAssociations\\.flac" /v InfoTip /d "prop:System.Title;System.Size" /f /reg:%s >nul'
            % view,
            'reg add "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\PropertyHandlers\\.flac" '
            '/ve /d "%s" /f /reg:%s >nul' % (FOREIGN_CLSID, view),
        ]
    wine.batch(lines)


def choose_extensions(wine, args, install_dir, before_extensions):
    """The installed QuilloraApp -i with every extension ticked, OK clicked
    by another program (choose_extensions.exe); then Quillora's thumbnail
    provider handles .flac in both views, over the other program's."""
    display = os.environ.get("DISPLAY")
    if not display:
        print("installer: SKIPPED choosing extensions with QuilloraApp -i before the uninstallation "
              "(no X display: DISPLAY is not set)")
        return
    proc = run_program(wine.emulator64 + [args["choose64"], install_dir + "\\QuilloraApp.exe",
                                          "Quillora " + args["version"]],
                       True, env=dict(wine.env, DISPLAY=display), timeout=180)
    check(proc.returncode == 0, "choosing extensions: QuilloraApp -i failed: %s"
          % proc.stderr.decode("utf-8", "replace")[-2000:])
    chosen = wine.query(per_extension_requests())
    thumbnail_provider = "{83D80C29-5C34-4AC5-9E3B-88EBD9DAC6AE}"
    for index, view in ((0, "64"), (3, "32")):
        key = "HKEY_CLASSES_ROOT\\.flac\\shellex\\" + THUMBNAIL_SHELLEX
        found = value(chosen[index], key, "(Default)") or ""
        check(found.upper() == thumbnail_provider,
              "choosing extensions: .flac's thumbnail handler in the %s-bit view is %r" % (view, found))
    check(chosen != before_extensions, "choosing extensions: the per-extension entries did not change")


def value(found, key, name):
    return found.get(key.lower(), {}).get(name, (None, None))[1]


def full_key(key):
    return key.replace("HKLM\\", "HKEY_LOCAL_MACHINE\\", 1).replace("HKCU\\", "HKEY_CURRENT_USER\\", 1)


def check_installed(wine, when, args, install_dir, leftovers_allowed):
    results = wine.query(registration_requests())
    uninstall = results[-2].get(full_key(UNINSTALL_KEY).lower(), {})
    check(uninstall, "%s: no Apps and Features entry" % when)
    location = uninstall.get("InstallLocation", ("", ""))[1]
    check(location.lower() == install_dir.lower(), "%s: InstallLocation is %r, not %r" % (when, location, install_dir))
    check(value(results[-2], full_key(UNINSTALL_KEY), "DisplayName") == "Quillora", "%s: DisplayName" % when)
    check(value(results[-2], full_key(UNINSTALL_KEY), "DisplayVersion") == args["version"],
          "%s: DisplayVersion is not %s" % (when, args["version"]))
    check(value(results[-2], full_key(UNINSTALL_KEY), "Publisher") == "Veltrane", "%s: Publisher" % when)
    uninstaller = install_dir + "\\Uninstall.exe"
    check(value(results[-2], full_key(UNINSTALL_KEY), "UninstallString") == '"%s"' % uninstaller,
          "%s: UninstallString %r" % (when, value(results[-2], full_key(UNINSTALL_KEY), "UninstallString")))

    # The files: the builds' own bytes, the 64-bit programs on 64-bit Windows.
    folder = wine.unix_path(install_dir)
    expected = {
        "Quillora.dll": os.path.join(args["win32_bin"], "Quillora.dll"),
        "Quillora64.dll": os.path.join(args["win64_bin"], "Quillora64.dll"),
        "QuilloraApp.exe": os.path.join(args["win64_bin"], "QuilloraApp.exe"),
        "quillora.exe": os.path.join(args["win64_bin"], "quillora.exe"),
        "README.txt": args["readme"],
    }
    present = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    extra = [n for n in present if n not in expected and n != "Uninstall.exe"]
    check(sorted(set(present) - set(extra)) == sorted(list(expected) + ["Uninstall.exe"]),
          "%s: the program folder holds %s" % (when, present))
    if leftovers_allowed:
        check(all(MOVED_ASIDE.fullmatch(n) for n in extra), "%s: unexpected files %s" % (when, extra))
    else:
        check(not extra, "%s: unexpected files %s" % (when, extra))
    total = 0
    for name, source in expected.items():
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            with open(path, "rb") as a, open(source, "rb") as b:
                check(a.read() == b.read(), "%s: %s differs from %s" % (when, name, source))
            total += os.path.getsize(path)
    if os.path.isfile(os.path.join(folder, "Uninstall.exe")):
        total += os.path.getsize(os.path.join(folder, "Uninstall.exe"))
    size = value(results[-2], full_key(UNINSTALL_KEY), "EstimatedSize")
    check(size is not None and int(size, 16) == (total + 1023) // 1024,
          "%s: EstimatedSize %s, the files take %d bytes" % (when, size, total))
    check(os.path.isfile(wine.unix_path(SHORTCUT)), "%s: no Start menu shortcut" % when)

    # Registration: each view names the DLL of its own bitness.
    folder_short, short = wine.short_names(install_dir)
    i = 0
    for view, dll in (("64", "Quillora64.dll"), ("32", "Quillora.dll")):
        if view == "32" and not wine.bits32:
            break  # the 32-bit regsvr32 cannot run here
        accepted = {(install_dir + "\\" + dll).lower(),
                    folder_short + "\\" + short.get(dll.lower(), dll.lower())}
        for clsid, description in CLSIDS.items():
            key = full_key(r"HKLM\Software\Classes\CLSID" + "\\" + clsid)
            found = results[i]
            i += 1
            check(value(found, key, "(Default)") == description, "%s: class %s missing in the %s-bit view"
                  % (when, clsid, view))
            server = value(found, key + "\\InprocServer32", "(Default)") or ""
            check(server.lower() in accepted, "%s: %s-bit InprocServer32 of %s is %r, not the installed %s"
                  % (when, view, clsid, server, dll))
            check(value(found, key + "\\InprocServer32", "ThreadingModel") == "Apartment",
                  "%s: ThreadingModel of %s (%s-bit)" % (when, clsid, view))
        for clsid, description in CLSIDS.items():
            check(value(results[i], full_key(APPROVED_KEY), clsid) == description,
                  "%s: no approval entry for %s in the %s-bit view" % (when, clsid, view))
        i += 1
        check(value(results[i], full_key(CONTEXT_MENU_KEY), "(Default)") == "{A4C641EB-9C0D-4476-98BE-F0BEDE4F8E5A}",
              "%s: no context menu handler for all files in the %s-bit view" % (when, view))
        i += 1
        # The type library of this bitness (the key may be shared by the views).
        platform = re.compile(r".*\\1\.0\\[0-9a-f]+\\win%s" % view)
        check(any(platform.fullmatch(key) for key in results[i]),
              "%s: the type library is not registered for win%s" % (when, view))
        i += 1


def check_removed(wine, when, install_dir, before_extensions, restarted):
    results = wine.query(registration_requests())
    i = 0
    for view in ("64", "32"):
        for clsid in CLSIDS:
            check(not results[i], "%s: class key %s left in the %s-bit view" % (when, clsid, view))
            i += 1
        approvals = results[i].get(full_key(APPROVED_KEY).lower(), {})
        check(not (set(approvals) & set(CLSIDS)), "%s: approval entries left in the %s-bit view" % (when, view))
        i += 1
        check(not results[i], "%s: context menu key left in the %s-bit view" % (when, view))
        i += 1
        check(not results[i], "%s: type library left registered in the %s-bit view" % (when, view))
        i += 1
    check(not results[i], "%s: Apps and Features entry left" % when)
    # Other programs' records (a build's QuilloraApp run by other tests) may stay.
    recorded = value(results[i + 1], full_key(APP_KEY), "AppExeName") or ""
    check(not recorded.lower().startswith(install_dir.lower() + "\\"), "%s: AppExeName left: %s" % (when, recorded))
    check(not os.path.exists(wine.unix_path(SHORTCUT)), "%s: Start menu shortcut left" % when)
    folder = wine.unix_path(install_dir)
    if restarted:
        check(not os.path.exists(folder), "%s: the program folder is left: %s" % (when, os.listdir(folder)
                                                                                    if os.path.isdir(folder) else ""))
    after_extensions = wine.query(per_extension_requests())
    check(after_extensions == before_extensions,
          "%s: the per-extension entries differ from before the installation:\n%s\n%s"
          % (when, before_extensions, after_extensions))


def wait_for_uninstaller(wine, install_dir):
    """The uninstaller copies itself to the temporary folder, starts the copy
    and returns; the copy (its command line holds "\\~nsu") does the work.
    Waits until it has removed the uninstaller from the program folder and
    no such process of this prefix is left."""
    deadline = time.monotonic() + 240
    uninstaller = wine.unix_path(install_dir + "\\Uninstall.exe")
    while os.path.exists(uninstaller) and time.monotonic() < deadline:
        time.sleep(0.2)
    while time.monotonic() < deadline:
        running = False
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    cmdline = f.read()
                if b"\\~nsu" not in cmdline:
                    continue
                with open("/proc/%s/environ" % pid, "rb") as f:
                    environ = f.read().split(b"\0")
            except OSError:
                continue
            for entry in environ:
                if entry.startswith(b"WINEPREFIX=") and \
                        os.path.realpath(entry[len(b"WINEPREFIX="):].decode()) == wine.prefix:
                    running = True
        if not running:
            return
        time.sleep(0.2)
    raise OSError("the uninstaller did not finish")


def hold(wine, emulator, hold_exe, dll):
    """A host process that keeps the DLL loaded until its input ends."""
    holder = subprocess.Popen(emulator + [hold_exe, dll], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, env=wine.env)
    if not check(holder.stdout.readline().strip() == b"loaded", "the host process could not load " + dll):
        raise OSError("cannot keep %s loaded" % dll)
    return holder


def files_of(wine, windows_folder):
    folder = wine.unix_path(windows_folder)
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def install(wine, installer, when, *options):
    proc = wine.run_setup(installer, "/S", *options)
    check(proc.returncode == 0, "%s: the installer exited with %d: %s"
          % (when, proc.returncode, proc.stderr.decode("utf-8", "replace")[-2000:]))


def uninstall(wine, install_dir, when):
    proc = wine.run_setup(install_dir + "\\Uninstall.exe", "/S")
    check(proc.returncode == 0, "%s: the uninstaller exited with %d" % (when, proc.returncode))
    wait_for_uninstaller(wine, install_dir)


def pending_deletions(wine):
    """The files and folders to be deleted at the next restart (lower case,
    without a trailing backslash)."""
    found = wine.query([(PENDING_KEY, "64", False)])[0]
    data = value(found, "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Session Manager",
                 "PendingFileRenameOperations") or ""
    # REG_MULTI_SZ as reg shows it: the strings joined by "\0"; pairs of a
    # source and a target, an empty target meaning deletion.
    items = data.split("\\0")
    deleted = set()
    for source, target in zip(items[0::2], items[1::2]):
        if not target:
            deleted.add(source.lower().removeprefix("\\??\\").rstrip("\\"))
    return deleted


def cannot_run_reason(emulator):
    """Why the emulator's kind of program cannot start here (the line
    scripts/wine-run.sh prints), or None when it can."""
    proc = subprocess.run(list(emulator) + ["--check"], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    if proc.returncode == 0:
        return None
    text = proc.stderr.decode("utf-8", "replace").strip()
    if proc.returncode != SKIP_EXIT_CODE:
        raise OSError("the emulator cannot be used: " + text)
    return text.removeprefix("SKIPPED: ") or "exit code %d" % proc.returncode


def main():
    if len(sys.argv) < 11:
        print(__doc__, file=sys.stderr)
        return 2
    args = dict(zip(["installer", "installer_amd64", "win64_bin", "win32_bin", "hold32", "hold64", "choose64",
                     "version", "readme"], sys.argv[1:10]))
    emulator = sys.argv[10:]
    reason = cannot_run_reason(emulator)
    wine = Wine(emulator, reason is None)
    if wine.bits32:
        installer, held_dll, hold_exe = args["installer"], "Quillora.dll", args["hold32"]
    else:
        if cannot_run_reason(wine.emulator64):
            print("installer: SKIPPED: neither 32-bit nor 64-bit programs run here (%s)" % reason, file=sys.stderr)
            return SKIP_EXIT_CODE
        installer, held_dll, hold_exe = args["installer_amd64"], "Quillora64.dll", args["hold64"]
        print("installer: SKIPPED the checks that need 32-bit programs (%s): Quillora.dll's registration by "
              "the 32-bit regsvr32 (its class keys, approval entries, context menu key and type library in the "
              "32-bit view) and a 32-bit host keeping Quillora.dll loaded; the scenarios run with the 64-bit "
              "test-only installer under wine64, a 64-bit host keeping Quillora64.dll loaded" % reason)
    session = WineSession(wine.setup_emulator, env=wine.env)
    session.start()
    try:
        # An installation an earlier run left behind goes first.
        found = wine.query([(UNINSTALL_KEY, "64", False)])[0]
        old = value(found, full_key(UNINSTALL_KEY), "InstallLocation")
        if old:
            uninstall(wine, old, "removing an earlier run's installation")
            wine.run64("wineboot", "-r")
        seed_foreign_entries(wine)
        before_extensions = wine.query(per_extension_requests())
        # The installer puts 64-bit Windows' programs into its Program Files.
        install_dir = r"C:\Program Files\Quillora"

        # 1. Install, uninstall.
        install(wine, installer, "install")
        check_installed(wine, "install", args, install_dir, False)
        choose_extensions(wine, args, install_dir, before_extensions)
        uninstall(wine, install_dir, "uninstall")
        check_removed(wine, "uninstall", install_dir, before_extensions, True)

        # 2. Install; install into another folder while the first folder's
        # DLL is in use (the installation moves; /D= takes no
        # quotes, so the new folder's name has no space); install again
        # there (an upgrade finds its folder) while the new DLL is in use; uninstall while it still is; restart.
        old_dir, install_dir = install_dir, r"C:\QuilloraNew"
        install(wine, installer, "install before the move")
        holders = []
        try:
            holders.append(hold(wine, wine.setup_emulator, hold_exe, old_dir + "\\" + held_dll))
            install(wine, installer, "move with the old DLL in use", "/D=" + install_dir)
            check_installed(wine, "move with the old DLL in use", args, install_dir, False)
            left = files_of(wine, old_dir)
            check(len(left) == 1 and MOVED_ASIDE.fullmatch(left[0]),
                  "move: the old folder should hold only the DLL in use, moved aside: %s" % left)
            pending = pending_deletions(wine)
            for name in left:
                check((old_dir + "\\" + name).lower() in pending, "move: %s is not deleted at the next restart" % name)
            check(old_dir.lower() in pending, "move: the old folder is not removed at the next restart")

            holders.append(hold(wine, wine.setup_emulator, hold_exe, install_dir + "\\" + held_dll))
            install(wine, installer, "upgrade with the DLL in use")
            check_installed(wine, "upgrade with the DLL in use", args, install_dir, True)
            moved = [n for n in files_of(wine, install_dir) if MOVED_ASIDE.fullmatch(n)]
            check(len(moved) == 1, "upgrade: the DLL in use was not moved aside (%s)" % moved)
            pending = pending_deletions(wine)
            for name in moved:
                check((install_dir + "\\" + name).lower() in pending,
                      "upgrade: %s is not deleted at the next restart" % name)

            uninstall(wine, install_dir, "uninstall with the DLL in use")
            check_removed(wine, "uninstall with the DLL in use", install_dir, before_extensions, False)
            left = files_of(wine, install_dir)
            check(left == moved, "uninstall with the DLL in use: files left besides the one in use: %s" % left)
            check(install_dir.lower() in pending_deletions(wine),
                  "uninstall with the DLL in use: the program folder is not removed at the next restart")
        finally:
            for holder in holders:
                holder.stdin.close()
                holder.wait(timeout=60)
                holder.stdout.close()
        proc = wine.run64("wineboot", "-r")
        check(proc.returncode == 0, "wineboot -r failed")
        check_removed(wine, "after the restart", install_dir, before_extensions, True)
        check(not os.path.exists(wine.unix_path(old_dir)), "after the restart: the old folder is left")
    finally:
        session.stop()
    if failures:
        print("%d checks failed" % len(failures), file=sys.stderr)
        return 1
    print("installer: install, uninstall, upgrade over a DLL in use, restart: all %schecks passed"
          % ("" if wine.bits32 else "other "))
    return 0


if __name__ == "__main__":
    sys.exit(main())
