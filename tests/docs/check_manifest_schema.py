#!/usr/bin/env python3
"""Checks docs/vesk-mod.schema.json: it is a valid JSON Schema, every example
manifest validates against it, and on the cases in tests/docs/manifests its
verdict is the one the folder names (valid and runtime_only pass it, invalid
and schema_only fail it; the C++ side holds the runtime to the same folders).
Manifests given after the folders must pass too; for a Markdown document,
every ```json block of it that holds "format" is a manifest to check.

Usage: check_manifest_schema.py SCHEMA EXAMPLES_DIR CASES_DIR [MANIFEST or DOCUMENT.md ...]
"""
import json
import pathlib
import re
import sys

import jsonschema


def main():
    schema_path, examples, cases = (pathlib.Path(arg) for arg in sys.argv[1:4])
    schema = json.loads(schema_path.read_text(encoding="utf-8"))
    jsonschema.Draft7Validator.check_schema(schema)
    validator = jsonschema.Draft7Validator(schema)

    expected = []
    for name in ("vesk-mod.json", "tarnwik-mod.json"):
        expected += [(path, True) for path in sorted(examples.rglob(name))]
    if not expected:
        print(f"no example manifests under {examples}")
        return 1
    for folder, passes in (("valid", True), ("runtime_only", True), ("invalid", False), ("schema_only", False)):
        found = sorted((cases / folder).glob("*.json"))
        if not found:
            print(f"no cases in {cases / folder}")
            return 1
        expected += [(path, passes) for path in found]
    shown = []
    for arg in sys.argv[4:]:
        path = pathlib.Path(arg)
        if path.suffix != ".md":
            expected.append((path, True))
            continue
        for number, block in enumerate(re.findall(r"\n```json\n(.*?)\n```", path.read_text(encoding="utf-8"), re.S)):
            if '"format"' in block:
                shown.append((f"{path} manifest {number + 1}", block))

    failed = 0
    for path, passes in expected:
        errors = list(validator.iter_errors(json.loads(path.read_text(encoding="utf-8"))))
        if passes and errors:
            failed += 1
            print(f"FAIL {path}: refused by the schema: {errors[0].message}")
        elif not passes and not errors:
            failed += 1
            print(f"FAIL {path}: the schema accepts it")
    for name, block in shown:
        errors = list(validator.iter_errors(json.loads(block)))
        if errors:
            failed += 1
            print(f"FAIL {name}: refused by the schema: {errors[0].message}")
    print(f"manifest schema: {len(expected) + len(shown) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
