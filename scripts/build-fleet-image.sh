#!/usr/bin/env bash
# Builds the velkor-fleet container image without a registry, then runs it
# once against a center on loopback.
#
# The base is a minimal Debian root made with debootstrap from this machine's
# own apt source (the release and mirror it runs), trimmed as Debian's slim
# image is, committed with buildah; packaging/fleet/Containerfile is then
# built on it in place of debian:bookworm-slim, so users with a registry and
# this script build from the same recipe. The image is written as an OCI
# archive: build/image/velkor-fleet-VERSION.oci.tar (load it with
# `podman load -i FILE`, or push it with `skopeo copy oci-archive:FILE docker://REGISTRY/velkor-fleet:VERSION`).
#
# Usage, as root (debootstrap, chroot and buildah's storage need it):
#   scripts/build-fleet-image.sh [velkor-fleet_VERSION_ARCH.deb]
# The package defaults to the one scripts/check-package.sh leaves in
# build/package. buildah keeps its storage (vfs driver, which needs no
# kernel overlay support) in a scratch folder under build/image, removed at
# the end.
set -euo pipefail
cd "$(dirname "$0")/.."
say() { echo "build-fleet-image: $*" >&2; }
[ "$(id -u)" -eq 0 ] || { say "run as root (debootstrap, chroot, buildah)"; exit 2; }
scripts/install-deps.sh buildah debootstrap

deb=${1:-}
if [ -z "$deb" ]; then
    debs=(build/package/velkor-fleet_*.deb)
    [ -f "${debs[0]}" ] || { say "no build/package/velkor-fleet_*.deb: run scripts/check-package.sh first, or name the package"; exit 2; }
    deb=${debs[-1]}
fi
[ "$(dpkg-deb -f "$deb" Package)" = velkor-fleet ] || { say "$deb is not the velkor-fleet package"; exit 2; }
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg --print-architecture)
. /etc/os-release
codename=$VERSION_CODENAME

# This machine's Debian sources: "URI SUITE" for the release and its
# -updates and -security suites, from one-line and deb822 files alike.
debian_sources() {
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] && awk '$1 == "deb" { u = 2; if ($2 ~ /^\[/) { while ($u !~ /\]$/) u++; u++ }; print $u, $(u + 1) }' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && awk '
            function flush() { if (types ~ /(^| )deb( |$)/) { n = split(uris, us, " "); m = split(suites, ss, " ")
                                  for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) print us[i], ss[j] }
                               types = uris = suites = "" }
            /^[ \t]*$/ { flush(); next }
            /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
            /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uris = $0 }
            /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
            END { flush() }' "$f"
    done | awk -v c="$codename" '$2 == c || $2 == c "-updates" || $2 == c "-security"' | sort -u
}
sources=$(debian_sources)
mirror=$(awk -v c="$codename" '$2 == c { print $1; exit }' <<<"$sources")
[ -n "$mirror" ] || { say "no apt source for Debian $codename on this machine"; exit 2; }

