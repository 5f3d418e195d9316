#!/usr/bin/env python3
"""The mutable globals and the preprocessor conditionals of the shipped C++.

scan(root) reads every .cpp and .hpp of the checkout but those under tests/,
bench/, the build folders (build/, build-*/) and hidden folders, and gives
- the mutable globals: variables of namespace scope (named or anonymous
  namespaces, `inline` ones too), static data members defined with their
  class (`static inline`) or outside it (`int Class::count = 0;`), and
  `static` and `thread_local` variables of functions (lambdas and local
  classes included), each unless it is const: `constexpr`, or `const` on
  the variable itself (`const char* name` is a pointer that can be changed;
  `const char* const name` is not). An `extern` declaration without an
  initializer is left to the file that defines the variable. Each is a
  Global(file, name, where), `where` being the function a local static is
  in ("" at namespace scope);
- the conditionals: every #if, #ifdef and #ifndef (not their #elif and
  #else), each a Conditional(file, directive, where), the directive with
  its spaces made single and its comments dropped, `where` the function it
  is in ("" outside any).

It is a tokenizer and a brace matcher, not a compiler: it reads every branch
of a conditional, so a branch must keep its braces balanced (scan() fails,
naming the file, where they are not), and a declaration `Type name(args);` at
namespace scope is taken for a function. Run with a file or folder to print
what it finds there; `--self-test` checks it on small sources.
"""
import collections
import os
import pathlib
import re
import sys

Global = collections.namedtuple("Global", "file name where")
Conditional = collections.namedtuple("Conditional", "file directive where")

SKIPPED_TOP = ("tests", "bench")
SUFFIXES = (".cpp", ".hpp")

PUNCTUATION = ("::", "->", "...", "&&", "||", "==", "!=", "<=", ">=", "++", "--", "+=", "-=", "*=", "/=", "%=",
               "&=", "|=", "^=")
STRING_PREFIXES = ("u8R", "uR", "UR", "LR", "R", "u8", "u", "U", "L")
# Words that begin a statement that declares no variable.
NOT_VARIABLES = {"using", "typedef", "static_assert", "friend", "return", "goto", "break", "continue", "case",
                 "default", "public", "private", "protected", "operator", "template", "concept", "requires"}
SPECIFIERS = {"static", "thread_local", "inline", "constexpr", "constinit", "const", "volatile", "extern",
              "mutable", "register"}
# The words that begin a statement whose '{' opens a block of statements.
STATEMENT_KEYWORDS = {"if", "else", "for", "while", "do", "switch", "try", "catch", "case", "default"}
FUNCTION_TAIL = {"const", "noexcept", "override", "final", "volatile", "&", "&&", "mutable", "try"}


class ScanError(Exception):
    pass


class Token(str):
    """A token's text, with the line it is on; strings and characters are one token each."""

    def __new__(cls, text, line):
        token = super().__new__(cls, text)
        token.line = line
        return token


