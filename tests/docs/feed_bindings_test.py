#!/usr/bin/env python3
"""The live feed's C, Python and C# blocks in docs/live-feed.md against include/QvxFeed.h.

  feed_bindings_test.py --source DIR --bin BUILD-BIN --work DIR --winerror WINERROR.H --cc NATIVE-CC
                        --mcs MCS --mono MONO

- The header's prototypes and constants are read from QvxFeed.h (MAKE_HRESULT worked out with
  the values of mingw-w64's winerror.h, which also gives S_OK, E_ABORT and the like).
- Python block: the DLL is loaded by path with CDLL; every function it declares or calls is
  in the header, with argtypes and restype that are right at both widths of Windows, and each
  call passes as many arguments as the prototype takes; every QVX_E_ code is defined, and
  every constant it defines has the header's value as ctypes returns it (a signed 32-bit
  integer for an HRESULT).
- C# block: every DllImport names the DLL, is Cdecl and matches its prototype's types (a
  string Unicode); each call has the prototype's arity; its constants as the header's.
- C block: built by its documented compile line for this build's width, against the import
  library that must lie beside the DLL in bin/, without a warning.
- The Python block runs as written beside a native stand-in library of the same functions
  (feed_stand_in.c), then its pixels() carries bytes, a bytearray (without a copy) and numpy
  arrays (writable, read-only, padded rows, NV12) to Send, and refuses a non-contiguous one.
- The C# block is built by Mono's compiler (warnings as errors) and run by Mono beside the
  same stand-in: no Windows Python or .NET can be had here to run either under Wine.

Prints a line per check and "N passed, N failed"; exits non-zero when one failed.
"""
import argparse
import ast
import os
import re
import runpy
import shlex
import subprocess
import sys
import zlib

RESULTS = []


def check(name, problems):
    problems = [p for p in problems if p]
    RESULTS.append(not problems)
    print(("PASS  " if not problems else "FAIL  ") + name)
    for problem in problems:
        print("        " + problem)


def signed32(value):
    return value - (1 << 32) if value & 0x80000000 else value


# ---------------------------------------------------------------- the header

def strip_c_comments(text):
    return re.sub(r"//[^\n]*", "", re.sub(r"/\*.*?\*/", " ", text, flags=re.S))


def c_type(text):
    return re.sub(r"\s*\*\s*", "*", " ".join(text.split())).strip()


def read_winerror(path):
    values = {}
    for name, value in re.findall(r"^#define\s+(\w+)\s+(.+?)\s*$", open(path, encoding="latin-1").read(), re.M):
        m = re.fullmatch(r"(?:_HRESULT_TYPEDEF_\(|\(\(HRESULT\))?\s*(0x[0-9A-Fa-f]+|\d+)[uUlL]*\)*", value)
        if m and name not in values:
            values[name] = int(m.group(1), 0)
    return values


def read_header(path, winerror):
    text = strip_c_comments(open(path, encoding="utf-8").read())
    functions = {}
    for ret, name, params in re.findall(r"QVX_FEED_API\s+([\w\s*]+?)\s*__cdecl\s+(\w+)\s*\(([^)]*)\)\s*;", text):
        types = []
        for param in params.split(","):
            param = " ".join(param.split())
            if param and param != "void":
                types.append(c_type(re.match(r"(.*?)\w+$", param).group(1)))
        functions[name] = (c_type(ret), types)
    constants = {}
    for name, value in re.findall(r"^#define\s+(QVX_\w+)\s+(.+?)\s*$", text, re.M):
        m = re.fullmatch(r"(0x[0-9A-Fa-f]+|\d+)[uUlL]*", value)
        h = re.fullmatch(r"MAKE_HRESULT\(\s*(\w+)\s*,\s*(\w+)\s*,\s*(0x[0-9A-Fa-f]+|\d+)\s*\)", value)
        if m:
            constants[name] = int(m.group(1), 0)
        elif h:
            constants[name] = (winerror[h.group(1)] << 31) | (winerror[h.group(2)] << 16) | int(h.group(3), 0)
    return functions, constants


