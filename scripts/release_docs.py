"""The documents a release gives operators, made from the source tree's: the archive's README.md
(docs/operator-readme.md with the word VERSION replaced by the release's version, so that its
commands run as written), the archive's docs/host-guide.md (the host guide without the passages
marked for developers, which name files of the repository), and VERIFY.md, published beside the
archives (the README's verification section on its own). scripts/release writes them and
scripts/release-check compares the archive's with them. scripts/release-docs writes them.

A passage for developers only is marked in the host guide as
<!-- developers -->...<!-- end developers -->, inside a sentence or around whole paragraphs.
"""
import os
import re

DEVELOPERS_ONLY = re.compile(r"(\n\n)?<!-- developers -->.*?<!-- end developers -->", re.S)
VERIFY_SECTION = "## 1. Verify the download\n"


def read(source, path):
    with open(os.path.join(source, path), encoding="utf-8") as f:
        return f.read()


def operator_readme(source, version):
    return re.sub(r"\bVERSION\b", version, read(source, "docs/operator-readme.md"))


def operators_host_guide(source):
    return DEVELOPERS_ONLY.sub("", read(source, "docs/host-guide.md"))


def verify_steps(source, version):
    readme = operator_readme(source, version)
    start = readme.index(VERIFY_SECTION) + len(VERIFY_SECTION)
    end = readme.index("\n## ", start)
    return f"# Verifying the payment-epay {version} release\n{readme[start:end].rstrip()}\n"

