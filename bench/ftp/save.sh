#!/usr/bin/env bash
# Uploads of the same 100 MB text file to a local FTP server, passive mode: morvane-ftp put,
# a remote document's Save (the editor's real save path: the text turned into bytes, the upload
# under a temporary name, the size check and the rename) and curl; and the downloads of
# morvane-ftp and curl. Prints the medians and the ratios (curl time / our time: >= 1 is at
# least curl's speed).
# Usage: bench/ftp/save.sh BUILD_DIR [RUNS]   (SERVER=vsftpd|pyftpdlib, default vsftpd;
# FILE=a text file to use instead of a generated one of 100 MB)
set -euo pipefail
build=${1:?usage: save.sh BUILD_DIR [RUNS]}
runs=${2:-5}
server=${SERVER:-vsftpd}
tool="$build/src/tools/ftp/morvane-ftp"
doc="$build/bench/remote/remote_document_bench"
for t in "$tool" "$doc"; do
    [ -x "$t" ] || { echo "no $t: build morvane-ftp and remote_document_bench first" >&2; exit 1; }
done
command -v curl >/dev/null || { echo "curl is missing (scripts/deps.sh installs it)" >&2; exit 1; }

source "$(dirname "$0")/workdir.sh" save # sets work, root, pid and the EXIT trap
if [ -n "${FILE:-}" ]; then
    cp "$FILE" "$work/local.txt"
else
    # Source-like lines of varying length, 100 MB, LF line ends.
    python3 - "$work/local.txt" <<'PY'
import random, sys
random.seed(20240601)
words = ["int", "return", "value", "count", "if", "else", "for", "(i = 0;", "{", "}", "x->next", "0x1f"]
lines = ["    " * random.randint(0, 4) + " ".join(random.choice(words) for _ in range(random.randint(1, 14))) + "\n"
         for _ in range(20000)]
block = "".join(lines).encode()
with open(sys.argv[1], "wb") as f:
    left = 100 * 1024 * 1024
    while left > 0:
        f.write(block[:left])
        left -= len(block)
PY
fi
cp "$work/local.txt" "$root/get.txt"
source "$(dirname "$0")/server.sh" # sets port, user, pass, pid; timed, median

url="ftp://$user:$pass@127.0.0.1:$port"
export MORVANE_BENCH_FTP_PASSWORD=$pass # not on the command line
m=("$tool" -t 300 -P "$port" -u "$user" --password-env MORVANE_BENCH_FTP_PASSWORD 127.0.0.1)
c=(curl -sS --ftp-pasv)

mput=() mget=() cput=() cget=() saves=()
"${m[@]}" get get.txt /dev/null # warm-up
for _ in $(seq "$runs"); do
    mput+=("$(timed "${m[@]}" put "$work/local.txt" up-m.txt)")
    cput+=("$(timed "${c[@]}" -T "$work/local.txt" "$url/up-c.txt")")
    mget+=("$(timed "${m[@]}" get get.txt /dev/null)")
    cget+=("$(timed "${c[@]}" -o /dev/null "$url/get.txt")")
    cp "$work/local.txt" "$root/doc.txt"
    chmod 644 "$root/doc.txt"
    out=$("$doc" "$port" "$user" "$pass" doc.txt "$work/local.txt" 2>"$work/doc.err") ||
        { cat "$work/doc.err" >&2; exit 1; }
    saves+=("$(awk '$1 == "save" {print $2}' <<<"$out")")
    # The saved file is the original with one byte more in front.
    { printf x; cat "$work/local.txt"; } | cmp -s - "$root/doc.txt" ||
        echo "warning: the saved file differs from the edited text" >&2
done
cmp -s "$root/up-m.txt" "$work/local.txt" || echo "warning: morvane-ftp upload differs" >&2

size=$(stat -c %s "$work/local.txt")
printf 'file %d bytes, server %s, passive mode, median of %d runs\n' "$size" "$server" "$runs"
python3 - "$size" "$(median "${mput[@]}")" "$(median "${saves[@]}")" "$(median "${cput[@]}")" \
    "$(median "${mget[@]}")" "$(median "${cget[@]}")" <<'PY'
import sys
size = int(sys.argv[1])
mput, save, cput, mget, cget = map(float, sys.argv[2:])
def row(name, t, curl):
    ratio = f"{curl / t:8.2f}" if curl else ""
    print(f"{name:<16} {t:8.4f} s {size / t / 2**20:8.1f} MB/s {ratio}")
print(f"{'task':<16} {'median':>10} {'speed':>13} {'ratio':>8}")
row("morvane-ftp put", mput, cput)
row("document Save", save, cput)
row("curl put", cput, None)
row("morvane-ftp get", mget, cget)
row("curl get", cget, None)
print("ratio = curl time / our time (>= 1: at least curl's speed)")
PY
