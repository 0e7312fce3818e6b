"""Makes the three font assets the static package lacks from the family's variable font.

usage: derive_fonts.py <latin full variable font as TrueType> <output folder>

The build turns the package's woff2 into TrueType with woff2_decompress first (the fontTools of Debian 12
rejects this file's transformed glyph table). GoogleSansFlex.ttf is that variable font; the italic faces are static instances of it at
slant -10, weight 400 and 700, with every other axis at its default.
"""
import os
import shutil
import sys

from fontTools.ttLib import TTFont
from fontTools.varLib import instancer


def save(font, path):
    tmp = path + ".tmp"
    font.save(tmp)
    os.replace(tmp, path)


def mark_style(font, bold):
    # Text systems pick faces by these bits and names, not by the outlines.
    style = "Bold Italic" if bold else "Italic"
    os2 = font["OS/2"]
    os2.fsSelection = (os2.fsSelection & ~((1 << 6) | (1 << 5))) | 1 | ((1 << 5) if bold else 0)
    os2.usWeightClass = 700 if bold else 400
    font["head"].macStyle = 2 | (1 if bold else 0)
    names = font["name"]
    family = names.getDebugName(1) or "Google Sans Flex"
    for record in list(names.names):
        if record.nameID in (2, 4, 6, 16, 17):
            names.removeNames(nameID=record.nameID)
    names.setName(family, 16, 3, 1, 0x409)
    names.setName(style, 2, 3, 1, 0x409)
    names.setName(style, 17, 3, 1, 0x409)
    names.setName(family + " " + style, 4, 3, 1, 0x409)
    names.setName(family.replace(" ", "") + "-" + style.replace(" ", ""), 6, 3, 1, 0x409)


def main():
    source, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    shutil.copyfile(source, os.path.join(out, "GoogleSansFlex.ttf.tmp"))
    os.replace(os.path.join(out, "GoogleSansFlex.ttf.tmp"), os.path.join(out, "GoogleSansFlex.ttf"))
    for weight, name in ((400, "GoogleSansFlex-Italic.ttf"), (700, "GoogleSansFlex-BoldItalic.ttf")):
        font = TTFont(source)
        limits = {axis.axisTag: axis.defaultValue for axis in font["fvar"].axes}
        limits["slnt"] = -10
        limits["wght"] = weight
        static = instancer.instantiateVariableFont(font, limits, updateFontNames=False)
        mark_style(static, bold=weight == 700)
        save(static, os.path.join(out, name))


if __name__ == "__main__":
    main()
