#!/usr/bin/env bash
# Compares morvane-ftp with curl (active mode, "curl -P -") against the same local FTP server:
# download and upload of a 100 MB file and the listing of a folder of 20,000 files.
# Usage: bench/ftp/run.sh BUILD_DIR [RUNS]   (SERVER=vsftpd|pyftpdlib, default vsftpd)
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [RUNS]}
runs=${2:-5}
server=${SERVER:-vsftpd}
tool="$build/src/tools/ftp/morvane-ftp"
[ -x "$tool" ] || { echo "no $tool: build the morvane-ftp target first" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is missing (scripts/deps.sh installs it)" >&2; exit 1; }

work=$(mktemp -d /tmp/morvane-ftp-bench-XXXXXX)
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
root="$work/root"
mkdir -p "$root/many" "$work/empty"
chmod 755 "$root"
head -c $((100 * 1024 * 1024)) /dev/urandom >"$root/big.bin"
cp "$root/big.bin" "$work/upload.bin"
(cd "$root/many" && seq -f "file-%05g.txt" 1 20000 | xargs touch)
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
m=("$tool" -t 300 -P "$port" -u "$user" -p "$pass" 127.0.0.1)

# Seconds taken by a command, as a decimal number.
timed() {
    local t0=$EPOCHREALTIME
    "$@" >/dev/null
    local t1=$EPOCHREALTIME
    python3 -c "print(f'{$t1 - $t0:.4f}')"
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

declare -A results
bench() { # name, count, then the command
    local name=$1 count=$2; shift 2
    local times=()
    "$@" >/dev/null # warm-up
    for _ in $(seq "$count"); do times+=("$(timed "$@")"); done
    results[$name]=$(median "${times[@]}")
}

# Listings are short and noisy: they get more runs.
lsruns=$((runs * 2 > 9 ? runs * 2 : 9))
bench morvane-get "$runs" "${m[@]}" get big.bin /dev/null
bench curl-get "$runs" curl -sS -P - -o /dev/null "$url/big.bin"
bench morvane-put "$runs" "${m[@]}" put "$work/upload.bin" up-m.bin
bench curl-put "$runs" curl -sS -P - -T "$work/upload.bin" "$url/up-c.bin"
bench morvane-ls "$lsruns" "${m[@]}" ls many
bench curl-ls "$lsruns" curl -sS -P - -o /dev/null "$url/many/"

# The listing must be complete, and the uploads intact.
n=$("${m[@]}" ls many | wc -l)
[ "$n" -eq 20000 ] || echo "warning: morvane-ftp listed $n entries, not 20000" >&2
cmp -s "$root/up-m.bin" "$work/upload.bin" || echo "warning: morvane-ftp upload differs" >&2

mb=100
printf '%-10s %12s %12s %8s   (server %s, median of %d runs, %d for ls)\n' task morvane curl ratio "$server" "$runs" "$lsruns"
for task in get put ls; do
    a=${results[morvane-$task]} b=${results[curl-$task]}
    if [ $task = ls ]; then
        python3 -c "print(f'{\"ls 20000\":<10} {$a:>10.3f} s {$b:>10.3f} s {$b/$a:>8.2f}')"
    else
        python3 -c "print(f'{\"$task 100MB\":<10} {$mb/$a/1024:>7.2f} GB/s {$mb/$b/1024:>7.2f} GB/s {$b/$a:>8.2f}')"
    fi
done
echo "ratio = curl time / morvane-ftp time (>= 0.8 is the goal)"
