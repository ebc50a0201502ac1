#!/usr/bin/env python3
"""Size of the firmware image by source file and folder, from the linker's map.

    scripts/size-report.py [MAP]      default: build/footprint/PlatformConsole.map

The image (build/PlatformConsole.efi) is linked with link-time optimisation, which inlines across
files and so hides which source each byte came from. Its size and sections come first, read from
the file, with the signed image (PlatformConsole.signed.efi) when the build signs it, then the sizes of the kit built beside it: the dependency expression
(PlatformConsole.depex), the firmware file holding the image (PlatformConsole.ffs) and the firmware
volume holding that file (PlatformConsole.fv). The rows come from the footprint link (build/footprint/), the same sources linked
without it: for each source file whose object the link took, the bytes it puts in the image as code (.text),
read-only data (.rdata) and data (.data, with zero-filled .bss counted here too), then the same
per folder and for the whole image. The last column, "compiled", is the code the file's object
holds before the linker drops what nothing references: what the file would cost if every one of
its functions were used. Every object given to the linker appears in its map (at least with an
empty .text section), so new sources show up without any change here.
"""

import os
import struct
import sys

CODE, RODATA, DATA = "code", "rodata", "data"
KINDS = (CODE, RODATA, DATA)
OUTPUT_KIND = {".text": CODE, ".rdata": RODATA, ".data": DATA, ".bss": DATA}
OBJECT_DIR = "image-obj"
SIGNED_FILE = "PlatformConsole.signed.efi"
KIT_FILES = (
    ("PlatformConsole.depex", "the DXE dependency expression"),
    ("PlatformConsole.ffs", "the firmware file (dependency, PE32, UI and version sections)"),
    ("PlatformConsole.fv", "a firmware volume holding the file"),
)


def source_of(object_path):
    """base/Print.cpp for .../image-obj/base/Print.cpp.obj; the path itself for anything else."""
    parts = object_path.replace("\\", "/").split("/")
    if OBJECT_DIR in parts:
        parts = parts[len(parts) - parts[::-1].index(OBJECT_DIR):]
    name = "/".join(parts)
    return name[:-4] if name.endswith(".obj") else name


