#!/usr/bin/env bash
# FTP over TLS: morvane-ftp against curl --ssl-reqd on the same local vsftpd (TLS required on
# the control and data connections, a certificate made here with openssl req), download and
# upload of a 100 MB file. Both sides use TLS 1.2, the version morvane-ftp speaks. morvane-ftp
# uses active mode; curl uses passive mode, because curl 7.88's active mode fails over TLS
# ("sa_addr inet_ntop() failed" on the accepted data connection).
# Usage: bench/ftp/tls.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:?usage: tls.sh BUILD_DIR [RUNS]}
runs=${2:-5}
tool="$build/src/tools/ftp/morvane-ftp"
[ -x "$tool" ] || { echo "no $tool: build the morvane-ftp target first" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is missing (scripts/deps.sh installs it)" >&2; exit 1; }

work=$(mktemp -d /tmp/morvane-ftps-bench-XXXXXX)
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
root="$work/root"
mkdir -p "$root" "$work/empty"
chmod 755 "$root"
head -c $((100 * 1024 * 1024)) /dev/urandom >"$root/big.bin"
cp "$root/big.bin" "$work/upload.bin"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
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
pasv_enable=YES
port_enable=YES
xferlog_enable=NO
vsftpd_log_file=$work/vsftpd.log
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=YES
force_anon_data_ssl=YES
ssl_ciphers=HIGH
rsa_cert_file=$work/cert.pem
rsa_private_key_file=$work/key.pem
CONF
/usr/sbin/vsftpd "$work/vsftpd.conf" >"$work/server.out" 2>&1 &
pid=$!
for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
done

timed() {
    local t0=$EPOCHREALTIME
    "$@" >/dev/null
    local t1=$EPOCHREALTIME
    python3 -c "print(f'{$t1 - $t0:.4f}')"
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

url="ftp://anonymous:bench@127.0.0.1:$port"
m=("$tool" -t 300 -P "$port" -u anonymous -p bench --tls=require --ca-file="$work/cert.pem" 127.0.0.1)
c=(curl -sS --ssl-reqd --tls-max 1.2 --cacert "$work/cert.pem")

declare -A results
bench() { # name, then the command
    local name=$1; shift
    local times=()
    "$@" >/dev/null # warm-up
    for _ in $(seq "$runs"); do times+=("$(timed "$@")"); done
    results[$name]=$(median "${times[@]}")
}
bench morvane-get "${m[@]}" get big.bin /dev/null
bench curl-get "${c[@]}" -o /dev/null "$url/big.bin"
bench morvane-put "${m[@]}" put "$work/upload.bin" up-m.bin
bench curl-put "${c[@]}" -T "$work/upload.bin" "$url/up-c.bin"

cmp -s "$root/up-m.bin" "$work/upload.bin" || echo "warning: morvane-ftp upload differs" >&2
cmp -s "$root/up-c.bin" "$work/upload.bin" || echo "warning: curl upload differs" >&2

printf '%-10s %12s %12s %8s   (vsftpd with TLS, median of %d runs; curl passive)\n' task morvane curl ratio "$runs"
for task in get put; do
    a=${results[morvane-$task]} b=${results[curl-$task]}
    python3 -c "print(f'{\"$task 100MB\":<10} {100/$a:>7.1f} MB/s {100/$b:>7.1f} MB/s {$b/$a:>8.2f}')"
done
echo "ratio = curl time / morvane-ftp time (>= 0.8 is the goal)"
