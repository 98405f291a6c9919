#!/usr/bin/env bash
# Installs the Debian packages the build, the window and the tests need, when missing.
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
          libgtest-dev fonts-wqy-microhei qt6-translations-l10n
          libasio-dev libcli11-dev nlohmann-json3-dev libyaml-cpp-dev chromium
          dpkg-dev file gzip man-db desktop-file-utils appstream lintian
          g++-mingw-w64-x86-64-posix wine wine64 nsis xvfb xauth zip unzip python3
          at-spi2-core dbus-daemon jq openbox xdotool x11-utils libxml2-utils tshark "$@")
# The Windows package's resources, licences, manifests and signatures, and its tests under Wine.
packages+=(icoutils osslsigncode openssl python3-jsonschema python3-yaml 7zip fonts-wine procps)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
# tshark's package asks whether non-root users may capture: no, without asking.
echo "wireshark-common wireshark-common/install-setuid boolean false" |
    "${sudo_cmd[@]}" debconf-set-selections
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
