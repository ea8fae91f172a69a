"""Checks the debug data a Windows program carries for its crash reports:
one section .qvdebug holding the data (its magic), the last of the image
and adjacent to the one before, as the loader wants sections; and the same
of a copy stripped of everything else, once the build's tool has moved the
data to follow what is left, the data unchanged.
  debug_data_check.py <program.exe> <strip> <objcopy> <crashreport_debugdata>"""
import os
import subprocess
import sys
import tempfile

import pefile

NAME = b".qvdebug"
MAGIC = b"QVDEBUG\0"


def check(path, stripped=False):
    pe = pefile.PE(path)
    names = [s.Name.rstrip(b"\0") for s in pe.sections]
    problems = []
    if names.count(NAME) != 1:
        return [f"{path}: {names.count(NAME)} sections {NAME.decode()}"]
    if names[-1] != NAME:
        problems.append(f"{path}: {NAME.decode()} is not the last section: {names}")
    alignment = pe.OPTIONAL_HEADER.SectionAlignment
    ends = [s.VirtualAddress + max(s.Misc_VirtualSize, 1) for s in pe.sections[:-1]]
    expected = (max(ends) + alignment - 1) // alignment * alignment
    data = pe.sections[-1]
    if data.VirtualAddress != expected:
        problems.append(f"{path}: the data is at {data.VirtualAddress:#x}, not after the others at {expected:#x}")
    if data.VirtualAddress + data.Misc_VirtualSize > pe.OPTIONAL_HEADER.SizeOfImage:
        problems.append(f"{path}: the data lies beyond the image's size")
    if not data.get_data()[: len(MAGIC)] == MAGIC:
        problems.append(f"{path}: the section does not hold the data")
    discardable = 0x02000000
    if stripped and any(n != b".reloc" and s.Characteristics & discardable for n, s in zip(names, pe.sections)):
        problems.append(f"{path}: still carries DWARF")
    return problems


def data_of(path):
    pe = pefile.PE(path)
    section = pe.sections[-1]
    return section.get_data()[: section.Misc_VirtualSize]


def main():
    program, strip, objcopy, tool = sys.argv[1:5]
    problems = check(program)
    with tempfile.TemporaryDirectory() as folder:
        stripped = os.path.join(folder, "stripped.exe")
        subprocess.run([strip, "--strip-all", "-o", stripped, program], check=True)
        subprocess.run([tool, "--objcopy", objcopy, "--root", folder, stripped], check=True)
        problems += check(stripped, stripped=True)
        if not problems and data_of(stripped) != data_of(program):
            problems.append(f"{stripped}: the data is not the program's")
    for problem in problems:
        print("FAIL", problem)
    print(f"{'FAIL' if problems else 'ok'}: the debug data of {program}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
