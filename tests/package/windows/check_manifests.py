#!/usr/bin/env python3
"""Checks the winget and Scoop manifests the build wrote beside the installer
against the project's schemas of winget's 1.6 rules (packaging/windows/winget-1.6/)
and against the files they name.

    check_manifests.py BUILD_DIR INSTALLER ZIP

Fails (exit 1) naming what is wrong. Also checks that the schemas refuse a
manifest broken in each way they are there to catch."""
import copy
import hashlib
import json
import pathlib
import sys
import zipfile

import jsonschema
import yaml

SCHEMAS = pathlib.Path(__file__).resolve().parents[3] / "packaging" / "windows" / "winget-1.6"
failures = []


def fail(text):
    failures.append(text)
    print(f"check-manifests: FAIL: {text}", file=sys.stderr)


def sha256(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def validator(kind):
    schema = json.loads((SCHEMAS / f"{kind}.schema.json").read_text(encoding="utf-8"))
    jsonschema.Draft7Validator.check_schema(schema)
    return jsonschema.Draft7Validator(schema)


def main():
    build, installer, archive = (pathlib.Path(a) for a in sys.argv[1:4])
    folders = list((build / "winget" / "manifests").glob("*/*/*/*"))
    if len(folders) != 1:
        fail(f"one winget manifest folder expected, found {folders}")
        return
    folder = folders[0]
    manifests = {p.name: yaml.safe_load(p.read_text(encoding="utf-8")) for p in folder.glob("*.yaml")}
    version_file = [m for m in manifests.values() if m.get("ManifestType") == "version"]
    if len(version_file) != 1:
        fail("no version manifest")
        return
    ident, version = version_file[0]["PackageIdentifier"], version_file[0]["PackageVersion"]
    locale = version_file[0]["DefaultLocale"]
    # Named and placed as winget's repository names them.
    names = {f"{ident}.yaml": "version", f"{ident}.installer.yaml": "installer",
             f"{ident}.locale.{locale}.yaml": "defaultLocale"}
    if set(manifests) != set(names):
        fail(f"files {sorted(manifests)}, winget names them {sorted(names)}")
    publisher, package = ident.split(".", 1)
    want = pathlib.Path(ident[0].lower(), publisher, package, version)
    if pathlib.Path(*folder.parts[-4:]) != want:
        fail(f"in {folder}, winget's place is manifests/{want}")

    for name, kind in names.items():
        manifest = manifests.get(name)
        if manifest is None:
            continue
        for error in validator(kind).iter_errors(manifest):
            fail(f"{name}: {'/'.join(map(str, error.path))}: {error.message}")
        if manifest.get("ManifestType") != kind:
            fail(f"{name} is of type {manifest.get('ManifestType')}, not {kind}")
        if (manifest.get("PackageIdentifier"), manifest.get("PackageVersion")) != (ident, version):
            fail(f"{name} names another package or version")

    setup = manifests.get(f"{ident}.installer.yaml", {})
    installers = setup.get("Installers", [])
    if sorted(i.get("Scope") for i in installers) != ["machine", "user"]:
        fail(f"scopes {[i.get('Scope') for i in installers]}, not user and machine")
    digest = sha256(installer)
    for item in installers:
        if item.get("InstallerSha256", "").lower() != digest:
            fail(f"the {item.get('Scope')} installer's SHA-256 is not {installer.name}'s ({digest})")
        if not item.get("InstallerUrl", "").endswith("/" + installer.name):
            fail(f"{item.get('InstallerUrl')} does not name {installer.name}")
    switches = {i.get("Scope"): i.get("InstallerSwitches", {}).get("Custom") for i in installers}
    if switches != {"user": "/CURRENTUSER", "machine": "/ALLUSERS"}:
        fail(f"the scopes' switches are {switches}")

    # The schemas must refuse what they are there to catch.
    broken = {
        "an identifier without a publisher": ("installer", "PackageIdentifier", "VelkorTerminal"),
        "an identifier with a blank": ("installer", "PackageIdentifier", "Velkor.Velkor Terminal"),
        "a version with a slash": ("installer", "PackageVersion", "1/1"),
        "an installer type winget does not know": ("installer", "InstallerType", "nsis"),
        "a scope winget does not know": ("installer", ("Installers", 0, "Scope"), "everyone"),
        "a short SHA-256": ("installer", ("Installers", 0, "InstallerSha256"), "ABC123"),
        "no installer address": ("installer", ("Installers", 0, "InstallerUrl"), None),
        "no publisher": ("defaultLocale", "Publisher", None),
        "no licence": ("defaultLocale", "License", None),
        "a locale that is none": ("version", "DefaultLocale", "zh_CN!"),
        "another manifest version": ("version", "ManifestVersion", "1.5.0"),
    }
    by_kind = {kind: manifests.get(name) for name, kind in names.items()}
    for what, (kind, path, value) in broken.items():
        manifest = copy.deepcopy(by_kind[kind])
        if manifest is None:
            continue
        path = (path,) if isinstance(path, str) else path
        parent = manifest
        for step in path[:-1]:
            parent = parent[step]
        if value is None:
            parent.pop(path[-1], None)
        else:
            parent[path[-1]] = value
        if validator(kind).is_valid(manifest):
            fail(f"the {kind} schema takes {what}")

    # Scoop: the zip it names, its folder and its program.
    scoop_file = build / "scoop" / "velkor-terminal.json"
    scoop = json.loads(scoop_file.read_text(encoding="utf-8"))
    for field in ("version", "description", "homepage", "license", "architecture", "bin"):
        if field not in scoop:
            fail(f"{scoop_file.name} has no {field}")
    x64 = scoop.get("architecture", {}).get("64bit", {})
    if x64.get("hash") != sha256(archive):
        fail(f"{scoop_file.name}: the hash is not {archive.name}'s")
    if not x64.get("url", "").endswith("/" + archive.name):
        fail(f"{scoop_file.name}: {x64.get('url')} does not name {archive.name}")
    if scoop.get("version") != version:
        fail(f"{scoop_file.name}: version {scoop.get('version')}, winget's {version}")
    inside = set(zipfile.ZipFile(archive).namelist())
    for f in (scoop.get("bin"), "portable.txt"):
        if f"{x64.get('extract_dir')}/{f}" not in inside:
            fail(f"{scoop_file.name}: {x64.get('extract_dir')}/{f} is not in {archive.name}")
    if failures:
        sys.exit(1)
    print(f"check-manifests: winget {ident} {version} ({len(manifests)} files, scopes user and machine, "
          f"SHA-256 {digest[:12]}…) valid, {len(broken)} broken ones refused; Scoop {scoop_file.name} names {archive.name}")


if __name__ == "__main__":
    main()
