#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes a release archive of a folder so that the same files give the same bytes, wherever and
whenever it is made.

usage: release_archive.py SOURCE_DATE_EPOCH FOLDER ARCHIVE   (ARCHIVE ending in .zip or .tar.gz)

Every entry, folders included, comes in the order of its path; every one has the time
SOURCE_DATE_EPOCH (the last commit's, in Unix seconds), owner and group 0 and mode 0755 (folders
and files their owner may run) or 0644 (other files). Nothing of the builder's is kept: not the
file times, the owner, the umask, the time zone or the folder's name.
"""
import gzip
import io
import os
import stat
import sys
import tarfile
import time
import zipfile


def entries(folder):
    """(name in the archive, path on disk, is a folder) for everything under folder, in the order
    of the names, a folder's ending in "/" as both formats store it (so each folder comes just
    before what it holds)."""
    found = []
    for parent, folders, files in os.walk(folder):
        for name in folders + files:
            disk = os.path.join(parent, name)
            if os.path.islink(disk):
                raise SystemExit("release_archive.py: %s is a symbolic link; a package holds none" % disk)
            is_folder = os.path.isdir(disk)
            archived = os.path.relpath(disk, folder).replace(os.sep, "/") + ("/" if is_folder else "")
            found.append((archived, disk, is_folder))
    return sorted(found)


def mode_of(disk, is_folder):
    return 0o755 if is_folder or os.stat(disk).st_mode & stat.S_IXUSR else 0o644


def read(disk):
    with open(disk, "rb") as f:
        return f.read()


def write_zip(epoch, folder, archive):
    # Zip keeps a local date and time without a zone, in steps of two seconds: the UTC ones are
    # written, so the builder's time zone does not matter.
    when = time.gmtime(epoch)[:6]
    with zipfile.ZipFile(archive, "w") as z:
        for name, disk, is_folder in entries(folder):
            info = zipfile.ZipInfo(name, date_time=when)
            info.create_system = 3  # Unix, so that the modes below are read
            if is_folder:
                info.external_attr = (stat.S_IFDIR | 0o755) << 16 | 0x10  # and MS-DOS's folder bit
                z.writestr(info, b"")
            else:
                info.external_attr = (stat.S_IFREG | mode_of(disk, False)) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, read(disk), compresslevel=9)


def write_tar_gz(epoch, folder, archive):
    tar_bytes = io.BytesIO()
    with tarfile.open(fileobj=tar_bytes, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, disk, is_folder in entries(folder):
            info = tarfile.TarInfo(name)
            info.mtime = epoch
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            info.mode = mode_of(disk, is_folder)
            if is_folder:
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                data = read(disk)
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
    # No file name and no time in the gzip header.
    with open(archive, "wb") as raw, gzip.GzipFile(filename="", mode="wb", compresslevel=9,
                                                   fileobj=raw, mtime=0) as gz:
        gz.write(tar_bytes.getvalue())


def main(argv):
    if len(argv) != 4 or not argv[1].isdigit():
        print(__doc__)
        return 2
    epoch, folder, archive = int(argv[1]), argv[2], argv[3]
    if archive.endswith(".zip"):
        write_zip(epoch, folder, archive)
    elif archive.endswith(".tar.gz"):
        write_tar_gz(epoch, folder, archive)
    else:
        print("release_archive.py: %s is neither .zip nor .tar.gz" % archive)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
