"""Gives the 32-bit programs of a 64-bit Wine prefix the COM classes its
64-bit half registered: copies the class keys of system.reg into the 32-bit
view (Software\\Classes\\Wow6432Node), where the prefix has them empty when
no 32-bit Wine made it. Keys already there are kept. The paths need no change:
a 32-bit process sees system32 as syswow64. Wine's server must not run (it
writes system.reg back when it ends).
  wow64_classes.py <prefix>/system.reg"""
import re
import sys

# The parts of Software\Classes that Windows keeps apart for 32-bit programs.
SEPARATE = ("clsid", "interface", "typelib", "appid", "protocols", "mediafoundation", "media type", "directshow")
CLASSES = "software\\\\classes\\\\"


def main(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as file:
        text = file.read()
    _, *sections = re.split(r"(?m)^(?=\[)", text)
    names = {section[1:].split("]", 1)[0].lower() for section in sections}
    copies = []
    for section in sections:
        name, rest = section[1:].split("]", 1)
        below = name[len(CLASSES):]
        if not name.lower().startswith(CLASSES) or below.split("\\\\", 1)[0].lower() not in SEPARATE:
            continue
        copy = "Software\\\\Classes\\\\Wow6432Node\\\\" + below
        if copy.lower() not in names:
            names.add(copy.lower())
            copies.append(f"[{copy}]{rest}")
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as file:
        file.write(text.rstrip("\n") + "\n\n" + "".join(copies))
    print(f"{len(copies)} class keys copied to the 32-bit view")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