def tokenize(text):
    """The tokens of `text` and its directives, as (line, directive text)."""
    tokens, directives = [], []
    i, n, line = 0, len(text), 1
    at_line_start = True
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
            at_line_start = True
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            if end < 0:
                raise ScanError(f"line {line}: a comment that does not end")
            line += text.count("\n", i, end)
            i = end + 2
            continue
        if c == "#" and at_line_start:
            start, parts = line, []
            while True:
                end = text.find("\n", i)
                end = n if end < 0 else end
                piece = text[i:end]
                if piece.rstrip().endswith("\\") and end < n:
                    parts.append(piece.rstrip()[:-1])
                    i = end + 1
                    line += 1
                    continue
                parts.append(piece)
                i = end
                break
            directive = " ".join(parts)
            directive = re.sub(r"/\*.*?\*/", " ", directive)
            directive = re.sub(r"//.*", "", directive)
            directives.append((start, " ".join(directive.split())))
            continue
        at_line_start = False
        if c.isalpha() or c == "_":
            j = i
            while j < n and (text[j].isalnum() or text[j] == "_"):
                j += 1
            word = text[i:j]
            if j < n and text[j] in "\"'" and word in STRING_PREFIXES:
                if word.endswith("R") and text[j] == '"':
                    open_paren = text.index("(", j)
                    delimiter = text[j + 1:open_paren]
                    end = text.find(")" + delimiter + '"', open_paren)
                    if end < 0:
                        raise ScanError(f"line {line}: a raw string that does not end")
                    end += len(delimiter) + 2
                    line += text.count("\n", i, end)
                    tokens.append(Token('""', line))
                    i = end
                    continue
                i = j  # the literal after its prefix, below
                c = text[i]
            else:
                tokens.append(Token(word, line))
                i = j
                continue
        if c.isdigit() or (c == "." and i + 1 < n and text[i + 1].isdigit()):
            # A number: digits, letters, '.', the separator ', and the sign of an exponent.
            hexadecimal = text.startswith(("0x", "0X"), i)
            j = i + 1
            while j < n:
                if text[j].isalnum() or text[j] in "_.'":
                    j += 1
                elif text[j] in "+-" and text[j - 1] in ("pP" if hexadecimal else "eE"):
                    j += 1
                else:
                    break
            tokens.append(Token("0", line))
            i = j
            continue
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                if text[j] == "\\":
                    j += 1
                elif text[j] == "\n":
                    kind = "string" if c == '"' else "character"
                    raise ScanError(f"line {line}: a {kind} that does not end")
                j += 1
            tokens.append(Token('""' if c == '"' else "''", line))
            i = j + 1
            continue
        for symbol in PUNCTUATION:
            if text.startswith(symbol, i):
                tokens.append(Token(symbol, line))
                i += len(symbol)
                break
        else:
            tokens.append(Token(c, line))
            i += 1
    return tokens, directives


def skip_balanced(tokens, i):
    """The index after the bracket that closes tokens[i]."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    stack = [pairs[tokens[i]]]
    i += 1
    while stack:
        if i >= len(tokens):
            raise ScanError(f"line {tokens[-1].line}: a '{stack[0]}' is missing")
        t = tokens[i]
        if t in pairs:
            stack.append(pairs[t])
        elif t in (")", "]", "}"):
            if t != stack[-1]:
                raise ScanError(f"line {t.line}: '{t}' where '{stack[-1]}' was due")
            stack.pop()
        i += 1
    return i


def after_group(stmt, i, opening, closing):
    """The index after the `closing` that matches the `opening` at stmt[i]."""
    depth = 0
    while i < len(stmt):
        depth += 1 if stmt[i] == opening else -1 if stmt[i] == closing else 0
        i += 1
        if depth == 0:
            break
    return i


def strip_template_and_attributes(stmt):
    """`stmt` without a leading `template <...>` and without attributes."""
    out, i = [], 0
    while i < len(stmt):
        t, following = stmt[i], stmt[i + 1] if i + 1 < len(stmt) else None
        if t == "template" and following == "<":
            i = after_group(stmt, i + 1, "<", ">")
        elif t == "[" and following == "[":
            i = after_group(stmt, i, "[", "]")
        elif t in ("alignas", "__attribute__", "__declspec") and following == "(":
            i = after_group(stmt, i + 1, "(", ")")
        else:
            out.append(t)
            i += 1
    return out


def top_level(stmt):
    """(index, token, depth) of `stmt`, depth counting (), [], {} and <> of a type."""
    depth = 0
    for i, t in enumerate(stmt):
        if t in (")", "]", "}") or (t == ">" and depth > 0):
            depth -= 1
        yield i, t, depth
        if t in ("(", "[", "{") or (t == "<" and i > 0 and is_word(stmt[i - 1]) and stmt[i - 1] != "operator"):
            depth += 1


def class_head(stmt):
    """The class name when `stmt` (before a '{') opens a class, struct or union body."""
    words = strip_template_and_attributes(stmt)
    if not words or words[0] not in ("class", "struct", "union"):
        return None
    rest = words[1:]
    if not rest or rest[0] == ":":
        return "(unnamed)"
    name = [rest[0]]
    i = 1
    while i + 1 < len(rest) and rest[i] == "::":
        name += ["::", rest[i + 1]]
        i += 2
    if i < len(rest) and rest[i] == "<":  # a specialisation
        i = after_group(rest, i, "<", ">")
    if i < len(rest) and rest[i] == "final":
        i += 1
    if i == len(rest) or rest[i] == ":":
        return "".join(name)
    return None  # `struct stat info {}`: a variable


def function_name(stmt):
    """The name of the function whose body follows `stmt`, as `Class::name`."""
    for i, t, depth in top_level(stmt):
        if t == "operator" and depth == 0:
            symbol = "".join(stmt[i + 1:i + 3]) if stmt[i + 1:i + 3] == ["(", ")"] else ""
            for j in range(i + 1, len(stmt)):
                if symbol or stmt[j] == "(":
                    break
                symbol += stmt[j]
            return qualified_name(stmt, i) + symbol
        if t == "(" and depth == 0 and i > 0:
            j = i - 1
            if stmt[j] == ">":  # a specialisation's arguments
                level = 0
                while j > 0:
                    level += {">": 1, "<": -1}.get(stmt[j], 0)
                    if level == 0:
                        break
                    j -= 1
                j -= 1
            return qualified_name(stmt, j)
    return "(lambda)"


def is_function_body(stmt):
    """Whether a '{' after `stmt`, at namespace or class scope, opens a function's body."""
    last_paren = None
    for i, t, depth in top_level(stmt):
        if depth == 0 and t == "=" and last_paren is None:
            return False  # an initializer: `int x = {`, `auto f = [] {`
        if depth == 0 and t == ")":
            last_paren = i
    if last_paren is None:
        return False
    tail = stmt[last_paren + 1:]
    if not tail:
        return True
    if tail[0] == ":":  # a constructor's initializers, their braces skipped
        return True
    if tail[0] == "->":
        return True
    return all(t in FUNCTION_TAIL or t in ("(", ")", "0", "true", "false") for t in tail)