def read_map(path):
    """Per-source byte counts by kind, output-section sizes, and the objects named."""
    sizes, sections, objects = {}, {}, {}
    current = None
    with open(path, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            fields = line.split()
            if len(fields) < 4 or fields[0] == "Address":
                continue
            try:
                size = int(fields[1], 16)
            except ValueError:
                continue
            where = fields[3]
            if len(fields) == 4 and where.startswith("."):
                current = where
                sections[current] = size
                continue
            if ":(" not in where or current is None:
                continue  # a symbol line: its section was counted already
            object_path = where[: where.rindex(":(")]
            kind = OUTPUT_KIND.get(current)
            if kind is None:
                continue
            source = source_of(object_path)
            objects[source] = object_path
            sizes.setdefault(source, dict.fromkeys(KINDS, 0))[kind] += size
    return sizes, sections, objects


def compiled_code(object_path):
    """Bytes of code sections in a COFF object, whether referenced or not; None if unreadable."""
    IMAGE_SCN_CNT_CODE = 0x20
    try:
        with open(object_path, "rb") as stream:
            data = stream.read()
        count = struct.unpack_from("<H", data, 2)[0]
        optional = struct.unpack_from("<H", data, 16)[0]
        total = 0
        for index in range(count):
            header = 20 + optional + 40 * index
            raw_size = struct.unpack_from("<I", data, header + 16)[0]
            flags = struct.unpack_from("<I", data, header + 36)[0]
            if flags & IMAGE_SCN_CNT_CODE:
                total += raw_size
        return total
    except (OSError, struct.error):
        return None


def image_sections(path):
    """(name, bytes in memory) for each section of a PE image; empty if unreadable."""
    try:
        with open(path, "rb") as stream:
            data = stream.read()
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        count = struct.unpack_from("<H", data, pe + 6)[0]
        optional = struct.unpack_from("<H", data, pe + 20)[0]
        out = []
        for index in range(count):
            header = pe + 24 + optional + 40 * index
            name = data[header:header + 8].rstrip(b"\0").decode("ascii", "replace")
            out.append((name, struct.unpack_from("<I", data, header + 8)[0]))
        return out
    except (OSError, struct.error):
        return []


def certificate_table_size(path):
    """Bytes of a PE image's certificate table (its signatures); 0 if none or unreadable."""
    try:
        with open(path, "rb") as stream:
            data = stream.read()
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        return struct.unpack_from("<I", data, pe + 24 + 112 + 4 * 8 + 4)[0]
    except (OSError, struct.error):
        return 0


def row(label, counts, compiled):
    total = sum(counts[kind] for kind in KINDS)
    shown = "" if compiled is None else f"{compiled:,}"
    return (f"{label:<40} {counts[CODE]:>8,} {counts[RODATA]:>8,} {counts[DATA]:>8,} "
            f"{total:>8,} {shown:>10}")


def main(argv):
    if len(argv) > 2 or (len(argv) == 2 and argv[1] in ("-h", "--help")):
        print(__doc__.strip())
        return 0 if len(argv) == 2 else 2
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    map_path = argv[1] if len(argv) == 2 else os.path.join(root, "build", "footprint",
                                                                  "PlatformConsole.map")
    if not os.path.isfile(map_path):
        print(f"size-report: no map at {map_path}; build the image first (scripts/build.sh)",
              file=sys.stderr)
        return 1
    sizes, sections, objects = read_map(map_path)
    compiled = {source: compiled_code(path) for source, path in objects.items()}

    footprint = map_path[:-4] + ".efi" if map_path.endswith(".map") else None
    image = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(map_path))),
                         "PlatformConsole.efi")
    if os.path.isfile(image) and footprint and os.path.abspath(footprint) != image:
        print(f"{os.path.basename(image)}: {os.path.getsize(image):,} bytes in the file, "
              "linked with link-time optimisation")
        listed = "  ".join(f"{name} {size:,}" for name, size in image_sections(image))
        print(f"image sections: {listed}")
        signed = os.path.join(os.path.dirname(image), SIGNED_FILE)
        if os.path.isfile(signed):
            size = os.path.getsize(signed)
            if os.path.getmtime(signed) < os.path.getmtime(image):
                print(f"{SIGNED_FILE}: {size:,} bytes, older than the image: not signed again "
                      "since (is signing still configured?)")
            else:
                print(f"{SIGNED_FILE}: {size:,} bytes, the image signed by sbsign "
                      f"(signature {certificate_table_size(signed):,} bytes)")
        for name, what in KIT_FILES:
            path = os.path.join(os.path.dirname(image), name)
            if os.path.isfile(path):
                print(f"{name}: {os.path.getsize(path):,} bytes, {what}")
        print()
        if os.path.isfile(footprint):
            print(f"By source, from the footprint link ({os.path.getsize(footprint):,} bytes "
                  "in the file, the same sources without link-time optimisation):")
    elif footprint and os.path.isfile(footprint):
        print(f"{os.path.basename(footprint)}: {os.path.getsize(footprint):,} bytes in the file")
    print(f"{'':<40} {'in the link':>35} {'compiled':>10}")
    header = f"{'source':<40} {'code':>8} {'rodata':>8} {'data':>8} {'total':>8} {'code':>10}"
    print(header)
    print("-" * len(header))
    for source in sorted(sizes):
        print(row(source, sizes[source], compiled.get(source)))

    folders = {}
    folder_compiled = {}
    for source, counts in sizes.items():
        folder = source.split("/")[0] + "/" if "/" in source else "(top)"
        into = folders.setdefault(folder, dict.fromkeys(KINDS, 0))
        for kind in KINDS:
            into[kind] += counts[kind]
        if compiled.get(source) is not None:
            folder_compiled[folder] = folder_compiled.get(folder, 0) + compiled[source]
    print()
    print(f"{'folder':<40} {'code':>8} {'rodata':>8} {'data':>8} {'total':>8} {'code':>10}")
    print("-" * len(header))
    for folder in sorted(folders):
        print(row(folder, folders[folder], folder_compiled.get(folder)))

    everything = dict.fromkeys(KINDS, 0)
    for counts in sizes.values():
        for kind in KINDS:
            everything[kind] += counts[kind]
    print("-" * len(header))
    print(row("all sources", everything, sum(c for c in compiled.values() if c is not None)))
    listed = "  ".join(f"{name} {size:,}" for name, size in sections.items())
    print(f"\nfootprint sections: {listed}  (in all {sum(sections.values()):,} bytes)")
    print("beyond the sources' bytes: alignment between them, and what the linker makes (.reloc)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
