#!/usr/bin/env python3
"""Writes the winget manifests of the installer (installer, default locale and
version files, winget's multi-file form 1.6, both scopes) and the Scoop
manifest of the portable zip, each with the SHA-256 of the file it names.

    make-manifests.py --version 1.1 --homepage URL --installer SETUP.exe --zip ZIP --out DIR

writes DIR/winget/manifests/v/Velkor/VelkorTerminal/VERSION/Velkor.VelkorTerminal*.yaml
and DIR/scoop/velkor-terminal.json. The download addresses are the release's
on the project's page; upload the files there under the same names."""
import argparse
import hashlib
import json
import pathlib

IDENTIFIER = "Velkor.VelkorTerminal"
MANIFEST_VERSION = "1.6.0"


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest().upper()


def yaml_text(fields):
    """The small YAML these manifests need: scalars quoted as JSON strings
    (a subset of YAML), lists of mappings and nested mappings."""
    lines = []

    def put(value, indent, key=None, first_prefix=None):
        pad = " " * indent
        head = first_prefix if first_prefix is not None else pad
        if isinstance(value, dict):
            if key is not None:
                lines.append(f"{head}{key}:")
                head = pad + "  "
                indent += 2
            for i, (k, v) in enumerate(value.items()):
                put(v, indent, k, head if i == 0 else " " * indent)
        elif isinstance(value, list):
            lines.append(f"{head}{key}:")
            for item in value:
                if isinstance(item, dict):
                    put(item, indent + 2, None, pad + "- ")
                else:
                    lines.append(f"{pad}- {json.dumps(item, ensure_ascii=False)}")
        else:
            text = json.dumps(value, ensure_ascii=False) if isinstance(value, str) else str(value)
            lines.append(f"{head}{key}: {text}")

    put(fields, 0)
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    for option in ("version", "homepage", "installer", "zip", "out"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()
    version, homepage = args.version, args.homepage.rstrip("/")
    installer, archive = pathlib.Path(args.installer), pathlib.Path(args.zip)
    release = f"{homepage}/releases/download/v{version}"
    header = "# Made by scripts/build-windows.sh (packaging/windows/make-manifests.py).\n"

    common = {"PackageIdentifier": IDENTIFIER, "PackageVersion": version}
    installer_sha = sha256(installer)
    scopes = {"user": "/CURRENTUSER", "machine": "/ALLUSERS"}
    manifests = {
        f"{IDENTIFIER}.installer.yaml": {
            **common,
            "InstallerLocale": "zh-CN",
            "Platform": ["Windows.Desktop"],
            "MinimumOSVersion": "10.0.0.0",
            "InstallerType": "nullsoft",
            "InstallModes": ["interactive", "silent", "silentWithProgress"],
            "UpgradeBehavior": "install",
            "Installers": [
                {
                    "Architecture": "x64",
                    "Scope": scope,
                    "InstallerUrl": f"{release}/{installer.name}",
                    "InstallerSha256": installer_sha,
                    "InstallerSwitches": {"Custom": switch},
                    **({"ElevationRequirement": "elevatesSelf"} if scope == "machine" else {}),
                }
                for scope, switch in scopes.items()
            ],
            "ManifestType": "installer",
            "ManifestVersion": MANIFEST_VERSION,
        },
        f"{IDENTIFIER}.locale.zh-CN.yaml": {
            **common,
            "PackageLocale": "zh-CN",
            "Publisher": "Velkor",
            "PublisherUrl": homepage,
            "PackageName": "Velkor终端模拟",
            "PackageUrl": homepage,
            "License": "MIT",
            "LicenseUrl": f"{homepage}/blob/main/LICENSE",
            "Copyright": "Copyright (c) 2026 the Velkor developers",
            "ShortDescription": "模拟LED显示屏终端，用来测试中心",
            "Moniker": "velkor-terminal",
            "Tags": ["led", "terminal", "tcp", "testing"],
            "ManifestType": "defaultLocale",
            "ManifestVersion": MANIFEST_VERSION,
        },
        f"{IDENTIFIER}.yaml": {
            **common,
            "DefaultLocale": "zh-CN",
            "ManifestType": "version",
            "ManifestVersion": MANIFEST_VERSION,
        },
    }
    folder = pathlib.Path(args.out) / "winget" / "manifests" / "v" / "Velkor" / "VelkorTerminal" / version
    folder.mkdir(parents=True, exist_ok=True)
    for name, fields in manifests.items():
        (folder / name).write_text(
            f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{fields['ManifestType']}.{MANIFEST_VERSION}.schema.json\n"
            + header + yaml_text(fields), encoding="utf-8")

    # Scoop: the zip's one folder is the program's; the marker in it keeps
    # the settings beside the program, which Scoop carries over updates.
    stem = archive.name[: -len(".zip")]
    scoop = {
        "version": version,
        "description": "Velkor终端模拟: stands in for an LED display terminal to test its center",
        "homepage": homepage,
        "license": "MIT",
        "architecture": {"64bit": {"url": f"{release}/{archive.name}", "hash": sha256(archive).lower(),
                                   "extract_dir": stem}},
        "bin": "velkor-terminal.exe",
        "shortcuts": [["velkor-terminal.exe", "Velkor终端模拟"]],
        "persist": "Velkor",
        "checkver": {"github": homepage},
        "autoupdate": {"architecture": {"64bit": {
            "url": f"{homepage}/releases/download/v$version/velkor-terminal-$version-x64.zip",
            "extract_dir": "velkor-terminal-$version-x64"}}},
    }
    (pathlib.Path(args.out) / "scoop").mkdir(exist_ok=True)
    (pathlib.Path(args.out) / "scoop" / "velkor-terminal.json").write_text(
        json.dumps(scoop, ensure_ascii=False, indent=4) + "\n", encoding="utf-8")
    print(f"make-manifests: {folder} (3 files), {pathlib.Path(args.out) / 'scoop' / 'velkor-terminal.json'}")


if __name__ == "__main__":
    main()
