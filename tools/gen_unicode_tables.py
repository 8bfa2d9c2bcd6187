#!/usr/bin/env python3
"""Writes src/text/unicode_tables.inc from the Unicode Character Database.

Usage (from the repository root):
    python3 tools/gen_unicode_tables.py [--ucd-dir /usr/share/unicode] [--output src/text/unicode_tables.inc]

The database files come from Debian's unicode-data package. The build never runs this script; the
generated file is committed, so rerun it (and commit the result) when moving to a newer Unicode
version.
"""

import argparse
import os
import re
import sys

MAX_CODE_POINT = 0x10FFFF


def data_lines(path):
    """Yields the semicolon-separated fields of each data line, comments stripped."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def file_version(path):
    with open(path, encoding="utf-8") as f:
        first = f.readline().strip()
    m = re.match(r"#\s*\S+-(\d+\.\d+\.\d+)\.txt", first)
    return m.group(1) if m else "unknown"


def property_code_points(path, name):
    """All code points listed with the binary property `name` in a PropList-style file."""
    points = set()
    for fields in data_lines(path):
        if len(fields) < 2 or fields[1] != name:
            continue
        lo, _, hi = fields[0].partition("..")
        for cp in range(int(lo, 16), int(hi or lo, 16) + 1):
            points.add(cp)
    if not points:
        sys.exit(f"error: no code points with property {name} in {path}")
    return points


def to_ranges(points):
    ranges = []
    for cp in sorted(points):
        if ranges and ranges[-1][1] + 1 == cp:
            ranges[-1][1] = cp
        else:
            ranges.append([cp, cp])
    return ranges


def lowercase_mapping(unicode_data, special_casing):
    """Default full lowercase mapping: code point -> tuple of code points, only where it changes."""
    mapping = {}
    for fields in data_lines(unicode_data):
        cp = int(fields[0], 16)
        lower = fields[13]
        if lower:
            mapping[cp] = (int(lower, 16),)

    for fields in data_lines(special_casing):
        # code; lower; title; upper; [condition list;]
        conditions = fields[4] if len(fields) > 4 else ""
        if conditions:
            # Language-specific and context-dependent entries are not part of the default
            # mapping; the only context rule we need (final sigma) is applied in code.
            continue
        cp = int(fields[0], 16)
        lower = tuple(int(x, 16) for x in fields[1].split())
        if lower == (cp,):
            mapping.pop(cp, None)
        else:
            mapping[cp] = lower
    return mapping


def lowercase_runs(single):
    """Packs cp -> lower (single code point) into runs (first, last, stride, delta).

    Upper/lower pairs mostly come either as contiguous blocks with a shared offset or as
    alternating capital/small pairs, so stride 1 and stride 2 runs cover nearly everything.
    """
    cps = sorted(single)
    runs = []
    i = 0
    while i < len(cps):
        first = cps[i]
        delta = single[first] - first
        stride = 1
        if i + 1 < len(cps):
            nxt = cps[i + 1]
            if nxt - first in (1, 2) and single[nxt] - nxt == delta:
                stride = nxt - first
        last = first
        j = i + 1
        while j < len(cps) and cps[j] == last + stride and single[cps[j]] - cps[j] == delta:
            last = cps[j]
            j += 1
        runs.append((first, last, stride, delta))
        i = j
    return runs


def check_runs(runs, single):
    expanded = {}
    for first, last, stride, delta in runs:
        for cp in range(first, last + 1, stride):
            expanded[cp] = cp + delta
    if expanded != single:
        sys.exit("error: lowercase runs do not reproduce the mapping")
    for (_, last, _, _), (first, _, _, _) in zip(runs, runs[1:]):
        if first <= last:
            sys.exit("error: lowercase runs overlap")


def hex_cp(cp):
    return f"0x{cp:04X}"


def emit_ranges(out, name, ranges, per_line=4):
    out.append(f"constexpr CodePointRange {name}[] = {{")
    for i in range(0, len(ranges), per_line):
        chunk = ranges[i:i + per_line]
        out.append("    " + " ".join(f"{{{hex_cp(lo)}, {hex_cp(hi)}}}," for lo, hi in chunk))
    out.append("};")
    out.append("")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ucd-dir", default="/usr/share/unicode")
    parser.add_argument("--output", default=os.path.join("src", "text", "unicode_tables.inc"))
    args = parser.parse_args()

    ucd = lambda name: os.path.join(args.ucd_dir, name)
    unicode_data = ucd("UnicodeData.txt")
    special_casing = ucd("SpecialCasing.txt")
    prop_list = ucd("PropList.txt")
    derived_core = ucd("DerivedCoreProperties.txt")

    version = file_version(derived_core)
    white_space = to_ranges(property_code_points(prop_list, "White_Space"))
    cased = to_ranges(property_code_points(derived_core, "Cased"))
    case_ignorable = to_ranges(property_code_points(derived_core, "Case_Ignorable"))

    mapping = lowercase_mapping(unicode_data, special_casing)
    single = {cp: low[0] for cp, low in mapping.items() if len(low) == 1}
    multi = {cp: low for cp, low in mapping.items() if len(low) > 1}
    max_expansion = 3
    if any(len(low) > max_expansion for low in multi.values()):
        sys.exit("error: a lowercase expansion is longer than the table allows")
    runs = lowercase_runs(single)
    check_runs(runs, single)

    out = [
        "// GENERATED FILE - do not edit by hand.",
        f"// Produced by: python3 tools/gen_unicode_tables.py  (Unicode {version}, from Debian's",
        "// unicode-data package in /usr/share/unicode). Included by src/text/unicode.cpp, which",
        "// declares CodePointRange, LowercaseRun and LowercaseExpansion.",
        "",
        f"constexpr char unicode_tables_version[] = \"{version}\";",
        "",
        f"// White_Space: {len(white_space)} ranges.",
    ]
    emit_ranges(out, "white_space_ranges", white_space)
    out.append(f"// Cased: {len(cased)} ranges.")
    emit_ranges(out, "cased_ranges", cased)
    out.append(f"// Case_Ignorable: {len(case_ignorable)} ranges.")
    emit_ranges(out, "case_ignorable_ranges", case_ignorable)

    out.append(f"// Lowercase mappings to one code point: {len(runs)} runs covering "
               f"{len(single)} code points.")
    out.append("// {first, last, stride, delta}: every stride-th code point from first to last "
               "maps to itself + delta.")
    out.append("constexpr LowercaseRun lowercase_runs[] = {")
    for i in range(0, len(runs), 3):
        chunk = runs[i:i + 3]
        out.append("    " + " ".join(
            f"{{{hex_cp(f)}, {hex_cp(l)}, {s}, {d}}}," for f, l, s, d in chunk))
    out.append("};")
    out.append("")

    out.append(f"// Lowercase mappings to several code points: {len(multi)} entries.")
    out.append("constexpr LowercaseExpansion lowercase_expansions[] = {")
    for cp in sorted(multi):
        low = multi[cp]
        padded = list(low) + [0] * (max_expansion - len(low))
        out.append(f"    {{{hex_cp(cp)}, {len(low)}, {{{', '.join(hex_cp(x) for x in padded)}}}}},")
    out.append("};")

    text = "\n".join(out) + "\n"
    with open(args.output, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    print(f"wrote {args.output}: White_Space {len(white_space)} ranges, Cased {len(cased)}, "
          f"Case_Ignorable {len(case_ignorable)}, lowercase {len(runs)} runs "
          f"({len(single)} code points) + {len(multi)} expansions")


if __name__ == "__main__":
    main()