out=$PWD/build/image
mkdir -p "$out"
work=$(mktemp -d "$out/work.XXXXXX")
b=(buildah --root "$work/storage" --runroot "$work/run" --storage-driver vfs)
center_pid=
cleanup() {
    [ -z "$center_pid" ] || kill "$center_pid" 2>/dev/null || true
    "${b[@]}" rm --all >/dev/null 2>&1 || true
    "${b[@]}" rmi --all --force >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
start=$SECONDS

say "debootstrap --variant=minbase $codename from $mirror"
debootstrap --variant=minbase --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
    "$codename" "$work/rootfs" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log" >&2; say "debootstrap failed"; exit 1; }
rootfs=$work/rootfs
# The same sources as this machine's Debian, and the slim image's trimming:
# no manual pages, documents (but copyrights) or translations, now or later.
{
    while read -r uri suite; do
        printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\n' "$uri" "$suite"
    done <<<"$sources"
} >"$rootfs/etc/apt/sources.list.d/debian.sources"
rm -f "$rootfs/etc/apt/sources.list"
cat >"$rootfs/etc/dpkg/dpkg.cfg.d/slim" <<'EOF'
path-exclude /usr/share/doc/*
path-include /usr/share/doc/*/copyright
path-exclude /usr/share/man/*
path-exclude /usr/share/groff/*
path-exclude /usr/share/info/*
path-exclude /usr/share/lintian/*
path-exclude /usr/share/locale/*
EOF
find "$rootfs/usr/share/doc" -mindepth 1 -not -name copyright -not -type d -delete
find "$rootfs/usr/share/doc" -mindepth 1 -type d -empty -delete
rm -rf "$rootfs"/usr/share/{man,groff,info,lintian,locale}/* "$rootfs"/var/cache/apt/*.bin \
    "$rootfs"/var/cache/apt/archives/*.deb "$rootfs"/var/lib/apt/lists/* "$rootfs"/var/log/*.log
say "base root: $(du -sh --apparent-size "$rootfs" | cut -f1) after $((SECONDS - start)) s"

base=localhost/velkor-fleet-base:$codename
ctr=$("${b[@]}" from scratch)
mnt=$("${b[@]}" mount "$ctr")
tar -C "$rootfs" --xattrs --numeric-owner -cf - . | tar -C "$mnt" --xattrs --numeric-owner -xpf -
"${b[@]}" umount "$ctr" >/dev/null
"${b[@]}" config --os linux --arch "$arch" --env PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    --cmd /bin/bash "$ctr"
"${b[@]}" commit --quiet --rm "$ctr" "$base" >/dev/null
rm -rf "$rootfs"

# The Containerfile, with the base in place of the registry's slim image.
mkdir -p "$work/context"
cp "$deb" "$work/context/"
image=localhost/velkor-fleet:$version
say "building $image from packaging/fleet/Containerfile on $base"
"${b[@]}" build --from "$base" --pull=never --isolation chroot \
    -f packaging/fleet/Containerfile -t "$image" "$work/context" >"$work/build.log" 2>&1 ||
    { tail -30 "$work/build.log" >&2; say "the image build failed"; exit 1; }
archive=$out/velkor-fleet-$version.oci.tar
rm -f "$archive"
"${b[@]}" push --quiet "$image" "oci-archive:$archive:velkor-fleet:$version"
say "wrote $archive ($(du -h --apparent-size "$archive" | cut -f1)) in $((SECONDS - start)) s"

# What the image holds of Qt and of a display: Qt Core only, no X or GL.
ctr=$("${b[@]}" from --quiet "oci-archive:$archive")
entrypoint=$("${b[@]}" inspect --format '{{range .OCIv1.Config.Entrypoint}}{{.}} {{end}}' "$ctr")
[ "$entrypoint" = "velkor-fleet " ] || { say "the image's entrypoint is '$entrypoint', not velkor-fleet"; exit 1; }
mnt=$("${b[@]}" mount "$ctr")
qt=$(chroot "$mnt" dpkg-query -W -f='${Package}\n' | grep -E '^(libqt6|libx11|libxcb|libgl1|libglx|libgles|libegl|libopengl|libwayland)' || true)
"${b[@]}" umount "$ctr" >/dev/null
[ "$qt" = libqt6core6 ] || { say "the image holds $(paste -sd ' ' <<<"$qt"), not libqt6core6 alone"; exit 1; }

# One bounded run from the archive's image: 20 terminals for 3 s against a
# center on loopback that counts the distinct device numbers logging in
# (FF 0D 09 01 + 11 digits) and stops by itself.
count=20
python3 - "$work/center" <<'EOF' &
import os, selectors, socket, sys, time
out = sys.argv[1]
listener = socket.create_server(("127.0.0.1", 0))
listener.setblocking(False)
with open(out + ".port", "w") as f:
    f.write(str(listener.getsockname()[1]))
sel = selectors.DefaultSelector()
sel.register(listener, selectors.EVENT_READ)
heads, devices, deadline = {}, set(), time.monotonic() + 30
while time.monotonic() < deadline and not os.path.exists(out + ".stop"):
    for key, _ in sel.select(0.2):
        if key.fileobj is listener:
            conn, _ = listener.accept()
            conn.setblocking(False)
            sel.register(conn, selectors.EVENT_READ)
            heads[conn] = b""
            continue
        conn = key.fileobj
        data = conn.recv(65536)
        if not data:
            sel.unregister(conn)
            conn.close()
            continue
        if len(heads[conn]) < 15:
            heads[conn] += data[: 15 - len(heads[conn])]
            if len(heads[conn]) == 15 and heads[conn][:4] == b"\xff\x0d\x09\x01":
                devices.add(heads[conn][4:])
with open(out + ".devices", "w") as f:
    f.write(str(len(devices)))
EOF
center_pid=$!
for _ in $(seq 100); do [ -s "$work/center.port" ] && break; sleep 0.1; done
port=$(cat "$work/center.port")
say "running the image: $entrypoint--center 127.0.0.1:$port --count $count --duration 3"
status=0
# shellcheck disable=SC2086 # the entrypoint is words
timeout 60 "${b[@]}" run --isolation chroot "$ctr" -- $entrypoint --center "127.0.0.1:$port" \
    --first 12345600000 --count $count --duration 3 >"$work/run.out" 2>"$work/run.err" || status=$?
touch "$work/center.stop"
wait "$center_pid" || true
center_pid=
cat "$work/run.out"
logged_in=$(awk '/^logged in at least once/ { print $NF }' "$work/run.out")
devices=$(cat "$work/center.devices" 2>/dev/null || echo 0)
say "the image's fleet exited $status; logged in at least once: ${logged_in:-?}; the center saw $devices devices log in"
if [ "$status" -ne 0 ] || [ "$logged_in" != "$count" ] || [ "$devices" != "$count" ]; then
    tail -5 "$work/run.err" >&2
    say "FAIL: the image's run did not log in all $count terminals"
    exit 1
fi
say "done in $((SECONDS - start)) s: $archive"