def split_declarators(words):
    """The declarators of a declaration, split at the commas of its top level."""
    pieces, current = [], []
    for _, t, depth in top_level(words):
        if t == "," and depth == 0:
            pieces.append(current)
            current = []
        else:
            current.append(t)
    pieces.append(current)
    return pieces


def is_word(t):
    return re.fullmatch(r"[A-Za-z_]\w*", t) is not None


def declared_name(piece):
    """(index of the name, "variable", "function" or "pointer" to a function)
    in one declarator: the last word before its initializer, its array
    bounds or its parameters, or the word in `(*name)`."""
    last = None
    for i, t, depth in top_level(piece):
        if depth != 0:
            continue
        if t in ("=", "[", "{}", ":"):
            break
        if t == "(":
            # `Type (*name)(...)`: a pointer to a function (perhaps `* const name`).
            inner = piece[i + 1:]
            close = inner.index(")") if ")" in inner else -1
            if inner[:1] == ["*"] and close > 1 and is_word(inner[close - 1]):
                return i + close, "pointer"
            return last, "function"
        if is_word(t) and t not in SPECIFIERS and t not in ("unsigned", "signed", "long", "short"):
            last = i
    return last, "variable"


def qualified_name(piece, index):
    """The name at piece[index] with the classes and namespaces before it, without template arguments."""
    name = [piece[index]]
    j = index
    while j >= 2 and piece[j - 1] == "::":
        k = j - 2
        if piece[k] == ">":
            level = 0
            while k >= 0:
                level += {">": 1, "<": -1}.get(piece[k], 0)
                if level == 0:
                    break
                k -= 1
            k -= 1
        if k < 0 or not is_word(piece[k]):
            break
        name[:0] = [piece[k], "::"]
        j = k
    return "".join(name)


def top_specifiers(tokens):
    """The tokens of `tokens` outside any <> () []."""
    return [t for _, t, depth in top_level(tokens) if depth == 0 and t not in ("<", ">", "(", ")", "[", "]")]


def is_const(before):
    """Whether a variable is itself const, given the tokens before its name."""
    top = top_specifiers(before)
    if "constexpr" in top:
        return True
    stars = [i for i, t in enumerate(top) if t == "*"]
    return "const" in (top[stars[-1] + 1:] if stars else top)