def expected_constant(name, header, winerror):
    """The value a binding must give NAME (None: not a name of the header or of winerror.h),
    and whether it is an HRESULT."""
    if name in header:
        return header[name], name.startswith("QVX_E_")
    if name in winerror and re.fullmatch(r"[SE]_\w+", name):
        return winerror[name], True
    return None, False


# ---------------------------------------------------------------- the blocks

def blocks(markdown, language):
    return re.findall(r"^```" + language + r"\n(.*?)^```", markdown, re.S | re.M)


def feed_block(markdown, language):
    found = [b for b in blocks(markdown, language) if "QvxFeedOpen" in b]
    return found[0] if found else None


# Types right for each C type at both widths of Windows (HRESULT and DWORD are 32 bits there).
PY_TYPES = {
    "HRESULT": {"c_int32", "c_long", "c_int", "wintypes.LONG"},
    "int": {"c_int", "c_int32", "wintypes.INT"},
    "DWORD": {"c_uint32", "c_ulong", "c_uint", "wintypes.DWORD", "wintypes.ULONG", "wintypes.UINT"},
    "const wchar_t*": {"c_wchar_p", "wintypes.LPCWSTR", "wintypes.LPWSTR"},
    "const void*": {"c_void_p", "c_char_p", "wintypes.LPCVOID", "wintypes.LPVOID"},
    "QvxFeed*": {"c_void_p", "wintypes.HANDLE", "wintypes.LPVOID"},
    "QvxFeed**": {"POINTER(c_void_p)", "POINTER(wintypes.HANDLE)", "POINTER(wintypes.LPVOID)"},
    "HBITMAP": {"c_void_p", "wintypes.HBITMAP", "wintypes.HANDLE", "wintypes.HGDIOBJ"},
    "void": {"None"},
}
CS_TYPES = {
    "HRESULT": {"int"},
    "int": {"int"},
    "DWORD": {"uint"},
    "const wchar_t*": {"string"},
    "const void*": {"byte[]", "IntPtr", "byte*", "void*"},
    "QvxFeed*": {"IntPtr"},
    "QvxFeed**": {"out IntPtr", "ref IntPtr"},
    "HBITMAP": {"IntPtr"},
    "void": {"void"},
}


def type_problem(table, c, given, where):
    if c not in table:
        return f"{where}: the header's type {c} is not known to this test: add what binds it"
    if given not in table[c]:
        return f"{where}: {given} does not carry {c} at both widths (one of {sorted(table[c])})"
    return None


