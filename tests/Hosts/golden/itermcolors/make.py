#!/usr/bin/env python3
# Writes the colour-scheme samples of the theme import tests (run from this folder).
import plistlib
import struct


def colour(r, g, b, **extra):
    d = {"Red Component": r, "Green Component": g, "Blue Component": b,
         "Alpha Component": 1.0, "Color Space": "sRGB"}
    d.update(extra)
    return d


full = {
    "Foreground Color": colour(1.0, 1.0, 1.0),
    "Background Color": colour(0.5, 0.0019, 0.002),
    # An integer component, a text component (not a number: 0) and a missing one.
    "Cursor Color": {"Red Component": 1, "Green Component": "0.5"},
    "Ansi 0 Color": colour(0.1, 0.1, 0.1),
}
with open("Ozean.itermcolors", "wb") as f:
    plistlib.dump(full, f, fmt=plistlib.FMT_XML)
with open("Ozean.binary.itermcolors", "wb") as f:
    plistlib.dump(full, f, fmt=plistlib.FMT_BINARY)
with open("OhneCursor.itermcolors", "wb") as f:
    plistlib.dump({"Foreground Color": colour(0.0, 0.0, 0.0), "Background Color": "kein Dict"}, f)
with open("Leer.itermcolors", "wb") as f:
    plistlib.dump({}, f)
with open("Liste.itermcolors", "wb") as f:
    plistlib.dump([colour(1.0, 1.0, 1.0)], f)
with open("Ausreisser.itermcolors", "wb") as f:
    plistlib.dump({"Foreground Color": colour(1.5, -0.2, float("nan")),
                   "Background Color": colour(1e300, -1e300, float("inf"))}, f, fmt=plistlib.FMT_BINARY)
with open("Text.itermcolors", "wb") as f:
    f.write("Foreground Color = Weiß\n".encode())
with open("Halb.itermcolors", "wb") as f:
    f.write(plistlib.dumps(full, fmt=plistlib.FMT_XML)[:300])
with open("Halb.binary.itermcolors", "wb") as f:
    f.write(plistlib.dumps(full, fmt=plistlib.FMT_BINARY)[:-20])
# One array that contains itself.
with open("Schleife.itermcolors", "wb") as f:
    f.write(b"bplist00" + bytes([0xA1, 0x00]) + bytes([8]) +
            bytes(6) + bytes([1, 1]) + struct.pack(">QQQ", 1, 0, 10))
