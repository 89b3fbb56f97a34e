"""A fake default handler that keeps its whole environment: writes the
address it was started with and its environment, as JSON, to a file."""
import json
import os
import sys

path = sys.argv[1]
with open(path + ".part", "w", encoding="utf-8") as f:
    json.dump({"args": sys.argv[2:], "environment": dict(os.environ)}, f)
os.replace(path + ".part", path)  # the reader never sees half a file
