"""Validates JSON documents against a JSON schema, read as the draft its
$schema names, formats included, and prints each fault on a line of its own:
DOCUMENT: WHERE: WHAT.

    validate_json.py SCHEMA DOCUMENT...

Exits 1 where a document does not validate (or the schema is not one).
"""
import json
import sys

import jsonschema


def main():
    with open(sys.argv[1]) as file:
        schema = json.load(file)
    draft = jsonschema.validators.validator_for(schema)
    draft.check_schema(schema)
    validator = draft(schema, format_checker=draft.FORMAT_CHECKER)
    faults = 0
    for name in sys.argv[2:]:
        with open(name) as file:
            document = json.load(file)
        for error in sorted(validator.iter_errors(document), key=lambda error: list(map(str, error.absolute_path))):
            where = "/".join(map(str, error.absolute_path)) or "(top level)"
            print("%s: %s: %s" % (name, where, error.message))
            faults += 1
    sys.exit(1 if faults else 0)


main()
