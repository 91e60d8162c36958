"""What the release scripts ask Debian's package database and source trees: which package
installed a file, a package's versions, a source tree's package and version."""
import os
import subprocess
import sys


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout.strip()


def installed_package(path):
    """The Debian binary package that installed the file at path."""
    for candidate in (os.path.normpath(path), os.path.realpath(path)):
        try:
            return run("dpkg-query", "-S", candidate).split(":")[0]
        except subprocess.CalledProcessError:
            continue
    sys.exit(f"{os.path.basename(sys.argv[0])}: no Debian package installed {path}")


def file_owners(paths):
    """{path: the Debian binary package that installed it} for those of paths that one did, in
    one look-up (each dpkg-query -S reads every package's file list)."""
    found = subprocess.run(["dpkg-query", "-S", *paths], capture_output=True, text=True).stdout
    owners = {}
    for line in found.splitlines():
        packages, sep, path = line.rpartition(": /")
        if sep and not packages.startswith("diversion by"):
            owners.setdefault("/" + path, packages.split(", ")[0].split(":")[0])
    return owners


def package_versions(package):
    """(source package, source version, version) of an installed binary package."""
    try:
        fields = run("dpkg-query", "-W", "-f=${source:Package}\t${source:Version}\t${Version}",
                     package)
    except subprocess.CalledProcessError:
        sys.exit(f"{os.path.basename(sys.argv[0])}: the Debian package {package} is not installed")
    return tuple(fields.split("\t"))


def tree_source(tree):
    """(source package, version) of an unpacked Debian source tree."""
    changelog = os.path.join(tree, "debian", "changelog")
    return (run("dpkg-parsechangelog", "-l", changelog, "-S", "Source"),
            run("dpkg-parsechangelog", "-l", changelog, "-S", "Version"))
