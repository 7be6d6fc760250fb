#!/usr/bin/env python3
"""Send one control request to a running stand-in and print the JSON answer.

    ctl.py CONTROL_PORT OP [JSON_ARGS | @FILE]
    ctl.py 41401 log '{"wait": {"closed": 1, "timeout_ms": 3000}}'
    ctl.py 41401 scenario @scenario.json      (the file holds the scenario object)
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from standin.control import Control  # noqa: E402


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    port, op = int(sys.argv[1]), sys.argv[2]
    args = {}
    if len(sys.argv) > 3:
        text = sys.argv[3]
        if text.startswith("@"):
            with open(text[1:], encoding="utf-8") as f:
                args = {"scenario": json.load(f)} if op == "scenario" else json.load(f)
        else:
            args = json.loads(text)
    c = Control(port)
    try:
        print(json.dumps(c.call(op, **args), indent=1, ensure_ascii=False))
    except RuntimeError as e:
        sys.exit(f"stand-in: {e}")
    finally:
        c.close()


if __name__ == "__main__":
    main()
