#!/usr/bin/env bash
# Signs Windows programs and DLLs in place with osslsigncode (Authenticode,
# SHA-256), when a certificate is given; without one it signs nothing.
#
#   VELKOR_SIGN_PFX=release.pfx VELKOR_SIGN_PASSWORD=… scripts/sign-windows.sh FILE…
#
#   VELKOR_SIGN_PFX        the certificate and its key, PKCS#12 (.pfx)
#   VELKOR_SIGN_PASSWORD   its password (read from a private file, never put
#                          on a command line)
#   VELKOR_SIGN_TIMESTAMP  an RFC 3161 timestamp server's URL (optional): a
#                          timestamp keeps a signature valid after the
#                          certificate expires. Give it for a release; the
#                          build machine has no network, so none by default.
# scripts/build-windows.sh calls this for the program, the DLLs built from
# source, the installer and the uninstaller (from makensis).
set -euo pipefail
[ -n "${VELKOR_SIGN_PFX:-}" ] || exit 0
[ -f "$VELKOR_SIGN_PFX" ] || { echo "sign-windows: no certificate $VELKOR_SIGN_PFX" >&2; exit 1; }
pass=$(mktemp)
trap 'rm -f "$pass" "${signed:-}"' EXIT
chmod 600 "$pass"
printf '%s' "${VELKOR_SIGN_PASSWORD:-}" >"$pass"
timestamp=()
[ -n "${VELKOR_SIGN_TIMESTAMP:-}" ] && timestamp=(-ts "$VELKOR_SIGN_TIMESTAMP")
for f in "$@"; do
    signed=$f.signing
    osslsigncode sign -pkcs12 "$VELKOR_SIGN_PFX" -readpass "$pass" -h sha256 \
        -n "Velkor终端模拟" -i "https://github.com/velkor/velkor-terminal" "${timestamp[@]}" \
        -in "$f" -out "$signed" >/dev/null
    mv "$signed" "$f"
done
