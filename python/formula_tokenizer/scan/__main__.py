import sys

from .cli import main

if __name__ == "__main__":  # not in a process the scan starts, which imports this module again
    sys.exit(main())
