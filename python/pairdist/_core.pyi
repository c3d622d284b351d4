# The compiled extension: the Python modules beside it are its only callers,
# and they check every argument before calling it.
from typing import Any

def __getattr__(name: str) -> Any: ...
