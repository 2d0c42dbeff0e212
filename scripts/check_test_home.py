#!/usr/bin/python3
"""Keeps the tests out of the user's home.

scripts/test runs its test stages with HOME pointing at a lived-in home this script makes: installed models of
several engines, a settings file with another interface language and other hotkeys, a history with entries and a
hub token. A test that read that home would see them (and fail); one that wrote there would change the listing
taken before and after the run (names, kinds, sizes, modification times, link targets), which this script compares.

The account's own home in the password database is checked too, where it is not that home: some libraries take
it whatever HOME says (Mesa keeps its shader cache there unless XDG_CACHE_HOME or its own variables name another
folder). Only those caches are compared, not the whole home: on a developer's machine the browser, the editor,
the shell or Quendel itself write to that home while the tests run, and only a test's library would write to a
cache that ignores HOME. Even there a program of the developer's desktop can add an entry (a shader it compiles
for the first time); where a program of this account outside the run draws through Mesa, before or after the
run, a change there is reported as a warning rather than failing the run. In CI and on a machine without a
desktop session nothing else writes there, and any change fails the run. The caches are named by what they
hold, so an entry already there from an earlier run is only read: the first run on a machine shows the fault.

    check_test_home.py make HOME             makes the lived-in home afresh
    check_test_home.py snapshot HOME FILE    writes the listing of HOME, and of the account's caches, to FILE
    check_test_home.py compare HOME FILE     fails, printing each change, when HOME no longer matches FILE
"""

import json
import os
import pwd
import shutil
import sys

MODEL_BYTES = 4096

# The caches of the account's own home that a library of a test process could write whatever HOME says: Mesa's
# shader cache (in its layouts of one file per entry, one file, and a database).
ACCOUNT_CACHES = (".cache/mesa_shader_cache", ".cache/mesa_shader_cache_sf", ".cache/mesa_shader_cache_db")

# Libraries that mark a process as one drawing through Mesa, and so writing its shader cache.
MESA_LIBRARIES = ("libgallium", "_dri.so", "libGLX_mesa", "libEGL_mesa", "libvulkan_")


def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    mode = "wb" if isinstance(content, bytes) else "w"
    with open(path, mode) as file:
        file.write(content)


def compiled_model(folder):
    """A compiled model bundle as a downloaded one lies on disk: marker, graph and weights."""
    write(os.path.join(folder, "coremldata.bin"), b"\0" * 64)
    write(os.path.join(folder, "model.onnx"), b"\x08\x07" + b"\0" * 254)
    write(os.path.join(folder, "weights", "weight.bin"), os.urandom(MODEL_BYTES))
    write(os.path.join(folder, "metadata.json"), json.dumps({"author": "lived-in home"}))


def make(home):
    shutil.rmtree(home, ignore_errors=True)
    support = os.path.join(home, ".local", "share", "com.quendel.app")
    write(os.path.join(support, "settings.json"), json.dumps({
        "dictateHotkey": "ctrl+shift+f9",
        "deleteHotkey": "ctrl+shift+f10",
        "autoPaste": False,
        "hotkeyMode": "toggle",
        "captureScreenshots": True,
        "captureClipboard": True,
        "interfaceLanguage": "de",
        "modelID": "gigaAM",
        "speechLanguage": "ru",
        "onboardingDone": True,
    }, indent=2))
    write(os.path.join(support, "history.json"), json.dumps([
        {"id": "9A1C3E52-7B1D-4C38-9E0F-2D4B6A8C0E13", "date": "2026-12-01T09:15:00Z",
         "text": "Eine Notiz aus dem echten Leben.", "shots": []},
        {"id": "4F2B8D61-0C3A-4E95-B7D2-8A1E6C4F2B90", "date": "2026-12-02T17:40:12Z",
         "text": "Привет, это запись из истории.", "shots": []},
    ], indent=2))

    # GigaAM, the application's own engine, compiled in place.
    gigaam = os.path.join(support, "gigaam", "tolvane", "gigaam-v3-coreml", "gigaam-v3-e2e-ctc")
    for name in ("gigaam-melfb.f32", "gigaam-window.f32"):
        write(os.path.join(gigaam, name), os.urandom(MODEL_BYTES))
    write(os.path.join(gigaam, "gigaam-vocab.txt"), "\n".join(["<blk>", "а", "б", "в"]))
    compiled_model(os.path.join(gigaam, "gigaam_v3_e2e.mlmodelc"))

    # A Whisper model of the Whisper pipeline.
    whisper = os.path.join(support, "dozoduz", "models", "vaderudizu", "dozoduz-coreml", "openai_whisper-base")
    for name in ("MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc", "TextDecoder.mlmodelc"):
        compiled_model(os.path.join(whisper, name))
    write(os.path.join(whisper, "config.json"), json.dumps({"num_mel_bins": 80}))

    # Parakeet TDT v3 of the speech SDK.
    parakeet = os.path.join(home, ".local", "share", "Dorive", "Models", "parakeet-tdt-0.6b-v3-coreml")
    for name in ("Preprocessor.mlmodelc", "Encoder.mlmodelc", "Encoder_v2.mlmodelc", "Decoder.mlmodelc",
                 "JointDecisionv3.mlmodelc"):
        compiled_model(os.path.join(parakeet, name))
    write(os.path.join(parakeet, "parakeet_vocab.json"), json.dumps({"0": "<unk>", "1": "▁the"}))

    # The hub token, where the hub clients look for one, and the desktop's folders.
    write(os.path.join(home, ".cache", "huggingface", "token"), "hf_livedInHomeTokenNotForTests\n")
    write(os.path.join(home, ".config", "user-dirs.dirs"),
          'XDG_DESKTOP_DIR="$HOME/Desktop"\nXDG_PICTURES_DIR="$HOME/Pictures"\nXDG_DOCUMENTS_DIR="$HOME/Documents"\n')
    write(os.path.join(home, "Pictures", "Screenshots", "Screenshot from 2026-12-01.png"), b"\x89PNG\r\n\x1a\n")
    os.makedirs(os.path.join(home, "Desktop"), exist_ok=True)
    os.makedirs(os.path.join(home, "Documents"), exist_ok=True)


