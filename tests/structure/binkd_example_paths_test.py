#!/usr/bin/env python3
"""The example binkd node and the README name the same files: the example's
velt.cfg names them from the node's directory (/var/spool/fido/velt, where
"Setting up a node" puts it), binkd.cfg.example and the README's "With
binkd" by their whole paths. The history file of PATH: is binkd.cfg's
binlog file in all three, the warnings' directory of the first ASSHOLE:
rule is the README's, and the README's BSO: is the outbound of
binkd.cfg.example's domain line."""
import os
import re
import sys

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NODE_DIR = "/var/spool/fido/velt"


def read(*parts):
    with open(os.path.join(root, *parts), encoding="utf-8", errors="replace") as f:
        return f.read()


def words(lines, keyword):
    """The words after the first line that starts with the keyword."""
    for line in lines:
        line = line.split(";", 1)[0].split("#", 1)[0].strip()
        if line.split(" ", 1)[0] == keyword:
            return line.split()[1:]
    return None


def from_node_dir(name):
    return name if name.startswith("/") else os.path.join(NODE_DIR, name)


failures = []


def same(what, expected, found):
    if expected != found:
        failures.append(f"{what}: {expected!r} and {found!r}")


example = read("examples", "binkd-node", "velt.cfg").splitlines()
binkd_cfg = read("examples", "binkd-node", "binkd.cfg.example").splitlines()
readme = read("README.md")
section = re.search(r"^## With binkd\n(.*?)^#", readme, re.M | re.S)
if not section:
    failures.append("README.md has no section 'With binkd'")
else:
    blocks = [line.strip() for line in section.group(1).splitlines() if line.startswith("    ")]
    readme_path = (words(blocks, "PATH:") or [None])[0]
    readme_rule = words(blocks, "ASSHOLE:")
    readme_bso = (words(blocks, "BSO:") or [None])[0]
    readme_binlog = (words(blocks, "binlog") or [None])[0]
    binkd_binlog = (words(binkd_cfg, "binlog") or [None])[0]
    binkd_domain = words(binkd_cfg, "domain")
    example_path = (words(example, "PATH:") or [None])[0]
    example_rule = words(example, "ASSHOLE:")

    same("the history: binkd.cfg.example's binlog, the example's PATH:", binkd_binlog,
         from_node_dir(example_path or ""))
    same("the history: the README's PATH:, the example's PATH:", readme_path, from_node_dir(example_path or ""))
    same("the history: the README's binlog, its PATH:", readme_binlog, readme_path)
    if not readme_rule or not example_rule or len(readme_rule) < 4 or len(example_rule) < 4:
        failures.append(f"a first ASSHOLE: rule with a directory: README {readme_rule}, example {example_rule}")
    else:
        same("the warnings' directory: the README's first rule, the example's", readme_rule[3],
             from_node_dir(example_rule[3]))
    same("binkd's outbound: binkd.cfg.example's domain line, the README's BSO:",
         binkd_domain[1] if binkd_domain and len(binkd_domain) > 1 else None, readme_bso)

# Every other mention of a binkd.cfg line, in a comment of the example's
# velt.cfg or in the README, names the same file as binkd.cfg.example.
binkd_lines = {}
for line in binkd_cfg:
    parts = line.lstrip("#").split()
    if len(parts) == 2 and parts[0] in ("fdinhist", "binlog") and parts[1].startswith("/"):
        binkd_lines[parts[0]] = parts[1]
for name, text in (("examples/binkd-node/velt.cfg", "\n".join(example)), ("README.md", readme)):
    for keyword, path in re.findall(r"\b(fdinhist|binlog) (/[^\s\"`)]+)", text):
        if keyword in binkd_lines:
            same(f"{name}: binkd.cfg's {keyword} line, binkd.cfg.example's", binkd_lines[keyword], path)

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