def check_python_static(code, functions, winerror):
    tree = ast.parse(code)
    problems = []
    aliases = {}
    for node in tree.body:
        if isinstance(node, ast.Assign) and len(node.targets) == 1:
            target, value = node.targets[0], node.value
            if isinstance(target, ast.Name):
                aliases[target.id] = value
            elif isinstance(target, ast.Tuple) and isinstance(value, ast.Tuple) and len(target.elts) == len(value.elts):
                for t, v in zip(target.elts, value.elts):
                    if isinstance(t, ast.Name):
                        aliases[t.id] = v

    def canon(expr, depth=0):
        if isinstance(expr, ast.Name) and expr.id in aliases and depth < 10:
            return canon(aliases[expr.id], depth + 1)
        if isinstance(expr, ast.Call) and ast.unparse(expr.func) in ("ctypes.POINTER", "POINTER"):
            return f"POINTER({canon(expr.args[0], depth + 1)})"
        text = ast.unparse(expr)
        return text[len("ctypes."):] if text.startswith("ctypes.") else text

    dlls = []
    for name, value in aliases.items():
        if isinstance(value, ast.Call):
            loader = canon(value.func)
            if loader in ("CDLL", "WinDLL", "OleDLL", "windll.LoadLibrary", "cdll.LoadLibrary"):
                dlls.append(name)
                if loader in ("WinDLL", "OleDLL"):
                    problems.append(f"{name} is loaded with {loader}, whose calling convention is not the header's C one")
                arg = value.args[0] if value.args else None
                if isinstance(arg, ast.Constant) and not re.search(r"[\\/]", str(arg.value)):
                    problems.append(f"{name} is loaded by the bare name {arg.value!r}, which Python 3.8+ does not "
                                    "look for in the script's folder")
    if len(dlls) != 1:
        return problems + [f"expected one ctypes.CDLL(...) of QvxCameraFeed.dll, found {dlls}"]
    dll = dlls[0]

    declared = {}
    calls = []
    for node in ast.walk(tree):
        if isinstance(node, ast.Assign) and len(node.targets) == 1:
            t = node.targets[0]
            if (isinstance(t, ast.Attribute) and t.attr in ("argtypes", "restype") and
                    isinstance(t.value, ast.Attribute) and isinstance(t.value.value, ast.Name) and
                    t.value.value.id == dll):
                entry = declared.setdefault(t.value.attr, {})
                if t.attr == "argtypes":
                    if not isinstance(node.value, (ast.List, ast.Tuple)):
                        problems.append(f"line {node.lineno}: argtypes of {t.value.attr} is not a list")
                        continue
                    entry["argtypes"] = [canon(e) for e in node.value.elts]
                else:
                    entry["restype"] = canon(node.value)
        if (isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) and
                isinstance(node.func.value, ast.Name) and node.func.value.id == dll):
            calls.append((node.func.attr, len(node.args), node.lineno))

    for name in sorted(set(declared) | {c[0] for c in calls}):
        if name not in functions:
            problems.append(f"{name} is not a function of QvxFeed.h")
            continue
        ret, params = functions[name]
        entry = declared.get(name, {})
        if "argtypes" not in entry or "restype" not in entry:
            problems.append(f"{name}: argtypes and restype must both be set (ctypes' default int is not {ret})")
        if "argtypes" in entry:
            if len(entry["argtypes"]) != len(params):
                problems.append(f"{name}: {len(entry['argtypes'])} argtypes, the header has {len(params)} parameters")
            for i, (c, given) in enumerate(zip(params, entry["argtypes"])):
                problems.append(type_problem(PY_TYPES, c, given, f"{name} parameter {i + 1}"))
        if "restype" in entry:
            problems.append(type_problem(PY_TYPES, ret, entry["restype"], f"{name} result"))
    for name, count, line in calls:
        if name in functions and count != len(functions[name][1]):
            problems.append(f"line {line}: {name} called with {count} arguments, the header takes "
                            f"{len(functions[name][1])}")
    return problems


def check_constants(defined, header, winerror, language):
    """defined: name -> (value, is_signed); the binding's values as its language holds them."""
    problems = []
    for name in sorted(n for n in header if n.startswith("QVX_E_")):
        if name not in defined:
            problems.append(f"{language} block does not define {name}")
    for name, (value, signed) in sorted(defined.items()):
        want, is_hresult = expected_constant(name, header, winerror)
        if want is None:
            problems.append(f"{name} is neither in QvxFeed.h nor a system HRESULT")
            continue
        if is_hresult and not signed:
            problems.append(f"{name} is unsigned, but an HRESULT comes back signed")
        expected = signed32(want) if signed else want
        if value != expected:
            problems.append(f"{name} = {value:#x}, the header's is {expected:#x}")
    return problems


def split_top(text):
    parts, depth, current = [], 0, ""
    for ch in text:
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append(current)
            current = ""
        else:
            current += ch
    if current.strip():
        parts.append(current)
    return [p.strip() for p in parts]


