# Shell functions of the command-line benchmarks (sourced, not run).

# make_bench_files DIR [worst]: DIR/mixed, 64 MiB of prose, code and Cyrillic
# with LF line ends; with `worst`, DIR/worst too, 64 MiB where every byte or
# two starts a reference and lines start with spaces, CR LF line ends. The
# same bytes on every run: one seeded generator, the worst file drawn after
# the mixed one.
make_bench_files() {
  /usr/bin/python3 - "$@" <<'PY'
import random, sys
work = sys.argv[1]
rnd = random.Random(8)
prose = ("The quick brown fox jumps over the lazy dog; write to me at fox@example.org "
         "or see https://example.org/docs?a=1&b=2 for more. ").split(" ")
cyr = ("Съешь же ещё этих мягких французских булок, да выпей чаю. Почта: ёж@пример.рф, "
       "сайт http://пример.рф/ — «ёлки» & <палки>.").split(" ")
code = ["    if (a < b && c > d) {", "        x = y << 2;", "    }", "  // ftp://host/path",
        "#include <vector>", "    return a & b;", "        std::cout << \"<p>\";"]
def mixed_line():
    k = rnd.random()
    if k < 0.35: return " ".join(rnd.choice(prose) for _ in range(rnd.randint(6, 18)))
    if k < 0.7: return " ".join(rnd.choice(cyr) for _ in range(rnd.randint(6, 18)))
    return rnd.choice(code)
def write(name, line, size, crlf=False):
    end = "\r\n" if crlf else "\n"
    with open(f"{work}/{name}", "wb") as f:
        written = 0
        chunk = []
        while written < size:
            b = (line() + end).encode()
            chunk.append(b); written += len(b)
            if len(chunk) > 4096: f.write(b"".join(chunk)); chunk = []
        f.write(b"".join(chunk))
        f.truncate(size)
write("mixed", mixed_line, 64 << 20)
if "worst" in sys.argv[2:]:
    worst = ["  <&>@", " http://", "&&&<<<>>>", "@@@@", "   HTTPS://x ftp://y"]
    write("worst", lambda: "".join(rnd.choice(worst) for _ in range(8)), 64 << 20, crlf=True)
PY
}

# The median of the numbers on standard input, one a line.
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
