#!/usr/bin/env python3
"""Prints the unity groups of a test folder for vandrel_unity_groups().

Files go together only when no name declared at namespace scope in one (a type,
a function, a variable, an alias) is declared in another or in a header another
includes, none defines a macro and none holds main(). (Qt's "slots" and "signals"
macros, which would break CacheRing.slots, are off in every test unit:
cmake/Vandrel.cmake.) Groups hold up to --files files and --lines lines, in name
order. Usage: cmake/unity-groups.py tests/engine [--files 6] [--lines 2400]
prints the lines to put into vandrel_unity_groups(<target> ...); with --update
it writes them into the folder's CMakeLists.txt (the folder's one test
executable, or the one its vandrel_unity_groups() names).
"""
import argparse
import glob
import os
import re

KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "decltype", "alignof", "static_assert",
            "operator", "TEST", "TEST_F", "TEST_P", "TYPED_TEST", "INSTANTIATE_TEST_SUITE_P",
            "TYPED_TEST_SUITE", "REGISTER_TYPED_TEST_SUITE_P", "TYPED_TEST_SUITE_P", "TYPED_TEST_P",
            "INSTANTIATE_TYPED_TEST_SUITE_P", "GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST", "Q_OBJECT",
            "const", "constexpr", "static", "inline", "extern", "struct", "class", "enum", "union", "using",
            "namespace", "template", "typename", "auto", "void", "int", "bool", "char", "double", "float",
            "unsigned", "signed", "long", "short", "std", "size_t", "uint8_t", "int32_t", "uint32_t",
            "int64_t", "uint64_t", "uint16_t", "int16_t", "main"}


def strip(text):
    text = re.sub(r'R"(\w*)\((.|\n)*?\)\1"', '""', text)
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"/\*(.|\n)*?\*/", "", text)
    text = re.sub(r'"(\\.|[^"\\\n])*"', '""', text)
    text = re.sub(r"'(\\.|[^'\\\n])*'", "''", text)
    return text


def declared(path):
    """Names declared at namespace scope, with their namespace (a::b::Name; an
    anonymous namespace adds nothing: a unit has one); "usingns X" for a using
    directive. None when the file cannot share a unit."""
    raw = open(path, errors="replace").read()
    if re.search(r"^\s*#\s*define\b", raw, re.M) or re.search(r"\bint\s+main\s*\(", raw):
        return None
    text = "\n".join(l for l in strip(raw).split("\n") if not l.lstrip().startswith("#"))
    names = set()
    stack = []  # a namespace's name ("" when anonymous), or None for any other brace
    statement = ""
    i = 0
    while i < len(text):
        ch = text[i]
        at_ns = None not in stack
        prefix = "::".join(n for n in stack if n)
        if ch == "{":
            if at_ns:
                head = statement.strip()
                m = re.match(r"^(inline\s+)?namespace(?:\s+([\w:]+))?\s*$", head)
                if m:
                    stack.append("" if m.group(1) or not m.group(2) else m.group(2))
                else:
                    collect(head, names, True, prefix)
                    stack.append(None)
                statement = ""
            else:
                stack.append(None)
        elif ch == "}":
            if stack:
                stack.pop()
            if None not in stack:
                statement = ""
        elif ch == ";":
            if at_ns:
                collect(statement.strip(), names, False, prefix)
                statement = ""
        elif at_ns:
            statement += ch
        i += 1
    return names


def collect(head, names, body, prefix=""):
    def q(name):
        return prefix + "::" + name if prefix else name

    head = re.sub(r"\s+", " ", head)
    m = re.match(r"^using namespace ([\w:]+)$", head)
    if m:
        names.add("usingns " + m.group(1).lstrip(":"))
        return
    # A using declaration may be repeated: the same one in two files is no clash.
    m = re.match(r"^using ((?:\w+::)+(\w+))$", head)
    if m:
        names.add("alias " + q(m.group(2)) + "=" + m.group(1))
        return
    if not head or head.startswith(("using namespace", "extern \"\"", "template <")) and "(" not in head and not re.search(r"\b(class|struct)\b", head):
        if not head.startswith("template"):
            return
    m = re.match(r"^namespace (\w+) ?= ?(.+)$", head)
    if m:
        names.add("alias " + q(m.group(1)) + "=" + m.group(2).replace(" ", ""))
        return
    m = re.match(r"^using (\w+) ?=", head)
    if m:
        names.add(q(m.group(1)))
        return
    # A forward declaration (class QLabel;) may be repeated anywhere.
    if not body and re.match(r"^(?:class|struct|union|enum(?: class| struct)?) \w+(?: ?: ?[\w:]+)?$", head):
        return
    m = re.search(r"\b(?:class|struct|enum(?: class)?|union) (\w+)\b", head)
    if m and "(" not in head.split(m.group(0))[0]:
        names.add(q(m.group(1)))
        return
    if re.match(r"^[A-Z_]+\(", head):  # TEST(...) and the like
        return
    # A function: the name before the first parenthesis; a variable: the name
    # before =, { or [.
    m = re.match(r"^[^=({\[]*?\b(\w+) ?\(", head)
    if m and m.group(1) not in KEYWORDS:
        names.add(q(m.group(1)))
        return
    m = re.match(r"^[^=({\[]*?\b(\w+) ?(?:=|\[|\{|$)", head)
    if m and m.group(1) not in KEYWORDS:
        names.add(q(m.group(1)))


def directives(names):
    return {n[8:] for n in names if n.startswith("usingns ")}