def check_csharp(code, functions, header, winerror):
    code = re.sub(r"//[^\n]*", "", code)
    problems = []
    strings = dict(re.findall(r'const\s+string\s+(\w+)\s*=\s*"([^"]*)"\s*;', code))
    imports = re.findall(r"\[DllImport\(([^\]]*)\)\]\s*(?:(?:public|internal|private|static)\s+)*extern\s+"
                         r"([\w\[\]*]+)\s+(\w+)\s*\(([^)]*)\)\s*;", code)
    if not imports:
        return ["no [DllImport] declaration found"]
    declared = set()
    for attribute, ret, name, params in imports:
        declared.add(name)
        args = split_top(attribute)
        dll = strings.get(args[0], args[0].strip('"'))
        if dll != "QvxCameraFeed.dll":
            problems.append(f"{name} imports from {dll}, not QvxCameraFeed.dll")
        if not re.search(r"CallingConvention\s*=\s*CallingConvention\.Cdecl", attribute):
            problems.append(f"{name} is not CallingConvention.Cdecl (the default is stdcall at 32 bits)")
        if name not in functions:
            problems.append(f"{name} is not a function of QvxFeed.h")
            continue
        c_ret, c_params = functions[name]
        problems.append(type_problem(CS_TYPES, c_ret, ret, f"{name} result"))
        given = split_top(params)
        if len(given) != len(c_params):
            problems.append(f"{name}: {len(given)} parameters, the header has {len(c_params)}")
        unicode_all = re.search(r"CharSet\s*=\s*CharSet\.Unicode", attribute) is not None
        for i, (c, param) in enumerate(zip(c_params, given)):
            wide = unicode_all or "UnmanagedType.LPWStr" in param
            param = re.sub(r"^(\[[^\]]*\]\s*)+", "", param)  # [In], [MarshalAs(...)]
            words = param.split()[:-1]  # the type, with out/ref/in
            text = " ".join(words)
            problems.append(type_problem(CS_TYPES, c, text, f"{name} parameter {i + 1}"))
            if text == "string" and not wide:
                problems.append(f"{name} parameter {i + 1}: a string without CharSet.Unicode goes as ANSI")
    for m in re.finditer(r"\b(QvxFeed\w+)\s*\(", code):
        name = m.group(1)
        before = code[max(0, m.start() - 40):m.start()]
        if re.search(r"extern\s+[\w\[\]*]+\s+$", before) or name not in functions:
            continue
        depth, i = 1, m.end()
        while depth and i < len(code):
            depth += {"(": 1, ")": -1}.get(code[i], 0)
            i += 1
        count = len(split_top(code[m.end():i - 1]))
        if count != len(functions[name][1]):
            problems.append(f"{name} called with {count} arguments, the header takes {len(functions[name][1])}")
    constants = {}
    for kind, body in re.findall(r"\bconst\s+(int|uint)\s+([^;]+);", code):
        for item in split_top(body):
            name, _, value = (s.strip() for s in item.partition("="))
            m = re.fullmatch(r"unchecked\s*\(\s*\(int\)\s*(0x[0-9A-Fa-f]+|\d+)[uU]?\s*\)|(-?0x[0-9A-Fa-f]+|-?\d+)[uU]?",
                             value)
            if not m:
                problems.append(f"cannot read the value of {name}: {value}")
                continue
            number = int(m.group(1) or m.group(2), 0)
            constants[name] = (signed32(number) if m.group(1) else number, kind == "int")
    return problems + check_constants(constants, header, winerror, "the C#")


# ---------------------------------------------------------------- building and running

def run(command, cwd, env=None, timeout=120):
    try:
        done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, f"{command[0]} did not end within {timeout} s"
    return done, None


