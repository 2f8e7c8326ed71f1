#!/usr/bin/env bash
# Compares morvane-ftp with curl against the same local FTP server, both in the same data
# connection mode: download and upload of a 100 MB file and the listing of a folder of 20,000
# files. MODE=passive (EPSV/PASV, the default) or active ("--active" next to "curl -P -").
# Usage: bench/ftp/run.sh BUILD_DIR [RUNS]   (SERVER=vsftpd|pyftpdlib, default vsftpd)
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [RUNS]}
runs=${2:-5}
server=${SERVER:-vsftpd}
mode=${MODE:-passive}
case $mode in
passive) mflag=() cflag=(--ftp-pasv) ;;
active) mflag=(--active) cflag=(-P -) ;;
*) echo "MODE is passive or active" >&2; exit 1 ;;
esac
tool="$build/src/tools/ftp/morvane-ftp"
[ -x "$tool" ] || { echo "no $tool: build the morvane-ftp target first" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is missing (scripts/deps.sh installs it)" >&2; exit 1; }

source "$(dirname "$0")/workdir.sh" ftp # sets work, root, pid and the EXIT trap
mkdir -p "$root/many" "$work/empty"
head -c $((100 * 1024 * 1024)) /dev/urandom >"$root/big.bin"
cp "$root/big.bin" "$work/upload.bin"
(cd "$root/many" && seq -f "file-%05g.txt" 1 20000 | xargs touch)
source "$(dirname "$0")/../ftp/server.sh" # sets port, user, pass, pid; timed, median

url="ftp://$user:$pass@127.0.0.1:$port"
export MORVANE_BENCH_FTP_PASSWORD=$pass # not on the command line
m=("$tool" -t 300 -P "$port" "${mflag[@]}" -u "$user" --password-env MORVANE_BENCH_FTP_PASSWORD 127.0.0.1)

declare -A results
# Runs the two commands in turns, so that a change in the machine's load hits both alike.
pair() { # name A, name B, count, then command A, "--", command B
    local na=$1 nb=$2 count=$3; shift 3
    local a=() b=() ta=() tb=()
    while [ "$1" != -- ]; do a+=("$1"); shift; done
    shift
    b=("$@")
    "${a[@]}" >/dev/null; "${b[@]}" >/dev/null # warm-up
    for _ in $(seq "$count"); do
        ta+=("$(timed "${a[@]}")")
        tb+=("$(timed "${b[@]}")")
    done
    results[$na]=$(median "${ta[@]}")
    results[$nb]=$(median "${tb[@]}")
}

# Listings are short and noisy: they get more runs.
lsruns=$((runs * 2 > 9 ? runs * 2 : 9))
pair morvane-get curl-get "$runs" "${m[@]}" get big.bin /dev/null -- \
    curl -sS "${cflag[@]}" -o /dev/null "$url/big.bin"
pair morvane-put curl-put "$runs" "${m[@]}" put "$work/upload.bin" up-m.bin -- \
    curl -sS "${cflag[@]}" -T "$work/upload.bin" "$url/up-c.bin"
pair morvane-ls curl-ls "$lsruns" "${m[@]}" ls many -- \
    curl -sS "${cflag[@]}" -o /dev/null "$url/many/"

# The listing must be complete, and the uploads intact.
n=$("${m[@]}" ls many | wc -l)
[ "$n" -eq 20000 ] || echo "warning: morvane-ftp listed $n entries, not 20000" >&2
cmp -s "$root/up-m.bin" "$work/upload.bin" || echo "warning: morvane-ftp upload differs" >&2

mb=100
printf '%-10s %12s %12s %8s   (server %s, %s mode, median of %d runs, %d for ls)\n' task morvane curl ratio "$server" "$mode" "$runs" "$lsruns"
for task in get put ls; do
    a=${results[morvane-$task]} b=${results[curl-$task]}
    if [ $task = ls ]; then
        python3 -c "print(f'{\"ls 20000\":<10} {$a:>10.3f} s {$b:>10.3f} s {$b/$a:>8.2f}')"
    else
        python3 -c "print(f'{\"$task 100MB\":<10} {$mb/$a/1024:>7.2f} GB/s {$mb/$b/1024:>7.2f} GB/s {$b/$a:>8.2f}')"
    fi
done
echo "ratio = curl time / morvane-ftp time (>= 0.8 is the goal)"
