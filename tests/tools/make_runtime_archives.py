#!/usr/bin/env python3
"""Runtime archives for netup-publish's tests, made by zipfile and by the zip
command, into the folder given: the ones it must take and the ones it must
refuse (see tests/tools/publish_test.cpp). Their setup program is the one of
make_signed_setups.sh (the folder given second) that the build's expected
signer signed; setup-NAME.zip holds that folder's setup-NAME.exe."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

out, signed = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
with open(os.path.join(signed, "setup-expected.exe"), "rb") as f:
    SETUP = f.read()


def make(name, entries, comment=b"", method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(os.path.join(out, name), "w", method) as z:
        for entry, data in entries:
            z.writestr(zipfile.ZipInfo(entry, (1980, 1, 1, 0, 0, 0)), data)
        z.comment = comment


def zip_command(name, files, *arguments):
    """The zip command, run in a folder that holds `files` (name -> bytes)."""
    with tempfile.TemporaryDirectory() as work:
        for rel, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(work, rel)), exist_ok=True)
            with open(os.path.join(work, rel), "wb") as f:
                f.write(data)
        target = os.path.join(out, name)
        if os.path.exists(target):
            os.remove(target)
        subprocess.run(["zip", "-q", "-X", target, *arguments], cwd=work, check=True)


def end_record(data):
    return data.rindex(b"PK\x05\x06")


# Taken.
make("valid.zip", [("redist/DXSETUP.exe", SETUP), ("redist/dxdata.cab", b"cabinet")])
# A comment that holds an end record's signature of its own.
make("valid-comment.zip", [("redist/DXSETUP.exe", SETUP)], comment=b"PK\x05\x06 is no record of this archive")
# -r lists the folder "redist/" as an entry of its own too.
zip_command("valid-zip-command.zip", {"redist/DXSETUP.exe": SETUP, "redist/Apr2006_d3dx9_30_x86.cab": b"cab"},
            "-r", "redist")

make("valid-stored.zip", [("redist/DXSETUP.exe", SETUP)], method=zipfile.ZIP_STORED)
for name in sorted(os.listdir(signed)):
    if name.startswith("setup-") and name.endswith(".exe"):
        with open(os.path.join(signed, name), "rb") as f:
            make(name[:-4] + ".zip", [("redist/DXSETUP.exe", f.read()), ("redist/dxdata.cab", b"cabinet")])
make("setup-not-a-program.zip", [("redist/DXSETUP.exe", b"MZ setup stand-in")])

# Refused.
make("no-setup.zip", [("redist/dxdata.cab", b"cabinet")])
make("empty.zip", [])
make("deeper.zip", [("redist/DXSETUP.exe", SETUP), ("redist/sub/x.cab", b"cab")])
make("outside.zip", [("redist/DXSETUP.exe", SETUP), ("readme.txt", b"read me")])
make("backslash.zip", [("redist/DXSETUP.exe", SETUP), ("redist\\sub\\x.cab", b"cab")])
zip_command("zip64.zip", {"redist/DXSETUP.exe": SETUP}, "-fz", "redist/DXSETUP.exe")
with open(os.path.join(out, "valid.zip"), "rb") as f:
    data = bytearray(f.read())
at = end_record(data)
size, offset = struct.unpack_from("<II", data, at + 12)
struct.pack_into("<I", data, at + 16, offset + 1000)  # the directory would run past the end record
with open(os.path.join(out, "directory-past-end.zip"), "wb") as f:
    f.write(data)
with open(os.path.join(out, "text.txt"), "wb") as f:
    f.write(b"redist/DXSETUP.exe is what this text names, and it is no archive\n")
shutil.copyfile(os.path.join(out, "valid.zip"), os.path.join(out, "cut.zip"))
with open(os.path.join(out, "cut.zip"), "r+b") as f:
    f.truncate(os.path.getsize(os.path.join(out, "cut.zip")) - 30)