def check_c_block(markdown, source, build_bin, work):
    code = feed_block(markdown, "c")
    if code is None:
        return ["no C block that calls QvxFeedOpen"]
    problems = []
    for name in ("QvxCameraFeed.dll", "QvxCameraFeed.lib"):
        if not os.path.isfile(os.path.join(build_bin, name)):
            problems.append(f"{name} is not in {build_bin}")
    # This build's width, from the wine-run script its tests use.
    wine_run = open(os.path.join(build_bin, "..", "wine-run"), encoding="utf-8").read()
    triple = "x86_64-w64-mingw32" if "WINEARCH:-win64" in wine_run else "i686-w64-mingw32"
    lines = [line for b in blocks(markdown, "sh") for line in b.splitlines() if line.startswith(triple + "-gcc ")]
    if len(lines) != 1:
        return problems + [f"expected one documented compile line for {triple}, found {len(lines)}"]
    words = shlex.split(lines[0])
    root = os.path.join(work, "c-" + triple)
    os.makedirs(root, exist_ok=True)
    # The line runs from the repository's root: its include/ and its build folder's bin/.
    link = os.path.join(root, "include")
    if not os.path.islink(link):
        os.symlink(os.path.join(source, "include"), link)
    for word in words:
        if word.endswith("QvxCameraFeed.lib"):
            folder = os.path.join(root, os.path.dirname(word))
            os.makedirs(folder, exist_ok=True)
            target = os.path.join(folder, "QvxCameraFeed.lib")
            if not os.path.lexists(target):
                os.symlink(os.path.join(build_bin, "QvxCameraFeed.lib"), target)
    with open(os.path.join(root, "my_sender.c"), "w", encoding="utf-8") as out:
        out.write(code)
    done, why = run(words, root)
    if why:
        return problems + [why]
    if done.returncode != 0 or done.stderr.strip():
        problems.append(f"`{lines[0]}` exited {done.returncode}: {done.stderr.strip()}")
    output = words[words.index("-o") + 1] if "-o" in words else None
    if done.returncode == 0 and (not output or not os.path.isfile(os.path.join(root, output))):
        problems.append("the compile line made no program")
    return problems


def crc(data):
    return f"{zlib.crc32(bytes(data)):08x}"


def build_stand_in(cc, source, folder):
    """The stand-in, as QvxCameraFeed.dll in folder; a problem or None."""
    os.makedirs(folder, exist_ok=True)
    done, why = run([cc, "-shared", "-fPIC", "-Wall", "-Wextra", "-Werror", "-o",
                     os.path.join(folder, "QvxCameraFeed.dll"), os.path.join(source, "tests", "docs", "feed_stand_in.c")],
                    folder)
    return why or (f"the stand-in does not build: {done.stderr.strip()}" if done.returncode else None)


def check_sends(calls, count, width, height, stride, fmt, frame_of):
    """calls: the stand-in's log; frame_of(n): the bytes of frame n as the block makes them."""
    problems = []
    sends = [c for c in calls if c.startswith("send ")]
    if not calls or calls[0] != "open My Camera 10000" or calls[-1] != "close feed":
        problems.append(f"expected open, the sends and close; the library saw {calls[:2]} ... {calls[-1:]}")
    if len(sends) != count:
        problems.append(f"{len(sends)} frames sent, the block sends {count}")
    for n, line in ((0, sends[0] if sends else ""), (count - 1, sends[-1] if sends else "")):
        want = f"send {width} {height} {stride} {fmt} 0 {crc(frame_of(n))}"
        if line != want:
            problems.append(f"frame {n}: the library saw '{line}', expected '{want}'")
    return problems


def read_log(path):
    return open(path, encoding="utf-8").read().splitlines() if os.path.exists(path) else []


def check_python_run(code, cc, source, work, header, winerror):
    folder = os.path.join(work, "python")
    why = build_stand_in(cc, source, folder)
    if why:
        return [why], None
    script = os.path.join(folder, "sender.py")
    with open(script, "w", encoding="utf-8") as out:
        out.write(code)
    log = os.path.join(folder, "calls.log")
    if os.path.exists(log):
        os.remove(log)
    env = dict(os.environ, QVX_STAND_IN_LOG=log)
    # As a user runs it: from another folder, so only the path in the script finds the DLL.
    done, why = run([sys.executable, script], work, env=env, timeout=60)
    if why:
        return [why], None
    problems = []
    if done.returncode != 0 or done.stdout.strip() or done.stderr.strip():
        problems.append(f"the block exited {done.returncode}: {(done.stdout + done.stderr).strip()[-600:]}")

    def frame_of(n):
        frame = bytearray(640 * 480 * 3)
        frame[0::3] = bytes([n * 5]) * (640 * 480)
        return frame

    problems += check_sends(read_log(log), 50, 640, 480, 640 * 3, 3, frame_of)
    return problems, (script, log)


