#!/usr/bin/env bash
# A remote document against curl (active mode, "curl -P -") on the same local FTP server, with a
# 10 MB text file: the document's open-to-editable and Save-to-saved times next to curl's
# download and upload, and the editor's own load of the same file from the local disk.
# Goal: open <= 1.5 x curl get + load, save <= 1.5 x curl put + load.
# Usage: bench/remote/run.sh BUILD_DIR [RUNS]   (SERVER=vsftpd|pyftpdlib, default vsftpd;
# FILE=a text file to use instead of the generated one)
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [RUNS]}
runs=${2:-5}
server=${SERVER:-vsftpd}
tool="$build/bench/remote/remote_document_bench"
[ -x "$tool" ] || { echo "no $tool: build the remote_document_bench target first" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is missing (scripts/deps.sh installs it)" >&2; exit 1; }

source "$(dirname "$0")/../ftp/workdir.sh" remote # sets work, root, pid and the EXIT trap
mkdir -p "$work/empty"
if [ -n "${FILE:-}" ]; then
    cp "$FILE" "$work/local.txt"
else
    # Source-like lines of varying length, 10 MB, LF line ends.
    python3 - "$work/local.txt" <<'PY'
import random, sys
random.seed(20240601)
words = ["int", "return", "value", "count", "if", "else", "for", "(i = 0;", "{", "}", "x->next", "0x1f"]
out, size = [], 0
while size < 10 * 1024 * 1024:
    line = "    " * random.randint(0, 4) + " ".join(random.choice(words) for _ in range(random.randint(1, 14))) + "\n"
    out.append(line)
    size += len(line)
open(sys.argv[1], "w").write("".join(out))
PY
fi
cp "$work/local.txt" "$root/doc.txt"
cp "$work/local.txt" "$work/upload.bin"
chmod 644 "$root/doc.txt"
source "$(dirname "$0")/../ftp/server.sh" # sets port, user, pass, pid; timed, median

url="ftp://$user:$pass@127.0.0.1:$port"

gets=() puts=() opens=() saves=() loads=()
curl -sS -P - -o /dev/null "$url/doc.txt" # warm-up
for _ in $(seq "$runs"); do
    gets+=("$(timed curl -sS -P - -o /dev/null "$url/doc.txt")")
    puts+=("$(timed curl -sS -P - -T "$work/upload.bin" "$url/up-c.bin")")
    cp "$work/local.txt" "$root/doc.txt"
    out=$("$tool" "$port" "$user" "$pass" doc.txt "$work/local.txt")
    opens+=("$(awk '$1 == "open" {print $2}' <<<"$out")")
    saves+=("$(awk '$1 == "save" {print $2}' <<<"$out")")
    loads+=("$("$tool" --local "$work/local.txt" | awk '$1 == "load" {print $2}')")
    # The saved file is the original with one byte more in front.
    { printf x; cat "$work/local.txt"; } | cmp -s - "$root/doc.txt" ||
        echo "warning: the saved file differs from the edited text" >&2
done

g=$(median "${gets[@]}") p=$(median "${puts[@]}") o=$(median "${opens[@]}")
s=$(median "${saves[@]}") l=$(median "${loads[@]}")
size=$(stat -c %s "$work/local.txt")
printf 'file %d bytes, server %s, median of %d runs\n' "$size" "$server" "$runs"
python3 - "$g" "$p" "$o" "$s" "$l" <<'PY'
import sys
g, p, o, s, l = map(float, sys.argv[1:])
print(f"curl get      {g:8.4f} s")
print(f"curl put      {p:8.4f} s")
print(f"editor load   {l:8.4f} s")
print(f"document open {o:8.4f} s   goal <= {1.5 * g + l:.4f} s  {'ok' if o <= 1.5 * g + l else 'MISSED'}")
print(f"document save {s:8.4f} s   goal <= {1.5 * p + l:.4f} s  {'ok' if s <= 1.5 * p + l else 'MISSED'}")
PY