def declarators(words, in_function):
    """(name, const) of each variable a declaration defines; none for one of
    functions or types. In a function, `Type name(args)` is a variable."""
    if not words or words[0] in NOT_VARIABLES or "operator" in words or words[0] == "namespace":
        return []
    if words[0] in ("class", "struct", "union", "enum") and "=" not in words and "{}" not in words:
        return []  # `class X;`, `enum class E : int;`
    found = []
    specifiers = None
    for piece in split_declarators(words):
        index, kind = declared_name(piece)
        if index is None or (kind == "function" and not in_function):
            continue
        if specifiers is None:
            if all(not is_word(t) or t in SPECIFIERS for t in piece[:index]):
                return []  # no type before the name: not a declaration (`x = 1;`)
            specifiers = [t for t in piece[:index] if t not in ("*", "&", "&&")]
            before = piece[:index]
        else:
            before = specifiers + piece[:index]
        if kind == "pointer":  # const if constexpr, or `(* const name)`
            opening = max(k for k in range(index) if piece[k] == "(")
            const = "constexpr" in top_specifiers(before) or is_const(piece[opening + 1:index])
        else:
            const = is_const(before)
        found.append((qualified_name(piece, index), const))
    return found


class Scanner:
    """Reads the tokens of one file block by block: a namespace, a class body or
    a function body (where the braces of initializers, lambdas and statements
    are read as function bodies too, so that a static in them is found)."""

    def __init__(self, file, tokens):
        self.file = file
        self.tokens = tokens
        self.globals = []
        self.functions = []  # (first line, last line, name) of every function body

    def run(self):
        end = self.block(0, "namespace", "", outermost=True)
        if end != len(self.tokens):
            raise ScanError(f"line {self.tokens[end - 1].line}: a '}}' that closes nothing")

    def block(self, i, kind, where, outermost=False):
        """Reads the statements from tokens[i] to the '}' that closes the block; the index after it."""
        tokens = self.tokens
        stmt, parens = [], 0
        while i < len(tokens):
            t = tokens[i]
            if t == "}":
                if outermost:
                    return i
                return i + 1
            if t in ("(", "["):
                parens += 1
            elif t in (")", "]"):
                parens -= 1
            if t == ";" and parens == 0:
                self.statement(stmt, kind, where)
                stmt, parens = [], 0
            elif t == ":" and kind == "class" and stmt in (["public"], ["private"], ["protected"]):
                stmt = []
            elif t == "{":
                i, ended = self.open_brace(i, stmt, kind, where, parens)
                if ended:
                    stmt, parens = [], 0
                continue
            else:
                stmt.append(t)
            i += 1
        if not outermost:
            raise ScanError(f"line {tokens[-1].line if tokens else 1}: a '}}' is missing")
        return i

    def open_brace(self, i, stmt, kind, where, parens):
        """Reads the block the '{' at tokens[i] opens: the index after it, and whether
        the statement ended with it."""
        tokens = self.tokens
        if parens > 0:  # in an argument list: a lambda, or a braced value
            end = self.block(i + 1, "function", where or "(initializer)")
            stmt.append("{}")
            return end, False
        words = strip_template_and_attributes(stmt)
        name = class_head(stmt)
        if name is not None:
            # In a class body, `where` is the class, after the class or function it is in.
            inner = "::".join(filter(None, [where, name]))
            end = self.block(i + 1, "class", inner)
            stmt[:] = ["class", name, "{}"]  # variables of the type may follow before the ';'
            return end, False
        if "enum" in words[:3]:
            end = skip_balanced(tokens, i)
            stmt[:] = ["class", "(enum)", "{}"]  # variables of the type may follow before the ';'
            return end, False
        if kind == "function":
            end = self.block(i + 1, "function", where)
            if not words or words[0] in STATEMENT_KEYWORDS:
                return end, True  # a block of statements: if, for, while, ..., or a bare one
            stmt.append("{}")  # an initializer, or a lambda in an expression
            return end, False
        if words[:1] == ["namespace"] or words[:2] == ["inline", "namespace"] or words == ["extern", '""']:
            return self.block(i + 1, "namespace", ""), True
        if is_function_body(stmt):
            if self.member_initializer(stmt, i):
                stmt.append("{}")
                return skip_balanced(tokens, i), False
            name = function_name(stmt)
            if kind == "class" and where and "::" not in name:
                name = where + "::" + name
            end = self.block(i + 1, "function", name)
            self.functions.append((tokens[i].line, tokens[end - 1].line, name))
            return end, True
        # An initializer's braces: a lambda in them is read as a function.
        end = self.block(i + 1, "function", where or "(initializer)")
        stmt.append("{}")
        return end, False

    def member_initializer(self, stmt, i):
        """Whether the '{' at tokens[i] initializes a member after a constructor's ':'."""
        previous = self.tokens[i - 1]
        if not (is_word(previous) or previous == ">"):
            return False
        return any(level == 0 and t == ":" and k > 0 and stmt[k - 1] == ")" for k, t, level in top_level(stmt))

    def statement(self, stmt, kind, where):
        words = strip_template_and_attributes(stmt)
        if not words:
            return
        leading = []
        for t in words:
            if t not in SPECIFIERS:
                break
            leading.append(t)
        if kind == "function":
            if "static" in leading or "thread_local" in leading:
                for name, const in declarators(words, True):
                    if not const:
                        self.globals.append(Global(self.file, name, where))
            return
        if kind == "class" and not ("static" in leading and "inline" in leading):
            # Members of each object; a static one declared here is found where it is defined.
            return
        if words[0] == "extern" and "=" not in words:
            return  # found where it is defined
        if words[:1] == ["class"] and words[2:3] == ["{}"]:
            if len(words) == 3:
                return
            words = ["Type"] + words[3:]  # `struct S {...} s;`
        for name, const in declarators(words, False):
            if not const:
                if kind == "class":
                    self.globals.append(Global(self.file, where + "::" + name, ""))
                else:
                    self.globals.append(Global(self.file, name, where))

    def where_of(self, line):
        best = ""
        for first, last, name in self.functions:
            if first <= line <= last:
                best = name  # an inner function is recorded before the one around it
                break
        return best