def check_pixels(script, log, header, winerror):
    """The block's own objects, in this process: its constants as ctypes returns results,
    and its pixels() with each kind of buffer."""
    import numpy
    os.environ["QVX_STAND_IN_LOG"] = log
    with open(os.devnull, "w") as quiet:
        saved, sys.stdout = sys.stdout, quiet
        try:
            ns = runpy.run_path(script)
        finally:
            sys.stdout = saved
    problems = []
    defined = {k: (v, True) for k, v in ns.items() if re.fullmatch(r"(QVX_\w+|S_\w+|E_\w+)", k) and isinstance(v, int)}
    problems += check_constants(defined, header, winerror, "the Python")
    # A feed flag is a plain number, not a signed HRESULT.
    for name, (value, _) in defined.items():
        if name.startswith("QVX_FEED_") and value != header.get(name):
            problems.append(f"{name} = {value}, the header's is {header.get(name)}")
    dll, ctypes = ns["feed_dll"], ns["ctypes"]
    other = ctypes.c_void_p()
    hr = dll.QvxFeedOpen("Other Camera", 0, ctypes.byref(other))
    if hr != ns.get("QVX_E_CAMERA_NO_HOST"):
        problems.append(f"a camera with no host answered {hr}, the block's QVX_E_CAMERA_NO_HOST is "
                        f"{ns.get('QVX_E_CAMERA_NO_HOST')}")
    feed = ctypes.c_void_p()
    if dll.QvxFeedOpen("My Camera", 0, ctypes.byref(feed)) != 0:
        return problems + ["the stand-in did not open My Camera"]
    data = bytes(range(36))  # 4 x 3 RGB, rows of 12 bytes
    padded = numpy.zeros((3, 16), numpy.uint8)
    padded[:, :12] = numpy.frombuffer(data, numpy.uint8).reshape(3, 12)
    readonly = numpy.frombuffer(data, numpy.uint8).reshape(3, 4, 3)  # a view of bytes: read-only
    nv12 = numpy.arange(12, dtype=numpy.uint8).reshape(3, 4)  # 4 x 2: two Y rows, one UV row
    cases = [
        ("bytes", data, 12, ns["QVX_FEED_RGB24"]),
        ("bytearray", bytearray(data), 12, ns["QVX_FEED_RGB24"]),
        ("numpy array", numpy.frombuffer(data, numpy.uint8).reshape(3, 4, 3).copy(), 12, ns["QVX_FEED_RGB24"]),
        ("read-only numpy array", readonly, 12, ns["QVX_FEED_RGB24"]),
        ("numpy array with padded rows", padded, 16, ns["QVX_FEED_RGB24"]),
        ("numpy NV12", nv12, 4, ns["QVX_FEED_NV12"]),
    ]
    for what, frame, stride, fmt in cases:
        height = 2 if fmt == ns["QVX_FEED_NV12"] else 3
        try:
            hr = dll.QvxFeedSend(feed, ns["pixels"](frame), 4, height, stride, fmt, 0)
        except Exception as error:  # a form the block says it takes must not raise
            problems.append(f"{what}: {type(error).__name__}: {error}")
            continue
        want = crc(memoryview(frame).cast("B").tobytes())
        seen = read_log(log)[-1]
        if hr != 0 or not seen.endswith(want):
            problems.append(f"{what}: result {hr}, the library saw '{seen}', expected hash {want}")
    # A bytearray goes without a copy: a change after pixels() is what arrives.
    frame = bytearray(data)
    shared = ns["pixels"](frame)
    frame[0] ^= 0xFF
    dll.QvxFeedSend(feed, shared, 4, 3, 12, ns["QVX_FEED_RGB24"], 0)
    if not read_log(log)[-1].endswith(crc(frame)):
        problems.append("a bytearray's pixels were copied, not passed")
    del shared
    try:
        ns["pixels"](padded[:, :12])
        problems.append("a non-contiguous numpy array was taken (its rows are not stride apart)")
    except (TypeError, ValueError):
        pass
    dll.QvxFeedClose(feed)
    return problems