def listing(home):
    entries = {}
    for folder, folders, files in os.walk(home):
        for name in sorted(folders + files):
            path = os.path.join(folder, name)
            info = os.lstat(path)
            kind = "link" if os.path.islink(path) else "folder" if os.path.isdir(path) else "file"
            entry = {"kind": kind, "mtime": info.st_mtime_ns}
            if kind == "file":
                entry["size"] = info.st_size
            if kind == "link":
                entry["target"] = os.readlink(path)
            entries[os.path.relpath(path, home)] = entry
    entries["."] = {"kind": "folder", "mtime": os.lstat(home).st_mtime_ns}
    return entries


def account_home():
    """The home of this account in the password database."""
    try:
        return pwd.getpwuid(os.getuid()).pw_dir
    except KeyError:
        return None


def cache_listing(account):
    """The listing of the account's caches that the tests could write, each path relative to its home."""
    entries = {}
    for cache in ACCOUNT_CACHES:
        folder = os.path.join(account, cache)
        if os.path.lexists(folder):
            entries.update({os.path.join(cache, path): entry for path, entry in listing(folder).items()})
    return entries


def mesa_users():
    """Processes of this account that draw through Mesa: "pid command" of each."""
    users = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.stat(f"/proc/{pid}").st_uid != os.getuid() or int(pid) == os.getpid():
                continue
            with open(f"/proc/{pid}/maps") as maps:
                if not any(library in line for line in maps for library in MESA_LIBRARIES):
                    continue
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                command = cmdline.read().split(b"\0")[0].decode(errors="replace")
            users.append(f"{pid} {command}")
        except OSError:
            continue
    return users


def snapshot(home, account, users=mesa_users):
    state = {"home": listing(home)}
    if account and os.path.realpath(account) != os.path.realpath(home):
        state["account"] = {"path": account, "caches": cache_listing(account), "mesaUsers": users()}
    return state


def changes_between(before, after):
    changes = []
    for path in sorted(set(before) | set(after)):
        if path not in after:
            changes.append(f"removed: {path}")
        elif path not in before:
            changes.append(f"added: {path}")
        elif before[path] != after[path]:
            changed = [key for key in sorted(set(before[path]) | set(after[path]))
                       if before[path].get(key) != after[path].get(key)]
            changes.append(f"changed ({', '.join(changed)}): {path}")
    return changes


def report(heading, lines):
    print(f"check_test_home: {heading}")
    for line in lines:
        print(f"  {line}")


def compare(home, snapshot_file, users=mesa_users):
    with open(snapshot_file) as file:
        before = json.load(file)
    status = 0
    after = listing(home)
    changes = changes_between(before["home"], after)
    if changes:
        report(f"the tests changed the home they must not touch ({home}):", changes)
        status = 1
    else:
        print(f"check_test_home: {len(after)} entries of the lived-in home unchanged by the tests")

    account = before.get("account")
    if account:
        changes = changes_between(account["caches"], cache_listing(account["path"]))
        others = sorted(set(account["mesaUsers"] + users()))
        if changes and others:
            report(f"warning: these caches of the account's home ({account['path']}) changed while the tests ran, "
                   f"and programs outside the run draw through Mesa too, so they may have done it:",
                   changes + [f"drawing through Mesa: {user}" for user in others])
        elif changes:
            report(f"the tests wrote to the caches of the account's home ({account['path']}):", changes)
            status = 1
        else:
            print(f"check_test_home: the caches of the account's home ({account['path']}: "
                  f"{', '.join(ACCOUNT_CACHES)}) unchanged")
    return status


def main(arguments):
    if len(arguments) == 2 and arguments[0] == "make":
        make(arguments[1])
        return 0
    if len(arguments) == 3 and arguments[0] == "snapshot":
        with open(arguments[2], "w") as file:
            json.dump(snapshot(arguments[1], account_home()), file, indent=1, sort_keys=True)
        return 0
    if len(arguments) == 3 and arguments[0] == "compare":
        return compare(arguments[1], arguments[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
