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

work=$(mktemp -d /tmp/morvane-remote-bench-XXXXXX)
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
root="$work/root"
mkdir -p "$root" "$work/empty"
chmod 755 "$root"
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
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

if [ "$server" = vsftpd ]; then
    user=anonymous pass=bench
    cat >"$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
seccomp_sandbox=NO
connect_from_port_20=NO
run_as_launching_user=YES
anonymous_enable=YES
local_enable=NO
no_anon_password=YES
anon_root=$root
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
anon_world_readable_only=NO
secure_chroot_dir=$work/empty
pasv_enable=NO
xferlog_enable=NO
vsftpd_log_file=$work/vsftpd.log
CONF
    /usr/sbin/vsftpd "$work/vsftpd.conf" >"$work/server.out" 2>&1 &
    pid=$!
else
    user=bench pass=bench
    /usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p "$port" -w -d "$root" -u $user -P $pass \
        >"$work/server.out" 2>&1 &
    pid=$!
fi
for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
done

url="ftp://$user:$pass@127.0.0.1:$port"

# Seconds taken by a command, as a decimal number.
timed() {
    local t0=$EPOCHREALTIME
    "$@" >/dev/null
    local t1=$EPOCHREALTIME
    python3 -c "print(f'{$t1 - $t0:.4f}')"
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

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