def visible(names, using):
    """names as a unit with the using directives using sees them: a name of a
    namespace named in a directive also without its namespace."""
    out = {n for n in names if not n.startswith("usingns ")}
    for n in list(out):
        alias = n.startswith("alias ")
        key = n[6:].split("=")[0] if alias else n
        if "::" not in key:
            continue
        space, bare = key.rsplit("::", 1)
        if any(space == u or space.endswith("::" + u) or u.endswith("::" + space) for u in using):
            out.add("alias " + bare + "=" + n.split("=", 1)[1] if alias else bare)
    return out


def visible_origin(origin, using):
    out = {}
    for n, headers in origin.items():
        for v in visible({n}, using):
            out.setdefault(v, set()).update(headers)
    return out


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_by_name = None


def header_named(name, beside):
    global _by_name
    if os.path.isfile(os.path.join(beside, name)):
        return os.path.join(beside, name)
    if _by_name is None:
        _by_name = {}
        for dirpath, dirnames, filenames in os.walk(ROOT):
            dirnames[:] = [d for d in dirnames if not d.startswith((".", "build"))]
            for f in filenames:
                if f.endswith(".h"):
                    _by_name.setdefault(f, os.path.join(dirpath, f))
    return _by_name.get(os.path.basename(name))


def header_names(path, seen=None, origin=None):
    """Names the local headers path includes declare, those they include too;
    origin (when given) gets the headers that declare each name."""
    seen = set() if seen is None else seen
    names = set()
    for name in re.findall(r'^\s*#\s*include\s*"([^"]+)"', open(path, errors="replace").read(), re.M):
        header = header_named(name, os.path.dirname(path))
        if header and header not in seen:
            seen.add(header)
            own = declared(header) or set()
            if origin is not None:
                for n in own:
                    origin.setdefault(n, set()).add(header)
            names |= own | header_names(header, seen, origin)
    return names


def headers_clash(a, b):
    """Two headers that declare the same name cannot meet in one unit."""
    for n in a.keys() & b.keys():
        if not n.startswith(("alias ", "usingns ")) and a[n] != b[n]:
            return True
    return False


def clash(a, b):
    for n in a & b:
        if not n.startswith("alias "):
            return True
    alias_a = {n.split("=")[0]: n for n in a if n.startswith("alias ")}
    for n in b:
        if n.startswith("alias ") and n.split("=")[0] in alias_a and alias_a[n.split("=")[0]] != n:
            return True
    plain_a = {n for n in a if not n.startswith("alias ")}
    plain_b = {n for n in b if not n.startswith("alias ")}
    for n in b:
        if n.startswith("alias ") and n[6:].split("=")[0] in plain_a:
            return True
    for n in a:
        if n.startswith("alias ") and n[6:].split("=")[0] in plain_b:
            return True
    return False


def main():
    p = argparse.ArgumentParser()
    p.add_argument("folder")
    p.add_argument("--files", type=int, default=6)
    p.add_argument("--lines", type=int, default=2400)
    p.add_argument("--pattern", default="*_test.cpp")
    p.add_argument("--update", action="store_true", help="write the groups into the folder's CMakeLists.txt")
    a = p.parse_args()
    groups = []  # [files, names declared, lines, (unused), names declared or included, their headers]
    alone = []
    for path in sorted(glob.glob(os.path.join(a.folder, a.pattern))):
        names = declared(path)
        lines = sum(1 for _ in open(path, errors="replace"))
        if names is None:
            alone.append(os.path.basename(path))
            continue
        origin = {}
        seen = header_names(path, None, origin) | names
        for g in groups:
            using = directives(g[4]) | directives(seen)
            if (len(g[0]) < a.files and g[2] + lines <= a.lines
                    and not clash(visible(g[1], using), visible(seen, using))
                    and not clash(visible(g[4], using), visible(names, using))
                    and not headers_clash(visible_origin(g[5], using), visible_origin(origin, using))):
                g[0].append(os.path.basename(path))
                g[1] |= names
                g[2] += lines
                g[4] |= seen
                for n, hs in origin.items():
                    g[5].setdefault(n, set()).update(hs)
                break
        else:
            groups.append([[os.path.basename(path)], set(names), lines, None, set(seen), dict(origin)])
    lines = ["  GROUP " + " ".join(g[0]) for g in groups if len(g[0]) > 1]
    if a.update:
        update(a.folder, lines)
    else:
        print("\n".join(lines))


BLOCK = re.compile(r"(?:\n# Test files compiled together[^\n]*\n(?:#[^\n]*\n)*)?"
                   r"\n?vandrel_unity_groups\((\S+)[^)]*\)\n")


def update(folder, lines):
    """Replaces (or adds, or removes) the folder's vandrel_unity_groups() call."""
    path = os.path.join(folder, "CMakeLists.txt")
    text = open(path).read()
    m = BLOCK.search(text)
    if m:
        target = m.group(1)
    else:
        targets = re.findall(r"vandrel_gtest\(NAME (\S+)", text)
        if not lines:
            return
        if len(targets) != 1:
            raise SystemExit(f"{path}: {len(targets)} test executables; add vandrel_unity_groups(<target>) by hand")
        target = targets[0]
    block = ""
    if lines:
        name = os.path.relpath(os.path.abspath(folder), ROOT)
        block = ("\n# Test files compiled together, several to a unit (groups from cmake/unity-groups.py\n"
                 f"# {name}; a file in no group compiles alone).\n"
                 f"vandrel_unity_groups({target}\n" + "\n".join(lines) + ")\n")
    if m:
        text = text[:m.start()] + ("\n" if m.start() > 0 and not text[:m.start()].endswith("\n") else "") + block + text[m.end():]
    else:
        text = text.rstrip("\n") + "\n" + block
    open(path, "w").write(text)


if __name__ == "__main__":
    main()
