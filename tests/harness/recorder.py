"""A fake default handler: appends the address it was started with to a log."""
import sys

with open(sys.argv[1], "a", encoding="utf-8") as log:
    log.write(" ".join(sys.argv[2:]) + "\n")
