"""python3 -m skotula.distributed: skotula-measure on a Dask cluster."""

import sys

from .runner import main

# Local clusters start their workers as new Python processes that import
# this module again: only the first process may run the program.
if __name__ == "__main__":
    sys.exit(main())
