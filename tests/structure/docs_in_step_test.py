#!/usr/bin/env python3
"""The documentation in step with the programs. What velt reads and what the
build installs is taken from the code itself, so a keyword or a program added
later is held to the same rules the moment it is added:

- every keyword the configuration reader knows (config.h's keyword list and
  the keywords ApplyConfigLine compares with) has a row in README.md's
  configuration reference table and is named in velt.cfg(5);
- every program installed (the install(TARGETS ...) rules) has a manual page
  that names it, is named in README.md's "Install" section, and, apart from
  velt and velt-os2 themselves, in its "Companion tools" section and in
  velt's usage text (src/run/usage.cpp);
- every program of the Windows package (VELT_WINDOWS_PROGRAMS) is named as
  NAME.exe in the Windows README.txt and in README.md's "Windows" section;
- every exit code velt ends with (util/failure.h) has its row in README.md's
  exit-code table, in velt(1)'s EXIT STATUS and in the Windows README.txt;
- every line velt stops with (the "Fail:" lines of the configuration checks)
  and every line that names a lost file stands in README.md's "Exit codes"
  section and in velt(1);
- every line of the scheduler's files the package ships
  (examples/scheduler) but their comments stands in README.md's "Running it
  every day", so that the README shows the files as they are.

Run with the repository root (default: this checkout); prints each gap and
exits 1 when there is one. `--self-test` shows, on scratch copies, that the
check fails when a keyword or a program is left out."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

# The files the check reads, relative to the root.
FILES = (
    "README.md",
    "CMakeLists.txt",
    "tools/CMakeLists.txt",
    "src/config/config.h",
    "src/config/config.cpp",
    "src/util/failure.h",
    "docs/windows/README.txt",
    "examples/scheduler/velt.service",
    "examples/scheduler/velt.timer",
    "examples/scheduler/velt.crontab",
)


def read(root, name):
    with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
        return f.read()


def section(text, heading):
    """The text of a '## heading' section of README.md, up to the next '## '."""
    m = re.search(r"^## " + re.escape(heading) + r"\b.*?\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    return m.group(1) if m else None


def keywords(root):
    header = read(root, "src/config/config.h")
    found = set()
    m = re.search(r"kConfigKeywords\[\]\s*=\s*\{(.*?)\};", header, re.S)
    if m:
        found.update(re.findall(r'"([A-Z_]+:)"', m.group(1)))
    reader = read(root, "src/config/config.cpp")
    found.update(re.findall(r'\bk == "([A-Z_]+:)"', reader))
    return sorted(found)


def installed_programs(root):
    programs = []
    for name in ("CMakeLists.txt", "tools/CMakeLists.txt"):
        for m in re.finditer(r"install\(TARGETS\s+([^)]*?)\s+RUNTIME", read(root, name)):
            programs += [w for w in m.group(1).split() if not w.startswith("$")]
    return programs


def windows_programs(root):
    text = read(root, "CMakeLists.txt")
    programs = []
    for m in re.finditer(r"(?:set|list\(APPEND)\s*\(?\s*VELT_WINDOWS_PROGRAMS\s+([^)]*)\)", text):
        programs += m.group(1).split()
    return programs


def stop_lines(root):
    lines = re.findall(r'"(Fail: [^"]+)"', read(root, "src/config/config.cpp"))
    for name in sorted(os.listdir(os.path.join(root, "src", "run"))):
        if name.endswith(".cpp"):
            text = read(root, os.path.join("src", "run", name))
            lines += re.findall(r'"(Not [a-z ]+: )"', text) + re.findall(r'"(Result: [^"]+)"', text)
    return sorted(set(lines))


def exit_code_values(root):
    m = re.search(r"enum class ExitCode[^{]*\{(.*?)\};", read(root, "src/util/failure.h"), re.S)
    return sorted({int(v) for v in re.findall(r"=\s*(\d+)", m.group(1))}) if m else []


def man_text(root, page):
    path = os.path.join(root, "man", page)
    if not os.path.exists(path):
        return None
    text = read(root, os.path.join("man", page))
    # Roff's escapes for the hyphen and quotes, so that a name reads as typed.
    return text.replace("\\-", "-").replace("\\(dq", '"')


def named(text, word):
    return re.search(r"(?<![\w-])" + re.escape(word) + r"(?![\w-])", text) is not None


def gaps(root):
    found = []
    readme = read(root, "README.md")
    reference = section(readme, "Configuration reference") or ""
    rows = set(re.findall(r"^\| `([A-Z_]+:)` \|", reference, re.M))
    velt_cfg_5 = man_text(root, "velt.cfg.5") or ""
    for k in keywords(root):
        if k not in rows:
            found.append(f"README.md: the configuration reference has no row for {k}")
        if k not in velt_cfg_5:
            found.append(f"man/velt.cfg.5 does not name {k}")

    install = section(readme, "Install") or ""
    companions = section(readme, "Companion tools") or ""
    pages = {p: man_text(root, p) for p in os.listdir(os.path.join(root, "man"))}
    usage = read(root, "src/run/usage.cpp")
    for program in installed_programs(root):
        own = pages.get(program + ".1")
        # A program may share another's page (velt-os2 is velt(1)): its NAME line names it.
        if own is None and not any(t and re.search(r"^\.SH NAME\n[^\n]*" + re.escape(program) + r"\b", t, re.M)
                                   for t in pages.values()):
            found.append(f"{program}: no manual page man/{program}.1 and no page that names it")
        if not named(install, "bin/" + program):
            found.append(f"README.md: Install does not name bin/{program}")
        if not named(install, program + "(1)"):
            found.append(f"README.md: Install does not name the manual page {program}(1)")
        if program not in ("velt", "velt-os2") and not named(companions, program):
            found.append(f"README.md: Companion tools does not name {program}")
        if program not in ("velt", "velt-os2") and not named(usage, program):
            found.append(f"src/run/usage.cpp: velt's usage text does not name {program}")

    windows_readme = read(root, "docs/windows/README.txt")
    windows = section(readme, "Windows") or ""
    for program in windows_programs(root):
        if not named(windows_readme, program + ".exe"):
            found.append(f"docs/windows/README.txt does not name {program}.exe")
        if not named(windows, program + ".exe"):
            found.append(f"README.md: Windows does not name {program}.exe")

    exit_codes = section(readme, "Exit codes") or ""
    velt_1 = man_text(root, "velt.1") or ""
    exit_status = re.search(r"^\.SH EXIT STATUS\n(.*?)^\.SH ", velt_1, re.M | re.S)
    for code in exit_code_values(root):
        if not re.search(rf"^\| {code} \|", exit_codes, re.M):
            found.append(f"README.md: the exit-code table has no row for {code}")
        if not exit_status or not re.search(rf"^\.TP\n\.B {code}\n", exit_status.group(1), re.M):
            found.append(f"man/velt.1: EXIT STATUS has no entry for {code}")
        if not re.search(rf"^  {code} +\S", windows_readme, re.M):
            found.append(f"docs/windows/README.txt: the exit codes have no line for {code}")
    for line in stop_lines(root):
        if line not in exit_codes:
            found.append(f"README.md: Exit codes does not give the line {line!r}")
        if line not in velt_1:
            found.append(f"man/velt.1 does not give the line {line!r}")

    every_day = section(readme, "Running it every day") or ""
    shown = {line.strip() for line in every_day.splitlines() if line.startswith("    ")}
    for name in ("velt.service", "velt.timer", "velt.crontab"):
        for line in read(root, os.path.join("examples", "scheduler", name)).splitlines():
            if line.strip() and not line.startswith("#") and line.strip() not in shown:
                found.append(f"README.md: Running it every day does not show the line {line!r} of {name}")
    return found


def scratch_copy(tmp):
    copy = os.path.join(tmp, "tree")
    shutil.rmtree(copy, ignore_errors=True)
    for name in FILES:
        os.makedirs(os.path.dirname(os.path.join(copy, name)), exist_ok=True)
        shutil.copy(os.path.join(ROOT, name), os.path.join(copy, name))
    shutil.copytree(os.path.join(ROOT, "man"), os.path.join(copy, "man"))
    os.makedirs(os.path.join(copy, "src", "run"), exist_ok=True)
    for name in os.listdir(os.path.join(ROOT, "src", "run")):
        shutil.copy(os.path.join(ROOT, "src", "run", name), os.path.join(copy, "src", "run", name))
    return copy


def edit(copy, name, old, new):
    path = os.path.join(copy, name)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if old not in text:
        raise SystemExit(f"self-test: {name} holds no {old!r} to change")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace(old, new))


def self_test():
    """Each change of a scratch copy must give its gap, and the copy as it is none."""
    cases = [
        ("a keyword's row left out of the README",
         lambda c: edit(c, "README.md", "| `BSO:` |", "| BSO |"),
         "README.md: the configuration reference has no row for BSO:"),
        ("a keyword left out of velt.cfg(5)",
         lambda c: edit(c, "man/velt.cfg.5", "WARN_DIGEST:", "WARN-DIGEST"),
         "man/velt.cfg.5 does not name WARN_DIGEST:"),
        ("a keyword the reader learns and no document names",
         lambda c: edit(c, "src/config/config.cpp", '} else if (k == "BSO:") {',
                        '} else if (k == "NEW_KEYWORD:") {\n  } else if (k == "BSO:") {'),
         "README.md: the configuration reference has no row for NEW_KEYWORD:"),
        ("a program installed without a section",
         lambda c: edit(c, "tools/CMakeLists.txt", "install(TARGETS velt-check",
                        "install(TARGETS velt-new velt-check"),
         "README.md: Companion tools does not name velt-new"),
        ("a program installed without a manual page",
         lambda c: os.remove(os.path.join(c, "man", "velt-view.1")),
         "velt-view: no manual page man/velt-view.1 and no page that names it"),
        ("a program left out of Install",
         lambda c: edit(c, "README.md", "`bin/velt-histlist`", "`bin/velt-histlis`"),
         "README.md: Install does not name bin/velt-histlist"),
        ("a line of the unit that the README does not show",
         lambda c: edit(c, "examples/scheduler/velt.service", "UMask=0002", "UMask=0022"),
         "README.md: Running it every day does not show the line 'UMask=0022' of velt.service"),
        ("an exit code without its row",
         lambda c: edit(c, "src/util/failure.h", "kBadHistory = 4,", "kBadHistory = 4,\n  kNewCode = 5,"),
         "README.md: the exit-code table has no row for 5"),
        ("a line velt stops with left out of the exit codes",
         lambda c: edit(c, "src/config/config.cpp", '"Fail: BSO:"', '"Fail: BSO: twice"'),
         "README.md: Exit codes does not give the line 'Fail: BSO: twice'"),
    ]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        base = gaps(scratch_copy(tmp))
        if base:
            failures.append("the scratch copy as it is has gaps: " + "; ".join(base))
        for what, change, expected in cases:
            copy = scratch_copy(tmp)
            change(copy)
            p = subprocess.run([sys.executable, os.path.abspath(__file__), copy], capture_output=True, text=True,
                               timeout=60)
            if p.returncode != 1 or expected not in p.stdout.splitlines():
                failures.append(f"{what}: exit {p.returncode}, expected the line {expected!r}, got:\n{p.stdout}")
    for f in failures:
        print(f)
    return 1 if failures else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = sys.argv[1] if len(sys.argv) > 1 else ROOT
    found = gaps(root)
    for g in found:
        print(g)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
