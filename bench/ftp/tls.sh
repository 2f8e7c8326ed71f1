#!/usr/bin/env bash
# FTP over TLS: morvane-ftp against curl --ssl-reqd on the same local vsftpd (TLS required on
# the control and data connections, a certificate made here with openssl req), download and
# upload of a 100 MB file. Both sides use TLS 1.2, the version morvane-ftp speaks, and passive
# mode (curl 7.88's active mode fails over TLS: "sa_addr inet_ntop() failed"). The server is
# server.sh's vsftpd with TLS lines added.
# Usage: bench/ftp/tls.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:?usage: tls.sh BUILD_DIR [RUNS]}
runs=${2:-5}
tool="$build/src/tools/ftp/morvane-ftp"
[ -x "$tool" ] || { echo "no $tool: build the morvane-ftp target first" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is missing (scripts/deps.sh installs it)" >&2; exit 1; }

source "$(dirname "$0")/workdir.sh" ftps # sets work, root, pid and the EXIT trap
head -c $((100 * 1024 * 1024)) /dev/urandom >"$root/big.bin"
cp "$root/big.bin" "$work/upload.bin"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

VSFTPD_EXTRA="port_enable=YES
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=YES
force_anon_data_ssl=YES
ssl_ciphers=HIGH
rsa_cert_file=$work/cert.pem
rsa_private_key_file=$work/key.pem"
SERVER=vsftpd
. "$(dirname "$0")/server.sh"

url="ftp://$user:$pass@127.0.0.1:$port"
export MORVANE_BENCH_PASS=$pass
m=("$tool" -t 300 -P "$port" -u "$user" --password-env MORVANE_BENCH_PASS --tls=require --ca-file="$work/cert.pem" 127.0.0.1)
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
