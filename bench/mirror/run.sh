#!/usr/bin/env bash
# Mirrors a tree of 2,000 files totalling 200 MB (three levels, sizes from a few bytes to a few
# MB) from a loopback FTP server with morvane-ftp and with wget -m, against the same server in
# the same run, each into a fresh folder; prints the median seconds of each.
# Usage: bench/mirror/run.sh BUILD_DIR [RUNS]   (SERVER=vsftpd|pyftpdlib, default vsftpd)
# The tree is made once in $MORVANE_BENCH_DATA (default /work/benchdata/mirror-tree).
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [RUNS]}
runs=${2:-3}
tool="$build/src/tools/ftp/morvane-ftp"
[ -x "$tool" ] || { echo "no $tool: build the morvane-ftp target first" >&2; exit 1; }
command -v wget >/dev/null || { echo "wget is missing (scripts/deps.sh installs it)" >&2; exit 1; }

data=${MORVANE_BENCH_DATA:-/work/benchdata/mirror-tree}
if [ ! -f "$data/.complete" ]; then
    rm -rf "$data"
    mkdir -p "$data"
    python3 - "$data" <<'PY'
import os, random, sys
top = sys.argv[1]
r = random.Random(20240601)
# 20 folders of 10 subfolders of 10 files: 2,000 files; sizes log-normal, scaled to 200 MB.
sizes = [r.lognormvariate(9, 1.6) for _ in range(2000)]
scale = 200 * 1024 * 1024 / sum(sizes)
sizes = [max(1, int(s * scale)) for s in sizes]
sizes[-1] += 200 * 1024 * 1024 - sum(sizes)
block = r.randbytes(1 << 20)
i = 0
for a in range(20):
    for b in range(10):
        d = os.path.join(top, f"dir {a:02d}", f"sub{b}")
        os.makedirs(d, exist_ok=True)
        for c in range(10):
            n = sizes[i]
            with open(os.path.join(d, f"file-{i:04d}.bin"), "wb") as f:
                while n > 0:
                    k = min(n, len(block))
                    f.write(block[i % 1024:][:k] if k < len(block) - 1024 else block[:k])
                    n -= k
            i += 1
PY
    touch "$data/.complete"
fi

work=$(mktemp -d /tmp/morvane-mirror-bench-XXXXXX)
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
root="$data"
source "$(dirname "$0")/../ftp/server.sh" # sets port, user, pass, pid; timed, median

export MORVANE_BENCH_FTP_PASSWORD=$pass # not on the command line
m=("$tool" -t 600 -P "$port" -u "$user" --password-env MORVANE_BENCH_FTP_PASSWORD 127.0.0.1)
mirror_m() { rm -rf "$work/m" && "${m[@]}" mirror . "$work/m"; }
mirror_w() { rm -rf "$work/w" && wget -q -m -nH -P "$work/w" "ftp://$user:$pass@127.0.0.1:$port/"; }

mt=() wt=()
for _ in $(seq "$runs"); do
    mt+=("$(timed mirror_m)")
    wt+=("$(timed mirror_w)")
done
# Both copies must be whole.
diff -r -x .complete "$root" "$work/m" >/dev/null || echo "warning: morvane-ftp's copy differs" >&2
diff -r -x .complete -x .listing "$root" "$work/w" >/dev/null || echo "warning: wget's copy differs" >&2
echo "mirror of $(find "$root" -type f ! -name .complete | wc -l) files, $(du -sm --exclude=.complete "$root" | cut -f1) MB, ${SERVER:-vsftpd}, $runs runs"
echo "morvane-ftp mirror: median $(median "${mt[@]}") s  (${mt[*]})"
echo "wget -m:            median $(median "${wt[@]}") s  (${wt[*]})"