def scan_text(file, text):
    tokens, directives = tokenize(text)
    scanner = Scanner(file, tokens)
    scanner.run()
    conditionals = []
    for line, directive in directives:
        if re.match(r"#\s*(if|ifdef|ifndef)\b", directive):
            directive = re.sub(r"^#\s*", "#", directive)
            conditionals.append(Conditional(file, directive, scanner.where_of(line)))
    return scanner.globals, conditionals


def skipped(folder, top):
    """Whether a folder holds no shipped sources: the tests, the benchmarks, a build folder, a hidden one."""
    if folder.startswith("."):
        return True
    return top and (folder in SKIPPED_TOP or folder == "build" or folder.startswith(("build-", "build.")))


def sources(root):
    """The shipped sources, in a fixed order."""
    found = []
    for folder, subfolders, files in os.walk(root):
        top = pathlib.Path(folder) == root
        subfolders[:] = [name for name in subfolders if not skipped(name, top)]
        found += [pathlib.Path(folder) / name for name in files if name.endswith(SUFFIXES)]
    return sorted(found)


def scan(root):
    root = pathlib.Path(root)
    found_globals, found_conditionals = [], []
    for path in sources(root):
        name = path.relative_to(root).as_posix()
        try:
            g, c = scan_text(name, path.read_text(errors="replace"))
        except ScanError as error:
            raise ScanError(f"{name}: {error}") from None
        found_globals += g
        found_conditionals += c
    return found_globals, found_conditionals