def check_csharp_run(code, cc, mcs, mono, source, work):
    folder = os.path.join(work, "csharp")
    why = build_stand_in(cc, source, folder)
    if why:
        return [why]
    with open(os.path.join(folder, "sender.cs"), "w", encoding="utf-8") as out:
        out.write(code)
    done, why = run([mcs, "-warnaserror", "-out:sender.exe", "sender.cs"], folder)
    if why or done.returncode != 0:
        return [why or f"mcs: {(done.stdout + done.stderr).strip()[-600:]}"]
    log = os.path.join(folder, "calls.log")
    if os.path.exists(log):
        os.remove(log)
    env = dict(os.environ, QVX_STAND_IN_LOG=log, QVX_STAND_IN_UTF16="1")
    done, why = run([mono, os.path.join(folder, "sender.exe")], folder, env=env, timeout=60)
    if why:
        return [why]
    problems = []
    if done.returncode != 0 or done.stdout.strip() or done.stderr.strip():
        problems.append(f"the program exited {done.returncode}: {(done.stdout + done.stderr).strip()[-600:]}")

    def frame_of(n):
        frame = bytearray(1280 * 720 * 4)
        frame[2::4] = bytes([n]) * (1280 * 720)
        return frame

    return problems + check_sends(read_log(log), 100, 1280, 720, 1280 * 4, 2, frame_of)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--winerror", required=True)
    parser.add_argument("--cc", required=True)
    parser.add_argument("--mcs", required=True)
    parser.add_argument("--mono", required=True)
    args = parser.parse_args()
    for name in ("source", "bin", "work", "winerror"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    for name in ("cc", "mcs", "mono"):  # a path, or a name found on PATH
        if os.sep in getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    os.makedirs(args.work, exist_ok=True)
    winerror = read_winerror(args.winerror)
    functions, header = read_header(os.path.join(args.source, "include", "QvxFeed.h"), winerror)
    markdown = open(os.path.join(args.source, "docs", "live-feed.md"), encoding="utf-8").read()
    check("the header reads: its functions and constants",
          [None if len(functions) >= 6 else f"found only the functions {sorted(functions)}",
           None if any(n.startswith("QVX_E_") for n in header) else "found no QVX_E_ code"])

    python = feed_block(markdown, "python")
    check("Python block: CDLL by path, the header's signatures at both widths, its arities",
          check_python_static(python, functions, winerror) if python else ["no Python block calls QvxFeedOpen"])
    csharp = feed_block(markdown, "csharp")
    check("C# block: Cdecl imports of the header's signatures, Unicode names, the header's constants",
          check_csharp(csharp, functions, header, winerror) if csharp else ["no C# block calls QvxFeedOpen"])
    if csharp:
        check("C# block built by Mono and run as written beside a stand-in library: open, 100 frames as drawn, close",
              check_csharp_run(csharp, args.cc, args.mcs, args.mono, args.source, args.work))
    check("C block: built by its documented line, against bin/QvxCameraFeed.lib",
          check_c_block(markdown, args.source, args.bin, args.work))
    if python:
        problems, ran = check_python_run(python, args.cc, args.source, args.work, header, winerror)
        check("Python block run as written beside a stand-in library: open, 50 frames as drawn, close", problems)
        if ran:
            try:
                problems = check_pixels(*ran, header, winerror)
            except Exception as error:  # the block itself failed in this process
                problems = [f"{type(error).__name__}: {error}"]
            check("Python block's constants as ctypes returns results; pixels() from bytes, bytearray and numpy",
                  problems)
    failed = RESULTS.count(False)
    print(f"{len(RESULTS) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