SELF_TESTS = [
    # (source, the globals as "name@where")
    ("int a; int b = 2; static int c; namespace { int d; }", ["a", "b", "c", "d"]),
    ("const int a = 1; constexpr int b = 2; static const char* c = \"x\"; const char* const d = \"y\";", ["c"]),
    ("constexpr const char* kNames[] = {\"a\"}; const char* names[] = {\"a\"}; char* const e = nullptr;",
     ["names"]),
    ("inline int a = 0; inline constexpr int b = 1; extern int c; extern int d = 3; thread_local int t;",
     ["a", "d", "t"]),
    ("std::map<int, int> m; std::vector<const char*> v{}; std::mutex lock; int x, y = 1;",
     ["m", "v", "lock", "x", "y"]),
    ("void f(); int g(int a, int b); void h() { static int n = 0; static const int k = 1; int local; }",
     ["n@h"]),
    ("struct S { static int count; static inline int live = 0; static constexpr int k = 1; int member; "
     "static int f(); }; int S::count = 0;", ["S::live", "S::count"]),
    ("namespace a::b { class C { public: void m() { thread_local std::string buffer; } }; }", ["buffer@C::m"]),
    ("void X::run() { auto f = [] { static int calls; }; std::thread([] { static bool once; }).detach(); }",
     ["calls@X::run", "once@X::run"]),
    ("struct stat info {}; struct P { int x; } p; enum class E { a, b }; using T = int; typedef int U;",
     ["info", "p"]),
    ("Foo::Foo(int v) : value_{v}, other_(v) { static Foo* last = this; }", ["last@Foo::Foo"]),
    ("void f() { struct Local { static int g() { return 1; } }; static std::set<int> seen; "
     "for (int i = 0; i < 3; ++i) {} }", ["seen@f"]),
    ("auto x = R\"(a \"quoted\" { brace)\"; char c = '{'; int n = 1'000; void (*handler)(int) = nullptr;",
     ["x", "c", "n", "handler"]),
    ("EM_JS(void, put, (int a), { var x = 1; }); extern \"C\" int vexo_call(int a) { return a; }", []),
    ("template <typename T> T twice(T v) { return v + v; } template <> int S<int>::n = 0;", ["S::n"]),
    ("bool operator==(const A&, const A&); std::ostream& operator<<(std::ostream& o, int) { return o; }", []),
    ("static std::function<void()> onEnd; int* const fixed = nullptr; const std::string& name();", ["onEnd"]),
    ("bool A::operator<(const A& o) const { static int n; return n < o.n; } void (* const f)() = nullptr; "
     "void (*g)() = nullptr; double d = 1.5e-3 + 0x1p+4;", ["n@A::operator<", "g", "d"]),
    ("void f() { switch (k) { case 1: { static int once; break; } default: break; } if (a < b) { static long "
     "seen, *last = nullptr; } }", ["once@f", "seen@f", "last@f"]),
    ("class Outer { class Inner { static inline int depth = 0; void g() { static char c; } }; };",
     ["Outer::Inner::depth", "c@Outer::Inner::g"]),
]

SELF_CONDITIONALS = (
    "#ifdef _WIN32\nint a;\n#else\nint b;\n#endif\nvoid f() {\n#if defined(X) && /* note */ !defined(Y)\n"
    "  call();\n#elif Z\n#endif\n}\n  #  ifndef   EDQUOT  // a comment\n#define EDQUOT 1\n#endif\n",
    [("#ifdef _WIN32", ""), ("#if defined(X) && !defined(Y)", "f"), ("#ifndef EDQUOT", "")])


# Sources the scanner must refuse rather than misread: unbalanced braces
# (also across the branches of a conditional), a string without its end.
SELF_REFUSED = ("void f() { int a;", "int a; }", "#ifdef X\nvoid f() {\n#else\nvoid g() {\n#endif\n}",
                "const char* s = \"no end;\nint x;")


def self_test(quiet=False):
    failures = []
    for source, expected in SELF_TESTS:
        found, _ = scan_text("t.cpp", source)
        got = [g.name + ("@" + g.where if g.where else "") for g in found]
        if sorted(got) != sorted(expected):
            failures.append(f"{source}\n  found    {sorted(got)}\n  expected {sorted(expected)}")
    text, expected = SELF_CONDITIONALS
    _, found = scan_text("t.cpp", text)
    got = [(c.directive, c.where) for c in found]
    if got != expected:
        failures.append(f"the conditionals: found {got}, expected {expected}")
    for broken in SELF_REFUSED:
        try:
            scan_text("t.cpp", broken)
            failures.append(f"not refused: {broken!r}")
        except ScanError:
            pass
    for failure in failures:
        print(failure, file=sys.stderr)
    if not quiet:
        total = len(SELF_TESTS) + 1 + len(SELF_REFUSED)
        print(f"{total - len(failures)} of {total} self-tests passed")
    return 1 if failures else 0


def main(arguments):
    if arguments == ["--self-test"]:
        return self_test()
    root = pathlib.Path(__file__).resolve().parent.parent
    target = pathlib.Path(arguments[0]) if arguments else root
    if target.is_file():
        found_globals, found_conditionals = scan_text(target.name, target.read_text(errors="replace"))
    else:
        found_globals, found_conditionals = scan(target)
    for g in found_globals:
        print(f"global  {g.file}  {g.name}" + (f"  in {g.where}()" if g.where else ""))
    for c in found_conditionals:
        print(f"#if     {c.file}  {c.directive}" + (f"  in {c.where}()" if c.where else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
